#include "ZedraScene/MeshAlgo.h"

#include "Detail/MeshTopologyChecks.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <tuple>

using namespace ZedraScene;

namespace
{

const std::string g_context = "ZedraScene::MeshAlgo::merge : ";

/// The element counts of a mesh, for each interpolation as `variableSize` gives them.
struct Sizes
{
    size_t faces = 0;
    size_t vertices = 0;
    size_t faceVertices = 0;

    explicit Sizes(const MeshPrimitive* mesh = nullptr)
    {
        if (mesh)
        {
            faces = mesh->numFaces();
            vertices = mesh->variableSize(PrimitiveVariable::Vertex);
            faceVertices = mesh->vertexIds()->readable().size();
        }
    }

    size_t of(PrimitiveVariable::Interpolation interpolation) const
    {
        switch (interpolation)
        {
        case PrimitiveVariable::Constant:
            return 1;
        case PrimitiveVariable::Uniform:
            return faces;
        case PrimitiveVariable::Vertex:
        case PrimitiveVariable::Varying:
            return vertices;
        case PrimitiveVariable::FaceVarying:
            return faceVertices;
        default:
            return 0;
        }
    }

    Sizes& operator+=(const Sizes& other)
    {
        faces += other.faces;
        vertices += other.vertices;
        faceVertices += other.faceVertices;
        return *this;
    }
};

/// The value that fills elements a mesh has no values for. Spelled out, since Imath leaves its
/// vectors and colours unset and the identity and the empty box are not zero.
template <typename T> T defaultElement()
{
    if constexpr (std::is_same_v<T, Imath::half>)
    {
        return Imath::half(0.0f);
    }
    else if constexpr (std::is_arithmetic_v<T>)
    {
        return T(0);
    }
    else if constexpr (std::is_same_v<T, Imath::Box3f> || std::is_same_v<T, Imath::Box3d>)
    {
        T box;
        box.makeEmpty();
        return box;
    }
    else if constexpr (std::is_same_v<T, Imath::M33f> || std::is_same_v<T, Imath::M33d> ||
                       std::is_same_v<T, Imath::M44f> || std::is_same_v<T, Imath::M44d>)
    {
        T matrix;
        matrix.makeIdentity();
        return matrix;
    }
    else if constexpr (std::is_same_v<T, Imath::Quatf> || std::is_same_v<T, Imath::Quatd>)
    {
        return T::identity();
    }
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Zedra::InternedString>)
    {
        return T();
    }
    else
    {
        // Vectors and colours: every component zero.
        T value;
        for (size_t i = 0; i < Zedra::Detail::ComponentTraits<T>::count; ++i)
        {
            value[int(i)] = Zedra::Detail::BaseTypeOf<T>(0);
        }
        return value;
    }
}

/// Room for `extra` more elements, growing geometrically: merging many meshes extends the same
/// arrays again and again, and exact reservations would copy them each time.
template <typename Vector> void reserveGrowing(Vector& values, size_t extra)
{
    const size_t needed = values.size() + extra;
    if (needed > values.capacity())
    {
        values.reserve(std::max(needed, 2 * values.capacity()));
    }
}

/// Extends one variable of the merged mesh over the faces and vertices of the other mesh, in
/// place: with the other mesh's values of the same name, type and interpolation, else defaults.
struct AppendPrimVars
{
    using ReturnType = void;

