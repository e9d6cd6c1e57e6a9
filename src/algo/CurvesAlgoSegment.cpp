/*
 * Deletes curves by a per-curve flag, or splits them into several primitives by the values of a
 * per-curve variable. Deletion picks a template instance by the flags' element type, checks the
 * flags against the curves, cuts the vertex counts to make the new primitive, and then cuts each
 * variable to match. Splitting hands a shared segmentation routine a rules object that describes
 * curves: how each interpolation is treated, where each curve's values start, and how to build a
 * part from a list of curves. The rules' offset tables have to be filled before a block layout
 * that points at them is used.
 */
#include "ZedraScene/CurvesAlgo.h"

#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Detail/FlagDispatch.h"
#include "Detail/PrimitiveAlgoUtils.h"
#include "Detail/SegmentEntry.h"
#include "Detail/Segmentation.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

#include <boost/format.hpp>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

void checkCurves(const CurvesPrimitive* curves, const char* function)
{
    if (!curves)
    {
        throw InvalidArgumentException(std::string(function) + " : The curves are null.");
    }
}

// Deletion and segmentation both report an invalid variable through here, so the message names
// deleteCurves in either case.
[[noreturn]] void throwInvalidVariable(const std::string& name)
{
    throw InvalidArgumentException(boost::str(
        boost::format("CurvesAlgo::deleteCurves cannot process invalid primitive variable \"%s\"") % name));
}

template <typename F>
CurvesPrimitivePtr deleteCurvesWithFlags(const CurvesPrimitive* curves, const PrimitiveVariable& flags,
                                         bool invert, const Canceller* canceller)
{
    const PrimitiveVariable::IndexedView<F> flagView(flags);
    // The functors read the flags unchecked, so every curve must have one.
    const size_t numCurves = curves->numCurves();
    // Only a shortage is refused: 3 flags for 4 curves throw, while 5 flags for 4 curves pass.
    if (flagView.size() < numCurves)
    {
        throw InvalidArgumentException(
            boost::str(boost::format("CurvesAlgo::deleteCurves : %1% flags given for %2% curves.") %
                       flagView.size() % numCurves));
    }
    // Indexed flags need a second check, because an index can exist for a curve and still point
    // outside the data. With 2 flags and indices 0, 1, 2 the third curve throws. The loop relies
    // on the size check above for having an index per curve.
    if (const std::vector<int>* indices = flagView.indices())
    {
        const size_t numFlags = flagView.data().size();
        for (size_t i = 0; i < numCurves; ++i)
        {
            if ((*indices)[i] < 0 || size_t((*indices)[i]) >= numFlags)
            {
                throw InvalidArgumentException(boost::str(
                    boost::format("CurvesAlgo::deleteCurves : Flag index %1% is outside the %2% flags.") %
                    (*indices)[i] % numFlags));
            }
        }
    }

    // The three functors are built once and reused for all the variables, so the indices set on
    // one stay there until the next setIndices call.
    PrimitiveVariableAlgos::DeleteFlaggedUniformFunctor<F> uniform(flagView, invert);
    PrimitiveVariableAlgos::DeleteFlaggedVertexFunctor<F> vertex(
        curves->variableSize(PrimitiveVariable::Vertex), nullptr, curves->verticesPerCurve(), flagView,
        invert);
    PrimitiveVariableAlgos::DeleteFlaggedVaryingFunctor<F> varying(curves, flagView, invert);

    // The vertex counts are themselves one value per curve, so the uniform functor can cut them,
    // with no indices. Counts 4, 5, 6 with only the second curve flagged leave 4, 6 when invert is
    // false.
    uniform.setIndices(nullptr);
    const PrimitiveVariableAlgos::IndexedData counts = dispatch(curves->verticesPerCurve(), uniform);
    CurvesPrimitivePtr result = new CurvesPrimitive(static_cast<const IntVectorData*>(counts.data.get()),
                                                    curves->basis(), curves->periodic());

    for (const auto& [name, variable] : curves->variables)
    {
        Canceller::check(canceller);
        // Validity is judged against the source curves, before anything is cut; one invalid
        // variable abandons the whole deletion.
        if (!curves->isPrimitiveVariableValid(variable))
        {
            throwInvalidVariable(name);
        }
        // The name and variable are captured by explicit initialisers because C++17 does not let a
        // lambda capture structured bindings directly.
        const auto cut = [&, &variable = variable, &name = name](auto& functor)
        {
            // Null has to be passed too, otherwise a variable without indices would be cut with
            // those of the previous one.
            functor.setIndices(variable.indices ? &variable.indices->readable() : nullptr);
            const PrimitiveVariableAlgos::IndexedData kept = dispatch(variable.data.get(), functor);
            result->variables[name] = PrimitiveVariable(variable.interpolation, kept.data, kept.indices);
        };
        switch (variable.interpolation)
        {
        case PrimitiveVariable::Constant:
            // Constant values do not depend on which curves remain, so they bypass the functors.
            result->variables[name] = variable;
            break;
        case PrimitiveVariable::Uniform:
            cut(uniform);
            break;
        case PrimitiveVariable::Vertex:
            cut(vertex);
            break;
        case PrimitiveVariable::Varying:
        case PrimitiveVariable::FaceVarying:
            // Curves hold as many FaceVarying values as Varying ones.
            cut(varying);
            break;
        // A variable with any other interpolation is left out of the result, though it has already
        // had to pass the validity check.
        default:
            break;
        }
    }
    return result;
}

} // namespace

