/*
 * Deforms a primitive's positions, and on request its normals, by carrying each one through the
 * matrices of its influences and summing the results by weight. modify resolves the parameters,
 * checks all sizes and indices, and builds one matrix per influence before anything is written. It
 * then passes raw pointers to two parallel loop bodies, DeformPositions and DeformNormals. The
 * bodies test no bounds themselves, so any new index they follow needs a matching check in modify.
 */
#include "ZedraScene/PointSmoothSkinningOp.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/Primitive.h"
#include "ZedraScene/SmoothSkinningData.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<PointSmoothSkinningOp> PointSmoothSkinningOp::g_typeDescription;

namespace
{

PrimitiveParameterPtr primitiveParameter(const char* name, const char* description)
{
    // Each call makes its own default object, so the result and input parameters do not share one.
    return new PrimitiveParameter(name, description, new PointsPrimitive(0));
}

/// The operand `name` when it is a `T`, else the parameter's own value: the two agree when the
/// operator runs through `operate`.
template <typename T, typename P>
const typename T::ValueType& operandValue(const Zedra::CompoundObject* operands, const P* parameter)
{
    // The returned reference points into the operands or into the parameter, so it is valid only
    // while that holder keeps its value.
    if (operands)
    {
        if (const T* value = operands->member<T>(parameter->internedName()))
        {
            return value->readable();
        }
    }
    return parameter->getTypedValue();
}

/// The entries of one skinning point.
struct Entries
{
    // Both pointers already stand at the point's first entry, so they are indexed from 0 to count
    // - 1 and not by the offset again.
    const int* ids;
    const float* weights;
    int count;
};

/// What both loop bodies read.
struct SkinningView
{
    // The view owns none of these arrays; they must stay alive and unresized until the loops have
    // finished.
    const int* offsets;
    const int* counts;
    // Each id is used directly as an index into matrices.
    const int* ids;
    const float* weights;
    const Imath::M44f* matrices;
    const int* referenceIndices; // null when there are none

    Entries entries(std::size_t skinningPoint) const
    {
        // With offset 4 and count 2 the point owns entries 4 and 5 of both ids and weights.
        const int offset = offsets[skinningPoint];
        return {ids + offset, weights + offset, counts[skinningPoint]};
    }
};

} // namespace

// Replaces each position by the weighted sum of its transformed copies. An element reads and
// writes its own slot only, so the range can be split and run in any order.
struct PointSmoothSkinningOp::DeformPositions
{
    Imath::V3f* positions;
    SkinningView skinning;

    void operator()(const tbb::blocked_range<std::size_t>& range) const
    {
        for (std::size_t k = range.begin(); k != range.end(); ++k)
        {
            // Reference indices let several positions share one skinning point: with 7, 7, 3 the
            // first two positions both use the entries of point 7.
            const std::size_t s = skinning.referenceIndices ? std::size_t(skinning.referenceIndices[k]) : k;
            const Entries e = skinning.entries(s);
            // The original position is copied because each influence must transform the same
            // starting point.
            const Imath::V3f p = positions[k];
            // The sum starts at the origin, so a position without entries ends there, and weights
            // adding up to less than one pull the result toward it. If one influence with weight
            // 0.25 carries the point to (1, 2, 0) and another with 0.75 leaves it at (1, 0, 0),
            // the result is (1, 0.5, 0).
            Imath::V3f sum(0.0f);
            for (int i = 0; i < e.count; ++i)
            {
                // Imath's product of a point and a matrix divides by w.
                sum += (p * skinning.matrices[e.ids[i]]) * e.weights[i];
            }
            positions[k] = sum;
        }
    }
};

// Works like DeformPositions, but treats its values as directions and may need an extra step from
// a normal to its vertex. The sums are not brought back to unit length, so the length of a normal
// follows the matrices and weights.
struct PointSmoothSkinningOp::DeformNormals
{
    Imath::V3f* normals;
    SkinningView skinning;
    // The operator's copy of the mesh's vertex ids, null unless the normals are face-varying on a
    // mesh. A pointer, since the loop copies its body for every sub-range it splits off.
    const int* vertexIds;

