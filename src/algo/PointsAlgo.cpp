/*
 * Resamples the primitive variables of point clouds, and deletes points from clouds, merges them
 * and splits them into segments. resamplePrimitiveVariable rewrites the variable it is given,
 * while the other operations build new primitives from const inputs. Deletion filters the
 * per-point variables through one functor made from the flags. Merging first validates and
 * converts working copies, then fills one array per Vertex variable. Segmentation hands the work
 * to a shared routine and supplies PointsSegmentRules, which sorts variables by the same
 * isPerPoint test as deletion.
 */
#include "ZedraScene/PointsAlgo.h"

#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Detail/FlagDispatch.h"
#include "Detail/PrimitiveAlgoUtils.h"
#include "Detail/ResampleStart.h"
#include "Detail/SegmentEntry.h"
#include "Detail/Segmentation.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataCastOp.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <map>

using namespace Zedra;

namespace ZedraScene
{

namespace
{

using Interpolation = PrimitiveVariable::Interpolation;

// A point cloud has no faces, so these three interpolations all come down to one value per point.
bool isPerPoint(Interpolation interpolation)
{
    return interpolation == PrimitiveVariable::Vertex || interpolation == PrimitiveVariable::Varying ||
           interpolation == PrimitiveVariable::FaceVarying;
}

/// An empty object of exactly `source`'s class, with its interpretation when it has one.
template <typename T> boost::intrusive_ptr<T> emptyLike(const T* source)
{
    boost::intrusive_ptr<T> result = runTimeCast<T>(Object::create(source->typeId()));
    if constexpr (TypeTraits::IsGeometricTypedData<T>::value)
    {
        result->setInterpretation(source->getInterpretation());
    }
    return result;
}

/// All values of a per-point array averaged into an array of one value (none for an empty
/// source), with the wide accumulation of the shared mean.
struct PointsVertexToUniform
{
    using ReturnType = DataPtr;

    template <typename T> ReturnType operator()(const T* source) const
    {
        boost::intrusive_ptr<T> result = emptyLike(source);
        // The mean arrives as a single-value object, or as null for an empty source, and then the
        // result stays empty. Float values 1, 2 and 6 give an array holding just 3.
        if (DataPtr mean = dispatch(source, Detail::AverageValueFromVector()))
        {
            using Element = typename T::ValueType::value_type;
            result->writable().push_back(static_cast<const TypedData<Element>*>(mean.get())->readable());
        }
        return result;
    }
};

/// The first value of an array repeated once per point.
struct PointsUniformToVertex
{
    using ReturnType = DataPtr;

    explicit PointsUniformToVertex(const PointsPrimitive* points) : m_points(points) {}

    template <typename T> ReturnType operator()(const T* source) const
    {
        boost::intrusive_ptr<T> result = emptyLike(source);
        const size_t numPoints = m_points->variableSize(PrimitiveVariable::Vertex);
        // With no points, element 0 is not read, which matters because the source may then be
        // empty as well. Otherwise only the first value counts: a 7 on four points gives 7, 7, 7,
        // 7.
        if (numPoints)
        {
            result->writable().assign(numPoints, source->readable()[0]);
        }
        return result;
    }

