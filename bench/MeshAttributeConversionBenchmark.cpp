/*
 * Measures changes of interpolation at two levels: the whole promotion operator, and the single
 * conversion functors applied to typed data. Next to each promotion, and next to two of the
 * functor directions, stands a plain loop that shows how little time the same reads and writes
 * could take. All of them read one mesh, built on first use and never changed, so a benchmark that
 * modifies its input takes a copy first. Templates are registered in a static initialiser and the
 * others by macros, and each run reports faces as the items processed.
 */
#include "MeshAlgoBenchmarkSupport.h"

#include "ZedraScene/Detail/MeshAlgoResample.h"
#include "ZedraScene/FaceVaryingPromotionOp.h"

#include "algo/Detail/PrimitiveAlgoUtils.h"

#include "PeerComparison.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

/// The grid with an indexed Vertex variable beside its unindexed ones.
const MeshPrimitive* conversionMesh()
{
    static const MeshPrimitivePtr mesh = []
    {
        MeshPrimitivePtr m = ZedraBench::grid()->copy();
        const size_t numVertices = m->variableSize(PrimitiveVariable::Vertex);
        std::vector<int> indices(numVertices);
        for (size_t v = 0; v < numVertices; ++v)
        {
            // Repeats 17 values over all vertices, so every index is in range and the index array
            // is far longer than the data: vertex 16 uses value 16 and vertex 17 uses value 0.
            indices[v] = static_cast<int>(v % 17);
        }
        m->variables["indexedVertex"] =
            PrimitiveVariable(PrimitiveVariable::Vertex, new FloatVectorData(std::vector<float>(17, 1.0f)),
                              new IntVectorData(indices));
        return m;
    }();
    return mesh.get();
}

