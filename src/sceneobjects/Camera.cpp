/*
 * Stores a camera's settings as named entries in a CompoundData and puts typed accessors with
 * defaults over it. Setters write entries, while getters fall back to a default for an entry that
 * is absent, null or of another type, without storing that default. Rendering, comparing, hashing,
 * copying and saving work on the whole compound, so entries with no accessor here are carried
 * along too. The compound is never null, which the constructor and load ensure.
 */
#include "ZedraScene/Camera.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

namespace ZedraScene
{

namespace
{

const Zedra::IndexedIO::EntryID g_parametersEntry("parameters");

// These strings are the keys in the saved data, so changing one cuts the accessors off from values
// stored under the old name. The framing code spells "resolution" and "pixelAspectRatio" again in
// constants of its own, which have to stay the same as these.
const Zedra::InternedString g_projection("projection");
const Zedra::InternedString g_aperture("aperture");
const Zedra::InternedString g_apertureOffset("apertureOffset");
const Zedra::InternedString g_focalLength("focalLength");
const Zedra::InternedString g_clippingPlanes("clippingPlanes");
const Zedra::InternedString g_fStop("fStop");
const Zedra::InternedString g_focalLengthWorldScale("focalLengthWorldScale");
const Zedra::InternedString g_focusDistance("focusDistance");
const Zedra::InternedString g_filmFit("filmFit");
const Zedra::InternedString g_resolution("resolution");
const Zedra::InternedString g_pixelAspectRatio("pixelAspectRatio");
const Zedra::InternedString g_resolutionMultiplier("resolutionMultiplier");
const Zedra::InternedString g_overscan("overscan");
const Zedra::InternedString g_overscanLeft("overscanLeft");
const Zedra::InternedString g_overscanRight("overscanRight");
const Zedra::InternedString g_overscanTop("overscanTop");
const Zedra::InternedString g_overscanBottom("overscanBottom");
const Zedra::InternedString g_cropWindow("cropWindow");
const Zedra::InternedString g_shutter("shutter");

/// The entry `name` when it exists, is not null and is a `T`; null otherwise.
template <typename T>
const T* typedEntry(const Zedra::CompoundDataMap& map, const Zedra::InternedString& name)
{
    const auto it = map.find(name);
    if (it == map.end())
    {
        return nullptr;
    }
    // The result does not own the data, so it must be used before the entry is replaced or erased.
    return Zedra::runTimeCast<const T>(it->second.get());
}

// A wrong type counts as absent: an IntData stored under "focalLength" makes getFocalLength return
// 1.0. The caller builds the default even when it goes unused, which suits constants but not
// values that take work to derive.
template <typename T>
typename T::ValueType entryValue(const Zedra::CompoundDataMap& map, const Zedra::InternedString& name,
                                 const typename T::ValueType& defaultValue)
{
    const T* data = typedEntry<T>(map, name);
    return data ? data->readable() : defaultValue;
}

template <typename T>
void setEntry(Zedra::CompoundDataMap& map, const Zedra::InternedString& name,
              const typename T::ValueType& value)
{
    // Puts in a new object instead of changing the stored one, so anyone else holding the old data
    // keeps its value, and an entry of the wrong type is simply replaced.
    map[name] = new T(value);
}

} // namespace

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Camera)

Camera::Camera(Zedra::CompoundDataPtr parameters)
    : m_parameters(parameters ? std::move(parameters) : Zedra::CompoundDataPtr(new Zedra::CompoundData))
{
}

Camera::~Camera() = default;

// The accessors of one standard entry. `has` is true exactly when the getter returns the stored
// value.
#define ZEDRASCENE_CAMERA_GET_SET(NAME, ENTRY, DATATYPE, VALUETYPE, DEFAULT)                                 \
    void Camera::set##NAME(const VALUETYPE& value)                                                           \
    {                                                                                                        \
        setEntry<Zedra::DATATYPE>(parameters(), ENTRY, value);                                               \
    }                                                                                                        \
    VALUETYPE Camera::get##NAME() const                                                                      \
    {                                                                                                        \
        return entryValue<Zedra::DATATYPE>(parameters(), ENTRY, DEFAULT);                                    \
    }

