/*
 * Writes a scene hierarchy into an indexed store, one location per writer, as samples arrive in
 * time order. Objects, transforms, attributes, tags and sets are saved at once, while bounds and
 * the lists of sample times stay in memory until closing. The root makes one table of sample times
 * that its descendants share, so equal lists are stored once. Closing walks the tree depth first:
 * tags go down before children are visited, then times and bounds are stored and tags and set
 * names go up. A finished location drops its share of the table, and from then on refuses writes.
 */
#include "SceneCacheImplementation.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/Primitive.h"
#include "ZedraScene/SharedSceneInterfaces.h"
#include "ZedraScene/VisibleRenderable.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/PathMatcherData.h"
#include "Zedra/TypedData.h"

#include <boost/core/demangle.hpp>
#include <boost/format.hpp>

#include <cmath>
#include <sstream>
#include <typeinfo>

namespace ZedraScene
{

using namespace SceneCacheEntries;

namespace
{

// Serves error messages only. The stream's default six significant digits apply, so 1.0 reads "1"
// and 0.123456789 reads "0.123457"; two times that differ further down print alike.
std::string timeText(double time)
{
    std::ostringstream stream;
    stream << time;
    return stream.str();
}

// What decides whether a later sample may be rebuilt from the first by reloading variables: the
// object's type and, for primitives, everything but the variables' values (topology, blind data,
// and which variables exist with which interpolation). The copy shares its arrays, so stripping
// the variables copies nothing large.
Zedra::ConstObjectPtr withoutVariables(const Zedra::Object* object)
{
    const auto* primitive = Zedra::runTimeCast<const Primitive>(object);
    if (!primitive)
    {
        // A null result leaves writeObject with only the type to compare for objects that are not
        // primitives.
        return nullptr;
    }
    PrimitivePtr stripped = primitive->copy();
    stripped->variables.clear();
    return stripped;
}

bool sameLayout(const PrimitiveVariableMap& a, const PrimitiveVariableMap& b)
{
    // The four-iterator form also compares lengths, so a sample with P and N differs from a first
    // one with P alone. Values are left out here; sameVariable looks at those.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y)
                      { return x.first == y.first && x.second.interpolation == y.second.interpolation; });
}

// Whether a later mesh sample certainly has the first one's topology, told without copying it:
// the same topology arrays (integers, so sharing them means being equal), and equal vertex
// count, interpolation, corners, creases and blind data. Anything else is compared in full.
bool sameMeshTopology(const Zedra::Object* later, const Zedra::Object* first)
{
    const auto* a = Zedra::runTimeCast<const MeshPrimitive>(later);
    const auto* b = Zedra::runTimeCast<const MeshPrimitive>(first);
    // The casts also accept derived types, and those could hold state this test knows nothing of,
    // so both must be exactly MeshPrimitive. A null object, or a first sample that was no
    // primitive, ends here as well.
    if (!a || !b || a->typeId() != MeshPrimitive::staticTypeId() ||
        b->typeId() != MeshPrimitive::staticTypeId())
    {
        return false;
    }
    return Zedra::sharesValue(a->verticesPerFace(), b->verticesPerFace()) &&
           Zedra::sharesValue(a->vertexIds(), b->vertexIds()) &&
           a->variableSize(PrimitiveVariable::Vertex) == b->variableSize(PrimitiveVariable::Vertex) &&
           a->interpolation() == b->interpolation() && a->cornerIds()->isEqualTo(b->cornerIds()) &&
           a->cornerSharpnesses()->isEqualTo(b->cornerSharpnesses()) &&
           a->creaseLengths()->isEqualTo(b->creaseLengths()) && a->creaseIds()->isEqualTo(b->creaseIds()) &&
           a->creaseSharpnesses()->isEqualTo(b->creaseSharpnesses()) &&
           a->blindData()->isEqualTo(b->blindData());
}

// Indices count too: the reader reloads a variable whole or not at all. Shared arrays compare
// without reading them.
bool sameVariable(const PrimitiveVariable& a, const PrimitiveVariable& b)
{
    // Two null pointers match at once, as for a variable without indices in both samples. The
    // comparison by value is reached only when both are set, so null against data counts as
    // different.
    const auto same = [](const Zedra::Data* x, const Zedra::Data* y)
    { return x == y || Zedra::sharesValue(x, y) || (x && y && x->isEqualTo(y)); };
    return a.interpolation == b.interpolation && same(a.data.get(), b.data.get()) &&
           same(a.indices.get(), b.indices.get());
}

// A child's name is one element of a path: a name holding "/", or "." or "..", could be listed
// but never reached again by a path.
void checkChildName(const char* context, const SceneInterface::Name& name)
{
    const std::string& text = name.string();
    // Only the whole names "." and ".." are refused: "a.b" and "..a" pass, while "a/b" does not.
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos)
    {
        throw Zedra::InvalidArgumentException(
            (boost::format("%1% : Invalid child name \"%2%\": a name must not be empty, \".\" or \"..\", "
                           "nor hold \"/\".") %
             context % text)
                .str());
    }
}

} // namespace