// Promotes one variable on a mesh that shares every array with the workload, so the copy the
// operator makes costs no payload.
void promote(benchmark::State& state, const char* name)
{
    const MeshPrimitive* mesh = conversionMesh();
    // One operator serves all iterations; the variable name is set once and only the input and the
    // copy flag are set again inside the loop.
    FaceVaryingPromotionOpPtr op = new FaceVaryingPromotionOp();
    op->primVarNamesParameter()->setTypedValue({name});
    for (auto _ : state)
    {
        state.PauseTiming();
        // Each iteration starts from a new copy, so the operator always meets the variable in its
        // original interpolation and not one promoted by the previous iteration. Making the copy
        // and setting the parameters happen with the clock stopped.
        MeshPrimitivePtr input = mesh->copy();
        op->inputParameter()->setValue(input);
        op->copyParameter()->setTypedValue(false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(op->operate());
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK_CAPTURE(promote, vertexV3f, "P")->Name("promoteVertexV3f/Zedra")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(promote, indexedVertex, "indexedVertex")
    ->Name("promoteIndexedVertex/Zedra")
    ->Unit(benchmark::kMillisecond);

// The least work a promotion needs: one read through the vertex id for each corner. T must be the
// data type the named variable holds, because the cast below is unchecked.
template <typename T> void plainGather(benchmark::State& state, const char* name)
{
    const MeshPrimitive* mesh = conversionMesh();
    const PrimitiveVariable& variable = mesh->variables.at(name);
    const auto& ids = mesh->vertexIds()->readable();
    for (auto _ : state)
    {
        // For an indexed variable it is enough to gather the indices, as the values can stay as
        // they are. A corner on vertex 20 reads index 20 % 17 = 3 and so still refers to value 3.
        if (variable.indices)
        {
            const auto& in = variable.indices->readable();
            std::vector<int> out(ids.size());
            for (size_t i = 0; i < ids.size(); ++i)
            {
                out[i] = in[ids[i]];
            }
            benchmark::DoNotOptimize(out.data());
        }
        else
        {
            const auto& in = static_cast<const T*>(variable.data.get())->readable();
            // T::ValueType is the vector inside the data object, so its value_type is the element,
            // for example V3f for V3fVectorData.
            std::vector<typename T::ValueType::value_type> out(ids.size());
            for (size_t i = 0; i < ids.size(); ++i)
            {
                out[i] = in[ids[i]];
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
/// One functor on data of `T` made for its source interpolation.
template <typename Functor, typename T>
void convert(benchmark::State& state, PrimitiveVariable::Interpolation from)
{
    const MeshPrimitive* mesh = conversionMesh();
    // Sized for the source interpolation, so it has one element for each vertex, face or corner
    // that the functor will read. The interpolation passed in must therefore be the one the
    // functor converts from.
    boost::intrusive_ptr<T> data =
        new T(std::vector<typename T::ValueType::value_type>(mesh->variableSize(from)));
    for (auto _ : state)
    {
        // Made anew in each iteration, so nothing a functor may keep from one conversion is
        // carried into the next.
        Functor functor(mesh, nullptr);
        // The functor is called with the concrete type of the data found at run time, so this
        // lookup is part of the measured time.
        benchmark::DoNotOptimize(
            despatchTypedData<Functor, ZedraScene::Detail::IsArithmeticVectorTypedData,
                              Zedra::Detail::DespatchTypedDataExceptionError>(data.get(), functor));
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}

// Registered by hand: the type arguments hold commas that the registration macros would split.
const bool g_registered = []
{
    using namespace ZedraScene::Detail;
    using I = PrimitiveVariable;
    benchmark::RegisterBenchmark("promoteVertexV3f/PlainGather",
                                 [](benchmark::State& s) { plainGather<V3fVectorData>(s, "P"); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("promoteIndexedVertex/PlainGather", [](benchmark::State& s)
                                 { plainGather<FloatVectorData>(s, "indexedVertex"); })
        ->Unit(benchmark::kMillisecond);
    // Keeps the function pointer and the interpolation by value in the registered lambda, since
    // the benchmark runs long after this call has returned. Assigning to a plain function pointer
    // type also selects the right instance of convert.
    const auto add =
        [](const char* name, void (*function)(benchmark::State&, I::Interpolation), I::Interpolation from)
    {
        benchmark::RegisterBenchmark(name, [function, from](benchmark::State& s) { function(s, from); })
            ->Unit(benchmark::kMillisecond);
    };
    // The interpolation at the end of each call repeats what the functor's name starts from; a
    // mismatch would give convert data of the wrong length.
    add("vertexToUniform/Zedra/float", convert<MeshVertexToUniform, FloatVectorData>, I::Vertex);
    add("vertexToUniform/Zedra/V3f", convert<MeshVertexToUniform, V3fVectorData>, I::Vertex);
    add("faceVaryingToUniform/Zedra/float", convert<MeshFaceVaryingToUniform, FloatVectorData>,
        I::FaceVarying);
    add("faceVaryingToUniform/Zedra/V3f", convert<MeshFaceVaryingToUniform, V3fVectorData>, I::FaceVarying);
    add("uniformToVertex/Zedra/float", convert<MeshUniformToVertex, FloatVectorData>, I::Uniform);
    add("uniformToVertex/Zedra/V3f", convert<MeshUniformToVertex, V3fVectorData>, I::Uniform);
    add("faceVaryingToVertex/Zedra/float", convert<MeshFaceVaryingToVertex, FloatVectorData>, I::FaceVarying);
    add("faceVaryingToVertex/Zedra/V3f", convert<MeshFaceVaryingToVertex, V3fVectorData>, I::FaceVarying);
    return true;
}();

// The floors: the same reads and writes as plain loops, per direction, on V3f.
void plainPerFaceMean(benchmark::State& state)
{
    const MeshPrimitive* mesh = conversionMesh();
    const auto& sizes = mesh->verticesPerFace()->readable();
    const auto& ids = mesh->vertexIds()->readable();
    const std::vector<Imath::V3f> in(mesh->variableSize(PrimitiveVariable::Vertex), Imath::V3f(1.0f));
    for (auto _ : state)
    {
        std::vector<Imath::V3f> out;
        // Space for one mean per face is reserved up front, so push_back never has to move the
        // array.
        out.reserve(sizes.size());
        size_t k = 0;
        for (int n : sizes)
        {
            // The sum starts with the first corner and the inner loop adds the rest, so every face
            // must have at least one corner. For a quad starting at k, this reads corners k to k +
            // 3 and divides by 4.
            Imath::V3f sum = in[ids[k]];
            for (int i = 1; i < n; ++i)
            {
                sum += in[ids[k + i]];
            }
            out.push_back(sum / float(n));
            // Moves to the first corner of the next face; the sizes alone mark where each face
            // begins.
            k += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(plainPerFaceMean)->Name("vertexToUniform/PlainLoop/V3f")->Unit(benchmark::kMillisecond);

void plainPerVertexMean(benchmark::State& state)
{
    const MeshPrimitive* mesh = conversionMesh();
    const auto& ids = mesh->vertexIds()->readable();
    // One value per corner, as FaceVarying data has, so it is read in order while the writes below
    // jump around by vertex id.
    const std::vector<Imath::V3f> in(ids.size(), Imath::V3f(1.0f));
    const size_t numVertices = mesh->variableSize(PrimitiveVariable::Vertex);
    for (auto _ : state)
    {
        // A vertex's corners lie scattered through the id array, so its mean cannot be finished in
        // one go. Sums and counts are gathered over all corners first and divided in a second
        // pass.
        std::vector<Imath::V3f> sums(numVertices, Imath::V3f(0.0f));
        std::vector<int> counts(numVertices, 0);
        for (size_t i = 0; i < ids.size(); ++i)
        {
            sums[ids[i]] += in[i];
            ++counts[ids[i]];
        }
        std::vector<Imath::V3f> out(numVertices);
        for (size_t v = 0; v < numVertices; ++v)
        {
            // Where four quads meet, the sum of four ones is 4 and the count is 4, giving 1. Every
            // vertex has to belong to a face, as an unused one would divide zero by zero and yield
            // NaN.
            out[v] = sums[v] / float(counts[v]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(plainPerVertexMean)->Name("faceVaryingToVertex/PlainLoop/V3f")->Unit(benchmark::kMillisecond);

} // namespace

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS()
