#pragma once

// Helpers of the reader fuzz targets. The readers open files by name, so each input goes to a
// file of this process's own, removed at exit; the messages they log are dropped.

#include "Zedra/MessageHandler.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace FuzzSupport
{

class InputFile
{
public:
    explicit InputFile(const std::string& extension)
        : m_path("/tmp/zedra-fuzz-" + std::to_string(::getpid()) + "." + extension)
    {
    }
    ~InputFile() { ::unlink(m_path.c_str()); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// Replaces the file's contents; false when it cannot be written.
    bool write(const std::uint8_t* data, std::size_t size) const
    {
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        if (!file)
        {
            return false;
        }
        const bool written = std::fwrite(data, 1, size, file) == size;
        return std::fclose(file) == 0 && written;
    }

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class QuietHandler : public Zedra::MessageHandler
{
public:
    void handle(Level, const std::string&, const std::string&) override {}
};

} // namespace FuzzSupport
