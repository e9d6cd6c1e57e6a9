#pragma once

#include "Zedra/Export.h"

#include "Zedra/Data.h"
#include "Zedra/PathMatcher.h"

namespace Zedra
{

/// Data holding a `PathMatcher`. Copies, equality and the hash work on the paths, the hash
/// visiting them in the set's iteration order.
///
/// Saved as the container "PathMatcherData" (version 0) holding "paths", a string array of the
/// path texts ("/a/b", the root "/") in iteration order. A name that is empty or holds a '/'
/// cannot be written that way, so saving a set with such a name throws `Exception`.
class ZEDRA_API PathMatcherData : public Data
{
public:
    ZEDRA_DECLARE_OBJECT(PathMatcherData, Data)

    PathMatcherData() = default;
    explicit PathMatcherData(const PathMatcher& matcher) : m_matcher(matcher) {}
    ~PathMatcherData() override;

    const PathMatcher& readable() const { return m_matcher; }
    PathMatcher& writable() { return m_matcher; }

private:
    static constexpr unsigned int m_ioVersion = 0;

    PathMatcher m_matcher;
};

ZEDRA_DECLARE_PTR(PathMatcherData)

} // namespace Zedra
