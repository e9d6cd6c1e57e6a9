#include "Zedra/IndexedIO.h"

#include <cstdint>

#include <sys/mman.h>

namespace Zedra::Detail
{

namespace
{

constexpr std::uintptr_t g_hugePage = std::uintptr_t(2) << 20;
// Allocations this large always get mappings of their own from the C library (its threshold for
// mapping never rises above 32 MiB), so the advice concerns no other allocation's memory.
constexpr std::size_t g_adviseFrom = std::size_t(32) << 20;

} // namespace

void adviseFreshArray(void* data, std::size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    if (!data || bytes < g_adviseFrom)
    {
        return;
    }
    // Only the whole huge pages inside the allocation; a failure merely leaves small pages.
    const std::uintptr_t begin =
        (reinterpret_cast<std::uintptr_t>(data) + g_hugePage - 1) & ~(g_hugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(g_hugePage - 1);
    if (end > begin)
    {
        ::madvise(reinterpret_cast<void*>(begin), std::size_t(end - begin), MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace Zedra::Detail
