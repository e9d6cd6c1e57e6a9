#pragma once

#include "Zedra/Export.h"

#include "Zedra/Object.h"

namespace Zedra
{

/// An object that holds nothing: the default value of object parameters.
class ZEDRA_API NullObject : public Object
{
public:
    ZEDRA_DECLARE_OBJECT(NullObject, Object)

    NullObject() = default;
    ~NullObject() override;

    /// One instance shared by the whole process and never destroyed. It holds nothing, so sharing
    /// it is safe.
    static NullObject* defaultNullObject();
};

ZEDRA_DECLARE_PTR(NullObject)

} // namespace Zedra
