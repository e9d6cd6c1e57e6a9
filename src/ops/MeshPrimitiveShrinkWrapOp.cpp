/*
 * Moves each vertex of a mesh along a ray to where that ray meets a target mesh, leaving it in
 * place when nothing is hit. The operator validates its meshes, triangulates the target and
 * despatches on the type of "P" to ShrinkWrapFn, which does the casting. The method chooses the
 * ray's axis: the surface normal, a coordinate axis, or the line towards the matching vertex of a
 * direction mesh. The direction chooses whether to shoot against that axis, along it, or both
 * ways. Positions are written in place, so the worker makes its checks before the first write.
 */
#include "ZedraScene/MeshPrimitiveShrinkWrapOp.h"

#include "ZedraScene/MeshAlgo.h"
#include "ZedraScene/PrimitiveEvaluator.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <limits>

using namespace Zedra;

namespace ZedraScene
{

const RunTimeTyped::TypeDescription<MeshPrimitiveShrinkWrapOp> MeshPrimitiveShrinkWrapOp::g_typeDescription;

namespace
{

// Inside and Both are also the lower and upper limits of the "direction" parameter, so the
// numbering has to keep them at the two ends.
enum Direction
{
    Inside = 0,
    Outside = 1,
    Both = 2,
};

// Normal and DirectionMesh likewise bound the "method" parameter.
enum Method
{
    Normal = 0,
    XAxis = 1,
    YAxis = 2,
    ZAxis = 3,
    DirectionMesh = 4,
};

// Null when there is no such variable. The result points into the primitive's own map, so it is
// good only while that entry exists.
const PrimitiveVariable* findVariable(const Primitive* primitive, const char* name)
{
    const auto it = primitive->variables.find(name);
    return it == primitive->variables.end() ? nullptr : &it->second;
}

template <typename V> V normalized(V v)
{
    // Imath's normalized() leaves a zero vector at zero, as wanted here.
    return v.normalized();
}

} // namespace

// Carries the settings for one run, so that the type despatch can call a single templated function
// on the position data.
struct MeshPrimitiveShrinkWrapOp::ShrinkWrapFn
{
    using ReturnType = void;

    MeshPrimitivePtr mesh;
    MeshPrimitivePtr target;
    // Null unless the method is DirectionMesh; then the "P" data of the direction mesh.
    DataPtr directionData;
    int direction;
    int method;

    // Called by the despatch when "P" is not a vector of floating point 3D vectors.
    struct ErrorHandler
    {
        template <typename T, typename F> void operator()(const T* data, const F&) const
        {
            throw InvalidArgumentException(
                boost::str(boost::format("MeshPrimitiveShrinkWrapOp: Invalid data type \"%s\" for primitive "
                                         "variable \"P\".") %
                           data->typeName()));
        }
    };

