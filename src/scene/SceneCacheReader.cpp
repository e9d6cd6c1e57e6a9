/*
 * Reads the locations of a scene cache from an indexed store. A location holds its directory and a
 * reference to its parent, so a caller's handle keeps the chain up to the root alive, and the
 * whole tree shares one set of sample time lists and the object pool. Reads map a time to sample
 * indices through those lists, then fetch the sample from the store. Attributes and objects pass
 * through the pool, while bounds and transforms do not. Directories and time lists are looked up
 * at first use and published through atomics or locks, so that const reads can run on several
 * threads.
 */
#include "SceneCacheImplementation.h"

#include "../primitives/Detail/PrimitiveVariableLoading.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/Primitive.h"
#include "ZedraScene/ShaderNetworkAlgo.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/ObjectInterpolator.h"
#include "Zedra/ObjectVector.h"
#include "Zedra/PathMatcherData.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <tbb/concurrent_hash_map.h>

#include <atomic>
#include <cstdint>
#include <limits>

namespace ZedraScene
{

using namespace SceneCacheEntries;

namespace
{

// What a location that stores no bounds or no transforms reads.
struct Defaults
{
    // One sample at time 0, so a location without stored bounds or transforms reports one sample
    // rather than none.
    const std::vector<double> times{0.0};
    const Zedra::ConstDataPtr identity = new Zedra::M44dData(Imath::M44d());
    // Imath's default box is empty, so extending another box by it leaves that box unchanged.
    const Imath::Box3d emptyBound{};
};

// The instance is never deleted: `cachedTimes` hands out pointers into it, which must stay valid
// even while other statics are destroyed.
const Defaults& defaults()
{
    static const Defaults* const instance = new Defaults;
    return *instance;
}

// Bounds, transforms, attributes and objects all name their sample entries by index through this
// one function.
Zedra::InternedString sampleName(std::size_t i)
{
    return Zedra::InternedString::numberString(std::int64_t(i));
}

// What a sample directory slot holds when the location has no such directory.
const Zedra::IndexedIO* missingDirectory()
{
    // The address of a private byte is non-null and belongs to no real handle. It is compared
    // against and never dereferenced or reference counted, so code that takes a handle from a slot
    // has to test for it first.
    static const char marker = 0;
    return reinterpret_cast<const Zedra::IndexedIO*>(&marker);
}

// Decides by the part after the last colon: "surface" and "a:b:surface" match, "surface:a" does
// not.
bool isShaderAttribute(const std::string& name)
{
    const std::size_t colon = name.rfind(':');
    const std::string last = colon == std::string::npos ? name : name.substr(colon + 1);
    return last == "surface" || last == "displacement" || last == "light";
}

// A parsed list number: decimal digits only, so that a damaged name is not read as another list.
bool parseListNumber(const std::string& text, std::uint64_t& number)
{
    // Eighteen digits give at most 10^18 - 1, which fits both the unsigned number built here and
    // the signed one `restoreSampleTimes` casts it to, so the multiplication below cannot
    // overflow.
    if (text.empty() || text.size() > 18)
    {
        return false;
    }
    // For "47" the number becomes 4, then 4 * 10 + 7 = 47. A bad character leaves the digits read
    // so far in `number`, so its value means something only when true is returned.
    number = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        number = number * 10 + std::uint64_t(c - '0');
    }
    return true;
}

// A copy of `base` that holds the members of `base` themselves rather than copies of them. A
// sample rebuilt on the base object replaces what differs between samples and shares the rest:
// both are held const by the pool, so copying the rest would only make a holder per array to
// throw away.
PrimitivePtr sharingCopy(const Primitive* base)
{
    // The context maps a source object to its copy. Members have to be recorded before the final
    // `copy` call, which then takes the recorded object in place of duplicating the member.
    Zedra::Object::CopyContext context;
    const auto share = [&context](const Zedra::Object* member)
    {
        if (member)
        {
            // Recording a member as its own copy is what makes it shared. The cast only satisfies
            // the signature: the object is still held by the base in the pool, so nobody may write
            // through the result.
            context.recordCopy(member, Zedra::ObjectPtr(const_cast<Zedra::Object*>(member)));
        }
    };
    share(base->blindData());
    for (const auto& [name, variable] : base->variables)
    {
        share(variable.data.get());
        share(variable.indices.get());
    }
    // The topology arrays are members of the concrete types, so each type is handled by name. A
    // member that is not recorded is copied in the usual way.
    if (const auto* mesh = Zedra::runTimeCast<const MeshPrimitive>(base))
    {
        share(mesh->verticesPerFace());
        share(mesh->vertexIds());
    }
    else if (const auto* curves = Zedra::runTimeCast<const CurvesPrimitive>(base))
    {
        share(curves->verticesPerCurve());
    }
    return context.copy(base);
}

} // namespace

