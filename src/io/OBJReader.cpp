#include "ZedraScene/OBJReader.h"

#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/NullObject.h"
#include "Zedra/ObjectParameter.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <Imath/ImathVec.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<OBJReader> OBJReader::g_typeDescription;
const Zedra::Reader::ReaderDescription<OBJReader> OBJReader::g_readerDescription("obj");

namespace
{

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline const char* skipSpace(const char* p, const char* end)
{
    while (p < end && isSpace(*p))
    {
        ++p;
    }
    return p;
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Skips white space and reads a decimal number with optional sign, fraction and exponent.
/// Advances `p` only when a number is there.
bool parseNumber(const char*& p, const char* end, float& value)
{
    const char* start = skipSpace(p, end);
    const char* digits = start;
    if (digits < end && *digits == '+')
    {
        ++digits; // from_chars takes a minus sign only
    }
    const char* first = digits < end && *digits == '-' ? digits + 1 : digits;
    if (first == end || !(isDigit(*first) || (*first == '.' && first + 1 < end && isDigit(first[1]))))
    {
        return false; // no "inf", "nan" or hexadecimal forms
    }
    double number;
    const auto [next, error] = std::from_chars(digits, end, number, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: the standard conversion saturates or underflows.
        const std::string text(digits, next);
        number = std::strtod(text.c_str(), nullptr);
    }
    else if (error != std::errc())
    {
        return false;
    }
    value = static_cast<float>(number);
    p = next;
    return true;
}

/// Reads a signed 32-bit decimal integer, after white space when `skipLeadingSpace`; advances
/// `p` only on success.
bool parseInteger(const char*& p, const char* end, int& value, bool skipLeadingSpace = true)
{
    const char* start = skipLeadingSpace ? skipSpace(p, end) : p;
    if (start < end && *start == '+' && start + 1 < end && isDigit(start[1]))
    {
        ++start;
    }
    const auto [next, error] = std::from_chars(start, end, value);
    if (error != std::errc())
    {
        return false;
    }
    p = next;
    return true;
}

/// Reads `count` numbers after the keyword at `p`; false unless all are there.
bool parseNumbers(const char* p, const char* end, size_t keywordLength, float* values, size_t count)
{
    p += keywordLength;
    for (size_t i = 0; i < count; ++i)
    {
        if (!parseNumber(p, end, values[i]))
        {
            return false;
        }
    }
    return true;
}

bool startsWith(const char* p, const char* end, const char* keyword)
{
    const size_t length = std::strlen(keyword);
    return size_t(end - p) >= length && std::memcmp(p, keyword, length) == 0;
}

/// The index that reference `r` names in a list of `size` entries read so far: r - 1 for positive
/// references, r + size for negative ones. False for 0, and for references beyond the list.
bool resolve(int r, size_t size, std::int64_t& index)
{
    if (r > 0)
    {
        index = std::int64_t(r) - 1;
        return std::uint64_t(index) < size;
    }
    index = std::int64_t(r) + std::int64_t(size);
    return r < 0 && index >= 0;
}

/// Where a statement of the file is, for messages: ` (line 12 of "mesh.obj")`.
std::string location(size_t line, const std::string& fileName)
{
    return boost::str(boost::format(" (line %d of \"%s\")") % line % fileName);
}

/// The first word of the statement at `p`, the keyword.
std::string keywordAt(const char* p, const char* end)
{
    const char* wordEnd = p;
    while (wordEnd < end && !isSpace(*wordEnd))
    {
        ++wordEnd;
    }
    return std::string(p, wordEnd);
}

} // namespace

OBJReader::OBJReader(const std::string& fileName)
    : Zedra::Reader("Alias Wavefront OBJ 3D data reader",
                    new Zedra::ObjectParameter("result", "the loaded 3D object", new Zedra::NullObject,
                                               MeshPrimitive::staticTypeId()))
{
    fileNameParameter()->setTypedValue(fileName);
}

OBJReader::~OBJReader() = default;

bool OBJReader::canRead(const std::string& fileName)
{
    static const std::string extension = ".obj";
    if (fileName.size() < extension.size() ||
        fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0)
    {
        return false;
    }
    return std::ifstream(fileName, std::ios::binary).is_open();
}

namespace
{

/// The state of one read: the lists and the mesh's arrays as the statements fill them.
class OBJParse
{
public:
    explicit OBJParse(const std::string& fileName)
        : m_fileName(fileName), m_verticesPerFace(new Zedra::IntVectorData),
          m_vertexIds(new Zedra::IntVectorData), m_positions(new Zedra::V3fVectorData),
          m_s(new Zedra::FloatVectorData), m_t(new Zedra::FloatVectorData),
          m_faceNormals(new Zedra::V3fVectorData), m_line(0), m_skippedLine(0)
    {
    }

