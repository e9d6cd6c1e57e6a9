#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/Canceller.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathVec.h>

#include <string>
#include <utility>
#include <vector>

namespace ZedraScene
{

/// Algorithms on polygon meshes. They read their mesh and return new data, except where a
/// function says it changes the mesh in place.
///
/// Every function keeps this contract:
/// - The canceller may be null (only `calculateTangents` takes none). It is polled between steps
///   of the work, and a triggered one throws `Zedra::Cancelled`.
/// - A function that throws, `Zedra::Cancelled` included, has changed nothing: the meshes it reads
///   are never written, and `reverseWinding`, `reorderVertices` and `resamplePrimitiveVariable`
///   check everything, or compute aside, before they change the mesh or the variable.
/// - The results do not depend on the number of threads: the parallel work (`deleteFaces`,
///   `segment`, `distributePoints`) computes each value from its own inputs and gathers the parts
///   in a fixed order.
namespace MeshAlgo
{

// --- Editing: triangulation, winding, face deletion ---------------------------------------------

/// A new mesh in which every face is cut into a fan of triangles from its first corner, with no
/// geometric test. Uniform values repeat on the triangles of their face, FaceVarying values follow
/// their corners, and everything else is kept. The vertex count is the input's. A mesh of
/// triangles only comes back as a copy.
///
/// Throws `Zedra::InvalidArgumentException` for invalid primitive variables and for a missing
/// "P" or one that is not V3f or V3d vector data, and `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API MeshPrimitivePtr triangulate(const MeshPrimitive* mesh,
                                            const Zedra::Canceller* canceller = nullptr);

/// Reverses the corner order of every face in place, FaceVarying variables with it; a data or
/// index object shared by several variables is reversed once. Everything is checked before the
/// mesh changes, so a failure or a cancellation leaves it as it was.
///
/// Throws `Zedra::Exception` "Expected VectorTypedData" for FaceVarying data that is a single
/// value, `Zedra::InvalidArgumentException` for FaceVarying arrays shorter than the face-vertices,
/// for unknown data types and for vertex ids that do not match the face sizes, and
/// `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API void reverseWinding(MeshPrimitive* mesh, const Zedra::Canceller* canceller = nullptr);

/// A new mesh without the faces whose Uniform int, bool or float flag is set (not zero; NaN is
/// set), or with `invert` only those. Vertices no remaining face uses go, the others are numbered
/// densely in their old order, and every variable, the corners and the creases follow. Constant
/// variables are shared with the input.
///
/// Throws `Zedra::InvalidArgumentException` for a flag variable that is not Uniform int, bool or
/// float vector data with one flag per face, for an invalid primitive variable and for vertex ids
/// outside the vertices, and `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API MeshPrimitivePtr deleteFaces(const MeshPrimitive* mesh, const PrimitiveVariable& facesToDelete,
                                            bool invert = false, const Zedra::Canceller* canceller = nullptr);

// --- Merging and segmentation -------------------------------------------------------------------

/// One new mesh holding the faces of every mesh of the list in order, each later mesh's vertices
/// numbered after those before it; corners and creases come along. Variables combine by name: a
/// variable of the same name, type and interpolation on both sides is joined, and values a side
/// lacks are filled with defaults (zero, false, empty texts and boxes, identity matrices and
/// quaternions). Constant variables and the subdivision interpolation are the first mesh's.
///
/// Throws `Zedra::InvalidArgumentException`, before any work, for an empty list or a null entry,
/// for a non-Constant variable without data, for a mesh whose face sizes do not add up to its
/// vertex ids or whose ids lie outside its vertices, for a non-Constant variable of vector data
/// that is not valid on its own mesh, for a result of more than 2147483647 faces, vertices or
/// face-vertices, and for a variable holding more values than the merged mesh has elements for it;
/// and `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API MeshPrimitivePtr merge(const std::vector<const MeshPrimitive*>& meshes,
                                      const Zedra::Canceller* canceller = nullptr);

