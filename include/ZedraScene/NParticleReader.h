#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/ParticleReader.h"

#include <memory>
#include <string>
#include <vector>

namespace ZedraScene
{

/// Reads one frame of an nCache particle cache (extension "mc") into a points primitive.
///
/// The file is a chunk file whose first top-level group "CACH" holds the header ("VRSN", "STIM",
/// "ETIM"), followed by "MYCH" groups, one per frame. With equal start and end times and a
/// "MYCH" group second, that group is the only frame, at the start time; otherwise each "MYCH"
/// group is a frame at the time of its first "TIME" chunk. A frame's channels are runs of
/// "CHNM" (the name), a count chunk and the data: "DBLA" doubles, "DVCA" double vectors or
/// "FVCA" float vectors. Native real values are double precision. "frameIndex" chooses the frame
/// among the frame times in ascending order.
///
/// The file is indexed once per file name; each query walks only the chosen frame and reads only
/// the requested channel. A file that cannot be read as a chunk file, or does not begin with a
/// "CACH" group, throws `Zedra::IOException` naming it from every query. A channel whose count
/// is negative or whose data cannot hold that many elements logs the size error and answers null.
class ZEDRASCENE_API NParticleReader : public ParticleReader
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(NParticleReader, ParticleReader)

    NParticleReader();
    explicit NParticleReader(const std::string& fileName);
    ~NParticleReader() override;

    /// Whether the file is a chunk file that begins with a "CACH" group; never throws.
    static bool canRead(const std::string& fileName);

    Zedra::IntParameter* frameIndexParameter() { return m_frameIndexParameter.get(); }
    const Zedra::IntParameter* frameIndexParameter() const { return m_frameIndexParameter.get(); }

    /// The time of every frame in ascending order, a time found twice listed twice; shared.
    const Zedra::IntVectorData* frameTimes();

    /// The frame's first "SIZE" value; 0 when it has none or the value is negative.
    size_t numParticles() override;
    /// The channel names of the frame in file order, repetitions kept.
    void attributeNames(std::vector<std::string>& names) override;
    Zedra::DataPtr readAttribute(const std::string& name) override;
    /// The first channel name that ends with "_position"; "P" with a warning when none does.
    std::string positionPrimVarName() override;

private:
    class Index;

    Zedra::IntParameterPtr m_frameIndexParameter;
    std::unique_ptr<Index> m_index;

    static const Zedra::RunTimeTyped::TypeDescription<NParticleReader> g_typeDescription;
    static const Zedra::Reader::ReaderDescription<NParticleReader> g_readerDescription;
};

ZEDRA_DECLARE_PTR(NParticleReader)

} // namespace ZedraScene
