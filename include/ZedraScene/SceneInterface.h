#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PrimitiveVariable.h"
#include "ZedraScene/TypeIds.h"

#include "Zedra/Canceller.h"
#include "Zedra/Data.h"
#include "Zedra/IndexedIO.h"
#include "Zedra/InternedString.h"
#include "Zedra/MurmurHash.h"
#include "Zedra/PathMatcher.h"
#include "Zedra/RunTimeTyped.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathMatrix.h>

#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ZedraScene
{

class ZEDRASCENE_API SceneInterface;
ZEDRA_DECLARE_PTR(SceneInterface)

/// The abstract view of a hierarchical, time-sampled scene: a tree of named locations, each with
/// a bound, a transform, attributes, tags, sets, one object and children, all read at a time in
/// seconds. Concrete scenes are opened through `create`, which picks the format registered for
/// the file name's extension and the open mode.
///
/// The write calls that take a raw pointer (`writeTransform`, `writeAttribute`, `writeObject`)
/// take no ownership of it: the caller holds the object in a `Ptr` for as long as it needs it, so
/// `writeObject(new MeshPrimitive(...), t)` leaks; pass `mesh.get()` of a `MeshPrimitivePtr`.
class ZEDRASCENE_API SceneInterface : public Zedra::RunTimeTyped
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(SceneInterface, Zedra::RunTimeTyped)

    using Name = Zedra::InternedString;
    using NameList = std::vector<Zedra::InternedString>;
    /// The names from the root to a location; empty for the root.
    using Path = std::vector<Zedra::InternedString>;

    /// What `child` and `scene` do when the location does not exist.
    enum MissingBehaviour
    {
        ThrowIfMissing = Zedra::IndexedIO::ThrowIfMissing,
        NullIfMissing = Zedra::IndexedIO::NullIfMissing,
        /// Only scenes open for writing accept it.
        CreateIfMissing = Zedra::IndexedIO::CreateIfMissing,
    };

    /// Which aspect of a location `hash` covers.
    enum HashType
    {
        HashTransform = 0,
        HashAttributes = 1,
        HashBound = 2,
        HashObject = 3,
        HashChildNames = 4,
        /// The location and everything below it.
        HashHierarchy = 5,
    };

    /// Bits of the filter of `hasTag` and `readTags`.
    enum TagFilter
    {
        DescendentTag = 1,
        LocalTag = 2,
        AncestorTag = 4,
        EveryTag = DescendentTag | LocalTag | AncestorTag,
    };

    /// Opens a scene file; the modes are those of `Zedra::IndexedIO`.
    using CreatorFn = SceneInterfacePtr (*)(const std::string& fileName, Zedra::IndexedIO::OpenMode mode);

    /// The name a scene reports for its root, and the path that names the root.
    static const Name& rootName;
    static const Path& rootPath;
    /// "scene:visible": reserved for a location's visibility, for callers.
    static const Name& visibilityName;

    ~SceneInterface() override = 0;

    virtual std::string fileName() const = 0;
    virtual Name name() const = 0;
    virtual void path(Path& p) const = 0;

    virtual bool hasBound() const;
    virtual Imath::Box3d readBound(double time) const = 0;
    virtual void writeBound(const Imath::Box3d& bound, double time) = 0;

    /// The transform data, normally `Zedra::M44dData` or `Zedra::TransformationMatrixdData`.
    virtual Zedra::ConstDataPtr readTransform(double time) const = 0;
    virtual Imath::M44d readTransformAsMatrix(double time) const = 0;
    virtual void writeTransform(const Zedra::Data* transform, double time) = 0;

    virtual bool hasAttribute(const Name& name) const = 0;
    virtual void attributeNames(NameList& attrs) const = 0;
    virtual Zedra::ConstObjectPtr readAttribute(const Name& name, double time) const = 0;
    virtual void writeAttribute(const Name& name, const Zedra::Object* attribute, double time) = 0;

    virtual bool hasTag(const Name& name, int filter = LocalTag) const = 0;
    virtual void readTags(NameList& tags, int filter = LocalTag) const = 0;
    /// Adds local tags.
    virtual void writeTags(const NameList& tags) = 0;

    virtual NameList setNames(bool includeDescendantSets = true) const = 0;
    virtual Zedra::PathMatcher readSet(const Name& name, bool includeDescendantSets = true,
                                       const Zedra::Canceller* canceller = nullptr) const = 0;
    virtual void writeSet(const Name& name, const Zedra::PathMatcher& set) = 0;
    /// Appends the scene's type id; implementations call it first. Like `hash`, it identifies the
    /// set by file, location and name, not by its contents.
    virtual void hashSet(const Name& name, Zedra::MurmurHash& h) const = 0;

    virtual bool hasObject() const = 0;
    virtual Zedra::ConstObjectPtr readObject(double time,
                                             const Zedra::Canceller* canceller = nullptr) const = 0;
    /// Only the named variables of the location's primitive.
    virtual PrimitiveVariableMap readObjectPrimitiveVariables(const NameList& primVarNames,
                                                              double time) const = 0;
    virtual void writeObject(const Zedra::Object* object, double time) = 0;

    virtual bool hasChild(const Name& name) const = 0;
    virtual void childNames(NameList& childNames) const = 0;
    virtual SceneInterfacePtr child(const Name& name, MissingBehaviour missingBehaviour = ThrowIfMissing) = 0;
    virtual ConstSceneInterfacePtr child(const Name& name,
                                         MissingBehaviour missingBehaviour = ThrowIfMissing) const = 0;
    virtual SceneInterfacePtr createChild(const Name& name) = 0;

    /// The location at an absolute path.
    virtual SceneInterfacePtr scene(const Path& path, MissingBehaviour missingBehaviour = ThrowIfMissing) = 0;
    virtual ConstSceneInterfacePtr scene(const Path& path,
                                         MissingBehaviour missingBehaviour = ThrowIfMissing) const = 0;

    /// Appends the scene's type id only; implementations call it first and add their own data.
    /// A hash identifies a location of a file and a time (for sampled scenes, which stored samples
    /// a read there would blend), not the content read: a file written again under the same name
    /// hashes as before, so hashes are no content keys for files that may be rewritten.
    virtual void hash(HashType hashType, double time, Zedra::MurmurHash& h) const;

    /// Opens `fileName` with the format registered for its extension (lower-cased, with its dot)
    /// and `mode`; throws `Zedra::IOException` carrying the file name when there is none.
    static SceneInterfacePtr create(const std::string& fileName, Zedra::IndexedIO::OpenMode mode);
    /// Registers a format for each of the bits Read, Write and Append set in `modes`. The first
    /// registration of an (extension, mode) pair wins.
    static void registerCreator(const std::string& extension, Zedra::IndexedIO::OpenMode modes,
                                CreatorFn creator);
    /// The registered extensions, without their dot, that support any of `modes`.
    static std::vector<std::string>
    supportedExtensions(Zedra::IndexedIO::OpenMode modes = Zedra::IndexedIO::Read | Zedra::IndexedIO::Write |
                                                           Zedra::IndexedIO::Append);

    /// "/" for the root, else "/a/b".
    static void pathToString(const Path& path, std::string& text);
    /// Splits at "/", skipping empty names; replaces the contents of `path`.
    static void stringToPath(const std::string& text, Path& path);

    /// Registers `T` (constructed from a file name and a mode) when constructed at load.
    template <typename T> class FileFormatDescription
    {
    public:
        FileFormatDescription(const std::string& extension, Zedra::IndexedIO::OpenMode modes)
        {
            registerCreator(extension, modes, &creator);
        }

    private:
        static SceneInterfacePtr creator(const std::string& fileName, Zedra::IndexedIO::OpenMode mode)
        {
            return new T(fileName, mode);
        }
    };

protected:
    using FileCreatorKey = std::pair<std::string, unsigned>;
    using FileCreatorMap = std::map<FileCreatorKey, CreatorFn>;
    static FileCreatorMap& fileCreators();

private:
    static const Zedra::RunTimeTyped::TypeDescription<SceneInterface> g_typeDescription;
};

ZEDRASCENE_API std::ostream& operator<<(std::ostream& stream, const SceneInterface::Path& path);

} // namespace ZedraScene
