/*
 * Reads particle caches that begin with "PDC " and hands their records out as typed data objects.
 * The queries for count, names, ids and attributes all go through open(), which for a new file
 * name measures the file, parses the header and notes in a table where each record's data lie,
 * without loading them. readAttribute and idAttribute later seek to the noted offsets and read on
 * demand, swapping bytes when the header calls for it. A fault met at either stage drops the
 * stream and the table, and open() reports it again until the file name changes.
 */
#include "ZedraScene/PDCParticleReader.h"

#include "Zedra/Detail/ByteOrder.h"

#include <boost/format.hpp>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<PDCParticleReader> PDCParticleReader::g_typeDescription;
const Zedra::Reader::ReaderDescription<PDCParticleReader> PDCParticleReader::g_readerDescription("pdc");

namespace
{

// The numbers are stored in the files, so they cannot be changed. Their order matters too:
// readAttribute takes the range DoubleCode to VectorArrayCode, 2 to 5, as the codes that hold real
// numbers.
enum TypeCode : std::int32_t
{
    IntCode = 0,
    IntArrayCode = 1,
    DoubleCode = 2,
    DoubleArrayCode = 3,
    VectorCode = 4,
    VectorArrayCode = 5
};

// Four characters without a terminating null, so it must be compared over exactly 4 bytes and not
// as a string.
constexpr char g_magic[4] = {'P', 'D', 'C', ' '};
// The magic and six 32-bit words, 4 + 6 * 4 = 28; the first record starts at this offset.
constexpr std::streamoff g_headerSize = 28;

/// The bytes of a record's data, or -1 for a code of unknown size.
std::streamoff dataSize(std::int32_t typeCode, std::int32_t particleCount)
{
    // Widened before the multiplication: 24 bytes for each of 2147483647 particles make
    // 51539607528, far beyond 32 bits.
    const std::streamoff n = particleCount;
    switch (typeCode)
    {
    case IntCode:
        return 4;
    case IntArrayCode:
        return 4 * n;
    case DoubleCode:
        return 8;
    case DoubleArrayCode:
        return 8 * n;
    case VectorCode:
        return 24;
    case VectorArrayCode:
        return 24 * n;
    default:
        return -1;
    }
}

} // namespace

/// The file being read: its stream, its header and the table of its records, kept from one query
/// to the next while the file name stays the same.
class PDCParticleReader::File
{
public:
    /// Where a record's data lie.
    struct Record
    {
        // Kept as found in the file, so it may lie outside TypeCode; readAttribute returns null
        // for such a record.
        std::int32_t typeCode;
        std::streamoff dataPosition;
    };

    /// Parses the header of `m_stream`; throws `Zedra::IOException` naming the fault.
    void parseHeader();
    /// Reads `n` numbers at `position` in one block and puts them into the machine's order.
    template <typename T> void readElements(T* buffer, std::streamoff position, size_t n);
    template <typename T> T readValue(std::streamoff position);
    /// Reads the next number of the header and puts it into the machine's order.
    std::int32_t readHeaderInt();
    /// Forgets the file and throws `Zedra::IOException` with `reason`, which every later query
    /// throws again until the file name changes.
    [[noreturn]] void fail(const std::string& reason);

    // Null before the first open and again after fail().
    std::unique_ptr<std::ifstream> m_stream;
    std::string m_openedFileName;
    /// Empty while the held file reads cleanly; the reason otherwise, thrown by every query.
    std::string m_failure;
    // Measured once on opening; parseHeader checks every length it takes from the file against it.
    std::streamoff m_fileSize = 0;
    std::int32_t m_formatVersion = 0;
    // True when the byte-order word does not read as 1 on this machine. It governs the header and
    // the data alike.
    bool m_swapBytes = false;
    std::int32_t m_particleCount = 0;
    // Sorted by name, so attributeNames does not give the order in the file.
    std::map<std::string, Record> m_attributeTable;
    // Filled by the first idAttribute call that finds an int or double array, so reading many
    // attributes loads the ids once.
    Zedra::ConstDataPtr m_cachedIdAttribute;
};

PDCParticleReader::PDCParticleReader()
    : ParticleReader("Reads Maya .pdc format particle caches"), m_file(std::make_unique<File>())
{
}

// Delegates first so that the parameters exist. Nothing is opened until the first query.
PDCParticleReader::PDCParticleReader(const std::string& fileName) : PDCParticleReader()
{
    fileNameParameter()->setTypedValue(fileName);
}