    /// The statement loop over the file's text.
    void parseOBJ(const char* begin, const char* end);

    const std::string& m_fileName;
    Zedra::IntVectorDataPtr m_verticesPerFace;
    Zedra::IntVectorDataPtr m_vertexIds;
    Zedra::V3fVectorDataPtr m_positions;
    std::vector<Imath::V3f> m_textureCoordinates;
    std::vector<Imath::V3f> m_normals;
    Zedra::FloatVectorDataPtr m_s;
    Zedra::FloatVectorDataPtr m_t;
    Zedra::V3fVectorDataPtr m_faceNormals;

private:
    // Each handler parses the statement from `begin` (at its keyword) to the line's `end`. The
    // vertex data handlers answer whether the line is their statement.
    bool parseVertex(const char* begin, const char* end);
    bool parseTextureCoordinate(const char* begin, const char* end);
    bool parseNormal(const char* begin, const char* end);
    void parseFace(const char* begin, const char* end);
    void parseGroup(const char* begin, const char* end);
    /// A "v", "vt" or "vn" line whose numbers are not there: the first of the read is reported.
    void skippedVertexData(const char* begin, const char* end);
    /// Throws `Zedra::Exception` with `message` and the line and file of the face being read.
    [[noreturn]] void faceError(const char* message) const;