CurvesPrimitivePtr CurvesAlgo::deleteCurves(const CurvesPrimitive* curves,
                                            const PrimitiveVariable& curvesToDelete, bool invert,
                                            const Canceller* canceller)
{
    checkCurves(curves, "CurvesAlgo::deleteCurves");
    // The return type is spelled out although the lambda only throws: dispatchFlagType deduces its
    // own return type, so this must agree with what the deletion returns.
    const auto refuse = []() -> CurvesPrimitivePtr
    {
        throw InvalidArgumentException(
            "CurvesAlgo::deleteCurves requires an Uniform [Int | Bool | Float]VectorData primitiveVariable ");
    };
    if (curvesToDelete.interpolation != PrimitiveVariable::Uniform)
    {
        return refuse();
    }
    // Only the type of the value passed as flag matters; it selects the instance. Null or
    // unsupported flag data ends in the same refusal as a wrong interpolation.
    return Detail::dispatchFlagType(
        curvesToDelete.data.get(),
        [&](auto flag)
        { return deleteCurvesWithFlags<decltype(flag)>(curves, curvesToDelete, invert, canceller); },
        refuse);
}

namespace
{

/// A segment of curves is what `CurvesAlgo::deleteCurves` leaves of them: the kept curves in their
/// order, with the same basis and periodicity; Uniform values per curve, Vertex values per
/// vertex and Varying and FaceVarying values per segment end of the kept curves.
class CurvesSegmentRules
{
public:
    static constexpr bool listsElements = true;
    using Primitive = CurvesPrimitive;

    // The counts are held by reference and the curves by plain pointer, so the curves must outlive
    // this object.
    explicit CurvesSegmentRules(const CurvesPrimitive* curves)
        : m_curves(curves), m_counts(curves->verticesPerCurve()->readable())
    {
    }

    size_t numElements() const { return m_counts.size(); }

    // Mirrors the switch of the deletion: Constant is kept whole, the four-way split of per-curve,
    // per-vertex and per-end values is gathered, and the rest is dropped after its check.
    static ZedraScene::Detail::SegmentTreatment treatment(PrimitiveVariable::Interpolation interpolation)
    {
        switch (interpolation)
        {
        case PrimitiveVariable::Constant:
            return ZedraScene::Detail::SegmentTreatment::CheckAndKeep;
        case PrimitiveVariable::Uniform:
        case PrimitiveVariable::Vertex:
        case PrimitiveVariable::Varying:
        case PrimitiveVariable::FaceVarying:
            return ZedraScene::Detail::SegmentTreatment::Gather;
        default:
            return ZedraScene::Detail::SegmentTreatment::CheckAndDrop;
        }
    }

    [[noreturn]] static void invalidVariable(const std::string& name) { throwInvalidVariable(name); }

    /// The refusal of `CurvesAlgo::deleteCurves` before its variables: counts that run past the
    /// vertices, which only curves stored unchecked can hold.
    void checkTopology()
    {
        const size_t numVertices = m_curves->variableSize(PrimitiveVariable::Vertex);
        size_t offset = 0;
        for (int n : m_counts)
        {
            // A run may end exactly at the last vertex. Counts 4, 5 with 8 vertices throw at the
            // second curve, since 4 + 5 exceeds 8.
            if (n > 0 && offset + size_t(n) > numVertices)
            {
                throw Exception("DeleteFlaggedVertexFunctor : Vertex counts run past the vertices.");
            }
            offset += size_t(std::int64_t(n));
        }
        // The run of each curve's vertices, for the gathers.
        m_vertexOffsets.resize(m_counts.size() + 1);
        offset = 0;
        for (size_t c = 0; c < m_counts.size(); ++c)
        {
            m_vertexOffsets[c] = offset;
            offset += m_counts[c] > 0 ? size_t(m_counts[c]) : 0;
        }
        // The closing total lets the last curve's run be read like the others, from its own entry
        // to the next. Counts 4, 0, 5 give 0, 4, 4, 9.
        m_vertexOffsets[m_counts.size()] = offset;
    }

