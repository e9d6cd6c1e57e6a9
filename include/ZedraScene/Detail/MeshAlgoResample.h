#pragma once

#include "ZedraScene/Export.h"

// The per-face and per-vertex averaging behind mesh primitive-variable resampling. Each functor is
// applied to unindexed vector data through `Zedra::despatchTypedData`, filtered by
// `Detail::IsArithmeticVectorTypedData` with `Zedra::Detail::DespatchTypedDataExceptionError`,
// and returns new data of the input's type (2- and 3-vectors keep their interpretation); the
// input and the mesh are only read.
//
// Means do not wrap: integers sum in 64 bits (64-bit integers in 128), half in float, and each
// mean is converted back once after a division that truncates toward zero. Floating types sum in
// their own type, so their results are fixed to the bit. Before any work each functor checks that
// the data reaches every element it reads and that the topology is consistent, and refuses
// anything else with `Zedra::InvalidArgumentException`.

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Zedra/Canceller.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/TypedData.h"

namespace ZedraScene
{
namespace Detail
{

/// Vertex or Varying data to one mean per face, read through the vertex ids. A face without
/// vertices gets the element type's zero. Polls the canceller at every face.
struct ZEDRASCENE_API MeshVertexToUniform
{
    using ReturnType = Zedra::DataPtr;

    MeshVertexToUniform(const MeshPrimitive* mesh, const Zedra::Canceller* canceller)
        : mesh(mesh), canceller(canceller)
    {
    }
    template <typename T> ReturnType operator()(const T* data);

    const MeshPrimitive* mesh;
    const Zedra::Canceller* canceller;
};

/// FaceVarying data to one mean per face, each face averaging its own run of values. A face
/// without vertices gets the element type's zero. Polls the canceller at every face.
struct ZEDRASCENE_API MeshFaceVaryingToUniform
{
    using ReturnType = Zedra::DataPtr;

    MeshFaceVaryingToUniform(const MeshPrimitive* mesh, const Zedra::Canceller* canceller)
        : mesh(mesh), canceller(canceller)
    {
    }
    template <typename T> ReturnType operator()(const T* data);

    const MeshPrimitive* mesh;
    const Zedra::Canceller* canceller;
};

/// Uniform data to one mean per vertex, of the faces around it, each use of a vertex counting
/// once. A vertex no face uses gets zero for integer types and NaN for floating ones. Polls the
/// canceller at every face.
struct ZEDRASCENE_API MeshUniformToVertex
{
    using ReturnType = Zedra::DataPtr;

    MeshUniformToVertex(const MeshPrimitive* mesh, const Zedra::Canceller* canceller)
        : mesh(mesh), canceller(canceller)
    {
    }
    template <typename T> ReturnType operator()(const T* data);

    const MeshPrimitive* mesh;
    const Zedra::Canceller* canceller;
};

/// FaceVarying data to one mean per vertex, of its face-vertices; data shorter than the
/// face-vertices is read as far as it goes. Unused vertices as for `MeshUniformToVertex`. Polls the
/// canceller every 1000 or so values.
struct ZEDRASCENE_API MeshFaceVaryingToVertex
{
    using ReturnType = Zedra::DataPtr;

    MeshFaceVaryingToVertex(const MeshPrimitive* mesh, const Zedra::Canceller* canceller)
        : mesh(mesh), canceller(canceller)
    {
    }
    template <typename T> ReturnType operator()(const T* data);

    const MeshPrimitive* mesh;
    const Zedra::Canceller* canceller;
};

/// One value per face-vertex from `data` of Uniform, Vertex or Varying `interpolation`: a face's
/// value repeated over its corners, or each corner's vertex's value; new data of `data`'s type
/// and interpretation. Any vector type is accepted, an index array included. The caller checks
/// that `data` fits the mesh and that the topology is consistent; `FaceVaryingPromotionOp` runs
/// it for each variable it converts.
Zedra::DataPtr promoteToFaceVarying(const MeshPrimitive* mesh, PrimitiveVariable::Interpolation interpolation,
                                    const Zedra::Data* data);

} // namespace Detail
} // namespace ZedraScene