PDCParticleReader::~PDCParticleReader() = default;

// Looks at the first 4 bytes only, so a file with a damaged header passes here and fails in
// open(). A missing or shorter file makes the read fail, and the comparison with the unfilled
// array is skipped.
bool PDCParticleReader::canRead(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    char magic[4];
    return in.read(magic, 4) && std::memcmp(magic, g_magic, 4) == 0;
}

void PDCParticleReader::File::fail(const std::string& reason)
{
    // Stored before the throw: a non-empty m_failure is what makes open() report the same fault
    // again instead of retrying. m_openedFileName stays set, since open() matches the failure to
    // its file by that name.
    m_failure =
        boost::str(boost::format("PDCParticleReader : Cannot read \"%s\": %s.") % m_openedFileName % reason);
    m_stream.reset();
    m_attributeTable.clear();
    m_cachedIdAttribute = nullptr;
    throw Zedra::IOException(m_failure);
}

bool PDCParticleReader::open()
{
    // Either a stream or a failure marks the name as already dealt with. On a fresh reader both
    // are absent, so the first call goes on to open even if the names happen to be equal.
    if ((m_file->m_stream || !m_file->m_failure.empty()) && m_file->m_openedFileName == fileName())
    {
        if (!m_file->m_failure.empty())
        {
            throw Zedra::IOException(m_file->m_failure);
        }
        return true;
    }

    m_file->m_stream.reset();
    m_file->m_failure.clear();
    m_file->m_attributeTable.clear();
    m_file->m_cachedIdAttribute = nullptr;
    // Set before opening because fail() puts it into the message and a failed open is remembered
    // under it.
    m_file->m_openedFileName = fileName();

    // Opened at the end so that tellg() gives the size; the stream must then go back to the start
    // for the magic.
    auto stream = std::make_unique<std::ifstream>(m_file->m_openedFileName, std::ios::binary | std::ios::ate);
    if (!stream->is_open() || !stream->good())
    {
        m_file->fail("the file cannot be opened");
    }
    m_file->m_fileSize = stream->tellg();
    stream->seekg(0);
    if (m_file->m_fileSize < 0 || !stream->good())
    {
        m_file->fail("the file cannot be read");
    }
    // parseHeader reads through m_stream, so the stream has to be handed over first.
    m_file->m_stream = std::move(stream);
    m_file->parseHeader();
    return true;
}

std::int32_t PDCParticleReader::File::readHeaderInt()
{
    std::int32_t value;
    if (!m_stream->read(reinterpret_cast<char*>(&value), 4))
    {
        fail("the header runs past the end of the file");
    }
    return m_swapBytes ? Zedra::Detail::byteSwapped(value) : value;
}

