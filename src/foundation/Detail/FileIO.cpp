#include "FileIO.h"

#include <cerrno>
#include <cstring>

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

} // namespace Zedra::Detail