    template <typename T> void operator()(T* data)
    {
        using Element = typename T::ValueType::value_type;
        if (!visitedData->insert(Zedra::DataPtr(data)).second)
        {
            return; // shared with a variable extended before, indices and all
        }
        auto& values = data->writable();
        const auto it = otherMesh->variables.find(name);
        const bool matches = it != otherMesh->variables.end() && it->second.data &&
                             it->second.data->isInstanceOf(T::staticTypeId()) &&
                             it->second.interpolation == interpolation;
        if (matches)
        {
            const PrimitiveVariable& other = it->second;
            if (indices)
            {
                const int offset = int(values.size());
                Zedra::Canceller::check(canceller);
                const auto& otherValues = static_cast<const T*>(other.data.get())->readable();
                values.insert(values.end(), otherValues.begin(), otherValues.end());
                std::vector<int>& indexValues = indices->writable();
                if (other.indices)
                {
                    const std::vector<int>& otherIndices = other.indices->readable();
                    Zedra::Canceller::check(canceller);
                    reserveGrowing(indexValues, otherIndices.size());
                    Zedra::Canceller::check(canceller);
                    for (int j : otherIndices)
                    {
                        indexValues.push_back(offset + j);
                    }
                }
                else
                {
                    reserveGrowing(indexValues, otherValues.size());
                    for (size_t i = 0; i < otherValues.size(); ++i)
                    {
                        if (i % 1000 == 0)
                        {
                            Zedra::Canceller::check(canceller);
                        }
                        indexValues.push_back(offset + int(i));
                    }
                }
                return;
            }
            Zedra::Canceller::check(canceller);
            if (other.indices)
            {
                const Zedra::DataPtr expanded = other.expandedData();
                const auto& expandedValues = static_cast<const T*>(expanded.get())->readable();
                values.insert(values.end(), expandedValues.begin(), expandedValues.end());
            }
            else
            {
                const auto& otherValues = static_cast<const T*>(other.data.get())->readable();
                values.insert(values.end(), otherValues.begin(), otherValues.end());
            }
            return;
        }

        const size_t n = otherMesh->variableSize(interpolation);
        if (n == 0)
        {
            return;
        }
        Zedra::Canceller::check(canceller);
        if (indices)
        {
            // One default value serves every new element.
            std::vector<int>& indexValues = indices->writable();
            indexValues.insert(indexValues.end(), n, int(values.size()));
            values.push_back(defaultElement<Element>());
        }
        else
        {
            values.insert(values.end(), n, defaultElement<Element>());
        }
    }

    const MeshPrimitive* otherMesh;
    std::string name;
    PrimitiveVariable::Interpolation interpolation;
    Zedra::IntVectorData* indices;
    std::set<Zedra::DataPtr>* visitedData;
    const Zedra::Canceller* canceller;
};

/// Variables of the other mesh are shared by the merged mesh when they share data, indices and
/// interpolation.
using PrependKey =
    std::tuple<const Zedra::Data*, const Zedra::IntVectorData*, PrimitiveVariable::Interpolation>;

/// Gives the merged mesh a variable it lacks: defaults for its own elements, then the other
/// mesh's values, unindexed.
struct PrependPrimVars
{
    using ReturnType = void;

    template <typename T> void operator()(const T* data)
    {
        using Element = typename T::ValueType::value_type;
        if (mesh->variables.count(name))
        {
            return;
        }
        const PrependKey key(data, primitiveVariable->indices.get(), primitiveVariable->interpolation);
        Zedra::DataPtr result;
        const auto shared = dataMap->find(key);
        if (shared != dataMap->end() && shared->second && shared->second->isInstanceOf(T::staticTypeId()))
        {
            Zedra::Canceller::check(canceller);
            result = shared->second;
        }
        else
        {
            const Element defaultValue = defaultElement<Element>();
            Zedra::Canceller::check(canceller);
            Zedra::DataPtr expanded;
            const T* source = data;
            if (primitiveVariable->indices)
            {
                expanded = primitiveVariable->expandedData();
                source = static_cast<const T*>(expanded.get());
            }
            const auto& values = source->readable();
            const size_t m = values.size();
            if (m > numElements)
            {
                throw Zedra::InvalidArgumentException(boost::str(
                    boost::format(g_context + "Primitive variable \"%s\" has %d values where the merged "
                                              "mesh has %d elements.") %
                    name % m % numElements));
            }
            boost::intrusive_ptr<T> built = new T;
            if constexpr (Zedra::TypeTraits::IsGeometricTypedData<T>::value)
            {
                built->setInterpretation(data->getInterpretation());
            }
            auto& builtValues = built->writable();
            builtValues.reserve(numElements);
            builtValues.insert(builtValues.end(), numElements - m, defaultValue);
            Zedra::Canceller::check(canceller);
            builtValues.insert(builtValues.end(), values.begin(), values.end());
            Zedra::Canceller::check(canceller);
            result = built;
        }
        mesh->variables[name] = PrimitiveVariable(primitiveVariable->interpolation, result);
        (*dataMap)[key] = result;
    }

    MeshPrimitive* mesh;
    std::string name;
    const PrimitiveVariable* primitiveVariable;
    std::map<PrependKey, Zedra::DataPtr>* dataMap;
    const Zedra::Canceller* canceller;
    /// The merged mesh's element count for the variable's interpolation, both meshes counted.
    size_t numElements;
};

