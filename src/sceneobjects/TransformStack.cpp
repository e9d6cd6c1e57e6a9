/*
 * Keeps a stack of transforms in which each level holds one or more timed matrices. Pushing
 * duplicates the top level, and edits and queries work on the top alone. A motion block first
 * resamples that level at the given times, then lets successive edits fill one sample each through
 * a shared position, which is -1 outside a block. Queries between two samples decompose both
 * matrices and blend the parts.
 */
#include "ZedraScene/TransformStack.h"

#include "Zedra/Exception.h"
#include "Zedra/QuatAlgo.h"

#include <Imath/ImathEuler.h>
#include <Imath/ImathFun.h>
#include <Imath/ImathMatrixAlgo.h>
#include <Imath/ImathQuat.h>

#include <stdexcept>

namespace ZedraScene
{

namespace
{

struct Decomposition
{
    Imath::V3f scale;
    Imath::V3f shear;
    Imath::V3f rotation;
    Imath::V3f translation;
};

// Splits a matrix into parts that can be blended separately. Scaling that cannot be removed, such
// as a zero scale, raises an exception.
Decomposition decompose(const Imath::M44f& matrix)
{
    Decomposition result;
    Imath::M44f rotation = matrix;
    try
    {
        Imath::extractAndRemoveScalingAndShear(rotation, result.scale, result.shear, true);
    }
    catch (const std::domain_error& e)
    {
        // Imath's own message, carried in the library's exception kind.
        throw Zedra::Exception(e.what());
    }
    // The angles are read only after scale and shear have been taken out, since they are
    // meaningful for a pure rotation.
    Imath::extractEulerXYZ(rotation, result.rotation);
    result.translation = Imath::V3f(matrix[3][0], matrix[3][1], matrix[3][2]);
    return result;
}

Imath::V3f blend(const Imath::V3f& a, const Imath::V3f& b, float f)
{
    return a + (b - a) * f;
}

Imath::Quatf rotationQuaternion(const Imath::V3f& angles)
{
    Imath::Quatf q = Imath::Eulerf(angles, Imath::Eulerf::XYZ).toQuat();
    // Imath's normalize turns a quaternion of length 0 into the identity.
    q.normalize();
    return q;
}

// Blending entries directly would distort rotations: halfway between identity and a quarter turn,
// the rotated axes would shrink to about 0.71. Blending the parts avoids this.
Imath::M44f interpolate(const Imath::M44f& a, const Imath::M44f& b, float f)
{
    const Decomposition d0 = decompose(a);
    const Decomposition d1 = decompose(b);
    const Imath::V3f s = blend(d0.scale, d1.scale, f);
    const Imath::V3f h = blend(d0.shear, d1.shear, f);
    const Imath::V3f t = blend(d0.translation, d1.translation, f);

    const Imath::Quatf q0 = rotationQuaternion(d0.rotation);
    const Imath::Quatf q1 = rotationQuaternion(d1.rotation);
    Imath::Quatf q = q0;
    if (!(q0 == q1))
    {
        // slerp keeps the arc it is given, so the sign flip here picks the shorter one.
        q = (q0 ^ q1) < 0.0f ? Zedra::slerp<float>(q0, -q1, f) : Zedra::slerp<float>(q0, q1, f);
    }

    // The matrix is rebuilt as scale, then shear, then rotation, in Imath's row-vector order. Row
    // 2 is sheared first because it needs row 1 before row 1 itself is changed, and scaling comes
    // last so that shear works on unscaled rows.
    Imath::M44f result = q.toMatrix44();
    for (int j = 0; j < 3; ++j)
    {
        result[2][j] += h.y * result[0][j] + h.z * result[1][j];
    }
    for (int j = 0; j < 3; ++j)
    {
        result[1][j] += h.x * result[0][j];
    }
    for (int j = 0; j < 3; ++j)
    {
        result[0][j] *= s.x;
        result[1][j] *= s.y;
        result[2][j] *= s.z;
    }
    result[3][0] = t.x;
    result[3][1] = t.y;
    result[3][2] = t.z;
    result[3][3] = 1.0f;
    return result;
}

} // namespace

// Starts with one level holding the identity at time 0. There is always at least one level, and
// each level has at least one sample, which lets the other methods read the top without checking.
TransformStack::TransformStack() : m_levels(1, Level{Sample{0.0f, Imath::M44f()}}), m_motionPosition(-1) {}

// Flattening keeps only the top level, so the copy cannot be popped until something is pushed. The
// motion position is carried over either way.
TransformStack::TransformStack(const TransformStack& other, bool flatten)
    : m_levels(flatten ? std::deque<Level>(1, other.m_levels.back()) : other.m_levels),
      m_motionPosition(other.m_motionPosition)
{
}

void TransformStack::push()
{
    // A deque keeps references to its elements valid during push_back, so the top can be copied
    // from itself.
    m_levels.push_back(m_levels.back());
}

void TransformStack::pop()
{
    if (m_levels.size() == 1)
    {
        throw Zedra::Exception("TransformStack::pop() called without matching push()");
    }
    m_levels.pop_back();
}

// Hands out the samples of a motion block in order, one per edit. The cast turns -1 into a huge
// number, so a call outside a block throws too.
TransformStack::Sample& TransformStack::nextMotionSample(const char* message)
{
    Level& top = m_levels.back();
    if (static_cast<std::size_t>(m_motionPosition) >= top.size())
    {
        throw Zedra::Exception(message);
    }
    return top[m_motionPosition++];
}

void TransformStack::set(const Imath::M44f& matrix)
{
    if (inMotion())
    {
        nextMotionSample("TransformStack::set() called too many times for motion block").matrix = matrix;
        return;
    }
    for (Sample& sample : m_levels.back())
    {
        sample.matrix = matrix;
    }
}

void TransformStack::concatenate(const Imath::M44f& matrix)
{
    if (inMotion())
    {
        Sample& sample =
            nextMotionSample("TransformStack::concatenate() called too many times for motion block");
        // With Imath's row vectors, the left-hand matrix applies first, so the new transform acts
        // inside the existing one.
        sample.matrix = matrix * sample.matrix;
        return;
    }
    for (Sample& sample : m_levels.back())
    {
        sample.matrix = matrix * sample.matrix;
    }
}

Imath::M44f TransformStack::get() const
{
    return m_levels.back().front().matrix;
}

Imath::M44f TransformStack::get(float time) const
{
    const Level& samples = m_levels.back();
    if (samples.size() == 1)
    {
        return samples.front().matrix;
    }
    // A bisection of our own, which ends with some answer even when motionBegin was given times
    // that do not increase.
    std::size_t first = 0;
    std::size_t count = samples.size();
    // Finds the first sample not earlier than the time. For times 0, 0.5 and 1 and a query at
    // 0.25, it ends at index 1, giving the pair 0 and 0.5 and a factor of 0.5.
    while (count > 0)
    {
        const std::size_t step = count / 2;
        if (samples[first + step].time < time)
        {
            first += step + 1;
            count -= step + 1;
        }
        else
        {
            count = step;
        }
    }
    // Times outside the sampled range hold the nearest end sample.
    if (first == samples.size())
    {
        return samples.back().matrix;
    }
    if (first == 0 || samples[first].time == time)
    {
        return samples[first].matrix;
    }
    const Sample& lower = samples[first - 1];
    const Sample& upper = samples[first];
    const float f = Imath::lerpfactor(time, lower.time, upper.time);
    // Returning an end matrix directly also spares it the decomposition, which can throw.
    if (f <= 0.0f)
    {
        return lower.matrix;
    }
    if (f >= 1.0f)
    {
        return upper.matrix;
    }
    return interpolate(lower.matrix, upper.matrix, f);
}

void TransformStack::motionBegin(const std::vector<float>& times)
{
    if (times.empty())
    {
        // The top level would be left without a sample to read.
        throw Zedra::InvalidArgumentException("TransformStack::motionBegin : No times given.");
    }
    // Built aside because get still reads the old samples while the new ones are computed. Each
    // new sample thus starts from the transform already in force at its time.
    Level resampled;
    resampled.reserve(times.size());
    for (float time : times)
    {
        resampled.push_back(Sample{time, get(time)});
    }
    m_levels.back().swap(resampled);
    m_motionPosition = 0;
}

void TransformStack::motionEnd()
{
    // The samples stay on the level, so it can still be queried over time, and later edits apply
    // to all of them.
    m_motionPosition = -1;
}

// The caller's name goes into the message: index 2 of 2 samples gives "TransformStack::sample :
// Index 2 is out of range for 2 samples."
const TransformStack::Sample& TransformStack::checkedSample(std::size_t index, const char* function) const
{
    const Level& top = m_levels.back();
    if (index >= top.size())
    {
        throw Zedra::InvalidArgumentException(std::string(function) + " : Index " + std::to_string(index) +
                                              " is out of range for " + std::to_string(top.size()) +
                                              " samples.");
    }
    return top[index];
}

Imath::M44f TransformStack::sample(std::size_t index) const
{
    return checkedSample(index, "TransformStack::sample").matrix;
}

float TransformStack::sampleTime(std::size_t index) const
{
    return checkedSample(index, "TransformStack::sampleTime").time;
}

} // namespace ZedraScene
