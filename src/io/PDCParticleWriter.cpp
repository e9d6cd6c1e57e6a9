/*
 * Writes a points primitive as a big-endian PDC file. doWrite first settles which attributes can
 * be stored, since their count precedes the records, and then writes a name, a type code and data
 * for each. Single-precision values are widened to double on the way, because the format's real
 * types are doubles. All output goes through BigEndianFile, which collects it in a temporary file
 * and puts it under the target name only on commit, so an exception before that leaves an existing
 * target as it was.
 */
#include "ZedraScene/PDCParticleWriter.h"

#include "Zedra/DataCastOp.h"
#include "Zedra/Detail/ByteOrder.h"
#include "Zedra/MessageHandler.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<PDCParticleWriter> PDCParticleWriter::g_typeDescription;

namespace
{

// Its constructor runs during static initialisation, which makes the "pdc" extension known to
// Writer without any explicit call.
struct Registration
{
    Registration()
    {
        Zedra::Writer::registerWriter(
            "pdc", &ParticleWriter::canWrite,
            [](Zedra::ObjectPtr object, const std::string& fileName) -> Zedra::WriterPtr
            { return new PDCParticleWriter(std::move(object), fileName); },
            PDCParticleWriter::staticTypeId());
    }
};

const Registration g_registration;

// Held as 64 bits, but compared after a cast to size_t, so that both sides of the comparisons are
// unsigned.
constexpr std::int64_t g_int32Max = std::numeric_limits<std::int32_t>::max();

/// How one supported data type is written: its PDC type code and, for single precision, the type
/// to widen to first.
struct Encoding
{
    std::int32_t typeCode;
    // InvalidTypeId means that the data are written as they are.
    Zedra::TypeId castTo;
};

// Returns false and leaves `encoding` alone for types that cannot be stored. Each accepted type
// must end, directly or through castTo, in one of the types writeData handles, so the two switches
// have to be changed together.
bool encodingOf(Zedra::TypeId type, Encoding& encoding)
{
    using namespace Zedra;
    switch (type)
    {
    case IntDataTypeId:
        encoding = {0, InvalidTypeId};
        return true;
    case IntVectorDataTypeId:
        encoding = {1, InvalidTypeId};
        return true;
    case FloatDataTypeId:
        encoding = {2, DoubleDataTypeId};
        return true;
    case DoubleDataTypeId:
        encoding = {2, InvalidTypeId};
        return true;
    case FloatVectorDataTypeId:
        encoding = {3, DoubleVectorDataTypeId};
        return true;
    case DoubleVectorDataTypeId:
        encoding = {3, InvalidTypeId};
        return true;
    case V3fDataTypeId:
    // Colours share the vector codes, so the file does not tell them from vectors: a Color3f array
    // is stored with code 5 and 24 bytes per element.
    case Color3fDataTypeId:
        encoding = {4, V3dDataTypeId};
        return true;
    case V3dDataTypeId:
        encoding = {4, InvalidTypeId};
        return true;
    case V3fVectorDataTypeId:
    case Color3fVectorDataTypeId:
        encoding = {5, V3dVectorDataTypeId};
        return true;
    case V3dVectorDataTypeId:
        encoding = {5, InvalidTypeId};
        return true;
    default:
        return false;
    }
}

/// A new file under a temporary name beside the target, written big-endian through a buffer and
/// renamed into place by `commit`. Destroyed without a commit, it removes the temporary file.
class BigEndianFile
{
public:
    explicit BigEndianFile(const std::string& path) : m_path(path)
    {
        // Process id and counter together keep apart the temporary names of writers in different
        // processes and of several writers in this one. The counter is atomic because instances
        // may be created on different threads.
        static std::atomic<unsigned> counter{0};
        m_temporaryPath = path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
        // O_EXCL makes the open fail if the temporary name already exists, instead of writing into
        // someone else's file.
        m_fd = ::open(m_temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0)
        {
            throw Zedra::IOException(boost::str(boost::format("Unable to open file %s") % path) + "\".");
        }
        m_buffer.reserve(g_bufferSize);
    }

    ~BigEndianFile()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
        // Also reached when commit() failed in closing or renaming, so the temporary file is
        // removed then too.
        if (!m_committed)
        {
            ::unlink(m_temporaryPath.c_str());
        }
    }

    // A copy would close the same descriptor and remove the same temporary file a second time.
    BigEndianFile(const BigEndianFile&) = delete;
    BigEndianFile& operator=(const BigEndianFile&) = delete;