/// One new mesh per key, slot i holding the faces whose value of `primitiveVariable` (a Uniform
/// variable of the mesh, found by content) is keys[i]; a key no face carries gets a mesh without
/// faces. Without keys, every distinct value of the variable's data is a key, in order of first
/// occurrence. NaN matches only NaN and +0 matches -0. The work runs in parallel; the slots are the
/// same for any number of threads.
///
/// Throws `Zedra::InvalidArgumentException` when no variable of the mesh equals
/// `primitiveVariable`, for keys of another type, and for a variable that is not Uniform with one
/// value per face; `Zedra::Exception` for a variable type that cannot key a segmentation; and
/// `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API std::vector<MeshPrimitivePtr> segment(const MeshPrimitive* mesh,
                                                     const PrimitiveVariable& primitiveVariable,
                                                     const Zedra::Data* keys = nullptr,
                                                     const Zedra::Canceller* canceller = nullptr);

// --- Connectivity ------------------------------------------------------------------------------

/// For every vertex, the vertices joined to it by a face edge, as a compressed adjacency list:
/// first the neighbours of each vertex in ascending order, vertex after vertex; second one end
/// offset per vertex, so that the neighbours of vertex v run from the previous offset (0 for the
/// first vertex) up to offsets[v]. There is one range per element of "P", which must be Vertex
/// `V3fVectorData`; a vertex no face uses has an empty range. A face that repeats a vertex on
/// consecutive corners makes it its own neighbour.
///
/// Throws `Zedra::InvalidArgumentException` without a suitable "P", for a vertex id outside "P"
/// and for face sizes that do not match the vertex ids, and `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API std::pair<Zedra::IntVectorDataPtr, Zedra::IntVectorDataPtr>
connectedVertices(const MeshPrimitive* mesh, const Zedra::Canceller* canceller = nullptr);

/// Renumbers the vertices and faces of a connected manifold mesh, in place, in an order that
/// depends only on its connectivity, the cyclic order of each face and the three vertices given:
/// the one face holding `id0`, `id1` and `id2` becomes face 0, `id0` becomes vertex 0, and the
/// rest follows from a depth-first walk across shared edges. When `id1` does not follow `id0` in
/// that face, every face comes out with its winding reversed. Corners, creases and every Uniform,
/// Vertex, Varying and FaceVarying variable follow; an indexed variable keeps its data and gets
/// new indices, and objects shared by several variables stay shared.
///
/// Throws `Zedra::InvalidArgumentException` for a mesh without faces or with fewer than three
/// vertices, a non-manifold edge, ids that do not pick out exactly one face, a mesh that is not
/// connected, topology ids outside the vertices, and a variable that is invalid or holds no
/// vector data; `Zedra::Cancelled` when cancelled. The mesh is unchanged whenever it throws.
ZEDRASCENE_API void reorderVertices(MeshPrimitive* mesh, int id0, int id1, int id2,
                                    const Zedra::Canceller* canceller = nullptr);

// --- Normals, areas and distortion --------------------------------------------------------------

/// Normals from the Vertex `V3fVectorData` variable `position`: one per face for Uniform, one per
/// position value for Vertex, as new V3f data with the interpretation Normal and no indices. A
/// face normal comes from the face's first three corners a, b, c as the unit vector along
/// (P[c] - P[b]) x (P[a] - P[b]), and is zero when they are collinear or the face has fewer than
/// three; a vertex normal is the normalised sum of the face normals of each use of the vertex,
/// zero for a vertex no face uses.
///
/// Throws `Zedra::InvalidArgumentException` when there is no such position variable or it does
/// not reach every vertex id, for another interpolation, and for face sizes that do not match
/// the vertex ids; `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API PrimitiveVariable calculateNormals(const MeshPrimitive* mesh,
                                                  PrimitiveVariable::Interpolation interpolation,
                                                  const std::string& position,
                                                  const Zedra::Canceller* canceller = nullptr);

