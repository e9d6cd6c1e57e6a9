/*
 * Moves bytes between descriptors and memory or from one file to another, turning partial
 * transfers into complete ones, and resolves symbolic links. The loops advance by what each call
 * moved and stop at the first lasting error, which may leave part of the data transferred. The
 * copy tries the kernel first and falls back to the read and write loops from the offset already
 * reached.
 */
#include "FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Zedra::Detail
{

namespace
{

// Large transfers are split, because Linux moves at most about 2 GiB per call anyway.
constexpr std::size_t g_maxTransfer = std::size_t(1) << 30;

} // namespace

std::string readAt(int fd, void* data, std::size_t size, std::uint64_t offset)
{
    unsigned char* into = static_cast<unsigned char*>(data);
    while (size)
    {
        const ssize_t n = ::pread(fd, into, size < g_maxTransfer ? size : g_maxTransfer, off_t(offset));
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return std::strerror(errno);
        }
        // Zero means the file ended with bytes still wanted; without this exit the loop would
        // never finish.
        if (n == 0)
        {
            return "unexpected end of file";
        }
        into += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return std::string();
}

std::string writeAll(int fd, const void* data, std::size_t size)
{
    const unsigned char* from = static_cast<const unsigned char*>(data);
    while (size)
    {
        const ssize_t n = ::write(fd, from, size < g_maxTransfer ? size : g_maxTransfer);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return std::strerror(errno);
        }
        from += n;
        size -= std::size_t(n);
    }
    return std::string();
}

std::string copyPrefix(int from, int to, std::uint64_t size)
{
    off_t fromOffset = 0;
    while (std::uint64_t(fromOffset) < size)
    {
        const std::size_t want =
            std::size_t(std::min<std::uint64_t>(size - std::uint64_t(fromOffset), g_maxTransfer));
        // The call advances `fromOffset` itself and, given no output offset, moves the position of
        // `to`, so a retry or the fallback resumes where it stopped.
        const ssize_t n = ::copy_file_range(from, &fromOffset, to, nullptr, want, 0);
        if (n > 0)
        {
            continue;
        }
        if (n == 0)
        {
            return "unexpected end of file";
        }
        if (errno == EINTR)
        {
            continue;
        }
        // These four errors are taken to mean that the kernel cannot copy between these files;
        // others, such as a full disk, are reported at once.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        {
            return std::strerror(errno);
        }
        // Not possible in the kernel here: copy the rest through memory.
        std::vector<unsigned char> buffer(std::size_t(1) << 20);
        while (std::uint64_t(fromOffset) < size)
        {
            const std::size_t piece =
                std::size_t(std::min<std::uint64_t>(size - std::uint64_t(fromOffset), buffer.size()));
            std::string failure = readAt(from, buffer.data(), piece, std::uint64_t(fromOffset));
            if (failure.empty())
            {
                failure = writeAll(to, buffer.data(), piece);
            }
            if (!failure.empty())
            {
                return failure;
            }
            fromOffset += off_t(piece);
        }
    }
    return std::string();
}

std::string followLinks(const std::string& path)
{
    std::string current = path;
    // As many as the system itself follows before it gives up with ELOOP.
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        {
            return current;
        }
        // One byte more than the reported length, so that a link that grew since `lstat` fills the
        // buffer and is caught below. A reported size of 0 gets room for 255.
        std::vector<char> target(std::size_t(status.st_size > 0 ? status.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || std::size_t(n) >= target.size())
        {
            return current;
        }
        const std::string link(target.data(), std::size_t(n));
        const std::size_t slash = current.find_last_of('/');
        // A relative target starts from the link's own directory: `/a/b` pointing to `c` gives
        // `/a/c`. When the path has no slash, the target stands as it is.
        current = link.empty() || link[0] == '/' || slash == std::string::npos
                      ? link
                      : current.substr(0, slash + 1) + link;
    }
    return current;
}

} // namespace Zedra::Detail