// The remover erases the entry whatever its type, including one that the query reports as false,
// and does nothing when there is no entry.
#define ZEDRASCENE_CAMERA_HAS_REMOVE(NAME, ENTRY, DATATYPE)                                                  \
    bool Camera::has##NAME() const                                                                           \
    {                                                                                                        \
        return typedEntry<Zedra::DATATYPE>(parameters(), ENTRY) != nullptr;                                  \
    }                                                                                                        \
    void Camera::remove##NAME()                                                                              \
    {                                                                                                        \
        parameters().erase(ENTRY);                                                                           \
    }

#define ZEDRASCENE_CAMERA_ACCESSORS(NAME, ENTRY, DATATYPE, VALUETYPE, DEFAULT)                               \
    ZEDRASCENE_CAMERA_GET_SET(NAME, ENTRY, DATATYPE, VALUETYPE, DEFAULT)                                     \
    ZEDRASCENE_CAMERA_HAS_REMOVE(NAME, ENTRY, DATATYPE)

// Entries made with GET_SET alone have no query or remover. The crop window's default is an empty
// box, which would trim away the whole image if it were applied, so renderRegion asks
// hasCropWindow before using it.
ZEDRASCENE_CAMERA_GET_SET(Projection, g_projection, StringData, std::string, std::string("orthographic"))
ZEDRASCENE_CAMERA_GET_SET(FocalLength, g_focalLength, FloatData, float, 1.0f)
ZEDRASCENE_CAMERA_GET_SET(ClippingPlanes, g_clippingPlanes, V2fData, Imath::V2f, Imath::V2f(0.01f, 100000.0f))
ZEDRASCENE_CAMERA_GET_SET(FStop, g_fStop, FloatData, float, 0.0f)
ZEDRASCENE_CAMERA_GET_SET(FocalLengthWorldScale, g_focalLengthWorldScale, FloatData, float, 0.1f)
ZEDRASCENE_CAMERA_GET_SET(FocusDistance, g_focusDistance, FloatData, float, 1.0f)
ZEDRASCENE_CAMERA_ACCESSORS(Resolution, g_resolution, V2iData, Imath::V2i, Imath::V2i(640, 480))
ZEDRASCENE_CAMERA_ACCESSORS(PixelAspectRatio, g_pixelAspectRatio, FloatData, float, 1.0f)
ZEDRASCENE_CAMERA_ACCESSORS(ResolutionMultiplier, g_resolutionMultiplier, FloatData, float, 1.0f)
ZEDRASCENE_CAMERA_ACCESSORS(Overscan, g_overscan, BoolData, bool, false)
ZEDRASCENE_CAMERA_ACCESSORS(OverscanLeft, g_overscanLeft, FloatData, float, 0.0f)
ZEDRASCENE_CAMERA_ACCESSORS(OverscanRight, g_overscanRight, FloatData, float, 0.0f)
ZEDRASCENE_CAMERA_ACCESSORS(OverscanTop, g_overscanTop, FloatData, float, 0.0f)
ZEDRASCENE_CAMERA_ACCESSORS(OverscanBottom, g_overscanBottom, FloatData, float, 0.0f)
ZEDRASCENE_CAMERA_ACCESSORS(CropWindow, g_cropWindow, Box2fData, Imath::Box2f, Imath::Box2f())
ZEDRASCENE_CAMERA_ACCESSORS(Shutter, g_shutter, V2fData, Imath::V2f, Imath::V2f(-0.5f, 0.5f))

#undef ZEDRASCENE_CAMERA_ACCESSORS
#undef ZEDRASCENE_CAMERA_HAS_REMOVE
#undef ZEDRASCENE_CAMERA_GET_SET

// The aperture's defaults come from the default aperture rectangle, which is only worked out
// when the entry is missing.

void Camera::setAperture(const Imath::V2f& aperture)
{
    setEntry<Zedra::V2fData>(parameters(), g_aperture, aperture);
}

