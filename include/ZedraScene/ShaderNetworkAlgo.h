#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/ShaderNetwork.h"

#include "Zedra/ObjectVector.h"

namespace ZedraScene
{

/// Functions that build and rewrite shader networks through their public operations. Failures
/// come from the network's operations; changes made before a failure stay.
namespace ShaderNetworkAlgo
{

/// Builds a network from the older description of a shading setup: a list of shaders that name
/// their own handle with the string parameter "__handle" (else "shader") and take inputs from
/// earlier shaders through string parameters "link:handle.parameter". The last member, when it
/// is a shader, is the output. Members that are null or not shaders are skipped.
ZEDRASCENE_API ShaderNetworkPtr convertObjectVector(const Zedra::ObjectVector* objectVector);

/// Adds copies of all shaders of `sourceNetwork` to `network` (under new handles where theirs are
/// taken) and, when `connections` is true, its connections between them. Returns the source's
/// output under the handle its shader received, or an empty parameter when it has none. A network
/// may be added to itself.
ZEDRASCENE_API ShaderNetwork::Parameter addShaders(ShaderNetwork* network, const ShaderNetwork* sourceNetwork,
                                                   bool connections = true);

/// Removes every shader from which the output cannot be reached by following connections.
/// Cycles are fine. Throws when the network has no output.
ZEDRASCENE_API void removeUnusedShaders(ShaderNetwork* network);

/// Rewrites connections from and to single components ("out.r", "P.y") of parameters of OSL
/// shaders (type "osl:..."). Above version 10999 they become indexed names ("out[0]", "P[1]");
/// otherwise they are routed through adapter shaders "MaterialX/mx_swizzle_color_float" and
/// "MaterialX/mx_pack_color". When a conversion cannot be made (the indexed name or the base
/// parameter a component input goes to is already connected) it throws and leaves the network as
/// it was.
ZEDRASCENE_API void convertOSLComponentConnections(ShaderNetwork* network, int oslVersion);
/// The same for OSL version 10900.
ZEDRASCENE_API void convertOSLComponentConnections(ShaderNetwork* network);

} // namespace ShaderNetworkAlgo

} // namespace ZedraScene
