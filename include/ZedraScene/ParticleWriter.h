#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/TypeIds.h"

#include "Zedra/TypedParameter.h"
#include "Zedra/Writer.h"

#include <string>
#include <vector>

namespace ZedraScene
{

/// The base of the particle cache writers: a writer of `PointsPrimitive`s with an "attributes"
/// parameter choosing the primitive variables to write (empty for all).
class ZEDRASCENE_API ParticleWriter : public Zedra::Writer
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(ParticleWriter, Zedra::Writer)

    ~ParticleWriter() override;

    /// True for a points primitive (or a type derived from it), whatever the file name.
    static bool canWrite(Zedra::ConstObjectPtr object, const std::string& fileName);

    Zedra::StringVectorParameter* attributesParameter() { return m_attributesParameter.get(); }
    const Zedra::StringVectorParameter* attributesParameter() const { return m_attributesParameter.get(); }

    /// The writer's object; one that is not a points primitive throws
    /// `Zedra::InvalidArgumentException`.
    const PointsPrimitive* particleObject() const;
    size_t particleCount() const;
    /// Replaces `names` with the variables to write, in writing order: those of the primitive, by
    /// name, whose vector data hold one element per point (others are warned about), or the
    /// requested ones among them in the order of the request. Data of no known type throws
    /// `Zedra::InvalidArgumentException`.
    void particleAttributes(std::vector<std::string>& names) const;

protected:
    explicit ParticleWriter(const std::string& description);

private:
    Zedra::StringVectorParameterPtr m_attributesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<ParticleWriter> g_typeDescription;
};

ZEDRA_DECLARE_PTR(ParticleWriter)

} // namespace ZedraScene
