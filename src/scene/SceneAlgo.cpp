#include "ZedraScene/SceneAlgo.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/Exception.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <vector>

namespace ZedraScene
{

namespace
{

struct LocationCounts
{
    std::size_t polygons = 0;
    std::size_t curves = 0;
    std::size_t points = 0;
    std::size_t attributes = 0;
    std::size_t tags = 0;
    std::size_t sets = 0;

    LocationCounts& operator+=(const LocationCounts& other)
    {
        polygons += other.polygons;
        curves += other.curves;
        points += other.points;
        attributes += other.attributes;
        tags += other.tags;
        sets += other.sets;
        return *this;
    }
};

double frameTime(int frame, float framesPerSecond)
{
    // Single precision, as stored times have always been made.
    return double(float(frame) / framesPerSecond);
}

LocationCounts processLocation(const SceneInterface* src, SceneInterface* dst, double time, unsigned flags)
{
    LocationCounts counts;
    // Only a copy and the sets ask: a read of every location need not build its path.
    bool isRoot = false;
    if (dst || (flags & SceneAlgo::Sets))
    {
        SceneInterface::Path path;
        src->path(path);
        isRoot = path.empty();
    }

    if (flags & SceneAlgo::Bounds)
    {
        const Imath::Box3d bound = src->readBound(time);
        if (dst)
        {
            dst->writeBound(bound, time);
        }
    }
    if (flags & SceneAlgo::Transforms)
    {
        const Zedra::ConstDataPtr transform = src->readTransform(time);
        if (dst && !isRoot)
        {
            dst->writeTransform(transform.get(), time);
        }
    }
    if (flags & SceneAlgo::Attributes)
    {
        SceneInterface::NameList names;
        src->attributeNames(names);
        counts.attributes = names.size();
        for (const SceneInterface::Name& name : names)
        {
            const Zedra::ConstObjectPtr attribute = src->readAttribute(name, time);
            if (dst)
            {
                dst->writeAttribute(name, attribute.get(), time);
            }
        }
    }
    if (flags & SceneAlgo::Tags)
    {
        SceneInterface::NameList tags;
        src->readTags(tags, SceneInterface::LocalTag);
        counts.tags = tags.size();
        if (dst)
        {
            dst->writeTags(tags);
        }
    }
    if ((flags & SceneAlgo::Sets) && isRoot)
    {
        const SceneInterface::NameList names = src->setNames(true);
        counts.sets = names.size();
        for (const SceneInterface::Name& name : names)
        {
            const Zedra::PathMatcher set = src->readSet(name, true, nullptr);
            if (dst)
            {
                dst->writeSet(name, set);
            }
        }
    }
    if ((flags & SceneAlgo::Objects) && src->hasObject())
    {
        const Zedra::ConstObjectPtr object = src->readObject(time, nullptr);
        if (const auto* mesh = Zedra::runTimeCast<const MeshPrimitive>(object.get()))
        {
            counts.polygons += mesh->numFaces();
        }
        else if (const auto* curves = Zedra::runTimeCast<const CurvesPrimitive>(object.get()))
        {
            counts.curves += curves->numCurves();
        }
        else if (const auto* points = Zedra::runTimeCast<const PointsPrimitive>(object.get()))
        {
            counts.points += points->getNumPoints();
        }
        if (dst)
        {
            dst->writeObject(object.get(), time);
        }
    }
    return counts;
}

} // namespace

void SceneAlgo::copy(const SceneInterface* src, SceneInterface* dst, int startFrame, int endFrame,
                     float framesPerSecond, unsigned flags)
{
    if (!src || !dst)
    {
        throw Zedra::InvalidArgumentException("SceneAlgo::copy : Null scene given.");
    }
    for (long long frame = startFrame; frame <= endFrame; ++frame)
    {
        const double time = frameTime(int(frame), framesPerSecond);
        const unsigned frameFlags = frame == startFrame ? flags : flags & ~unsigned(Tags);
        // Depth first, each subtree before the next sibling, with an explicit stack so that deep
        // scenes need no deep recursion.
        std::vector<std::pair<ConstSceneInterfacePtr, SceneInterfacePtr>> pending{{src, dst}};
        while (!pending.empty())
        {
            const auto [source, destination] = std::move(pending.back());
            pending.pop_back();
            processLocation(source.get(), destination.get(), time, frameFlags);
            SceneInterface::NameList names;
            source->childNames(names);
            std::vector<std::pair<ConstSceneInterfacePtr, SceneInterfacePtr>> children;
            for (const SceneInterface::Name& name : names)
            {
                SceneInterfacePtr childDestination =
                    destination->child(name, SceneInterface::CreateIfMissing);
                children.emplace_back(source->child(name, SceneInterface::ThrowIfMissing), childDestination);
            }
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
    }
}

std::map<std::string, std::size_t> SceneAlgo::parallelReadAll(const SceneInterface* src, int startFrame,
                                                              int endFrame, float framesPerSecond,
                                                              unsigned flags)
{
    if (!src)
    {
        throw Zedra::InvalidArgumentException("SceneAlgo::parallelReadAll : Null scene given.");
    }
    // Every (location, frame) pair is a piece of work of its own, so that one large location uses
    // every thread as well as many small ones do. A location's first frame is read where the
    // location is found, before its other frames are handed out: what those share with it (the
    // topology a moving mesh keeps, say) is then read once.
    struct Work
    {
        ConstSceneInterfacePtr location;
        // The offset of the frame from `startFrame`; -1 finds the location and reads its first.
        long long frame;
    };
    const long long numFrames = endFrame >= startFrame ? (long long)endFrame - startFrame + 1 : 0;
    // Counted per thread and summed at the end: shared counters bounced between the threads on
    // every piece of work.
    struct Totals
    {
        std::size_t locations = 0;
        LocationCounts counts;
    };
    tbb::enumerable_thread_specific<Totals> perThread;
    auto read = [&](const SceneInterface* location, long long frame)
    {
        const double time = frameTime(int(startFrame + frame), framesPerSecond);
        const LocationCounts counts = processLocation(location, nullptr, time, flags);
        Totals& totals = perThread.local();
        ++totals.locations;
        totals.counts += counts;
    };
    tbb::task_group_context context(tbb::task_group_context::isolated);
    if (numFrames > 0)
    {
        tbb::this_task_arena::isolate(
            [&]
            {
                // The feeder keeps the work flat however deep the scene is.
                std::vector<Work> roots{{src, -1}};
                tbb::parallel_for_each(
                    roots.begin(), roots.end(),
                    [&](const Work& work, tbb::feeder<Work>& feeder)
                    {
                        if (work.frame >= 0)
                        {
                            read(work.location.get(), work.frame);
                            return;
                        }
                        read(work.location.get(), 0);
                        for (long long frame = 1; frame < numFrames; ++frame)
                        {
                            feeder.add(Work{work.location, frame});
                        }
                        SceneInterface::NameList names;
                        work.location->childNames(names);
                        for (const SceneInterface::Name& name : names)
                        {
                            feeder.add(Work{work.location->child(name, SceneInterface::ThrowIfMissing), -1});
                        }
                    },
                    context);
            });
    }
    Totals sum;
    for (const Totals& totals : perThread)
    {
        sum.locations += totals.locations;
        sum.counts += totals.counts;
    }
    return {
        {"locations", sum.locations},  {"polygons", sum.counts.polygons},     {"curves", sum.counts.curves},
        {"points", sum.counts.points}, {"attributes", sum.counts.attributes}, {"tags", sum.counts.tags},
        {"sets", sum.counts.sets}};
}

} // namespace ZedraScene
