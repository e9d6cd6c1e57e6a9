#pragma once

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/Canceller.h"
#include "Zedra/TypedData.h"

#include <string>
#include <utility>
#include <vector>

namespace ZedraScene
{

/// Algorithms on polygon meshes. They read their mesh and return new data, except where a
/// function says it changes the mesh in place.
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
MeshPrimitivePtr triangulate(const MeshPrimitive* mesh, const Zedra::Canceller* canceller = nullptr);

/// Reverses the corner order of every face in place, FaceVarying variables with it; a data or
/// index object shared by several variables is reversed once. Everything is checked before the
/// mesh changes, so a failure or a cancellation leaves it as it was.
///
/// Throws `Zedra::Exception` "Expected VectorTypedData" for FaceVarying data that is a single
/// value, `Zedra::InvalidArgumentException` for FaceVarying arrays shorter than the face-vertices,
/// for unknown data types and for vertex ids that do not match the face sizes, and
/// `Zedra::Cancelled` when cancelled.
void reverseWinding(MeshPrimitive* mesh, const Zedra::Canceller* canceller = nullptr);

/// A new mesh without the faces whose Uniform int, bool or float flag is set (not zero; NaN is
/// set), or with `invert` only those. Vertices no remaining face uses go, the others are numbered
/// densely in their old order, and every variable, the corners and the creases follow. Constant
/// variables are shared with the input.
///
/// Throws `Zedra::InvalidArgumentException` for a flag variable that is not Uniform int, bool or
/// float vector data with one flag per face, for an invalid primitive variable and for vertex ids
/// outside the vertices, and `Zedra::Cancelled` when cancelled.
MeshPrimitivePtr deleteFaces(const MeshPrimitive* mesh, const PrimitiveVariable& facesToDelete,
                             bool invert = false, const Zedra::Canceller* canceller = nullptr);

// --- Merging and segmentation -------------------------------------------------------------------

/// One new mesh holding the faces of every mesh of the list in order, each later mesh's vertices
/// numbered after those before it; corners and creases come along. Variables combine by name: a
/// variable of the same name, type and interpolation on both sides is joined, and values a side
/// lacks are filled with defaults (zero, false, empty texts and boxes, identity matrices and
/// quaternions). Constant variables and the subdivision interpolation are the first mesh's.
///
/// Throws `Zedra::InvalidArgumentException` for an empty list or a null entry, for a non-Constant
/// variable without data, for a result of more than 2147483647 faces, vertices or face-vertices,
/// and for a variable holding more values than the merged mesh has elements for it; and
/// `Zedra::Cancelled` when cancelled.
MeshPrimitivePtr merge(const std::vector<const MeshPrimitive*>& meshes,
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
std::vector<MeshPrimitivePtr> segment(const MeshPrimitive* mesh, const PrimitiveVariable& primitiveVariable,
                                      const Zedra::Data* keys = nullptr,
                                      const Zedra::Canceller* canceller = nullptr);

} // namespace MeshAlgo

} // namespace ZedraScene
