/*
 * Shared groundwork for the skinning operators: it makes their common parameters, runs one
 * operator inside another, and checks data, locks, vertex selections and meshes. The check
 * functions throw with the calling operator's name in the message, and the operators index arrays
 * without further tests once they have passed. isDecompressed is the exception, as it reports a
 * layout by its return value.
 */
#include "Detail/SkinningOpSupport.h"

#include "ZedraScene/CompressSmoothSkinningDataOp.h"
#include "ZedraScene/DecompressSmoothSkinningDataOp.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>

namespace ZedraScene
{
namespace Detail
{

SmoothSkinningDataParameterPtr skinningDataParameter(const std::string& name, const std::string& description)
{
    // A new default object is made on each call, so no two parameters share one that could be
    // edited in place.
    return new SmoothSkinningDataParameter(name, description, new SmoothSkinningData);
}

SmoothSkinningDataParameterPtr skinningInputParameter()
{
    return skinningDataParameter("input", "The SmoothSkinningData to modify");
}

SmoothSkinningDataParameterPtr skinningResultParameter()
{
    return skinningDataParameter("result", "The result");
}

Zedra::BoolParameterPtr applyLocksParameter(bool defaultValue)
{
    return new Zedra::BoolParameter("applyLocks", "Whether or not influenceLocks should be applied",
                                    defaultValue);
}

Zedra::BoolVectorParameterPtr influenceLocksParameter()
{
    return new Zedra::BoolVectorParameter("influenceLocks", "A per-influence list of lock values",
                                          std::vector<bool>());
}

Zedra::FrameListParameterPtr vertexIndicesParameter()
{
    return new Zedra::FrameListParameter(
        "vertexIndices",
        "The indices of the vertices to smooth. All vertices will be smoothed if this parameter is empty", "",
        true);
}

MeshPrimitiveParameterPtr meshParameter()
{
    return new MeshPrimitiveParameter(
        "mesh", "The mesh primitive corresponding to the input SmoothSkinningData", new MeshPrimitive);
}

// With copying off, the operator changes the given object itself. The operator keeps this input
// and setting afterwards, so a caller that reuses it must set both again.
void runInPlace(Zedra::ModifyOp* op, Zedra::Object* object)
{
    op->inputParameter()->setValidatedValue(object);
    op->copyParameter()->setTypedValue(false);
    op->operate();
}

void decompressInPlace(SmoothSkinningData* data, const char* opName)
{
    // Decompression follows the offsets and counts, so they are checked first, under the name of
    // the operator that asked for it.
    checkEntries(data, opName, RunsOnly);
    DecompressSmoothSkinningDataOpPtr op = new DecompressSmoothSkinningDataOp;
    runInPlace(op.get(), data);
}

// Unlike decompressInPlace this makes no checkEntries call, so the caller answers for the state of
// the runs.
void compressInPlace(SmoothSkinningData* data)
{
    CompressSmoothSkinningDataOpPtr op = new CompressSmoothSkinningDataOp;
    runInPlace(op.get(), data);
}

// The tests on the offsets and counts run on each call, while the InfluencePoses and InfluenceIds
// bits add theirs. Runs may overlap or leave gaps, as neither is tested.
void checkEntries(const SmoothSkinningData* data, const char* opName, unsigned checks)
{
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    const std::size_t weights = data->pointInfluenceWeights()->readable().size();
    const std::size_t influences = data->influenceNames()->readable().size();
    if (offsets.size() != counts.size())
    {
        throw Zedra::Exception(boost::str(
            boost::format(
                "%s: pointIndexOffsets and pointInfluenceCounts have different lengths (%d and %d)") %
            opName % offsets.size() % counts.size()));
    }
    if ((checks & InfluencePoses) && influences != data->influencePose()->readable().size())
    {
        throw Zedra::Exception(boost::str(
            boost::format("%s: influenceNames and influencePose have different lengths (%d and %d)") %
            opName % influences % data->influencePose()->readable().size()));
    }
    // An entry needs both an id and a weight, so the shorter array sets the limit: 6 ids and 5
    // weights make 5 usable entries.
    const std::int64_t entries = std::int64_t(std::min(ids.size(), weights));
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
        if (counts[i] < 0)
        {
            throw Zedra::Exception(
                boost::str(boost::format("%s: Point %d has a negative pointInfluenceCounts value (%d)") %
                           opName % i % counts[i]));
        }
        // The sum is taken in 64 bits, since an offset and a count can overflow an int. With 10
        // entries, offset 8 and count 2 pass but count 3 throws. A point with count 0 reads
        // nothing, so its offset may have any value.
        if (counts[i] > 0 && (offsets[i] < 0 || std::int64_t(offsets[i]) + counts[i] > entries))
        {
            throw Zedra::Exception(boost::str(
                boost::format(
                    "%s: The entries of point %d (offset %d, count %d) lie outside pointInfluenceIndices "
                    "(%d entries) or pointInfluenceWeights (%d entries)") %
                opName % i % offsets[i] % counts[i] % ids.size() % weights));
        }
    }
    if (checks & InfluenceIds)
    {
        // Goes through the whole id array, including ids outside every run, so callers may
        // translate or look up all of them.
        for (std::size_t e = 0; e < ids.size(); ++e)
        {
            if (ids[e] < 0 || std::size_t(ids[e]) >= influences)
            {
                throw Zedra::Exception(boost::str(
                    boost::format("%s: pointInfluenceIndices[%d] with value %d does not name one of the %d "
                                  "influences") %
                    opName % e % ids[e] % influences));
            }
        }
    }
}

// Tells whether each point has one entry for every influence, in influence order and without gaps.
// Two points and three influences need offsets 0, 3, counts 3, 3 and ids 0, 1, 2, 0, 1, 2.
bool isDecompressed(const SmoothSkinningData* data)
{
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    const std::int64_t influences = std::int64_t(data->influenceNames()->readable().size());
    const std::int64_t points = std::int64_t(offsets.size());
    // The sizes are compared first because the loop below indexes counts and ids without further
    // tests.
    if (std::int64_t(counts.size()) != points || std::int64_t(ids.size()) != points * influences ||
        std::int64_t(data->pointInfluenceWeights()->readable().size()) != points * influences)
    {
        return false;
    }
    for (std::int64_t i = 0; i < points; ++i)
    {
        if (counts[i] != influences || offsets[i] != i * influences)
        {
            return false;
        }
        const int* run = ids.data() + i * influences;
        for (std::int64_t j = 0; j < influences; ++j)
        {
            if (run[j] != j)
            {
                return false;
            }
        }
    }
    return true;
}

// The returned reference is the parameter's own list, so it is valid only while the parameter
// holds it. When locks apply and allowMismatch is set, the list may be shorter or longer than the
// number of influences, and the caller must bound its lookups.
const std::vector<bool>& applyLockStep(const char* opName, bool applyLocks, Zedra::BoolVectorParameter* locks,
                                       std::size_t influences, bool allowMismatch)
{
    // The held list is edited in place, so a caller's own list given as the value is rewritten.
    std::vector<bool>& held = locks->getTypedValue();
    if (applyLocks)
    {
        if (held.size() != influences && !allowMismatch)
        {
            throw Zedra::Exception(std::string(opName) + ": There must be exactly one lock per influence");
        }
    }
    else
    {
        // Fills the list with false at the right length, so callers can index it by influence
        // without asking whether locks apply.
        held.assign(influences, false);
    }
    return held;
}

std::vector<std::int64_t> selectPoints(const char* opName, const Zedra::FrameListParameter* vertexIndices,
                                       std::size_t points)
{
    std::vector<std::int64_t> selected;
    vertexIndices->getFrameListValue()->frameNumbers(selected);
    for (std::int64_t index : selected)
    {
        // The sign is tested first, because the unsigned cast alone would turn -1 into a huge
        // value and hide the reason for the test.
        if (index < 0 || std::uint64_t(index) >= points)
        {
            throw Zedra::Exception(boost::str(
                boost::format("%s: VertexId \"%d\" is outside the range of the SmoothSkinningData and mesh") %
                opName % index));
        }
    }
    // An empty selection means all points, so callers need no special case: with 3 points it
    // becomes 0, 1, 2. The result is empty only when there are no points.
    if (selected.empty())
    {
        selected.resize(points);
        for (std::size_t i = 0; i < points; ++i)
        {
            selected[i] = std::int64_t(i);
        }
    }
    return selected;
}

// The returned mesh still belongs to the parameter and is not copied, so it must not be used after
// the parameter's value is replaced.
const MeshPrimitive* checkMesh(const char* opName, const MeshPrimitiveParameter* meshParameter,
                               std::size_t points)
{
    const MeshPrimitive* mesh = Zedra::runTimeCast<const MeshPrimitive>(meshParameter->getValue());
    if (!mesh)
    {
        throw Zedra::Exception(std::string(opName) + ": The given mesh is not valid");
    }
    // Points and mesh vertices are matched by index, so the size of per-vertex data on the mesh
    // must equal the number of points.
    if (mesh->variableSize(PrimitiveVariable::Vertex) != points)
    {
        throw Zedra::Exception(std::string(opName) +
                               ": The input SmoothSkinningData and mesh have a different number of vertices");
    }
    return mesh;
}

} // namespace Detail
} // namespace ZedraScene
