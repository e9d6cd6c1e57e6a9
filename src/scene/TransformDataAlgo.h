#pragma once

// The matrix of stored transform data, shared by the scene classes.

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathMatrix.h>

namespace ZedraScene
{
namespace Detail
{

/// The matrix of `Zedra::M44dData` or `Zedra::TransformationMatrixdData`; anything else, null
/// included, throws `Zedra::Exception` with `unsupportedMessage`.
inline Imath::M44d transformDataToMatrix(const Zedra::Data* data, const char* unsupportedMessage)
{
    if (const auto* matrix = Zedra::runTimeCast<const Zedra::M44dData>(data))
    {
        return matrix->readable();
    }
    if (const auto* components = Zedra::runTimeCast<const Zedra::TransformationMatrixdData>(data))
    {
        return components->readable().transform();
    }
    throw Zedra::Exception(unsupportedMessage);
}

} // namespace Detail
} // namespace ZedraScene
