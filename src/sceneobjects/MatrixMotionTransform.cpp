/*
 * Keeps matrices in a map ordered by time and applies them as one moving transform. Rendering
 * sends a lone matrix directly and several as a motion block, while transform evaluates the motion
 * at a single time by clamping and linear blending. The map's ascending order is what the rest
 * leans on: render pairs times with matrices by it, and comparison and hashing walk it, so the
 * order in which snapshots were added has no effect.
 */
#include "ZedraScene/MatrixMotionTransform.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <Imath/ImathFun.h>

#include <cmath>
#include <set>
#include <string>

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(MatrixMotionTransform)

namespace
{

const Zedra::IndexedIO::EntryID g_snapshotsEntry("snapshots");
const Zedra::IndexedIO::EntryID g_timeEntry("time");
const Zedra::IndexedIO::EntryID g_matrixEntry("matrix");

} // namespace

MatrixMotionTransform::MatrixMotionTransform() = default;

MatrixMotionTransform::~MatrixMotionTransform() = default;

void MatrixMotionTransform::render(Renderer* renderer) const
{
    if (!renderer)
    {
        throw Zedra::InvalidArgumentException("MatrixMotionTransform::render : The renderer is null.");
    }
    if (m_snapshots.empty())
    {
        return;
    }
    if (m_snapshots.size() == 1)
    {
        // One snapshot does not move, so it is sent without a motion block.
        renderer->concatenateTransform(m_snapshots.begin()->second);
        return;
    }
    std::set<float> times;
    for (const auto& snapshot : m_snapshots)
    {
        times.insert(snapshot.first);
    }
    // The matrices follow in the same ascending order as the times. With snapshots at 0 and 0.5
    // the calls are motionBegin with both times, the matrix for 0, the matrix for 0.5, then
    // motionEnd.
    renderer->motionBegin(times);
    for (const auto& snapshot : m_snapshots)
    {
        renderer->concatenateTransform(snapshot.second);
    }
    renderer->motionEnd();
}

Imath::M44f MatrixMotionTransform::transform(float time) const
{
    if (m_snapshots.empty())
    {
        // A default Imath matrix is the identity, so a transform with no snapshots moves nothing.
        return Imath::M44f();
    }
    // Written as negated comparisons so that a NaN time takes the first snapshot.
    if (m_snapshots.size() == 1 || !(time > m_snapshots.begin()->first))
    {
        return m_snapshots.begin()->second;
    }
    if (!(time < m_snapshots.rbegin()->first))
    {
        return m_snapshots.rbegin()->second;
    }
    // The clamps above leave time strictly between the first and last keys, so upper is neither
    // begin nor end and the step back is valid.
    const auto upper = m_snapshots.upper_bound(time);
    const auto lower = std::prev(upper);
    // With keys at 1 and 3 and a time of 1.5, f is 0.25, so each element below is three quarters
    // lower and one quarter upper.
    const float f = Imath::lerpfactor(time, lower->first, upper->first);
    Imath::M44f result;
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            result[i][j] = lower->second[i][j] * (1.0f - f) + upper->second[i][j] * f;
        }
    }
    return result;
}

bool MatrixMotionTransform::isEqualTo(const Zedra::Object* other) const
{
    if (!Transform::isEqualTo(other))
    {
        return false;
    }
    const SnapshotMap& otherSnapshots = static_cast<const MatrixMotionTransform*>(other)->m_snapshots;
    // Equal sizes let the loop below advance both iterators while testing only one for the end.
    if (m_snapshots.size() != otherSnapshots.size())
    {
        return false;
    }
    for (auto a = m_snapshots.begin(), b = otherSnapshots.begin(); a != m_snapshots.end(); ++a, ++b)
    {
        if (a->first != b->first || a->second != b->second)
        {
            return false;
        }
    }
    return true;
}

void MatrixMotionTransform::hash(Zedra::MurmurHash& h) const
{
    Transform::hash(h);
    for (const auto& snapshot : m_snapshots)
    {
        h.append(snapshot.first);
        h.append(snapshot.second);
    }
}

void MatrixMotionTransform::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    Transform::copyFrom(other, context);
    m_snapshots = static_cast<const MatrixMotionTransform*>(other)->m_snapshots;
}

void MatrixMotionTransform::save(Zedra::Object::SaveContext* context) const
{
    Transform::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    Zedra::IndexedIOPtr snapshots = container->openChild(g_snapshotsEntry, Zedra::IndexedIO::CreateIfMissing);
    int index = 0;
    for (const auto& snapshot : m_snapshots)
    {
        Zedra::IndexedIOPtr entry = snapshots->makeChild(std::to_string(index++));
        entry->writeValue(g_timeEntry, snapshot.first);
        entry->writeArray(g_matrixEntry, snapshot.second.getValue(), 16);
    }
}

void MatrixMotionTransform::load(Zedra::Object::LoadContextPtr context)
{
    Transform::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    Zedra::ConstIndexedIOPtr snapshots = container->openChild(g_snapshotsEntry);
    // Without this, snapshots already held would be mixed with the loaded ones.
    m_snapshots.clear();
    // The names are not interpreted: the times order the snapshots.
    Zedra::IndexedIO::EntryIDList names;
    snapshots->listEntries(names, Zedra::IndexedIO::DirectoryEntry);
    for (const Zedra::IndexedIO::EntryID& name : names)
    {
        Zedra::ConstIndexedIOPtr entry = snapshots->openChild(name);
        float time = 0.0f;
        entry->readValue(g_timeEntry, time);
        if (std::isnan(time))
        {
            // A NaN key would break the map's ordering.
            throw Zedra::Exception("MatrixMotionTransform::load : Snapshot time is not a number.");
        }
        Imath::M44f matrix;
        float* values = matrix.getValue();
        entry->readArray(g_matrixEntry, values, 16);
        // Two entries with the same time leave one snapshot, the one listed later.
        m_snapshots[time] = matrix;
    }
}

void MatrixMotionTransform::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    Transform::memoryUsage(accumulator);
    // Each snapshot counts as 64 bytes of matrix and 4 of time, so three make 204; the map's own
    // node overhead is not included.
    accumulator.accumulate((sizeof(Imath::M44f) + sizeof(float)) * m_snapshots.size());
}

} // namespace ZedraScene
