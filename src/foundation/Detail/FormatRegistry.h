#pragma once

#include "Zedra/TypeIds.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace Zedra
{
namespace Detail
{

/// The registry of readers or of writers: entries by extension, kept in registration order.
/// Registration normally happens while the libraries load; the mutex makes later registrations
/// (plug-ins, tests) safe against concurrent look-ups.
template <typename Test, typename Creator> class FormatRegistry
{
public:
    struct Entry
    {
        std::vector<std::string> extensions;
        Test test;
        Creator creator;
        TypeId typeId;

        bool handles(const std::string& extension) const
        {
            return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
        }
    };

    void add(Entry entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }

    /// The entries to try for `fileName`, in order: those registered for its extension exactly,
    /// then for the lower-cased extension, then all the others.
    std::vector<Entry> candidates(const std::string& fileName) const
    {
        const std::string exact = extension(fileName);
        std::string lower = exact;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });

        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Entry> result;
        std::vector<bool> taken(m_entries.size(), false);
        auto take = [&](auto&& predicate)
        {
            for (size_t i = 0; i < m_entries.size(); ++i)
            {
                if (!taken[i] && predicate(m_entries[i]))
                {
                    taken[i] = true;
                    result.push_back(m_entries[i]);
                }
            }
        };
        if (!exact.empty())
        {
            take([&](const Entry& entry) { return entry.handles(exact); });
            take([&](const Entry& entry) { return entry.handles(lower); });
        }
        take([](const Entry&) { return true; });
        return result;
    }

    void extensions(std::vector<std::string>& result) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        result.clear();
        for (const Entry& entry : m_entries)
        {
            for (const std::string& e : entry.extensions)
            {
                if (std::find(result.begin(), result.end(), e) == result.end())
                {
                    result.push_back(e);
                }
            }
        }
    }

    /// The text after the last dot of the file's own name; empty when it has none.
    static std::string extension(const std::string& fileName)
    {
        const size_t slash = fileName.find_last_of('/');
        const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        const size_t dot = fileName.find_last_of('.');
        if (dot == std::string::npos || dot < nameStart)
        {
            return std::string();
        }
        return fileName.substr(dot + 1);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace Detail
} // namespace Zedra
