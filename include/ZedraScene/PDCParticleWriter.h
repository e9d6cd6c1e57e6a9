#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/ParticleWriter.h"

namespace ZedraScene
{

/// Writes points primitives as big-endian PDC particle caches (extension "pdc"), version 1.
///
/// Int, float, double, V3f, V3d and Color3f data are written, single values and one-per-point
/// vectors, single precision widened to double; other types are left out with a warning, and so
/// is a variable named "ghostFrames", which PDC readers do not read as data. The primitive's data
/// are never changed.
///
/// The file is written under a temporary name beside the target and renamed into place after a
/// clean close: a failure throws, leaves no partial file and keeps any old file. A point count,
/// name length or attribute count beyond the int32 range throws
/// `Zedra::InvalidArgumentException` before anything is written.
class ZEDRASCENE_API PDCParticleWriter : public ParticleWriter
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(PDCParticleWriter, ParticleWriter)

    PDCParticleWriter();
    PDCParticleWriter(Zedra::ObjectPtr object, const std::string& fileName);
    ~PDCParticleWriter() override;

    void doWrite(const Zedra::CompoundObject* operands) override;

private:
    static const Zedra::RunTimeTyped::TypeDescription<PDCParticleWriter> g_typeDescription;
};

ZEDRA_DECLARE_PTR(PDCParticleWriter)

} // namespace ZedraScene