// m_isRoot is kept apart from the parent pointer because doFlush clears m_parent everywhere, after
// which a null parent no longer marks the root. The link upwards is a plain pointer; the counted
// reference runs the other way, from the parent's m_childWriters to the child.
SceneCache::WriterImplementation::WriterImplementation(Zedra::IndexedIOPtr directory,
                                                       WriterImplementation* parent)
    : Implementation(std::move(directory), false), m_parent(parent), m_isRoot(!parent)
{
    if (parent)
    {
        m_sampleTimesTable = parent->m_sampleTimesTable;
        m_globalSampleTimes = parent->m_globalSampleTimes;
    }
    else
    {
        m_sampleTimesTable = std::make_shared<SampleTimesTable>();
        // The shared directory of times lies beside the root's own directory, under the same
        // parent, and must exist before the root writer is made.
        m_globalSampleTimes =
            m_directory->openParent()->openChild(sampleTimes, Zedra::IndexedIO::ThrowIfMissing);
    }
}

// Only a root that was not closed flushes here, since its flush covers all locations below it.
// Exceptions are reported instead of passed on, because one leaving a destructor would end the
// program.
SceneCache::WriterImplementation::~WriterImplementation()
{
    if (!m_isRoot || m_closed)
    {
        releaseChildren();
        return;
    }
    try
    {
        close();
    }
    catch (const std::exception& e)
    {
        Zedra::msg(Zedra::MessageHandler::Error, "SceneCache::~SceneCache",
                   boost::format("Corrupted file resulted from exception while flushing data: %s.") %
                       e.what());
    }
    catch (...)
    {
        Zedra::msg(Zedra::MessageHandler::Error, "SceneCache::~SceneCache",
                   "Corrupted file resulted from unknown exception while flushing data.");
    }
    releaseChildren();
}

void SceneCache::WriterImplementation::releaseChildren()
{
    // The flush lets go of every child; after a failed one they are let go of here, one level after
    // another rather than one destructor inside the next, which a deep hierarchy would overflow.
    std::vector<Ptr> pending;
    for (auto& [name, child] : m_childWriters)
    {
        pending.push_back(std::move(child));
    }
    m_childWriters.clear();
    while (!pending.empty())
    {
        Ptr child = std::move(pending.back());
        pending.pop_back();
        // A child that someone else still holds is not destroyed by dropping this reference, so
        // its own children stay with it.
        if (!child->isShared())
        {
            for (auto& [name, grandChild] : child->m_childWriters)
            {
                pending.push_back(std::move(grandChild));
            }
            // Emptied before the child goes out of scope, so that its destructor finds nothing
            // left to release and the depth of calls stays constant.
            child->m_childWriters.clear();
        }
    }
}

