#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/SceneInterface.h"

#include <cstddef>
#include <string>

namespace ZedraScene
{

/// The process-wide cache of scene files open for reading, so that every part of a process that
/// reads one file shares one opened scene and its caches. Keyed by the file name exactly as
/// given (two spellings of one file are two entries); at most `getMaxScenes()` files, 200 unless
/// changed, stay open in it. A file that fails to open is remembered as failed until `erase`,
/// `clear` or eviction drops it. Every operation may be called from any thread.
class ZEDRASCENE_API SharedSceneInterfaces
{
public:
    SharedSceneInterfaces() = delete;

    /// The root of the file opened for reading, opening it on first use.
    static ConstSceneInterfacePtr get(const std::string& fileName);
    /// Drops the file's entry, if any; a scene still held elsewhere stays valid.
    static void erase(const std::string& fileName);
    static void clear();
    static std::size_t numScenes();
    static void setMaxScenes(std::size_t numScenes);
    static std::size_t getMaxScenes();
};

} // namespace ZedraScene
