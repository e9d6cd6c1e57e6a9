/*
 * Times the hashing of a 1000-shader chain in three situations: after replacing a shader, with
 * nothing changed, and against 100000 attribute sets. The benchmarks share one network builder,
 * whose file parameters carry attribute tokens that the last benchmark's sets partly supply.
 * Networks and attribute sets are built outside the timed loops.
 */
#include "ZedraScene/ShaderNetwork.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/TypedData.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace ZedraScene;

namespace
{

constexpr int nodeCount = 1000;
constexpr int attributeSetCount = 100000;

/// A chain of shaders, each with a few parameters, one in ten referring to one of 30 attributes.
ShaderNetworkPtr makeNetwork()
{
    ShaderNetworkPtr network = new ShaderNetwork;
    Zedra::InternedString previous;
    for (int i = 0; i < nodeCount; ++i)
    {
        ShaderPtr shader = new Shader("node", "osl:shader");
        shader->parameters()["scale"] = new Zedra::FloatData(float(i));
        shader->parameters()["color"] = new Zedra::Color3fData(Imath::Color3f(0.5f));
        // Only multiples of 10 get a token, so 100 shaders refer to attributes. For example, i =
        // 370 gives 37 % 30 = 7, hence "textures/<attr:asset7>.tx".
        shader->parameters()["file"] = new Zedra::StringData(
            i % 10 ? "texture.tx" : "textures/<attr:asset" + std::to_string(i / 10 % 30) + ">.tx");
        // All shaders ask for the name "node", so connections must use the handle returned here.
        const Zedra::InternedString handle = network->addShader("node", std::move(shader));
        // The first shader has no predecessor, which leaves 999 connections.
        if (i)
        {
            network->addConnection(ShaderNetwork::Connection(ShaderNetwork::Parameter(previous, "out"),
                                                             ShaderNetwork::Parameter(handle, "in")));
        }
        previous = handle;
    }
    network->setOutput(ShaderNetwork::Parameter(previous, "out"));
    return network;
}

// The whole graph is hashed again after a change.
void hashAfterSetShader(benchmark::State& state)
{
    ShaderNetworkPtr network = makeNetwork();
    const ConstShaderPtr replacement = new Shader("replacement", "osl:shader");
    for (auto _ : state)
    {
        network->setShader("node500", replacement.get());
        benchmark::DoNotOptimize(network->hash());
    }
}
BENCHMARK(hashAfterSetShader)->Unit(benchmark::kMicrosecond);

// An unchanged network appends its cached 16 bytes.
void repeatedHash(benchmark::State& state)
{
    ShaderNetworkPtr network = makeNetwork();
    // Hashing once here keeps the first full computation out of the timed loop.
    network->hash();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(network->hash());
    }
}
BENCHMARK(repeatedHash);

// One network hashed against the attributes of many places.
void hashSubstitutions(benchmark::State& state)
{
    const ShaderNetworkPtr network = makeNetwork();
    std::vector<Zedra::CompoundObjectPtr> attributeSets;
    attributeSets.reserve(attributeSetCount);
    for (int i = 0; i < attributeSetCount; ++i)
    {
        Zedra::CompoundObjectPtr attributes = new Zedra::CompoundObject;
        // The step of 2 defines asset0 to asset28 at even numbers only, so tokens such as asset7
        // find no attribute in the set.
        for (int a = 0; a < 30; a += 2)
        {
            // Values differ between sets: set 12 stores "asset12" under all 15 keys.
            attributes->members()[Zedra::InternedString("asset" + std::to_string(a))] =
                new Zedra::StringData("asset" + std::to_string(i));
        }
        attributes->members()["other"] = new Zedra::IntData(i);
        attributeSets.push_back(attributes);
    }
    network->hash();
    for (auto _ : state)
    {
        for (const Zedra::CompoundObjectPtr& attributes : attributeSets)
        {
            // A new hash per set keeps results from accumulating across sets.
            Zedra::MurmurHash h;
            network->hashSubstitutions(attributes.get(), h);
            benchmark::DoNotOptimize(h);
        }
    }
    // Counts one item per attribute set, so the reported rate is sets per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * attributeSetCount);
}
BENCHMARK(hashSubstitutions)->Unit(benchmark::kMillisecond);

} // namespace