// The cast is unchecked and relies on reading() being false for writers alone. With
// throwExceptions false, the caller must be ready for null.
SceneCache::WriterImplementation* SceneCache::WriterImplementation::writer(Implementation* implementation,
                                                                           bool throwExceptions)
{
    auto* result = implementation->reading() ? nullptr : static_cast<WriterImplementation*>(implementation);
    if (!result && throwExceptions)
    {
        throw Zedra::Exception("Function not supported when loading a scene file.");
    }
    return result;
}

// The table pointer doubles as the mark of an open location, as doFlush resets it at its end.
// Children are finished before their parent, so a parent can still take their tags and set names
// while it is itself being flushed.
void SceneCache::WriterImplementation::writable() const
{
    if (m_sampleTimesTable)
    {
        return;
    }
    const std::string* file = fileNameIfFile();
    if (!file)
    {
        throw Zedra::Exception("File name not available in scene cache!");
    }
    throw Zedra::Exception(
        (boost::format(" '%1%' has already been flushed to disk. You can't make further changes to it.") %
         *file)
            .str());
}

void SceneCache::WriterImplementation::path(Path& p) const
{
    Path storePath;
    m_directory->locationPath(storePath);
    p.clear();
    // Each level adds two elements to the stored path, the children directory and then the name,
    // so names stand at even positions from 2. A location two levels down has five elements and
    // yields those at 2 and 4; the root yields an empty path.
    for (std::size_t i = 2; i < storePath.size(); i += 2)
    {
        p.push_back(storePath[i]);
    }
}

void SceneCache::WriterImplementation::throwException(const char* context, double time,
                                                      const std::string& message) const
{
    throw Zedra::Exception(
        (boost::format("%1% ( for location %2%, time: %3% ) : %4%") % context % pathText() % time % message)
            .str());
}

// Callers pass the times recorded so far and call this before saving, so a refused sample leaves
// neither data nor a time behind. After 1.0 and 2.0, a second 2.0 is refused and 2.5 is accepted.
void SceneCache::WriterImplementation::checkTime(const std::vector<double>& times, double time,
                                                 const char* context, const std::string& what,
                                                 const std::string& kindText) const
{
    // Infinite times are refused like NaN: after +inf no later time could ever be written, and
    // neither can be blended with another sample.
    if (!std::isfinite(time))
    {
        // Only NaN differs from itself, which is how the two messages are told apart.
        throwException(context, time,
                       what + (time != time ? " written at a time that is not a number."
                                            : " written at a time that is not finite."));
    }
    if (!times.empty() && !(time > times.back()))
    {
        throwException(context, time,
                       what + " written at previous time: " + timeText(times.back()) +
                           ",\nSample times must be written sequentially for each " + kindText + ".");
    }
}

// Nothing reaches the store here; doFlush writes the boxes. The two lists grow together, so box i
// belongs to time i. Unlike transforms and objects, a bound may be written at the root.
void SceneCache::WriterImplementation::writeBound(const Imath::Box3d& bound, double time)
{
    writable();
    checkTime(boundSampleTimes, time, "SceneCache::writeBound", "bound", "bound");
    boundSampleTimes.push_back(time);
    boundSamples.push_back(bound);
}

void SceneCache::WriterImplementation::writeTransform(const Zedra::Data* transform, double time)
{
    writable();
    if (!transform)
    {
        throw Zedra::Exception("writeTransform: NULL transform data!");
    }
    if (m_isRoot)
    {
        throw Zedra::Exception("Call to writeTransform at the root scene is not allowed!");
    }
    if (transform->typeId() != Zedra::M44dDataTypeId &&
        transform->typeId() != Zedra::TransformationMatrixdDataTypeId)
    {
        throw Zedra::Exception("Invalid transform data type! Must be M44dData or TransformationMatrixdData.");
    }
    checkTime(transformSampleTimes, time, "SceneCache::writeTransform", "transform", "transform");
    if (!m_transformDirectory)
    {
        m_transformDirectory =
            m_directory->openChild(SceneCacheEntries::transform, Zedra::IndexedIO::CreateIfMissing);
    }
    // The entry is named by the count before this sample is added, so the first is "0", the second
    // "1". Recording the time only after the save keeps a failed save from leaving a time without
    // data.
    transform->save(m_transformDirectory.get(),
                    Zedra::InternedString::numberString(std::int64_t(transformSampleTimes.size())));
    transformSampleTimes.push_back(time);
    transformSamples.emplace_back(transform);
}

