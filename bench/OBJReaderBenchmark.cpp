// Reading generated OBJ grids of 1M faces (positions only; positions, texture coordinates and
// normals; quads) through OBJReader and, when they were found at configure time, through
// tinyobjloader and assimp (without post-processing) in the same program.
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/OBJReader.h"

#include <benchmark/benchmark.h>

#ifdef ZEDRA_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif
#ifdef ZEDRA_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

using namespace ZedraScene;

namespace
{

// The values serve as benchmark arguments, as indices into the path array and as part of the file
// names. A new variant also needs the array size, the DenseRange calls and the removal loop
// extended.
enum Variant
{
    PositionsOnly = 0,
    WithTextureCoordinatesAndNormals = 1,
    Quads = 2
};

std::string gridText(Variant variant)
{
    // Triangle variants: 1000 x 500 quads, each split in two; the quad variant: 1000 x 1000.
    const int columns = 1000;
    const int rows = variant == Quads ? 1000 : 500;
    std::string text;
    // Reserves about 64 bytes per grid cell, 32,000,000 for the triangle variants, to limit
    // regrowth. It is an estimate and not a limit, and the leading size_t keeps the product out of
    // int.
    text.reserve(size_t(64) * columns * rows);
    char line[160];
    // Both loops include their upper bound because a grid has one more vertex than cells each way:
    // 1001 x 501 for the triangle variants.
    for (int y = 0; y <= rows; ++y)
    {
        for (int x = 0; x <= columns; ++x)
        {
            // The remainder gives small uneven heights from 0 to 0.016, so z is not constant.
            std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", x * 0.01, y * 0.01,
                          0.001 * ((x * y) % 17));
            text += line;
            if (variant == WithTextureCoordinatesAndNormals)
            {
                // One vt and one vn follow every v, so position, texture coordinate and normal of
                // a vertex share the same number in the face lines.
                std::snprintf(line, sizeof(line), "vt %.6f %.6f\nvn 0 0 1\n", double(x) / columns,
                              double(y) / rows);
                text += line;
            }
        }
    }
    const int stride = columns + 1;
    for (int y = 0; y < rows; ++y)
    {
        for (int x = 0; x < columns; ++x)
        {
            // OBJ indices start at 1, hence the extra 1. The corners go around the cell: x = 0, y
            // = 1 gives a = 1002, b = 1003, c = 2004, d = 2003.
            const int a = y * stride + x + 1, b = a + 1, c = a + stride + 1, d = a + stride;
            if (variant == Quads)
            {
                std::snprintf(line, sizeof(line), "f %d %d %d %d\n", a, b, c, d);
            }
            else if (variant == PositionsOnly)
            {
                // Both triangles share the diagonal from a to c and keep the quad's winding.
                std::snprintf(line, sizeof(line), "f %d %d %d\nf %d %d %d\n", a, b, c, a, c, d);
            }
            else
            {
                // The longest output must fit the line buffer. Indices reach 501501, six digits,
                // so the two faces take at most 130 characters of the 160.
                std::snprintf(line, sizeof(line),
                              "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b,
                              b, c, c, c, a, a, a, c, c, c, d, d, d);
            }
            text += line;
        }
    }
    return text;
}

// Creates each variant's file on first request, and a non-empty path marks it as already written.
// The check takes no lock, so calls must come from one thread at a time.
const std::string& gridFile(Variant variant)
{
    static std::string paths[3];
    std::string& path = paths[variant];
    if (path.empty())
    {
        path = (std::filesystem::temp_directory_path() / ("zedra-bench-" + std::to_string(::getpid()) +
                                                          "-grid" + std::to_string(int(variant)) + ".obj"))
                   .string();
        const std::string text = gridText(variant);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return path;
}

// Tries every variant's name, whether or not its benchmark ran, since removing a missing file is
// not an error. Calling gridFile here would instead write the grids not yet made. The names must
// stay in step with those built there.
struct RemoveGridsAtExit
{
    ~RemoveGridsAtExit()
    {
        for (int variant = 0; variant < 3; ++variant)
        {
            std::filesystem::remove(
                std::filesystem::temp_directory_path() /
                ("zedra-bench-" + std::to_string(::getpid()) + "-grid" + std::to_string(variant) + ".obj"));
        }
    }
} g_removeGridsAtExit;

// Call this after the timing loop, when the iteration count is final. Every reader is credited
// with the full file size, so their rates compare directly.
void setBytes(benchmark::State& state, const std::string& path)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

void BM_OBJReader(benchmark::State& state)
{
    // Fetched before the loop, so generating and writing the grid stays out of the timing.
    const std::string& path = gridFile(Variant(state.range(0)));
    for (auto _ : state)
    {
        OBJReaderPtr reader = new OBJReader(path);
        Zedra::ObjectPtr mesh = reader->read();
        benchmark::DoNotOptimize(mesh.get());
    }
    setBytes(state, path);
}
BENCHMARK(BM_OBJReader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef ZEDRA_HAVE_TINYOBJLOADER
void BM_TinyObjLoader(benchmark::State& state)
{
    const std::string& path = gridFile(Variant(state.range(0)));
    for (auto _ : state)
    {
        tinyobj::ObjReaderConfig config;
        // Triangulation is turned off so that the quad variant keeps its four-sided faces and no
        // splitting is timed.
        config.triangulate = false;
        tinyobj::ObjReader reader;
        if (!reader.ParseFromFile(path, config))
        {
            // This stops further iterations, but the current one still runs to its end.
            state.SkipWithError("tinyobjloader failed");
        }
        benchmark::DoNotOptimize(reader.GetShapes().data());
    }
    setBytes(state, path);
}
BENCHMARK(BM_TinyObjLoader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

#ifdef ZEDRA_HAVE_ASSIMP
void BM_Assimp(benchmark::State& state)
{
    const std::string& path = gridFile(Variant(state.range(0)));
    for (auto _ : state)
    {
        // The importer owns the scene it returns, so the pointer is valid only within this
        // iteration, and freeing the scene is part of the measured time.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        if (!scene)
        {
            state.SkipWithError("assimp failed");
        }
        benchmark::DoNotOptimize(scene);
    }
    setBytes(state, path);
}
BENCHMARK(BM_Assimp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

} // namespace
