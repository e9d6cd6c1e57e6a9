#include "SceneCacheImplementation.h"

#include "Zedra/ObjectInterpolator.h"
#include "Zedra/TypedDataTypes.h"

#include <Imath/ImathBoxAlgo.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace ZedraScene
{

namespace
{

// Each of the six numbers blended on its own.
Imath::Box3d blendBoxes(const Imath::Box3d& a, const Imath::Box3d& b, double x)
{
    Imath::Box3d result;
    result.min = a.min + (b.min - a.min) * x;
    result.max = a.max + (b.max - a.max) * x;
    return result;
}

// The box of a piecewise-linear sequence at `time`, lying between samples `i - 1` and `i`.
Imath::Box3d boxBetween(const std::vector<double>& times, const std::vector<Imath::Box3d>& boxes,
                        std::size_t i, double time)
{
    return blendBoxes(boxes[i - 1], boxes[i], (time - times[i - 1]) / (times[i] - times[i - 1]));
}

Zedra::ConstDataPtr interpolatedTransform(const Zedra::ConstDataPtr& a, const Zedra::ConstDataPtr& b,
                                          double x)
{
    Zedra::ConstObjectPtr blended = Zedra::linearObjectInterpolation(a.get(), b.get(), x);
    const auto* data = Zedra::runTimeCast<const Zedra::Data>(blended.get());
    if (!data)
    {
        throw Zedra::Exception(
            "Failed to interpolate transforms while computing bounding boxes! Different types?");
    }
    return data;
}

// The matrices of `interpolatedTransform` between two transform samples, at any factor: widening
// the bounds blends every pair of samples at ten points. Plain matrices are blended without
// objects, and taken apart once for all ten.
class TransformBlend
{
public:
    TransformBlend(const Zedra::ConstDataPtr& a, const Zedra::ConstDataPtr& b) : m_a(a), m_b(b)
    {
        const auto* matrixA = Zedra::runTimeCast<const Zedra::M44dData>(a.get());
        const auto* matrixB = Zedra::runTimeCast<const Zedra::M44dData>(b.get());
        if (matrixA && matrixB)
        {
            m_matrices.emplace(matrixA->readable(), matrixB->readable());
        }
    }

    Imath::M44d operator()(double x) const
    {
        return m_matrices
                   ? (*m_matrices)(x)
                   : SceneCache::Implementation::dataToMatrix(interpolatedTransform(m_a, m_b, x).get());
    }

private:
    const Zedra::ConstDataPtr& m_a;
    const Zedra::ConstDataPtr& m_b;
    std::optional<Zedra::Detail::MatrixBlend> m_matrices;
};

} // namespace

void SceneCache::WriterImplementation::transformAndExpandBounds(
    const std::vector<double>& tt, const std::vector<Zedra::ConstDataPtr>& transforms,
    const std::vector<double>& bt, std::vector<Imath::Box3d>& boxes)
{
    if (tt.size() != transforms.size())
    {
        throw Zedra::Exception("Mismatch number of transform samples!");
    }
    if (bt.size() != boxes.size())
    {
        throw Zedra::Exception("Mismatch number of box samples!");
    }
    if (tt.empty() || boxes.empty())
    {
        return;
    }

    Zedra::ConstDataPtr current = transforms[0];
    double currentTime = tt[0];
    const Imath::M44d first = dataToMatrix(current.get());
    std::size_t b = 0;
    Imath::Box3d previousChild = boxes[0];
    Imath::Box3d previous;
    for (; b < boxes.size() && bt[b] <= tt[0]; ++b)
    {
        previousChild = boxes[b];
        boxes[b] = Imath::transform(boxes[b], first);
        previous = boxes[b];
    }

    std::size_t j = 1;
    for (; b < boxes.size() && j < tt.size(); ++b)
    {
        const double time = bt[b];
        Zedra::ConstDataPtr transform;
        if (time < tt[j])
        {
            transform =
                interpolatedTransform(current, transforms[j], (time - currentTime) / (tt[j] - currentTime));
        }
        else if (time == tt[j])
        {
            transform = transforms[j++];
        }
        else
        {
            throw Zedra::Exception("Box sample without a transform sample!");
        }

        const Imath::Box3d child = boxes[b];
        Imath::Box3d moved = Imath::transform(child, dataToMatrix(transform.get()));
        if (!child.isEmpty() && !previous.isEmpty())
        {
            // Between two samples the transform blends; widen both ends so that the linear blend of
            // the bounds holds the moving box at every tenth of the interval.
            const TransformBlend blend(current, transform);
            Imath::V3d lowest(std::numeric_limits<double>::max());
            Imath::V3d highest(-std::numeric_limits<double>::max());
            double x = 0.1;
            for (int step = 0; step < 10; ++step, x += 0.1)
            {
                const Imath::Box3d blendedChild = blendBoxes(previousChild, child, x);
                const Imath::Box3d actual = Imath::transform(blendedChild, blend(x));
                const Imath::Box3d linear = blendBoxes(previous, moved, x);
                for (int axis = 0; axis < 3; ++axis)
                {
                    lowest[axis] = std::min(lowest[axis],
                                            std::min(actual.min[axis], linear.min[axis]) - linear.min[axis]);
                    highest[axis] = std::max(highest[axis],
                                             std::max(actual.max[axis], linear.max[axis]) - linear.max[axis]);
                }
            }
            moved.min += lowest;
            moved.max += highest;
            boxes[b - 1] = Imath::Box3d(previous.min + lowest, previous.max + highest);
        }
        boxes[b] = moved;
        previous = moved;
        previousChild = child;
        current = transform;
        currentTime = time;
    }

    const Imath::M44d last = dataToMatrix(current.get());
    for (; b < boxes.size(); ++b)
    {
        boxes[b] = Imath::transform(boxes[b], last);
    }
}

void SceneCache::WriterImplementation::accumulateBoxSamples(const std::vector<double>& times,
                                                            const std::vector<Imath::Box3d>& boxes)
{
    if (times.empty())
    {
        return;
    }
    if (boundSampleTimes.empty())
    {
        boundSampleTimes = times;
        boundSamples = boxes;
        return;
    }
    const std::vector<double>& ownTimes = boundSampleTimes;
    const std::vector<Imath::Box3d>& ownBoxes = boundSamples;
    // Each side holds its first box before its first sample and its last after its last.
    auto sideAt = [](const std::vector<double>& sideTimes, const std::vector<Imath::Box3d>& sideBoxes,
                     std::size_t next, double time)
    {
        if (next == 0)
        {
            return sideBoxes.front();
        }
        if (next >= sideTimes.size())
        {
            return sideBoxes.back();
        }
        return boxBetween(sideTimes, sideBoxes, next, time);
    };

    std::vector<double> mergedTimes;
    std::vector<Imath::Box3d> mergedBoxes;
    std::size_t i = 0, k = 0;
    while (i < ownTimes.size() || k < times.size())
    {
        if (i < ownTimes.size() && k < times.size() && ownTimes[i] == times[k])
        {
            Imath::Box3d box = ownBoxes[i];
            box.extendBy(boxes[k]);
            mergedTimes.push_back(ownTimes[i]);
            mergedBoxes.push_back(box);
            ++i;
            ++k;
        }
        else if (k < times.size() && (i >= ownTimes.size() || times[k] < ownTimes[i]))
        {
            Imath::Box3d box = boxes[k];
            box.extendBy(sideAt(ownTimes, ownBoxes, i, times[k]));
            mergedTimes.push_back(times[k]);
            mergedBoxes.push_back(box);
            ++k;
        }
        else
        {
            Imath::Box3d box = ownBoxes[i];
            box.extendBy(sideAt(times, boxes, k, ownTimes[i]));
            mergedTimes.push_back(ownTimes[i]);
            mergedBoxes.push_back(box);
            ++i;
        }
    }
    boundSampleTimes.swap(mergedTimes);
    boundSamples.swap(mergedBoxes);
}

namespace
{

// The bound samples a child gives its parent: its own, carried into the parent's space by its
// transform samples. Empty times when the child has no bound; a child without transforms gives
// its own samples as they are, which are not copied (`unmoved`).
struct CarriedBounds
{
    bool unmoved = false;
    std::vector<double> times;
    std::vector<Imath::Box3d> boxes;
};

void carryBounds(const SceneCache::WriterImplementation& child, CarriedBounds& carried)
{
    const std::vector<double>& bt = child.boundSampleTimes;
    const std::vector<Imath::Box3d>& bounds = child.boundSamples;
    const std::vector<double>& tt = child.transformSampleTimes;
    const std::size_t nb = bt.size();
    const std::size_t nt = tt.size();
    if (nb == 0)
    {
        return;
    }
    if (nt == 0)
    {
        carried.unmoved = true;
    }
    else if (nt == 1)
    {
        const Imath::M44d matrix = SceneCache::Implementation::dataToMatrix(child.transformSamples[0].get());
        carried.boxes.reserve(nb);
        for (const Imath::Box3d& box : bounds)
        {
            carried.boxes.push_back(Imath::transform(box, matrix));
        }
        carried.times = bt;
    }
    else if (nb == 1)
    {
        carried.boxes.assign(nt, bounds[0]);
        SceneCache::WriterImplementation::transformAndExpandBounds(tt, child.transformSamples, tt,
                                                                   carried.boxes);
        carried.times = tt;
    }
    else
    {
        // Bounds at every bound and every transform time; a bound between two bound samples
        // is their blend, outside them the nearer end.
        std::vector<double>& mergedTimes = carried.times;
        std::vector<Imath::Box3d>& mergedBoxes = carried.boxes;
        std::size_t i = 0, j = 0;
        while (i < nb || j < nt)
        {
            if (i < nb && j < nt && bt[i] == tt[j])
            {
                mergedTimes.push_back(bt[i]);
                mergedBoxes.push_back(bounds[i]);
                ++i;
                ++j;
            }
            else if (i < nb && (j >= nt || bt[i] < tt[j]))
            {
                mergedTimes.push_back(bt[i]);
                mergedBoxes.push_back(bounds[i]);
                ++i;
            }
            else
            {
                mergedTimes.push_back(tt[j]);
                mergedBoxes.push_back(i == 0    ? bounds.front()
                                      : i >= nb ? bounds.back()
                                                : boxBetween(bt, bounds, i, tt[j]));
                ++j;
            }
        }
        SceneCache::WriterImplementation::transformAndExpandBounds(tt, child.transformSamples, mergedTimes,
                                                                   mergedBoxes);
    }
}

// Calls `carry(i)` for each of `count` children, on every thread when `inParallel`. Isolated, and
// in a context of its own: a thread waiting here must not take up outer work, and a failure here
// must not cancel it.
template <typename Carry> void forEachChild(std::size_t count, bool inParallel, Carry&& carry)
{
    if (!inParallel)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            carry(i);
        }
        return;
    }
    tbb::task_group_context context(tbb::task_group_context::isolated);
    tbb::this_task_arena::isolate(
        [&]
        {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, count, 1),
                [&](const tbb::blocked_range<std::size_t>& range)
                {
                    for (std::size_t i = range.begin(); i != range.end(); ++i)
                    {
                        carry(i);
                    }
                },
                context);
        });
}

} // namespace