// What every location of one open file shares. Samples read are kept in the process-wide object
// pool under keys naming them (this opening of the file, the location, the kind and the sample),
// so that a read costs one look-up and no hashing of what was read. The opening's serial number
// keeps a file rewritten under the same name from meeting samples of its former contents.
class SceneCache::ReaderImplementation::SharedData : public Zedra::RefCounted
{
public:
    SharedData() : pool(Zedra::ObjectPool::defaultObjectPool())
    {
        // One counter for the whole process, incremented atomically, so two files opened at once
        // on different threads get different serial numbers. The first opening gets 1.
        static std::atomic<std::uint64_t> openings{0};
        serial = ++openings;
    }

    // Entries are never removed, so pointers to the lists stay valid while the file is open.
    tbb::concurrent_hash_map<std::uint64_t, std::vector<double>> timeLists;
    // Held here so that reads do not count references to the process-wide pool.
    const Zedra::ObjectPoolPtr pool;
    std::uint64_t serial = 0;
};

// The statements below depend on their order: the shared data goes into the identity, and the
// identity into the base key.
SceneCache::ReaderImplementation::ReaderImplementation(Zedra::IndexedIOPtr directory, ConstPtr parent)
    : Implementation(std::move(directory), true), m_parent(std::move(parent))
{
    // The root creates the shared data and each child takes its parent's, so one opening of a file
    // has a single serial number and a single table of time lists.
    m_sharedData = m_parent ? m_parent->m_sharedData : new SharedData;
    // For a store without a file name this hashes the address of the shared data, which must
    // therefore be set by now.
    sceneHash(m_identity);
    m_identity.append("SceneCache::sample");
    m_identity.append(m_sharedData->serial);
    // Computed once, since the identity does not change after this point.
    m_baseKey = sampleKey(BaseObject, 0);
}

// Gives back the references that `sampleDirectory` left in the slots. The time list slots need no
// such step: their lists belong to the shared data or to the defaults.
SceneCache::ReaderImplementation::~ReaderImplementation()
{
    for (std::atomic<const Zedra::IndexedIO*>* slot :
         {&m_boundDirectory, &m_transformDirectory, &m_objectDirectory})
    {
        const Zedra::IndexedIO* directory = slot->load(std::memory_order_acquire);
        if (directory && directory != missingDirectory())
        {
            intrusive_ptr_release(directory);
        }
    }
}

