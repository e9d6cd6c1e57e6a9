// Merging many small meshes and two large ones, beside CGAL's Surface_mesh joining the same
// meshes where it is installed; and segmenting 1M faces by a Uniform int key on one thread and on
// all, beside a single-pass bucketing loop.

#include "MeshWorkloads.h"

#include "ZedraScene/MeshAlgo.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <benchmark/benchmark.h>

#ifdef ZEDRA_HAVE_CGAL
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#endif

#include <algorithm>
#include <array>
#include <random>

using namespace ZedraScene;

namespace
{

// One thousand separate mesh objects of 1024 faces each, 1,024,000 faces in total, made once and
// kept for the whole run.
const std::vector<MeshPrimitivePtr>& smallMeshes()
{
    static const std::vector<MeshPrimitivePtr> meshes = []
    {
        std::vector<MeshPrimitivePtr> result;
        const MeshPrimitivePtr mesh = ZedraBench::quadGrid(32); // 1024 faces
        for (int i = 0; i < 1000; ++i)
        {
            result.push_back(mesh->copy());
        }
        return result;
    }();
    return meshes;
}

// Two grids built separately, 2,000,000 faces together. That is about twice the total of the small
// set, so the two merge timings do not cover equal amounts of work.
const std::vector<MeshPrimitivePtr>& largeMeshes()
{
    static const std::vector<MeshPrimitivePtr> meshes = {ZedraBench::quadGrid(1000),
                                                         ZedraBench::quadGrid(1000)};
    return meshes;
}

// The result only borrows the meshes. The vector passed in must outlive it, which the static
// vectors above do.
std::vector<const MeshPrimitive*> pointers(const std::vector<MeshPrimitivePtr>& meshes)
{
    std::vector<const MeshPrimitive*> result;
    for (const MeshPrimitivePtr& mesh : meshes)
    {
        result.push_back(mesh.get());
    }
    return result;
}

// Takes the function that makes the meshes and calls it before the loop, so building them on first
// use stays out of the timing.
void mergeMeshes(benchmark::State& state, const std::vector<MeshPrimitivePtr>& (*meshes)())
{
    const auto list = pointers(meshes());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::merge(list));
    }
}
BENCHMARK_CAPTURE(mergeMeshes, thousandSmall, &smallMeshes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mergeMeshes, twoLarge, &largeMeshes)->Unit(benchmark::kMillisecond);

#ifdef ZEDRA_HAVE_CGAL

using Kernel = CGAL::Simple_cartesian<float>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

/// The same mesh as a Surface_mesh with the same six properties: normals per vertex, an int and a
/// float per face, texture coordinates and colours per halfedge.
SurfaceMesh toSurfaceMesh(const MeshPrimitive* source)
{
    SurfaceMesh mesh;
    // add_property_map returns the map together with a flag telling whether it was newly created;
    // only the map is needed. Joining matches properties by name and type, so every converted mesh
    // must get the same names and types for the values to be carried over.
    auto normals = mesh.add_property_map<SurfaceMesh::Vertex_index, Kernel::Vector_3>("v:normal").first;
    auto ids = mesh.add_property_map<SurfaceMesh::Face_index, int>("f:id").first;
    auto weights = mesh.add_property_map<SurfaceMesh::Face_index, float>("f:weight").first;
    auto uvs = mesh.add_property_map<SurfaceMesh::Halfedge_index, Kernel::Point_2>("h:uv").first;
    auto colours = mesh.add_property_map<SurfaceMesh::Halfedge_index, std::array<float, 3>>("h:Cs").first;
    const auto& p =
        static_cast<const Zedra::V3fVectorData*>(source->variables.at("P").data.get())->readable();
    for (const Imath::V3f& v : p)
    {
        // add_vertex returns the next index, so vertex i here is entry i of P. The corner loop
        // depends on that when it builds a Vertex_index directly from a source id.
        normals[mesh.add_vertex(Kernel::Point_3(v.x, v.y, v.z))] = Kernel::Vector_3(0, 0, 1);
    }
    const std::vector<int>& counts = source->verticesPerFace()->readable();
    const std::vector<int>& vertexIds = source->vertexIds()->readable();
    std::vector<SurfaceMesh::Vertex_index> corners;
    size_t offset = 0;
    for (size_t f = 0; f < counts.size(); ++f)
    {
        corners.clear();
        for (int k = 0; k < counts[f]; ++k)
        {
            corners.push_back(
                SurfaceMesh::Vertex_index(SurfaceMesh::size_type(vertexIds[offset + size_t(k)])));
        }
        offset += size_t(counts[f]);
        // For a face that cannot be added to a manifold surface this returns the null face, which
        // the maps below cannot be indexed with, so the source must be manifold.
        const auto face = mesh.add_face(corners);
        ids[face] = int(f);
        weights[face] = float(f);
        // Visits only the halfedges on this face's side, one per corner. Halfedges on the outer
        // border are never reached and keep the maps' default values.
        for (auto h : CGAL::halfedges_around_face(mesh.halfedge(face), mesh))
        {
            uvs[h] = Kernel::Point_2(0.5f, 0.5f);
            colours[h] = {1, 0, 0};
        }
    }
    return mesh;
}