// Without a stored aperture, the size of the default rectangle is used. For a perspective camera
// with a "projection:fov" of 90, a focal length of 35 and no screen window or resolution, the
// square from -1 to 1 is scaled by tan(45 degrees) * 35, giving about 70 by 70.
Imath::V2f Camera::getAperture() const
{
    if (const Zedra::V2fData* data = typedEntry<Zedra::V2fData>(parameters(), g_aperture))
    {
        return data->readable();
    }
    const Imath::Box2f rect = defaultApertureRect();
    // A negative scale, such as from a negative focal length with a field of view of 90, swaps the
    // rectangle's corners. The size is then reported as zero rather than negative, and frustum
    // replaces it with a tiny extent.
    if (rect.isEmpty())
    {
        return Imath::V2f(0.0f);
    }
    return rect.max - rect.min;
}

void Camera::setApertureOffset(const Imath::V2f& offset)
{
    setEntry<Zedra::V2fData>(parameters(), g_apertureOffset, offset);
}

Imath::V2f Camera::getApertureOffset() const
{
    if (const Zedra::V2fData* data = typedEntry<Zedra::V2fData>(parameters(), g_apertureOffset))
    {
        return data->readable();
    }
    const Imath::Box2f rect = defaultApertureRect();
    // This is zero for a rectangle centred on the origin. An orthographic camera with a screen
    // window from (0, -1) to (2, 1) gets (1, 0). The aperture and its offset fall back separately,
    // so storing one leaves the other's default in force.
    return (rect.min + rect.max) * 0.5f;
}

void Camera::setFilmFit(const FilmFit& filmFit)
{
    setEntry<Zedra::IntData>(parameters(), g_filmFit, int(filmFit));
}

Camera::FilmFit Camera::getFilmFit() const
{
    // The stored int is cast without a range check; fitWindow treats a value it does not know as
    // Crop.
    return FilmFit(entryValue<Zedra::IntData>(parameters(), g_filmFit, int(MatchWidth)));
}

bool Camera::hasFilmFit() const
{
    return typedEntry<Zedra::IntData>(parameters(), g_filmFit) != nullptr;
}

void Camera::removeFilmFit()
{
    parameters().erase(g_filmFit);
}

void Camera::render(Renderer* renderer) const
{
    // The renderer gets the stored entries only. Defaults that the getters would return are not
    // filled in, so a camera with no resolution entry passes none on.
    renderer->camera("", parameters());
}

bool Camera::isEqualTo(const Zedra::Object* other) const
{
    if (!PreWorldRenderable::isEqualTo(other))
    {
        return false;
    }
    // Stored entries are compared, not what the getters return: a camera holding an fStop of 0.0
    // and one without the entry both read as 0.0, yet their compounds differ.
    return m_parameters->isEqualTo(static_cast<const Camera*>(other)->m_parameters.get());
}

void Camera::hash(Zedra::MurmurHash& h) const
{
    PreWorldRenderable::hash(h);
    m_parameters->hash(h);
}

void Camera::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    PreWorldRenderable::copyFrom(other, context);
    m_parameters = context->copy<Zedra::CompoundData>(static_cast<const Camera*>(other)->m_parameters.get());
}

void Camera::save(Zedra::Object::SaveContext* context) const
{
    PreWorldRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    context->save(m_parameters.get(), container, g_parametersEntry);
}

void Camera::load(Zedra::Object::LoadContextPtr context)
{
    PreWorldRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    // A camera never holds null parameters, so an entry that is absent or of another type is
    // corrupt data rather than "no parameters".
    Zedra::CompoundDataPtr parameters =
        context->load<Zedra::CompoundData>(container.get(), g_parametersEntry);
    if (!parameters)
    {
        throw Zedra::Exception("Camera::load : \"parameters\" is missing or not a CompoundData.");
    }
    // Reached only with a valid compound, so the throw above leaves the earlier parameters
    // untouched.
    m_parameters = parameters;
}

void Camera::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    PreWorldRenderable::memoryUsage(accumulator);
    accumulator.accumulate(m_parameters.get());
}

} // namespace ZedraScene