    template <typename T> void operator()(T* positionData) const
    {
        using Vec = typename T::ValueType::value_type;
        using Base = typename Vec::BaseType;
        if (!target)
        {
            return;
        }

        // The cast is to the very type of the mesh's own positions: a direction mesh with double
        // positions does not serve a mesh with float ones and ends in the exception below.
        const T* directionPositions = runTimeCast<const T>(directionData.get());
        if (directionPositions)
        {
            // Vertices are paired by index, so the two arrays must be equally long.
            if (method == DirectionMesh &&
                directionPositions->readable().size() != positionData->readable().size())
            {
                throw InvalidArgumentException(
                    "MeshPrimitiveShrinkWrapOp: Direction mesh has incorrect number of vertices");
            }
        }
        else if (method == DirectionMesh)
        {
            throw InvalidArgumentException(boost::str(
                boost::format("MeshPrimitiveShrinkWrapOp: Direction mesh has no primitive variable "
                              "\"P\" of type \"%s\" ") %
                positionData->typeName()));
        }

        const MeshPrimitivePtr triangulated = MeshAlgo::triangulate(mesh.get());
        PrimitiveEvaluatorPtr meshEvaluator;
        PrimitiveEvaluator::ResultPtr meshResult;
        // Only the Normal method looks up the closest surface point, so the other methods skip
        // building this evaluator.
        if (method == Normal)
        {
            meshEvaluator = PrimitiveEvaluator::create(triangulated);
            meshResult = meshEvaluator->createResult();
        }
        const PrimitiveEvaluatorPtr targetEvaluator = PrimitiveEvaluator::create(target);
        // Two results, because the Both case needs the hits of both rays at the same time.
        const PrimitiveEvaluator::ResultPtr insideResult = targetEvaluator->createResult();
        const PrimitiveEvaluator::ResultPtr outsideResult = targetEvaluator->createResult();

        // Required whatever the method is, and tested before any position is written.
        if (!findVariable(mesh.get(), "N"))
        {
            throw InvalidArgumentException(
                "MeshPrimitiveShrinkWrapOp: MeshPrimitive has no primitive variable \"N\"");
        }
        // The normals as the evaluator's own copy of the triangulated mesh holds them.
        const PrimitiveVariable* normals =
            method == Normal ? findVariable(meshEvaluator->primitive().get(), "N") : nullptr;

        // Writable access comes last, after every copy of the mesh has been made: a reference
        // from writable() lasts only until the data is next copied.
        std::vector<Vec>& positions = positionData->writable();
        // The largest float as the limit, so that distance does not rule out a hit.
        const float maxDistance = std::numeric_limits<float>::max();
        for (size_t i = 0; i < positions.size(); ++i)
        {
            Vec& p = positions[i];
            // Rays are cast in float even when the positions are double, so a hit carries float
            // precision.
            const Imath::V3f origin(p);
            Vec d;
            switch (method)
            {
            case Normal:
                if (!meshEvaluator->closestPoint(origin, meshResult.get()))
                {
                    // Nothing to take a normal from: the vertex stays.
                    continue;
                }
                // The normal is interpolated at the closest point of the triangulated mesh, then
                // brought to unit length.
                d = Vec(normalized(meshResult->vectorPrimVar(*normals)));
                break;
            case XAxis:
                d = Vec(1, 0, 0);
                break;
            case YAxis:
                d = Vec(0, 1, 0);
                break;
            case ZAxis:
                d = Vec(0, 0, 1);
                break;
            // DirectionMesh: the checks above guarantee that directionPositions is set and has an
            // entry for i.
            default:
                // From p = (0, 0, 1) to a direction vertex at (0, 0, 3) the difference (0, 0, 2)
                // becomes (0, 0, 1). Coinciding vertices give a zero direction.
                d = normalized(Vec(directionPositions->readable()[i] - p));
                break;
            }

            const Imath::V3f rayDirection(d);
            // Inside means against the axis: with XAxis the ray runs towards negative x, and with
            // Outside towards positive x.
            if (direction == Inside)
            {
                if (targetEvaluator->intersectionPoint(origin, -rayDirection, insideResult.get(),
                                                       maxDistance))
                {
                    p = Vec(insideResult->point());
                }
            }
            else if (direction == Outside)
            {
                if (targetEvaluator->intersectionPoint(origin, rayDirection, outsideResult.get(),
                                                       maxDistance))
                {
                    p = Vec(outsideResult->point());
                }
            }
            else
            {
                const bool inside = targetEvaluator->intersectionPoint(origin, -rayDirection,
                                                                       insideResult.get(), maxDistance);
                const bool outside = targetEvaluator->intersectionPoint(origin, rayDirection,
                                                                        outsideResult.get(), maxDistance);
                if (inside && outside)
                {
                    const Vec insidePoint(insideResult->point());
                    const Vec outsidePoint(outsideResult->point());
                    // Squared lengths order the same way as lengths, so no square root is needed.
                    const auto squared = [&p](const Vec& q)
                    {
                        const Base dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
                        return dx * dx + dy * dy + dz * dz;
                    };
                    // The nearer hit wins. With hits 2 behind and 3 ahead, 9 > 4 picks the inside
                    // point; at equal distance the comparison fails and the outside point is
                    // taken.
                    p = squared(outsidePoint) > squared(insidePoint) ? insidePoint : outsidePoint;
                }
                else if (inside)
                {
                    p = Vec(insideResult->point());
                }
                else if (outside)
                {
                    p = Vec(outsideResult->point());
                }
            }
        }
    }
};

// The target and direction meshes default to empty meshes rather than null.
MeshPrimitiveShrinkWrapOp::MeshPrimitiveShrinkWrapOp()
    : MeshPrimitiveOp("A MeshPrimitiveOp to shrink-wrap one mesh onto another"),
      m_targetMeshParameter(
          new MeshPrimitiveParameter("target", "The target mesh to shrink-wrap onto.", new MeshPrimitive)),
      m_directionParameter(new IntParameter(
          "direction", "The direction by which rays are cast to find the target mesh.", Both, Inside, Both,
          IntParameter::ValuePresets{{"Inside", Inside}, {"Outside", Outside}, {"Both", Both}}, true)),
      m_methodParameter(new IntParameter("method", "The method by which find the target mesh.", Normal,
                                         Normal, DirectionMesh,
                                         IntParameter::ValuePresets{{"Normal", Normal},
                                                                    {"X-axis", XAxis},
                                                                    {"Y-axis", YAxis},
                                                                    {"Z-axis", ZAxis},
                                                                    {"DirectionMesh", DirectionMesh}},
                                         true)),
      m_directionMeshParameter(new MeshPrimitiveParameter(
          "directionMesh", "The direction mesh to use when determining where to cast rays",
          new MeshPrimitive))
{
    parameters()->addParameter(m_targetMeshParameter);
    parameters()->addParameter(m_directionParameter);
    parameters()->addParameter(m_methodParameter);
    parameters()->addParameter(m_directionMeshParameter);
}

MeshPrimitiveShrinkWrapOp::~MeshPrimitiveShrinkWrapOp() = default;

void MeshPrimitiveShrinkWrapOp::modifyTypedPrimitive(MeshPrimitive* mesh, const CompoundObject*)
{
    const PrimitiveVariable* p = findVariable(mesh, "P");
    if (!p)
    {
        throw InvalidArgumentException(
            "MeshPrimitive has no primitive variable \"P\" in MeshPrimitiveShrinkWrapOp");
    }
    // The data object the mesh itself holds, not a copy: the worker's writes through it show up on
    // the mesh without being stored back.
    const DataPtr positions = p->data;
    if (!mesh->arePrimitiveVariablesValid())
    {
        throw InvalidArgumentException(
            "Mesh with invalid primitive variables given to MeshPrimitiveShrinkWrapOp");
    }

    // Without a target mesh there is nothing to wrap onto, so the input passes through unchanged
    // and no error is raised.
    const MeshPrimitive* target = runTimeCast<const MeshPrimitive>(m_targetMeshParameter->getValue());
    if (!target)
    {
        return;
    }
    if (!target->arePrimitiveVariablesValid())
    {
        throw InvalidArgumentException(
            "Target mesh with invalid primitive variables given to MeshPrimitiveShrinkWrapOp");
    }
    // The target evaluator is built on this triangulated version, and the mesh held by the
    // parameter is not modified.
    const MeshPrimitivePtr triangulatedTarget = MeshAlgo::triangulate(target);

    const int direction = m_directionParameter->getNumericValue();
    const int method = m_methodParameter->getNumericValue();

    DataPtr directionData;
    // The direction mesh is fetched and validated for this method alone; under any other, a bad
    // one goes unnoticed.
    if (method == DirectionMesh)
    {
        const MeshPrimitive* directionMesh =
            runTimeCast<const MeshPrimitive>(m_directionMeshParameter->getValue());
        if (!directionMesh)
        {
            throw InvalidArgumentException("No direction mesh given to MeshPrimitiveShrinkWrapOp");
        }
        if (!directionMesh->arePrimitiveVariablesValid())
        {
            throw InvalidArgumentException(
                "Direction mesh with invalid primitive variables given to MeshPrimitiveShrinkWrapOp");
        }
        const PrimitiveVariable* directionP = findVariable(directionMesh, "P");
        if (!directionP)
        {
            throw InvalidArgumentException(
                "Direction mesh has no primitive variable \"P\" in MeshPrimitiveShrinkWrapOp");
        }
        directionData = directionP->data;
    }

    // The values fill the members in the order they are declared, so reordering the fields of
    // ShrinkWrapFn means changing this line. The int fields direction and method would swap
    // without a compile error.
    ShrinkWrapFn worker{mesh, triangulatedTarget, directionData, direction, method};
    ShrinkWrapFn::ErrorHandler errorHandler;
    // Only float and double 3D vector data reaches the worker; any other type goes to the error
    // handler, which throws.
    despatchTypedData<ShrinkWrapFn, TypeTraits::IsFloatVec3VectorTypedData, ShrinkWrapFn::ErrorHandler>(
        positions.get(), worker, errorHandler);
}

} // namespace ZedraScene
