// Triangulation, face deletion and winding reversal of meshes with six variables, beside
// OpenMesh doing the same work where it is installed, and a plain reversal loop.

#include "MeshWorkloads.h"

#include "ZedraScene/MeshAlgo.h"

#include <benchmark/benchmark.h>

#ifdef ZEDRA_HAVE_OPENMESH
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#endif

#include <algorithm>

using namespace ZedraScene;

namespace
{

// quadGrid(n) makes n x n quads, so 1000 stands for a mesh of 1,000,000 faces.
constexpr int gridSize = 1000;
constexpr size_t soupSize = 250000;

// The mesh is built on the first call and then kept for the whole run, so the first caller pays
// for it. The pointer is borrowed and shared by the benchmarks here; code that changes the mesh
// must work on a copy.
const MeshPrimitive* grid()
{
    static const MeshPrimitivePtr mesh = ZedraBench::quadGrid(gridSize);
    return mesh.get();
}

const MeshPrimitive* soup()
{
    static const MeshPrimitivePtr mesh = ZedraBench::polygonSoup(soupSize);
    return mesh.get();
}

PrimitiveVariable randomHalf()
{
    return PrimitiveVariable(PrimitiveVariable::Uniform, ZedraBench::randomFlags(grid()->numFaces(), 0.5));
}

// One int per face, the first half set to 1 and the rest 0: with 1,000,000 faces, faces 0 to
// 499,999 are flagged. An odd count rounds down. The flagged faces form one unbroken run, in
// contrast to the scattered flags of randomHalf.
PrimitiveVariable firstHalf()
{
    std::vector<int> flags(grid()->numFaces(), 0);
    std::fill(flags.begin(), flags.begin() + std::ptrdiff_t(flags.size() / 2), 1);
    return PrimitiveVariable(PrimitiveVariable::Uniform, new Zedra::IntVectorData(flags));
}

void triangulateGrid(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::triangulate(grid()));
    }
}
BENCHMARK(triangulateGrid)->Unit(benchmark::kMillisecond);

void triangulatePolygons(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::triangulate(soup()));
    }
}
BENCHMARK(triangulatePolygons)->Unit(benchmark::kMillisecond);

void deleteRandomHalf(benchmark::State& state)
{
    // Built before the loop, so the time covers the deletion and not the making of the flags.
    const PrimitiveVariable flags = randomHalf();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::deleteFaces(grid(), flags));
    }
}
BENCHMARK(deleteRandomHalf)->Unit(benchmark::kMillisecond);

void deleteFirstHalf(benchmark::State& state)
{
    const PrimitiveVariable flags = firstHalf();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::deleteFaces(grid(), flags));
    }
}
BENCHMARK(deleteFirstHalf)->Unit(benchmark::kMillisecond);

void reverseWinding(benchmark::State& state)
{
    // The reversal works in place, so it needs its own mesh; the one from grid() is const and
    // serves the other benchmarks too.
    MeshPrimitivePtr mesh = grid()->copy();
    MeshAlgo::reverseWinding(mesh.get()); // detach the shared arrays once, outside the timing
    for (auto _ : state)
    {
        MeshAlgo::reverseWinding(mesh.get());
    }
}
BENCHMARK(reverseWinding)->Unit(benchmark::kMillisecond);