void SceneCache::WriterImplementation::writeAttribute(const Name& name, const Zedra::Object* attribute,
                                                      double time)
{
    writable();
    if (!attribute)
    {
        throw Zedra::Exception(
            (boost::format("SceneCache::writeAttribute ( name: '%1%' ): NULL attribute data!  ") %
             name.string())
                .str());
    }
    // Looked up with find, as operator[] would leave an empty entry behind for a refused sample,
    // and doFlush would then try to store times for an attribute that has no directory.
    const auto it = m_attributeSampleTimes.find(name);
    if (it != m_attributeSampleTimes.end())
    {
        checkTime(it->second, time, "SceneCache::writeAttribute", "name: '" + name.string() + "'",
                  "attribute");
    }
    else
    {
        // An attribute not seen before has no earlier times, so only the test for a finite time
        // applies.
        checkTime({}, time, "SceneCache::writeAttribute", "name: '" + name.string() + "'", "attribute");
    }
    const std::size_t sample = it == m_attributeSampleTimes.end() ? 0 : it->second.size();
    const Zedra::IndexedIOPtr directory =
        m_directory->openChild(attributes, Zedra::IndexedIO::CreateIfMissing)
            ->openChild(name, Zedra::IndexedIO::CreateIfMissing);
    attribute->save(directory, Zedra::InternedString::numberString(std::int64_t(sample)));
    m_attributeSampleTimes[name].push_back(time);
}