void SceneCache::WriterImplementation::propagateBounds()
{
    std::vector<const WriterImplementation*> children;
    children.reserve(m_childWriters.size());
    std::size_t moving = 0;
    for (const auto& [name, child] : m_childWriters)
    {
        children.push_back(child.get());
        moving += child->transformSampleTimes.size() > 1 && !child->boundSampleTimes.empty();
    }
    // Carrying a bound through moving transforms blends them at ten points per interval, which
    // dominates the flush of a file with many animated locations; children are carried each on
    // their own, in parallel when two or more of them move, and merged in order as before, so
    // the result does not depend on the threads. Only memory is touched here, never the store.
    std::vector<CarriedBounds> carried(children.size());
    forEachChild(children.size(), moving > 1, [&](std::size_t i) { carryBounds(*children[i], carried[i]); });
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        if (carried[i].unmoved)
        {
            accumulateBoxSamples(children[i]->boundSampleTimes, children[i]->boundSamples);
        }
        else if (!carried[i].times.empty())
        {
            accumulateBoxSamples(carried[i].times, carried[i].boxes);
        }
    }
    if (!m_objectSampleTimes.empty() && !m_objectBounds.empty())
    {
        accumulateBoxSamples(m_objectSampleTimes, m_objectBounds);
    }
}

bool SceneCache::WriterImplementation::propagateSubtreeBounds(int depth)
{
    // A location's bounds depend only on the locations below it, so separate subtrees are
    // carried on separate threads, each location after its children, giving what the flush's
    // own walk would. Deeper hierarchies are left to that walk, whose stack is its own.
    constexpr int deepest = 64;
    if (depth >= deepest)
    {
        return false;
    }
    std::vector<WriterImplementation*> children;
    children.reserve(m_childWriters.size());
    for (const auto& [name, child] : m_childWriters)
    {
        children.push_back(child.get());
    }
    std::atomic<bool> complete{true};
    const auto carry = [&](std::size_t i)
    {
        if (!children[i]->propagateSubtreeBounds(depth + 1))
        {
            complete.store(false, std::memory_order_relaxed);
        }
    };
    forEachChild(children.size(), children.size() > 1, carry);
    if (!complete.load(std::memory_order_relaxed))
    {
        return false;
    }
    try
    {
        propagateBounds();
    }
    catch (...)
    {
        m_boundsFailure = std::current_exception();
        return false;
    }
    m_boundsPropagated = true;
    return true;
}

} // namespace ZedraScene