/// The area of every face, from the Vertex `V3fVectorData` variable `position` (Newell's vector
/// area, in single precision), as a Uniform `FloatVectorData` variable.
///
/// Throws `Zedra::InvalidArgumentException` when there is no such position variable or it does
/// not reach every vertex id, and for face sizes that do not match the vertex ids;
/// `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API PrimitiveVariable calculateFaceArea(const MeshPrimitive* mesh, const std::string& position,
                                                   const Zedra::Canceller* canceller = nullptr);

/// The area of every face in texture space, from the `V2fVectorData` variable `uvSet` of Vertex
/// or else FaceVarying interpolation, indexed or not, as a Uniform `FloatVectorData` variable.
/// `position` is not used.
///
/// Throws `Zedra::InvalidArgumentException` when there is no such uv variable or it does not
/// reach every vertex id or face-vertex, and for face sizes that do not match the vertex ids;
/// `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API PrimitiveVariable calculateFaceTextureArea(const MeshPrimitive* mesh, const std::string& uvSet,
                                                          const std::string& position,
                                                          const Zedra::Canceller* canceller = nullptr);

/// How much `position` is stretched (positive) or compressed (negative) against
/// `referencePosition`, averaged from the edges: first per vertex, a Vertex `FloatVectorData`
/// variable with one value per position value; second per value of the FaceVarying
/// `V2fVectorData` variable `uvSet`, split by the direction of each edge in texture space, a
/// FaceVarying `V2fVectorData` variable carrying a copy of the uv indices.
///
/// Throws `Zedra::InvalidArgumentException` when either position variable is not Vertex
/// `V3fVectorData` reaching every vertex id, or the uv variable is not FaceVarying
/// `V2fVectorData` reaching every face-vertex, tested in that order, and for face sizes that do
/// not match the vertex ids; `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API std::pair<PrimitiveVariable, PrimitiveVariable>
calculateDistortion(const MeshPrimitive* mesh, const std::string& uvSet, const std::string& referencePosition,
                    const std::string& position, const Zedra::Canceller* canceller = nullptr);

// --- Resampling and tangents -------------------------------------------------------------------

/// Rewrites `variable` in place to hold the values of `interpolation` on `mesh`: means of all
/// values (to Constant), of a face's values (to Uniform) or of the values around a vertex (to
/// Vertex or Varying); copies of a constant, or of a face's or vertex's value at each face-vertex
/// (to FaceVarying); Vertex and Varying are only relabelled. An indexed variable keeps its data
/// and gets converted indices where values are only copied (Vertex to Varying; Uniform, Vertex or
/// Varying to FaceVarying), and is expanded otherwise. A Constant broadcasts only float, int,
/// string, V2f, V3f and Color3f single values, keeping their interpretation. The means take the
/// 23 arithmetic vector types and do not wrap; no data object is ever written.
///
/// Throws `Zedra::InvalidArgumentException` for an Invalid source or target, a variable that is
/// not valid on the mesh, a Constant that cannot be broadcast, the mean of no values and data of
/// a type the route does not take; `Zedra::Exception` "Primitive variable "tmpPrimVar" is not
/// valid." for a variable that does not fit the mesh on the way to FaceVarying; `Zedra::Cancelled`
/// when cancelled. The variable is unchanged whenever it throws.
ZEDRASCENE_API void resamplePrimitiveVariable(const MeshPrimitive* mesh, PrimitiveVariable& variable,
                                              PrimitiveVariable::Interpolation interpolation,
                                              const Zedra::Canceller* canceller = nullptr);

/// A unit tangent along u and a unit bitangent along v for every stored value of the V2f
/// texture-coordinate variable `uvSet` (FaceVarying, Vertex or Varying, indexed or not), both
/// perpendicular to the surface normal, from the triangle each face corner makes with the next
/// two corners of its face, summed per stored value. With `orthoTangents` the bitangent is also
/// made perpendicular to the tangent; the tangent's sign makes the frame right-handed, or
/// left-handed with `leftHanded`. The results have the uv variable's interpolation and share its
/// index object.
///
/// Throws `Zedra::InvalidArgumentException` without a Vertex `V3fVectorData` `position` that
/// reaches every vertex id, without a `V2fVectorData` `uvSet`, for another interpolation of it,
/// for uv data or indices that do not fit the mesh, and for face sizes that do not match the
/// vertex ids; `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API std::pair<PrimitiveVariable, PrimitiveVariable>
calculateTangentsFromUV(const MeshPrimitive* mesh, const std::string& uvSet, const std::string& position,
                        bool orthoTangents, bool leftHanded, const Zedra::Canceller* canceller = nullptr);

