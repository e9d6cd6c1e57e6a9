/*
 * Converts curves to another basis by changing how often each curve repeats its end values,
 * leaving the values between them alone. The calling thread works out how many copies to add or
 * remove per end, checks the variables and counts, then starts one task per affected variable and
 * one for the vertex counts. Tasks share a read-only functor and put their results in a concurrent
 * map. Only after all have finished are the results moved into the new primitive and its topology
 * set.
 */
#include "ZedraScene/CurvesAlgo.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <oneapi/tbb/concurrent_unordered_map.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <boost/format.hpp>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

/// The copies of its first and of its last vertex that a curve of `basis` carries.
int requiredMultiplicity(const CubicBasisf& basis)
{
    // A uniform cubic b-spline reaches its end point only when that point is tripled: (P + 4P + P)
    // / 6 = P. Catmull-Rom passes through its inner points, so one extra copy per end suffices,
    // and linear curves need none. A basis equal to none of these three throws.
    if (basis == CubicBasisf::bSpline())
    {
        return 3;
    }
    if (basis == CubicBasisf::catmullRom())
    {
        return 2;
    }
    if (basis == CubicBasisf::linear())
    {
        return 1;
    }
    throw Exception("updateEndPointMultiplicity : Unsupported curve basis");
}

// These interpolations store values along each curve, so their arrays change length with the
// vertex count.
bool isConverted(PrimitiveVariable::Interpolation interpolation)
{
    return interpolation == PrimitiveVariable::Vertex || interpolation == PrimitiveVariable::Varying ||
           interpolation == PrimitiveVariable::FaceVarying;
}

/// Pads or trims both ends of every curve's run of values. The runs' lengths are taken once, on the
/// calling thread, for every task to read.
class DuplicateEndPoints
{
public:
    // Keeps a reference to the curves' own count vector, so `curves` must outlive this object and
    // that vector must not change while tasks run.
    DuplicateEndPoints(int vertexDelta, int varyingDelta, const CurvesPrimitive* curves)
        : m_vertexDelta(vertexDelta), m_varyingDelta(varyingDelta),
          m_vertexLengths(curves->verticesPerCurve()->readable())
    {
        const size_t numCurves = curves->numCurves();
        m_varyingLengths.reserve(numCurves);
        for (size_t c = 0; c < numCurves; ++c)
        {
            m_varyingLengths.push_back(int(curves->variableSize(PrimitiveVariable::Varying, unsigned(c))));
        }
    }

    // Adding 2 per end turns a b c d into a a a b c d d d; a delta of -2 turns that back into a b
    // c d. FaceVarying data uses the Varying lengths and delta.
    template <typename T, template <typename> class Container>
    DataPtr operator()(const Container<std::vector<T>>* data, const PrimitiveVariable& variable) const
    {
        const bool perVertex = variable.interpolation == PrimitiveVariable::Vertex;
        const int delta = perVertex ? m_vertexDelta : m_varyingDelta;
        const std::vector<int>& lengths = perVertex ? m_vertexLengths : m_varyingLengths;
        const size_t trim = size_t(std::abs(delta));

        size_t total = 0;
        for (int n : lengths)
        {
            // Compares before subtracting, because an unsigned difference below zero would wrap to
            // a huge size.
            total += delta >= 0 ? size_t(n) + 2 * trim : (size_t(n) > 2 * trim ? size_t(n) - 2 * trim : 0);
        }

        const std::vector<T>& source = data->readable();
        boost::intrusive_ptr<Container<std::vector<T>>> result = new Container<std::vector<T>>;
        std::vector<T>& out = result->writable();
        out.reserve(total);
        size_t offset = 0;
        for (int length : lengths)
        {
            const size_t n = size_t(length);
            // Without values there is no first or last one to repeat, so the guard keeps both
            // reads inside the source.
            if (delta >= 0 && n > 0)
            {
                out.insert(out.end(), trim, source[offset]);
                out.insert(out.end(), source.begin() + std::ptrdiff_t(offset),
                           source.begin() + std::ptrdiff_t(offset + n));
                out.insert(out.end(), trim, source[offset + n - 1]);
            }
            else if (delta < 0 && n > 2 * trim)
            {
                // With `trim` 2 and 8 values this copies positions 2 to 5. A run of at most 2 x
                // `trim` values yields nothing.
                out.insert(out.end(), source.begin() + std::ptrdiff_t(offset + trim),
                           source.begin() + std::ptrdiff_t(offset + n - trim));
            }
            // Moves on by the source length, whatever was written, so that the next curve starts
            // at its own first value.
            offset += n;
        }
        // The new container does not take over the source's geometric interpretation by itself.
        setGeometricInterpretation(result.get(), getGeometricInterpretation(data));
        return result;
    }

    // Catches data that is not a vector. `checkConvertedVariable` refuses the same data
    // beforehand, through the same dispatch.
    [[noreturn]] DataPtr operator()(const Data*, const PrimitiveVariable&) const
    {
        throw Exception("DuplicateEndPoints : Unsupported Data type");
    }

private:
    int m_vertexDelta;
    int m_varyingDelta;
    const std::vector<int>& m_vertexLengths;
    std::vector<int> m_varyingLengths;
};

/// Whether data is one of the vector types, by the same dispatch as the conversion, so that an
/// unknown type fails with its message.
struct IsVectorData
{
    template <typename T, template <typename> class Container>
    bool operator()(const Container<std::vector<T>>*)
    {
        return true;
    }
    bool operator()(const Data*) { return false; }
};

