#pragma once

#include "Zedra/Export.h"

#include "Zedra/Object.h"

namespace Zedra
{

/// The base of all data: typed values and vectors, compounds, and the library's own data classes.
/// It holds nothing itself and cannot be created.
class ZEDRA_API Data : public Object
{
public:
    ZEDRA_DECLARE_OBJECT(Data, Object)
    ~Data() override;

    /// The copy-on-write holder of the value, which copies share until one of them changes:
    /// data with the same holder hold the same value, bit for bit. Null for data without one.
    virtual const RefCounted* valueHolder() const;
};

ZEDRA_DECLARE_PTR(Data)

} // namespace Zedra
