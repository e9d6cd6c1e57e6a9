#pragma once

#include "Zedra/Object.h"

namespace Zedra
{

/// An object that holds nothing: the default value of object parameters.
class NullObject : public Object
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
