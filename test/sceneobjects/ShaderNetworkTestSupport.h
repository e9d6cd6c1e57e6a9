/*
 * Builds connections out of plain strings and reads a network's shaders back as handle strings, so
 * that expected wiring and shader order can be written as literals and compared directly.
 */
#pragma once

// Helpers shared by the shader network tests.

#include "ZedraScene/ShaderNetwork.h"

#include <string>
#include <vector>

namespace ZedraSceneTest
{

// The source pair comes before the destination pair, shader first and parameter name second. The
// arguments share one type, so the compiler accepts a swapped pair.
inline ZedraScene::ShaderNetwork::Connection connection(const char* sourceShader, const char* sourceName,
                                                        const char* destinationShader,
                                                        const char* destinationName)
{
    using Parameter = ZedraScene::ShaderNetwork::Parameter;
    return ZedraScene::ShaderNetwork::Connection(Parameter(sourceShader, sourceName),
                                                 Parameter(destinationShader, destinationName));
}

/// The handles of the network's shaders, in handle order.
inline std::vector<std::string> handles(const ZedraScene::ShaderNetwork& network)
{
    std::vector<std::string> result;
    for (const ZedraScene::ShaderNetwork::Node& node : network.shaders())
    {
        result.push_back(node.handle.string());
    }
    return result;
}

} // namespace ZedraSceneTest
