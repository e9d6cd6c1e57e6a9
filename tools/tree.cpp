// Prints the tree of a file store with the kind, type and size of every entry, and the value of
// single values: zedra-tree <file> [path]. The path names a directory to start from, its names
// separated by "/" (so names that hold a "/" cannot be reached this way).
#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"

// The stored sizes of the element types, as the store itself counts them.
#include "foundation/Detail/ValueCodec.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Zedra;

namespace
{

// A value outside the listed cases prints as "invalid" instead of stopping the listing.
const char* typeName(IndexedIO::DataType type)
{
    switch (type)
    {
    case IndexedIO::Float:
        return "float";
    case IndexedIO::Double:
        return "double";
    case IndexedIO::Half:
        return "half";
    case IndexedIO::Int:
        return "int";
    case IndexedIO::UInt:
        return "uint";
    case IndexedIO::Char:
        return "char";
    case IndexedIO::UChar:
        return "uchar";
    case IndexedIO::Short:
        return "short";
    case IndexedIO::UShort:
        return "ushort";
    case IndexedIO::Int64:
        return "int64";
    case IndexedIO::UInt64:
        return "uint64";
    case IndexedIO::String:
        return "string";
    case IndexedIO::InternedString:
        return "internedString";
    case IndexedIO::Bool:
        return "bool";
    default:
        return "invalid";
    }
}

// Names and texts may hold any bytes; unprintable ones are shown as \xNN.
std::string printable(const std::string& text, std::size_t limit = std::string::npos)
{
    std::string result;
    // The limit counts bytes of the input, not characters of the result: each byte can grow to
    // four characters, so 60 bytes may give 240 plus the dots.
    for (std::size_t i = 0; i < text.size() && i < limit; ++i)
    {
        // Without the unsigned cast, a byte such as 0xe9 would be negative where char is signed,
        // and the conversion to hex would print its sign-extended form.
        const unsigned char c = (unsigned char)text[i];
        // The backslash is escaped too, which keeps the output unambiguous: a stored backslash
        // shows as \x5c and cannot be mistaken for the start of an escape.
        if (c < 32 || c >= 127 || c == '\\')
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            result += escaped;
        }
        else
        {
            result += char(c);
        }
    }
    // With the default limit, npos, this never holds, so names are shown whole.
    if (text.size() > limit)
    {
        result += "...";
    }
    return result;
}

// T selects the readValue overload and the output form, so scalarText must pass the C++ type that
// belongs to the entry's data type.
template <typename T> std::string number(const IndexedIO& io, const IndexedIO::EntryID& name)
{
    T value{};
    io.readValue(name, value);
    std::ostringstream out;
    // One-byte types would stream as characters; going through int shows the number, so a stored
    // 'A' prints as 65.
    if constexpr (sizeof(T) == 1)
    {
        out << int(value);
    }
    else
    {
        out << value;
    }
    return out.str();
}

// Reads one single value and turns it into display text. Strings are quoted and cut after 60
// bytes; a type without a case gives "?" and nothing is read.
std::string scalarText(const IndexedIO& io, const IndexedIO::EntryID& name, IndexedIO::DataType type)
{
    switch (type)
    {
    case IndexedIO::Float:
        return number<float>(io, name);
    case IndexedIO::Double:
        return number<double>(io, name);
    case IndexedIO::Half:
        return number<half>(io, name);
    case IndexedIO::Int:
        return number<int>(io, name);
    case IndexedIO::UInt:
        return number<unsigned int>(io, name);
    case IndexedIO::Char:
        return number<char>(io, name);
    case IndexedIO::UChar:
        return number<unsigned char>(io, name);
    case IndexedIO::Short:
        return number<short>(io, name);
    case IndexedIO::UShort:
        return number<unsigned short>(io, name);
    case IndexedIO::Int64:
        return number<std::int64_t>(io, name);
    case IndexedIO::UInt64:
        return number<std::uint64_t>(io, name);
    case IndexedIO::String:
    {
        std::string value;
        io.readValue(name, value);
        return "\"" + printable(value, 60) + "\"";
    }
    case IndexedIO::InternedString:
    {
        IndexedIO::EntryID value;
        io.readValue(name, value);
        return "\"" + printable(value.string(), 60) + "\"";
    }
    default:
        return "?";
    }
}