/// `calculateTangentsFromUV` with a right-handed frame and no canceller; note the order of the
/// arguments.
ZEDRASCENE_API std::pair<PrimitiveVariable, PrimitiveVariable> calculateTangents(const MeshPrimitive* mesh,
                                                                                 const std::string& uvSet,
                                                                                 bool orthoTangents,
                                                                                 const std::string& position);

/// Vertex tangents and bitangents from the positions and the Vertex normals `normal`: the
/// tangent points from each vertex toward the centroid of the last face, in face order, that
/// uses it; the bitangent is normal x tangent; with `orthoTangents` the tangent becomes
/// bitangent x normal (normal x bitangent with `leftHanded`), and without it `leftHanded`
/// negates the tangent. A vertex no face uses gets zero vectors. The normals are used as stored.
///
/// Throws `Zedra::InvalidArgumentException` without Vertex `V3fVectorData` positions reaching
/// every vertex id, without `V3fVectorData` normals, for normals of another interpolation or
/// another length than the positions; `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API std::pair<PrimitiveVariable, PrimitiveVariable>
calculateTangentsFromPrimitiveCentroid(const MeshPrimitive* mesh, const std::string& position,
                                       const std::string& normal, bool orthoTangents, bool leftHanded,
                                       const Zedra::Canceller* canceller = nullptr);

/// As `calculateTangentsFromPrimitiveCentroid`, the tangent starting along the edge to the
/// vertex's lowest-numbered neighbour (from `connectedVertices`, which needs a Vertex "P" with as
/// many values as the positions).
ZEDRASCENE_API std::pair<PrimitiveVariable, PrimitiveVariable>
calculateTangentsFromFirstEdge(const MeshPrimitive* mesh, const std::string& position,
                               const std::string& normal, bool orthoTangents, bool leftHanded,
                               const Zedra::Canceller* canceller = nullptr);

/// As `calculateTangentsFromFirstEdge`, the tangent starting toward the midpoint of the vertex's
/// two lowest-numbered neighbours (the one neighbour when there is only one).
ZEDRASCENE_API std::pair<PrimitiveVariable, PrimitiveVariable>
calculateTangentsFromTwoEdges(const MeshPrimitive* mesh, const std::string& position,
                              const std::string& normal, bool orthoTangents, bool leftHanded,
                              const Zedra::Canceller* canceller = nullptr);

// --- Point distribution -------------------------------------------------------------------------

/// Scatters points over the surface with a blue-noise pattern laid out in the texture space of
/// `uvSet` (`V2fVectorData`, FaceVarying or Vertex) shifted by `offset`: about `density` points per
/// unit of surface area as measured on `position`, placed on "P" of the triangulated mesh. The
/// float variable `densityMask` (1 everywhere when the mesh has none) thins them progressively:
/// a point is kept where the mask reaches its threshold in [0, 1). Faces are shared out over
/// threads; the points come out face by face in face order, the same for any number of threads.
/// A face with no area in texture space and some area on the surface, or with uvs that are not
/// finite or beyond 2^31 cells, gets no points.
///
/// Throws `Zedra::InvalidArgumentException` for a negative or non-finite density, a null mesh, a
/// missing or non-V3f `position`, a mesh that cannot be triangulated, a missing uv set, and the
/// errors of the areas and the mesh evaluator; `Zedra::Exception` when the mask is not float data;
/// `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API PointsPrimitivePtr distributePoints(const MeshPrimitive* mesh, float density,
                                                   const Imath::V2f& offset, const std::string& densityMask,
                                                   const std::string& uvSet, const std::string& position,
                                                   const Zedra::Canceller* canceller = nullptr);

} // namespace MeshAlgo

} // namespace ZedraScene
