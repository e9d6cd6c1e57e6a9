#pragma once

// Temporary directories and whole-file reads and writes, for the tests of anything that reads or
// writes files. Needs nothing but the standard library and GoogleTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZedraTestSupport
{

/// A fresh directory, removed with everything in it at the end of the test.
class TemporaryDirectory
{
public:
    TemporaryDirectory()
    {
        std::string pattern = ::testing::TempDir() + "zedra-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
        {
            throw std::runtime_error("cannot make a temporary directory from " + pattern);
        }
        m_path = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    std::string file(const std::string& name) const { return m_path + "/" + name; }
    /// The names of the files in the directory, sorted.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
        {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};

inline std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // A new file rather than a truncated one: file systems flush truncated files on close, which
    // makes loops over many damaged copies slow.
    std::filesystem::remove(path);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void writeFileText(const std::string& path, const std::string& text)
{
    writeFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

} // namespace ZedraTestSupport
