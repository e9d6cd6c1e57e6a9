/*
 * Presents one location of a stored scene hierarchy and forwards the calls on it to an
 * implementation object that either reads or writes. openStore picks that object from the store's
 * access mode, and child, createChild and scene wrap further implementations in new SceneCache
 * objects through duplicate. Sample queries go to the reader and writes go to the writer, while
 * plain lookups such as child and attribute names use the common base in both modes. Sets come
 * from two sources, tags and stored sets, and are merged on reading.
 */
#include "ZedraScene/SceneCache.h"

#include "SceneCacheImplementation.h"

#include "Zedra/FileIndexedIO.h"
#include "Zedra/HeaderGenerator.h"

#include <algorithm>

namespace ZedraScene
{

using namespace SceneCacheEntries;

namespace
{

// The work is done in the constructor, so defining one object at namespace scope is enough to
// register the extension; nothing has to call it.
struct Registration
{
    Registration() { Zedra::IndexedIO::registerCreator(".scc", &Zedra::FileIndexedIO::create); }
};

// Never read again: it exists for its constructor's side effect.
const Registration g_registration;
// Offers reading and writing but not appending, in step with the constructors below, which refuse
// Append.
const SceneInterface::FileFormatDescription<SceneCache> g_fileFormat(".scc", Zedra::IndexedIO::Read |
                                                                                 Zedra::IndexedIO::Write);

using Reader = SceneCache::ReaderImplementation;
using Writer = SceneCache::WriterImplementation;

// std::unique drops only neighbouring duplicates, so the sort must come first: {b, a, b} brings
// the two b's together, and one of each name is left.
void sortUnique(SceneInterface::NameList& names)
{
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Tags count as sets: follows the descendant tags down to the locations tagged with the name.
void loadSetWalk(const SceneInterface* scene, const SceneInterface::Name& name, Zedra::PathMatcher& matcher,
                 const Zedra::Canceller* canceller)
{
    // Paths are relative to the starting location, which has the empty path. An explicit stack
    // keeps the depth of the hierarchy off the call stack.
    std::vector<std::pair<ConstSceneInterfacePtr, SceneInterface::Path>> pending{{scene, {}}};
    while (!pending.empty())
    {
        // Moved out before pop_back destroys the element; the pushes below may also reallocate the
        // vector.
        const auto [location, path] = std::move(pending.back());
        pending.pop_back();
        // A tagged location does not end the walk, since locations below it may carry the same
        // tag.
        if (location->hasTag(name, SceneInterface::LocalTag))
        {
            matcher.addPath(path);
        }
        // Without a descendant tag the whole subtree is skipped, so the result is only as complete
        // as the descendant tags are.
        if (!location->hasTag(name, SceneInterface::DescendentTag))
        {
            continue;
        }
        Zedra::Canceller::check(canceller);
        SceneInterface::NameList names;
        location->childNames(names);
        // The stack hands back the last entry first, so names go on in reverse: for a, b the order
        // pushed is b, a, and a is visited first.
        for (auto it = names.rbegin(); it != names.rend(); ++it)
        {
            SceneInterface::Path childPath = path;
            childPath.push_back(*it);
            // The name was just listed by this location, so a missing child is an error and not a
            // case to skip.
            pending.emplace_back(location->child(*it, SceneInterface::ThrowIfMissing), std::move(childPath));
        }
    }
}

} // namespace

const Zedra::RunTimeTyped::TypeDescription<SceneCache> SceneCache::g_typeDescription;

const SceneInterface::Name& SceneCache::animatedObjectTopologyAttribute =
    SceneCacheEntries::animatedObjectTopology;
const SceneInterface::Name& SceneCache::animatedObjectPrimVarsAttribute =
    SceneCacheEntries::animatedObjectPrimVars;

SceneCache::SceneCache(const std::string& fileName, Zedra::IndexedIO::OpenMode mode)
{
    // Checked before the store is created, so a refused mode leaves the file untouched.
    if (mode & Zedra::IndexedIO::Append)
    {
        throw Zedra::InvalidArgumentException("Append mode not supported");
    }
    openStore(Zedra::IndexedIO::create(fileName, Zedra::IndexedIO::rootPath, mode));
}

// Takes a store the caller has already opened, so what the other constructor gets from its
// arguments has to be checked here: a store is given, it is not appending, and it stands at its
// root.
SceneCache::SceneCache(Zedra::IndexedIOPtr store)
{
    if (!store)
    {
        throw Zedra::InvalidArgumentException("SceneCache::SceneCache : No store given.");
    }
    if (store->accessMode() & Zedra::IndexedIO::Append)
    {
        throw Zedra::InvalidArgumentException("Append mode not supported");
    }
    Zedra::IndexedIO::EntryIDList location;
    store->locationPath(location);
    // An empty path means the root. openStore opens its entries relative to where the store
    // stands, so from any other location they would be sought or created in the wrong place.
    if (!location.empty())
    {
        throw Zedra::InvalidArgumentException("The given IndexedIO object is not at root!");
    }
    openStore(std::move(store));
}

// Used by duplicate to wrap a location that is already open; no store is opened or checked here.
SceneCache::SceneCache(ImplementationPtr implementation) : m_implementation(std::move(implementation)) {}

// Defaulted here, where the implementation's full type is known, because releasing
// m_implementation may destroy it.
SceneCache::~SceneCache() = default;

// Settles the mode for this object: later calls ask m_implementation which kind it is and do not
// look at the store's mode again.
void SceneCache::openStore(Zedra::IndexedIOPtr store)
{
    if (store->accessMode() & Zedra::IndexedIO::Write)
    {
        Zedra::HeaderGenerator::header()->save(store, header);
        // A store written before may hold lists of another scene; they would be listed as ours.
        store->openChild(sampleTimes, Zedra::IndexedIO::CreateIfMissing)->clearEntries();
        Zedra::IndexedIOPtr rootDirectory = store->openChild(root, Zedra::IndexedIO::CreateIfMissing);
        // Writing starts from an empty scene, so opening an existing store for writing discards
        // the locations it held.
        rootDirectory->clearEntries();
        m_implementation = new WriterImplementation(std::move(rootDirectory), nullptr);
    }
    else
    {
        // A store with no root entry is refused on opening and does not pass for an empty scene.
        m_implementation =
            new ReaderImplementation(store->openChild(root, Zedra::IndexedIO::ThrowIfMissing), nullptr);
    }
}

SceneCachePtr SceneCache::duplicate(const ImplementationPtr& implementation) const
{
    return new SceneCache(implementation);
}

bool SceneCache::readOnly() const
{
    // Passing false makes the lookup answer null for a writer, so the mode can be tested without
    // an error.
    return Reader::reader(m_implementation.get(), false) != nullptr;
}

void SceneCache::close()
{
    // Asks for the writer, so closing belongs to write mode.
    Writer::writer(m_implementation.get())->close();
}

std::string SceneCache::fileName() const
{
    return m_implementation->fileName();
}

SceneInterface::Name SceneCache::name() const
{
    return m_implementation->name();
}

void SceneCache::path(Path& p) const
{
    m_implementation->path(p);
}

// Bounds and transforms

Imath::Box3d SceneCache::readBound(double time) const
{
    // The returned pointer is not needed; the call only demands read mode before the sampled base
    // class takes over. The other reads at a time do the same.
    Reader::reader(m_implementation.get());
    return SampledSceneInterface::readBound(time);
}

void SceneCache::writeBound(const Imath::Box3d& bound, double time)
{
    Writer::writer(m_implementation.get())->writeBound(bound, time);
}

Zedra::ConstDataPtr SceneCache::readTransform(double time) const
{
    Reader::reader(m_implementation.get());
    return SampledSceneInterface::readTransform(time);
}

Imath::M44d SceneCache::readTransformAsMatrix(double time) const
{
    Reader::reader(m_implementation.get());
    return SampledSceneInterface::readTransformAsMatrix(time);
}

void SceneCache::writeTransform(const Zedra::Data* transform, double time)
{
    Writer::writer(m_implementation.get())->writeTransform(transform, time);
}

// Attributes

bool SceneCache::hasAttribute(const Name& name) const
{
    // Goes to the common base and not to the reader, so it can also be asked while writing.
    return m_implementation->subdirectoryContains(attributes, name);
}

void SceneCache::attributeNames(NameList& attrs) const
{
    m_implementation->attributeNames(attrs);
}

Zedra::ConstObjectPtr SceneCache::readAttribute(const Name& name, double time) const
{
    Reader::reader(m_implementation.get());
    return SampledSceneInterface::readAttribute(name, time);
}

void SceneCache::writeAttribute(const Name& name, const Zedra::Object* attribute, double time)
{
    // Fetched before the name is tested, so the demand for write mode holds even for the names
    // ignored below.
    Writer* writer = Writer::writer(m_implementation.get());
    // Writes to these two names are dropped without an error and nothing is stored for them.
    if (name == animatedObjectTopologyAttribute || name == animatedObjectPrimVarsAttribute)
    {
        return;
    }
    writer->writeAttribute(name, attribute, time);
}

// Tags and sets

bool SceneCache::hasTag(const Name& name, int filter) const
{
    return Reader::reader(m_implementation.get())->hasTag(name, filter);
}

void SceneCache::readTags(NameList& tags, int filter) const
{
    // Local tags alone can be read in either mode; any further bit needs a reader. LocalTag |
    // DescendentTag leaves DescendentTag after the mask, so a reader is demanded.
    if (filter & ~LocalTag)
    {
        Reader::reader(m_implementation.get());
    }
    m_implementation->readTags(tags, filter);
}

void SceneCache::writeTags(const NameList& tags)
{
    Writer::writer(m_implementation.get())->writeTags(tags, LocalTag);
}

void SceneCache::writeTags(const NameList& tags, bool descendentTags)
{
    // The flag selects one kind or the other; tags of both kinds take two calls.
    Writer::writer(m_implementation.get())->writeTags(tags, descendentTags ? DescendentTag : LocalTag);
}

SceneInterface::NameList SceneCache::setNames(bool includeDescendantSets) const
{
    const Reader* reader = Reader::reader(m_implementation.get());
    NameList result;
    // Must come before anything is added to result, because readTags clears the list it is given.
    readTags(result, LocalTag | DescendentTag);
    NameList stored;
    reader->listDirectory(sets, stored);
    if (includeDescendantSets)
    {
        const NameList below = reader->readChildSets();
        // Appended to the names stored at this location, so a name present in both appears twice
        // until the sort below.
        stored.insert(stored.end(), below.begin(), below.end());
    }
    sortUnique(stored);
    result.insert(result.end(), stored.begin(), stored.end());
    // A name can be both a tag and a stored set; sorting the joined list again leaves it once.
    sortUnique(result);
    return result;
}

// Returns the union of the locations tagged with the name and the paths stored in sets of that
// name, all relative to this location.
Zedra::PathMatcher SceneCache::readSet(const Name& name, bool includeDescendantSets,
                                       const Zedra::Canceller* canceller) const
{
    const Reader* reader = Reader::reader(m_implementation.get());
    Zedra::PathMatcher result;
    loadSetWalk(this, name, result, canceller);
    Zedra::PathMatcher stored;
    // Starts from the empty path, as the tag walk does, so both matchers can be merged without
    // adjusting prefixes.
    reader->recurseReadSet({}, name, stored, includeDescendantSets, canceller);
    result.addPaths(stored);
    return result;
}

void SceneCache::writeSet(const Name& name, const Zedra::PathMatcher& set)
{
    Writer::writer(m_implementation.get())->writeSet(name, set);
}

void SceneCache::hashSet(const Name& name, Zedra::MurmurHash& h) const
{
    SceneInterface::hashSet(name, h);
    // Throws when the store is not a file, so sets can be hashed only in file-backed scenes.
    h.append(m_implementation->fileName());
    Reader::reader(m_implementation.get());
    Path p;
    path(p);
    // The same set name at two locations of one file can mean different members, so the location's
    // path goes into the hash too.
    for (const Name& element : p)
    {
        h.append(element);
    }
    h.append(name);
}

void SceneCache::hash(HashType hashType, double time, Zedra::MurmurHash& h) const
{
    SceneInterface::hash(hashType, time, h);
    Reader::reader(m_implementation.get())->hash(hashType, time, h, false);
}

// Objects

bool SceneCache::hasObject() const
{
    // Looks only for the entry, without loading the object, and works in both modes.
    return m_implementation->directory()->containsEntry(object);
}

Zedra::ConstObjectPtr SceneCache::readObject(double time, const Zedra::Canceller* canceller) const
{
    Reader::reader(m_implementation.get());
    return SampledSceneInterface::readObject(time, canceller);
}

PrimitiveVariableMap SceneCache::readObjectPrimitiveVariables(const NameList& primVarNames, double time) const
{
    return Reader::reader(m_implementation.get())->readObjectPrimitiveVariables(primVarNames, time);
}

void SceneCache::writeObject(const Zedra::Object* object, double time)
{
    Writer::writer(m_implementation.get())->writeObject(object, time);
}

// Hierarchy

bool SceneCache::hasChild(const Name& name) const
{
    return m_implementation->subdirectoryContains(children, name);
}

void SceneCache::childNames(NameList& names) const
{
    m_implementation->childNames(names);
}

SceneInterfacePtr SceneCache::child(const Name& name, MissingBehaviour missingBehaviour)
{
    ImplementationPtr result;
    // Passing false turns a writer into a null here, which leads to the other branch.
    if (const Reader* reader = Reader::reader(m_implementation.get(), false))
    {
        result = reader->child(name, missingBehaviour);
    }
    else
    {
        result = Writer::writer(m_implementation.get())->child(name, missingBehaviour);
    }
    // A missing child stays a null pointer; wrapping it would give a scene with no implementation
    // behind it.
    return result ? duplicate(result) : nullptr;
}

// Unlike the overload above, this one has no writer branch, so descending through a const scene
// needs read mode.
ConstSceneInterfacePtr SceneCache::child(const Name& name, MissingBehaviour missingBehaviour) const
{
    ImplementationPtr result = Reader::reader(m_implementation.get())->child(name, missingBehaviour);
    return result ? duplicate(result) : nullptr;
}

SceneInterfacePtr SceneCache::createChild(const Name& name)
{
    return duplicate(Writer::writer(m_implementation.get())->createChild(name));
}

SceneInterfacePtr SceneCache::scene(const Path& path, MissingBehaviour missingBehaviour)
{
    ImplementationPtr result;
    if (const Reader* reader = Reader::reader(m_implementation.get(), false))
    {
        result = reader->scene(path, missingBehaviour);
    }
    else
    {
        // The path counts from the root, whichever location this object stands for; an empty path
        // gives the root itself.
        Writer::Ptr location = Writer::writer(m_implementation.get())->root();
        for (const Name& name : path)
        {
            // The missing behaviour applies at each step: for {a, b}, a null for a ends the loop
            // before b is tried, and the caller gets null.
            location = location->child(name, missingBehaviour);
            if (!location)
            {
                break;
            }
        }
        result = location;
    }
    return result ? duplicate(result) : nullptr;
}

ConstSceneInterfacePtr SceneCache::scene(const Path& path, MissingBehaviour missingBehaviour) const
{
    ImplementationPtr result = Reader::reader(m_implementation.get())->scene(path, missingBehaviour);
    return result ? duplicate(result) : nullptr;
}

// Samples

std::size_t SceneCache::numBoundSamples() const
{
    // Sample counts, times and intervals are answered by the reader alone, so none of them can be
    // asked while writing.
    return Reader::reader(m_implementation.get())->numBoundSamples();
}

std::size_t SceneCache::numTransformSamples() const
{
    return Reader::reader(m_implementation.get())->numTransformSamples();
}

std::size_t SceneCache::numAttributeSamples(const Name& name) const
{
    return Reader::reader(m_implementation.get())->numAttributeSamples(name);
}

std::size_t SceneCache::numObjectSamples() const
{
    return Reader::reader(m_implementation.get())->numObjectSamples();
}

double SceneCache::boundSampleTime(std::size_t sampleIndex) const
{
    return Reader::reader(m_implementation.get())->boundSampleTime(sampleIndex);
}

double SceneCache::transformSampleTime(std::size_t sampleIndex) const
{
    return Reader::reader(m_implementation.get())->transformSampleTime(sampleIndex);
}

double SceneCache::attributeSampleTime(const Name& name, std::size_t sampleIndex) const
{
    return Reader::reader(m_implementation.get())->attributeSampleTime(name, sampleIndex);
}

double SceneCache::objectSampleTime(std::size_t sampleIndex) const
{
    return Reader::reader(m_implementation.get())->objectSampleTime(sampleIndex);
}

double SceneCache::boundSampleInterval(double time, std::size_t& floorIndex, std::size_t& ceilIndex) const
{
    return Reader::reader(m_implementation.get())->boundSampleInterval(time, floorIndex, ceilIndex);
}

double SceneCache::transformSampleInterval(double time, std::size_t& floorIndex, std::size_t& ceilIndex) const
{
    return Reader::reader(m_implementation.get())->transformSampleInterval(time, floorIndex, ceilIndex);
}

double SceneCache::attributeSampleInterval(const Name& name, double time, std::size_t& floorIndex,
                                           std::size_t& ceilIndex) const
{
    return Reader::reader(m_implementation.get())->attributeSampleInterval(name, time, floorIndex, ceilIndex);
}

double SceneCache::objectSampleInterval(double time, std::size_t& floorIndex, std::size_t& ceilIndex) const
{
    return Reader::reader(m_implementation.get())->objectSampleInterval(time, floorIndex, ceilIndex);
}

Imath::Box3d SceneCache::readBoundAtSample(std::size_t sampleIndex) const
{
    return Reader::reader(m_implementation.get())->readBoundAtSample(sampleIndex);
}

Zedra::ConstDataPtr SceneCache::readTransformAtSample(std::size_t sampleIndex) const
{
    return Reader::reader(m_implementation.get())->readTransformAtSample(sampleIndex);
}

Imath::M44d SceneCache::readTransformAsMatrixAtSample(std::size_t sampleIndex) const
{
    // The temporary pointer lives until the end of the full expression, so the data stays valid
    // during the conversion.
    return Implementation::dataToMatrix(readTransformAtSample(sampleIndex).get());
}

Zedra::ConstObjectPtr SceneCache::readAttributeAtSample(const Name& name, std::size_t sampleIndex) const
{
    return Reader::reader(m_implementation.get())->readAttributeAtSample(name, sampleIndex);
}

Zedra::ConstObjectPtr SceneCache::readObjectAtSample(std::size_t sampleIndex,
                                                     const Zedra::Canceller* canceller) const
{
    return Reader::reader(m_implementation.get())->readObjectAtSample(sampleIndex, canceller);
}

} // namespace ZedraScene