/// Gives every variable that shares a data or index object with a variable of another
/// interpolation or indexing its own copies, so that extending a shared object never extends it
/// twice or for a variable it does not fit. Variables alike in all three keep sharing.
void separateSharedObjects(MeshPrimitive* mesh)
{
    // The first holder of each object, and whether it holds it as indices: an object held as data
    // by one variable and as indices by another would grow for both.
    std::map<const Zedra::Data*, std::pair<PrependKey, bool>> owners;
    std::map<PrependKey, std::pair<Zedra::DataPtr, Zedra::IntVectorDataPtr>> replacements;
    const auto conflicts = [&owners](const Zedra::Data* object, const PrependKey& key, bool asIndices)
    {
        return object && owners.emplace(object, std::make_pair(key, asIndices)).first->second !=
                             std::make_pair(key, asIndices);
    };
    for (auto& [name, variable] : mesh->variables)
    {
        const PrependKey key(variable.data.get(), variable.indices.get(), variable.interpolation);
        const auto replaced = replacements.find(key);
        if (replaced != replacements.end())
        {
            variable.data = replaced->second.first;
            variable.indices = replaced->second.second;
            continue;
        }
        const bool dataConflict = conflicts(variable.data.get(), key, false);
        const bool indexConflict = conflicts(variable.indices.get(), key, true);
        if (dataConflict || indexConflict)
        {
            if (dataConflict)
            {
                variable.data = variable.data->copy();
            }
            if (indexConflict)
            {
                variable.indices = variable.indices->copy();
            }
            replacements[key] = {variable.data, variable.indices};
        }
    }
}

/// A copy of vector data with room for `capacity` elements, of the same type and interpretation.
struct ReservedCopy
{
    using ReturnType = Zedra::DataPtr;

    template <typename T> ReturnType operator()(const T* data) const
    {
        boost::intrusive_ptr<T> result = new T;
        if constexpr (Zedra::TypeTraits::IsGeometricTypedData<T>::value)
        {
            result->setInterpretation(data->getInterpretation());
        }
        auto& values = result->writable();
        values.reserve(std::max(capacity, data->readable().size()));
        values.insert(values.end(), data->readable().begin(), data->readable().end());
        return result;
    }

    size_t capacity;
};

/// Gives the variables of the merged mesh, a copy sharing its arrays with the first mesh, arrays of
/// their own with room for the whole list, so that they are copied once rather than once when
/// first written and again whenever they outgrow their storage. Variables that share an object
/// keep sharing its replacement.
void reserveVariables(MeshPrimitive* merged, const Sizes& total)
{
    std::map<const Zedra::Data*, Zedra::DataPtr> replacements;
    for (auto& [name, variable] : merged->variables)
    {
        if (variable.interpolation == PrimitiveVariable::Constant)
        {
            continue;
        }
        const size_t elements = total.of(variable.interpolation);
        const auto replace = [&](const Zedra::Data* data, size_t capacity) -> Zedra::DataPtr
        {
            auto it = replacements.find(data);
            if (it == replacements.end())
            {
                ReservedCopy copy{capacity};
                it = replacements
                         .emplace(data,
                                  Zedra::despatchTypedData<ReservedCopy, Zedra::TypeTraits::IsVectorTypedData,
                                                           Zedra::DespatchTypedDataIgnoreError>(data, copy))
                         .first;
            }
            return it->second;
        };
        if (variable.indices)
        {
            variable.indices =
                boost::static_pointer_cast<Zedra::IntVectorData>(replace(variable.indices.get(), elements));
        }
        else if (Zedra::DataPtr reserved = replace(variable.data.get(), elements))
        {
            variable.data = reserved;
        }
    }
}

