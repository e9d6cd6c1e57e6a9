/*
 * Presents a main scene and the scenes it links to as one hierarchy. A LinkedScene pairs a
 * location in the main scene with, where a link applies, the location reached in the linked scene;
 * both are held by its Implementation, and the locations of one main scene share a SharedFile with
 * the set of link locations. Reads pick a side by asking belowLink(), atLink or linked, and times
 * handed to a linked scene pass through linkTime(). child() and scene() build further locations,
 * so links are followed as locations are reached, and only when the main scene is read-only.
 */
#include "LinkedSceneImplementation.h"

#include "ZedraScene/SceneCache.h"

#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <algorithm>

// Opening linked scenes and answering through them: each read goes to the link below a link
// location and to the main file elsewhere; writes go to the main file. Link following is in
// LinkedSceneImplementation.cpp, link writing in LinkedSceneLinks.cpp, samples in
// LinkedSceneSamples.cpp.

namespace ZedraScene
{

namespace
{

// Ties the .lscc extension to FileIndexedIO during static initialisation, so that IndexedIO knows
// how to open such a file by its name.
struct Registration
{
    Registration() { Zedra::IndexedIO::registerCreator(".lscc", &Zedra::FileIndexedIO::create); }
};

const Registration g_registration;
// Append is left out to match the constructor, which refuses that mode.
const SceneInterface::FileFormatDescription<LinkedScene> g_fileFormat(".lscc", Zedra::IndexedIO::Read |
                                                                                   Zedra::IndexedIO::Write);

// These names are only left out of the listing in attributeNames(). Apart from link,
// hasAttribute() still answers for them when asked by name.
bool isHiddenName(const SceneInterface::Name& name)
{
    return name == LinkedSceneEntries::link || name == LinkedSceneEntries::fileNameLink ||
           name == LinkedSceneEntries::rootLink || name == LinkedSceneEntries::timeLink ||
           name == LinkedSceneEntries::linkLocations;
}

} // namespace

const Zedra::RunTimeTyped::TypeDescription<LinkedScene> LinkedScene::g_typeDescription;

// Bound as references to the names in LinkedSceneEntries, so the public names and the ones
// compared with in the code cannot drift apart.
const SceneInterface::Name& LinkedScene::linkAttribute = LinkedSceneEntries::link;
const SceneInterface::Name& LinkedScene::fileNameLinkAttribute = LinkedSceneEntries::fileNameLink;
const SceneInterface::Name& LinkedScene::rootLinkAttribute = LinkedSceneEntries::rootLink;
const SceneInterface::Name& LinkedScene::timeLinkAttribute = LinkedSceneEntries::timeLink;
const SceneInterface::Name& LinkedScene::g_fileName = LinkedSceneEntries::fileNameMember;
const SceneInterface::Name& LinkedScene::g_root = LinkedSceneEntries::rootMember;
const SceneInterface::Name& LinkedScene::g_time = LinkedSceneEntries::timeMember;

LinkedScene::LinkedScene(const std::string& fileName, Zedra::IndexedIO::OpenMode mode)
    : m_implementation(std::make_unique<Implementation>())
{
    // Tested as a bit, so Append combined with another mode is refused too, and before the main
    // file is opened.
    if (mode & Zedra::IndexedIO::Append)
    {
        throw Zedra::InvalidArgumentException("Append mode not supported");
    }
    Implementation& impl = *m_implementation;
    impl.main = new SceneCache(fileName, mode);
    // A file opened with Read counts as read-only, which decides whether links are followed and
    // whether the write methods are allowed.
    impl.shared = new Implementation::SharedFile(bool(mode & Zedra::IndexedIO::Read));
    if (impl.shared->readOnly)
    {
        // The set is loaded once, at opening: setNames() and readSet() use it to find the links
        // without searching the whole hierarchy. A file that has no such attribute keeps the empty
        // set.
        if (impl.main->hasAttribute(LinkedSceneEntries::linkLocations))
        {
            const Zedra::ConstObjectPtr stored =
                impl.main->readAttribute(LinkedSceneEntries::linkLocations, 0.0);
            const auto* locations = Zedra::runTimeCast<const Zedra::PathMatcherData>(stored.get());
            // The cast gives null for an attribute of another type. Failing here names the file,
            // where ignoring it would silently drop the sets of its linked scenes.
            if (!locations)
            {
                throw Zedra::Exception("LinkedScene::LinkedScene : The attribute \"linkLocations\" of \"" +
                                       fileName + "\" is a " + stored->typeName() + ", not a set of paths.");
            }
            impl.shared->linkLocations->writable() = locations->readable();
        }
    }
    else
    {
        // Holding the root here is what makes ~SharedFile() store the link locations, and it keeps
        // the root alive until the last location of this file is gone.
        impl.shared->mainRoot = impl.main;
    }
    impl.files = {fileName};
}

LinkedScene::LinkedScene(ConstSceneInterfacePtr scene) : m_implementation(std::make_unique<Implementation>())
{
    if (!scene)
    {
        throw Zedra::Exception("NULL main scene!");
    }
    Implementation& impl = *m_implementation;
    // Written through only when the scene itself is a scene cache open for writing.
    impl.main = boost::const_pointer_cast<SceneInterface>(scene);
    // A scene of another class gives a null cast here and so counts as read-only.
    const auto* cache = Zedra::runTimeCast<const SceneCache>(scene.get());
    impl.shared = new Implementation::SharedFile(!cache || cache->readOnly());
    if (!impl.shared->readOnly)
    {
        // The link locations are an attribute of the root. A scene handed over at /a leaves
        // mainRoot null, so nothing is written when the SharedFile is destroyed.
        Path p;
        impl.main->path(p);
        if (p.empty())
        {
            impl.shared->mainRoot = impl.main;
        }
    }
    impl.sampled = Zedra::runTimeCast<const SampledSceneInterface>(scene.get()) != nullptr;
    impl.files = {Implementation::fileNameOf(scene.get())};
}

// Used for the locations made by child(), scene() and locationFor(). Ownership of the
// implementation passes to the new object, and its constructor has already refused links that form
// a cycle.
LinkedScene::LinkedScene(ImplementationPtr implementation) : m_implementation(std::move(implementation)) {}

LinkedScene::~LinkedScene() = default;

// Identity

std::string LinkedScene::fileName() const
{
    return m_implementation->main->fileName();
}

SceneInterface::Name LinkedScene::name() const
{
    // A link location keeps its name from the main scene: a link at /a/b to the target /x is
    // called b, not x. Only locations below it take their names from the linked scene.
    return m_implementation->belowLink() ? m_implementation->linked->name() : m_implementation->main->name();
}

void LinkedScene::path(Path& p) const
{
    m_implementation->path(p);
}

// Bounds and transforms

Imath::Box3d LinkedScene::readBound(double time) const
{
    // The link location itself answers from the main scene at the unchanged time. Below it the
    // linked scene is asked, at the time the link maps to.
    return m_implementation->belowLink()
               ? m_implementation->linked->readBound(m_implementation->linkTime(time))
               : m_implementation->main->readBound(time);
}

void LinkedScene::writeBound(const Imath::Box3d& bound, double time)
{
    m_implementation->checkWritable("LinkedScene::writeBound");
    m_implementation->main->writeBound(bound, time);
}

Zedra::ConstDataPtr LinkedScene::readTransform(double time) const
{
    // The transform of a link location is the main scene's own, so a link can be placed without
    // regard to the transform stored at its target.
    return m_implementation->belowLink()
               ? m_implementation->linked->readTransform(m_implementation->linkTime(time))
               : m_implementation->main->readTransform(time);
}

Imath::M44d LinkedScene::readTransformAsMatrix(double time) const
{
    return m_implementation->belowLink()
               ? m_implementation->linked->readTransformAsMatrix(m_implementation->linkTime(time))
               : m_implementation->main->readTransformAsMatrix(time);
}

void LinkedScene::writeTransform(const Zedra::Data* transform, double time)
{
    m_implementation->checkWritable("LinkedScene::writeTransform");
    m_implementation->main->writeTransform(transform, time);
}

// Attributes

bool LinkedScene::hasAttribute(const Name& name) const
{
    // Tested before anything else, so the name is denied below a link as well, where the linked
    // scene would otherwise be asked.
    if (name == LinkedSceneEntries::link)
    {
        return false;
    }
    if (m_implementation->belowLink())
    {
        return m_implementation->linked->hasAttribute(name);
    }
    // A link location claims timeLink even when the main scene stores none; readAttribute() then
    // supplies a value, so the two methods must be changed together.
    if (m_implementation->atLink && name == LinkedSceneEntries::timeLink)
    {
        return true;
    }
    return m_implementation->main->hasAttribute(name);
}

void LinkedScene::attributeNames(NameList& attrs) const
{
    if (m_implementation->belowLink())
    {
        m_implementation->linked->attributeNames(attrs);
        return;
    }
    m_implementation->main->attributeNames(attrs);
    // Filtered only for answers from the main scene. Below a link the method has returned already,
    // with the linked scene's list untouched.
    attrs.erase(std::remove_if(attrs.begin(), attrs.end(), isHiddenName), attrs.end());
}

Zedra::ConstObjectPtr LinkedScene::readAttribute(const Name& name, double time) const
{
    if (m_implementation->belowLink())
    {
        return m_implementation->linked->readAttribute(name, m_implementation->linkTime(time));
    }
    // With no stored timeLink the time maps to itself: a read at 2.5 gives a DoubleData of 2.5.
    if (name == LinkedSceneEntries::timeLink &&
        !m_implementation->main->hasAttribute(LinkedSceneEntries::timeLink))
    {
        return new Zedra::DoubleData(time);
    }
    return m_implementation->main->readAttribute(name, time);
}

// Tags and sets

bool LinkedScene::hasTag(const Name& name, int filter) const
{
    if (!m_implementation->linked)
    {
        return m_implementation->main->hasTag(name, filter);
    }
    if (m_implementation->linked->hasTag(name, filter))
    {
        return true;
    }
    // At the link the main scene adds its own and inherited tags, but the descendant bit is masked
    // out, so tags further down count only from the linked scene.
    if (m_implementation->atLink)
    {
        return m_implementation->main->hasTag(name, filter & (LocalTag | AncestorTag));
    }
    // Below a link, main still stands at the link location. Its local tags and those it inherits
    // are both ancestor tags from here, so they count only if AncestorTag was asked for, and then
    // both bits are passed.
    return (filter & AncestorTag) && m_implementation->main->hasTag(name, LocalTag | AncestorTag);
}

void LinkedScene::readTags(NameList& tags, int filter) const
{
    // Local tags can be read while writing; the other filters depend on the rest of the hierarchy,
    // so they need a read-only scene.
    if (filter != LocalTag)
    {
        m_implementation->writeOnlyGuard(
            "readTags with filter != LocalTag is only supported when reading the scene file!");
    }
    if (!m_implementation->linked)
    {
        m_implementation->main->readTags(tags, filter);
        return;
    }
    m_implementation->linked->readTags(tags, filter);
    // Follows the same rule as hasTag(). Below a link with a filter of LocalTag alone this gives
    // 0, and the main scene is not asked.
    const int mainFilter = m_implementation->atLink ? filter & (LocalTag | AncestorTag)
                                                    : ((filter & AncestorTag) ? LocalTag | AncestorTag : 0);
    if (mainFilter)
    {
        NameList mainTags;
        m_implementation->main->readTags(mainTags, mainFilter);
        tags.insert(tags.end(), mainTags.begin(), mainTags.end());
    }
    // The same tag may come from both scenes, so the joined list is sorted and its duplicates
    // removed.
    Implementation::sortUnique(tags);
}

void LinkedScene::writeTags(const NameList& tags)
{
    m_implementation->checkWritable("LinkedScene::writeTags");
    m_implementation->main->writeTags(tags);
}

SceneInterface::NameList LinkedScene::setNames(bool includeDescendantSets) const
{
    if (m_implementation->linked)
    {
        return m_implementation->linked->setNames(includeDescendantSets);
    }
    if (!includeDescendantSets)
    {
        return {};
    }
    m_implementation->writeOnlyGuard("Const-scene method called on write-only LinkedScene!");
    NameList result = m_implementation->main->setNames(true);
    // Sets inside linked scenes are unknown to the main scene, so each stored link location is
    // visited. linkAt() gives null for a link that leads nowhere, and that location is skipped.
    for (const Path& location : m_implementation->shared->linkLocations->readable())
    {
        if (const ConstSceneInterfacePtr link = Implementation::linkAt(*this, location))
        {
            const NameList names = link->setNames(true);
            result.insert(result.end(), names.begin(), names.end());
        }
    }
    Implementation::sortUnique(result);
    return result;
}

Zedra::PathMatcher LinkedScene::readSet(const Name& name, bool includeDescendantSets,
                                        const Zedra::Canceller* canceller) const
{
    if (m_implementation->linked)
    {
        return m_implementation->linked->readSet(name, includeDescendantSets, canceller);
    }
    if (!includeDescendantSets)
    {
        return {};
    }
    m_implementation->writeOnlyGuard("Const-scene method called on write-only LinkedScene!");
    Zedra::PathMatcher result = m_implementation->main->readSet(name, true, nullptr);
    for (const Path& location : m_implementation->shared->linkLocations->readable())
    {
        // The reads themselves get no canceller, so a cancellation takes effect here, between one
        // link and the next.
        Zedra::Canceller::check(canceller);
        if (const ConstSceneInterfacePtr link = Implementation::linkAt(*this, location))
        {
            // The link location is passed as the prefix, since the linked scene knows nothing of
            // where it is mounted: with a link at /a/b, its path /c becomes /a/b/c.
            result.addPaths(link->readSet(name, true, nullptr), location);
        }
    }
    return result;
}

void LinkedScene::writeSet(const Name& name, const Zedra::PathMatcher& set)
{
    // Refused at the link location as well as below it, because readSet() takes its answer from
    // the linked scene at both.
    if (m_implementation->linked)
    {
        throw Zedra::Exception((boost::format("Unable to write set to linked scene location: '%1%'") %
                                m_implementation->pathText())
                                   .str());
    }
    m_implementation->main->writeSet(name, set);
}

void LinkedScene::hashSet(const Name& name, Zedra::MurmurHash& h) const
{
    SceneInterface::hashSet(name, h);
    m_implementation->answering()->hashSet(name, h);
}

void LinkedScene::hash(HashType hashType, double time, Zedra::MurmurHash& h) const
{
    m_implementation->writeOnlyGuard("Hashes not available on write-only LinkedScene!");
    // The base class hash goes in before that of the main scene. The time stays unmapped, as the
    // main scene is read at the caller's time.
    const auto mainSceneHash = [&]()
    {
        SceneInterface::hash(hashType, time, h);
        m_implementation->main->hash(hashType, time, h);
    };
    if (!m_implementation->linked)
    {
        mainSceneHash();
        return;
    }
    if (m_implementation->atLink)
    {
        switch (hashType)
        {
        // readTransform() answers from the main scene at a link, so the linked scene must not
        // affect this hash.
        case HashTransform:
            mainSceneHash();
            return;
        case HashBound:
        {
            // If the main scene has children of its own under the link, its bound is the one
            // hashed. Otherwise the case breaks out to the linked hash at the end.
            NameList names;
            m_implementation->main->childNames(names);
            if (!names.empty())
            {
                mainSceneHash();
                return;
            }
            break;
        }
        // Objects at a link come wholly from the linked scene, so the main scene adds nothing
        // here.
        case HashObject:
            break;
        // The other kinds can draw on both scenes, as tags do at a link, so the main hash is added
        // first and the break lets the linked hash follow.
        default:
            mainSceneHash();
            break;
        }
    }
    // Reached by all locations below a link, and at a link by the cases that break. The mapped
    // time is used, so the hash follows the time at which the target is read.
    m_implementation->linked->hash(hashType, m_implementation->linkTime(time), h);
}

// Objects

bool LinkedScene::hasObject() const
{
    return m_implementation->linked ? m_implementation->linked->hasObject()
                                    : m_implementation->main->hasObject();
}

Zedra::ConstObjectPtr LinkedScene::readObject(double time, const Zedra::Canceller* canceller) const
{
    // Unlike bounds and transforms, this tests linked rather than belowLink(): the object at the
    // link location itself is the target's object, read at the mapped time.
    if (m_implementation->linked)
    {
        return m_implementation->linked->readObject(m_implementation->linkTime(time), canceller);
    }
    return m_implementation->main->readObject(time, canceller);
}

PrimitiveVariableMap LinkedScene::readObjectPrimitiveVariables(const NameList& primVarNames,
                                                               double time) const
{
    if (m_implementation->linked)
    {
        return m_implementation->linked->readObjectPrimitiveVariables(primVarNames,
                                                                      m_implementation->linkTime(time));
    }
    return m_implementation->main->readObjectPrimitiveVariables(primVarNames, time);
}

void LinkedScene::writeObject(const Zedra::Object* object, double time)
{
    m_implementation->checkWritable("LinkedScene::writeObject");
    // An object stored here would be hidden, since reading the location takes the object from the
    // linked scene.
    if (m_implementation->atLink)
    {
        throw Zedra::Exception("Locations with links to external scene cannot have objects themselves!");
    }
    m_implementation->main->writeObject(object, time);
}

// Hierarchy

bool LinkedScene::hasChild(const Name& name) const
{
    return m_implementation->answering()->hasChild(name);
}

void LinkedScene::childNames(NameList& names) const
{
    if (!m_implementation->linked)
    {
        m_implementation->main->childNames(names);
        return;
    }
    m_implementation->linked->childNames(names);
    // A link location may also have children in the main scene. They follow those of the linked
    // scene in the list; below a link the main scene has nothing to add.
    if (m_implementation->atLink)
    {
        NameList mainNames;
        m_implementation->main->childNames(mainNames);
        names.insert(names.end(), mainNames.begin(), mainNames.end());
    }
}

SceneInterfacePtr LinkedScene::child(const Name& name, MissingBehaviour missingBehaviour)
{
    if (missingBehaviour == CreateIfMissing)
    {
        m_implementation->checkWritable("LinkedScene::child");
    }
    if (m_implementation->linked)
    {
        // The linked scene is asked first, with NullIfMissing so that a miss can still fall
        // through to the main scene. On a hit, main stays at the link location and only the linked
        // side moves down.
        if (ConstSceneInterfacePtr linkedChild = m_implementation->linked->child(name, NullIfMissing))
        {
            const Implementation& impl = *m_implementation;
            return new LinkedScene(std::make_unique<Implementation>(
                impl.main, std::move(linkedChild), impl.shared, impl.linkDepth, false, impl.timeRemapped));
        }
        // Below a link the main scene holds no children for this location, so the search ends
        // here. At the link itself it goes on to the main scene.
        if (!m_implementation->atLink)
        {
            if (missingBehaviour == ThrowIfMissing)
            {
                throw Zedra::Exception("Zedra::LinkedScene::child(): Couldn't find child named " +
                                       name.string());
            }
            return nullptr;
        }
    }
    SceneInterfacePtr mainChild = m_implementation->main->child(name, missingBehaviour);
    if (!mainChild)
    {
        return nullptr;
    }
    // The child may be a link itself, and locationFor() is where that is found out.
    return m_implementation->locationFor(std::move(mainChild));
}

ConstSceneInterfacePtr LinkedScene::child(const Name& name, MissingBehaviour missingBehaviour) const
{
    // A scene open for writing is turned away first. CreateIfMissing is refused next, so the
    // non-const version called at the end only looks up.
    m_implementation->writeOnlyGuard("Const-child method called on write-only LinkedScene!");
    if (missingBehaviour == CreateIfMissing)
    {
        throw Zedra::Exception("No write access to scene file!");
    }
    return const_cast<LinkedScene*>(this)->child(name, missingBehaviour);
}

SceneInterfacePtr LinkedScene::createChild(const Name& name)
{
    // CreateIfMissing alone would hand back an existing child, so the clash has to be found first.
    if (hasChild(name))
    {
        throw Zedra::Exception("Child already exist!");
    }
    return child(name, CreateIfMissing);
}

SceneInterfacePtr LinkedScene::scene(const Path& path, MissingBehaviour missingBehaviour)
{
    if (missingBehaviour == CreateIfMissing)
    {
        throw Zedra::Exception("createIfMissing is not supported!");
    }
    // The path is taken from the root of the main scene, whatever location this object stands at.
    // Given a link at /a/b and the path /a/b/c/d, the walk finds a and b, misses c and stops with
    // walked at 2.
    SceneInterfacePtr location = m_implementation->main->scene(rootPath);
    std::size_t walked = 0;
    for (; walked < path.size(); ++walked)
    {
        SceneInterfacePtr next = location->child(path[walked], NullIfMissing);
        if (!next)
        {
            break;
        }
        location = next;
    }
    // Only the deepest location found in the main scene is checked for a link. If it has none,
    // names left over in the path are missing for good.
    LinkedScenePtr result = m_implementation->locationFor(std::move(location));
    if (!result->m_implementation->linked)
    {
        if (walked == path.size())
        {
            return result;
        }
        if (missingBehaviour == NullIfMissing)
        {
            return nullptr;
        }
        throw Zedra::Exception("Could not find child '" + path[walked].string() + "'");
    }
    if (walked == path.size())
    {
        return result;
    }
    // The names left over are looked up in the linked scene, c and then d in the example above.
    // With ThrowIfMissing the linked scene reports the missing child itself; with NullIfMissing
    // the null is returned.
    const Implementation& found = *result->m_implementation;
    ConstSceneInterfacePtr linked = found.linked;
    for (; walked < path.size(); ++walked)
    {
        linked = linked->child(path[walked], missingBehaviour);
        if (!linked)
        {
            return nullptr;
        }
    }
    // main stays at the link location and linkDepth is carried over unchanged, as path() needs
    // both to join the two paths.
    return new LinkedScene(std::make_unique<Implementation>(
        found.main, std::move(linked), m_implementation->shared, found.linkDepth, false, found.timeRemapped));
}

ConstSceneInterfacePtr LinkedScene::scene(const Path& path, MissingBehaviour missingBehaviour) const
{
    m_implementation->writeOnlyGuard("Const-scene method called on write-only LinkedScene!");
    if (missingBehaviour == CreateIfMissing)
    {
        throw Zedra::Exception("No write access to scene file!");
    }
    return const_cast<LinkedScene*>(this)->scene(path, missingBehaviour);
}

} // namespace ZedraScene
