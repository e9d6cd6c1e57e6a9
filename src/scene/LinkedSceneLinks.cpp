/*
 * Turns a link, handed in as one compound attribute, into separate file name, root and time
 * attributes on the main scene, and keeps track of where links are. The linkAttributeData
 * overloads build the compound, writeLink passes it to writeAttribute, and writeAttribute checks
 * it, stores bounds and tags taken from the linked scene, then the attributes, and last switches
 * the location's own state over to the link. Link locations gather in the state shared by the
 * locations of one file; recurseLinkLocations instead finds them by walking the scene.
 */
#include "LinkedSceneImplementation.h"

#include "ZedraScene/SceneCache.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <algorithm>
#include <iterator>

// Writing links: the link attribute checked against the linked scene and stored as its file
// name, root and time, with the bounds and tags the location takes from it; and the link
// locations of the file.

namespace ZedraScene
{

// The root is stored as the scene's path, one name per level, so a link to the root of a file
// holds an empty list. Nothing is checked here; writeAttribute does that.
Zedra::CompoundDataPtr LinkedScene::linkAttributeData(const SceneInterface* scene)
{
    Zedra::CompoundDataPtr result = new Zedra::CompoundData;
    result->writable()[LinkedSceneEntries::fileNameMember] = new Zedra::StringData(scene->fileName());
    Zedra::InternedStringVectorDataPtr root = new Zedra::InternedStringVectorData;
    scene->path(root->writable());
    result->writable()[LinkedSceneEntries::rootMember] = root;
    return result;
}

// Builds on the other overload, so both agree on file name and root. The time member alone is what
// makes writeAttribute treat the link as remapped.
Zedra::CompoundDataPtr LinkedScene::linkAttributeData(const SceneInterface* scene, double time)
{
    Zedra::CompoundDataPtr result = linkAttributeData(scene);
    result->writable()[LinkedSceneEntries::timeMember] = new Zedra::DoubleData(time);
    return result;
}

// The compound has no time member, so this link does not remap time; its attributes are written at
// time 0.
void LinkedScene::writeLink(const SceneInterface* scene)
{
    writeAttribute(LinkedSceneEntries::link, linkAttributeData(scene).get(), 0.0);
}

Zedra::PathMatcher LinkedScene::linkLocations() const
{
    return m_implementation->shared->linkLocations->readable();
}

void LinkedScene::recurseLinkLocations(Zedra::PathMatcher& locations) const
{
    m_implementation->writeOnlyGuard("Const-child method called on write-only LinkedScene!");
    // An explicit stack instead of recursion, so a deep scene does not use up the call stack.
    std::vector<ConstSceneInterfacePtr> pending{this};
    while (!pending.empty())
    {
        const ConstSceneInterfacePtr location = pending.back();
        pending.pop_back();
        // A location holding just one of the two attributes does not count as a link.
        if (location->hasAttribute(LinkedSceneEntries::fileNameLink) &&
            location->hasAttribute(LinkedSceneEntries::rootLink))
        {
            Path p;
            location->path(p);
            locations.addPath(p);
        }
        NameList names;
        location->childNames(names);
        // Pushed in reverse so that the first child is popped next: children a, b, c go in as c,
        // b, a, and the subtree of a is finished before b is visited.
        for (auto it = names.rbegin(); it != names.rend(); ++it)
        {
            pending.push_back(location->child(*it, ThrowIfMissing));
        }
    }
}

void LinkedScene::writeAttribute(const Name& name, const Zedra::Object* attribute, double time)
{
    Implementation& impl = *m_implementation;
    impl.checkWritable("LinkedScene::writeAttribute");
    if (name == LinkedSceneEntries::linkLocations)
    {
        // Written once per file from the links written through it.
        return;
    }
    if (name != LinkedSceneEntries::link)
    {
        // Written before the test below, so that whichever of file name and root comes second
        // finds both present and lists the location. The link state of this location is left as it
        // was.
        impl.main->writeAttribute(name, attribute, time);
        // A link may also be written attribute by attribute (a copy of a file read as a plain
        // scene cache does so); it must be listed all the same, or sets would not see into it.
        if ((name == LinkedSceneEntries::fileNameLink || name == LinkedSceneEntries::rootLink) &&
            impl.main->hasAttribute(LinkedSceneEntries::fileNameLink) &&
            impl.main->hasAttribute(LinkedSceneEntries::rootLink))
        {
            impl.addLinkLocation();
        }
        return;
    }

    // Everything is checked before anything is written.
    const bool firstWrite = !impl.main->hasAttribute(LinkedSceneEntries::fileNameLink);
    // firstWrite must be taken before the file name is written further down, which would turn it
    // false. Later writes to the same link add samples and skip this test.
    if (firstWrite && impl.main->hasObject())
    {
        throw Zedra::Exception(
            "Links to external scenes cannot be created on locations where there's already an object saved!");
    }
    const auto* link = Zedra::runTimeCast<const Zedra::CompoundData>(attribute);
    if (!link)
    {
        throw Zedra::Exception("SceneInterface:link attribute must be of type CompoundData!");
    }
    const auto* linkTime = link->member<Zedra::DoubleData>(LinkedSceneEntries::timeMember);
    const auto* linkFile = link->member<Zedra::StringData>(LinkedSceneEntries::fileNameMember);
    const auto* linkRoot = link->member<Zedra::InternedStringVectorData>(LinkedSceneEntries::rootMember);
    if (linkFile && linkFile->readable() == Implementation::fileNameOf(impl.main.get()))
    {
        throw Zedra::Exception(
            "LinkedScene::writeAttribute : A link into the file being written would lead back "
            "into itself ( for location " +
            impl.pathText() + " ).");
    }
    int depth = 0;
    const ConstSceneInterfacePtr linked = impl.expandLink(linkFile, linkRoot, depth);
    if (!linked)
    {
        throw Zedra::Exception("Trying to store a broken link!");
    }
    // set_intersection needs both lists sorted. Main children a, b and linked children b, c give
    // the clash b, and the link is refused, since b would then name two different children.
    NameList mainNames, linkedNames;
    impl.main->childNames(mainNames);
    linked->childNames(linkedNames);
    Implementation::sortUnique(mainNames);
    Implementation::sortUnique(linkedNames);
    NameList clashes;
    std::set_intersection(mainNames.begin(), mainNames.end(), linkedNames.begin(), linkedNames.end(),
                          std::back_inserter(clashes));
    if (!clashes.empty())
    {
        std::string message = "Attempting to write link will cause the following child name clashes:";
        for (const Name& clash : clashes)
        {
            message += " " + clash.string();
        }
        throw Zedra::Exception(message);
    }

    const auto* sampledLinked = Zedra::runTimeCast<const SampledSceneInterface>(linked.get());
    // A remapped link stores one bound per call: with a time member of 5 written at time 1, the
    // linked bound at 5 becomes the main scene's sample at 1.
    if (linkTime)
    {
        impl.main->writeBound(linked->readBound(linkTime->readable()), time);
    }
    else if (sampledLinked)
    {
        // Without remapping the linked samples keep their own times, so the first write copies
        // them all and later writes have none to add.
        if (firstWrite)
        {
            for (std::size_t i = 0; i < sampledLinked->numBoundSamples(); ++i)
            {
                impl.main->writeBound(sampledLinked->readBoundAtSample(i), sampledLinked->boundSampleTime(i));
            }
        }
    }
    else
    {
        impl.main->writeBound(linked->readBound(time), time);
    }

    if (firstWrite)
    {
        NameList tags;
        linked->readTags(tags, AncestorTag);
        // Ancestor tags are reported but do not stop the link from being written.
        if (!tags.empty())
        {
            std::string rootText;
            pathToString(linkRoot->readable(), rootText);
            Zedra::msg(
                Zedra::MessageHandler::Info, "LinkedScene::writeAttribute",
                boost::format("Detected ancestor tags while creating link to file %s at location %s.") %
                    linkFile->readable() % rootText);
        }
        linked->readTags(tags, LocalTag | DescendentTag);
        if (auto* cache = Zedra::runTimeCast<SceneCache>(impl.main.get()))
        {
            cache->writeTags(tags, true);
        }
        else
        {
            impl.main->writeTags(tags);
        }
        // These go to the main scene directly, not through this method, so the location has to be
        // listed explicitly afterwards.
        impl.main->writeAttribute(LinkedSceneEntries::fileNameLink, linkFile, time);
        impl.main->writeAttribute(LinkedSceneEntries::rootLink, linkRoot, time);
        impl.addLinkLocation();
    }
    // Written on every call that has a time, not just the first: these samples are the ones the
    // sample operations count and read for a remapped link.
    if (linkTime)
    {
        impl.main->writeAttribute(LinkedSceneEntries::timeLink, linkTime, time);
    }
    // Set last, so a failed check or write leaves the location answering as before. Remapping
    // stays on once any write has carried a time.
    impl.linked = linked;
    impl.linkDepth = depth;
    impl.atLink = true;
    impl.timeRemapped = impl.timeRemapped || linkTime;
    impl.sampled = sampledLinked != nullptr;
}

} // namespace ZedraScene