// Walks the records by reading their names and type codes and jumping over their data. `position`
// follows the stream by hand, so the bounds checks need no further queries to the stream.
void PDCParticleReader::File::parseHeader()
{
    char magic[4];
    if (m_fileSize < 4 || !m_stream->read(magic, 4) || std::memcmp(magic, g_magic, 4) != 0)
    {
        fail("the file does not start with \"PDC \"");
    }
    if (m_fileSize < g_headerSize)
    {
        fail("the header runs past the end of the file");
    }

    // The version comes before the byte-order word, so it is put in order only afterwards.
    m_swapBytes = false;
    std::int32_t version = readHeaderInt();
    // The word holds 1 in the writer's byte order. In a big-endian file read on a little-endian
    // machine it shows up as 16777216, so swapping is turned on for everything that follows.
    m_swapBytes = readHeaderInt() != 1;
    m_formatVersion = m_swapBytes ? Zedra::Detail::byteSwapped(version) : version;
    if (m_formatVersion > 1)
    {
        Zedra::msg(Zedra::MessageHandler::Warning, "PDCParticleReader::open()",
                   boost::format("File \"%s\" has unknown version %d.") % m_openedFileName % m_formatVersion);
    }
    // Two words are read and dropped only to bring the stream to the particle count.
    readHeaderInt();
    readHeaderInt();
    m_particleCount = readHeaderInt();
    if (m_particleCount < 0)
    {
        fail(boost::str(boost::format("the particle count %d is negative") % m_particleCount));
    }
    const std::int32_t attributeCount = readHeaderInt();

    // Each record is checked against the end of the file before it is read, so a huge count or
    // length ends the parse at the end of the file rather than sizing anything.
    std::streamoff position = g_headerSize;
    std::string name;
    // A negative count runs no iteration and leaves the table empty.
    for (std::int32_t record = 0; record < attributeCount; ++record)
    {
        if (position + 4 > m_fileSize)
        {
            fail(boost::str(boost::format("record %d runs past the end of the file") % record));
        }
        const std::int32_t nameLength = readHeaderInt();
        position += 4;
        // The remaining bytes are compared instead of a sum, and this comes before the resize so
        // that a false length cannot cause a large allocation.
        if (nameLength < 0 || nameLength > m_fileSize - position)
        {
            fail(boost::str(boost::format("record %d has a name length of %d") % record % nameLength));
        }
        name.resize(static_cast<size_t>(nameLength));
        if (nameLength && !m_stream->read(name.data(), nameLength))
        {
            fail(boost::str(boost::format("record %d runs past the end of the file") % record));
        }
        position += nameLength;
        // Only the name of a "ghostFrames" record is consumed; it never enters the table.
        if (name == "ghostFrames")
        {
            continue;
        }
        if (position + 4 > m_fileSize)
        {
            fail(boost::str(boost::format("record \"%s\" runs past the end of the file") % name));
        }
        const std::int32_t typeCode = readHeaderInt();
        position += 4;
        // A second record of the same name replaces the first. A record of unknown type is entered
        // as well, so its name is listed although it has no readable data.
        m_attributeTable[name] = Record{typeCode, position};

        const std::streamoff size = dataSize(typeCode, m_particleCount);
        if (size < 0)
        {
            Zedra::msg(
                Zedra::MessageHandler::Warning, "PDCParticleReader::open()",
                boost::format("File \"%s\" has a record \"%s\" of unknown type code %d; the records after it "
                              "are not read.") %
                    m_openedFileName % name % typeCode);
            // Without a size the start of the next record cannot be found; the records gathered so
            // far stay usable.
            break;
        }
        if (size > m_fileSize - position)
        {
            fail(boost::str(boost::format("the data of record \"%s\" run past the end of the file") % name));
        }
        position += size;
        if (!m_stream->seekg(position))
        {
            fail("a seek failed");
        }
    }
}

// Seeks each time, so callers may ask for records in any order. `buffer` must have room for `n`
// elements. A short read counts as a fault of the whole file and ends in fail().
template <typename T> void PDCParticleReader::File::readElements(T* buffer, std::streamoff position, size_t n)
{
    const std::streamsize bytes = static_cast<std::streamsize>(n * sizeof(T));
    if (!m_stream->seekg(position) || !m_stream->read(reinterpret_cast<char*>(buffer), bytes))
    {
        fail("the data of a record cannot be read");
    }
    if (m_swapBytes)
    {
        Zedra::Detail::byteSwapInPlace(buffer, n);
    }
}

template <typename T> T PDCParticleReader::File::readValue(std::streamoff position)
{
    T value;
    readElements(&value, position, 1);
    return value;
}

// The count in the header, before any percentage filtering.
size_t PDCParticleReader::numParticles()
{
    open();
    return static_cast<size_t>(static_cast<std::int64_t>(m_file->m_particleCount));
}

void PDCParticleReader::attributeNames(std::vector<std::string>& names)
{
    names.clear();
    open();
    names.reserve(m_file->m_attributeTable.size());
    for (const auto& entry : m_file->m_attributeTable)
    {
        names.push_back(entry.first);
    }
}

std::string PDCParticleReader::positionPrimVarName()
{
    return "position";
}

Zedra::ConstDataPtr PDCParticleReader::idAttribute()
{
    open();
    if (m_file->m_cachedIdAttribute)
    {
        return m_file->m_cachedIdAttribute;
    }
    // "particleId" takes precedence; "id" is looked up only when no record has that name.
    auto record = m_file->m_attributeTable.find("particleId");
    if (record == m_file->m_attributeTable.end())
    {
        record = m_file->m_attributeTable.find("id");
    }
    if (record == m_file->m_attributeTable.end())
    {
        return nullptr;
    }
    const size_t n = static_cast<size_t>(m_file->m_particleCount);
    if (record->second.typeCode == DoubleArrayCode)
    {
        Zedra::DoubleVectorDataPtr ids = new Zedra::DoubleVectorData(std::vector<double>(n));
        m_file->readElements(ids->writable().data(), record->second.dataPosition, n);
        m_file->m_cachedIdAttribute = ids;
    }
    else if (record->second.typeCode == IntArrayCode)
    {
        Zedra::IntVectorDataPtr ids = new Zedra::IntVectorData(std::vector<int>(n));
        m_file->readElements(ids->writable().data(), record->second.dataPosition, n);
        m_file->m_cachedIdAttribute = ids;
    }
    // Still null when the record found is neither a double nor an int array, which callers treat
    // as having no ids.
    return m_file->m_cachedIdAttribute;
}

