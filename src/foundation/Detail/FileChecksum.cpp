/*
 * Computes unseeded XXH3 128-bit digests, either in one call or through a heap-allocated state
 * that is reset once, fed in pieces and then read. Both ways give the same low 64 bits for the
 * same bytes.
 */
#include "FileChecksum.h"

#include <new>

#include <xxh_x86dispatch.h>
#include <xxhash.h>

namespace Zedra::Detail
{

// The dispatching entry points choose the widest vector code the processor runs at run time.
FileDigest fileDigest(const void* data, std::size_t size) noexcept
{
    const XXH128_hash_t h = XXH3_128bits_dispatch(data, size);
    return FileDigest{h.low64, h.high64};
}

FileChecksumStream::FileChecksumStream() : m_state(XXH3_createState())
{
    // A failed allocation throws here, so the noexcept methods can count on a state.
    if (!m_state)
    {
        throw std::bad_alloc();
    }
    XXH3_128bits_reset(static_cast<XXH3_state_t*>(m_state));
}

FileChecksumStream::~FileChecksumStream()
{
    XXH3_freeState(static_cast<XXH3_state_t*>(m_state));
}

void FileChecksumStream::update(const void* data, std::size_t size) noexcept
{
    XXH3_128bits_update_dispatch(static_cast<XXH3_state_t*>(m_state), data, size);
}

std::uint64_t FileChecksumStream::value() const noexcept
{
    return XXH3_128bits_digest(static_cast<const XXH3_state_t*>(m_state)).low64;
}

} // namespace Zedra::Detail
