/*
 * Keeps primitives keyed by time and draws them as one moving object. Snapshots arrive through
 * addSnapshot, load or copyFrom, and the other methods walk the map that holds them. Rendering
 * first checks that the snapshots agree in type and variable sizes, then draws them inside one
 * motion block. Adding and loading refuse null primitives and NaN times. A null that got in
 * another way makes bound, render and save throw, while comparing, hashing, copying and memory
 * counting accept it.
 */
#include "ZedraScene/MotionPrimitive.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <set>

using namespace Zedra;

namespace ZedraScene
{

namespace
{

// Both save and load use these names, so changing one makes files already written unreadable.
const IndexedIO::EntryID g_snapshotsEntry("snapshots");
const IndexedIO::EntryID g_primitiveEntry("primitive");
const IndexedIO::EntryID g_timeEntry("time");

/// The snapshot's primitive; a null one, which only direct edits of the map can make, throws.
const Primitive* checkedPrimitive(const MotionPrimitive::SnapshotMap::value_type& snapshot,
                                  const char* function)
{
    if (!snapshot.second)
    {
        throw Exception(
            boost::str(boost::format("%1% : no primitive at time %2%") % function % snapshot.first));
    }
    return snapshot.second.get();
}

} // namespace

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(MotionPrimitive)

MotionPrimitive::MotionPrimitive() = default;

MotionPrimitive::~MotionPrimitive() = default;

// Stores the pointer, not a copy, so later edits to the primitive show up here. A snapshot already
// at that time is replaced.
void MotionPrimitive::addSnapshot(float time, PrimitivePtr primitive)
{
    if (!primitive)
    {
        throw InvalidArgumentException("MotionPrimitive::addSnapshot : primitive must not be null");
    }
    // A NaN key breaks the map's ordering: it would stand for whichever time it is compared with.
    if (std::isnan(time))
    {
        throw InvalidArgumentException("MotionPrimitive::addSnapshot : time must not be NaN");
    }
    m_snapshots[time] = std::move(primitive);
}

void MotionPrimitive::removeSnapshot(float time)
{
    // No snapshot is at a NaN time, and erasing by a NaN key would match every entry.
    if (std::isnan(time))
    {
        return;
    }
    // The time must match a key exactly; if none does, nothing happens.
    m_snapshots.erase(time);
}

// Compares pointers, not contents, and removes the primitive from every time that holds it. A null
// argument removes the null snapshots.
void MotionPrimitive::removeSnapshot(ConstPrimitivePtr primitive)
{
    for (auto it = m_snapshots.begin(); it != m_snapshots.end();)
    {
        if (it->second == primitive)
        {
            // Erasing invalidates the iterator and returns the next one, so it must not be
            // advanced as well.
            it = m_snapshots.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

// Joins the bounds of all snapshots, so the box covers every stored time. Without snapshots it
// stays empty.
Imath::Box3f MotionPrimitive::bound() const
{
    Imath::Box3f result;
    for (const auto& snapshot : m_snapshots)
    {
        result.extendBy(checkedPrimitive(snapshot, "MotionPrimitive::bound")->bound());
    }
    return result;
}

void MotionPrimitive::render(Renderer* renderer) const
{
    if (m_snapshots.empty())
    {
        return;
    }
    // A single snapshot describes no motion, so it is drawn without a motion block and has nothing
    // to be matched against.
    if (m_snapshots.size() == 1)
    {
        checkedPrimitive(*m_snapshots.begin(), "MotionPrimitive::render")->render(renderer);
        return;
    }

    const PrimitiveVariable::Interpolation interpolations[] = {
        PrimitiveVariable::Constant, PrimitiveVariable::Uniform, PrimitiveVariable::Varying,
        PrimitiveVariable::Vertex, PrimitiveVariable::FaceVarying};
    const Primitive* first = checkedPrimitive(*m_snapshots.begin(), "MotionPrimitive::render");
    std::set<float> times;
    // All checks run before the motion block opens, so a mismatch throws before anything reaches
    // the renderer. They also allow the drawing loop to use the pointers without testing for null
    // again.
    for (const auto& snapshot : m_snapshots)
    {
        const Primitive* primitive = checkedPrimitive(snapshot, "MotionPrimitive::render");
        // Type ids must be identical; a derived type does not match its base.
        if (primitive->typeId() != first->typeId())
        {
            throw Exception("Primitive types do not match.");
        }
        for (PrimitiveVariable::Interpolation interpolation : interpolations)
        {
            // Values are paired between times, so the counts must agree: a mesh with 8 points at
            // time 0 and 10 at time 1 is refused.
            if (primitive->variableSize(interpolation) != first->variableSize(interpolation))
            {
                throw Exception("Primitive variable sizes do not match.");
            }
        }
        times.insert(snapshot.first);
    }

    // The guard ends the motion block even when a snapshot's render throws, so the renderer is
    // never left inside it.
    MotionBlock motionBlock(renderer, times);
    for (const auto& snapshot : m_snapshots)
    {
        snapshot.second->render(renderer);
    }
}

bool MotionPrimitive::isEqualTo(const Object* other) const
{
    if (!VisibleRenderable::isEqualTo(other))
    {
        return false;
    }
    // The cast relies on the base comparison having turned away objects of other types.
    const MotionPrimitive* motion = static_cast<const MotionPrimitive*>(other);
    if (m_snapshots.size() != motion->m_snapshots.size())
    {
        return false;
    }
    // The sizes are equal by now, so testing `a` alone keeps `b` in range too.
    for (auto a = m_snapshots.begin(), b = motion->m_snapshots.begin(); a != m_snapshots.end(); ++a, ++b)
    {
        if (a->first != b->first)
        {
            return false;
        }
        // Two nulls count as equal, a null and a primitive do not. Primitives are compared by
        // content in the last branch.
        if (!a->second || !b->second)
        {
            if (a->second != b->second)
            {
                return false;
            }
        }
        else if (!a->second->isEqualTo(b->second.get()))
        {
            return false;
        }
    }
    return true;
}

// Times and primitives are added in map order, so the order in which snapshots were inserted does
// not affect the result.
void MotionPrimitive::hash(MurmurHash& h) const
{
    VisibleRenderable::hash(h);
    for (const auto& snapshot : m_snapshots)
    {
        h.append(snapshot.first);
        if (snapshot.second)
        {
            snapshot.second->hash(h);
        }
    }
}

void MotionPrimitive::copyFrom(const Object* other, CopyContext* context)
{
    VisibleRenderable::copyFrom(other, context);
    const MotionPrimitive* motion = static_cast<const MotionPrimitive*>(other);
    // Filled aside and swapped in last, so a copy that throws halfway leaves the current snapshots
    // as they were.
    SnapshotMap snapshots;
    for (const auto& snapshot : motion->m_snapshots)
    {
        snapshots[snapshot.first] =
            snapshot.second ? context->copy<Primitive>(snapshot.second.get()) : nullptr;
    }
    m_snapshots.swap(snapshots);
}

// Writes one numbered entry per snapshot, holding its time and its primitive. The numbers only
// keep the entry names apart; load takes the time from inside the entry.
void MotionPrimitive::save(SaveContext* context) const
{
    VisibleRenderable::save(context);
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    IndexedIOPtr snapshots = container->openChild(g_snapshotsEntry, IndexedIO::CreateIfMissing);
    unsigned index = 0;
    for (const auto& snapshot : m_snapshots)
    {
        // Checked before the entry is created, so a null snapshot throws without leaving an entry
        // of its own.
        const Primitive* primitive = checkedPrimitive(snapshot, "MotionPrimitive::save");
        IndexedIOPtr entry = snapshots->openChild(IndexedIO::EntryID(index++), IndexedIO::CreateIfMissing);
        entry->writeValue(g_timeEntry, snapshot.first);
        context->save(primitive, entry.get(), g_primitiveEntry);
    }
}

void MotionPrimitive::load(LoadContextPtr context)
{
    VisibleRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    ConstIndexedIOPtr snapshotsDirectory = container->openChild(g_snapshotsEntry);

    IndexedIO::EntryIDList names;
    // The listing order does not matter, because the map sorts the snapshots by the times they
    // carry.
    snapshotsDirectory->listEntries(names, IndexedIO::DirectoryEntry);
    SnapshotMap snapshots;
    for (const IndexedIO::EntryID& name : names)
    {
        ConstIndexedIOPtr entry = snapshotsDirectory->openChild(name);
        float time = 0.0f;
        entry->readValue(g_timeEntry, time);
        // Refused for the same reason as in addSnapshot: a NaN key would upset the ordering of the
        // map being filled.
        if (std::isnan(time))
        {
            throw Exception(boost::str(
                boost::format("MotionPrimitive::load : snapshot \"%1%\" has a NaN time") % name.string()));
        }
        PrimitivePtr primitive = context->load<Primitive>(entry.get(), g_primitiveEntry);
        // Kept, a null snapshot would break every later query; the file is refused instead.
        if (!primitive)
        {
            throw Exception(boost::str(
                boost::format("MotionPrimitive::load : snapshot \"%1%\" does not hold a primitive") %
                name.string()));
        }
        // If two entries carry the same time, the one read last is kept.
        snapshots[time] = primitive;
    }
    // Reached only after every entry has been read, so a failed load keeps the previous snapshots.
    m_snapshots.swap(snapshots);
}

// Adds each snapshot's primitive to what the base class reports, passing over null ones.
void MotionPrimitive::memoryUsage(MemoryAccumulator& accumulator) const
{
    VisibleRenderable::memoryUsage(accumulator);
    for (const auto& snapshot : m_snapshots)
    {
        if (snapshot.second)
        {
            accumulator.accumulate(snapshot.second.get());
        }
    }
}

} // namespace ZedraScene