// The least a reversal can do: every face's run reversed in place in the vertex ids and in the two
// FaceVarying arrays.
void reverseWindingPlainLoop(benchmark::State& state)
{
    MeshPrimitivePtr mesh = grid()->copy();
    // These are copies, not references, so the loop writes to private vectors and leaves the
    // mesh's arrays alone. Only the face sizes below are read by reference, which holds because
    // mesh outlives the loop.
    std::vector<int> ids = mesh->vertexIds()->readable();
    std::vector<int> uvIndices = mesh->variables["uv"].indices->readable();
    std::vector<Imath::Color3f> colours =
        static_cast<const Zedra::Color3fVectorData*>(mesh->variables["Cs"].data.get())->readable();
    const std::vector<int>& counts = mesh->verticesPerFace()->readable();
    for (auto _ : state)
    {
        size_t offset = 0;
        for (int n : counts)
        {
            // The same range is reversed in all three arrays, so every corner keeps its own uv
            // index and colour. With offset 8 and n 4, entries 8, 9, 10, 11 end up in the order
            // 11, 10, 9, 8.
            std::reverse(ids.begin() + std::ptrdiff_t(offset), ids.begin() + std::ptrdiff_t(offset) + n);
            std::reverse(uvIndices.begin() + std::ptrdiff_t(offset),
                         uvIndices.begin() + std::ptrdiff_t(offset) + n);
            std::reverse(colours.begin() + std::ptrdiff_t(offset),
                         colours.begin() + std::ptrdiff_t(offset) + n);
            offset += size_t(n);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(reverseWindingPlainLoop)->Unit(benchmark::kMillisecond);

#ifdef ZEDRA_HAVE_OPENMESH

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

/// The same mesh as an OpenMesh mesh with the properties OpenMesh carries: vertex normals, a face
/// int and a face float, halfedge texture coordinates and halfedge colours.
struct OpenMeshWorkload
{
    OMesh mesh;
    OpenMesh::FPropHandleT<int> id;
    OpenMesh::FPropHandleT<float> weight;

    explicit OpenMeshWorkload(const MeshPrimitive* source)
    {
        // OpenMesh stores these attributes only once they are requested, so the requests must come
        // before the setters below. The status attributes are what delete_face marks and
        // garbage_collection reads.
        mesh.request_vertex_normals();
        mesh.request_halfedge_texcoords2D();
        mesh.request_halfedge_colors();
        mesh.request_face_status();
        mesh.request_edge_status();
        mesh.request_vertex_status();
        mesh.request_halfedge_status();
        mesh.add_property(id);
        mesh.add_property(weight);
        const auto& p =
            static_cast<const Zedra::V3fVectorData*>(source->variables.at("P").data.get())->readable();
        for (const Imath::V3f& v : p)
        {
            // Vertices are added in the order of P, so the handle with index i is source vertex i.
            // The face loop relies on this when it turns vertex ids straight into handles.
            const auto vh = mesh.add_vertex(OMesh::Point(v.x, v.y, v.z));
            mesh.set_normal(vh, OMesh::Normal(0, 0, 1));
        }
        const std::vector<int>& counts = source->verticesPerFace()->readable();
        const std::vector<int>& ids = source->vertexIds()->readable();
        std::vector<OMesh::VertexHandle> corners;
        size_t offset = 0;
        for (size_t f = 0; f < counts.size(); ++f)
        {
            corners.clear();
            for (int k = 0; k < counts[f]; ++k)
            {
                // offset is the sum of the sizes of the faces before this one: after faces of 4
                // and 3 corners, the third face starts at entry 7.
                corners.push_back(OMesh::VertexHandle(ids[offset + size_t(k)]));
            }
            offset += size_t(counts[f]);
            // add_face hands back an invalid handle for a face that would make the mesh
            // non-manifold, and the property writes below index by that handle, so the source must
            // be manifold.
            const auto fh = mesh.add_face(corners);
            mesh.property(id, fh) = int(f);
            mesh.property(weight, fh) = float(f);
            // Walks the halfedges inside this face, one per corner, which makes these values the
            // counterpart of FaceVarying data.
            for (auto he : mesh.fh_range(fh))
            {
                mesh.set_texcoord2D(he, OMesh::TexCoord2D(0.5f, 0.5f));
                mesh.set_color(he, OMesh::Color(1, 0, 0));
            }
        }
    }
};

const OpenMeshWorkload& openMeshGrid()
{
    static const OpenMeshWorkload workload(grid());
    return workload;
}

const OpenMeshWorkload& openMeshSoup()
{
    static const OpenMeshWorkload workload(soup());
    return workload;
}

void openMeshTriangulate(benchmark::State& state, const OpenMeshWorkload& workload)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        // triangulate changes the mesh in place, so each iteration needs an untouched copy, taken
        // while the clock is stopped.
        OMesh mesh = workload.mesh;
        state.ResumeTiming();
        mesh.triangulate();
        benchmark::DoNotOptimize(mesh.n_faces());
    }
}
// The captured argument is evaluated when the benchmark is run, not when it is registered, so the
// OpenMesh copy is built on first use and before the timed loop.
BENCHMARK_CAPTURE(openMeshTriangulate, grid, openMeshGrid())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openMeshTriangulate, polygons, openMeshSoup())->Unit(benchmark::kMillisecond);

void openMeshDelete(benchmark::State& state, const PrimitiveVariable& flags)
{
    const std::vector<int>& set = static_cast<const Zedra::IntVectorData*>(flags.data.get())->readable();
    for (auto _ : state)
    {
        state.PauseTiming();
        OMesh mesh = openMeshGrid().mesh;
        state.ResumeTiming();
        // Faces were added in source order, so flag f belongs to face handle f. delete_face only
        // marks elements and moves none, which keeps the later handles valid during the loop.
        for (size_t f = 0; f < set.size(); ++f)
        {
            if (set[f])
            {
                // The second argument also deletes vertices left without any face.
                mesh.delete_face(OMesh::FaceHandle(int(f)), true);
            }
        }
        // Removes the marked elements and closes the gaps. It is timed because without it the
        // deleted faces would still take up space and be counted by n_faces.
        mesh.garbage_collection();
        benchmark::DoNotOptimize(mesh.n_faces());
    }
}
BENCHMARK_CAPTURE(openMeshDelete, randomHalf, randomHalf())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openMeshDelete, firstHalf, firstHalf())->Unit(benchmark::kMillisecond);

#endif

} // namespace