    // Goes from normal to vertex and from vertex to skinning point, skipping a step whose table is
    // null. With vertex ids 2, 0, 1 and reference indices 5, 6, 7, normal 0 belongs to vertex 2
    // and so uses skinning point 7.
    std::size_t skinningPoint(std::size_t k) const
    {
        const std::size_t vertex = vertexIds ? std::size_t(vertexIds[k]) : k;
        return skinning.referenceIndices ? std::size_t(skinning.referenceIndices[vertex]) : vertex;
    }

    void operator()(const tbb::blocked_range<std::size_t>& range) const
    {
        for (std::size_t k = range.begin(); k != range.end(); ++k)
        {
            const Entries e = skinning.entries(skinningPoint(k));
            const Imath::V3f n = normals[k];
            Imath::V3f sum(0.0f);
            for (int i = 0; i < e.count; ++i)
            {
                Imath::V3f carried;
                // multDirMatrix leaves out the translation and does not divide by w, so moving an
                // influence without turning or scaling it leaves the normals as they are.
                skinning.matrices[e.ids[i]].multDirMatrix(n, carried);
                sum += carried * e.weights[i];
            }
            normals[k] = sum;
        }
    }
};

// Linear is the default, minimum and maximum of the blend parameter, so a new algorithm needs a
// wider range here as well as a branch in modify. An empty reference index list means that each
// position uses the skinning point of the same index.
PointSmoothSkinningOp::PointSmoothSkinningOp()
    : Zedra::ModifyOp("Deforms points and normals based on a pose and SmoothSkinningData.",
                      primitiveParameter("result", "The updated Primitive with deformed points and normals."),
                      primitiveParameter("input", "The input Primitive with points and normals to deform.")),
      m_positionVarParameter(
          new Zedra::StringParameter("positionVar", "The variable name to use as per-point position.", "P")),
      m_normalVarParameter(
          new Zedra::StringParameter("normalVar", "The variable name to use as per-point normal.", "N")),
      m_deformNormalsParameter(new Zedra::BoolParameter(
          "deformNormals", "Deform the normals of the mesh or just the points.", false)),
      m_blendParameter(new Zedra::IntParameter("blend", "Blending algorithm used to deform the mesh.", Linear,
                                               Linear, Linear, {{"Linear", Linear}}, true)),
      m_smoothSkinningDataParameter(new SmoothSkinningDataParameter(
          "smoothSkinningData", "Set the SmoothSkinningData to be used in the deformation",
          new SmoothSkinningData)),
      m_deformationPoseParameter(new Zedra::M44fVectorParameter(
          "deformationPose",
          "Set the deformationPose (a M44fVectorData object) to be used in the deformation",
          std::vector<Imath::M44f>())),
      m_refIndicesParameter(new Zedra::IntVectorParameter(
          "referenceIndices",
          "Set the reference indices to be used for querying the smooth skinning data in the deformation.",
          std::vector<int>()))
{
    parameters()->addParameter(m_positionVarParameter);
    parameters()->addParameter(m_normalVarParameter);
    parameters()->addParameter(m_deformNormalsParameter);
    parameters()->addParameter(m_blendParameter);
    parameters()->addParameter(m_smoothSkinningDataParameter);
    parameters()->addParameter(m_deformationPoseParameter);
    parameters()->addParameter(m_refIndicesParameter);
}

PointSmoothSkinningOp::~PointSmoothSkinningOp() = default;

