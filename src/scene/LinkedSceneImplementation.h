#pragma once

// The state of one linked scene location and the link following every operation shares, used by
// the sources of the linked scene.

#include "ZedraScene/LinkedScene.h"

#include "Zedra/PathMatcherData.h"

#include <string>
#include <vector>

namespace ZedraScene
{

/// The attribute and member names of links, interned once.
namespace LinkedSceneEntries
{
inline const SceneInterface::Name link("sceneInterface:link");
inline const SceneInterface::Name fileNameLink("sceneInterface:link.fileName");
inline const SceneInterface::Name rootLink("sceneInterface:link.root");
inline const SceneInterface::Name timeLink("sceneInterface:link.time");
inline const SceneInterface::Name linkLocations("linkLocations");
inline const SceneInterface::Name fileNameMember("fileName");
inline const SceneInterface::Name rootMember("root");
inline const SceneInterface::Name timeMember("time");
} // namespace LinkedSceneEntries

/// One location: where in the main file it is, what its link leads to, and the state the
/// locations of one opened file share.
class LinkedScene::Implementation
{
public:
    using Name = SceneInterface::Name;
    using NameList = SceneInterface::NameList;
    using Path = SceneInterface::Path;

    /// What every location of one opened file shares: the read-only flag and the link locations;
    /// when writing, also the main root, so that "linkLocations" is written once, when the last
    /// location of the file goes, before the main file is finished.
    class SharedFile : public Zedra::RefCounted
    {
    public:
        explicit SharedFile(bool readOnlyFile);
        ~SharedFile() override;

        const bool readOnly;
        const Zedra::PathMatcherDataPtr linkLocations;
        SceneInterfacePtr mainRoot;
    };
    using SharedFilePtr = boost::intrusive_ptr<SharedFile>;

    /// A root; the opening constructors fill it in.
    Implementation() = default;
    /// A location reached from another of the same file; throws when its links lead round.
    Implementation(SceneInterfacePtr mainScene, ConstSceneInterfacePtr linkedScene, SharedFilePtr sharedFile,
                   int depth, bool isAtLink, bool isTimeRemapped);

    /// The file name of `scene`, empty for a scene over a store that is not a file.
    static std::string fileNameOf(const SceneInterface* scene);
    static void sortUnique(NameList& names);

    bool readOnly() const { return shared->readOnly; }
    bool belowLink() const { return linked && !atLink; }
    const SceneInterface* answering() const { return linked ? linked.get() : main.get(); }
    const SampledSceneInterface* sampledOrThrow(const char* operation) const;
    const SampledSceneInterface* mainSampled(const char* operation) const;
    void checkWritable(const char* function) const;
    void writeOnlyGuard(const char* message) const;

    void path(Path& p) const;
    std::string pathText() const;

    /// The time the link reads its target at for `time`, or for the main file's sample.
    double remappedLinkTime(double time) const;
    double remappedLinkTimeAtSample(std::size_t sampleIndex) const;
    /// The time the link reads at when it is remapped, else `time`.
    double linkTime(double time) const { return timeRemapped ? remappedLinkTime(time) : time; }

    /// Records this location in the link locations the root writes.
    void addLinkLocation();
    ConstSceneInterfacePtr expandLink(const Zedra::StringData* fileName,
                                      const Zedra::InternedStringVectorData* root, int& linkDepth) const;
    /// The location for `mainScene`, following its link when reading.
    LinkedScenePtr locationFor(SceneInterfacePtr mainScene) const;
    /// What the link at the main-file path `location` below `scene` leads to; null when it leads
    /// nowhere.
    static ConstSceneInterfacePtr linkAt(const LinkedScene& scene, const Path& location);

    // The sample operations' three sources: the main scene, the link's time attribute, the link.
    bool linkAnswers(bool fromLinkLocation) const { return fromLinkLocation ? bool(linked) : belowLink(); }
    template <typename CountFn>
    std::size_t sampleCount(bool fromLinkLocation, const char* operation, CountFn count) const;
    template <typename TimeFn>
    double sampleTime(bool fromLinkLocation, const char* operation, std::size_t i, TimeFn time) const;
    template <typename IntervalFn>
    double sampleInterval(bool fromLinkLocation, const char* operation, double t, std::size_t& f,
                          std::size_t& c, IntervalFn interval) const;
    template <typename AtSample, typename AtTime>
    auto sampleRead(bool fromLinkLocation, const char* operation, std::size_t i, AtSample atSample,
                    AtTime atTime) const;

    SceneInterfacePtr main;
    ConstSceneInterfacePtr linked;
    SharedFilePtr shared;
    int linkDepth = 0;
    bool atLink = false;
    bool sampled = true;
    bool timeRemapped = false;
    // The files this location's answers come from, outermost first, to refuse link cycles.
    std::vector<std::string> files;
};

} // namespace ZedraScene