    const PointsPrimitive* m_points;
};

[[noreturn]] void throwResampleError(const std::string& reason)
{
    throw InvalidArgumentException("PointsAlgo::resamplePrimitiveVariable : " + reason);
}

} // namespace

void PointsAlgo::resamplePrimitiveVariable(const PointsPrimitive* points, PrimitiveVariable& variable,
                                           Interpolation interpolation, const Canceller* canceller)
{
    const Interpolation source = variable.interpolation;
    // A move between the per-point interpolations only relabels, and needs no data.
    const bool relabel = isPerPoint(source) && isPerPoint(interpolation);
    // A true result means the request is already settled and the conversion below is not needed.
    if (Detail::startResample(points, variable, interpolation, nullptr, relabel, throwResampleError))
    {
        return;
    }

    // A per-point variable must give every point a value, as the curves and mesh resamplers ask:
    // a mean of too few values is no mean over the points. Longer sources are accepted. Indices
    // are checked before they are expanded; the counts after the test for a mean of nothing.
    const bool perPointData = isPerPoint(source) && variable.data;
    const size_t numValues = perPointData ? Zedra::size(variable.data.get()) : 0;
    if (perPointData && variable.indices)
    {
        for (int index : variable.indices->readable())
        {
            if (index < 0 || size_t(index) >= numValues)
            {
                throwResampleError(
                    boost::str(boost::format("Index %d lies outside the %d values.") % index % numValues));
            }
        }
    }

    const bool indexed = bool(variable.indices);
    // This compares enum order: Uniform to a per-point interpolation is upward, per-point to
    // Uniform or Constant is downward.
    const bool upward = interpolation > source;
    DataPtr sourceArray;
    if (indexed && upward)
    {
        // Going upward, only the index is repeated and the values are left alone. A Uniform
        // variable with index 2 on three points ends up with indices 2, 2, 2.
        sourceArray = variable.indices;
    }
    else if (indexed)
    {
        // A mean must weigh each value by how often it is used, so the indices are expanded first.
        // Values 0 and 10 with indices 0, 1, 1, 1 average 7.5, where the bare values would give 5.
        Canceller::check(canceller);
        sourceArray = variable.expandedData();
    }
    else
    {
        sourceArray = variable.data;
    }

    if (interpolation == PrimitiveVariable::Constant || interpolation == PrimitiveVariable::Uniform)
    {
        // A cloud without points needs zero values and would pass the count tests below, so the
        // empty case has to be caught here.
        if (Zedra::size(sourceArray.get()) == 0)
        {
            throwResampleError("Cannot take the mean of no values.");
        }
    }
    if (perPointData)
    {
        // Without indices the values are counted, with indices the index entries. Two values can
        // serve four points through four indices, but three plain values cannot.
        const size_t needed = points->variableSize(source);
        if (!variable.indices && numValues < needed)
        {
            throwResampleError(boost::str(boost::format("The variable holds %d values where %d are needed.") %
                                          numValues % needed));
        }
        if (variable.indices && variable.indices->readable().size() < needed)
        {
            throwResampleError(
                boost::str(boost::format("The variable holds %d indices where %d are needed.") %
                           variable.indices->readable().size() % needed));
        }
    }

    DataPtr converted;
    if (interpolation == PrimitiveVariable::Constant)
    {
        // A Constant holds the bare value rather than an array of one, so the mean is stored
        // directly and the wrapping done for Uniform is skipped.
        variable = PrimitiveVariable(PrimitiveVariable::Constant,
                                     dispatch(sourceArray.get(), Detail::AverageValueFromVector()));
        return;
    }
    else if (interpolation == PrimitiveVariable::Uniform)
    {
        PointsVertexToUniform toUniform;
        converted = despatchTypedData<PointsVertexToUniform, Detail::IsArithmeticVectorTypedData>(
            sourceArray.get(), toUniform);
    }
    else if (source == PrimitiveVariable::Uniform)
    {
        // PointsUniformToVertex reads element 0 as soon as there are points, so an empty source
        // must be refused before the dispatch. On an empty cloud it goes through and gives an
        // empty array.
        if (Zedra::size(sourceArray.get()) == 0 && points->getNumPoints() != 0)
        {
            throwResampleError("A Uniform variable without a value cannot be repeated on the points.");
        }
        PointsUniformToVertex toVertex(points);
        converted = despatchTypedData<PointsUniformToVertex, TypeTraits::IsNumericBasedVectorTypedData>(
            sourceArray.get(), toVertex);
    }
    else
    {
        converted = sourceArray;
    }

    // Here converted holds repeated indices, not values, so it is paired with the variable's
    // existing data. In the other branch the old indices are dropped, since they have been
    // expanded already. Both assignments follow the conversion, so an exception thrown by it
    // cannot leave a half-converted variable.
    if (indexed && upward)
    {
        variable = PrimitiveVariable(interpolation, variable.data, runTimeCast<IntVectorData>(converted));
    }
    else
    {
        variable = PrimitiveVariable(interpolation, converted);
    }
}

namespace
{

// PointsSegmentRules reports invalid variables through this function too, so segmentation raises
// the same text.
[[noreturn]] void throwInvalidVariable(const std::string& name)
{
    throw InvalidArgumentException(boost::str(
        boost::format("PointsAlgo::deletePoints cannot process invalid primitive variable \"%s\"") % name));
}

template <typename F>
PointsPrimitivePtr deletePointsWithFlags(const PointsPrimitive* points, const PrimitiveVariable& flags,
                                         bool invert, const Canceller* canceller)
{
    // The view looks through the flags' own indices, so its size is the number of flags, not of
    // stored values. More flags than points are accepted; fewer would leave points undecided.
    const PrimitiveVariable::IndexedView<F> flagView(flags);
    const size_t numPoints = points->getNumPoints();
    if (flagView.size() < numPoints)
    {
        throw InvalidArgumentException(
            boost::str(boost::format("PointsAlgo::deletePoints : %1% flags given for %2% points.") %
                       flagView.size() % numPoints));
    }
    // Refuses flag indices outside the flag data.
    PrimitiveVariableAlgos::DeleteFlaggedUniformFunctor<F> functor(flagView, invert);

    const size_t numKept = functor.numKept(numPoints);

    PointsPrimitivePtr result = new PointsPrimitive(0);
    for (const auto& [name, variable] : points->variables)
    {
        Canceller::check(canceller);
        if (!isPerPoint(variable.interpolation))
        {
            // Constant and Uniform variables do not depend on the point count and are taken over
            // whole, indices included. Anything above Uniform that is not per-point is left out.
            if (variable.interpolation <= PrimitiveVariable::Uniform)
            {
                result->variables[name] = variable;
            }
            continue;
        }
        // The flags were matched to the point count, not to this variable, so its own size has to
        // be checked before the functor reads it.
        if (!points->isPrimitiveVariableValid(variable))
        {
            throwInvalidVariable(name);
        }
        // One functor serves all the variables, so its indices are set on every pass. Without the
        // null, an unindexed variable would be read with the indices of an earlier one.
        functor.setIndices(variable.indices ? &variable.indices->readable() : nullptr);
        const PrimitiveVariableAlgos::IndexedData kept = dispatch(variable.data.get(), functor);
        result->variables[name] = PrimitiveVariable(variable.interpolation, kept.data, kept.indices);
    }
    // From the flags, not from "P", so that a cloud without "P" keeps its true count.
    result->setNumPoints(numKept);
    return result;
}

} // namespace

PointsPrimitivePtr PointsAlgo::deletePoints(const PointsPrimitive* points, const PrimitiveVariable& flags,
                                            bool invert, const Canceller* canceller)
{
    // Only Vertex flags are taken, although Varying and FaceVarying also count as per-point when
    // variables are filtered.
    if (flags.interpolation != PrimitiveVariable::Vertex)
    {
        throw InvalidArgumentException(boost::str(
            boost::format(
                "PointsAlgo::deletePoints requires a Vertex [Int|Bool|Float]VectorData primitiveVariable. "
                "%1% interpolation found ") %
            int(flags.interpolation)));
    }
    // Only the type of the value passed to the first lambda matters: it selects the template
    // instantiation. The second lambda spells out its return type because its body just throws and
    // would otherwise deduce void.
    return Detail::dispatchFlagType(
        flags.data.get(),
        [&](auto flag) { return deletePointsWithFlags<decltype(flag)>(points, flags, invert, canceller); },
        []() -> PointsPrimitivePtr
        {
            throw InvalidArgumentException(
                "PointsAlgo::deletePoints requires an Vertex [Int|Bool|Float]VectorData primitiveVariable ");
        });
}

namespace
{

/// Fills a new merged array with the element type's zero (identity matrices and quaternions,
/// empty boxes), for the inputs that do not carry the variable.
struct ZeroFill
{
    using ReturnType = void;

