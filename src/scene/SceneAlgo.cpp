#include "ZedraScene/SceneAlgo.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/Exception.h"

#include <tbb/blocked_range.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for_each.h>
#include <tbb/parallel_reduce.h>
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
    SceneInterface::Path path;
    src->path(path);
    const bool isRoot = path.empty();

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
    // The hierarchy does not change with time, so it is walked once; then every (location, frame)
    // pair is a piece of work of its own, so that one large location uses every thread as well
    // as many small ones do. A location's frames are neighbours in the range, so that a thread
    // mostly reads one location's samples in order.
    tbb::concurrent_vector<ConstSceneInterfacePtr> all;
    const long long numFrames = endFrame >= startFrame ? (long long)endFrame - startFrame + 1 : 0;
    LocationCounts total;
    tbb::task_group_context context(tbb::task_group_context::isolated);
    tbb::this_task_arena::isolate(
        [&]
        {
            // Each location hands its children to the pool as soon as it is found; the feeder keeps
            // the work flat however deep the scene is.
            std::vector<ConstSceneInterfacePtr> roots{src};
            tbb::parallel_for_each(
                roots.begin(), roots.end(),
                [&](const ConstSceneInterfacePtr& location, tbb::feeder<ConstSceneInterfacePtr>& feeder)
                {
                    all.push_back(location);
                    SceneInterface::NameList names;
                    location->childNames(names);
                    for (const SceneInterface::Name& name : names)
                    {
                        feeder.add(location->child(name, SceneInterface::ThrowIfMissing));
                    }
                },
                context);
            if (!numFrames)
            {
                return;
            }
            const std::size_t frames = std::size_t(numFrames);
            total = tbb::parallel_reduce(
                tbb::blocked_range<std::size_t>(0, all.size() * frames), LocationCounts(),
                [&](const tbb::blocked_range<std::size_t>& range, LocationCounts counts)
                {
                    for (std::size_t k = range.begin(); k != range.end(); ++k)
                    {
                        const double time =
                            frameTime(int(startFrame + (long long)(k % frames)), framesPerSecond);
                        counts += processLocation(all[k / frames].get(), nullptr, time, flags);
                    }
                    return counts;
                },
                [](LocationCounts a, const LocationCounts& b)
                {
                    a += b;
                    return a;
                },
                context);
        });
    const std::size_t locations = all.size() * std::size_t(numFrames);
    const auto& [polygons, curves, points, attributes, tags, sets] = total;
    return {{"locations", locations},   {"polygons", polygons}, {"curves", curves}, {"points", points},
            {"attributes", attributes}, {"tags", tags},         {"sets", sets}};
}

} // namespace ZedraScene