    /// The number of the line being read, from 1, and of the first malformed vertex data line.
    std::size_t m_line;
    std::size_t m_skippedLine;
    /// The references of the face being read, kept to save allocations.
    struct Reference
    {
        int position;
        int textureCoordinate;
        int normal;
        bool hasTextureCoordinate;
        bool hasNormal;
    };
    std::vector<Reference> m_references;
};

void OBJParse::parseOBJ(const char* begin, const char* end)
{
    for (const char* line = begin; line < end;)
    {
        ++m_line;
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        lineEnd = lineEnd ? lineEnd : end;
        const char* p = skipSpace(line, lineEnd);
        if (p < lineEnd)
        {
            switch (*p)
            {
            case 'v':
                if (!parseVertex(p, lineEnd) && !parseTextureCoordinate(p, lineEnd) &&
                    !parseNormal(p, lineEnd))
                {
                    skippedVertexData(p, lineEnd);
                }
                break;
            case 'f':
                parseFace(p, lineEnd);
                break;
            case 'g':
                parseGroup(p, lineEnd);
                break;
            default:
                // "p", "l", "o", comments and every other statement have no effect.
                break;
            }
        }
        line = lineEnd + 1;
    }
}

bool OBJParse::parseVertex(const char* begin, const char* end)
{
    float xyz[3];
    if (!parseNumbers(begin, end, 1, xyz, 3))
    {
        return false;
    }
    m_positions->writable().emplace_back(xyz[0], xyz[1], xyz[2]);
    return true;
}

bool OBJParse::parseTextureCoordinate(const char* begin, const char* end)
{
    if (!startsWith(begin, end, "vt"))
    {
        return false;
    }
    // One number is kept as (u, 0, 0), so that later references keep their numbers.
    float uvw[3] = {0.0f, 0.0f, 0.0f};
    const char* p = begin + 2;
    if (!parseNumber(p, end, uvw[0]))
    {
        return false;
    }
    size_t count = 1;
    float extra;
    for (float* slot : {&uvw[1], &uvw[2], &extra})
    {
        if (!parseNumber(p, end, *slot))
        {
            break;
        }
        ++count;
    }
    if (count != 3)
    {
        uvw[2] = 0.0f;
    }
    m_textureCoordinates.emplace_back(uvw[0], uvw[1], uvw[2]);
    return true;
}

bool OBJParse::parseNormal(const char* begin, const char* end)
{
    float xyz[3];
    if (!startsWith(begin, end, "vn") || !parseNumbers(begin, end, 2, xyz, 3))
    {
        return false;
    }
    m_normals.emplace_back(xyz[0], xyz[1], xyz[2]);
    return true;
}

void OBJParse::skippedVertexData(const char* begin, const char* end)
{
    // Other statements that begin with 'v' ("vp" and the like) have no effect and are no fault.
    const std::string keyword = keywordAt(begin, end);
    if (m_skippedLine || (keyword != "v" && keyword != "vt" && keyword != "vn"))
    {
        return;
    }
    // The skip shifts the numbers of every later reference to its list, so the first one is told.
    m_skippedLine = m_line;
    Zedra::msg(Zedra::MessageHandler::Warning, "OBJReader::parseOBJ",
               boost::format("Skipped the malformed \"%s\" statement%s; later references count without it "
                             "(further malformed vertex data lines are skipped without a message).") %
                   keyword % location(m_line, m_fileName));
}

void OBJParse::faceError(const char* message) const
{
    throw Zedra::Exception(message + location(m_line, m_fileName));
}

void OBJParse::parseFace(const char* begin, const char* end)
{
    // References are collected while the text fits i, i/t, i/t/n, i//n, i/t/ or i//. White space
    // separates references, so the parts of one reference follow each other directly.
    m_references.clear();
    const char* p = begin + 1;
    Reference reference;
    while (parseInteger(p, end, reference.position))
    {
        reference.hasTextureCoordinate = false;
        reference.hasNormal = false;
        if (p < end && *p == '/')
        {
            const char* afterTexture = p + 1;
            reference.hasTextureCoordinate =
                parseInteger(afterTexture, end, reference.textureCoordinate, false);
            if (afterTexture < end && *afterTexture == '/')
            {
                p = afterTexture + 1;
                reference.hasNormal = parseInteger(p, end, reference.normal, false);
            }
            else if (reference.hasTextureCoordinate)
            {
                p = afterTexture;
            }
        }
        m_references.push_back(reference);
    }

    size_t textureCount = 0;
    size_t normalCount = 0;
    for (const Reference& r : m_references)
    {
        textureCount += r.hasTextureCoordinate;
        normalCount += r.hasNormal;
    }
    const size_t count = m_references.size();
    if ((textureCount && textureCount != count) || (normalCount && normalCount != count) ||
        count > size_t(std::numeric_limits<int>::max()))
    {
        faceError("invalid face specification");
    }

    auto& vertexIds = m_vertexIds->writable();
    auto& s = m_s->writable();
    auto& t = m_t->writable();
    auto& faceNormals = m_faceNormals->writable();
    const size_t positionCount = m_positions->readable().size();
    bool negativeId = false;
    for (const Reference& r : m_references)
    {
        std::int64_t index;
        if (!resolve(r.position, positionCount, index))
        {
            // A negative reference before the start of the list gives a negative vertex id, which
            // is refused below with the mesh's own words, once the face's references are checked.
            if (r.position >= 0)
            {
                faceError("invalid face specification");
            }
            negativeId = true;
        }
        if (index > std::numeric_limits<int>::max())
        {
            faceError("invalid face specification");
        }
        vertexIds.push_back(static_cast<int>(index));
        if (normalCount)
        {
            if (!resolve(r.normal, m_normals.size(), index))
            {
                faceError("invalid face specification");
            }
            faceNormals.push_back(m_normals[size_t(index)]);
        }
        if (textureCount)
        {
            if (!resolve(r.textureCoordinate, m_textureCoordinates.size(), index))
            {
                faceError("invalid face specification");
            }
            const Imath::V3f& uvw = m_textureCoordinates[size_t(index)];
            s.push_back(uvw.x);
            t.push_back(uvw.y);
        }
    }
    // The mesh would refuse these faces too, but only once the whole file is read, without saying
    // where they are.
    if (count < 3)
    {
        faceError("Bad topology - number of vertices per face less than 3.");
    }
    if (negativeId)
    {
        faceError("Bad topology - vertexId less than 0.");
    }
    m_verticesPerFace->writable().push_back(static_cast<int>(count));
}

void OBJParse::parseGroup(const char*, const char*)
{
    // Group names are read past and nothing more: every face goes into the one mesh.
}

} // namespace

Zedra::ObjectPtr OBJReader::doOperation(const Zedra::CompoundObject*)
{
    // One bulk read; the parse then runs over the buffer without a string per line.
    const std::string& name = fileName();
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    if (!in.is_open())
    {
        throw Zedra::IOException(boost::str(boost::format("OBJReader : Cannot open \"%s\".") % name));
    }
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size < 0 || !in)
    {
        throw Zedra::IOException(boost::str(boost::format("OBJReader : Cannot read \"%s\".") % name));
    }
    std::unique_ptr<char[]> text(new char[size_t(size)]);
    if (size && !in.read(text.get(), size))
    {
        throw Zedra::IOException(boost::str(boost::format("OBJReader : Cannot read \"%s\".") % name));
    }
    OBJParse parse(name);
    parse.parseOBJ(text.get(), text.get() + size);
    text.reset();