    template <typename T> ReturnType operator()(T* merged) const
    {
        resizeZeroFilled(merged->writable(), m_numPoints);
    }

    size_t m_numPoints;
};

/// Copies one input's values into its range of the merged array.
struct CollectDataFn
{
    using ReturnType = void;

    template <typename T> ReturnType operator()(const T* data)
    {
        // The cast holds because mergePoints creates the merged array from the recorded type and
        // converts differing inputs to that type first.
        T* merged = static_cast<T*>(m_merged.get());
        const auto& values = data->readable();
        // The range fits because the first pass demands exactly one value per point. Inputs of 3
        // and 2 points write at offsets 0 and 3 of an array of 5.
        std::copy(values.begin(), values.end(), merged->writable().begin() + m_offset);
        if constexpr (TypeTraits::IsGeometricTypedData<T>::value)
        {
            // The first input that carries the variable decides the interpretation; later ones
            // only add values.
            if (!m_interpretationSet)
            {
                merged->setInterpretation(data->getInterpretation());
            }
        }
        m_interpretationSet = true;
    }

    DataPtr m_merged;
    // Advanced by mergePoints and not by the functor, since inputs without the variable take up
    // their range as well.
    size_t m_offset = 0;
    bool m_interpretationSet = false;
};

[[noreturn]] void throwMergeError(const std::string& text)
{
    throw InvalidArgumentException("PointsAlgo::mergePoints : " + text);
}

/// The data of `variable` converted to `typeId`, through the data library's cast.
DataPtr castData(const std::string& name, const DataPtr& data, Zedra::TypeId typeId)
{
    DataCastOpPtr cast = new DataCastOp;
    cast->objectParameter()->setValue(data);
    cast->targetTypeParameter()->setNumericValue(typeId);
    // The cast does not know the variable's name, so its failure is rethrown with the name added.
    try
    {
        return runTimeCast<Data>(cast->operate());
    }
    catch (const Exception& e)
    {
        throw InvalidArgumentException(boost::str(
            boost::format("PointsAlgo::mergePoints unable to cast primvar %s (%s) ") % name % e.what()));
    }
}

} // namespace

PointsPrimitivePtr PointsAlgo::mergePoints(const std::vector<const PointsPrimitive*>& pointsPrimitives,
                                           const Canceller* canceller)
{
    // Working copies share their payloads with the inputs until a conversion or an expansion
    // replaces a variable's data in the copy; the inputs are never written.
    std::vector<PointsPrimitivePtr> copies;
    // A name can stand in only one of these two maps: finding it Constant in one input and Vertex
    // in another is an error, whichever comes first.
    std::map<std::string, PrimitiveVariable> constants;
    std::map<std::string, Zedra::TypeId> vertexTypes;
    size_t numPoints = 0;

    for (size_t i = 0; i < pointsPrimitives.size(); ++i)
    {
        const PointsPrimitive* input = pointsPrimitives[i];
        if (!input)
        {
            throwMergeError(boost::str(boost::format("Input %1% is null.") % i));
        }
        PointsPrimitivePtr copy = runTimeCast<PointsPrimitive>(input->copy());
        const size_t inputPoints = copy->getNumPoints();
        numPoints += inputPoints;
        for (auto& [name, variable] : copy->variables)
        {
            if (variable.interpolation == PrimitiveVariable::Constant)
            {
                if (vertexTypes.count(name))
                {
                    throw InvalidArgumentException("PointsAlgo::mergePoints mismatching primvar " + name);
                }
                if (!variable.data)
                {
                    throwMergeError("Primitive variable \"" + name + "\" has no data.");
                }
                // emplace does nothing when the name is already there, so the first input's value
                // wins and different values in later inputs raise no error.
                constants.emplace(name, variable);
                continue;
            }
            // Uniform, Varying and FaceVarying variables do not reach the merged cloud.
            if (variable.interpolation != PrimitiveVariable::Vertex)
            {
                continue;
            }
            if (constants.count(name))
            {
                throw InvalidArgumentException("PointsAlgo::mergePoints mismatching primvar " + name);
            }
            if (!variable.data)
            {
                throwMergeError("Primitive variable \"" + name + "\" has no data.");
            }
            // Indices refer to one input's own values and would point at the wrong ones in the
            // merged array. They are resolved before the size test, so two values with six indices
            // count as six.
            if (variable.indices)
            {
                variable = PrimitiveVariable(variable.interpolation, variable.expandedData());
            }
            // The match must be exact: surplus values would run into the next input's range, and
            // missing ones would leave zeros inside this one.
            if (Zedra::size(variable.data.get()) != inputPoints)
            {
                throwMergeError(
                    boost::str(boost::format("Primitive variable \"%1%\" of input %2% has %3% values "
                                             "for %4% points.") %
                               name % i % Zedra::size(variable.data.get()) % inputPoints));
            }
            // emplace returns the existing entry for a known name, so the first input carrying the
            // variable fixes its type. If that was FloatVectorData and a later input holds
            // DoubleVectorData, the later one is cast to FloatVectorData.
            const auto recorded = vertexTypes.emplace(name, variable.data->typeId()).first;
            if (recorded->second != variable.data->typeId())
            {
                Canceller::check(canceller);
                variable.data = castData(name, variable.data, recorded->second);
            }
        }
        copies.push_back(copy);
    }

    // An empty input list leaves the sum at 0 and both maps empty, which gives a cloud of no
    // points.
    PointsPrimitivePtr result = new PointsPrimitive(numPoints);
    for (const auto& [name, variable] : constants)
    {
        result->variables[name] = variable;
    }
    for (const auto& [name, typeId] : vertexTypes)
    {
        CollectDataFn collect;
        collect.m_merged = runTimeCast<Data>(Object::create(typeId));
        ZeroFill zeroFill{numPoints};
        // The array needs its full length before the collector runs, because the collector copies
        // into existing elements and does not append.
        despatchTypedData<ZeroFill, TypeTraits::IsVectorTypedData>(collect.m_merged.get(), zeroFill);
        for (const PointsPrimitivePtr& copy : copies)
        {
            Canceller::check(canceller);
            const auto it = copy->variables.find(name);
            // Only Vertex variables contribute: the first pass converted only those.
            if (it != copy->variables.end() && it->second.interpolation == PrimitiveVariable::Vertex)
            {
                despatchTypedData<CollectDataFn, TypeTraits::IsVectorTypedData>(it->second.data.get(),
                                                                                collect);
            }
            // Moves on for each input, contributing or not. If the first input has 4 points and
            // lacks the variable, elements 0 to 3 stay zero and the second input starts at 4.
            collect.m_offset += copy->getNumPoints();
        }
        result->variables[name] = PrimitiveVariable(PrimitiveVariable::Vertex, collect.m_merged);
    }
    return result;
}

namespace
{

/// A segment of a point cloud is what `PointsAlgo::deletePoints` leaves of it: the kept points in
/// their order, with their per-point values; Constant and Uniform variables are kept as they are.
class PointsSegmentRules
{
public:
    static constexpr bool listsElements = false;
    using Primitive = PointsPrimitive;

