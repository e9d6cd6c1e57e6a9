// The ready-made meshes of MeshPrimitive: box, sphere and plane.

#include "ZedraScene/MeshPrimitive.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Zedra;
using Imath::V2f;
using Imath::V3f;

namespace ZedraScene
{

namespace
{

/// A count rounded half away from zero, plus one and raised to `minimum`. Arguments outside the
/// callers' contract (negative, infinite or NaN) give the minimum instead of a wrapped count.
unsigned divisionCount(float divisions, unsigned minimum)
{
    // The negated comparison also catches NaN, for which `>=` is false; positive infinity passes
    // it and is caught by the second test.
    if (!(divisions >= 0.0f) || !std::isfinite(divisions))
    {
        return minimum;
    }
    // n divisions need n + 1 rows or columns of samples: 4.5 rounds to 5 and gives 6.
    const float rounded = std::round(divisions) + 1.0f;
    // As a float this literal rounds up to 4294967296, so any value that gets past the test fits
    // the unsigned conversion below.
    if (rounded >= 4294967295.0f)
    {
        return 4294967295u;
    }
    return std::max(unsigned(rounded), minimum);
}

V2fVectorDataPtr uvData(std::vector<V2f>&& values)
{
    return new V2fVectorData(std::move(values), GeometricData::UV);
}

} // namespace

// Six quads share eight corner points. Texture coordinates and normals differ between the faces
// that meet at a corner, so both are stored per face-vertex, through index lists of 24 entries
// that run parallel to the vertex ids.
MeshPrimitivePtr MeshPrimitive::createBox(const Imath::Box3f& box)
{
    const V3f& mn = box.min;
    const V3f& mx = box.max;
    // The id lists below depend on this order: corners 0 to 3 lie at min.z and 4 to 7 at max.z.
    V3fVectorDataPtr p = new V3fVectorData(std::vector<V3f>{
        V3f(mn.x, mn.y, mn.z), V3f(mx.x, mn.y, mn.z), V3f(mx.x, mx.y, mn.z), V3f(mn.x, mx.y, mn.z),
        V3f(mx.x, mn.y, mx.z), V3f(mx.x, mx.y, mx.z), V3f(mn.x, mn.y, mx.z), V3f(mn.x, mx.y, mx.z)});

    IntVectorDataPtr verticesPerFace = new IntVectorData(std::vector<int>(6, 4));
    // Each face runs counter-clockwise seen from outside. For z = max.z, corners 4, 5, 7, 6 are
    // (max, min), (max, max), (min, max), (min, min) in x and y, a counter-clockwise turn about
    // +z.
    IntVectorDataPtr vertexIds = new IntVectorData(std::vector<int>{
        3, 2, 1, 0, // z = min.z
        1, 2, 5, 4, // x = max.x
        4, 5, 7, 6, // z = max.z
        6, 7, 3, 0, // x = min.x
        2, 3, 7, 5, // y = max.y
        0, 1, 4, 6, // y = min.y
    });

    // The box is unfolded into a cross, so a corner on a cut edge can need several coordinates:
    // corner 3 uses entry 4 in the first face and entry 12 in the fourth.
    V2fVectorDataPtr uvs = uvData(
        {V2f(0.375f, 0.0f), V2f(0.625f, 0.0f), V2f(0.375f, 0.25f), V2f(0.625f, 0.25f), V2f(0.375f, 0.5f),
         V2f(0.625f, 0.5f), V2f(0.375f, 0.75f), V2f(0.625f, 0.75f), V2f(0.375f, 1.0f), V2f(0.625f, 1.0f),
         V2f(0.125f, 0.0f), V2f(0.875f, 0.0f), V2f(0.125f, 0.25f), V2f(0.875f, 0.25f)});
    // Entry k belongs to entry k of the vertex ids, so reordering faces or corners there means
    // reordering these too.
    IntVectorDataPtr uvIndices = new IntVectorData(std::vector<int>{
        4, 5, 7, 6, 11, 13, 3, 1, 1, 3, 2, 0, 0, 2, 12, 10, 5, 4, 2, 3, 6, 7, 9, 8,
    });

    V3fVectorDataPtr normals = new V3fVectorData(std::vector<V3f>{V3f(0, 0, 1), V3f(0, 0, -1), V3f(0, 1, 0),
                                                                  V3f(0, -1, 0), V3f(1, 0, 0), V3f(-1, 0, 0)},
                                                 GeometricData::Normal);
    // One outward normal per face, repeated for each of its four face-vertices.
    const int faceNormals[6] = {1, 4, 0, 5, 2, 3};
    IntVectorDataPtr normalIndices = new IntVectorData;
    std::vector<int>& normalIndicesWritable = normalIndices->writable();
    for (int normal : faceNormals)
    {
        normalIndicesWritable.insert(normalIndicesWritable.end(), 4, normal);
    }

    MeshPrimitivePtr result = new MeshPrimitive(verticesPerFace, vertexIds, "linear", p);
    result->variables["uv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, uvs, uvIndices);
    result->variables["N"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, normals, normalIndices);
    return result;
}

// Samples rows from zMin to zMax and columns from angle 0 to thetaMax degrees, then joins
// neighbouring rows with quads, or with triangles at a pole. zMin and zMax are heights on a unit
// sphere, from -1 to 1, and are not scaled by the radius.
MeshPrimitivePtr MeshPrimitive::createSphere(float radius, float zMin, float zMax, float thetaMax,
                                             const Imath::V2i& divisions, const Canceller* canceller)
{
    const float pi = float(M_PI);
    const float phiMin = std::asin(zMin);
    const float phiMax = std::asin(zMax);
    // The x count spans pole to pole and a partial range gets its share: 20 divisions from zMin 0
    // to zMax 1 give 10 segments and 11 rows. The minimum of 4 also keeps the later division by
    // vSegments away from zero.
    const unsigned rows = divisionCount(float(divisions.x) * (phiMax - phiMin) / pi, 4);
    const float thetaRad = thetaMax / 180.0f * pi;
    // The y count spans a whole turn: 40 divisions with a thetaMax of 180 give 20 segments and 21
    // columns.
    const unsigned columns = divisionCount(float(divisions.y) * thetaRad / (2.0f * pi), 7);
    const unsigned uSegments = columns - 1;
    const unsigned vSegments = rows - 1;
    // These comparisons are exact. Any other sweep keeps separate points at both ends, and any
    // other height keeps a full ring instead of a single pole point.
    const bool fullCircle = thetaMax == 360.0f;
    const bool bottomPole = zMin == -1.0f;
    const bool topPole = zMax == 1.0f;

    std::vector<V3f> points;
    std::vector<V2f> uvs;
    // Where each row's points and texture coordinates start.
    std::vector<int> rowPointStart(rows);
    std::vector<int> rowUVStart(rows);

    for (unsigned i = 0; i < rows; ++i)
    {
        const float v = float(i) / float(vSegments);
        // Rows are spaced evenly in angle, not in height, which keeps the bands equally wide along
        // the surface.
        const float phi = (1.0f - v) * phiMin + v * phiMax;
        const float z = radius * std::sin(phi);
        const float ringRadius = radius * std::cos(phi);
        const bool poleRow = (i == 0 && bottomPole) || (i == vSegments && topPole);
        // Rows differ in length, so their starts are recorded before they are filled. With 6
        // segments on a full circle, a pole row adds 1 point and 6 coordinates, an ordinary row 6
        // points and 7 coordinates.
        rowPointStart[i] = int(points.size());
        rowUVStart[i] = int(uvs.size());
        for (unsigned j = 0; j < columns; ++j)
        {
            Canceller::check(canceller);
            float u = float(j) / float(uSegments);
            if (poleRow)
            {
                // Each pole triangle has its own coordinate in the middle of its segment; with 6
                // segments the first lies at u = 1/12.
                u += 0.5f / float(uSegments);
            }
            // On a full circle the last column falls on the first, so its point is left out. Its
            // coordinate at u = 1 is still stored, or the texture would run backwards across the
            // seam.
            const bool givesPoint = poleRow ? j == 0 : !(fullCircle && j == columns - 1);
            if (givesPoint)
            {
                points.push_back(
                    V3f(std::cos(u * thetaRad) * ringRadius, std::sin(u * thetaRad) * ringRadius, z));
            }
            if (!(poleRow && j == columns - 1))
            {
                uvs.push_back(V2f(u, v));
            }
        }
    }

    // Wrapping by this size closes a full circle: with 6 segments, j = 5 joins point 5 to point 0.
    // On a partial sweep j + 1 stays below it and nothing wraps.
    const unsigned ringSize = fullCircle ? uSegments : columns;
    std::vector<int> verticesPerFace;
    std::vector<int> vertexIds;
    std::vector<int> uvIndices;
    for (unsigned i = 0; i < vSegments; ++i)
    {
        const int ring = rowPointStart[i];
        const int next = rowPointStart[i + 1];
        const int r = rowUVStart[i];
        const int rNext = rowUVStart[i + 1];
        for (unsigned j = 0; j < uSegments; ++j)
        {
            const int j0 = int(j % ringSize);
            const int j1 = int((j + 1) % ringSize);
            // Coordinates are not wrapped, because their rows keep the extra column at u = 1.
            const int ju = int(j);
            if (i == 0 && bottomPole)
            {
                verticesPerFace.push_back(3);
                // This is the quad order with its lower edge shrunk to the pole, so the triangle
                // keeps the same facing.
                vertexIds.insert(vertexIds.end(), {ring, next + j1, next + j0});
                uvIndices.insert(uvIndices.end(), {r + ju, rNext + ju + 1, rNext + ju});
            }
            else if (i == rows - 2 && topPole)
            {
                // Only the band that ends at the top pole row gets here. With at least 4 rows it
                // is never also the first band.
                verticesPerFace.push_back(3);
                vertexIds.insert(vertexIds.end(), {ring + j0, ring + j1, next});
                uvIndices.insert(uvIndices.end(), {r + ju, r + ju + 1, rNext + ju});
            }
            else
            {
                verticesPerFace.push_back(4);
                vertexIds.insert(vertexIds.end(), {ring + j0, ring + j1, next + j1, next + j0});
                uvIndices.insert(uvIndices.end(), {r + ju, r + ju + 1, rNext + ju + 1, rNext + ju});
            }
        }
    }

    // The points are copied here because the vector itself is moved into the normals below.
    V3fVectorDataPtr p = new V3fVectorData(points);
    MeshPrimitivePtr result = new MeshPrimitive(new IntVectorData(std::move(verticesPerFace)),
                                                new IntVectorData(std::move(vertexIds)), "linear", p);
    // The normals of a sphere about the origin are its points, here of length `radius`.
    result->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex,
                                               new V3fVectorData(std::move(points), GeometricData::Normal));
    result->variables["uv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, uvData(std::move(uvs)),
                                                new IntVectorData(std::move(uvIndices)));
    return result;
}

// Lays a grid of quads at z = 0, with points stored row by row along x and normals towards +z.
MeshPrimitivePtr MeshPrimitive::createPlane(const Imath::Box2f& bound, const Imath::V2i& divisions,
                                            const Canceller* canceller)
{
    const int dx = divisions.x;
    const int dy = divisions.y;
    // With zero size, every point of an empty bound falls on bound.min.
    const V2f size = bound.isEmpty() ? V2f(0.0f) : bound.size();

    std::vector<V3f> points;
    std::vector<V2f> uvs;
    // Both loops include their end, since n quads need n + 1 lines of points: 2 by 1 divisions
    // give 6 points and 2 quads.
    for (int i = 0; i <= dy; ++i)
    {
        Canceller::check(canceller);
        for (int j = 0; j <= dx; ++j)
        {
            points.push_back(V3f(bound.min.x + float(j) * size.x / float(dx),
                                 bound.min.y + float(i) * size.y / float(dy), 0.0f));
            uvs.push_back(V2f(float(j) * (1.0f / float(dx)), float(i) * (1.0f / float(dy))));
        }
    }

    IntVectorDataPtr verticesPerFace = new IntVectorData;
    IntVectorDataPtr vertexIds = new IntVectorData;
    std::vector<int>& faceSizes = verticesPerFace->writable();
    std::vector<int>& ids = vertexIds->writable();
    for (int i = 0; i < dy; ++i)
    {
        Canceller::check(canceller);
        for (int j = 0; j < dx; ++j)
        {
            // Each row holds dx + 1 points. With dx = 2 the first quad is 0, 1, 4, 3,
            // counter-clockwise seen from +z.
            const int row = i * (dx + 1);
            const int nextRow = (i + 1) * (dx + 1);
            faceSizes.push_back(4);
            ids.insert(ids.end(), {row + j, row + j + 1, nextRow + j + 1, nextRow + j});
        }
    }

    // Read before the move below, after which the vector's size can't be relied on.
    const size_t numPoints = points.size();
    MeshPrimitivePtr result =
        new MeshPrimitive(verticesPerFace, vertexIds, "linear", new V3fVectorData(std::move(points)));
    // The face-vertex ids index the per-point coordinates directly.
    result->variables["uv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, uvData(std::move(uvs)), vertexIds);
    Canceller::check(canceller);
    result->variables["N"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new V3fVectorData(std::vector<V3f>(numPoints, V3f(0.0f, 0.0f, 1.0f)), GeometricData::Normal));
    return result;
}

} // namespace ZedraScene