// All checks come before the first write, so a check that throws leaves the primitive's positions
// and normals as they were. Keep that order when adding a check.
void PointSmoothSkinningOp::modify(Zedra::Object* object, const Zedra::CompoundObject* operands)
{
    Primitive* primitive = Zedra::runTimeCast<Primitive>(object);
    if (!primitive)
    {
        throw Zedra::InvalidArgumentException(
            "PointSmoothSkinningOp : The object to deform is not a Primitive.");
    }
    const bool deformNormals = operandValue<Zedra::BoolData>(operands, m_deformNormalsParameter.get());
    const std::string& positionVar = operandValue<Zedra::StringData>(operands, m_positionVarParameter.get());
    const std::string& normalVar = operandValue<Zedra::StringData>(operands, m_normalVarParameter.get());
    const std::vector<int>& referenceIndices =
        operandValue<Zedra::IntVectorData>(operands, m_refIndicesParameter.get());
    // The blend mode, the skinning data and the pose are read from the parameters even when
    // operands are given, unlike the four values above.
    const int blend = m_blendParameter->getNumericValue();
    const SmoothSkinningData* skinning =
        Zedra::runTimeCast<const SmoothSkinningData>(m_smoothSkinningDataParameter->getValue());
    const Zedra::M44fVectorData* deformationPose =
        Zedra::runTimeCast<const Zedra::M44fVectorData>(m_deformationPoseParameter->getValue());
    if (!skinning || !deformationPose)
    {
        throw Zedra::InvalidArgumentException(
            "PointSmoothSkinningOp : No SmoothSkinningData or deformationPose given.");
    }
    if (blend != Linear)
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("PointSmoothSkinningOp : \"%d\" is not a blending algorithm.") % blend));
    }

    if (primitive->variables.find(positionVar) == primitive->variables.end())
    {
        throw Zedra::Exception("Could not find position variable on primitive!");
    }
    // The name and the data are tested apart, so that a missing variable and one without V3f data
    // give different errors.
    Zedra::V3fVectorData* positionData = primitive->variableData<Zedra::V3fVectorData>(positionVar);
    if (!positionData)
    {
        throw Zedra::Exception("Could not get position data from primitive!");
    }
    const std::size_t numPositions = positionData->readable().size();
    const std::size_t numReferences = referenceIndices.size();
    const std::size_t numSkinningPoints = skinning->pointInfluenceCounts()->readable().size();
    // With reference indices the skinning data may have any number of points: 1000 positions can
    // share 100 skinning points if there are 1000 indices. Without them, positions and skinning
    // points are paired one to one and their numbers must match.
    if (numReferences != 0 && numReferences != numPositions)
    {
        throw Zedra::InvalidArgumentException("Number of reference indices does not match point count on "
                                              "Primitive given to PointSmoothSkinningOp");
    }
    if (numReferences == 0 && numSkinningPoints != numPositions)
    {
        throw Zedra::InvalidArgumentException(
            "Number of points in SmoothSkinningData does not match point count "
            "on Primitive given to PointSmoothSkinningOp");
    }
    const std::vector<Imath::M44f>& influencePose = skinning->influencePose()->readable();
    const std::vector<Imath::M44f>& pose = deformationPose->readable();
    // The two lists are multiplied element by element further down, so they are paired by position
    // and need equal lengths.
    if (influencePose.size() != pose.size())
    {
        throw Zedra::InvalidArgumentException(
            "Number of elements in SmoothSkinningData.influencePose does not match number of elements in "
            "deformationPose given to PointSmoothSkinningOp");
    }
    // Every run: data edited in place since an earlier run must not be read unchecked.
    skinning->validate();
    for (std::size_t k = 0; k < numReferences; ++k)
    {
        // The sign is tested before the cast, which would turn a negative index into a huge one.
        // With 100 skinning points, 99 passes while -1 and 100 throw.
        if (referenceIndices[k] < 0 || std::size_t(referenceIndices[k]) >= numSkinningPoints)
        {
            throw Zedra::InvalidArgumentException(
                boost::str(boost::format("Reference index %d at position %d is outside the %d points of the "
                                         "SmoothSkinningData given to PointSmoothSkinningOp") %
                           referenceIndices[k] % k % numSkinningPoints));
        }
    }

    // Stays null when normals are not to be deformed, which is what skips the second loop at the
    // end.
    Zedra::V3fVectorData* normalData = nullptr;
    // Filled only for face-varying normals on a mesh; being empty is the sign that normals are
    // indexed directly by point. DeformNormals keeps a pointer into it, so it must outlive that
    // loop.
    std::vector<int> normalVertexIds;
    if (deformNormals)
    {
        const auto normal = primitive->variables.find(normalVar);
        if (normal == primitive->variables.end())
        {
            throw Zedra::Exception("Could not find normal variable on primitive!");
        }
        if (!primitive->isPrimitiveVariableValid(normal->second))
        {
            throw Zedra::Exception("Normal variable on primitive is invalid!");
        }
        const PrimitiveVariable& variable = normal->second;
        const MeshPrimitive* mesh = Zedra::runTimeCast<const MeshPrimitive>(primitive);
        const bool faceVarying = variable.interpolation == PrimitiveVariable::FaceVarying;
        // Without a mesh there are no vertex ids to lead from a face corner to its point, so the
        // normals must match the positions one to one.
        if (faceVarying && !mesh && Zedra::size(variable.data.get()) != numPositions)
        {
            throw Zedra::Exception("Position and normal variables must be the same length!");
        }
        normalData = primitive->variableData<Zedra::V3fVectorData>(normalVar);
        if (!normalData)
        {
            throw Zedra::InvalidArgumentException(
                "Normal data on Primitive given to PointSmoothSkinningOp is not V3fVectorData");
        }
        if (faceVarying && mesh)
        {
            // Each face corner takes the skinning of its vertex: for a quad with ids 0, 1, 3, 2,
            // normal 2 follows vertex 3.
            normalVertexIds = mesh->vertexIds()->readable();
        }
        // Constant and uniform normals, or more normals than points, would reach past the points.
        const std::size_t numNormals = normalData->readable().size();
        // The size of whichever table a vertex index is looked up in first. After the size checks
        // above it equals the number of positions in both cases.
        const std::size_t reachable = numReferences ? numReferences : numSkinningPoints;
        for (std::size_t k = 0; k < numNormals; ++k)
        {
            // This is the index before the reference step. The reference indices were checked in
            // the earlier loop, so the two loops together cover the whole path taken by
            // DeformNormals::skinningPoint.
            const std::int64_t vertex = normalVertexIds.empty() ? std::int64_t(k) : normalVertexIds[k];
            if (vertex < 0 || std::size_t(vertex) >= reachable)
            {
                throw Zedra::InvalidArgumentException(boost::str(
                    boost::format("Normal %d reaches skinning point %d, outside the %d points of the "
                                  "SmoothSkinningData given to PointSmoothSkinningOp") %
                    k % vertex % reachable));
            }
        }
    }

    // One matrix per influence, so that a point p becomes p * influencePose * deformationPose.
    std::vector<Imath::M44f> matrices(pose.size());
    for (std::size_t i = 0; i < pose.size(); ++i)
    {
        // Imath multiplies a point from the left, so influencePose acts first. If it translates by
        // -2 along an axis and the pose by 5, the point moves by 3. Computing the product here
        // does it once per influence instead of once per entry.
        matrices[i] = influencePose[i] * pose[i];
    }
    // data() of an empty vector is not guaranteed to be null, so the missing reference indices are
    // passed as an explicit null, which the loop bodies test for.
    const SkinningView view{skinning->pointIndexOffsets()->readable().data(),
                            skinning->pointInfluenceCounts()->readable().data(),
                            skinning->pointInfluenceIndices()->readable().data(),
                            skinning->pointInfluenceWeights()->readable().data(),
                            matrices.data(),
                            numReferences ? referenceIndices.data() : nullptr};

    if (numPositions)
    {
        // writable() is called once, before any task starts, and the tasks then share a plain
        // pointer.
        const DeformPositions body{positionData->writable().data(), view};
        // An isolated context keeps the cancellation of an enclosing task group from reaching this
        // loop and leaving the positions partly deformed.
        tbb::task_group_context context(tbb::task_group_context::isolated);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numPositions, 1), body, tbb::auto_partitioner(),
                          context);
    }
    if (normalData && !normalData->readable().empty())
    {
        const std::size_t numNormals = normalData->readable().size();
        const DeformNormals body{normalData->writable().data(), view,
                                 normalVertexIds.empty() ? nullptr : normalVertexIds.data()};
        tbb::task_group_context context(tbb::task_group_context::isolated);
        // parallel_for returns only when all its work is done, so the body can point into the
        // local matrices and vertex ids.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numNormals, 1), body, tbb::auto_partitioner(),
                          context);
    }
}

} // namespace ZedraScene
