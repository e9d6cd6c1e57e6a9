#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/Data.h"
#include "Zedra/TypedData.h"

namespace ZedraScene
{

/// Skinning weights of a deformable primitive: the names of the influences with one pose matrix
/// each, and per point a run of (influence id, weight) entries in one flat pair of arrays, the run
/// of point i starting at `pointIndexOffsets[i]` and holding `pointInfluenceCounts[i]` entries.
///
/// The six containers are the object's own and never null: construction and copying make deep
/// copies, while the accessors hand out the held containers for editing in place. Nothing is
/// checked until `validate` is called.
class ZEDRASCENE_API SmoothSkinningData : public Zedra::Data
{
public:
    ZEDRA_DECLARE_OBJECT(SmoothSkinningData, Zedra::Data)

    /// Six empty containers.
    SmoothSkinningData();
    /// Deep copies of the arguments, none of which may be null. Nothing is validated.
    SmoothSkinningData(Zedra::ConstStringVectorDataPtr influenceNames,
                       Zedra::ConstM44fVectorDataPtr influencePose,
                       Zedra::ConstIntVectorDataPtr pointIndexOffsets,
                       Zedra::ConstIntVectorDataPtr pointInfluenceCounts,
                       Zedra::ConstIntVectorDataPtr pointInfluenceIndices,
                       Zedra::ConstFloatVectorDataPtr pointInfluenceWeights);
    ~SmoothSkinningData() override;

    Zedra::StringVectorData* influenceNames() { return m_influenceNames.get(); }
    const Zedra::StringVectorData* influenceNames() const { return m_influenceNames.get(); }
    Zedra::M44fVectorData* influencePose() { return m_influencePose.get(); }
    const Zedra::M44fVectorData* influencePose() const { return m_influencePose.get(); }
    Zedra::IntVectorData* pointIndexOffsets() { return m_pointIndexOffsets.get(); }
    const Zedra::IntVectorData* pointIndexOffsets() const { return m_pointIndexOffsets.get(); }
    Zedra::IntVectorData* pointInfluenceCounts() { return m_pointInfluenceCounts.get(); }
    const Zedra::IntVectorData* pointInfluenceCounts() const { return m_pointInfluenceCounts.get(); }
    Zedra::IntVectorData* pointInfluenceIndices() { return m_pointInfluenceIndices.get(); }
    const Zedra::IntVectorData* pointInfluenceIndices() const { return m_pointInfluenceIndices.get(); }
    Zedra::FloatVectorData* pointInfluenceWeights() { return m_pointInfluenceWeights.get(); }
    const Zedra::FloatVectorData* pointInfluenceWeights() const { return m_pointInfluenceWeights.get(); }

    /// Throws `Zedra::Exception` at the first of `validateSizes`, `validateIds`, `validateCounts`
    /// and `validateOffsets` that fails.
    void validate() const;
    /// Names and poses, offsets and counts, indices and weights have equal lengths.
    void validateSizes() const;
    /// Every offset indexes the entry arrays (a point without entries may also stand at their
    /// end) and every influence id the names.
    void validateIds() const;
    /// The counts add up to the number of entries.
    void validateCounts() const;
    /// Each offset is the sum of the counts before it, so the runs are contiguous and in order.
    void validateOffsets() const;

    static const unsigned int m_ioVersion = 1;

private:
    Zedra::StringVectorDataPtr m_influenceNames;
    Zedra::M44fVectorDataPtr m_influencePose;
    Zedra::IntVectorDataPtr m_pointIndexOffsets;
    Zedra::IntVectorDataPtr m_pointInfluenceCounts;
    Zedra::IntVectorDataPtr m_pointInfluenceIndices;
    Zedra::FloatVectorDataPtr m_pointInfluenceWeights;
};

ZEDRA_DECLARE_PTR(SmoothSkinningData)

} // namespace ZedraScene