    explicit PointsSegmentRules(const PointsPrimitive* points) : m_points(points) {}

    size_t numElements() const { return m_points->getNumPoints(); }

    // This is the same split as in deletePointsWithFlags. The two have to change together, or a
    // segment would no longer equal what deletion leaves.
    static Detail::SegmentTreatment treatment(Interpolation interpolation)
    {
        if (isPerPoint(interpolation))
        {
            return Detail::SegmentTreatment::Gather;
        }
        return interpolation <= PrimitiveVariable::Uniform ? Detail::SegmentTreatment::Keep
                                                           : Detail::SegmentTreatment::Drop;
    }

    [[noreturn]] static void invalidVariable(const std::string& name) { throwInvalidVariable(name); }

    // Points have no connectivity, so there is no topology to check.
    void checkTopology() const {}

    void prepare(Interpolation) const {}

    /// Every per-point variable holds one value per point.
    static Detail::BlockLayout blockLayout(Interpolation interpolation)
    {
        return Detail::BlockLayout{isPerPoint(interpolation), nullptr};
    }

    // The part starts with zero points and gets its count in finish. The arguments go unused
    // because there is no connectivity to rebuild from them.
    Detail::SegmentPart<PointsPrimitive> makePart(const size_t*, size_t, Detail::StampedTable&) const
    {
        Detail::SegmentPart<PointsPrimitive> part;
        part.primitive = new PointsPrimitive(0);
        return part;
    }

    /// From the kept points, not from "P", so that a cloud without "P" keeps its true count.
    void finish(Detail::SegmentPart<PointsPrimitive>& part, size_t count) const
    {
        part.primitive->setNumPoints(count);
    }

private:
    // Not owned: the cloud must outlive the rules.
    const PointsPrimitive* m_points;
};

} // namespace

std::vector<PointsPrimitivePtr> PointsAlgo::segment(const PointsPrimitive* points,
                                                    const PrimitiveVariable& variable, const Data* keys,
                                                    const Canceller* canceller)
{
    // The rules are handed over as a function that makes them, bound to the points argument, and
    // the shared routine drives the rest through their methods.
    return Detail::segmentByVariable(
        points, variable, keys, canceller, false,
        "ZedraScene::PointsAlgo::segment : Primitive variable not found on Points Primitive", "TaskSegmenter",
        [&] { return PointsSegmentRules(points); }, [](const std::string&) {});
}

} // namespace ZedraScene
