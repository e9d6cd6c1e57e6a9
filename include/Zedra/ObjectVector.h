#pragma once

#include "Zedra/Export.h"

#include "Zedra/Object.h"

#include <vector>

namespace Zedra
{

/// An ordered list of objects, any of which may be null. Copies are deep. It is saved as an
/// unsigned value "size" and one entry per non-null member, named by its index ("0", "1", ...);
/// the null members come back null. Loading takes a stored size that exceeds the stored entries by
/// more than 2^20 as damage (`IOException`), so that a corrupt size cannot force a huge allocation.
class ZEDRA_API ObjectVector : public Object
{
public:
    ZEDRA_DECLARE_OBJECT(ObjectVector, Object)

    using MemberContainer = std::vector<ObjectPtr>;

    ObjectVector() = default;
    ~ObjectVector() override;

    const MemberContainer& members() const { return m_members; }
    MemberContainer& members() { return m_members; }

private:
    MemberContainer m_members;
};

ZEDRA_DECLARE_PTR(ObjectVector)

} // namespace Zedra
