#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/SampledSceneInterface.h"

#include "Zedra/CompoundData.h"

#include <memory>
#include <string>
#include <vector>

namespace ZedraScene
{

class ZEDRASCENE_API LinkedScene;
ZEDRA_DECLARE_PTR(LinkedScene)

/// A scene whose locations may link to locations of other scene files (".lscc" files are scene
/// caches with links). A link is a location of the main file carrying "sceneInterface:link.fileName"
/// and "sceneInterface:link.root" (or the older compound "sceneInterface:link"), optionally with an
/// animated "sceneInterface:link.time" giving the time at which the linked file is read. Reading
/// follows links: below a link location everything comes from the linked file, opened for reading
/// through `SharedSceneInterfaces`.
///
/// Links that lead back into a file already on the path of links (A links to B, B back to A) are
/// refused with `Zedra::Exception`. Locations below a link are read-only, also in a file opened
/// for writing. The root attribute "linkLocations" lists every link location of the file, whether
/// the link was written through `linkAttribute` or as its file name and root attributes directly
/// (as copying a file read as a plain `SceneCache` does); it is written once per file, when the
/// last location of the file is released, and writes of it by callers are ignored.
class ZEDRASCENE_API LinkedScene : public SampledSceneInterface
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(LinkedScene, SampledSceneInterface)

    static const Name& linkAttribute;
    static const Name& fileNameLinkAttribute;
    static const Name& rootLinkAttribute;
    static const Name& timeLinkAttribute;
    /// The member names of the compound form of a link.
    static const Name& g_fileName;
    static const Name& g_root;
    static const Name& g_time;

    /// Opens the main file as a `SceneCache`; Append throws `Zedra::InvalidArgumentException`.
    LinkedScene(const std::string& fileName, Zedra::IndexedIO::OpenMode mode);
    /// Wraps a location of another scene as the main scene.
    explicit LinkedScene(ConstSceneInterfacePtr scene);
    ~LinkedScene() override;

    /// The compound naming `scene`'s file and location, as `writeAttribute(linkAttribute, ...)`
    /// takes it; the second form also names the time at which the linked file is read.
    static Zedra::CompoundDataPtr linkAttributeData(const SceneInterface* scene);
    static Zedra::CompoundDataPtr linkAttributeData(const SceneInterface* scene, double time);
    /// Links this location to `scene`'s file and location; `scene` is only read during the call
    /// and stays the caller's.
    void writeLink(const SceneInterface* scene);

    /// The main-file paths of every link location of the file.
    Zedra::PathMatcher linkLocations() const;
    /// Adds this location and every location below it that is a link.
    void recurseLinkLocations(Zedra::PathMatcher& locations) const;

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
    void writeAttribute(const Name& name, const Zedra::Object* attribute, double time) override;

    bool hasTag(const Name& name, int filter = LocalTag) const override;
    void readTags(NameList& tags, int filter = LocalTag) const override;
    void writeTags(const NameList& tags) override;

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

private:
    class ZEDRASCENE_NO_EXPORT Implementation;
    using ImplementationPtr = std::unique_ptr<Implementation>;

    explicit LinkedScene(ImplementationPtr implementation);

    ImplementationPtr m_implementation;

    static const Zedra::RunTimeTyped::TypeDescription<LinkedScene> g_typeDescription;
};

} // namespace ZedraScene