/// Appends the variables of `other` to those of `merged`, whose elements so far are `mergedSizes`.
void mergeVariables(MeshPrimitive* merged, const Sizes& mergedSizes, const MeshPrimitive* other,
                    const Zedra::Canceller* canceller)
{
    std::set<Zedra::DataPtr> visited;
    for (auto& [name, variable] : merged->variables)
    {
        Zedra::Canceller::check(canceller);
        if (variable.interpolation == PrimitiveVariable::Constant)
        {
            continue;
        }
        AppendPrimVars append{other,    name,     variable.interpolation, variable.indices.get(),
                              &visited, canceller};
        Zedra::despatchTypedData<AppendPrimVars, Zedra::TypeTraits::IsVectorTypedData,
                                 Zedra::DespatchTypedDataIgnoreError>(variable.data.get(), append);
    }

    Sizes total = mergedSizes;
    total += Sizes(other);
    std::map<PrependKey, Zedra::DataPtr> dataMap;
    for (const auto& [name, variable] : other->variables)
    {
        Zedra::Canceller::check(canceller);
        if (variable.interpolation == PrimitiveVariable::Constant)
        {
            continue;
        }
        PrependPrimVars prepend{merged,   name,      &variable,
                                &dataMap, canceller, total.of(variable.interpolation)};
        Zedra::despatchTypedData<PrependPrimVars, Zedra::TypeTraits::IsVectorTypedData,
                                 Zedra::DespatchTypedDataIgnoreError>(
            static_cast<const Zedra::Data*>(variable.data.get()), prepend);
    }
}

/// True for vector data, the data the passes extend; single values are carried as they are.
struct IsVectorData
{
    using ReturnType = bool;

    template <typename T> bool operator()(const T*) const { return true; }
};

/// Refuses a topology that disagrees with itself: a topology stored unchecked can hold face sizes
/// that do not add up to the ids, or ids outside the vertices, and the result would inherit them.
void checkTopology(const MeshPrimitive* mesh, size_t i)
{
    const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    std::int64_t total = 0;
    for (size_t f = 0; f < sizes.size(); ++f)
    {
        if (sizes[f] < 0)
        {
            throw Zedra::InvalidArgumentException(boost::str(
                boost::format(g_context + "Face %d of Mesh Primitive %d has a negative vertex count.") % f %
                i));
        }
        total += sizes[f];
    }
    if (size_t(total) != ids.size())
    {
        throw Zedra::InvalidArgumentException(boost::str(
            boost::format(g_context +
                          "The face sizes of Mesh Primitive %d add up to %d but there are %d vertex "
                          "ids.") %
            i % total % ids.size()));
    }
    const size_t vertices = mesh->variableSize(PrimitiveVariable::Vertex);
    const auto [smallest, largest] = Detail::valueRange(ids);
    if (smallest < 0 || (largest >= 0 && size_t(largest) >= vertices))
    {
        throw Zedra::InvalidArgumentException(boost::str(
            boost::format(g_context +
                          "Vertex id %d of Mesh Primitive %d is outside the range of %d vertices.") %
            (smallest < 0 ? smallest : largest) % i % vertices));
    }
}

/// Refuses, before any work, what the merge cannot do soundly.
void checkMeshes(const std::vector<const MeshPrimitive*>& meshes)
{
    if (meshes.empty())
    {
        throw Zedra::InvalidArgumentException(g_context + "No Mesh Primitives were provided.");
    }
    Sizes total;
    size_t cornerIds = 0, creaseIds = 0;
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        const MeshPrimitive* mesh = meshes[i];
        if (!mesh)
        {
            throw Zedra::InvalidArgumentException(
                boost::str(boost::format(g_context + "Mesh Primitive %d is null.") % i));
        }
        for (const auto& [name, variable] : mesh->variables)
        {
            if (variable.interpolation != PrimitiveVariable::Constant && !variable.data)
            {
                throw Zedra::InvalidArgumentException(boost::str(
                    boost::format(g_context + "Primitive variable \"%s\" of Mesh Primitive %d has no data.") %
                    name % i));
            }
        }
        checkTopology(mesh, i);
        // The passes join values by position, so a variable that does not fit its own mesh would
        // put every later value of the merged mesh out of place. Invalid interpolations have no
        // elements, and the passes refuse their values themselves.
        for (const auto& [name, variable] : mesh->variables)
        {
            if (variable.interpolation == PrimitiveVariable::Constant ||
                variable.interpolation == PrimitiveVariable::Invalid)
            {
                continue;
            }
            IsVectorData isVectorData;
            const bool isVector = Zedra::despatchTypedData<IsVectorData, Zedra::TypeTraits::IsVectorTypedData,
                                                           Zedra::DespatchTypedDataIgnoreError>(
                variable.data.get(), isVectorData);
            if (isVector && !mesh->isPrimitiveVariableValid(variable))
            {
                throw Zedra::InvalidArgumentException(boost::str(
                    boost::format(g_context +
                                  "Primitive variable \"%s\" of Mesh Primitive %d does not fit its "
                                  "mesh.") %
                    name % i));
            }
        }
        total += Sizes(mesh);
        cornerIds += mesh->cornerIds()->readable().size();
        creaseIds += mesh->creaseIds()->readable().size();
    }
    const size_t limit = size_t(std::numeric_limits<int>::max());
    if (total.faces > limit || total.vertices > limit || total.faceVertices > limit || cornerIds > limit ||
        creaseIds > limit)
    {
        throw Zedra::InvalidArgumentException(
            g_context + "The merged mesh would have more than 2147483647 faces, vertices, "
                        "face-vertices, corners or crease ids.");
    }
}