    // Copies bytes without swapping, for the magic and the attribute names. A size of 0 writes
    // nothing.
    void writeBytes(const void* data, size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size)
        {
            if (m_buffer.size() == g_bufferSize)
            {
                flush();
            }
            const size_t n = std::min(size, g_bufferSize - m_buffer.size());
            m_buffer.insert(m_buffer.end(), bytes, bytes + n);
            bytes += n;
            size -= n;
        }
    }

    /// Swaps into the buffer a piece at a time, so that the caller's numbers stay as they are.
    template <typename T> void writeNumbers(const T* values, size_t count)
    {
        while (count)
        {
            // A number is not split between two flushes. With 28 bytes in the 1048576-byte buffer,
            // 131068 doubles fit and 4 bytes stay free; the next round finds fewer than 8 and
            // flushes.
            if (g_bufferSize - m_buffer.size() < sizeof(T))
            {
                flush();
            }
            const size_t n = std::min(count, (g_bufferSize - m_buffer.size()) / sizeof(T));
            const size_t offset = m_buffer.size();
            m_buffer.resize(offset + n * sizeof(T));
            // Numbers are swapped here and then copied with memcpy, because names of arbitrary
            // length can leave the buffer position unaligned for T.
            T swapped[256];
            for (size_t done = 0; done < n;)
            {
                const size_t piece = std::min<size_t>(n - done, 256);
                Zedra::Detail::copyBigEndian(values + done, swapped, piece);
                std::memcpy(m_buffer.data() + offset + done * sizeof(T), swapped, piece * sizeof(T));
                done += piece;
            }
            values += n;
            count -= n;
        }
    }

    void writeInt(std::int32_t value) { writeNumbers(&value, 1); }

    // Must be the last call on the object, as the descriptor is gone afterwards. The order is
    // fixed: the data must be written and the file closed before the new name makes it visible.
    void commit()
    {
        flush();
        const int fd = m_fd;
        // Cleared before the result of close is known, so that the destructor does not close the
        // descriptor again after a failure.
        m_fd = -1;
        // Checked because some file systems report a failed write only on closing.
        if (::close(fd) != 0)
        {
            failed("closing");
        }
        // The temporary file lies in the target's directory, so this stays within one file system
        // and replaces an existing target in one step.
        if (::rename(m_temporaryPath.c_str(), m_path.c_str()) != 0)
        {
            failed("renaming");
        }
        m_committed = true;
    }

private:
    static constexpr size_t g_bufferSize = 1 << 20;

    void flush()
    {
        const char* data = m_buffer.data();
        size_t size = m_buffer.size();
        while (size)
        {
            // write may take only part of the data, so the loop goes on from where it stopped; an
            // interrupted call is simply repeated.
            const ssize_t written = ::write(m_fd, data, size);
            if (written < 0)
            {
                if (errno == EINTR)
                {
                    continue;
                }
                failed("writing");
            }
            if (written == 0)
            {
                // A write of 0 bytes does not set errno, yet failed() builds its message from it.
                // Giving up here also avoids an endless loop.
                errno = EIO;
                failed("writing");
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
        m_buffer.clear();
    }

    // Reads errno, so it has to be called right after the failing call. The message names the
    // target, not the temporary file.
    [[noreturn]] void failed(const char* what)
    {
        throw Zedra::IOException(
            boost::str(boost::format("PDCParticleWriter::write : Failed %s \"%s\": %s.") % what % m_path %
                       std::strerror(errno)));
    }

    std::string m_path;
    std::string m_temporaryPath;
    int m_fd = -1;
    bool m_committed = false;
    std::vector<char> m_buffer;
};

// Writes only the values, without name or type code. The casts are sound because each one follows
// from the type id just matched. Float types are absent here, since doWrite widens them first.
void writeData(BigEndianFile& file, const Zedra::Data* data)
{
    using namespace Zedra;
    switch (data->typeId())
    {
    case IntDataTypeId:
        return file.writeInt(static_cast<const IntData*>(data)->readable());
    case IntVectorDataTypeId:
    {
        const auto& values = static_cast<const IntVectorData*>(data)->readable();
        return file.writeNumbers(values.data(), values.size());
    }
    case DoubleDataTypeId:
        return file.writeNumbers(&static_cast<const DoubleData*>(data)->readable(), 1);
    case DoubleVectorDataTypeId:
    {
        const auto& values = static_cast<const DoubleVectorData*>(data)->readable();
        return file.writeNumbers(values.data(), values.size());
    }
    case V3dDataTypeId:
        return file.writeNumbers(static_cast<const V3dData*>(data)->baseReadable(), 3);
    case V3dVectorDataTypeId:
    {
        const auto* vectors = static_cast<const V3dVectorData*>(data);
        // baseSize counts doubles, not vectors, so 10 vectors give 30 numbers.
        return file.writeNumbers(vectors->baseReadable(), vectors->baseSize());
    }
    default:
        throw Exception(boost::str(boost::format("PDCParticleWriter::write : Cannot write data of type %s.") %
                                   data->typeName()));
    }
}

} // namespace

