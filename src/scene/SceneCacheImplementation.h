#pragma once

// The per-location state objects of scene cache files, shared by the sources of the scene cache.

#include "ZedraScene/SceneCache.h"

#include "Zedra/Exception.h"
#include "Zedra/IndexedIO.h"
#include "Zedra/InternedString.h"
#include "Zedra/ObjectPool.h"

#include <tbb/spin_rw_mutex.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ZedraScene
{

class VisibleRenderable;

/// The entry names of the file layout, interned once.
namespace SceneCacheEntries
{
inline const Zedra::InternedString header("header");
inline const Zedra::InternedString root("root");
inline const Zedra::InternedString bound("bound");
inline const Zedra::InternedString transform("transform");
inline const Zedra::InternedString object("object");
inline const Zedra::InternedString attributes("attributes");
inline const Zedra::InternedString children("children");
inline const Zedra::InternedString sampleTimes("sampleTimes");
inline const Zedra::InternedString tags("tags");
inline const Zedra::InternedString localTags("localTags");
inline const Zedra::InternedString ancestorTags("ancestorTags");
inline const Zedra::InternedString descendentTags("descendentTags");
inline const Zedra::InternedString sets("sets");
inline const Zedra::InternedString childSets("childSets");
inline const Zedra::InternedString animatedObjectTopology("sceneInterface:animatedObjectTopology");
inline const Zedra::InternedString animatedObjectPrimVars("sceneInterface:animatedObjectPrimVars");
} // namespace SceneCacheEntries

/// The state of one location: its directory in the store, and the reads that work the same in
/// both modes.
class SceneCache::Implementation : public Zedra::RefCounted
{
public:
    using Name = SceneInterface::Name;
    using NameList = SceneInterface::NameList;
    using Path = SceneInterface::Path;

    /// `reading` tells the two modes apart: they are asked on every call, so without a dynamic cast.
    Implementation(Zedra::IndexedIOPtr directory, bool reading);
    ~Implementation() override;

    bool reading() const { return m_reading; }

    const Zedra::IndexedIOPtr& directory() const { return m_directory; }

    /// The file of a file-backed store; other stores throw "File name not available in scene cache!".
    std::string fileName() const;
    /// Null when the store is not file-backed.
    const std::string* fileNameIfFile() const;

    virtual void path(Path& p) const = 0;
    std::string pathText() const;
    Name name() const;

    /// The entries of one of this location's directories; empty when it is missing.
    void listDirectory(const Name& directoryName, NameList& names,
                       Zedra::IndexedIO::EntryType kind = Zedra::IndexedIO::DirectoryEntry) const;
    /// The sub-directory, or null.
    Zedra::ConstIndexedIOPtr subdirectory(const Name& directoryName) const;
    bool subdirectoryContains(const Name& directoryName, const Name& entry) const;

    void attributeNames(NameList& names) const;
    void childNames(NameList& names) const;
    NameList readChildSets() const;
    bool hasTag(const Name& name, int filter) const;
    void readTags(NameList& tags, int filter) const;

    /// "Unsupported transform data type!" for anything but the two matrix kinds.
    static Imath::M44d dataToMatrix(const Zedra::Data* data);

protected:
    Zedra::IndexedIOPtr m_directory;

private:
    const bool m_reading;
};

class SceneCache::WriterImplementation : public SceneCache::Implementation
{
public:
    using Ptr = boost::intrusive_ptr<WriterImplementation>;

    /// A root when `parent` is null.
    WriterImplementation(Zedra::IndexedIOPtr directory, WriterImplementation* parent);
    /// The root finishes the file unless `close` did; failures are logged, never thrown.
    ~WriterImplementation() override;

    /// The implementation as a writer; else null, or with `throwExceptions` the wrong-mode error.
    static WriterImplementation* writer(Implementation* implementation, bool throwExceptions = true);

    void writable() const;
    void path(Path& p) const override;

    void writeBound(const Imath::Box3d& bound, double time);
    void writeTransform(const Zedra::Data* transform, double time);
    void writeAttribute(const Name& name, const Zedra::Object* attribute, double time);
    void writeObject(const Zedra::Object* object, double time);
    void writeTags(const NameList& tags, int tagKind);
    void writeChildSets(const NameList& names);
    void writeSet(const Name& name, const Zedra::PathMatcher& set);

    Ptr child(const Name& name, SceneInterface::MissingBehaviour missingBehaviour);
    Ptr createChild(const Name& name);
    /// The root writer of the file; refused once flushed.
    WriterImplementation* root();

    /// Flushes the whole file, puts it in place and drops it from the shared open scenes.
    void close();

    /// Bound propagation: box samples carried by transform samples into the parent's space, and
    /// merged into this location's bound.
    static void transformAndExpandBounds(const std::vector<double>& transformTimes,
                                         const std::vector<Zedra::ConstDataPtr>& transforms,
                                         const std::vector<double>& boxTimes,
                                         std::vector<Imath::Box3d>& boxes);
    void accumulateBoxSamples(const std::vector<double>& times, const std::vector<Imath::Box3d>& boxes);

private:
    using SampleTimesTable = std::map<std::vector<double>, std::size_t>;

    void flush();
    void doFlush();
    void releaseChildren();
    /// The bound of an object sample, measured again only when it may have changed.
    Imath::Box3f objectBound(const VisibleRenderable* object);
    void propagateBounds();
    /// Propagates the bounds of the subtree below this location, subtrees on every thread, ahead
    /// of the flush; true when every location in it is done. A failure is kept for the flush to
    /// throw where it would have met it.
    bool propagateSubtreeBounds(int depth);
    void storeSampleTimes(const std::vector<double>& times, Zedra::IndexedIO* directory);
    [[noreturn]] void throwException(const char* context, double time, const std::string& message) const;
    void checkTime(const std::vector<double>& times, double time, const char* context,
                   const std::string& what, const std::string& kindText) const;

    // Cleared by the flush: a location kept by a caller may outlive its parent.
    WriterImplementation* m_parent;
    const bool m_isRoot;
    std::map<Name, Ptr> m_childWriters;
    std::shared_ptr<SampleTimesTable> m_sampleTimesTable;
    Zedra::IndexedIOPtr m_globalSampleTimes;
    bool m_closed = false;

public:
    // Read by the parent's bound propagation.
    std::vector<double> boundSampleTimes;
    std::vector<Imath::Box3d> boundSamples;
    std::vector<double> transformSampleTimes;
    std::vector<Zedra::ConstDataPtr> transformSamples;

private:
    // The location's "object" and "transform" directories, opened at their first sample.
    Zedra::IndexedIOPtr m_objectDirectory;
    Zedra::IndexedIOPtr m_transformDirectory;
    std::map<Name, std::vector<double>> m_attributeSampleTimes;
    std::vector<double> m_objectSampleTimes;
    std::vector<Imath::Box3d> m_objectBounds;
    // The first object sample, without and with its variables, that later samples compare with.
    Zedra::TypeId m_firstObjectType = Zedra::InvalidTypeId;
    Zedra::ConstObjectPtr m_firstObjectStripped;
    PrimitiveVariableMap m_firstVariables;
    bool m_animatedTopology = false;
    // The points of the last sample measured, held so that they cannot change, and their bound.
    Zedra::ConstRefCountedPtr m_lastPoints;
    Imath::Box3f m_lastPointsBound;
    std::set<Name> m_animatedVariables;
    // Set by `propagateSubtreeBounds`.
    bool m_boundsPropagated = false;
    std::exception_ptr m_boundsFailure;
};

class SceneCache::ReaderImplementation : public SceneCache::Implementation
{
public:
    using Ptr = boost::intrusive_ptr<ReaderImplementation>;
    using ConstPtr = boost::intrusive_ptr<const ReaderImplementation>;

    /// A root when `parent` is null.
    ReaderImplementation(Zedra::IndexedIOPtr directory, ConstPtr parent);
    ~ReaderImplementation() override;

    /// The implementation as a reader; else null, or with `throwExceptions` the wrong-mode error.
    static const ReaderImplementation* reader(const Implementation* implementation,
                                              bool throwExceptions = true);

    void path(Path& p) const override;

    std::size_t numBoundSamples() const { return boundTimes().size(); }
    std::size_t numTransformSamples() const { return transformTimes().size(); }
    std::size_t numAttributeSamples(const Name& name) const { return attributeTimes(name).size(); }
    std::size_t numObjectSamples() const { return objectTimes().size(); }

    double boundSampleTime(std::size_t i) const { return sampleTime(boundTimes(), i); }
    double transformSampleTime(std::size_t i) const { return sampleTime(transformTimes(), i); }
    double attributeSampleTime(const Name& name, std::size_t i) const
    {
        return sampleTime(attributeTimes(name), i);
    }
    double objectSampleTime(std::size_t i) const { return sampleTime(objectTimes(), i); }

    double boundSampleInterval(double t, std::size_t& f, std::size_t& c) const
    {
        return sampleInterval(boundTimes(), t, f, c);
    }
    double transformSampleInterval(double t, std::size_t& f, std::size_t& c) const
    {
        return sampleInterval(transformTimes(), t, f, c);
    }
    double attributeSampleInterval(const Name& name, double t, std::size_t& f, std::size_t& c) const
    {
        return sampleInterval(attributeTimes(name), t, f, c);
    }
    double objectSampleInterval(double t, std::size_t& f, std::size_t& c) const
    {
        return sampleInterval(objectTimes(), t, f, c);
    }

    Imath::Box3d readBoundAtSample(std::size_t i) const;
    Zedra::ConstDataPtr readTransformAtSample(std::size_t i) const;
    Zedra::ConstObjectPtr readAttributeAtSample(const Name& name, std::size_t i) const;
    Zedra::ConstObjectPtr readObjectAtSample(std::size_t i, const Zedra::Canceller* canceller) const;
    PrimitiveVariableMap readObjectPrimitiveVariables(const NameList& names, double time) const;

    /// The bracketing samples of `t` and the fraction between them, snapped to 0 below 1e-4 and
    /// to 1 above 0.9999.
    static double sampleInterval(const std::vector<double>& times, double t, std::size_t& floorIndex,
                                 std::size_t& ceilIndex);

    /// The location's identity: its file (or its open store), and its names up to the root.
    void sceneHash(Zedra::MurmurHash& h) const;
    void hash(SceneInterface::HashType hashType, double time, Zedra::MurmurHash& h, bool skipIdentity) const;
    void recurseReadSet(const Path& prefix, const Name& name, Zedra::PathMatcher& matcher,
                        bool includeDescendantSets, const Zedra::Canceller* canceller) const;

    Ptr child(const Name& name, SceneInterface::MissingBehaviour missingBehaviour) const;
    Ptr scene(const Path& path, SceneInterface::MissingBehaviour missingBehaviour) const;

private:
    class SharedData;
    // What a pooled sample is, part of its key.
    enum SampleKind : std::uint8_t
    {
        ObjectSample = 1,
        BaseObject = 2,
        AttributeSample = 3,
    };

    const std::vector<double>& boundTimes() const;
    const std::vector<double>& transformTimes() const;
    const std::vector<double>& objectTimes() const;
    const std::vector<double>& attributeTimes(const Name& name) const;
    const std::vector<double>* restoreSampleTimes(const Name& kind, bool throwExceptions,
                                                  const Name* attributeName) const;
    const std::vector<double>& cachedTimes(std::atomic<const std::vector<double>*>& slot, const Name& kind,
                                           bool throwExceptions) const;
    static double sampleTime(const std::vector<double>& times, std::size_t i);
    [[noreturn]] void throwCorrupt(const char* function, const std::string& what) const;

    /// This location's directory `name` ("bound", "transform" or "object"), opened at its first
    /// use and kept, so that a sample read costs no look-up and no handle for it; null when missing.
    const Zedra::IndexedIO* sampleDirectory(std::atomic<const Zedra::IndexedIO*>& slot,
                                            const Name& name) const;

    /// The object directory; throws as opening it throws when it is missing.
    const Zedra::IndexedIO* objectDirectory() const;

    Zedra::MurmurHash sampleKey(SampleKind kind, std::size_t i) const;
    Zedra::ConstObjectPtr doReadObjectAtSample(std::size_t i) const;
    Zedra::ConstObjectPtr doReadTransformAtSample(std::size_t i) const;
    Zedra::ConstObjectPtr doReadAttributeAtSample(const Name& name, std::size_t i) const;
    /// The list above, read once.
    const std::vector<Name>& animatedVariables() const;
    PrimitiveVariableMap readPrimitiveVariablesAtSample(const NameList& names, std::size_t i,
                                                        const Zedra::Canceller* canceller) const;

    ConstPtr m_parent;
    boost::intrusive_ptr<SharedData> m_sharedData;
    // The identity of this location in this opening of the file, the start of the pool keys of
    // its samples.
    Zedra::MurmurHash m_identity;
    // The key of the object later samples are rebuilt from, asked for at every sample read.
    Zedra::MurmurHash m_baseKey;
    // Each holds a reference to the handle it points to, or `missingDirectory()`, or null until
    // the first use.
    mutable std::atomic<const Zedra::IndexedIO*> m_boundDirectory{nullptr};
    mutable std::atomic<const Zedra::IndexedIO*> m_transformDirectory{nullptr};
    mutable std::atomic<const Zedra::IndexedIO*> m_objectDirectory{nullptr};
    mutable std::atomic<const std::vector<double>*> m_boundTimes{nullptr};
    mutable std::atomic<const std::vector<double>*> m_transformTimes{nullptr};
    mutable std::atomic<const std::vector<double>*> m_objectTimes{nullptr};
    mutable std::map<Name, const std::vector<double>*> m_attributeTimes;
    mutable tbb::spin_rw_mutex m_attributeTimesMutex;
    // The names of the variables that later object samples are rebuilt with, found at the first
    // object read: null until then, and the empty list when samples are read whole.
    mutable std::atomic<const std::vector<Name>*> m_animatedVariables{nullptr};
    mutable Zedra::ConstObjectPtr m_animatedVariablesHolder;
    mutable std::mutex m_animatedVariablesMutex;
};

} // namespace ZedraScene
