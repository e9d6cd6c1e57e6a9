#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"

#include "Zedra/Canceller.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ZedraScene
{

class ZEDRASCENE_API MeshPrimitive;
ZEDRA_DECLARE_PTR(MeshPrimitive)

/// A polygon mesh: each face given by its number of vertices and the ids of those vertices, the
/// name of the subdivision interpolation a renderer is to apply ("linear" by default, any text
/// accepted), and optional sharp corners and creases for subdivision surfaces.
///
/// Every setter stores copies of the arrays it is given and the mesh never changes a stored array
/// in place, so copies of a mesh may share arrays with it. A mesh without corners or creases holds
/// process-wide empty arrays in their place.
///
/// Saved as the container "MeshPrimitive" (version 0): the objects "verticesPerFace" and
/// "vertexIds", the unsigned value "numVertices", the string "interpolation", and the corner
/// objects "cornerIds" and "cornerSharpnesses" and crease objects "creaseLengths", "creaseIds" and
/// "creaseSharpnesses" only when there are any.
class ZEDRASCENE_API MeshPrimitive : public Primitive
{
public:
    ZEDRA_DECLARE_OBJECT(MeshPrimitive, Primitive)

    /// Walks the faces: the current face's vertex count, its first vertex id and the index of its
    /// first face-vertex. Valid while the topology is not replaced.
    class FaceIterator
    {
    public:
        FaceIterator(const int* verticesPerFace, const int* vertexIds, int faceVaryingOffset)
            : m_verticesPerFace(verticesPerFace), m_vertexIds(vertexIds),
              m_faceVaryingOffset(faceVaryingOffset)
        {
        }

        /// The number of vertices of the current face.
        int numVertices() const { return *m_verticesPerFace; }
        /// The current face's vertex ids, `numVertices()` of them in winding order.
        const int* vertexIds() const { return m_vertexIds; }
        int faceVaryingOffset() const { return m_faceVaryingOffset; }

        FaceIterator& operator++()
        {
            const int n = *m_verticesPerFace;
            ++m_verticesPerFace;
            m_vertexIds += n;
            m_faceVaryingOffset += n;
            return *this;
        }
        FaceIterator operator++(int)
        {
            FaceIterator result = *this;
            ++*this;
            return result;
        }

        bool operator==(const FaceIterator& other) const
        {
            return m_verticesPerFace == other.m_verticesPerFace && m_vertexIds == other.m_vertexIds &&
                   m_faceVaryingOffset == other.m_faceVaryingOffset;
        }
        bool operator!=(const FaceIterator& other) const { return !(*this == other); }

    private:
        const int* m_verticesPerFace;
        const int* m_vertexIds;
        int m_faceVaryingOffset;
    };

    /// No faces, no vertices, interpolation "linear".
    MeshPrimitive();
    /// `setTopology`, then, when `p` is given, a copy of it with interpretation Point as the
    /// Vertex variable "P". The caller's `p` is not changed.
    MeshPrimitive(Zedra::ConstIntVectorDataPtr verticesPerFace, Zedra::ConstIntVectorDataPtr vertexIds,
                  const std::string& interpolation = "linear", Zedra::ConstV3fVectorDataPtr p = nullptr);
    ~MeshPrimitive() override;

    /// Replaces the topology with copies of the arrays and removes corners and creases. The vertex
    /// count becomes the largest id + 1. Throws `Zedra::Exception` for a negative id, a face of
    /// fewer than 3 vertices or ids that do not match the face sizes, and then changes nothing.
    /// Primitive variables are not touched.
    void setTopology(Zedra::ConstIntVectorDataPtr verticesPerFace, Zedra::ConstIntVectorDataPtr vertexIds,
                     const std::string& interpolation = "linear");
    /// Replaces the topology with copies of the arrays without any check, keeping corners and
    /// creases: for callers that built a consistent topology themselves.
    void setTopologyUnchecked(Zedra::ConstIntVectorDataPtr verticesPerFace,
                              Zedra::ConstIntVectorDataPtr vertexIds, size_t numVertices,
                              const std::string& interpolation = "linear");

    void setInterpolation(const std::string& interpolation);
    const std::string& interpolation() const { return m_interpolation; }

    size_t numFaces() const { return m_verticesPerFace->readable().size(); }
    const Zedra::IntVectorData* verticesPerFace() const { return m_verticesPerFace.get(); }
    const Zedra::IntVectorData* vertexIds() const { return m_vertexIds.get(); }

    /// The smallest and largest face sizes, 0 without faces. Computed once and cached; a topology
    /// stored unchecked that is inconsistent throws the exceptions of `setTopology` instead.
    /// Safe to call from many threads at once.
    int minVerticesPerFace() const;
    int maxVerticesPerFace() const;

    FaceIterator faceBegin() const;
    FaceIterator faceEnd() const;

    const Zedra::IntVectorData* cornerIds() const;
    const Zedra::FloatVectorData* cornerSharpnesses() const;
    /// Sets copies of the corner ids and one sharpness per id. Throws `Zedra::Exception` for an id
    /// outside the vertices or mismatched counts, and then changes nothing.
    void setCorners(const Zedra::IntVectorData* ids, const Zedra::FloatVectorData* sharpnesses);
    void removeCorners();

    const Zedra::IntVectorData* creaseLengths() const;
    const Zedra::IntVectorData* creaseIds() const;
    const Zedra::FloatVectorData* creaseSharpnesses() const;
    /// Sets copies of the creases: the number of ids of each crease (at least 2), the ids of all
    /// creases one after another, and one sharpness per crease. Throws `Zedra::Exception` for bad
    /// lengths, ids or counts, and then changes nothing.
    void setCreases(const Zedra::IntVectorData* lengths, const Zedra::IntVectorData* ids,
                    const Zedra::FloatVectorData* sharpnesses);
    void removeCreases();

    /// Constant 1, Uniform the faces, Vertex and Varying the vertices, FaceVarying the vertex ids.
    size_t variableSize(PrimitiveVariable::Interpolation interpolation) const override;
    /// The face sizes, the vertex ids and the interpolation; not the corners and creases.
    void topologyHash(Zedra::MurmurHash& h) const override;
    /// One `Renderer::mesh` call; corners and creases are not passed.
    void render(Renderer* renderer) const override;

    /// An axis-aligned box of 8 points and 6 quads with face-varying normals and texture
    /// coordinates.
    static MeshPrimitivePtr createBox(const Imath::Box3f& box);
    /// A latitude-longitude sphere cut at the heights `zMin` and `zMax` of the unit sphere and swept
    /// through `thetaMax` degrees; `divisions.x` counts divisions from pole to pole, `divisions.y`
    /// around a full circle. Throws `Zedra::Cancelled` when the canceller is triggered.
    static MeshPrimitivePtr createSphere(float radius, float zMin = -1.0f, float zMax = 1.0f,
                                         float thetaMax = 360.0f,
                                         const Imath::V2i& divisions = Imath::V2i(20, 40),
                                         const Zedra::Canceller* canceller = nullptr);
    /// A plane at z = 0 over `bound`, split into `divisions` quads. Throws `Zedra::Cancelled`
    /// when the canceller is triggered.
    static MeshPrimitivePtr createPlane(const Imath::Box2f& bound,
                                        const Imath::V2i& divisions = Imath::V2i(1, 1),
                                        const Zedra::Canceller* canceller = nullptr);

    static const unsigned int m_ioVersion = 0;

private:
    /// Checks the face sizes against the ids and caches the smallest and largest.
    void computeMinMaxVertsPerFace() const;

    Zedra::ConstIntVectorDataPtr m_verticesPerFace;
    Zedra::ConstIntVectorDataPtr m_vertexIds;
    size_t m_numVertices;
    std::string m_interpolation;
    /// The smallest face size in the high 32 bits and the largest in the low ones, kept in one word
    /// so that concurrent readers never see one half without the other; a largest of 0 means not
    /// yet computed.
    mutable std::atomic<std::uint64_t> m_faceSizes;

    Zedra::ConstIntVectorDataPtr m_cornerIds;
    Zedra::ConstFloatVectorDataPtr m_cornerSharpnesses;
    Zedra::ConstIntVectorDataPtr m_creaseLengths;
    Zedra::ConstIntVectorDataPtr m_creaseIds;
    Zedra::ConstFloatVectorDataPtr m_creaseSharpnesses;
};

} // namespace ZedraScene