PDCParticleWriter::PDCParticleWriter() : ParticleWriter("Creates files in maya pdc format") {}

PDCParticleWriter::PDCParticleWriter(Zedra::ObjectPtr object, const std::string& fileName)
    : PDCParticleWriter()
{
    objectParameter()->setValue(std::move(object));
    fileNameParameter()->setTypedValue(fileName);
}

PDCParticleWriter::~PDCParticleWriter() = default;

void PDCParticleWriter::doWrite(const Zedra::CompoundObject*)
{
    // Keeps the primitive alive while raw pointers to its data are in use below.
    const Zedra::ConstObjectPtr held = particleObject();
    const PointsPrimitive* points = static_cast<const PointsPrimitive*>(held.get());
    const size_t n = points->getNumPoints();
    // Tested before the file is created, so an oversized primitive leaves nothing on disk.
    if (n > static_cast<size_t>(g_int32Max))
    {
        throw Zedra::InvalidArgumentException(boost::str(
            boost::format("PDCParticleWriter::write : %d points do not fit the file's 32-bit count.") % n));
    }

    BigEndianFile file(fileName());
    // Version 1, byte-order word 1, two zero words that PDCParticleReader skips, and the point
    // count. Written big-endian, the second word tells a reader whether it has to swap.
    const std::int32_t header[] = {1, 1, 0, 0, static_cast<std::int32_t>(n)};
    file.writeBytes("PDC ", 4);
    file.writeNumbers(header, 5);

    std::vector<std::string> names;
    particleAttributes(names);

    struct Attribute
    {
        // Points into `names`, which therefore must not change until the records are written.
        const std::string* name;
        const Zedra::Data* data;
        Encoding encoding;
    };
    std::vector<Attribute> attributes;
    for (const std::string& name : names)
    {
        // The lookup needs no check for a missing name, because particleAttributes returns only
        // names taken from this same map.
        const Zedra::Data* data = points->variables.find(name)->second.data.get();
        Encoding encoding;
        if (!encodingOf(data->typeId(), encoding))
        {
            Zedra::msg(Zedra::MessageHandler::Warning, "PDCParticleWriter::write",
                       boost::format("Attribute \"%s\" is of unsupported type \"%s\".") % name %
                           data->typeName());
            continue;
        }
        if (name == "ghostFrames")
        {
            // Readers take a record of this name for a marker without data; written as data it
            // would make the rest of the file unreadable.
            Zedra::msg(Zedra::MessageHandler::Warning, "PDCParticleWriter::write",
                       "Attribute \"ghostFrames\" is left out: PDC readers do not read it as data.");
            continue;
        }
        if (name.size() > static_cast<size_t>(g_int32Max))
        {
            throw Zedra::InvalidArgumentException(
                "PDCParticleWriter::write : An attribute name is too long for the file's 32-bit length.");
        }
        attributes.push_back({&name, data, encoding});
    }
    if (attributes.size() > static_cast<size_t>(g_int32Max))
    {
        throw Zedra::InvalidArgumentException(
            "PDCParticleWriter::write : Too many attributes for the file's 32-bit count.");
    }

    file.writeInt(static_cast<std::int32_t>(attributes.size()));
    // One operator serves all attributes; its object and target type are set anew before each use.
    Zedra::DataCastOpPtr cast = new Zedra::DataCastOp;
    for (const Attribute& attribute : attributes)
    {
        file.writeInt(static_cast<std::int32_t>(attribute.name->size()));
        file.writeBytes(attribute.name->data(), attribute.name->size());
        file.writeInt(attribute.encoding.typeCode);
        if (attribute.encoding.castTo == Zedra::InvalidTypeId)
        {
            writeData(file, attribute.data);
            continue;
        }
        // A copy shares the values, so the cast reads the primitive's data without a handle that
        // could change them.
        cast->objectParameter()->setValue(attribute.data->copy());
        cast->targetTypeParameter()->setNumericValue(attribute.encoding.castTo);
        const Zedra::ObjectPtr widened = cast->operate();
        writeData(file, static_cast<const Zedra::Data*>(widened.get()));
    }
    // Reached only when every record has been written; an exception before this point makes the
    // destructor discard the temporary file.
    file.commit();
}

} // namespace ZedraScene
