#pragma once

#include "ZedraScene/Export.h"

#include <Imath/ImathMatrix.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace ZedraScene
{

/// Tracks the current transform through nested scopes, with motion blur, for code that drives or
/// implements a renderer. Each level holds the current transform as time samples; the top level
/// is the current one. Matrices follow the row-vector convention, so a concatenated matrix
/// applies first, in the local space of the current transform.
class ZEDRASCENE_API TransformStack
{
public:
    struct Sample
    {
        float time;
        Imath::M44f matrix;
    };

    /// One level holding the identity at time 0, not in motion.
    TransformStack();
    /// A copy of `other`'s motion state and of its levels, or of its top level only when
    /// `flatten` is true.
    TransformStack(const TransformStack& other, bool flatten);

    /// Opens a scope holding a copy of the current transform.
    void push();
    /// Returns to the scope below; the last level cannot be removed.
    void pop();
    /// The number of levels.
    std::size_t size() const { return m_levels.size(); }

    /// Outside a motion block every sample of the top level takes the matrix; inside, the next
    /// sample does.
    void set(const Imath::M44f& matrix);
    /// As `set`, with `matrix` multiplied on the left of the sample's matrix.
    void concatenate(const Imath::M44f& matrix);

    /// The first sample's matrix.
    Imath::M44f get() const;
    /// The top level at `time`: the nearest sample outside the sampled times, otherwise the two
    /// samples around it decomposed into scale, shear, rotation and translation and blended.
    Imath::M44f get(float time) const;

    /// Resamples the top level at `times`, in the order given, and opens a motion block in which
    /// each `set` or `concatenate` fills the next sample. An empty list is refused.
    void motionBegin(const std::vector<float>& times);
    /// Closes the motion block; the samples stay.
    void motionEnd();
    bool inMotion() const { return m_motionPosition >= 0; }

    std::size_t numSamples() const { return m_levels.back().size(); }
    Imath::M44f sample(std::size_t index) const;
    float sampleTime(std::size_t index) const;

private:
    using Level = std::vector<Sample>;

    const Sample& checkedSample(std::size_t index, const char* function) const;
    Sample& nextMotionSample(const char* message);

    std::deque<Level> m_levels;
    int m_motionPosition;
};

} // namespace ZedraScene
