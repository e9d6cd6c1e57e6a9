#pragma once

#include "Zedra/Export.h"

#include "Zedra/NumericParameter.h"
#include "Zedra/ObjectParameter.h"
#include "Zedra/Op.h"

namespace Zedra
{

/// Converts data to another data type element by element, returning new data; the source is left
/// as it is. Supported: between any two of the scalar types (bool, char, unsigned char, short,
/// unsigned short, int, unsigned int, int64, uint64, half, float, double); between V2i, V2f and
/// V2d; between V3i, V3f, V3d and Color3f; Color4f to itself; M33f with M33d; M44f with M44d;
/// between Box2i, Box2f and Box2d; Box3f with Box3d. Single values convert to single values and
/// vectors to vectors. The geometric interpretation carries over when both types have one.
///
/// Other pairs throw `Exception` "DataCastOp : cannot convert <source> to <target>.". A number that
/// the target type cannot hold (too large, or NaN for an integer type) throws `Exception` too;
/// infinities and NaN carry over between floating types; conversion to bool is "not zero".
class ZEDRA_API DataCastOp : public Op
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(DataCastOp, Op)

    DataCastOp();
    ~DataCastOp() override;

    /// "object": the data to convert.
    ObjectParameter* objectParameter() { return m_objectParameter.get(); }
    const ObjectParameter* objectParameter() const { return m_objectParameter.get(); }
    /// "targetType": the type id of the data to make.
    IntParameter* targetTypeParameter() { return m_targetTypeParameter.get(); }
    const IntParameter* targetTypeParameter() const { return m_targetTypeParameter.get(); }

    ObjectPtr doOperation(const CompoundObject* operands) override;

private:
    ObjectParameterPtr m_objectParameter;
    IntParameterPtr m_targetTypeParameter;
};

ZEDRA_DECLARE_PTR(DataCastOp)

} // namespace Zedra
