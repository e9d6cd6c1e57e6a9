#pragma once

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/PrimitiveAlgoUtils.h"
#include "ZedraScene/PrimitiveVariable.h"

#include "PrimitiveAlgoUtils.h"

#include "Zedra/Canceller.h"
#include "Zedra/Exception.h"
#include "Zedra/InternedString.h"
#include "Zedra/TypedData.h"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace ZedraScene
{

namespace Detail
{

/// True for the vector data whose values can key a segmentation: the 11 number types (half
/// included), strings and interned strings.
template <typename T> struct IsDeletablePrimVar : std::false_type
{
};
#define ZEDRA_DELETABLE_PRIM_VAR(NAME)                                                                       \
    template <> struct IsDeletablePrimVar<Zedra::NAME> : std::true_type                                      \
    {                                                                                                        \
    };
ZEDRA_DELETABLE_PRIM_VAR(FloatVectorData)
ZEDRA_DELETABLE_PRIM_VAR(DoubleVectorData)
ZEDRA_DELETABLE_PRIM_VAR(HalfVectorData)
ZEDRA_DELETABLE_PRIM_VAR(IntVectorData)
ZEDRA_DELETABLE_PRIM_VAR(UIntVectorData)
ZEDRA_DELETABLE_PRIM_VAR(CharVectorData)
ZEDRA_DELETABLE_PRIM_VAR(UCharVectorData)
ZEDRA_DELETABLE_PRIM_VAR(ShortVectorData)
ZEDRA_DELETABLE_PRIM_VAR(UShortVectorData)
ZEDRA_DELETABLE_PRIM_VAR(Int64VectorData)
ZEDRA_DELETABLE_PRIM_VAR(UInt64VectorData)
ZEDRA_DELETABLE_PRIM_VAR(StringVectorData)
ZEDRA_DELETABLE_PRIM_VAR(InternedStringVectorData)
#undef ZEDRA_DELETABLE_PRIM_VAR
template <typename T> struct IsDeletablePrimVar<const T> : IsDeletablePrimVar<T>
{
};

/// What the segmenter needs to know of each primitive type: its element count, the
/// interpolation of the masks handed to the split function, and which interpolations hold one value
/// per element.
template <typename P> struct SegmentedPrimitive;
template <> struct SegmentedPrimitive<MeshPrimitive>
{
    static size_t numElements(const MeshPrimitive* p) { return p->numFaces(); }
    static constexpr PrimitiveVariable::Interpolation maskInterpolation = PrimitiveVariable::Uniform;
    static bool holdsOneValuePerElement(PrimitiveVariable::Interpolation i)
    {
        return i == PrimitiveVariable::Uniform;
    }
};
template <> struct SegmentedPrimitive<CurvesPrimitive>
{
    static size_t numElements(const CurvesPrimitive* p) { return p->numCurves(); }
    static constexpr PrimitiveVariable::Interpolation maskInterpolation = PrimitiveVariable::Uniform;
    static bool holdsOneValuePerElement(PrimitiveVariable::Interpolation i)
    {
        return i == PrimitiveVariable::Uniform;
    }
};
template <> struct SegmentedPrimitive<PointsPrimitive>
{
    static size_t numElements(const PointsPrimitive* p) { return p->getNumPoints(); }
    static constexpr PrimitiveVariable::Interpolation maskInterpolation = PrimitiveVariable::Vertex;
    static bool holdsOneValuePerElement(PrimitiveVariable::Interpolation i)
    {
        return i == PrimitiveVariable::Vertex || i == PrimitiveVariable::Varying ||
               i == PrimitiveVariable::FaceVarying;
    }
};

/// The order in which segment keys compare: the type's own `<` (half by its float value,
/// interned strings by handle), with every NaN after every number. A NaN is therefore the same
/// key as another NaN and as nothing else, and +0 is the same key as -0.
template <typename T> struct SegmentKeyLess
{
    bool operator()(const T& a, const T& b) const
    {
        if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, Imath::half>)
        {
            using F = std::conditional_t<std::is_same_v<T, Imath::half>, float, T>;
            const F fa = F(a), fb = F(b);
            if (std::isnan(fa))
            {
                return false;
            }
            return std::isnan(fb) || fa < fb;
        }
        else
        {
            return a < b;
        }
    }
};

/// The keys of one half of a task, sorted, for membership tests.
template <typename T> class SegmentKeySet
{
public:
    SegmentKeySet(typename std::vector<T>::const_iterator begin, typename std::vector<T>::const_iterator end)
        : m_keys(begin, end)
    {
        std::sort(m_keys.begin(), m_keys.end(), SegmentKeyLess<T>());
    }

    bool contains(const T& value) const
    {
        const SegmentKeyLess<T> less;
        auto it = std::lower_bound(m_keys.begin(), m_keys.end(), value, less);
        return it != m_keys.end() && !less(value, *it);
    }

private:
    std::vector<T> m_keys;
};

/// The checks that every segmentation makes before it splits anything, in this order: throws
/// `Zedra::InvalidArgumentException` for keys of another type than `data` (the segmenting
/// variable's data), and, starting with `context`, for a segmenting variable `name` that is
/// missing from `primitive`, of another type, or does not hold one value per element at an
/// interpolation that has one per element. Gives the keys.
template <typename P, typename T>
const std::vector<T>& checkSegmentation(const P* primitive, const Zedra::Data* keys, const std::string& name,
                                        const Zedra::TypedData<std::vector<T>>* data, const char* context)
{
    using KeyData = Zedra::TypedData<std::vector<T>>;
    if (!keys || !keys->isInstanceOf(KeyData::staticTypeId()))
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("Segment keys type '%s' doesn't match primitive variable type '%s'") %
                       (keys ? keys->typeName() : std::string("nullptr")) % data->typeName()));
    }
    // The segmentation reads the primitive's own variable of that name, with this element type.
    auto it = primitive->variables.find(name);
    if (it == primitive->variables.end() || !it->second.data ||
        !it->second.data->isInstanceOf(KeyData::staticTypeId()))
    {
        throw Zedra::InvalidArgumentException(boost::str(
            boost::format("%s : Segmenting variable \"%s\" is not on the primitive.") % context % name));
    }
    if (!SegmentedPrimitive<P>::holdsOneValuePerElement(it->second.interpolation) ||
        !hasOneValuePerElement(it->second, SegmentedPrimitive<P>::numElements(primitive)))
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("%s : Segmenting variable \"%s\" does not hold one value per element.") %
                       context % name));
    }
    return static_cast<const KeyData*>(keys)->readable();
}