    /// The curves' runs of segment ends, found as the deletion finds them before its first
    /// Varying or FaceVarying variable.
    void prepare(PrimitiveVariable::Interpolation interpolation)
    {
        // An empty table marks work not yet done. Once filled it has at least the closing total,
        // even for no curves, so later calls for either interpolation skip the loop.
        if ((interpolation == PrimitiveVariable::Varying ||
             interpolation == PrimitiveVariable::FaceVarying) &&
            m_varyingOffsets.empty())
        {
            m_varyingOffsets.resize(m_counts.size() + 1);
            size_t offset = 0;
            for (size_t c = 0; c < m_counts.size(); ++c)
            {
                m_varyingOffsets[c] = offset;
                // The number of ends is asked of the primitive for each curve rather than taken
                // from its vertex count. Curves with 2 and 3 ends give offsets 0, 2, 5.
                offset += m_curves->variableSize(PrimitiveVariable::Varying, unsigned(c));
            }
            m_varyingOffsets[m_counts.size()] = offset;
        }
    }

    /// Uniform values one per curve, Vertex values in a run per curve, Varying and FaceVarying
    /// values in a run of segment ends per curve.
    ZedraScene::Detail::BlockLayout blockLayout(PrimitiveVariable::Interpolation interpolation) const
    {
        // The layouts point at this object's own tables, so they are usable only while it lives,
        // and only after checkTopology for Vertex or prepare for Varying and FaceVarying.
        switch (interpolation)
        {
        case PrimitiveVariable::Uniform:
            return ZedraScene::Detail::BlockLayout{true, nullptr};
        case PrimitiveVariable::Vertex:
            return ZedraScene::Detail::BlockLayout{true, &m_vertexOffsets};
        case PrimitiveVariable::Varying:
        case PrimitiveVariable::FaceVarying:
            return ZedraScene::Detail::BlockLayout{true, &m_varyingOffsets};
        default:
            return ZedraScene::Detail::BlockLayout{};
        }
    }

    ZedraScene::Detail::SegmentPart<CurvesPrimitive> makePart(const size_t* curves, size_t count,
                                                              ZedraScene::Detail::StampedTable&) const
    {
        // Only the topology is built here, with no variables set. The listed curves are taken in
        // list order, and each index must be below numElements().
        ZedraScene::Detail::SegmentPart<CurvesPrimitive> part;
        IntVectorDataPtr counts = new IntVectorData;
        std::vector<int>& keptCounts = counts->writable();
        keptCounts.resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            // For source counts 4, 5, 6 and the list 0, 2 the part gets counts 4, 6.
            keptCounts[i] = m_counts[curves[i]];
        }
        part.primitive = new CurvesPrimitive(counts, m_curves->basis(), m_curves->periodic());
        return part;
    }

    void finish(ZedraScene::Detail::SegmentPart<CurvesPrimitive>&, size_t) const {}

private:
    const CurvesPrimitive* m_curves;
    const std::vector<int>& m_counts;
    // Where each curve's vertices start, and their total last; filled by checkTopology.
    std::vector<size_t> m_vertexOffsets;
    /// Where each curve's segment ends start, and their total last; empty until needed.
    std::vector<size_t> m_varyingOffsets;
};

} // namespace

std::vector<CurvesPrimitivePtr> CurvesAlgo::segment(const CurvesPrimitive* curves,
                                                    const PrimitiveVariable& variable, const Data* keys,
                                                    const Canceller* canceller)
{
    // Has to come first, because building the rules reads the counts through this pointer.
    checkCurves(curves, "ZedraScene::CurvesAlgo::segment");
    return Detail::segmentByVariable(
        curves, variable, keys, canceller, false,
        "ZedraScene::CurvesAlgo::segment : Primitive variable not found CurvesPrimitive ", "TaskSegmenter",
        [&] { return CurvesSegmentRules(curves); },
        [&](const std::string& name)
        {
            // The masks of the split are per curve, so only a per-curve variable can fill them.
            if (variable.interpolation != PrimitiveVariable::Uniform)
            {
                throw InvalidArgumentException(boost::str(
                    boost::format(
                        "ZedraScene::CurvesAlgo::segment : Primitive variable \"%s\" is not Uniform.") %
                    name));
            }
        });
}