// The pointer returned is borrowed from the slot and stays valid as long as this location lives. A
// missing directory is remembered too, so it is looked for once and not at each read.
const Zedra::IndexedIO*
SceneCache::ReaderImplementation::sampleDirectory(std::atomic<const Zedra::IndexedIO*>& slot,
                                                  const Name& name) const
{
    const Zedra::IndexedIO* directory = slot.load(std::memory_order_acquire);
    if (!directory)
    {
        Zedra::ConstIndexedIOPtr opened = subdirectory(name);
        const Zedra::IndexedIO* found = opened ? opened.get() : missingDirectory();
        // Two threads may open it at once: the first to publish its handle wins.
        if (slot.compare_exchange_strong(directory, found, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
        {
            // The slot takes over the reference of `opened`, to be released by the destructor. A
            // thread that loses the exchange finds the winner's handle in `directory`, and its own
            // is released when `opened` goes out of scope.
            opened.detach();
            directory = found;
        }
    }
    // The marker stays inside this function and the destructor; callers see null.
    return directory == missingDirectory() ? nullptr : directory;
}

// `implementation` must not be null. The static cast rests on `reading()` being true for this
// class alone, which is why the constructor passes true to the base.
const SceneCache::ReaderImplementation*
SceneCache::ReaderImplementation::reader(const Implementation* implementation, bool throwExceptions)
{
    const auto* result =
        implementation->reading() ? static_cast<const ReaderImplementation*>(implementation) : nullptr;
    if (!result && throwExceptions)
    {
        throw Zedra::Exception("Function not supported when writing a scene file.");
    }
    return result;
}

// Walks from the location to the root and then reverses: /a/b is collected as b, a. The root's own
// directory name is left out, so the root has an empty path.
void SceneCache::ReaderImplementation::path(Path& p) const
{
    p.clear();
    for (const ReaderImplementation* location = this; location->m_parent; location = location->m_parent.get())
    {
        p.push_back(location->m_directory->directoryName());
    }
    std::reverse(p.begin(), p.end());
}

void SceneCache::ReaderImplementation::throwCorrupt(const char* function, const std::string& what) const
{
    throw Zedra::IOException((boost::format("%1% : %2% at location %3% of \"%4%\".") % function % what %
                              pathText() % (fileNameIfFile() ? *fileNameIfFile() : std::string("<store>")))
                                 .str());
}

// Sample times

const std::vector<double>*
SceneCache::ReaderImplementation::restoreSampleTimes(const Name& kind, bool throwExceptions,
                                                     const Name* attributeName) const
{
    // A sample directory does not store times itself, but the number of a list that may be shared
    // by many locations. This finds the number, then returns the list from the shared table,
    // reading it from the store when it is new.
    Zedra::ConstIndexedIOPtr directory = subdirectory(kind);
    if (directory && attributeName)
    {
        // Each attribute has its own directory with its own list number, one level below the
        // directory of attributes.
        directory = directory->openChild(*attributeName, Zedra::IndexedIO::NullIfMissing);
    }
    if (!directory || !directory->containsEntry(sampleTimes))
    {
        if (throwExceptions)
        {
            throw Zedra::Exception((boost::format("No %s samples available") % kind.string()).str());
        }
        return nullptr;
    }

    std::uint64_t number = 0;
    // The number comes in two layouts: as an integer value, or as the name of the single entry in
    // a directory called sampleTimes.
    if (directory->entryInfo(sampleTimes).entryType() == Zedra::IndexedIO::ValueEntry)
    {
        std::int64_t stored = 0;
        directory->readValue(sampleTimes, stored);
        // A negative value would turn into a huge list number in the unsigned cast below.
        if (stored < 0)
        {
            throw Zedra::Exception("Corrupted file! Could not find sample times key!!!");
        }
        number = std::uint64_t(stored);
    }
    else
    {
        NameList keys;
        directory->openChild(sampleTimes)->listEntries(keys);
        // Exactly one entry is expected. With none or several the list could not be told, and the
        // times would silently be wrong.
        if (keys.size() != 1 || !parseListNumber(keys[0].string(), number))
        {
            throw Zedra::Exception("Corrupted file! Could not find sample times key!!!");
        }
    }

    using Map = tbb::concurrent_hash_map<std::uint64_t, std::vector<double>>;
    {
        // The accessor locks the entry, so it is confined to this block and released before the
        // store is read.
        Map::const_accessor found;
        if (m_sharedData->timeLists.find(found, number))
        {
            return &found->second;
        }
    }
    const ReaderImplementation* root = this;
    while (root->m_parent)
    {
        root = root->m_parent.get();
    }
    const Zedra::IndexedIO* rootDirectory = root->m_directory.get();
    // The lists lie beside the root directory and not inside it, hence the step to the root's
    // parent. Each list is an array named by its number.
    const Zedra::ConstIndexedIOPtr global = rootDirectory->openParent()->openChild(sampleTimes);
    std::vector<double> times;
    global->readArray(Zedra::InternedString::numberString(std::int64_t(number)), times);
    // No lock is held during the read, so two threads may read the same list. The one that inserts
    // fills the entry while holding its accessor; the other waits for it, gets false and drops its
    // own copy. Both return the same address.
    Map::accessor inserted;
    if (m_sharedData->timeLists.insert(inserted, number))
    {
        inserted->second = std::move(times);
    }
    return &inserted->second;
}

// No lock is needed: threads racing here store the same pointer, since there is one list for each
// number. An exception leaves the slot null, so the next call tries again.
const std::vector<double>&
SceneCache::ReaderImplementation::cachedTimes(std::atomic<const std::vector<double>*>& slot, const Name& kind,
                                              bool throwExceptions) const
{
    const std::vector<double>* times = slot.load(std::memory_order_acquire);
    if (!times)
    {
        times = restoreSampleTimes(kind, throwExceptions, nullptr);
        if (!times)
        {
            // Reached only when missing samples are tolerated; the location then has the single
            // default time.
            times = &defaults().times;
        }
        slot.store(times, std::memory_order_release);
    }
    return *times;
}

const std::vector<double>& SceneCache::ReaderImplementation::boundTimes() const
{
    // False because a location without bounds still reads as one empty box at time 0.
    return cachedTimes(m_boundTimes, bound, false);
}

const std::vector<double>& SceneCache::ReaderImplementation::transformTimes() const
{
    return cachedTimes(m_transformTimes, SceneCacheEntries::transform, false);
}

const std::vector<double>& SceneCache::ReaderImplementation::objectTimes() const
{
    // True because there is no default object to fall back on, so asking for object times where
    // none are stored throws.
    return cachedTimes(m_objectTimes, SceneCacheEntries::object, true);
}

const std::vector<double>& SceneCache::ReaderImplementation::attributeTimes(const Name& name) const
{
    {
        // A shared lock, so readers do not block each other. It ends with this block, before the
        // store may be read.
        tbb::spin_rw_mutex::scoped_lock lock(m_attributeTimesMutex, false);
        const auto it = m_attributeTimes.find(name);
        if (it != m_attributeTimes.end())
        {
            return *it->second;
        }
    }
    // Read outside the lock: the store may be slow, and two threads finding the same list is harmless.
    const std::vector<double>* times = restoreSampleTimes(attributes, false, &name);
    if (!times)
    {
        throw Zedra::Exception(
            (boost::format("No samples for attribute %s available") % name.string()).str());
    }
    tbb::spin_rw_mutex::scoped_lock lock(m_attributeTimesMutex, true);
    // If another thread added the name meanwhile, `emplace` keeps its entry, which holds the same
    // pointer.
    m_attributeTimes.emplace(name, times);
    return *times;
}

double SceneCache::ReaderImplementation::sampleTime(const std::vector<double>& times, std::size_t i)
{
    if (i >= times.size())
    {
        throw Zedra::Exception("Sample index out of bounds!");
    }
    return times[i];
}

// The times must be in ascending order. With times 1, 2, 4 and t = 3 the first time not before t
// is 4, so ceil is 2, floor is 1 and the result is (3 - 2) / (4 - 2) = 0.5.
double SceneCache::ReaderImplementation::sampleInterval(const std::vector<double>& times, double t,
                                                        std::size_t& floorIndex, std::size_t& ceilIndex)
{
    floorIndex = ceilIndex = 0;
    // At or before the first sample, or with no samples, both indices are 0 and there is nothing
    // to blend.
    if (times.empty() || t <= times[0])
    {
        return 0;
    }
    // The search can start at the second time because the first is known to lie before t, which
    // also keeps `floorIndex` from going below 0.
    const auto it = std::find_if(times.begin() + 1, times.end(), [t](double time) { return time >= t; });
    if (it == times.end())
    {
        // After the last sample the value is held: both indices name the last one.
        floorIndex = ceilIndex = times.size() - 1;
        return 0;
    }
    ceilIndex = std::size_t(it - times.begin());
    floorIndex = ceilIndex - 1;
    // The divisor is positive, since the floor time lies before t and the ceil time does not.
    const double x = (t - times[floorIndex]) / (times[ceilIndex] - times[floorIndex]);
    if (x < 1e-4)
    {
        return 0;
    }
    // A time exactly on a sample after the first ends here: for times 1, 2, 4 and t = 2 the floor
    // is 0, the ceil is 1 and the result is 1. Callers must therefore take the ceil sample for 1,
    // not the floor.
    if (x > 0.9999)
    {
        return 1;
    }
    return x;
}

// Samples

Imath::Box3d SceneCache::ReaderImplementation::readBoundAtSample(std::size_t i) const
{
    const Zedra::IndexedIO* directory = sampleDirectory(m_boundDirectory, bound);
    if (!directory)
    {
        // Matches the default time list, which has one entry: index 0 is valid and others are out
        // of range.
        if (i == 0)
        {
            return defaults().emptyBound;
        }
        throw Zedra::Exception("Sample index out of bounds!");
    }
    const Name name = sampleName(i);
    // The minimum corner in x, y, z, followed by the maximum corner.
    double values[6];
    double* target = values;
    try
    {
        directory->readArray(name, target, 6);
    }
    catch (const Zedra::IOException&)
    {
        // The entry is looked at only when the read fails, to tell a sample of the wrong shape
        // from a failure of the store.
        const Zedra::IndexedIO::Entry entry = directory->entryInfo(name);
        if (!entry.isArray() || entry.dataType() != Zedra::IndexedIO::Double || entry.arrayLength() != 6)
        {
            throwCorrupt("SceneCache::readBoundAtSample",
                         "Bound sample " + name.string() + " is not six numbers");
        }
        // The entry has the right shape, so the original exception is passed on with its own
        // message.
        throw;
    }
    return Imath::Box3d(Imath::V3d(values[0], values[1], values[2]),
                        Imath::V3d(values[3], values[4], values[5]));
}

Zedra::ConstObjectPtr SceneCache::ReaderImplementation::doReadTransformAtSample(std::size_t i) const
{
    if (const Zedra::IndexedIO* directory =
            sampleDirectory(m_transformDirectory, SceneCacheEntries::transform))
    {
        // Wrapping the borrowed pointer adds a reference for the duration of the call and leaves
        // the slot's own in place.
        return Zedra::Object::load(Zedra::ConstIndexedIOPtr(directory), sampleName(i));
    }
    if (i == 0)
    {
        return defaults().identity;
    }
    throw Zedra::Exception("Sample index out of bounds!");
}

Zedra::ConstDataPtr SceneCache::ReaderImplementation::readTransformAtSample(std::size_t i) const
{
    // Read straight from the store: a matrix costs less to read than to keep.
    const Zedra::ConstObjectPtr object = doReadTransformAtSample(i);
    // The cast gives null for a missing object as well as for one of another type, and the message
    // below tells the two apart.
    const auto* data = Zedra::runTimeCast<const Zedra::Data>(object.get());
    if (!data ||
        (data->typeId() != Zedra::M44dDataTypeId && data->typeId() != Zedra::TransformationMatrixdDataTypeId))
    {
        throwCorrupt("SceneCache::readTransformAtSample",
                     "Transform sample " + sampleName(i).string() + " is " +
                         (object ? std::string("a ") + object->typeName() : std::string("missing")) +
                         ", not a matrix");
    }
    // The returned pointer takes its own reference before `object` lets go of the data.
    return data;
}

Zedra::ConstObjectPtr SceneCache::ReaderImplementation::doReadAttributeAtSample(const Name& name,
                                                                                std::size_t i) const
{
    const Zedra::IndexedIO* directory = m_directory.get();
    const Zedra::ConstIndexedIOPtr attribute = directory->openChild(attributes)->openChild(name);
    Zedra::ObjectPtr object = Zedra::Object::load(attribute, sampleName(i));
    // Converted here, below the pool, so what is pooled is the finished network and the conversion
    // is not repeated while the pool holds it.
    if (const auto* shaders = Zedra::runTimeCast<const Zedra::ObjectVector>(object.get()))
    {
        if (isShaderAttribute(name.string()))
        {
            return ShaderNetworkAlgo::convertObjectVector(shaders);
        }
    }
    return object;
}

Zedra::ConstObjectPtr SceneCache::ReaderImplementation::readAttributeAtSample(const Name& name,
                                                                              std::size_t i) const
{
    Zedra::MurmurHash key = m_identity;
    // The kind keeps attribute keys apart from object keys of the same index, and the name keeps
    // the attributes of one location apart.
    key.append(std::uint8_t(AttributeSample)).append(name).append(std::uint64_t(i));
    Zedra::ObjectPool* pool = m_sharedData->pool.get();
    if (Zedra::ConstObjectPtr held = pool->retrieve(key))
    {
        return held;
    }
    const Zedra::ConstObjectPtr loaded = doReadAttributeAtSample(name, i);
    // What the pool returns is passed on rather than `loaded`, so that threads which loaded the
    // same sample can end up with one object.
    return pool->store(loaded.get(), key, Zedra::ObjectPool::StoreReference);
}

Zedra::ConstObjectPtr SceneCache::ReaderImplementation::doReadObjectAtSample(std::size_t i) const
{
    return Zedra::Object::load(Zedra::ConstIndexedIOPtr(objectDirectory()), sampleName(i));
}

PrimitiveVariableMap
SceneCache::ReaderImplementation::readPrimitiveVariablesAtSample(const NameList& names, std::size_t i,
                                                                 const Zedra::Canceller* canceller) const
{
    return Primitive::loadPrimitiveVariables(objectDirectory(), sampleName(i), names, canceller);
}

const Zedra::IndexedIO* SceneCache::ReaderImplementation::objectDirectory() const
{
    if (const Zedra::IndexedIO* directory = sampleDirectory(m_objectDirectory, SceneCacheEntries::object))
    {
        return directory;
    }
    // As opening the missing directory always said.
    m_directory->openChild(SceneCacheEntries::object);
    throw Zedra::IOException("SceneCache::readObjectAtSample : No object directory.");
}

// Works on a copy of the identity, which has to stay unchanged as the common start of the
// location's keys. Sample 0 and the base object share index 0 and differ by their kind.
Zedra::MurmurHash SceneCache::ReaderImplementation::sampleKey(SampleKind kind, std::size_t i) const
{
    Zedra::MurmurHash key = m_identity;
    key.append(std::uint8_t(kind)).append(std::uint64_t(i));
    return key;
}

// Tells `readObjectAtSample` how to read. A stored list means samples can be rebuilt from a base
// object; no list means they are read whole.
const std::vector<SceneCache::ReaderImplementation::Name>&
SceneCache::ReaderImplementation::animatedVariables() const
{
    if (const std::vector<Name>* names = m_animatedVariables.load(std::memory_order_acquire))
    {
        return *names;
    }
    // Returned for a location without a list. A stored list may be empty too, so callers tell the
    // cases apart by whether `m_animatedVariablesHolder` is null, not by the size.
    static const std::vector<Name> none;
    const std::vector<Name>* result = &none;
    Zedra::ConstObjectPtr list;
    if (subdirectoryContains(attributes, animatedObjectPrimVars))
    {
        // Held by the reader from now on, so the pool would only spend a look-up and a measure on it.
        list = doReadAttributeAtSample(animatedObjectPrimVars, 0);
        const auto* names = Zedra::runTimeCast<const Zedra::InternedStringVectorData>(list.get());
        if (!names)
        {
            throwCorrupt("SceneCache::readObjectAtSample",
                         "The list of animated primitive variables is a " + std::string(list->typeName()));
        }
        // A list of no names still rebuilds: it says that nothing but the first sample differs.
        result = &names->readable();
    }
    // Taken after the list is loaded, so that no thread waits on the store under the lock.
    std::lock_guard<std::mutex> lock(m_animatedVariablesMutex);
    // Another thread may have published its list first. That one is kept, because references into
    // it may already be in use.
    if (const std::vector<Name>* names = m_animatedVariables.load(std::memory_order_acquire))
    {
        return *names;
    }
    // Set before the release store below, so a thread that sees the list also sees the object that
    // owns its names, without taking the lock.
    m_animatedVariablesHolder = list;
    m_animatedVariables.store(result, std::memory_order_release);
    return *result;
}

Zedra::ConstObjectPtr
SceneCache::ReaderImplementation::readObjectAtSample(std::size_t i, const Zedra::Canceller* canceller) const
{
    Zedra::ObjectPool* pool = m_sharedData->pool.get();
    const Zedra::MurmurHash key = sampleKey(ObjectSample, i);
    // Has to come before the test of the holder, which this call fills in.
    const std::vector<Name>& names = animatedVariables();
    // Without a list of what differs nothing can be rebuilt, so the pool is asked for this sample
    // and otherwise it is loaded whole.
    if (!m_animatedVariablesHolder)
    {
        if (Zedra::ConstObjectPtr held = pool->retrieve(key))
        {
            return held;
        }
        const Zedra::ConstObjectPtr loaded = doReadObjectAtSample(i);
        return pool->store(loaded.get(), key, Zedra::ObjectPool::StoreReference);
    }

    // The object of this location that later samples are rebuilt from: the first read whole
    // since the pool last dropped it. Any sample serves, since what is rebuilt on it is exactly
    // what differs between samples.
    const Zedra::MurmurHash& baseKey = m_baseKey;
    Zedra::Canceller::check(canceller);
    if (Zedra::ConstObjectPtr held = pool->retrieve(key))
    {
        // The pool can drop the base and still hold this sample. Storing the sample as the new
        // base costs no read and spares the next sample a full load.
        if (!pool->contains(baseKey))
        {
            pool->store(held.get(), baseKey, Zedra::ObjectPool::StoreReference);
        }
        return held;
    }

    Zedra::Canceller::check(canceller);
    if (const Zedra::ConstObjectPtr base = pool->retrieve(baseKey))
    {
        // An object that is not a primitive has no variables to replace and falls through to the
        // full load.
        if (const auto* basePrimitive = Zedra::runTimeCast<const Primitive>(base.get()))
        {
            const PrimitivePtr primitive = sharingCopy(basePrimitive);
            // The pool counts only what the sample does not share with its base, which it holds
            // already: counted whole, a location's topology would count once per sample.
            Zedra::Object::MemoryAccumulator added;
            // Only the listed variables are read from the store. The rest, topology included,
            // stays that of the base.
            Detail::loadPrimitiveVariablesInto(
                objectDirectory(), sampleName(i), names, primitive->variables,
                [&added](const PrimitiveVariable& variable)
                {
                    added.accumulate(variable.data.get());
                    added.accumulate(variable.indices.get());
                },
                canceller);
            // The explicit size is that of the variables just loaded: with a shared topology of 10
            // MB and 1 MB of new points, 1 MB is counted.
            return pool->store(primitive.get(), key, Zedra::ObjectPool::StoreReference, added.total());
        }
    }

    Zedra::Canceller::check(canceller);
    const Zedra::ConstObjectPtr loaded = doReadObjectAtSample(i);
    // Measured once for both entries: an equal object stored first by another thread measures the same.
    const std::size_t memory = loaded->memoryUsage();
    const Zedra::ConstObjectPtr full =
        pool->store(loaded.get(), key, Zedra::ObjectPool::StoreReference, memory);
    // Stores `full`, the object the pool returned, so that the sample key and the base key refer
    // to the same object.
    pool->store(full.get(), baseKey, Zedra::ObjectPool::StoreReference, memory);
    return full;
}

// Reads the named variables at any time, without building the whole object and without the pool.
// Times between two samples read both and blend them variable by variable.
PrimitiveVariableMap SceneCache::ReaderImplementation::readObjectPrimitiveVariables(const NameList& names,
                                                                                    double time) const
{
    std::size_t floorIndex = 0, ceilIndex = 0;
    const double x = sampleInterval(objectTimes(), time, floorIndex, ceilIndex);
    // Exact comparison is sound here and below, because `sampleInterval` returns literal 0 and 1
    // near the ends. One sample is then read instead of two.
    if (x == 0)
    {
        return readPrimitiveVariablesAtSample(names, floorIndex, nullptr);
    }
    if (x == 1)
    {
        return readPrimitiveVariablesAtSample(names, ceilIndex, nullptr);
    }
    PrimitiveVariableMap result = readPrimitiveVariablesAtSample(names, floorIndex, nullptr);
    const PrimitiveVariableMap later = readPrimitiveVariablesAtSample(names, ceilIndex, nullptr);
    // The earlier sample decides which variables are returned. One that exists only in the later
    // sample is left out, and one that exists only in the earlier is kept as it is.
    for (auto& [name, variable] : result)
    {
        const auto it = later.find(name);
        if (it == later.end())
        {
            continue;
        }
        const PrimitiveVariable& other = it->second;
        // Blends only what lines up element for element; anything else takes the nearer sample
        // whole, so that data and indices always belong together and data is never null.
        const bool sameIndices =
            (!variable.indices && !other.indices) ||
            (variable.indices && other.indices && variable.indices->isEqualTo(other.indices.get()));
        // One buffer read for both samples is kept, not blended with itself.
        if (sameIndices && Zedra::sharesValue(variable.data.get(), other.data.get()))
        {
            continue;
        }
        Zedra::ObjectPtr blended;
        // Blending needs data on both sides with the same type, length and indices. Three points
        // against four, for example, go to the nearest sample choice below.
        if (variable.data && other.data && sameIndices && variable.data->typeId() == other.data->typeId() &&
            Zedra::size(variable.data.get()) == Zedra::size(other.data.get()))
        {
            blended = Zedra::linearObjectInterpolation(variable.data.get(), other.data.get(), x);
        }
        if (auto* data = Zedra::runTimeCast<Zedra::Data>(blended.get()))
        {
            // The indices can stay, since they were found equal in both samples.
            variable.data = data;
        }
        else if (x >= 0.5)
        {
            // Data and indices are replaced together. With x = 0.7 the later sample is taken; with
            // x = 0.3 the earlier one stays.
            variable = other;
        }
    }
    return result;
}

// Identity, hashes and sets

void SceneCache::ReaderImplementation::sceneHash(Zedra::MurmurHash& h) const
{
    // A file name gives the same identity each time the file is opened. A store without one is
    // identified by its shared data, so the hash holds only for this opening.
    if (const std::string* file = fileNameIfFile())
    {
        h.append(*file);
    }
    else
    {
        h.append(std::uint64_t(reinterpret_cast<std::uintptr_t>(m_sharedData.get())));
    }
    // Names go in from the location upwards, and the root's fixed name closes the list.
    for (const ReaderImplementation* location = this; location->m_parent; location = location->m_parent.get())
    {
        h.append(location->m_directory->directoryName());
    }
    h.append(SceneInterface::rootName);
}

void SceneCache::ReaderImplementation::hash(SceneInterface::HashType hashType, double time,
                                            Zedra::MurmurHash& h, bool skipIdentity) const
{
    h.append(std::uint8_t(hashType));
    // Hashes a fractional sample index in place of the time. With times 1, 2, 4 and t = 3 it is 1
    // * 0.5 + 2 * 0.5 = 1.5, and times past 4 all give 2, so a value that is held keeps one hash.
    auto appendPosition = [&](const std::vector<double>& times)
    {
        std::size_t floorIndex = 0, ceilIndex = 0;
        const double x = sampleInterval(times, time, floorIndex, ceilIndex);
        h.append(double(floorIndex) * (1 - x) + double(ceilIndex) * x);
    };
    switch (hashType)
    {
    case SceneInterface::HashTransform:
        // Returns before the identity is added, so locations without a transform share one hash.
        // Locations without attributes or an object do the same in their cases.
        if (!m_directory->containsEntry(SceneCacheEntries::transform))
        {
            return;
        }
        appendPosition(transformTimes());
        break;
    case SceneInterface::HashAttributes:
    {
        NameList names;
        attributeNames(names);
        if (names.empty())
        {
            return;
        }
        for (const Name& name : names)
        {
            appendPosition(attributeTimes(name));
        }
        break;
    }
    case SceneInterface::HashBound:
        appendPosition(boundTimes());
        break;
    case SceneInterface::HashObject:
        if (!m_directory->containsEntry(SceneCacheEntries::object))
        {
            return;
        }
        appendPosition(objectTimes());
        break;
    // Child names do not change with time, so the type and the identity are enough.
    case SceneInterface::HashChildNames:
        break;
    case SceneInterface::HashHierarchy:
        // The samples of the locations below are not examined here, so the time itself goes in and
        // the hash changes with it. A leaf can use its own sample positions and stays constant
        // while they do.
        if (m_directory->containsEntry(children))
        {
            h.append(time);
        }
        else
        {
            for (auto kind : {SceneInterface::HashAttributes, SceneInterface::HashBound,
                              SceneInterface::HashObject, SceneInterface::HashTransform})
            {
                // The identity is skipped because it is added once after the switch. A kind that
                // is not stored returns early but has already added its type.
                hash(kind, time, h, true);
            }
        }
        break;
    default:
        throw Zedra::InvalidArgumentException("SceneCache::hash : Unknown hash type.");
    }
    if (!skipIdentity)
    {
        sceneHash(h);
    }
}

void SceneCache::ReaderImplementation::recurseReadSet(const Path& prefix, const Name& name,
                                                      Zedra::PathMatcher& matcher, bool includeDescendantSets,
                                                      const Zedra::Canceller* canceller) const
{
    // An explicit stack: the depth of the walk is the depth of the file.
    std::vector<std::pair<ConstPtr, Path>> pending{{ConstPtr(this), prefix}};
    while (!pending.empty())
    {
        // Moved out before the pop, which destroys the element.
        const auto [location, path] = std::move(pending.back());
        pending.pop_back();
        if (const Zedra::ConstIndexedIOPtr stored = location->subdirectory(sets);
            stored && stored->containsEntry(name))
        {
            const Zedra::ObjectPtr object = Zedra::Object::load(stored, name);
            const auto* set = Zedra::runTimeCast<const Zedra::PathMatcherData>(object.get());
            if (!set)
            {
                location->throwCorrupt("SceneCache::readSet",
                                       "Set \"" + name.string() + "\" is a " + object->typeName());
            }
            // Sets are stored relative to their location, so the path walked so far is put in
            // front: /b stored at /a becomes /a/b when the walk began with an empty prefix.
            matcher.addPaths(set->readable(), path);
        }
        if (!includeDescendantSets)
        {
            continue;
        }
        Zedra::Canceller::check(canceller);
        const NameList marked = location->readChildSets();
        // A location lists the names of the sets to be found below it. If this one is not among
        // them the whole subtree is skipped, which saves opening its children.
        if (std::find(marked.begin(), marked.end(), name) == marked.end())
        {
            continue;
        }
        NameList names;
        location->childNames(names);
        // Pushed in reverse, so that they are popped in the order they are listed.
        for (auto it = names.rbegin(); it != names.rend(); ++it)
        {
            Path childPath = path;
            childPath.push_back(*it);
            // The child holds a reference to its parent, so `location` may go out of scope while
            // its children are still pending.
            pending.emplace_back(location->child(*it, SceneInterface::ThrowIfMissing), std::move(childPath));
        }
    }
}

// Navigation

SceneCache::ReaderImplementation::Ptr
SceneCache::ReaderImplementation::child(const Name& name,
                                        SceneInterface::MissingBehaviour missingBehaviour) const
{
    // The two enumerations are converted by value, so their enumerators have to agree.
    const auto missing = Zedra::IndexedIO::MissingBehaviour(missingBehaviour);
    const Zedra::IndexedIO* directory = m_directory.get();
    const Zedra::ConstIndexedIOPtr childrenDirectory = directory->openChild(children, missing);
    if (!childrenDirectory)
    {
        return nullptr;
    }
    Zedra::ConstIndexedIOPtr childDirectory = childrenDirectory->openChild(name, missing);
    if (!childDirectory)
    {
        return nullptr;
    }
    // Handles of a store opened for reading are never written through.
    return new ReaderImplementation(boost::const_pointer_cast<Zedra::IndexedIO>(childDirectory),
                                    ConstPtr(this));
}

SceneCache::ReaderImplementation::Ptr
SceneCache::ReaderImplementation::scene(const Path& path,
                                        SceneInterface::MissingBehaviour missingBehaviour) const
{
    // The path is absolute: the walk starts at the root wherever this location lies, and an empty
    // path returns the root itself.
    const ReaderImplementation* root = this;
    while (root->m_parent)
    {
        root = root->m_parent.get();
    }
    Ptr location(const_cast<ReaderImplementation*>(root));
    for (const Name& name : path)
    {
        // Each step makes a new location object that keeps the previous one alive as its parent,
        // so overwriting `location` loses nothing.
        location = location->child(name, missingBehaviour);
        if (!location)
        {
            return nullptr;
        }
    }
    return location;
}

} // namespace ZedraScene