// Saves the object as given and works out how it differs from the first sample. What is learned is
// gathered in m_animatedTopology and m_animatedVariables, which doFlush turns into an attribute
// telling what varies.
void SceneCache::WriterImplementation::writeObject(const Zedra::Object* object, double time)
{
    writable();
    if (!object)
    {
        throw Zedra::Exception("writeObject: NULL object data!");
    }
    if (m_isRoot)
    {
        throw Zedra::Exception("Call to writeObject at the root scene is not allowed!");
    }
    checkTime(m_objectSampleTimes, time, "SceneCache::writeObject", "object", "object");

    // Every check before anything is saved or recorded, so that a refused sample changes nothing.
    const auto* visible = Zedra::runTimeCast<const VisibleRenderable>(object);
    // m_objectBounds holds one box per earlier sample or none at all, so its being empty tells
    // which kind the first sample was. The first sample itself passes either way.
    if ((visible && m_objectBounds.empty() && !m_objectSampleTimes.empty()) ||
        (!visible && !m_objectBounds.empty()))
    {
        throw Zedra::Exception(
            "Either all object samples must have bounds (VisibleRenderable) or none of them!");
    }
    // Compared with the first sample rather than hashed: equal arrays are usually shared ones,
    // which compare without being read.
    const auto* primitive = Zedra::runTimeCast<const Primitive>(object);
    const bool first = m_objectSampleTimes.empty();
    // Never tried on the first sample, so the stripped copy is made there and can be kept for
    // later comparisons. When it succeeds on a later one, no copy is needed.
    const bool sameMesh = !first && sameMeshTopology(object, m_firstObjectStripped.get());
    const Zedra::ConstObjectPtr stripped = sameMesh ? nullptr : withoutVariables(object);
    bool topologyChanged = false;
    if (!first)
    {
        // Another type, a different stripped primitive or a different variable layout each count
        // as a change. The middle test must be skipped after the quick mesh test succeeds, because
        // stripped is then null and would seem to differ from the first.
        topologyChanged = object->typeId() != m_firstObjectType ||
                          (!sameMesh && (bool(stripped) != bool(m_firstObjectStripped) ||
                                         (stripped && !stripped->isEqualTo(m_firstObjectStripped.get())))) ||
                          (primitive && !sameLayout(primitive->variables, m_firstVariables));
    }
    std::vector<Name> changedVariables;
    if (primitive && !m_objectSampleTimes.empty() && !topologyChanged)
    {
        for (const auto& [name, variable] : primitive->variables)
        {
            // The lookup with at() cannot fail: an unchanged topology means sameLayout found the
            // same names in both maps. Comparison is with the first sample, not the previous one,
            // so values going A, B, A are noted at B.
            if (!sameVariable(variable, m_firstVariables.at(name)))
            {
                changedVariables.emplace_back(name);
            }
        }
    }
    const Imath::Box3f bound = visible ? objectBound(visible) : Imath::Box3f();

    const std::size_t sample = m_objectSampleTimes.size();
    if (!m_objectDirectory)
    {
        m_objectDirectory =
            m_directory->openChild(SceneCacheEntries::object, Zedra::IndexedIO::CreateIfMissing);
    }
    object->save(m_objectDirectory.get(), Zedra::InternedString::numberString(std::int64_t(sample)));
    m_objectSampleTimes.push_back(time);

    if (sample == 0)
    {
        m_firstObjectType = object->typeId();
        m_firstObjectStripped = stripped;
        if (primitive)
        {
            m_firstVariables = primitive->variables;
        }
    }
    m_animatedTopology = m_animatedTopology || topologyChanged;
    m_animatedVariables.insert(changedVariables.begin(), changedVariables.end());
    if (visible)
    {
        // One box per sample, in step with m_objectSampleTimes, widened from float to double.
        m_objectBounds.emplace_back(Imath::V3d(bound.min), Imath::V3d(bound.max));
    }
    if (sample == 0)
    {
        // Written for the first sample alone, so the tag names the type that sample had.
        writeTags({Name(std::string("ObjectType:") + object->typeName())}, SceneInterface::LocalTag);
    }
}

Imath::Box3f SceneCache::WriterImplementation::objectBound(const VisibleRenderable* object)
{
    // The bound of these types is that of their points alone, so a sample whose points share
    // their holder with the last sample's has its bound: a static mesh is not measured again.
    const Zedra::TypeId type = object->typeId();
    if (type != MeshPrimitive::staticTypeId() && type != CurvesPrimitive::staticTypeId())
    {
        return object->bound();
    }
    const auto& variables = static_cast<const Primitive*>(object)->variables;
    const auto p = variables.find("P");
    const auto* points =
        p == variables.end() ? nullptr : Zedra::runTimeCast<const Zedra::V3fVectorData>(p->second.data.get());
    const Zedra::RefCounted* holder = points ? points->valueHolder() : nullptr;
    // Points are recognised by the address of their holder, without comparing values. A missing or
    // differently typed P gives null, which never matches, so such an object is measured each
    // time.
    if (holder && holder == m_lastPoints.get())
    {
        return m_lastPointsBound;
    }
    const Imath::Box3f bound = object->bound();
    // Holding a reference keeps the holder alive, so its address cannot be taken over by other
    // points and matched by mistake.
    m_lastPoints = holder;
    m_lastPointsBound = bound;
    return bound;
}

