#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/ParticleReader.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ZedraScene
{

/// Reads PDC particle caches (extension "pdc") of either byte order into points primitives.
///
/// The header is parsed once per file name into a table of records; an attribute's data are read
/// only when asked for, with one seek and one block read, swapped in place, and handed on without
/// a copy when nothing is filtered or converted. Native real values are double precision.
///
/// Every count and length is checked against the size of the file before anything is read or
/// allocated. A file that cannot be opened, does not start with "PDC ", or whose header or any
/// record runs past its end throws `Zedra::IOException` naming the file from every query, until
/// the file name changes. A record of an unknown type code ends the parse with a warning; the
/// records before it stay readable.
class ZEDRASCENE_API PDCParticleReader : public ParticleReader
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(PDCParticleReader, ParticleReader)

    /// Where a record's data lie.
    struct Record
    {
        std::int32_t typeCode;
        std::streamoff dataPosition;
    };

    PDCParticleReader();
    explicit PDCParticleReader(const std::string& fileName);
    ~PDCParticleReader() override;

    /// Whether the file opens and starts with "PDC "; never throws.
    static bool canRead(const std::string& fileName);

    size_t numParticles() override;
    /// The names in byte-wise ascending order.
    void attributeNames(std::vector<std::string>& names) override;
    Zedra::DataPtr readAttribute(const std::string& name) override;
    /// "position".
    std::string positionPrimVarName() override;

    /// The raw ids ("particleId", else "id", of an array code), read once per file; null when
    /// the file has none.
    Zedra::ConstDataPtr idAttribute();

private:
    /// Makes sure the current file's header is parsed; throws `Zedra::IOException` when the file
    /// cannot be read.
    bool open();
    /// Parses the header of `m_stream`; throws `Zedra::IOException` naming the fault.
    void parseHeader();
    /// Reads `n` numbers at `position` in one block and puts them into the machine's order.
    template <typename T> void readElements(T* buffer, std::streamoff position, size_t n);
    template <typename T> T readValue(std::streamoff position);
    /// Reads the next number of the header and puts it into the machine's order.
    std::int32_t readHeaderInt();
    [[noreturn]] void fail(const std::string& reason);

    std::unique_ptr<std::ifstream> m_stream;
    std::string m_openedFileName;
    /// Empty while the held file reads cleanly; the reason otherwise, thrown by every query.
    std::string m_failure;
    std::streamoff m_fileSize = 0;
    std::int32_t m_formatVersion = 0;
    bool m_swapBytes = false;
    std::int32_t m_particleCount = 0;
    std::map<std::string, Record> m_attributeTable;
    Zedra::ConstDataPtr m_cachedIdAttribute;

    static const Zedra::RunTimeTyped::TypeDescription<PDCParticleReader> g_typeDescription;
    static const Zedra::Reader::ReaderDescription<PDCParticleReader> g_readerDescription;
};

ZEDRA_DECLARE_PTR(PDCParticleReader)

} // namespace ZedraScene
