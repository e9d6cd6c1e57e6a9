#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/ParticleReader.h"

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
    class File;

    /// Makes sure the current file's header is parsed; throws `Zedra::IOException` when the file
    /// cannot be read.
    bool open();

    std::unique_ptr<File> m_file;

    static const Zedra::RunTimeTyped::TypeDescription<PDCParticleReader> g_typeDescription;
    static const Zedra::Reader::ReaderDescription<PDCParticleReader> g_readerDescription;
};

ZEDRA_DECLARE_PTR(PDCParticleReader)

} // namespace ZedraScene