// A tag is an empty directory named after it, so writing one twice changes nothing. An empty list
// returns before the check for an open location and is accepted even after the flush.
void SceneCache::WriterImplementation::writeTags(const NameList& tagList, int tagKind)
{
    if (tagList.empty())
    {
        return;
    }
    writable();
    // The kind is compared as one value, not as a mask: anything but exactly LocalTag or
    // AncestorTag goes to the descendent tags.
    const Name& directoryName = tagKind == SceneInterface::LocalTag      ? localTags
                                : tagKind == SceneInterface::AncestorTag ? ancestorTags
                                                                         : descendentTags;
    const Zedra::IndexedIOPtr directory =
        m_directory->openChild(directoryName, Zedra::IndexedIO::CreateIfMissing);
    for (const Name& tag : tagList)
    {
        directory->openChild(tag, Zedra::IndexedIO::CreateIfMissing);
    }
}

// Records only the names of sets held further down; their contents stay at the location where
// writeSet saved them.
void SceneCache::WriterImplementation::writeChildSets(const NameList& names)
{
    if (names.empty())
    {
        return;
    }
    const Zedra::IndexedIOPtr directory =
        m_directory->openChild(childSets, Zedra::IndexedIO::CreateIfMissing);
    for (const Name& name : names)
    {
        directory->openChild(name, Zedra::IndexedIO::CreateIfMissing);
    }
}

void SceneCache::WriterImplementation::writeSet(const Name& name, const Zedra::PathMatcher& set)
{
    // Checked like every other write: a set saved after the flush would never be listed above.
    writable();
    Zedra::PathMatcherDataPtr data = new Zedra::PathMatcherData(set);
    data->save(m_directory->openChild(sets, Zedra::IndexedIO::CreateIfMissing), name);
}

SceneCache::WriterImplementation::Ptr
SceneCache::WriterImplementation::child(const Name& name, SceneInterface::MissingBehaviour missingBehaviour)
{
    if (missingBehaviour == SceneInterface::CreateIfMissing)
    {
        writable();
    }
    // Asking twice for a name gives the same writer, which matters because times and bounds gather
    // in it until the flush.
    const auto it = m_childWriters.find(name);
    if (it != m_childWriters.end())
    {
        return it->second;
    }
    if (missingBehaviour == SceneInterface::CreateIfMissing)
    {
        checkChildName("SceneCache::child", name);
    }
    // The cast relies on both enumerations giving the same values to the same behaviours.
    const auto missing = Zedra::IndexedIO::MissingBehaviour(missingBehaviour);
    const Zedra::IndexedIOPtr childrenDirectory = m_directory->openChild(children, missing);
    if (!childrenDirectory)
    {
        return nullptr;
    }
    Zedra::IndexedIOPtr directory = childrenDirectory->openChild(name, missing);
    if (!directory)
    {
        return nullptr;
    }
    Ptr result = new WriterImplementation(std::move(directory), this);
    // Registering the child gives it an owner and puts it in the flush; without this its times and
    // bounds would never be stored.
    m_childWriters[name] = result;
    return result;
}

SceneCache::WriterImplementation::Ptr SceneCache::WriterImplementation::createChild(const Name& name)
{
    writable();
    checkChildName("SceneCache::createChild", name);
    Zedra::IndexedIOPtr childrenDirectory = m_directory->openChild(children, Zedra::IndexedIO::NullIfMissing);
    // Tested in the store rather than in m_childWriters, so a child for which no writer has been
    // opened also counts as existing.
    if (childrenDirectory && childrenDirectory->containsEntry(name))
    {
        throw Zedra::Exception("Child already exists!");
    }
    if (!childrenDirectory)
    {
        childrenDirectory = m_directory->openChild(children, Zedra::IndexedIO::CreateIfMissing);
    }
    Ptr result = new WriterImplementation(childrenDirectory->makeChild(name), this);
    m_childWriters[name] = result;
    return result;
}

SceneCache::WriterImplementation* SceneCache::WriterImplementation::root()
{
    // After the flush the parent links are gone, and so may be the parents.
    writable();
    WriterImplementation* location = this;
    while (location->m_parent)
    {
        location = location->m_parent;
    }
    return location;
}