/// One node of the segmentation tree: splits its primitive by the two halves of its keys and
/// hands each part to a child task, until a task holds one key.
template <typename T, typename SplitFn, typename P> class SplitTask
{
public:
    using PrimitivePtr = boost::intrusive_ptr<P>;

    /// `part` is the primitive a parent task split off; the root task has none and reads the
    /// caller's `input`, which it never takes a reference on.
    SplitTask(const std::vector<T>& keys, const P* input, PrimitivePtr part, const SplitFn& splitFunction,
              const std::string& variableName, std::vector<PrimitivePtr>& results, size_t offset,
              size_t depth, const Zedra::Canceller* canceller, tbb::task_group& group)
        : m_keys(keys), m_part(std::move(part)), m_primitive(m_part ? m_part.get() : input),
          m_splitFunction(splitFunction), m_variableName(variableName), m_results(results), m_offset(offset),
          m_depth(depth), m_canceller(canceller), m_group(group)
    {
    }

    void execute() const
    {
        Zedra::Canceller::check(m_canceller);
        const size_t n = m_keys.size();
        const P* primitive = m_primitive;
        const size_t numElements = SegmentedPrimitive<P>::numElements(primitive);

        if (numElements == 0)
        {
            // Every slot gets an empty primitive of its own, as deletion makes it.
            for (size_t i = 0; i < n; ++i)
            {
                m_results[m_offset + i] = split(makeMask(0, true));
            }
            return;
        }
        if (n == 0)
        {
            return;
        }

        const size_t m = n / 2;
        const SegmentKeySet<T> first(m_keys.begin(), m_keys.begin() + m);
        const SegmentKeySet<T> second(m_keys.begin() + m, m_keys.end());

        const auto found = primitive->variables.find(m_variableName);
        if (found == primitive->variables.end() || !found->second.data ||
            !found->second.data->isInstanceOf(Zedra::TypedData<std::vector<T>>::staticTypeId()))
        {
            // Only a split function that drops or converts variables can get here.
            throw Zedra::Exception(
                boost::str(boost::format("SplitTask : The split lost the segmenting variable \"%s\".") %
                           m_variableName));
        }
        const PrimitiveVariable& variable = found->second;
        const PrimitiveVariable::IndexedView<T> values(
            static_cast<const Zedra::TypedData<std::vector<T>>*>(variable.data.get())->readable(),
            variable.indices ? &variable.indices->readable() : nullptr);
        const size_t numPositions = values.size();

        Zedra::BoolVectorDataPtr firstMask = new Zedra::BoolVectorData;
        Zedra::BoolVectorDataPtr secondMask = new Zedra::BoolVectorData;
        std::vector<bool>& deleteFromFirst = firstMask->writable();
        std::vector<bool>& deleteFromSecond = secondMask->writable();
        deleteFromFirst.resize(numPositions, false);
        deleteFromSecond.resize(numPositions, false);
        bool allInSecond = true;
        for (size_t j = 0; j < numPositions; ++j)
        {
            const T& value = values[j];
            deleteFromFirst[j] = !first.contains(value);
            const bool outsideSecond = !second.contains(value);
            deleteFromSecond[j] = outsideSecond;
            allInSecond = allInSecond && !outsideSecond;
        }

        if (n == 1 && allInSecond)
        {
            // The whole primitive is the one segment. The caller's own input is handed back as a
            // copy, so that changing the result never changes the input.
            m_results[m_offset] = m_part ? m_part : primitive->copy();
            return;
        }

        // Each child makes its own part, so that the two splits of a task run in parallel too.
        spawnChild(std::vector<T>(m_keys.begin(), m_keys.begin() + std::ptrdiff_t(m)), firstMask, m_offset);
        spawnChild(std::vector<T>(m_keys.begin() + std::ptrdiff_t(m), m_keys.end()), secondMask,
                   m_offset + m);
    }

private:
    Zedra::BoolVectorDataPtr makeMask(size_t size, bool value) const
    {
        Zedra::BoolVectorDataPtr mask = new Zedra::BoolVectorData;
        mask->writable().assign(size, value);
        return mask;
    }

    /// Runs a task over the elements of this task's primitive that `mask` does not delete. A half
    /// without keys has no slots to fill and is skipped.
    void spawnChild(std::vector<T> keys, Zedra::BoolVectorDataPtr mask, size_t offset) const
    {
        if (keys.empty())
        {
            return;
        }
        m_group.run(
            [keys = std::move(keys), mask = std::move(mask), parentPart = m_part, parent = m_primitive,
             &splitFunction = m_splitFunction, variableName = m_variableName, &results = m_results, offset,
             depth = m_depth + 1, canceller = m_canceller, &group = m_group]
            {
                (void)parentPart; // keeps the parent's part alive while it is split
                PrimitivePtr part =
                    splitFunction(parent, PrimitiveVariable(SegmentedPrimitive<P>::maskInterpolation, mask),
                                  false, canceller);
                SplitTask(keys, nullptr, std::move(part), splitFunction, variableName, results, offset, depth,
                          canceller, group)
                    .execute();
            });
    }

    PrimitivePtr split(const Zedra::BoolVectorDataPtr& mask) const
    {
        return m_splitFunction(m_primitive, PrimitiveVariable(SegmentedPrimitive<P>::maskInterpolation, mask),
                               false, m_canceller);
    }

    std::vector<T> m_keys;
    PrimitivePtr m_part;
    const P* m_primitive;
    const SplitFn& m_splitFunction;
    std::string m_variableName;
    std::vector<PrimitivePtr>& m_results;
    size_t m_offset;
    size_t m_depth;
    const Zedra::Canceller* m_canceller;
    tbb::task_group& m_group;
};