/// Refuses, before any task starts, a converted variable that the conversion could not read
/// within its arrays.
void checkConvertedVariable(const CurvesPrimitive* curves, const std::string& name,
                            const PrimitiveVariable& variable)
{
    if (variable.data)
    {
        // For an indexed variable only the indices get padded or trimmed, so it is their type that
        // matters here. Null data skips this block and reaches the final throw.
        const Data* converted = variable.indices ? variable.indices.get() : variable.data.get();
        if (!dispatch(converted, IsVectorData()))
        {
            throw Exception("DuplicateEndPoints : Unsupported Data type");
        }
        if (curves->isPrimitiveVariableValid(variable))
        {
            return;
        }
    }
    throw InvalidArgumentException(boost::str(
        boost::format(
            "CurvesAlgo::updateEndpointMultiplicity : Primitive variable \"%s\" does not hold the values "
            "its interpolation needs on the curves.") %
        name));
}

} // namespace

CurvesPrimitivePtr CurvesAlgo::updateEndpointMultiplicity(const CurvesPrimitive* curves,
                                                          const CubicBasisf& basis,
                                                          const Canceller* canceller)
{
    if (!curves)
    {
        throw InvalidArgumentException("CurvesAlgo::updateEndpointMultiplicity : The curves are null.");
    }
    // From linear to b-spline this is 3 - 1 = 2 copies more per end; the reverse gives -2, which
    // trims.
    const int vertexDelta = requiredMultiplicity(basis) - requiredMultiplicity(curves->basis());
    const bool periodic = curves->periodic();
    // Varying values sit at segment ends, so their change also depends on how many segments each
    // basis makes of the same vertices. For open curves from linear to b-spline, 4 vertices give 3
    // and 1 segments: 2 + (1 - 3) / 2 = 1 extra value per end. From linear to Catmull-Rom it is 1
    // + (1 - 3) / 2 = 0.
    const int varyingDelta = vertexDelta + (int(CurvesPrimitive::numSegments(basis, periodic, 4)) -
                                            int(CurvesPrimitive::numSegments(curves->basis(), periodic, 4))) /
                                               2;
    // The three supported bases have different multiplicities, so this means the curves already
    // have the requested basis.
    if (vertexDelta == 0 && varyingDelta == 0)
    {
        return curves->copy();
    }

    for (const auto& [name, variable] : curves->variables)
    {
        if (isConverted(variable.interpolation))
        {
            checkConvertedVariable(curves, name, variable);
        }
    }
    // Counts are changed in a wider type, so that no count can wrap.
    const std::vector<int>& oldCounts = curves->verticesPerCurve()->readable();
    for (int count : oldCounts)
    {
        if (static_cast<long long>(count) + 2LL * vertexDelta > INT_MAX)
        {
            throw InvalidArgumentException(
                "CurvesAlgo::updateEndpointMultiplicity : A vertex count would exceed the largest count.");
        }
    }

    CurvesPrimitivePtr result = new CurvesPrimitive();
    const DuplicateEndPoints duplicate(vertexDelta, varyingDelta, curves);
    // Tasks insert here at the same time, while the calling thread may still be writing
    // `result->variables`; keeping the two apart avoids a race on the result's map.
    tbb::concurrent_unordered_map<std::string, PrimitiveVariable> converted;
    // A copy, because `duplicate` still reads the original counts while the counts task edits
    // these.
    IntVectorDataPtr counts = curves->verticesPerCurve()->copy();

    // The group's context is bound to any enclosing one, whose cancellation then reaches it.
    tbb::task_group group;
    tbb::task_group_status status = tbb::task_group_status::not_complete;
    // Isolated, so that the waiting thread runs only these tasks.
    tbb::this_task_arena::isolate(
        [&]
        {
            for (const auto& [name, variable] : curves->variables)
            {
                if (!isConverted(variable.interpolation))
                {
                    // Values that are not laid out along the curves keep their number, as no curve
                    // is added or removed.
                    result->variables[name] = variable;
                    continue;
                }
                // Name and variable are captured by value because the loop moves on before the
                // task runs; the references stay valid since the group is waited for below.
                group.run(
                    [name = name, variable = variable, &duplicate, &converted, canceller]
                    {
                        Canceller::check(canceller);
                        if (variable.indices)
                        {
                            // Padding the indices repeats values without touching the data: 0 1 2
                            // 3 becomes 0 0 0 1 2 3 3 3. The cast holds because the functor
                            // returns the same container class it was given.
                            const DataPtr indices = dispatch(variable.indices.get(), duplicate, variable);
                            converted.emplace(name,
                                              PrimitiveVariable(variable.interpolation, variable.data,
                                                                static_cast<IntVectorData*>(indices.get())));
                        }
                        else
                        {
                            converted.emplace(
                                name, PrimitiveVariable(variable.interpolation,
                                                        dispatch(variable.data.get(), duplicate, variable)));
                        }
                    });
            }
            group.run(
                [&counts, vertexDelta, canceller]
                {
                    Canceller::check(canceller);
                    for (int& count : counts->writable())
                    {
                        // Twice the delta, once for each end: 4 vertices from linear to b-spline
                        // become 8.
                        count += 2 * vertexDelta;
                    }
                });
            // An exception in a task, including a cancellation from `Canceller::check`, cancels
            // the group's remaining tasks and is rethrown by this wait.
            status = group.wait();
        });
    if (status == tbb::task_group_status::canceled)
    {
        // Cancelled from outside without an exception: some tasks may not have run.
        throw Cancelled();
    }

    for (const auto& [name, variable] : converted)
    {
        result->variables[name] = variable;
    }
    // Must follow the wait, as the counts are complete only once their task has finished.
    result->setTopology(counts, basis, periodic);
    return result;
}