// Walks depth first from top: a directory prints its heading, then its values, then its
// subdirectories. Depth counts from top, wherever that lies in the store, so the starting
// directory is never indented.
void printTree(const ConstIndexedIOPtr& top, std::ostream& out)
{
    struct Pending
    {
        ConstIndexedIOPtr directory;
        int depth;
    };
    // An explicit stack, so that a deep store cannot exhaust the call stack.
    std::vector<Pending> pending{{top, 0}};
    while (!pending.empty())
    {
        // This must be a copy: pop_back destroys the stack element, and the copied pointer keeps
        // the directory alive while io refers to it.
        const Pending current = pending.back();
        pending.pop_back();
        const IndexedIO& io = *current.directory;
        IndexedIO::EntryIDList names;
        io.listEntries(names);
        const std::string indent(std::size_t(current.depth) * 2, ' ');
        IndexedIO::EntryIDList location;
        io.locationPath(location);
        // The root's own name is "/"; every other directory shows its name and a "/".
        out << indent << (location.empty() ? std::string("/") : printable(io.directoryName().string()) + "/")
            << "  (directory, " << names.size() << (names.size() == 1 ? " entry)\n" : " entries)\n");

        std::vector<Pending> children;
        for (const IndexedIO::EntryID& name : names)
        {
            const IndexedIO::Entry entry = io.entryInfo(name);
            if (entry.entryType() == IndexedIO::DirectoryEntry)
            {
                // Subdirectories are only collected here. Their depth of one more gives two more
                // spaces of indent, which lines them up with this directory's values.
                children.push_back({io.openChild(name), current.depth + 1});
                continue;
            }
            out << indent << "  " << printable(name.string()) << "  ";
            if (entry.isArray())
            {
                out << typeName(entry.dataType()) << "[" << entry.arrayLength() << "]";
                const IndexedIO::DataType type = entry.dataType();
                if (type == IndexedIO::Bool)
                {
                    // Bools are counted as packed bits, rounded up to whole bytes: 9 elements give
                    // (9 + 7) / 8 = 2.
                    out << "  " << (entry.arrayLength() + 7) / 8 << " bytes";
                }
                else if (type != IndexedIO::String && type != IndexedIO::InternedString)
                {
                    // Both text types are kept away from this multiplication by a fixed element
                    // size; their arrays show just the element count.
                    out << "  " << entry.arrayLength() * Detail::numericElementSize(type) << " bytes";
                }
                out << "\n";
            }
            else
            {
                out << typeName(entry.dataType()) << "  " << scalarText(io, name, entry.dataType()) << "\n";
            }
        }
        // Pushed in reverse, so that children print in listing order, after the values.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
        {
            pending.push_back(*it);
        }
    }
}

// Empty names are dropped, so leading, trailing and doubled slashes do not matter: "/a//b/" gives
// a and b, while "/" or an empty text gives an empty path.
IndexedIO::EntryIDList splitPath(const std::string& text)
{
    IndexedIO::EntryIDList path;
    std::string name;
    // The added slash ends the last name, which would otherwise never be pushed.
    for (const char c : text + "/")
    {
        if (c != '/')
        {
            name += c;
        }
        else if (!name.empty())
        {
            path.push_back(name);
            name.clear();
        }
    }
    return path;
}

} // namespace

// Returns 0 once the whole tree is printed, and 1 for a wrong argument count or a caught
// exception.
int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: zedra-tree <file> [path]\n"
                     "Prints the entries of a file store, from the directory path (\"/a/b\") or the root.\n";
        return 1;
    }
    // Covers both opening the file and the walk, which reads as it prints. A failure midway
    // therefore leaves the part already printed on standard output, with the message on standard
    // error.
    try
    {
        // The path becomes the root the file is opened at, so printTree needs no lookup of its own
        // and starts at whatever directory it is handed.
        const IndexedIO::EntryIDList root = argc == 3 ? splitPath(argv[2]) : IndexedIO::rootPath;
        ConstIndexedIOPtr io = FileIndexedIO::create(argv[1], root, IndexedIO::Read);
        printTree(io, std::cout);
    }
    catch (const std::exception& e)
    {
        std::cerr << "zedra-tree: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
