#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/SceneInterface.h"

#include <cstddef>
#include <map>
#include <string>

namespace ZedraScene
{

/// Whole-scene operations: copying a range of frames between scenes, and reading every location
/// of a scene in parallel.
namespace SceneAlgo
{

/// What is processed at each location.
enum ProcessFlags : unsigned
{
    Bounds = 1,
    Transforms = 2,
    Attributes = 4,
    Tags = 8,
    /// At the root only: every set, with descendant sets.
    Sets = 16,
    Objects = 32,
    All = Bounds | Transforms | Attributes | Tags | Sets | Objects,
};

/// Copies frames `startFrame` to `endFrame` of `src` into `dst`, location by location, each
/// subtree before the next sibling; frame f is at the time f / framesPerSecond computed in single
/// precision. Tags are copied at the first frame only; the root's transform is never written.
ZEDRASCENE_API void copy(const SceneInterface* src, SceneInterface* dst, int startFrame, int endFrame,
                         float framesPerSecond, unsigned flags = All);

/// Reads every location of `src` at each frame, locations in parallel, and returns the counts
/// "locations", "polygons", "curves", "points", "attributes", "tags" and "sets", summed over the
/// frames.
ZEDRASCENE_API std::map<std::string, std::size_t> parallelReadAll(const SceneInterface* src, int startFrame,
                                                                  int endFrame, float framesPerSecond,
                                                                  unsigned flags = All);

} // namespace SceneAlgo

} // namespace ZedraScene