void cgalJoin(benchmark::State& state, const std::vector<MeshPrimitivePtr>& (*meshes)())
{
    // All meshes are converted ahead of the loop, so only the joining is measured. At least one
    // mesh is required, as the join starts from element 0.
    std::vector<SurfaceMesh> surfaceMeshes;
    for (const MeshPrimitivePtr& mesh : meshes())
    {
        surfaceMeshes.push_back(toSurfaceMesh(mesh.get()));
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        // += grows its left side in place, so each iteration starts again from a fresh copy of the
        // first mesh, made with the clock stopped. The loop therefore begins at 1; starting at 0
        // would join the first mesh twice.
        SurfaceMesh merged = surfaceMeshes[0];
        state.ResumeTiming();
        for (size_t i = 1; i < surfaceMeshes.size(); ++i)
        {
            merged += surfaceMeshes[i];
        }
        benchmark::DoNotOptimize(merged.number_of_faces());
    }
}
BENCHMARK_CAPTURE(cgalJoin, thousandSmall, &smallMeshes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cgalJoin, twoLarge, &largeMeshes)->Unit(benchmark::kMillisecond);

#endif

/// The 1000 x 1000 grid with a Uniform int "key" of `numKeys` values at fixed random places.
const MeshPrimitive* keyedGrid(int numKeys)
{
    static std::map<int, MeshPrimitivePtr> cache;
    // Looking up a new key count inserts a null pointer, which is what the test below recognises
    // as not built yet. A std::map never moves its entries, so the mesh returned for one count
    // stays valid when others are added.
    MeshPrimitivePtr& entry = cache[numKeys];
    if (!entry)
    {
        // The key variable is added to a copy, so the grid used by the merge benchmarks keeps its
        // original set of variables.
        entry = largeMeshes()[0]->copy();
        // The fixed seed gives the same keys on every run, so timings from different runs are for
        // the same segmentation.
        std::mt19937 random(3);
        std::vector<int> keys(entry->numFaces());
        for (int& k : keys)
        {
            // Gives a value from 0 to numKeys - 1, for example 0 to 15 for 16 keys. numKeys must
            // be at least 1, since the remainder by zero is undefined.
            k = int(random() % unsigned(numKeys));
        }
        entry->variables["key"] =
            PrimitiveVariable(PrimitiveVariable::Uniform, new Zedra::IntVectorData(keys));
    }
    return entry.get();
}

// Lists 0 to numKeys - 1 in rising order, so 4 gives 0, 1, 2, 3. This covers every value keyedGrid
// can assign, so no face is left without a segment.
Zedra::IntVectorDataPtr keysUpTo(int numKeys)
{
    std::vector<int> keys(static_cast<size_t>(numKeys));
    for (int k = 0; k < numKeys; ++k)
    {
        keys[size_t(k)] = k;
    }
    return new Zedra::IntVectorData(keys);
}