// Returns null for an unknown name or type code. Single values are returned whole, while arrays
// pass through filterAttr with the percentage and the ids.
Zedra::DataPtr PDCParticleReader::readAttribute(const std::string& name)
{
    open();
    const auto found = m_file->m_attributeTable.find(name);
    if (found == m_file->m_attributeTable.end())
    {
        return nullptr;
    }
    // Copied, so it does not depend on the table, which open() and fail() may clear.
    const File::Record record = found->second;

    const Zedra::ConstDataPtr ids = idAttribute();
    const float percentage = particlePercentage();
    if (!ids && percentage < 100.0f)
    {
        Zedra::msg(Zedra::MessageHandler::Warning, "PDCParticleReader::filterAttr",
                   boost::format(
                       "Percentage filtering requested but file \"%s\" contains no particle Id attribute.") %
                       m_file->m_openedFileName);
    }

    const size_t n = static_cast<size_t>(m_file->m_particleCount);
    const int precision = realType();
    // The file stores real numbers as doubles, so "native" (0) and "double" (2) amount to the
    // same; 1 asks for float.
    const bool nativePrecision = precision == 0 || precision == 2;
    // A real type other than 0, 1 or 2 gives no data for real-valued records, whereas int records
    // ignore the setting.
    if (record.typeCode >= DoubleCode && record.typeCode <= VectorArrayCode && !nativePrecision &&
        precision != 1)
    {
        return nullptr;
    }
    switch (record.typeCode)
    {
    case IntCode:
        return new Zedra::IntData(m_file->readValue<std::int32_t>(record.dataPosition));
    case IntArrayCode:
    {
        Zedra::IntVectorDataPtr data = new Zedra::IntVectorData(std::vector<int>(n));
        m_file->readElements(data->writable().data(), record.dataPosition, n);
        return filterAttr<Zedra::IntVectorData>(data.get(), percentage, ids.get());
    }
    case DoubleCode:
    {
        const double value = m_file->readValue<double>(record.dataPosition);
        if (nativePrecision)
        {
            return new Zedra::DoubleData(value);
        }
        return new Zedra::FloatData(static_cast<float>(value));
    }
    case DoubleArrayCode:
    {
        Zedra::DoubleVectorDataPtr data = new Zedra::DoubleVectorData(std::vector<double>(n));
        m_file->readElements(data->writable().data(), record.dataPosition, n);
        if (nativePrecision)
        {
            return filterAttr<Zedra::DoubleVectorData>(data.get(), percentage, ids.get());
        }
        return filterAttr<Zedra::FloatVectorData>(data.get(), percentage, ids.get());
    }
    case VectorCode:
    {
        // Read as three separate doubles because bytes are swapped within each 8-byte number, not
        // across the 24-byte vector.
        std::array<double, 3> value;
        m_file->readElements(value.data(), record.dataPosition, 3);
        const Imath::V3d vector(value[0], value[1], value[2]);
        if (nativePrecision)
        {
            return new Zedra::V3dData(vector);
        }
        return new Zedra::V3fData(Imath::V3f(vector));
    }
    case VectorArrayCode:
    {
        Zedra::V3dVectorDataPtr data = new Zedra::V3dVectorData(std::vector<Imath::V3d>(n));
        // The vectors are filled as a flat run of doubles: 10 particles mean 30 numbers, or 240
        // bytes. This relies on V3d being three doubles without padding.
        m_file->readElements(reinterpret_cast<double*>(data->writable().data()), record.dataPosition, 3 * n);
        if (nativePrecision)
        {
            return filterAttr<Zedra::V3dVectorData>(data.get(), percentage, ids.get());
        }
        return filterAttr<Zedra::V3fVectorData>(data.get(), percentage, ids.get());
    }
    default:
        return nullptr;
    }
}

} // namespace ZedraScene