void SceneCache::WriterImplementation::close()
{
    if (!m_isRoot)
    {
        // Closing any open location closes the whole hierarchy through the root. One already
        // flushed has no table and no parent link, so the call does nothing.
        if (m_sampleTimesTable)
        {
            root()->close();
        }
        return;
    }
    if (m_closed)
    {
        return;
    }
    // Set before the flush, so that after a failure neither a second close nor the destructor
    // starts it again on a half-finished tree.
    m_closed = true;
    flush();
    m_directory->flush();
    // Only now is the file complete under its name, so only now may another reader open it.
    if (const std::string* file = fileNameIfFile())
    {
        SharedSceneInterfaces::erase(*file);
    }
}

void SceneCache::WriterImplementation::storeSampleTimes(const std::vector<double>& times,
                                                        Zedra::IndexedIO* directory)
{
    // A new list takes the table's size as its number, a known one keeps its old number. If
    // transforms at [0, 1] come first they get 0 and are written; an object at [0, 1] reuses 0
    // without writing, and [0, 0.5] gets 1.
    const auto [it, inserted] = m_sampleTimesTable->try_emplace(times, m_sampleTimesTable->size());
    const Name number = Zedra::InternedString::numberString(std::int64_t(it->second));
    if (inserted)
    {
        m_globalSampleTimes->writeArray(number, times);
    }
    // The location itself keeps only an empty entry named by that number, pointing to the shared
    // list.
    directory->makeChild(sampleTimes)->makeChild(number);
}

void SceneCache::WriterImplementation::flush()
{
    // Depth first with an explicit stack, so that a deep hierarchy cannot exhaust the call stack:
    // a location inherits its ancestors' tags before its children are visited, and is finished
    // (bounds, times, tags passed up) once all of them are.
    struct Visit
    {
        // The iterator stays valid while a location is on the stack, as its map of children is
        // cleared only in doFlush, after it has been taken off.
        WriterImplementation* location;
        std::map<Name, Ptr>::const_iterator next;
    };
    const auto enter = [](WriterImplementation* location)
    {
        if (location->m_parent)
        {
            // Reading the direct parent is enough, since it received its own ancestors' tags when
            // it was entered. With "a" on the grandparent and "b" on the parent, this location
            // inherits both.
            NameList inherited;
            location->m_parent->readTags(inherited, SceneInterface::LocalTag | SceneInterface::AncestorTag);
            location->writeTags(inherited, SceneInterface::AncestorTag);
        }
        return Visit{location, location->m_childWriters.begin()};
    };
    propagateSubtreeBounds(0);
    std::vector<Visit> pending{enter(this)};
    while (!pending.empty())
    {
        Visit& visit = pending.back();
        if (visit.next != visit.location->m_childWriters.end())
        {
            // The iterator is advanced before the push, which may move the stack's storage and
            // leave the visit reference dangling. For the same reason the loop restarts without
            // touching visit again.
            WriterImplementation* child = (visit.next++)->second.get();
            pending.push_back(enter(child));
            continue;
        }
        // Copied out first, because pop_back destroys the visit it comes from.
        WriterImplementation* location = visit.location;
        pending.pop_back();
        try
        {
            // Calls are not nested, so an error is wrapped once, with the path of the location
            // where it arose, and ends the whole walk.
            location->doFlush();
        }
        catch (const std::exception& e)
        {
            throw Zedra::Exception((boost::format("%1% : %2% ( for location \"%3%\" )") %
                                    boost::core::demangle(typeid(e).name()) % e.what() % location->pathText())
                                       .str());
        }
        catch (...)
        {
            throw Zedra::Exception(
                (boost::format("Unknown exception while flushing data ( for location %1% )") %
                 location->pathText())
                    .str());
        }
    }
}