void segmentFaces(benchmark::State& state)
{
    const int numKeys = int(state.range(0));
    // The second argument is a thread count, with 0 standing for as many as TBB would use by
    // default.
    const size_t threads = state.range(1) ? size_t(state.range(1)) : size_t(tbb::info::default_concurrency());
    const MeshPrimitive* mesh = keyedGrid(numKeys);
    const Zedra::IntVectorDataPtr keys = keysUpTo(numKeys);
    // The cap holds for as long as this object lives, so it must stay in scope around the loop. It
    // is lifted on return and does not affect later benchmarks.
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::segment(mesh, mesh->variables.at("key"), keys.get()));
    }
    // Reports the resolved number, so a run with the argument 0 still shows how many threads it
    // was allowed.
    state.counters["threads"] = double(threads);
}
// Every key count is paired with both thread settings, which makes eight runs. Wall-clock time is
// used because the main thread's CPU time would miss work done on TBB's workers.
BENCHMARK(segmentFaces)
    ->ArgsProduct({{2, 16, 256, 1000}, {1, 0}})
    ->ArgNames({"keys", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// The baseline: one pass finds each face's slot and orders the faces by slot; then each slot's
/// mesh is gathered directly, its vertices numbered by first use. Single-threaded, and written for
/// this mesh's variables only.
std::vector<MeshPrimitivePtr> bucketFaces(const MeshPrimitive* mesh, const std::vector<int>& keys)
{
    const std::vector<int>& values =
        static_cast<const Zedra::IntVectorData*>(mesh->variables.at("key").data.get())->readable();
    const std::vector<int>& counts = mesh->verticesPerFace()->readable();
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    // Keys may come in any order, and result k must belong to keys[k]. The search needs a sorted
    // copy, and rank leads from a sorted position back to the slot: keys 30, 10, 20 sort to 10,
    // 20, 30 and give rank 1, 2, 0.
    std::vector<int> sortedKeys = keys;
    std::sort(sortedKeys.begin(), sortedKeys.end());
    std::vector<int> rank(sortedKeys.size());
    for (size_t k = 0; k < keys.size(); ++k)
    {
        // Keys are expected to be distinct. If one is repeated, the search finds the first of the
        // equal entries both times and the later slot overwrites the earlier, so the earlier slot
        // ends up with an empty mesh.
        rank[size_t(std::lower_bound(sortedKeys.begin(), sortedKeys.end(), keys[k]) - sortedKeys.begin())] =
            int(k);
    }
    // Has one entry more than there are slots. Sizes are counted one place to the right, so that
    // the running sum turns them into start positions: sizes 3, 0, 2 give 0, 3, 0, 2 and then 0,
    // 3, 3, 5. Slot k covers start[k] up to but not including start[k + 1].
    std::vector<size_t> start(keys.size() + 1, 0);
    std::vector<int> slotOf(values.size());
    for (size_t f = 0; f < values.size(); ++f)
    {
        const auto it = std::lower_bound(sortedKeys.begin(), sortedKeys.end(), values[f]);
        // A value that matches no key gets -1; such faces are neither counted nor placed and
        // appear in no result. The end test must come first, because a value above the largest key
        // leaves nothing to dereference.
        slotOf[f] = it != sortedKeys.end() && *it == values[f] ? rank[size_t(it - sortedKeys.begin())] : -1;
        if (slotOf[f] >= 0)
        {
            ++start[size_t(slotOf[f]) + 1];
        }
    }
    for (size_t k = 0; k < keys.size(); ++k)
    {
        start[k + 1] += start[k];
    }
    std::vector<size_t> faceOffset(counts.size());
    // The last start is the number of faces kept. It exists even for an empty key list, where it
    // is 0.
    std::vector<int> ordered(start.back());
    // A write position per slot, kept apart from start because start is still needed later to find
    // each slot's range.
    std::vector<size_t> next(start.begin(), start.end() - 1);
    // The step adds the size of the current face before moving on to the next one; in the other
    // order the offsets would be wrong. Faces are visited in rising order, so each slot keeps its
    // faces in their original order.
    for (size_t f = 0, offset = 0; f < counts.size(); offset += size_t(counts[f]), ++f)
    {
        faceOffset[f] = offset;
        if (slotOf[f] >= 0)
        {
            ordered[next[size_t(slotOf[f])]++] = int(f);
        }
    }

    const auto& p = static_cast<const Zedra::V3fVectorData*>(mesh->variables.at("P").data.get())->readable();
    const auto& n = static_cast<const Zedra::V3fVectorData*>(mesh->variables.at("N").data.get())->readable();
    const auto& faceIds =
        static_cast<const Zedra::IntVectorData*>(mesh->variables.at("id").data.get())->readable();
    const auto& weights =
        static_cast<const Zedra::FloatVectorData*>(mesh->variables.at("weight").data.get())->readable();
    // The uv variable must be indexed, as its index array is dereferenced here. The colours below
    // are read directly by corner, so they must have one value per corner and no indices.
    const auto& uvIndices = mesh->variables.at("uv").indices->readable();
    const auto& colours =
        static_cast<const Zedra::Color3fVectorData*>(mesh->variables.at("Cs").data.get())->readable();

    // stamp holds the last slot that used a vertex, and newId is meaningful only while that is the
    // current slot. Neither array has to be cleared between slots: a vertex shared by slots 0 and
    // 1 still carries 0 when slot 1 meets it, so it is added afresh. The initial -1 equals no
    // slot.
    std::vector<int> stamp(p.size(), -1), newId(p.size());
    std::vector<MeshPrimitivePtr> results;
    for (size_t k = 0; k < keys.size(); ++k)
    {
        Zedra::IntVectorDataPtr newCounts = new Zedra::IntVectorData, newIds = new Zedra::IntVectorData;
        Zedra::V3fVectorDataPtr newP = new Zedra::V3fVectorData, newN = new Zedra::V3fVectorData;
        Zedra::IntVectorDataPtr newFaceIds = new Zedra::IntVectorData,
                                newUvIndices = new Zedra::IntVectorData;
        Zedra::FloatVectorDataPtr newWeights = new Zedra::FloatVectorData;
        Zedra::Color3fVectorDataPtr newColours = new Zedra::Color3fVectorData;
        for (size_t i = start[k]; i < start[k + 1]; ++i)
        {
            const size_t f = size_t(ordered[i]);
            newCounts->writable().push_back(counts[f]);
            newFaceIds->writable().push_back(faceIds[f]);
            newWeights->writable().push_back(weights[f]);
            for (int c = 0; c < counts[f]; ++c)
            {
                const size_t corner = faceOffset[f] + size_t(c);
                const int v = ids[corner];
                if (stamp[size_t(v)] != int(k))
                {
                    stamp[size_t(v)] = int(k);
                    // Read before the position is appended, so the size is exactly the index the
                    // vertex is about to get. Position and normal are appended together to keep
                    // both arrays in step.
                    newId[size_t(v)] = int(newP->readable().size());
                    newP->writable().push_back(p[size_t(v)]);
                    newN->writable().push_back(n[size_t(v)]);
                }
                newIds->writable().push_back(newId[size_t(v)]);
                newUvIndices->writable().push_back(uvIndices[corner]);
                newColours->writable().push_back(colours[corner]);
            }
        }
        MeshPrimitivePtr result = new MeshPrimitive;
        // The ids need no checking here: each one was taken from the size of newP just before that
        // array grew, so it is below the vertex count passed in.
        result->setTopologyUnchecked(newCounts, newIds, newP->readable().size());
        result->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, newP);
        result->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, newN);
        result->variables["id"] = PrimitiveVariable(PrimitiveVariable::Uniform, newFaceIds);
        result->variables["weight"] = PrimitiveVariable(PrimitiveVariable::Uniform, newWeights);
        // Only the uv indices are gathered. They still point into the source's full value array,
        // which is passed on whole, so values this segment does not use remain in it.
        result->variables["uv"] =
            PrimitiveVariable(PrimitiveVariable::FaceVarying, mesh->variables.at("uv").data, newUvIndices);
        result->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, newColours);
        results.push_back(result);
    }
    return results;
}

void bucketFacesBaseline(benchmark::State& state)
{
    const int numKeys = int(state.range(0));
    // The same cached mesh as segmentFaces uses for this key count, so both time the same
    // assignment of faces to keys.
    const MeshPrimitive* mesh = keyedGrid(numKeys);
    const Zedra::IntVectorDataPtr keys = keysUpTo(numKeys);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(bucketFaces(mesh, keys->readable()));
    }
}
BENCHMARK(bucketFacesBaseline)
    ->Arg(2)
    ->Arg(16)
    ->Arg(256)
    ->Arg(1000)
    ->ArgName("keys")
    ->Unit(benchmark::kMillisecond);

} // namespace
