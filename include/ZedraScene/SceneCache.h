#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/SampledSceneInterface.h"

#include "Zedra/IndexedIO.h"

namespace ZedraScene
{

class ZEDRASCENE_API SceneCache;
ZEDRA_DECLARE_PTR(SceneCache)

/// The scene of ".scc" files: one `SceneCache` stands for one location of a file opened either
/// for reading or for writing, never for appending. Operations of the other mode fail with
/// `Zedra::Exception` "Function not supported when writing a scene file." or "Function not
/// supported when loading a scene file.".
///
/// Writing saves every transform, attribute and object sample at once, in increasing time per
/// kind; sample-time lists, bounds (computed from the children through their transforms), tags
/// passed up and down and set markers are written when the root location is released, or by
/// `close`. The file is complete, and visible under its name, only after that. One thread
/// writes a file.
///
/// Reading may run on many threads at once; all locations of one open file share their caches.
/// Hashes of locations say which stored samples a read would blend, and of which location of
/// which file, not what those samples hold: a rewritten file's hashes are not content keys.
class ZEDRASCENE_API SceneCache : public SampledSceneInterface
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(SceneCache, SampledSceneInterface)

    class ZEDRASCENE_NO_EXPORT Implementation;
    class ZEDRASCENE_NO_EXPORT ReaderImplementation;
    class ZEDRASCENE_NO_EXPORT WriterImplementation;
    using ImplementationPtr = boost::intrusive_ptr<Implementation>;

    /// Reserved attributes, written only by the flush: whether the topology of the location's
    /// primitives changes between samples, and else which primitive variables change.
    static const Name& animatedObjectTopologyAttribute;
    static const Name& animatedObjectPrimVarsAttribute;

    /// Opens `fileName`: `Zedra::IndexedIO::Write` starts a new file, `Zedra::IndexedIO::Read`
    /// reads one. Append throws `Zedra::InvalidArgumentException` "Append mode not supported".
    SceneCache(const std::string& fileName, Zedra::IndexedIO::OpenMode mode);
    /// Uses a store opened at its root.
    explicit SceneCache(Zedra::IndexedIOPtr store);
    explicit SceneCache(ImplementationPtr implementation);
    ~SceneCache() override;

    std::string fileName() const override;
    Name name() const override;
    void path(Path& p) const override;

    Imath::Box3d readBound(double time) const override;
    void writeBound(const Imath::Box3d& bound, double time) override;

    Zedra::ConstDataPtr readTransform(double time) const override;
    Imath::M44d readTransformAsMatrix(double time) const override;
    void writeTransform(const Zedra::Data* transform, double time) override;

    bool hasAttribute(const Name& name) const override;
    void attributeNames(NameList& attrs) const override;
    Zedra::ConstObjectPtr readAttribute(const Name& name, double time) const override;
    /// The two reserved names are ignored without error.
    void writeAttribute(const Name& name, const Zedra::Object* attribute, double time) override;

    bool hasTag(const Name& name, int filter = LocalTag) const override;
    /// In writing mode only the local filter (or 0) is accepted.
    void readTags(NameList& tags, int filter = LocalTag) const override;
    void writeTags(const NameList& tags) override;
    /// Writes the tags as descendant tags when `descendentTags` is true, else as local tags.
    void writeTags(const NameList& tags, bool descendentTags);

    NameList setNames(bool includeDescendantSets = true) const override;
    Zedra::PathMatcher readSet(const Name& name, bool includeDescendantSets = true,
                               const Zedra::Canceller* canceller = nullptr) const override;
    void writeSet(const Name& name, const Zedra::PathMatcher& set) override;
    void hashSet(const Name& name, Zedra::MurmurHash& h) const override;

    bool hasObject() const override;
    Zedra::ConstObjectPtr readObject(double time, const Zedra::Canceller* canceller = nullptr) const override;
    PrimitiveVariableMap readObjectPrimitiveVariables(const NameList& primVarNames,
                                                      double time) const override;
    void writeObject(const Zedra::Object* object, double time) override;

    bool hasChild(const Name& name) const override;
    void childNames(NameList& childNames) const override;
    SceneInterfacePtr child(const Name& name, MissingBehaviour missingBehaviour = ThrowIfMissing) override;
    ConstSceneInterfacePtr child(const Name& name,
                                 MissingBehaviour missingBehaviour = ThrowIfMissing) const override;
    SceneInterfacePtr createChild(const Name& name) override;
    SceneInterfacePtr scene(const Path& path, MissingBehaviour missingBehaviour = ThrowIfMissing) override;
    ConstSceneInterfacePtr scene(const Path& path,
                                 MissingBehaviour missingBehaviour = ThrowIfMissing) const override;

    void hash(HashType hashType, double time, Zedra::MurmurHash& h) const override;

    std::size_t numBoundSamples() const override;
    std::size_t numTransformSamples() const override;
    std::size_t numAttributeSamples(const Name& name) const override;
    std::size_t numObjectSamples() const override;

    double boundSampleTime(std::size_t sampleIndex) const override;
    double transformSampleTime(std::size_t sampleIndex) const override;
    double attributeSampleTime(const Name& name, std::size_t sampleIndex) const override;
    double objectSampleTime(std::size_t sampleIndex) const override;

    double boundSampleInterval(double time, std::size_t& floorIndex, std::size_t& ceilIndex) const override;
    double transformSampleInterval(double time, std::size_t& floorIndex,
                                   std::size_t& ceilIndex) const override;
    double attributeSampleInterval(const Name& name, double time, std::size_t& floorIndex,
                                   std::size_t& ceilIndex) const override;
    double objectSampleInterval(double time, std::size_t& floorIndex, std::size_t& ceilIndex) const override;

    Imath::Box3d readBoundAtSample(std::size_t sampleIndex) const override;
    Zedra::ConstDataPtr readTransformAtSample(std::size_t sampleIndex) const override;
    Imath::M44d readTransformAsMatrixAtSample(std::size_t sampleIndex) const override;
    Zedra::ConstObjectPtr readAttributeAtSample(const Name& name, std::size_t sampleIndex) const override;
    Zedra::ConstObjectPtr readObjectAtSample(std::size_t sampleIndex,
                                             const Zedra::Canceller* canceller = nullptr) const override;

    /// Whether the location is read (true) or written (false).
    bool readOnly() const;

    /// Writing mode: writes everything the file still lacks and puts the file in place now,
    /// throwing on failure, where releasing the root could only log it. Afterwards every change
    /// is refused. May be called from any location of the file; a second call does nothing.
    void close();

protected:
    /// A scene of this class holding `implementation`; subclasses return their own class.
    virtual SceneCachePtr duplicate(const ImplementationPtr& implementation) const;

private:
    void openStore(Zedra::IndexedIOPtr store);

    ImplementationPtr m_implementation;

    static const Zedra::RunTimeTyped::TypeDescription<SceneCache> g_typeDescription;
};

} // namespace ZedraScene
