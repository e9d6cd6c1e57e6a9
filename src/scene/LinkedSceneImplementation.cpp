/*
 * Turns the link attributes of a main scene location into a location in the linked scene.
 * locationFor() reads the attributes and calls expandLink(), which opens the target file and finds
 * the root inside it; the result is wrapped in a new Implementation, whose constructor collects
 * the file names along the chain. Cycles are caught in two places: ExpansionScope stops an
 * expansion that re-enters itself on the same thread, and the constructor rejects a chain that
 * names a file twice. The link locations gathered while writing sit in the SharedFile and are
 * stored when it is destroyed.
 */
#include "LinkedSceneImplementation.h"

#include "ZedraScene/SharedSceneInterfaces.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <algorithm>
#include <utility>

// Following links: the locations reached from a link, the refusal of link cycles, and the checks
// and time remapping every operation shares.

namespace ZedraScene
{

namespace
{

// The time a link reads its target at: stored on its own, or as the time member of the link.
double linkTimeOf(const Zedra::Object* value)
{
    // A plain double is the value of timeLink. A compound is the value of link, where the time is
    // one member among others; a value with neither ends in the exception.
    if (const auto* remapped = Zedra::runTimeCast<const Zedra::DoubleData>(value))
    {
        return remapped->readable();
    }
    if (const auto* compound = Zedra::runTimeCast<const Zedra::CompoundData>(value))
    {
        if (const auto* remapped = compound->member<Zedra::DoubleData>(LinkedSceneEntries::timeMember))
        {
            return remapped->readable();
        }
    }
    throw Zedra::Exception("Invalid time when querying for time remapping!");
}

// The links being expanded on this thread, as (file, root) pairs: expanding one that is already
// being expanded would never end.
thread_local std::vector<std::pair<std::string, SceneInterface::Path>> t_expanding;

// Keeps a link listed for as long as it is being expanded. If the constructor throws, nothing was
// pushed and the destructor does not run, so pushes and pops stay paired; copying is disabled
// because a copy would pop twice.
struct ExpansionScope
{
    ExpansionScope(const std::string& file, const SceneInterface::Path& root)
    {
        const auto key = std::make_pair(file, root);
        if (std::find(t_expanding.begin(), t_expanding.end(), key) != t_expanding.end())
        {
            std::string rootText;
            SceneInterface::pathToString(root, rootText);
            throw Zedra::Exception("LinkedScene::expandLink : The link to \"" + file + "\" at " + rootText +
                                   " leads back into itself.");
        }
        t_expanding.push_back(key);
    }
    ~ExpansionScope() { t_expanding.pop_back(); }
    ExpansionScope(const ExpansionScope&) = delete;
    ExpansionScope& operator=(const ExpansionScope&) = delete;
};

} // namespace

LinkedScene::Implementation::SharedFile::SharedFile(bool readOnlyFile)
    : readOnly(readOnlyFile), linkLocations(new Zedra::PathMatcherData)
{
}

LinkedScene::Implementation::SharedFile::~SharedFile()
{
    // mainRoot is set only for a scene opened for writing at its root, so in other cases there is
    // nothing to store.
    if (!mainRoot)
    {
        return;
    }
    // Links may be added up to the last moment, so the set is written only now. An exception
    // leaving a destructor would end the program, which is why a failure is reported as a message.
    try
    {
        mainRoot->writeAttribute(LinkedSceneEntries::linkLocations, linkLocations.get(), 0.0);
    }
    catch (const std::exception& e)
    {
        Zedra::msg(Zedra::MessageHandler::Error, "LinkedScene::~LinkedScene",
                   std::string("Could not write the link locations: ") + e.what());
    }
}

LinkedScene::Implementation::Implementation(SceneInterfacePtr mainScene, ConstSceneInterfacePtr linkedScene,
                                            SharedFilePtr sharedFile, int depth, bool isAtLink,
                                            bool isTimeRemapped)
    : main(std::move(mainScene)), linked(std::move(linkedScene)), shared(std::move(sharedFile)),
      linkDepth(depth), atLink(isAtLink), timeRemapped(isTimeRemapped)
{
    if (!main)
    {
        throw Zedra::Exception("NULL main scene!");
    }
    // Depends on the scene that answers here, so main and linked must already be set.
    sampled = Zedra::runTimeCast<const SampledSceneInterface>(answering()) != nullptr;
    files = {fileNameOf(main.get())};
    if (const auto* linkedLinkedScene = Zedra::runTimeCast<const LinkedScene>(linked.get()))
    {
        // A linked scene that follows links itself brings its whole chain: a linking to b, which
        // links to c, gives a, b, c.
        const std::vector<std::string>& linkedFiles = linkedLinkedScene->m_implementation->files;
        files.insert(files.end(), linkedFiles.begin(), linkedFiles.end());
    }
    else if (linked)
    {
        files.push_back(fileNameOf(linked.get()));
    }
    // A file met twice on the way down means the links lead round for ever.
    std::vector<std::string> seen;
    // If a links to b and b back to a, the list is a, b, a and the second a is refused. A link
    // from a file into itself gives a, a and is refused too. Empty names are passed over, as they
    // do not identify a file.
    for (const std::string& file : files)
    {
        if (file.empty())
        {
            continue;
        }
        if (std::find(seen.begin(), seen.end(), file) != seen.end())
        {
            std::string chain;
            for (const std::string& f : files)
            {
                chain += (chain.empty() ? "\"" : " -> \"") + f + "\"";
            }
            throw Zedra::Exception("LinkedScene : Links lead back into a file already on their path: " +
                                   chain + " ( for location " + pathText() + " )");
        }
        seen.push_back(file);
    }
}

std::string LinkedScene::Implementation::fileNameOf(const SceneInterface* scene)
{
    try
    {
        return scene->fileName();
    }
    catch (const Zedra::Exception&)
    {
        // A scene over a store that is not a file: it cannot be linked to, so it takes no part
        // in the search for cycles.
        return std::string();
    }
}

void LinkedScene::Implementation::sortUnique(NameList& names)
{
    std::sort(names.begin(), names.end());
    // std::unique drops only neighbouring duplicates, so the sort must come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The pointer is borrowed from the scene that answers and must not outlive this implementation.
// mainSampled() differs in asking the main scene even where a linked one answers.
const SampledSceneInterface* LinkedScene::Implementation::sampledOrThrow(const char* operation) const
{
    const auto* result = Zedra::runTimeCast<const SampledSceneInterface>(answering());
    if (!result)
    {
        throw Zedra::Exception(std::string(operation) +
                               " not supported: LinkedScene is pointing to a non-sampled scene!");
    }
    return result;
}

const SampledSceneInterface* LinkedScene::Implementation::mainSampled(const char* operation) const
{
    const auto* result = Zedra::runTimeCast<const SampledSceneInterface>(main.get());
    if (!result)
    {
        throw Zedra::Exception(std::string(operation) +
                               " not supported: LinkedScene is pointing to a non-sampled scene!");
    }
    return result;
}

// Called by the write methods before they touch the main scene. Below a link, main still stands at
// the link location, so without the second test a write would land there instead.
void LinkedScene::Implementation::checkWritable(const char* function) const
{
    if (readOnly())
    {
        throw Zedra::Exception("No write access to scene file!");
    }
    if (belowLink())
    {
        throw Zedra::Exception(std::string(function) +
                               " : Locations below a link cannot be written ( for location " + pathText() +
                               " ).");
    }
}

// Throws when the scene is not read-only, so it guards the methods that need a scene opened for
// reading.
void LinkedScene::Implementation::writeOnlyGuard(const char* message) const
{
    if (!readOnly())
    {
        throw Zedra::Exception(message);
    }
}

void LinkedScene::Implementation::path(Path& p) const
{
    p.clear();
    main->path(p);
    if (linked)
    {
        Path linkedPath;
        linked->path(linkedPath);
        // linkDepth is the length of the link's root path inside the target, which must not show
        // in the result. With main at /a/b, a root of /x and linked at /x/c, the depth is 1 and
        // the path is /a/b/c. At the link itself the sizes are equal and nothing is added.
        if (linkedPath.size() > std::size_t(linkDepth))
        {
            p.insert(p.end(), linkedPath.begin() + linkDepth, linkedPath.end());
        }
    }
}

std::string LinkedScene::Implementation::pathText() const
{
    Path p;
    path(p);
    std::string text;
    SceneInterface::pathToString(p, text);
    return text;
}

double LinkedScene::Implementation::remappedLinkTime(double time) const
{
    // A separate timeLink attribute wins over the time member inside link. Both are stored in the
    // main scene, so they are read at the caller's time.
    const Zedra::ConstObjectPtr value = main->hasAttribute(LinkedSceneEntries::timeLink)
                                            ? main->readAttribute(LinkedSceneEntries::timeLink, time)
                                            : main->readAttribute(LinkedSceneEntries::link, time);
    return linkTimeOf(value.get());
}

double LinkedScene::Implementation::remappedLinkTimeAtSample(std::size_t sampleIndex) const
{
    // The link's time samples belong to the main scene, so that scene must be a sampled one,
    // whatever the linked scene is.
    const SampledSceneInterface* mainScene = mainSampled("remappedLinkTimeAtSample");
    const Zedra::ConstObjectPtr value =
        mainScene->hasAttribute(LinkedSceneEntries::timeLink)
            ? mainScene->readAttributeAtSample(LinkedSceneEntries::timeLink, sampleIndex)
            : mainScene->readAttributeAtSample(LinkedSceneEntries::link, sampleIndex);
    return linkTimeOf(value.get());
}

void LinkedScene::Implementation::addLinkLocation()
{
    Path p;
    path(p);
    // The set is shared by all locations of the file, so paths added from different locations end
    // up in the one that ~SharedFile() writes.
    shared->linkLocations->writable().addPath(p);
}

ConstSceneInterfacePtr LinkedScene::Implementation::expandLink(const Zedra::StringData* fileName,
                                                               const Zedra::InternedStringVectorData* root,
                                                               int& depth) const
{
    // Cleared first, so that each return without a target leaves a depth of 0.
    depth = 0;
    if (!fileName || !root)
    {
        return nullptr;
    }
    // Lives to the end of the function, so it also covers the scene() call below, where the target
    // may expand further links. It stands outside the try block, so a cycle reaches the caller and
    // is not reduced to a message.
    const ExpansionScope scope(fileName->readable(), root->readable());
    ConstSceneInterfacePtr linkedRoot;
    try
    {
        linkedRoot = SharedSceneInterfaces::get(fileName->readable());
    }
    catch (const Zedra::Exception& e)
    {
        Zedra::msg(Zedra::MessageHandler::Error, "LinkedScene::expandLink",
                   std::string(e.what()) + " when expanding link from file \"" + fileNameOf(main.get()) +
                       "\"");
        // A file that cannot be opened is logged and treated as no link, so the rest of the
        // hierarchy stays readable.
        return nullptr;
    }
    ConstSceneInterfacePtr result = linkedRoot->scene(root->readable(), SceneInterface::NullIfMissing);
    if (result)
    {
        // Recorded only on success. A root of /x/y gives 2, the number of names path() later
        // skips.
        depth = int(root->readable().size());
    }
    return result;
}

LinkedScenePtr LinkedScene::Implementation::locationFor(SceneInterfacePtr mainScene) const
{
    // While writing, links are not followed, and the location comes back as a plain one.
    if (readOnly())
    {
        int depth = 0;
        ConstSceneInterfacePtr linkedScene;
        bool remapped = false;
        // The link may be stored as separate attributes or as one compound. The separate form is
        // tried first and needs both the file name and the root; the compound is looked at only
        // when one of them is absent.
        if (mainScene->hasAttribute(LinkedSceneEntries::fileNameLink) &&
            mainScene->hasAttribute(LinkedSceneEntries::rootLink))
        {
            // File and root are read at time 0 only, so one link keeps one target for its whole
            // duration. Only the time it is read at can vary.
            const Zedra::ConstObjectPtr file =
                mainScene->readAttribute(LinkedSceneEntries::fileNameLink, 0.0);
            const Zedra::ConstObjectPtr root = mainScene->readAttribute(LinkedSceneEntries::rootLink, 0.0);
            remapped = mainScene->hasAttribute(LinkedSceneEntries::timeLink);
            linkedScene =
                expandLink(Zedra::runTimeCast<const Zedra::StringData>(file.get()),
                           Zedra::runTimeCast<const Zedra::InternedStringVectorData>(root.get()), depth);
        }
        else if (mainScene->hasAttribute(LinkedSceneEntries::link))
        {
            const Zedra::ConstObjectPtr link = mainScene->readAttribute(LinkedSceneEntries::link, 0.0);
            if (const auto* compound = Zedra::runTimeCast<const Zedra::CompoundData>(link.get()))
            {
                remapped = compound->member<Zedra::DoubleData>(LinkedSceneEntries::timeMember) != nullptr;
                linkedScene = expandLink(
                    compound->member<Zedra::StringData>(LinkedSceneEntries::fileNameMember),
                    compound->member<Zedra::InternedStringVectorData>(LinkedSceneEntries::rootMember), depth);
            }
        }
        if (linkedScene)
        {
            return new LinkedScene(std::make_unique<Implementation>(
                std::move(mainScene), std::move(linkedScene), shared, depth, true, remapped));
        }
    }
    // Also reached when a link is present but its target could not be found. linked is then null,
    // and the main scene answers for the location.
    return new LinkedScene(
        std::make_unique<Implementation>(std::move(mainScene), nullptr, shared, 0, false, false));
}

ConstSceneInterfacePtr LinkedScene::Implementation::linkAt(const LinkedScene& scene, const Path& location)
{
    // A listed location whose link no longer leads anywhere (its file gone) reads as a plain
    // location: the main file has given its sets already, and asking it again would list the
    // same link locations for ever.
    const ConstSceneInterfacePtr found = scene.scene(location, SceneInterface::ThrowIfMissing);
    // The cast holds because scene() builds a LinkedScene for each location it returns. The result
    // is null for a plain location, which the callers skip.
    return static_cast<const LinkedScene*>(found.get())->m_implementation->linked;
}

} // namespace ZedraScene
