#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zedra::Detail
{

// Plain POSIX reads and writes that finish what they start: they retry after signals and short
// transfers. Each returns an empty string on success and the reason of the failure otherwise, so
// that the caller can word the exception.

/// Reads exactly `size` bytes at `offset` without moving the file position; safe from many
/// threads on one descriptor. Reaching the end of the file first is a failure.
std::string readAt(int fd, void* data, std::size_t size, std::uint64_t offset);
/// Writes all `size` bytes at the file position.
std::string writeAll(int fd, const void* data, std::size_t size);

} // namespace Zedra::Detail