// Stores what was held back, then passes names up and lets go of shared state. The order matters:
// the attributes about animation are added before attribute times are stored, and the parent link
// and table are used until the very end.
void SceneCache::WriterImplementation::doFlush()
{
    if (!transformSampleTimes.empty())
    {
        // The directory is open whenever there are times, since writeTransform opens it before
        // recording one. The same holds for objects further down.
        storeSampleTimes(transformSampleTimes, m_transformDirectory.get());
    }
    if (!m_objectSampleTimes.empty())
    {
        // One of two attributes is written, never both: once the topology changes, the list of
        // varying variables is left out. Each is a single sample at time 0.
        if (m_animatedTopology)
        {
            Zedra::BoolDataPtr animated = new Zedra::BoolData(true);
            writeAttribute(animatedObjectTopology, animated.get(), 0.0);
        }
        else
        {
            // The list is written even when empty, as for an object that never changes or is not a
            // primitive.
            Zedra::InternedStringVectorDataPtr names = new Zedra::InternedStringVectorData;
            // In the order of the variables, the order the reader's map gives them.
            for (const auto& [name, variable] : m_firstVariables)
            {
                if (m_animatedVariables.count(Name(name)))
                {
                    names->writable().emplace_back(name);
                }
            }
            writeAttribute(animatedObjectPrimVars, names.get(), 0.0);
        }
    }
    if (!m_attributeSampleTimes.empty())
    {
        const Zedra::IndexedIOPtr attributesDirectory = m_directory->openChild(attributes);
        for (const auto& [name, times] : m_attributeSampleTimes)
        {
            storeSampleTimes(times, attributesDirectory->openChild(name).get());
        }
    }
    if (!m_objectSampleTimes.empty())
    {
        storeSampleTimes(m_objectSampleTimes, m_objectDirectory.get());
    }

    // Raised here rather than where it was caught, so that flush adds this location's path to the
    // message.
    if (m_boundsFailure)
    {
        std::rethrow_exception(m_boundsFailure);
    }
    // The children are finished by now but still held, and their lists of bounds and transforms
    // have not been cleared.
    if (!m_boundsPropagated)
    {
        propagateBounds();
    }
    if (!boundSampleTimes.empty())
    {
        const Zedra::IndexedIOPtr directory =
            m_directory->openChild(bound, Zedra::IndexedIO::CreateIfMissing);
        storeSampleTimes(boundSampleTimes, directory.get());
        for (std::size_t i = 0; i < boundSamples.size(); ++i)
        {
            const Imath::Box3d& box = boundSamples[i];
            // Minimum corner first, then maximum: a box from (0, 0, 0) to (1, 2, 3) is stored as
            // 0, 0, 0, 1, 2, 3.
            const double values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
            directory->writeArray(Zedra::InternedString::numberString(std::int64_t(i)), values, 6);
        }
    }

    if (m_parent)
    {
        NameList passedUp;
        // All children have already added their tags here, so the descendent tags are complete.
        // For the parent, this location's local tags are descendent tags too.
        readTags(passedUp, SceneInterface::LocalTag | SceneInterface::DescendentTag);
        m_parent->writeTags(passedUp, SceneInterface::DescendentTag);
        NameList setNames;
        listDirectory(sets, setNames);
        // The parent learns of the sets below this location and of those saved here, so names
        // climb one level at a time up to the root.
        m_parent->writeChildSets(readChildSets());
        m_parent->writeChildSets(setNames);
    }

    // The children have emptied their own maps already, so dropping them sets off no chain of
    // nested destructors. One still held by a caller lives on as a closed location.
    m_childWriters.clear();
    m_objectDirectory.reset();
    m_transformDirectory.reset();
    m_firstObjectStripped.reset();
    m_lastPoints.reset();
    m_firstVariables.clear();
    // From here on writable() throws for this location.
    m_sampleTimesTable.reset();
    m_globalSampleTimes.reset();
    // A location kept by a caller outlives its parent; it must not reach it any more.
    m_parent = nullptr;
}

} // namespace ZedraScene
