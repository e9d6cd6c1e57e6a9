/*
 * Manages the named variables attached to a piece of geometry: validating, looking up, comparing,
 * hashing, copying and storing them. Derived classes supply `variableSize` and `topologyHash`, on
 * which validation, inference and hashing here depend. Stored variables pass through
 * `loadVariable`, both when a whole primitive is loaded and when only some names are wanted.
 * Format versions below 2 are additionally rewritten by `convertLegacyVariables`, which needs the
 * parts of a split variable together, so it runs on a finished temporary map before the result
 * reaches the caller.
 */
#include "ZedraScene/Primitive.h"

#include "Detail/PrimitiveVariableLoading.h"
#include "Detail/Sse2.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <set>

namespace ZedraScene
{

ZEDRA_DEFINE_ABSTRACT_OBJECT_TYPE_DESCRIPTION(Primitive)

namespace
{

// The variables entry holds one child directory per variable, and the other three are entries
// inside each child. They are part of the file format.
const Zedra::IndexedIO::EntryID g_variablesEntry("variables");
const Zedra::IndexedIO::EntryID g_interpolationEntry("interpolation");
const Zedra::IndexedIO::EntryID g_dataEntry("data");
const Zedra::IndexedIO::EntryID g_indicesEntry("indices");

const char* const g_unknownTypeMessage = "Data supplied is not of a known TypedData type.";

/// The element count of data as validation sees it: vectors give their length (bits for bools),
/// single values count as no elements. Anything else is not data we know how to size.
struct ElementCount
{
    size_t count;
    bool isVector;
};

ElementCount elementCount(const Zedra::Data* data)
{
    switch (data->typeId())
    {
// Expands to one case per type in the vector list, each casting to the exact type so that `size`
// can be called. The single-value types below expand to bare labels that share one return.
#define ZEDRA_VECTOR_COUNT_CASE(NAME, VALUE, CLASS)                                                          \
    case Zedra::NAME##TypeId:                                                                                \
        return {static_cast<const Zedra::NAME*>(data)->readable().size(), true};
        ZEDRA_VECTOR_DATA_TYPES(ZEDRA_VECTOR_COUNT_CASE)
#undef ZEDRA_VECTOR_COUNT_CASE
#define ZEDRA_SIMPLE_COUNT_CASE(NAME, VALUE, CLASS) case Zedra::NAME##TypeId:
        ZEDRA_SIMPLE_DATA_TYPES(ZEDRA_SIMPLE_COUNT_CASE)
#undef ZEDRA_SIMPLE_COUNT_CASE
        return {0, false};
    default:
        break;
    }
    // Reached only through the default case, as every listed type returns from the switch.
    throw Zedra::InvalidArgumentException(g_unknownTypeMessage);
}

// The length test comes first because, with a text shorter than the suffix, the subtraction would
// wrap and `compare` would throw.
bool endsWith(const std::string& text, const char* suffix)
{
    const size_t length = std::char_traits<char>::length(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

/// Reads one stored variable directory as `Primitive::load` and `loadPrimitiveVariables` both do.
PrimitiveVariable loadVariable(const Zedra::IndexedIO* directory, Zedra::Object::LoadContext* context,
                               const char* function)
{
    // Starts as Invalid, which is the lowest value accepted below; FaceVarying is the highest. An
    // interpolation added outside these two would be refused until the test is widened.
    int interpolation = PrimitiveVariable::Invalid;
    directory->readValue(g_interpolationEntry, interpolation);
    // Code that switches on the interpolation, or indexes a table by it, knows only these values.
    if (interpolation < PrimitiveVariable::Invalid || interpolation > PrimitiveVariable::FaceVarying)
    {
        throw Zedra::IOException(
            boost::str(boost::format("%1% : Interpolation %2% is not a known interpolation.") % function %
                       interpolation));
    }
    // Checked before each of the two loads, as these can be large and are the points where
    // stopping saves work.
    Zedra::Canceller::check(context->canceller());
    Zedra::IntVectorDataPtr indices;
    // Indices are written only for indexed variables, so a missing entry is normal and leaves the
    // pointer null.
    if (directory->containsEntry(g_indicesEntry))
    {
        indices = context->load<Zedra::IntVectorData>(directory, g_indicesEntry);
    }
    Zedra::Canceller::check(context->canceller());
    Zedra::DataPtr data = context->load<Zedra::Data>(directory, g_dataEntry);
    return PrimitiveVariable(PrimitiveVariable::Interpolation(interpolation), data, indices);
}

/// The variable `name`, or null.
PrimitiveVariable* findIn(PrimitiveVariableMap& variables, const std::string& name)
{
    auto it = variables.find(name);
    return it == variables.end() ? nullptr : &it->second;
}

/// Builds the texture variable from a pair of float variables, refusing arrays that do not fit
/// together: they come from files, so a short array or a wild index must not reach memory.
Zedra::V2fVectorDataPtr combinedST(const std::vector<float>& s, const std::vector<float>& t,
                                   const std::vector<int>* indices, const std::string& context,
                                   const std::string& textureName)
{
    if (s.size() != t.size())
    {
        throw Zedra::Exception(boost::str(
            boost::format("%1% : Texture coordinates for \"%2%\" have %3% s values but %4% t values.") %
            context % textureName % s.size() % t.size()));
    }
    Zedra::V2fVectorDataPtr result = new Zedra::V2fVectorData;
    result->setInterpretation(Zedra::GeometricData::UV);
    std::vector<Imath::V2f>& uv = result->writable();
    // Without indices the values are paired position by position, and the result is as long as the
    // inputs.
    if (!indices)
    {
        uv.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i)
        {
            uv.emplace_back(s[i], t[i]);
        }
        return result;
    }

    // In the old layout s and t hold one value per index position, not one per distinct
    // coordinate. Their length therefore has to equal the number of indices.
    if (indices->size() != s.size())
    {
        throw Zedra::Exception(boost::str(
            boost::format("%1% : Texture coordinates for \"%2%\" have %3% indices but %4% values.") %
            context % textureName % indices->size() % s.size()));
    }
    // Every slot the indices name is written from at least one position, so a sound file never has
    // an index at or above the number of positions; this also bounds the allocation.
    int largest = -1;
    // `largest` starts at -1 so that an empty index list resizes the result to 0. The sign is
    // tested before the cast, which would turn a negative index into a huge one.
    for (int index : *indices)
    {
        if (index < 0 || size_t(index) >= indices->size())
        {
            throw Zedra::Exception(boost::str(
                boost::format("%1% : Texture coordinate index %2% for \"%3%\" is outside [0, %4%).") %
                context % index % textureName % indices->size()));
        }
        largest = std::max(largest, index);
    }
    // Slots that no index names are zero: V2f leaves its elements unset otherwise.
    uv.resize(size_t(largest + 1), Imath::V2f(0.0f));
    // Gathers the expanded values back into distinct slots. Indices {0, 1, 0} with s {0.1, 0.2,
    // 0.1} yield two coordinates, slot 0 being written twice; when repeated positions disagree,
    // the last one stays.
    for (size_t i = 0; i < indices->size(); ++i)
    {
        uv[(*indices)[i]] = Imath::V2f(s[i], t[i]);
    }
    return result;
}

/// Turns variables stored by format versions 0 and 1 into the current conventions: separate "s"
/// and "t" floats (t running the other way) become one UV variable, and "<name>Indices" variables
/// become the indices of "<name>".
void convertLegacyVariables(PrimitiveVariableMap& variables, const std::string& context)
{
    // Remembers which t arrays have been inverted. The walk meets a pair twice, once under each
    // name, and a second inversion would undo the first.
    std::set<const Zedra::Data*> flipped;
    // Names are collected and erased after the walk, because erasing inside it could destroy the
    // very entry the iterator or a pointer refers to.
    std::set<std::string> toRemove;

    for (auto it = variables.begin(); it != variables.end(); ++it)
    {
        const std::string& name = it->first;
        std::string textureName;
        std::string sName;
        std::string tName;
        std::string indexName;
        bool isPair = true;
        // The plain pair is special: it becomes "uv" and its indices are called "stIndices". Any
        // other pair, such as "map_s" and "map_t", becomes "map" with "mapIndices".
        if (name == "s" || name == "t")
        {
            textureName = "uv";
            sName = "s";
            tName = "t";
            indexName = "stIndices";
        }
        else if (endsWith(name, "_s") || endsWith(name, "_t"))
        {
            textureName = name.substr(0, name.size() - 2);
            sName = textureName + "_s";
            tName = textureName + "_t";
            indexName = textureName + "Indices";
        }
        else
        {
            isPair = false;
            indexName = name + "Indices";
        }

        // Either name of a pair looks up both halves, so the result does not depend on which half
        // the walk meets first.
        PrimitiveVariable* s = isPair ? findIn(variables, sName) : nullptr;
        PrimitiveVariable* t = isPair ? findIn(variables, tName) : nullptr;
        PrimitiveVariable* indexVariable = findIn(variables, indexName);

        // Halves with different interpolations cannot be zipped together and are left as separate
        // variables, with t not inverted.
        if (s && t && s->interpolation == t->interpolation)
        {
            auto* tData = Zedra::runTimeCast<Zedra::FloatVectorData>(t->data.get());
            if (!tData)
            {
                continue;
            }
            if (flipped.insert(tData).second)
            {
                for (float& v : tData->writable())
                {
                    // Turns a stored 0.25 into 0.75. This has to happen before the pair is
                    // combined below, which reads the same array.
                    v = 1.0f - v;
                }
            }
            const auto* sData = Zedra::runTimeCast<const Zedra::FloatVectorData>(s->data.get());
            // A name already marked means the other half of the pair has built the result, so only
            // the first visit gets past here.
            if (!sData || toRemove.count(sName) || toRemove.count(tName))
            {
                continue;
            }

            PrimitiveVariable::Interpolation interpolation = s->interpolation;
            Zedra::IntVectorDataPtr indices;
            if (indexVariable)
            {
                // The index variable's interpolation replaces that of s, because the indices are
                // what `isPrimitiveVariableValid` measures against the topology.
                interpolation = indexVariable->interpolation;
                indices = Zedra::runTimeCast<Zedra::IntVectorData>(indexVariable->data);
                toRemove.insert(indexName);
            }
            Zedra::V2fVectorDataPtr uv =
                combinedST(sData->readable(), tData->readable(), indices ? &indices->readable() : nullptr,
                           context, textureName);
            variables[textureName] = PrimitiveVariable(interpolation, uv, indices);
            toRemove.insert(sName);
            // Also reached by an s or t whose partner is missing or has another interpolation;
            // such a half simply receives the shared indices. The index variable is then dropped,
            // its data now belonging to the variable it describes.
            toRemove.insert(tName);
        }
        else if (indexVariable)
        {
            it->second.indices = Zedra::runTimeCast<Zedra::IntVectorData>(indexVariable->data);
            it->second.interpolation = indexVariable->interpolation;
            toRemove.insert(indexName);
        }
    }

    for (const std::string& name : toRemove)
    {
        variables.erase(name);
    }
}

} // namespace

Primitive::Primitive() = default;

Primitive::~Primitive() = default;

// Bounds the positions in "P" alone, without regard to widths or indices. A missing "P", or one
// that is not V3f vector data, gives the empty default box.
Imath::Box3f Primitive::bound() const
{
    Imath::Box3f result;
    auto it = variables.find("P");
    if (it == variables.end())
    {
        return result;
    }
    const auto* points = Zedra::runTimeCast<const Zedra::V3fVectorData>(it->second.data.get());
    if (!points)
    {
        return result;
    }
    // As `extendBy` point after point (a NaN component never wins), over the components four
    // points at a time, so that the twelve running minima and maxima stay in vector registers.
    const std::vector<Imath::V3f>& p = points->readable();
    // Taking the address of element 0 of an empty vector is not allowed, hence the null; with n at
    // 0 none of the loops below reads through it.
    const float* c = p.empty() ? nullptr : &p[0].x;
    const std::size_t n = 3 * p.size();
    // Twelve is the smallest multiple of both 3 components and 4 register lanes. Lane j therefore
    // holds axis j % 3 in every round: x, y, z, x in the first register, y, z, x, y in the second.
    constexpr std::size_t lanes = 12;
    float lo[lanes], hi[lanes];
    // Every lane starts from the empty box, whose minimum lies above its maximum, so the first
    // ordinary value replaces both and untouched lanes change nothing in the final merge.
    for (std::size_t j = 0; j < lanes; ++j)
    {
        lo[j] = result.min[int(j % 3)];
        hi[j] = result.max[int(j % 3)];
    }
    std::size_t i = 0;
#if ZEDRA_HAS_SSE2
    // The compiler keeps the loop below scalar, with half of its running values spilled: three
    // times slower than this. `_mm_min_ps(v, lo)` is `v < lo ? v : lo` in every lane, exactly the
    // comparison below, NaN and signed zeros included, so the bound keeps its bits.
    __m128 lo0 = _mm_loadu_ps(lo), lo1 = _mm_loadu_ps(lo + 4), lo2 = _mm_loadu_ps(lo + 8);
    __m128 hi0 = _mm_loadu_ps(hi), hi1 = _mm_loadu_ps(hi + 4), hi2 = _mm_loadu_ps(hi + 8);
    for (; i + lanes <= n; i += lanes)
    {
        const __m128 v0 = _mm_loadu_ps(c + i), v1 = _mm_loadu_ps(c + i + 4), v2 = _mm_loadu_ps(c + i + 8);
        // The new values must be the first operand. When either value is NaN the instruction
        // returns the second one, so swapping them would let a NaN replace the running minimum.
        lo0 = _mm_min_ps(v0, lo0);
        lo1 = _mm_min_ps(v1, lo1);
        lo2 = _mm_min_ps(v2, lo2);
        hi0 = _mm_max_ps(v0, hi0);
        hi1 = _mm_max_ps(v1, hi1);
        hi2 = _mm_max_ps(v2, hi2);
    }
    // Written back to the arrays so that the loop over the remaining floats and the merge serve
    // both branches.
    _mm_storeu_ps(lo, lo0);
    _mm_storeu_ps(lo + 4, lo1);
    _mm_storeu_ps(lo + 8, lo2);
    _mm_storeu_ps(hi, hi0);
    _mm_storeu_ps(hi + 4, hi1);
    _mm_storeu_ps(hi + 8, hi2);
#else
    for (; i + lanes <= n; i += lanes)
    {
        for (std::size_t j = 0; j < lanes; ++j)
        {
            const float v = c[i + j];
            lo[j] = v < lo[j] ? v : lo[j];
            hi[j] = v > hi[j] ? v : hi[j];
        }
    }
#endif
    // Handles the floats after the last full group of twelve. For 5 points that is 15 - 12 = 3
    // floats, and since the group ended on a whole point, j = 0 is an x again.
    for (std::size_t j = 0; i < n; ++i, ++j)
    {
        const float v = c[i];
        lo[j] = v < lo[j] ? v : lo[j];
        hi[j] = v > hi[j] ? v : hi[j];
    }
    // Merges the four lanes of each axis into one, with the same comparison as above.
    for (std::size_t j = 0; j < lanes; ++j)
    {
        const int axis = int(j % 3);
        result.min[axis] = lo[j] < result.min[axis] ? lo[j] : result.min[axis];
        result.max[axis] = hi[j] > result.max[axis] ? hi[j] : result.max[axis];
    }
    return result;
}

// Checks one variable against the length the topology asks for. Missing data or an Invalid
// interpolation fails, whereas data of an unknown type makes `elementCount` throw, unless the
// variable is a constant without indices, which returns earlier.
bool Primitive::isPrimitiveVariableValid(const PrimitiveVariable& variable) const
{
    if (!variable.data || variable.interpolation == PrimitiveVariable::Invalid)
    {
        return false;
    }
    // A plain constant may hold any data, a single value or a whole array, so its length is not
    // examined.
    if (!variable.indices && variable.interpolation == PrimitiveVariable::Constant)
    {
        return true;
    }

    const size_t size = variableSize(variable.interpolation);
    const ElementCount elements = elementCount(variable.data.get());
    // `elementCount` reports single values as 0, so this also refuses a lone float where the
    // topology wants one or more elements.
    if (size != 0 && elements.count == 0)
    {
        return false;
    }
    if (!variable.indices)
    {
        return elements.count == size;
    }

    const std::vector<int>& indices = variable.indices->readable();
    // With indices, it is their number that has to match the topology; the data may be shorter or
    // longer. For a size of 4, two elements with indices {0, 1, 1, 0} are valid. An indexed
    // constant may have any number of indices.
    if (variable.interpolation != PrimitiveVariable::Constant && indices.size() != size)
    {
        return false;
    }
    // Each index must name an existing element: with two elements, an index of 2 fails.
    return std::all_of(indices.begin(), indices.end(),
                       [&](int index) { return index >= 0 && size_t(index) < elements.count; });
}

// Stops at the first invalid variable; a primitive without variables is valid. Data of an unknown
// type can still throw from the call below.
bool Primitive::arePrimitiveVariablesValid() const
{
    for (const auto& [name, variable] : variables)
    {
        if (!isPrimitiveVariableValid(variable))
        {
            return false;
        }
    }
    return true;
}

// Returns the first interpolation in the list whose size matches, so the order settles ties. On a
// default `NURBSPrimitive`, 1 gives Constant although Uniform is 1 as well, 16 gives Vertex, 4
// gives Varying rather than FaceVarying, and 5 gives Invalid.
PrimitiveVariable::Interpolation Primitive::inferInterpolation(size_t numElements) const
{
    for (PrimitiveVariable::Interpolation interpolation :
         {PrimitiveVariable::Constant, PrimitiveVariable::Uniform, PrimitiveVariable::Vertex,
          PrimitiveVariable::Varying, PrimitiveVariable::FaceVarying})
    {
        if (variableSize(interpolation) == numElements)
        {
            return interpolation;
        }
    }
    return PrimitiveVariable::Invalid;
}

PrimitiveVariable::Interpolation Primitive::inferInterpolation(const Zedra::Data* data) const
{
    if (!data)
    {
        throw Zedra::InvalidArgumentException("Primitive::inferInterpolation : No data given.");
    }
    const ElementCount elements = elementCount(data);
    // Single values must be looked up as 1, since `elementCount` reports them as 0. An empty
    // vector really is looked up as 0.
    return inferInterpolation(elements.isVector ? elements.count : 1);
}

// Passing Invalid accepts any interpolation. A missing name or a mismatch gives null, and the
// mismatch is tested first, so an indexed variable throws only when it would otherwise have been
// returned. The pointer refers into `variables` and ends with its entry.
const PrimitiveVariable* Primitive::findVariable(const std::string& name,
                                                 PrimitiveVariable::Interpolation requiredInterpolation) const
{
    auto it = variables.find(name);
    if (it == variables.end())
    {
        return nullptr;
    }
    if (requiredInterpolation != PrimitiveVariable::Invalid &&
        requiredInterpolation != it->second.interpolation)
    {
        return nullptr;
    }
    // Callers read the data directly, and ignoring the indices would give them elements in the
    // wrong number or order.
    if (it->second.indices)
    {
        throw Zedra::Exception(boost::str(
            boost::format(
                "Primitive::variableData() can only be used for non-indexed variables. Use "
                "Primitive::expandedVariableData() or access Primitive::variables directly. Primitive "
                "variable name: '%1%'") %
            name));
    }
    return &it->second;
}

// Differs from `findVariable` in accepting indexed variables, and in letting the caller choose
// between null and an exception for a missing name or a wrong interpolation.
const PrimitiveVariable* Primitive::findViewVariable(const std::string& name,
                                                     PrimitiveVariable::Interpolation requiredInterpolation,
                                                     bool throwIfInvalid) const
{
    auto it = variables.find(name);
    if (it == variables.end())
    {
        if (throwIfInvalid)
        {
            throw Zedra::InvalidArgumentException(boost::str(
                boost::format("Primitive::variableIndexedView - No primvar named '%1%' found") % name));
        }
        return nullptr;
    }
    if (requiredInterpolation != PrimitiveVariable::Invalid &&
        requiredInterpolation != it->second.interpolation)
    {
        if (throwIfInvalid)
        {
            throw Zedra::InvalidArgumentException(boost::str(
                boost::format(
                    "Primitive::variableIndexedView - PrimVar '%1%' interpolation (%2%) doesn't match "
                    "requiredInterpolation (%3%)") %
                name % int(it->second.interpolation) % int(requiredInterpolation)));
        }
        return nullptr;
    }
    return &it->second;
}

// Does nothing but throw. Data may be null, in which case the message gives its type as "none".
void Primitive::throwViewTypeMismatch(const std::string& name, const char* requestedType,
                                      const Zedra::Data* data)
{
    throw Zedra::InvalidArgumentException(boost::str(
        boost::format("Primitive::variableIndexedView - Unable to created indexed view for '%1%' PrimVar, "
                      "requested type: '%2%', actual type: '%3%'") %
        name % requestedType % (data ? data->typeName() : "none")));
}

bool Primitive::isEqualTo(const Zedra::Object* other) const
{
    if (!VisibleRenderable::isEqualTo(other))
    {
        return false;
    }
    const PrimitiveVariableMap& otherVariables = static_cast<const Primitive*>(other)->variables;
    // Must come before `std::equal`, which takes its length from the first map and would run past
    // the end of a shorter second one.
    if (variables.size() != otherVariables.size())
    {
        return false;
    }
    return std::equal(variables.begin(), variables.end(), otherVariables.begin(),
                      [](const auto& a, const auto& b)
                      { return a.first == b.first && a.second == b.second; });
}

// Covers the variables in map order and then the topology of the derived class, so an override
// that only forwards here still includes its own `topologyHash`.
void Primitive::hash(Zedra::MurmurHash& h) const
{
    VisibleRenderable::hash(h);
    for (const auto& [name, variable] : variables)
    {
        h.append(name);
        // Cast to a fixed width so that the hashed bytes do not depend on the type underlying the
        // enum.
        h.append(std::int32_t(variable.interpolation));
        // Variables without data can be built by hand; they hash as their name and interpolation.
        if (variable.data)
        {
            variable.data->hash(h);
        }
        if (variable.indices)
        {
            variable.indices->hash(h);
        }
    }
    topologyHash(h);
}

void Primitive::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    VisibleRenderable::copyFrom(other, context);
    const PrimitiveVariableMap& otherVariables = static_cast<const Primitive*>(other)->variables;
    // Built aside and moved in at the end, so an exception while copying leaves the current
    // variables untouched.
    PrimitiveVariableMap copied;
    for (const auto& [name, variable] : otherVariables)
    {
        Zedra::DataPtr data = variable.data ? context->copy<Zedra::Data>(variable.data.get()) : nullptr;
        Zedra::IntVectorDataPtr indices =
            variable.indices ? context->copy<Zedra::IntVectorData>(variable.indices.get()) : nullptr;
        // The source is walked in key order, so every new entry belongs at the end and the hint
        // spares the search for its place.
        copied.emplace_hint(copied.end(), name, PrimitiveVariable(variable.interpolation, data, indices));
    }
    variables = std::move(copied);
}

void Primitive::save(Zedra::Object::SaveContext* context) const
{
    VisibleRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    // Created even when there are no variables, because `load` opens this child without asking
    // whether it exists.
    Zedra::IndexedIOPtr variablesDirectory =
        container->openChild(g_variablesEntry, Zedra::IndexedIO::CreateIfMissing);
    for (const auto& [name, variable] : variables)
    {
        Zedra::IndexedIOPtr directory =
            variablesDirectory->openChild(name, Zedra::IndexedIO::CreateIfMissing);
        directory->writeValue(g_interpolationEntry, int(variable.interpolation));
        context->save(variable.data.get(), directory.get(), g_dataEntry);
        // Left out when null; `loadVariable` takes the absence of the entry to mean not indexed.
        if (variable.indices)
        {
            context->save(variable.indices.get(), directory.get(), g_indicesEntry);
        }
    }
}

void Primitive::load(Zedra::Object::LoadContextPtr context)
{
    // The version decides the conventions of everything below, so learn it before the base loads.
    unsigned int ioVersion = m_ioVersion;
    // `ioVersion` goes in as the current version and is tested below as the version of the stored
    // data, so it must not be replaced by `m_ioVersion` there.
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    VisibleRenderable::load(context);

    Zedra::ConstIndexedIOPtr variablesDirectory = container->openChild(g_variablesEntry);
    Zedra::IndexedIO::EntryIDList names;
    variablesDirectory->listEntries(names);

    // Built aside and swapped in, so that a failure or a cancellation leaves the variables alone.
    PrimitiveVariableMap loaded;
    for (const auto& name : names)
    {
        Zedra::ConstIndexedIOPtr directory = variablesDirectory->openChild(name);
        loaded.emplace(name.string(), loadVariable(directory.get(), context.get(), "Primitive::load"));
    }
    // The whole map is present at this point, so both halves of a split pair and their indices can
    // find each other.
    if (ioVersion < 2)
    {
        convertLegacyVariables(loaded, "Primitive::load");
    }
    variables = std::move(loaded);
}

void Primitive::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    VisibleRenderable::memoryUsage(accumulator);
    for (const auto& [name, variable] : variables)
    {
        // Variables can be built without data, as in `hash`, so null is skipped.
        if (variable.data)
        {
            accumulator.accumulate(variable.data.get());
        }
    }
}

