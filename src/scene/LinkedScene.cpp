#include "ZedraScene/LinkedScene.h"

#include "ZedraScene/SceneCache.h"
#include "ZedraScene/SharedSceneInterfaces.h"

#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/PathMatcherData.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <algorithm>
#include <set>

namespace ZedraScene
{

namespace
{

const SceneInterface::Name g_linkAttribute("sceneInterface:link");
const SceneInterface::Name g_fileNameLinkAttribute("sceneInterface:link.fileName");
const SceneInterface::Name g_rootLinkAttribute("sceneInterface:link.root");
const SceneInterface::Name g_timeLinkAttribute("sceneInterface:link.time");
const SceneInterface::Name g_linkLocations("linkLocations");
const SceneInterface::Name g_fileNameMember("fileName");
const SceneInterface::Name g_rootMember("root");
const SceneInterface::Name g_timeMember("time");

struct Registration
{
    Registration() { Zedra::IndexedIO::registerCreator(".lscc", &Zedra::FileIndexedIO::create); }
};

const Registration g_registration;
const SceneInterface::FileFormatDescription<LinkedScene> g_fileFormat(".lscc", Zedra::IndexedIO::Read |
                                                                                   Zedra::IndexedIO::Write);

bool isHiddenName(const SceneInterface::Name& name)
{
    return name == g_linkAttribute || name == g_fileNameLinkAttribute || name == g_rootLinkAttribute ||
           name == g_timeLinkAttribute || name == g_linkLocations;
}

void sortUnique(SceneInterface::NameList& names)
{
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::string fileNameOf(const SceneInterface* scene)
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

// The time a link reads its target at: stored on its own, or as the time member of the link.
double linkTimeOf(const Zedra::Object* value)
{
    if (const auto* remapped = Zedra::runTimeCast<const Zedra::DoubleData>(value))
    {
        return remapped->readable();
    }
    if (const auto* compound = Zedra::runTimeCast<const Zedra::CompoundData>(value))
    {
        if (const auto* remapped = compound->member<Zedra::DoubleData>(g_timeMember))
        {
            return remapped->readable();
        }
    }
    throw Zedra::Exception("Invalid time when querying for time remapping!");
}

// The links being expanded on this thread, as (file, root) pairs: expanding one that is already
// being expanded would never end.
thread_local std::vector<std::pair<std::string, SceneInterface::Path>> t_expanding;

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

/// What every location of one opened file shares: the read-only flag and the link locations;
/// when writing, also the main root, so that "linkLocations" is written once, when the last
/// location of the file goes, before the main file is finished.
class LinkedScene::SharedFile : public Zedra::RefCounted
{
public:
    explicit SharedFile(bool readOnlyFile) : readOnly(readOnlyFile), linkLocations(new Zedra::PathMatcherData)
    {
    }

    ~SharedFile() override
    {
        if (!mainRoot)
        {
            return;
        }
        try
        {
            mainRoot->writeAttribute(g_linkLocations, linkLocations.get(), 0.0);
        }
        catch (const std::exception& e)
        {
            Zedra::msg(Zedra::MessageHandler::Error, "LinkedScene::~LinkedScene",
                       std::string("Could not write the link locations: ") + e.what());
        }
    }

    const bool readOnly;
    const Zedra::PathMatcherDataPtr linkLocations;
    SceneInterfacePtr mainRoot;
};

const Zedra::RunTimeTyped::TypeDescription<LinkedScene> LinkedScene::g_typeDescription;

const SceneInterface::Name& LinkedScene::linkAttribute = g_linkAttribute;
const SceneInterface::Name& LinkedScene::fileNameLinkAttribute = g_fileNameLinkAttribute;
const SceneInterface::Name& LinkedScene::rootLinkAttribute = g_rootLinkAttribute;
const SceneInterface::Name& LinkedScene::timeLinkAttribute = g_timeLinkAttribute;
const SceneInterface::Name& LinkedScene::g_fileName = g_fileNameMember;
const SceneInterface::Name& LinkedScene::g_root = g_rootMember;
const SceneInterface::Name& LinkedScene::g_time = g_timeMember;

LinkedScene::LinkedScene(const std::string& fileName, Zedra::IndexedIO::OpenMode mode)
{
    if (mode & Zedra::IndexedIO::Append)
    {
        throw Zedra::InvalidArgumentException("Append mode not supported");
    }
    m_main = new SceneCache(fileName, mode);
    m_shared = new SharedFile(bool(mode & Zedra::IndexedIO::Read));
    if (m_shared->readOnly)
    {
        if (m_main->hasAttribute(g_linkLocations))
        {
            const Zedra::ConstObjectPtr stored = m_main->readAttribute(g_linkLocations, 0.0);
            const auto* locations = Zedra::runTimeCast<const Zedra::PathMatcherData>(stored.get());
            if (!locations)
            {
                throw Zedra::Exception("LinkedScene::LinkedScene : The attribute \"linkLocations\" of \"" +
                                       fileName + "\" is a " + stored->typeName() + ", not a set of paths.");
            }
            m_shared->linkLocations->writable() = locations->readable();
        }
    }
    else
    {
        m_shared->mainRoot = m_main;
    }
    m_files = {fileName};
}

LinkedScene::LinkedScene(ConstSceneInterfacePtr scene)
{
    if (!scene)
    {
        throw Zedra::Exception("NULL main scene!");
    }
    // Written through only when the scene itself is a scene cache open for writing.
    m_main = boost::const_pointer_cast<SceneInterface>(scene);
    const auto* cache = Zedra::runTimeCast<const SceneCache>(scene.get());
    m_shared = new SharedFile(!cache || cache->readOnly());
    if (!m_shared->readOnly)
    {
        Path p;
        m_main->path(p);
        if (p.empty())
        {
            m_shared->mainRoot = m_main;
        }
    }
    m_sampled = Zedra::runTimeCast<const SampledSceneInterface>(scene.get()) != nullptr;
    m_files = {fileNameOf(scene.get())};
}

LinkedScene::LinkedScene(SceneInterfacePtr main, ConstSceneInterfacePtr linked, SharedFilePtr shared,
                         int linkDepth, bool atLink, bool timeRemapped)
    : m_main(std::move(main)), m_linked(std::move(linked)), m_shared(std::move(shared)),
      m_linkDepth(linkDepth), m_atLink(atLink), m_timeRemapped(timeRemapped)
{
    if (!m_main)
    {
        throw Zedra::Exception("NULL main scene!");
    }
    m_sampled = Zedra::runTimeCast<const SampledSceneInterface>(answering()) != nullptr;
    m_files = {fileNameOf(m_main.get())};
    if (const auto* linkedScene = Zedra::runTimeCast<const LinkedScene>(m_linked.get()))
    {
        m_files.insert(m_files.end(), linkedScene->m_files.begin(), linkedScene->m_files.end());
    }
    else if (m_linked)
    {
        m_files.push_back(fileNameOf(m_linked.get()));
    }
    // A file met twice on the way down means the links lead round for ever.
    std::vector<std::string> seen;
    for (const std::string& file : m_files)
    {
        if (file.empty())
        {
            continue;
        }
        if (std::find(seen.begin(), seen.end(), file) != seen.end())
        {
            std::string chain;
            for (const std::string& f : m_files)
            {
                chain += (chain.empty() ? "\"" : " -> \"") + f + "\"";
            }
            throw Zedra::Exception("LinkedScene : Links lead back into a file already on their path: " +
                                   chain + " ( for location " + pathText() + " )");
        }
        seen.push_back(file);
    }
}

LinkedScene::~LinkedScene() = default;

bool LinkedScene::readOnly() const
{
    return m_shared->readOnly;
}

std::string LinkedScene::pathText() const
{
    Path p;
    path(p);
    std::string text;
    pathToString(p, text);
    return text;
}

void LinkedScene::checkWritable(const char* function) const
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

void LinkedScene::writeOnlyGuard(const char* message) const
{
    if (!readOnly())
    {
        throw Zedra::Exception(message);
    }
}

const SampledSceneInterface* LinkedScene::sampledOrThrow(const char* operation) const
{
    const auto* sampled = Zedra::runTimeCast<const SampledSceneInterface>(answering());
    if (!sampled)
    {
        throw Zedra::Exception(std::string(operation) +
                               " not supported: LinkedScene is pointing to a non-sampled scene!");
    }
    return sampled;
}

const SampledSceneInterface* LinkedScene::mainSampled(const char* operation) const
{
    const auto* sampled = Zedra::runTimeCast<const SampledSceneInterface>(m_main.get());
    if (!sampled)
    {
        throw Zedra::Exception(std::string(operation) +
                               " not supported: LinkedScene is pointing to a non-sampled scene!");
    }
    return sampled;
}

// Links

Zedra::CompoundDataPtr LinkedScene::linkAttributeData(const SceneInterface* scene)
{
    Zedra::CompoundDataPtr result = new Zedra::CompoundData;
    result->writable()[g_fileNameMember] = new Zedra::StringData(scene->fileName());
    Zedra::InternedStringVectorDataPtr root = new Zedra::InternedStringVectorData;
    scene->path(root->writable());
    result->writable()[g_rootMember] = root;
    return result;
}

Zedra::CompoundDataPtr LinkedScene::linkAttributeData(const SceneInterface* scene, double time)
{
    Zedra::CompoundDataPtr result = linkAttributeData(scene);
    result->writable()[g_timeMember] = new Zedra::DoubleData(time);
    return result;
}

void LinkedScene::writeLink(const SceneInterface* scene)
{
    writeAttribute(g_linkAttribute, linkAttributeData(scene).get(), 0.0);
}

ConstSceneInterfacePtr LinkedScene::expandLink(const Zedra::StringData* fileName,
                                               const Zedra::InternedStringVectorData* root,
                                               int& linkDepth) const
{
    linkDepth = 0;
    if (!fileName || !root)
    {
        return nullptr;
    }
    const ExpansionScope scope(fileName->readable(), root->readable());
    ConstSceneInterfacePtr linkedRoot;
    try
    {
        linkedRoot = SharedSceneInterfaces::get(fileName->readable());
    }
    catch (const Zedra::Exception& e)
    {
        Zedra::msg(Zedra::MessageHandler::Error, "LinkedScene::expandLink",
                   std::string(e.what()) + " when expanding link from file \"" + fileNameOf(m_main.get()) +
                       "\"");
        return nullptr;
    }
    ConstSceneInterfacePtr result = linkedRoot->scene(root->readable(), NullIfMissing);
    if (result)
    {
        linkDepth = int(root->readable().size());
    }
    return result;
}

LinkedScenePtr LinkedScene::locationFor(SceneInterfacePtr main) const
{
    if (readOnly())
    {
        int depth = 0;
        ConstSceneInterfacePtr linked;
        bool timeRemapped = false;
        if (main->hasAttribute(g_fileNameLinkAttribute) && main->hasAttribute(g_rootLinkAttribute))
        {
            const Zedra::ConstObjectPtr file = main->readAttribute(g_fileNameLinkAttribute, 0.0);
            const Zedra::ConstObjectPtr root = main->readAttribute(g_rootLinkAttribute, 0.0);
            timeRemapped = main->hasAttribute(g_timeLinkAttribute);
            linked = expandLink(Zedra::runTimeCast<const Zedra::StringData>(file.get()),
                                Zedra::runTimeCast<const Zedra::InternedStringVectorData>(root.get()), depth);
        }
        else if (main->hasAttribute(g_linkAttribute))
        {
            const Zedra::ConstObjectPtr link = main->readAttribute(g_linkAttribute, 0.0);
            if (const auto* compound = Zedra::runTimeCast<const Zedra::CompoundData>(link.get()))
            {
                timeRemapped = compound->member<Zedra::DoubleData>(g_timeMember) != nullptr;
                linked = expandLink(compound->member<Zedra::StringData>(g_fileNameMember),
                                    compound->member<Zedra::InternedStringVectorData>(g_rootMember), depth);
            }
        }
        if (linked)
        {
            return new LinkedScene(std::move(main), std::move(linked), m_shared, depth, true, timeRemapped);
        }
    }
    return new LinkedScene(std::move(main), nullptr, m_shared, 0, false, false);
}

double LinkedScene::remappedLinkTime(double time) const
{
    const Zedra::ConstObjectPtr value = m_main->hasAttribute(g_timeLinkAttribute)
                                            ? m_main->readAttribute(g_timeLinkAttribute, time)
                                            : m_main->readAttribute(g_linkAttribute, time);
    return linkTimeOf(value.get());
}

double LinkedScene::remappedLinkTimeAtSample(std::size_t sampleIndex) const
{
    const SampledSceneInterface* main = mainSampled("remappedLinkTimeAtSample");
    const Zedra::ConstObjectPtr value = main->hasAttribute(g_timeLinkAttribute)
                                            ? main->readAttributeAtSample(g_timeLinkAttribute, sampleIndex)
                                            : main->readAttributeAtSample(g_linkAttribute, sampleIndex);
    return linkTimeOf(value.get());
}

void LinkedScene::addLinkLocation()
{
    Path p;
    path(p);
    m_shared->linkLocations->writable().addPath(p);
}

Zedra::PathMatcher LinkedScene::linkLocations() const
{
    return m_shared->linkLocations->readable();
}

void LinkedScene::recurseLinkLocations(Zedra::PathMatcher& locations) const
{
    writeOnlyGuard("Const-child method called on write-only LinkedScene!");
    std::vector<ConstSceneInterfacePtr> pending{this};
    while (!pending.empty())
    {
        const ConstSceneInterfacePtr location = pending.back();
        pending.pop_back();
        if (location->hasAttribute(g_fileNameLinkAttribute) && location->hasAttribute(g_rootLinkAttribute))
        {
            Path p;
            location->path(p);
            locations.addPath(p);
        }
        NameList names;
        location->childNames(names);
        for (auto it = names.rbegin(); it != names.rend(); ++it)
        {
            pending.push_back(location->child(*it, ThrowIfMissing));
        }
    }
}

// Identity

std::string LinkedScene::fileName() const
{
    return m_main->fileName();
}

SceneInterface::Name LinkedScene::name() const
{
    return belowLink() ? m_linked->name() : m_main->name();
}

void LinkedScene::path(Path& p) const
{
    p.clear();
    m_main->path(p);
    if (m_linked)
    {
        Path linkedPath;
        m_linked->path(linkedPath);
        if (linkedPath.size() > std::size_t(m_linkDepth))
        {
            p.insert(p.end(), linkedPath.begin() + m_linkDepth, linkedPath.end());
        }
    }
}

// Bounds and transforms

Imath::Box3d LinkedScene::readBound(double time) const
{
    return belowLink() ? m_linked->readBound(m_timeRemapped ? remappedLinkTime(time) : time)
                       : m_main->readBound(time);
}

void LinkedScene::writeBound(const Imath::Box3d& bound, double time)
{
    checkWritable("LinkedScene::writeBound");
    m_main->writeBound(bound, time);
}

Zedra::ConstDataPtr LinkedScene::readTransform(double time) const
{
    return belowLink() ? m_linked->readTransform(m_timeRemapped ? remappedLinkTime(time) : time)
                       : m_main->readTransform(time);
}

Imath::M44d LinkedScene::readTransformAsMatrix(double time) const
{
    return belowLink() ? m_linked->readTransformAsMatrix(m_timeRemapped ? remappedLinkTime(time) : time)
                       : m_main->readTransformAsMatrix(time);
}

void LinkedScene::writeTransform(const Zedra::Data* transform, double time)
{
    checkWritable("LinkedScene::writeTransform");
    m_main->writeTransform(transform, time);
}

// Attributes

bool LinkedScene::hasAttribute(const Name& name) const
{
    if (name == g_linkAttribute)
    {
        return false;
    }
    if (belowLink())
    {
        return m_linked->hasAttribute(name);
    }
    if (m_atLink && name == g_timeLinkAttribute)
    {
        return true;
    }
    return m_main->hasAttribute(name);
}

void LinkedScene::attributeNames(NameList& attrs) const
{
    if (belowLink())
    {
        m_linked->attributeNames(attrs);
        return;
    }
    m_main->attributeNames(attrs);
    attrs.erase(std::remove_if(attrs.begin(), attrs.end(), isHiddenName), attrs.end());
}

Zedra::ConstObjectPtr LinkedScene::readAttribute(const Name& name, double time) const
{
    if (belowLink())
    {
        return m_linked->readAttribute(name, m_timeRemapped ? remappedLinkTime(time) : time);
    }
    if (name == g_timeLinkAttribute && !m_main->hasAttribute(g_timeLinkAttribute))
    {
        return new Zedra::DoubleData(time);
    }
    return m_main->readAttribute(name, time);
}

void LinkedScene::writeAttribute(const Name& name, const Zedra::Object* attribute, double time)
{
    checkWritable("LinkedScene::writeAttribute");
    if (name == g_linkLocations)
    {
        // Written once per file from the links written through it.
        return;
    }
    if (name != g_linkAttribute)
    {
        m_main->writeAttribute(name, attribute, time);
        // A link may also be written attribute by attribute (a copy of a file read as a plain
        // scene cache does so); it must be listed all the same, or sets would not see into it.
        if ((name == g_fileNameLinkAttribute || name == g_rootLinkAttribute) &&
            m_main->hasAttribute(g_fileNameLinkAttribute) && m_main->hasAttribute(g_rootLinkAttribute))
        {
            addLinkLocation();
        }
        return;
    }

    // Everything is checked before anything is written.
    const bool firstWrite = !m_main->hasAttribute(g_fileNameLinkAttribute);
    if (firstWrite && m_main->hasObject())
    {
        throw Zedra::Exception(
            "Links to external scenes cannot be created on locations where there's already an object saved!");
    }
    const auto* link = Zedra::runTimeCast<const Zedra::CompoundData>(attribute);
    if (!link)
    {
        throw Zedra::Exception("SceneInterface:link attribute must be of type CompoundData!");
    }
    const auto* linkTime = link->member<Zedra::DoubleData>(g_timeMember);
    const auto* linkFile = link->member<Zedra::StringData>(g_fileNameMember);
    const auto* linkRoot = link->member<Zedra::InternedStringVectorData>(g_rootMember);
    if (linkFile && linkFile->readable() == fileNameOf(m_main.get()))
    {
        throw Zedra::Exception(
            "LinkedScene::writeAttribute : A link into the file being written would lead back "
            "into itself ( for location " +
            pathText() + " ).");
    }
    int depth = 0;
    const ConstSceneInterfacePtr linked = expandLink(linkFile, linkRoot, depth);
    if (!linked)
    {
        throw Zedra::Exception("Trying to store a broken link!");
    }
    NameList mainNames, linkedNames;
    m_main->childNames(mainNames);
    linked->childNames(linkedNames);
    sortUnique(mainNames);
    sortUnique(linkedNames);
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
    if (linkTime)
    {
        m_main->writeBound(linked->readBound(linkTime->readable()), time);
    }
    else if (sampledLinked)
    {
        if (firstWrite)
        {
            for (std::size_t i = 0; i < sampledLinked->numBoundSamples(); ++i)
            {
                m_main->writeBound(sampledLinked->readBoundAtSample(i), sampledLinked->boundSampleTime(i));
            }
        }
    }
    else
    {
        m_main->writeBound(linked->readBound(time), time);
    }

    if (firstWrite)
    {
        NameList tags;
        linked->readTags(tags, AncestorTag);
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
        if (auto* cache = Zedra::runTimeCast<SceneCache>(m_main.get()))
        {
            cache->writeTags(tags, true);
        }
        else
        {
            m_main->writeTags(tags);
        }
        m_main->writeAttribute(g_fileNameLinkAttribute, linkFile, time);
        m_main->writeAttribute(g_rootLinkAttribute, linkRoot, time);
        addLinkLocation();
    }
    if (linkTime)
    {
        m_main->writeAttribute(g_timeLinkAttribute, linkTime, time);
    }
    m_linked = linked;
    m_linkDepth = depth;
    m_atLink = true;
    m_timeRemapped = m_timeRemapped || linkTime;
    m_sampled = sampledLinked != nullptr;
}

// Tags and sets

bool LinkedScene::hasTag(const Name& name, int filter) const
{
    if (!m_linked)
    {
        return m_main->hasTag(name, filter);
    }
    if (m_linked->hasTag(name, filter))
    {
        return true;
    }
    if (m_atLink)
    {
        return m_main->hasTag(name, filter & (LocalTag | AncestorTag));
    }
    return (filter & AncestorTag) && m_main->hasTag(name, LocalTag | AncestorTag);
}

void LinkedScene::readTags(NameList& tags, int filter) const
{
    if (filter != LocalTag)
    {
        writeOnlyGuard("readTags with filter != LocalTag is only supported when reading the scene file!");
    }
    if (!m_linked)
    {
        m_main->readTags(tags, filter);
        return;
    }
    m_linked->readTags(tags, filter);
    const int mainFilter =
        m_atLink ? filter & (LocalTag | AncestorTag) : ((filter & AncestorTag) ? LocalTag | AncestorTag : 0);
    if (mainFilter)
    {
        NameList mainTags;
        m_main->readTags(mainTags, mainFilter);
        tags.insert(tags.end(), mainTags.begin(), mainTags.end());
    }
    sortUnique(tags);
}

void LinkedScene::writeTags(const NameList& tags)
{
    checkWritable("LinkedScene::writeTags");
    m_main->writeTags(tags);
}

ConstSceneInterfacePtr LinkedScene::linkAt(const Path& location) const
{
    // A listed location whose link no longer leads anywhere (its file gone) reads as a plain
    // location: the main file has given its sets already, and asking it again would list the
    // same link locations for ever.
    const ConstSceneInterfacePtr found = scene(location, ThrowIfMissing);
    return static_cast<const LinkedScene*>(found.get())->m_linked;
}

SceneInterface::NameList LinkedScene::setNames(bool includeDescendantSets) const
{
    if (m_linked)
    {
        return m_linked->setNames(includeDescendantSets);
    }
    if (!includeDescendantSets)
    {
        return {};
    }
    writeOnlyGuard("Const-scene method called on write-only LinkedScene!");
    NameList result = m_main->setNames(true);
    for (const Path& location : m_shared->linkLocations->readable())
    {
        if (const ConstSceneInterfacePtr link = linkAt(location))
        {
            const NameList names = link->setNames(true);
            result.insert(result.end(), names.begin(), names.end());
        }
    }
    sortUnique(result);
    return result;
}

Zedra::PathMatcher LinkedScene::readSet(const Name& name, bool includeDescendantSets,
                                        const Zedra::Canceller* canceller) const
{
    if (m_linked)
    {
        return m_linked->readSet(name, includeDescendantSets, canceller);
    }
    if (!includeDescendantSets)
    {
        return {};
    }
    writeOnlyGuard("Const-scene method called on write-only LinkedScene!");
    Zedra::PathMatcher result = m_main->readSet(name, true, nullptr);
    for (const Path& location : m_shared->linkLocations->readable())
    {
        Zedra::Canceller::check(canceller);
        if (const ConstSceneInterfacePtr link = linkAt(location))
        {
            result.addPaths(link->readSet(name, true, nullptr), location);
        }
    }
    return result;
}

void LinkedScene::writeSet(const Name& name, const Zedra::PathMatcher& set)
{
    if (m_linked)
    {
        throw Zedra::Exception(
            (boost::format("Unable to write set to linked scene location: '%1%'") % pathText()).str());
    }
    m_main->writeSet(name, set);
}

void LinkedScene::hashSet(const Name& name, Zedra::MurmurHash& h) const
{
    SceneInterface::hashSet(name, h);
    answering()->hashSet(name, h);
}

void LinkedScene::mainSceneHash(HashType hashType, double time, Zedra::MurmurHash& h) const
{
    SceneInterface::hash(hashType, time, h);
    m_main->hash(hashType, time, h);
}

void LinkedScene::hash(HashType hashType, double time, Zedra::MurmurHash& h) const
{
    writeOnlyGuard("Hashes not available on write-only LinkedScene!");
    if (!m_linked)
    {
        mainSceneHash(hashType, time, h);
        return;
    }
    if (m_atLink)
    {
        switch (hashType)
        {
        case HashTransform:
            mainSceneHash(hashType, time, h);
            return;
        case HashBound:
        {
            NameList names;
            m_main->childNames(names);
            if (!names.empty())
            {
                mainSceneHash(hashType, time, h);
                return;
            }
            break;
        }
        case HashObject:
            break;
        default:
            mainSceneHash(hashType, time, h);
            break;
        }
    }
    m_linked->hash(hashType, m_timeRemapped ? remappedLinkTime(time) : time, h);
}

// Objects

bool LinkedScene::hasObject() const
{
    return m_linked ? m_linked->hasObject() : m_main->hasObject();
}

Zedra::ConstObjectPtr LinkedScene::readObject(double time, const Zedra::Canceller* canceller) const
{
    if (m_linked)
    {
        return m_linked->readObject(m_timeRemapped ? remappedLinkTime(time) : time, canceller);
    }
    return m_main->readObject(time, canceller);
}

PrimitiveVariableMap LinkedScene::readObjectPrimitiveVariables(const NameList& primVarNames,
                                                               double time) const
{
    if (m_linked)
    {
        return m_linked->readObjectPrimitiveVariables(primVarNames,
                                                      m_timeRemapped ? remappedLinkTime(time) : time);
    }
    return m_main->readObjectPrimitiveVariables(primVarNames, time);
}

void LinkedScene::writeObject(const Zedra::Object* object, double time)
{
    checkWritable("LinkedScene::writeObject");
    if (m_atLink)
    {
        throw Zedra::Exception("Locations with links to external scene cannot have objects themselves!");
    }
    m_main->writeObject(object, time);
}

// Hierarchy

bool LinkedScene::hasChild(const Name& name) const
{
    return answering()->hasChild(name);
}

void LinkedScene::childNames(NameList& names) const
{
    if (!m_linked)
    {
        m_main->childNames(names);
        return;
    }
    m_linked->childNames(names);
    if (m_atLink)
    {
        NameList mainNames;
        m_main->childNames(mainNames);
        names.insert(names.end(), mainNames.begin(), mainNames.end());
    }
}

SceneInterfacePtr LinkedScene::child(const Name& name, MissingBehaviour missingBehaviour)
{
    if (missingBehaviour == CreateIfMissing)
    {
        checkWritable("LinkedScene::child");
    }
    if (m_linked)
    {
        if (ConstSceneInterfacePtr linkedChild = m_linked->child(name, NullIfMissing))
        {
            return new LinkedScene(m_main, std::move(linkedChild), m_shared, m_linkDepth, false,
                                   m_timeRemapped);
        }
        if (!m_atLink)
        {
            if (missingBehaviour == ThrowIfMissing)
            {
                throw Zedra::Exception("Zedra::LinkedScene::child(): Couldn't find child named " +
                                       name.string());
            }
            return nullptr;
        }
    }
    SceneInterfacePtr mainChild = m_main->child(name, missingBehaviour);
    if (!mainChild)
    {
        return nullptr;
    }
    return locationFor(std::move(mainChild));
}

ConstSceneInterfacePtr LinkedScene::child(const Name& name, MissingBehaviour missingBehaviour) const
{
    writeOnlyGuard("Const-child method called on write-only LinkedScene!");
    if (missingBehaviour == CreateIfMissing)
    {
        throw Zedra::Exception("No write access to scene file!");
    }
    return const_cast<LinkedScene*>(this)->child(name, missingBehaviour);
}

SceneInterfacePtr LinkedScene::createChild(const Name& name)
{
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
    SceneInterfacePtr location = m_main->scene(rootPath);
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
    LinkedScenePtr result = locationFor(std::move(location));
    if (!result->m_linked)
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
    ConstSceneInterfacePtr linked = result->m_linked;
    for (; walked < path.size(); ++walked)
    {
        linked = linked->child(path[walked], missingBehaviour);
        if (!linked)
        {
            return nullptr;
        }
    }
    return new LinkedScene(result->m_main, std::move(linked), m_shared, result->m_linkDepth, false,
                           result->m_timeRemapped);
}

ConstSceneInterfacePtr LinkedScene::scene(const Path& path, MissingBehaviour missingBehaviour) const
{
    writeOnlyGuard("Const-scene method called on write-only LinkedScene!");
    if (missingBehaviour == CreateIfMissing)
    {
        throw Zedra::Exception("No write access to scene file!");
    }
    return const_cast<LinkedScene*>(this)->scene(path, missingBehaviour);
}

// Samples
//
// Bounds and objects are answered by the link from the link location down, transforms and
// attributes only below it. Where the link answers with remapped times, the samples are those of
// the link's time attribute, each read from the linked scene at its remapped time.

bool LinkedScene::linkAnswers(bool fromLinkLocation) const
{
    return fromLinkLocation ? bool(m_linked) : belowLink();
}

template <typename CountFn>
std::size_t LinkedScene::sampleCount(bool fromLinkLocation, const char* operation, CountFn count) const
{
    if (!linkAnswers(fromLinkLocation))
    {
        const auto* main = Zedra::runTimeCast<const SampledSceneInterface>(m_main.get());
        return main ? count(main) : 0;
    }
    if (!m_sampled)
    {
        return 0;
    }
    return m_timeRemapped ? mainSampled(operation)->numAttributeSamples(g_timeLinkAttribute)
                          : count(sampledOrThrow(operation));
}

template <typename TimeFn>
double LinkedScene::sampleTime(bool fromLinkLocation, const char* operation, std::size_t i, TimeFn time) const
{
    if (!linkAnswers(fromLinkLocation))
    {
        return time(mainSampled(operation));
    }
    const SampledSceneInterface* linked = sampledOrThrow(operation);
    return m_timeRemapped ? mainSampled(operation)->attributeSampleTime(g_timeLinkAttribute, i)
                          : time(linked);
}

template <typename IntervalFn>
double LinkedScene::sampleInterval(bool fromLinkLocation, const char* operation, double t, std::size_t& f,
                                   std::size_t& c, IntervalFn interval) const
{
    if (!linkAnswers(fromLinkLocation))
    {
        return interval(mainSampled(operation));
    }
    const SampledSceneInterface* linked = sampledOrThrow(operation);
    return m_timeRemapped ? mainSampled(operation)->attributeSampleInterval(g_timeLinkAttribute, t, f, c)
                          : interval(linked);
}

template <typename AtSample, typename AtTime>
auto LinkedScene::sampleRead(bool fromLinkLocation, const char* operation, std::size_t i, AtSample atSample,
                             AtTime atTime) const
{
    if (!linkAnswers(fromLinkLocation))
    {
        return atSample(mainSampled(operation));
    }
    const SampledSceneInterface* linked = sampledOrThrow(operation);
    return m_timeRemapped ? atTime(linked, remappedLinkTimeAtSample(i)) : atSample(linked);
}

std::size_t LinkedScene::numBoundSamples() const
{
    return sampleCount(true, "numBoundSamples",
                       [](const SampledSceneInterface* s) { return s->numBoundSamples(); });
}

std::size_t LinkedScene::numTransformSamples() const
{
    return sampleCount(false, "numTransformSamples",
                       [](const SampledSceneInterface* s) { return s->numTransformSamples(); });
}

std::size_t LinkedScene::numAttributeSamples(const Name& name) const
{
    return sampleCount(false, "numAttributeSamples",
                       [&](const SampledSceneInterface* s) { return s->numAttributeSamples(name); });
}

std::size_t LinkedScene::numObjectSamples() const
{
    return sampleCount(true, "numObjectSamples",
                       [](const SampledSceneInterface* s) { return s->numObjectSamples(); });
}

double LinkedScene::boundSampleTime(std::size_t i) const
{
    return sampleTime(true, "boundSampleTime", i,
                      [&](const SampledSceneInterface* s) { return s->boundSampleTime(i); });
}

double LinkedScene::transformSampleTime(std::size_t i) const
{
    return sampleTime(false, "transformSampleTime", i,
                      [&](const SampledSceneInterface* s) { return s->transformSampleTime(i); });
}

double LinkedScene::attributeSampleTime(const Name& name, std::size_t i) const
{
    return sampleTime(false, "attributeSampleTime", i,
                      [&](const SampledSceneInterface* s) { return s->attributeSampleTime(name, i); });
}

double LinkedScene::objectSampleTime(std::size_t i) const
{
    return sampleTime(true, "objectSampleTime", i,
                      [&](const SampledSceneInterface* s) { return s->objectSampleTime(i); });
}

double LinkedScene::boundSampleInterval(double t, std::size_t& f, std::size_t& c) const
{
    return sampleInterval(true, "boundSampleInterval", t, f, c,
                          [&](const SampledSceneInterface* s) { return s->boundSampleInterval(t, f, c); });
}

double LinkedScene::transformSampleInterval(double t, std::size_t& f, std::size_t& c) const
{
    return sampleInterval(false, "transformSampleInterval", t, f, c,
                          [&](const SampledSceneInterface* s)
                          { return s->transformSampleInterval(t, f, c); });
}

double LinkedScene::attributeSampleInterval(const Name& name, double t, std::size_t& f, std::size_t& c) const
{
    return sampleInterval(false, "attributeSampleInterval", t, f, c,
                          [&](const SampledSceneInterface* s)
                          { return s->attributeSampleInterval(name, t, f, c); });
}

double LinkedScene::objectSampleInterval(double t, std::size_t& f, std::size_t& c) const
{
    return sampleInterval(true, "objectSampleInterval", t, f, c,
                          [&](const SampledSceneInterface* s) { return s->objectSampleInterval(t, f, c); });
}

Imath::Box3d LinkedScene::readBoundAtSample(std::size_t i) const
{
    return sampleRead(
        true, "readBoundAtSample", i, [&](const SampledSceneInterface* s) { return s->readBoundAtSample(i); },
        [](const SampledSceneInterface* s, double t) { return s->readBound(t); });
}

Zedra::ConstDataPtr LinkedScene::readTransformAtSample(std::size_t i) const
{
    return sampleRead(
        false, "readTransformAtSample", i,
        [&](const SampledSceneInterface* s) { return s->readTransformAtSample(i); },
        [](const SampledSceneInterface* s, double t) { return s->readTransform(t); });
}

Imath::M44d LinkedScene::readTransformAsMatrixAtSample(std::size_t i) const
{
    return sampleRead(
        false, "readTransformAsMatrixAtSample", i,
        [&](const SampledSceneInterface* s) { return s->readTransformAsMatrixAtSample(i); },
        [](const SampledSceneInterface* s, double t) { return s->readTransformAsMatrix(t); });
}

Zedra::ConstObjectPtr LinkedScene::readAttributeAtSample(const Name& name, std::size_t i) const
{
    return sampleRead(
        false, "readAttributeAtSample", i,
        [&](const SampledSceneInterface* s) { return s->readAttributeAtSample(name, i); },
        [&](const SampledSceneInterface* s, double t) { return s->readAttribute(name, t); });
}

Zedra::ConstObjectPtr LinkedScene::readObjectAtSample(std::size_t i, const Zedra::Canceller* canceller) const
{
    return sampleRead(
        true, "readObjectAtSample", i,
        [&](const SampledSceneInterface* s) { return s->readObjectAtSample(i, canceller); },
        [&](const SampledSceneInterface* s, double t) { return s->readObject(t, canceller); });
}

} // namespace ZedraScene