/// Appends `source` to `target`, adding `shift` to each value.
void appendShifted(std::vector<int>& target, const std::vector<int>& source, int shift)
{
    const size_t start = target.size();
    target.resize(start + source.size());
    int* out = target.data() + start;
    for (int value : source)
    {
        *out++ = value + shift;
    }
}

template <typename T> void append(std::vector<T>& target, const std::vector<T>& source)
{
    target.insert(target.end(), source.begin(), source.end());
}

} // namespace

MeshPrimitivePtr MeshAlgo::merge(const std::vector<const MeshPrimitive*>& meshes,
                                 const Zedra::Canceller* canceller)
{
    checkMeshes(meshes);
    MeshPrimitivePtr result = meshes[0]->copy();
    if (meshes.size() == 1)
    {
        return result;
    }
    separateSharedObjects(result.get());
    Sizes total;
    for (const MeshPrimitive* mesh : meshes)
    {
        total += Sizes(mesh);
    }
    reserveVariables(result.get(), total);

    // The topology, corners and creases of the whole list are sized once and filled mesh after
    // mesh; the variables grow in place, step by step.
    size_t totalFaces = 0, totalIds = 0;
    bool laterCorners = false, laterCreases = false;
    for (const MeshPrimitive* mesh : meshes)
    {
        totalFaces += mesh->numFaces();
        totalIds += mesh->vertexIds()->readable().size();
    }
    Zedra::IntVectorDataPtr verticesPerFace = new Zedra::IntVectorData;
    Zedra::IntVectorDataPtr vertexIds = new Zedra::IntVectorData;
    verticesPerFace->writable().reserve(totalFaces);
    vertexIds->writable().reserve(totalIds);
    Zedra::IntVectorDataPtr cornerIds = new Zedra::IntVectorData;
    Zedra::FloatVectorDataPtr cornerSharpnesses = new Zedra::FloatVectorData;
    Zedra::IntVectorDataPtr creaseLengths = new Zedra::IntVectorData;
    Zedra::IntVectorDataPtr creaseIds = new Zedra::IntVectorData;
    Zedra::FloatVectorDataPtr creaseSharpnesses = new Zedra::FloatVectorData;

    Sizes merged;
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        const MeshPrimitive* mesh = meshes[i];
        const int shift = int(merged.vertices);
        if (i > 0)
        {
            Zedra::Canceller::check(canceller);
            laterCorners = laterCorners || !mesh->cornerIds()->readable().empty();
            laterCreases = laterCreases || !mesh->creaseIds()->readable().empty();
            mergeVariables(result.get(), merged, mesh, canceller);
        }
        append(verticesPerFace->writable(), mesh->verticesPerFace()->readable());
        appendShifted(vertexIds->writable(), mesh->vertexIds()->readable(), shift);
        appendShifted(cornerIds->writable(), mesh->cornerIds()->readable(), shift);
        append(cornerSharpnesses->writable(), mesh->cornerSharpnesses()->readable());
        append(creaseLengths->writable(), mesh->creaseLengths()->readable());
        appendShifted(creaseIds->writable(), mesh->creaseIds()->readable(), shift);
        append(creaseSharpnesses->writable(), mesh->creaseSharpnesses()->readable());
        merged += Sizes(mesh);
    }

    Zedra::Canceller::check(canceller);
    result->setTopologyUnchecked(verticesPerFace, vertexIds, merged.vertices, result->interpolation());
    if (laterCorners)
    {
        result->setCorners(cornerIds.get(), cornerSharpnesses.get());
    }
    if (laterCreases)
    {
        result->setCreases(creaseLengths.get(), creaseIds.get(), creaseSharpnesses.get());
    }
    return result;
}