// Passes no callback and starts from an empty map, so the result holds only what was found in the
// file.
PrimitiveVariableMap Primitive::loadPrimitiveVariables(const Zedra::IndexedIO* directory,
                                                       const Zedra::InternedString& name,
                                                       const std::vector<Zedra::InternedString>& names,
                                                       const Zedra::Canceller* canceller)
{
    PrimitiveVariableMap result;
    Detail::loadPrimitiveVariablesInto(directory, name, names, result, nullptr, canceller);
    return result;
}

// Loads just the named variables of the object stored as `name`, without creating that object.
// Names the file lacks are skipped without error. Entries already in `variables` are replaced if
// loaded again and otherwise kept. `read` may be empty; if set, it sees each variable before it is
// stored, and an exception from it prevents the storing.
void Detail::loadPrimitiveVariablesInto(const Zedra::IndexedIO* directory, const Zedra::InternedString& name,
                                        const std::vector<Zedra::InternedString>& names,
                                        PrimitiveVariableMap& variables,
                                        const std::function<void(const PrimitiveVariable&)>& read,
                                        const Zedra::Canceller* canceller)
{
    if (!directory)
    {
        throw Zedra::InvalidArgumentException("Primitive::loadPrimitiveVariables : No directory given.");
    }
    Zedra::ConstIndexedIOPtr dataDirectory = directory->openChild(name)->openChild(g_dataEntry);
    // Carries the canceller along, which `loadVariable` takes back from it before each load.
    Zedra::Object::LoadContextPtr context = new Zedra::Object::LoadContext(dataDirectory, canceller);

    unsigned int ioVersion = Primitive::m_ioVersion;
    // Asks for the section written by `Primitive::save`, which is the same for every derived type.
    // A missing section comes back as null here and is reported below.
    Zedra::ConstIndexedIOPtr container = context->container(Primitive::staticTypeName(), ioVersion, true);
    if (!container)
    {
        throw Zedra::Exception("Could not find Primitive entry in the file!");
    }
    Zedra::ConstIndexedIOPtr variablesDirectory = container->openChild(g_variablesEntry);

    // Reads each variable of `list` the file holds, a name asked twice once, and hands it to `put`.
    const auto readEach = [&](const std::vector<Zedra::InternedString>& list, auto&& put)
    {
        for (auto requested = list.begin(); requested != list.end(); ++requested)
        {
            // The search stops just before the current position, so finding the name means it came
            // earlier. For {"P", "N", "P"} the third entry is skipped, which spares a second load
            // and a second call of `read`.
            if (std::find(list.begin(), requested, *requested) != requested)
            {
                continue;
            }
            Zedra::ConstIndexedIOPtr variableDirectory =
                variablesDirectory->openChild(*requested, Zedra::IndexedIO::NullIfMissing);
            if (variableDirectory)
            {
                put(requested->string(), loadVariable(variableDirectory.get(), context.get(),
                                                      "Primitive::loadPrimitiveVariables"));
            }
        }
    };
    const auto place = [&](const std::string& variableName, PrimitiveVariable variable)
    {
        if (read)
        {
            // Has to precede the move below, after which the variable is no longer usable.
            read(variable);
        }
        variables.insert_or_assign(variableName, std::move(variable));
    };

    if (ioVersion < 2)
    {
        // Older versions store a variable in parts, so they are read apart and converted first.
        Zedra::IndexedIO::EntryIDList stored;
        // Only the stored names show which requested variables were split: "map" has to be
        // recognised from "map_s" or "map_t".
        variablesDirectory->listEntries(stored);
        std::set<std::string> baseNames;
        for (const auto& storedName : stored)
        {
            const std::string& text = storedName.string();
            if (endsWith(text, "_s") || endsWith(text, "_t"))
            {
                baseNames.insert(text.substr(0, text.size() - 2));
            }
        }
        // Names kept interned: making them again from text would take the intern table's lock.
        std::vector<Zedra::InternedString> legacyNames;
        // Translates each requested name into its stored parts. "uv" becomes s, t and stIndices,
        // and "map" becomes map_s, map_t and mapIndices; parts that do not exist are skipped by
        // `readEach`.
        for (const auto& requested : names)
        {
            const std::string& text = requested.string();
            if (text == "uv")
            {
                legacyNames.insert(legacyNames.end(), {"s", "t", "stIndices"});
            }
            else if (baseNames.count(text))
            {
                legacyNames.insert(legacyNames.end(), {text + "_s", text + "_t", text + "Indices"});
            }
            else
            {
                legacyNames.push_back(requested);
            }
        }
        PrimitiveVariableMap result;
        readEach(legacyNames, [&](const std::string& variableName, PrimitiveVariable variable)
                 { result.emplace(variableName, std::move(variable)); });
        convertLegacyVariables(result, "Primitive::loadPrimitiveVariables");
        // Placed only after conversion, so `read` sees finished variables and not their parts, and
        // a failure in loading or converting leaves the caller's map unchanged.
        for (auto& [variableName, variable] : result)
        {
            place(variableName, std::move(variable));
        }
        return;
    }

    // Current files need no conversion, so each variable is placed as soon as it is read. If a
    // later one fails, those before it are already in the caller's map.
    readEach(names, place);
}

} // namespace ZedraScene
