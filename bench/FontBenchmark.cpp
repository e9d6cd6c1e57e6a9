// Glyph meshing and text layout with DejaVu Sans (fonts-dejavu-core, found at configure time):
// the 95 printable ASCII glyphs built from an empty cache, and texts of 1,000 and 10,000
// characters laid out as one merged mesh, as a group of glyph copies and as a bound. Layout
// should grow linearly with the number of characters.
#include "ZedraScene/Font.h"
#include "ZedraScene/Group.h"
#include "ZedraScene/MeshPrimitive.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace ZedraScene;

namespace
{

#ifdef ZEDRA_BENCH_FONT
const char* const fontPath = ZEDRA_BENCH_FONT;
#else
const char* const fontPath = nullptr;
#endif

FontPtr openFont(benchmark::State& state)
{
    if (!fontPath)
    {
        state.SkipWithError("DejaVuSans.ttf (fonts-dejavu-core) was not found when configuring");
        return nullptr;
    }
    return new Font(fontPath);
}

/// Printable ASCII in lines of 60 characters.
std::string textOf(size_t length)
{
    std::string text;
    text.reserve(length);
    for (size_t i = 0; text.size() < length; ++i)
    {
        text.push_back(i % 61 == 60 ? '\n' : char(' ' + (i * 7) % 95));
    }
    return text;
}

void BM_MeshPrintableGlyphs(benchmark::State& state)
{
    const FontPtr font = openFont(state);
    if (!font)
    {
        return;
    }
    size_t faces = 0;
    for (auto _ : state)
    {
        font->setCurveTolerance(0.01f); // empties the cache
        faces = 0;
        for (char c = ' '; c <= '~'; ++c)
        {
            faces += font->mesh(c)->numFaces();
        }
    }
    state.counters["glyphs"] =
        benchmark::Counter(95 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["faces"] = double(faces);
}
BENCHMARK(BM_MeshPrintableGlyphs)->Unit(benchmark::kMillisecond);

template <typename Layout> void runLayout(benchmark::State& state, Layout&& layout)
{
    const FontPtr font = openFont(state);
    if (!font)
    {
        return;
    }
    const std::string text = textOf(size_t(state.range(0)));
    layout(*font, text); // fills the glyph cache
    for (auto _ : state)
    {
        layout(*font, text);
    }
    state.SetComplexityN(state.range(0));
    state.counters["characters"] =
        benchmark::Counter(double(text.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MeshText(benchmark::State& state)
{
    runLayout(state,
              [](const Font& font, const std::string& text) { benchmark::DoNotOptimize(font.mesh(text)); });
}
BENCHMARK(BM_MeshText)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_MeshGroupText(benchmark::State& state)
{
    runLayout(state, [](const Font& font, const std::string& text)
              { benchmark::DoNotOptimize(font.meshGroup(text)); });
}
BENCHMARK(BM_MeshGroupText)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_BoundText(benchmark::State& state)
{
    runLayout(state,
              [](const Font& font, const std::string& text) { benchmark::DoNotOptimize(font.bound(text)); });
}
BENCHMARK(BM_BoundText)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
