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
/// Copies the first `size` bytes of `from` to the file position of `to`, in the kernel where it
/// can (which shares the blocks on file systems that allow it).
std::string copyPrefix(int from, int to, std::uint64_t size);
/// The file a path names once symbolic links in its last component are followed; the path
/// itself when it names no link. A link to a missing file gives the missing file's path.
std::string followLinks(const std::string& path);

} // namespace Zedra::Detail