    // The mesh has as many vertices as the largest id a face uses says; positions after that one
    // would leave "P" longer than the mesh's vertices.
    const std::vector<int>& ids = parse.m_vertexIds->readable();
    const size_t usedPositions = ids.empty() ? 0 : size_t(*std::max_element(ids.begin(), ids.end())) + 1;
    if (parse.m_positions->readable().size() > usedPositions)
    {
        const size_t unused = parse.m_positions->readable().size() - usedPositions;
        parse.m_positions->writable().resize(usedPositions);
        const char* const noun = unused == 1 ? "position" : "positions";
        if (ids.empty())
        {
            Zedra::msg(Zedra::MessageHandler::Warning, "OBJReader::doOperation",
                       boost::format("\"%s\" has no faces; its %d %s %s left out.") % name % unused % noun %
                           (unused == 1 ? "is" : "are"));
        }
        else
        {
            Zedra::msg(Zedra::MessageHandler::Warning, "OBJReader::doOperation",
                       boost::format("%d %s of \"%s\" after the last one a face uses %s left out.") % unused %
                           noun % name % (unused == 1 ? "is" : "are"));
        }
    }

    MeshPrimitivePtr mesh =
        new MeshPrimitive(parse.m_verticesPerFace, parse.m_vertexIds, "linear", parse.m_positions);
    const size_t faceVertices = parse.m_vertexIds->readable().size();
    if (!parse.m_s->readable().empty())
    {
        if (parse.m_s->readable().size() == faceVertices)
        {
            mesh->variables["s"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, parse.m_s);
            mesh->variables["t"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, parse.m_t);
        }
        else
        {
            Zedra::msg(
                Zedra::MessageHandler::Warning, "OBJReader::doOperation",
                boost::format("Only some faces of \"%s\" have texture coordinates; \"s\" and \"t\" are left "
                              "out.") %
                    name);
        }
    }
    if (!parse.m_faceNormals->readable().empty())
    {
        if (parse.m_faceNormals->readable().size() == faceVertices)
        {
            mesh->variables["N"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, parse.m_faceNormals);
        }
        else
        {
            Zedra::msg(Zedra::MessageHandler::Warning, "OBJReader::doOperation",
                       boost::format("Only some faces of \"%s\" have normals; \"N\" is left out.") % name);
        }
    }
    return mesh;
}

} // namespace ZedraScene