/// Splits a primitive into one primitive per key: slot i of the result holds the elements whose
/// value of the segmenting variable is keys[i] (an empty primitive when there are none). Every
/// slot holds a primitive of its own, never the input itself. Dispatched with `Zedra::dispatch` on
/// the segmenting variable's data. `SplitFn` is a deletion by flags: (primitive, Uniform or Vertex
/// bool flags, invert, canceller) -> new primitive without the flagged elements.
///
/// The work runs as a tree of tasks in an isolated task group; the results are the same for any
/// number of threads. The first exception of any task (a split function's, `Zedra::Cancelled`)
/// reaches the caller with its own type, and no result is returned.
template <typename P, typename SplitFn> class TaskSegmenter
{
public:
    using PrimitivePtr = boost::intrusive_ptr<P>;
    using ReturnType = std::vector<PrimitivePtr>;

    /// `context` starts the messages of the checks, the name of the calling segment function.
    TaskSegmenter(const P* primitive, const Zedra::Data* keys, const std::string& variableName,
                  const SplitFn& splitFunction, const Zedra::Canceller* canceller,
                  const std::string& context = "TaskSegmenter")
        : m_primitive(primitive), m_keys(keys), m_variableName(variableName), m_splitFunction(splitFunction),
          m_canceller(canceller), m_context(context)
    {
    }

    /// Throws `Zedra::InvalidArgumentException` for keys of another type than `data`, and for a
    /// segmenting variable that is missing, of another type, or does not hold one value per
    /// element at an interpolation that has one per element.
    template <typename T,
              std::enable_if_t<IsDeletablePrimVar<Zedra::TypedData<std::vector<T>>>::value, int> = 0>
    ReturnType operator()(const Zedra::TypedData<std::vector<T>>* data)
    {
        const std::vector<T>& keys =
            checkSegmentation<P>(m_primitive, m_keys, m_variableName, data, m_context.c_str());
        ReturnType results(keys.size());
        tbb::task_group_context context(tbb::task_group_context::isolated);
        tbb::task_group group(context);
        // Isolated, so that a thread waiting here runs only tasks of this tree.
        tbb::this_task_arena::isolate(
            [&]
            {
                group.run_and_wait(
                    [&]
                    {
                        SplitTask<T, SplitFn, P> root(keys, m_primitive, PrimitivePtr(), m_splitFunction,
                                                      m_variableName, results, 0, 0, m_canceller, group);
                        root.execute();
                    });
            });
        return results;
    }

    /// Throws `Zedra::Exception` "Unexpected Data: <type>".
    [[noreturn]] ReturnType operator()(const Zedra::Data* data)
    {
        PrimitiveVariableAlgos::throwUnexpectedData(data);
    }

private:
    const P* m_primitive;
    const Zedra::Data* m_keys;
    std::string m_variableName;
    const SplitFn& m_splitFunction;
    const Zedra::Canceller* m_canceller;
    std::string m_context;
};

} // namespace Detail

} // namespace ZedraScene
