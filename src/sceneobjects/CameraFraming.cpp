// The framing computations of the camera: everything a renderer or a viewer derives from the
// camera's parameters. Arithmetic is in single precision unless noted, since results are compared
// to the bit.

#include "ZedraScene/Camera.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ZedraScene
{

namespace
{

const Zedra::InternedString g_fovEntry("projection:fov");
const Zedra::InternedString g_screenWindowEntry("screenWindow");
const Zedra::InternedString g_resolutionEntry("resolution");
const Zedra::InternedString g_pixelAspectRatioEntry("pixelAspectRatio");

constexpr float g_degreesToRadians = 0.017453292f;
constexpr float g_radiansToDegrees = 57.29578f;

template <typename T>
const T* typedEntry(const Zedra::CompoundDataMap& map, const Zedra::InternedString& name)
{
    const auto it = map.find(name);
    return it == map.end() ? nullptr : Zedra::runTimeCast<const T>(it->second.get());
}

Imath::Box2f scaled(const Imath::Box2f& box, float scale)
{
    return Imath::Box2f(box.min * scale, box.max * scale);
}

// A new extent along one axis about `centre`, halved in double and rounded to float once.
void spanAbout(float centre, double extent, float& low, float& high)
{
    low = float(double(centre) - extent * 0.5);
    high = float(double(centre) + extent * 0.5);
}

Imath::Box2f matchWidth(const Imath::Box2f& window, float width, float centreY, float aspect)
{
    Imath::Box2f result = window;
    const double height = double(width) / double(aspect == 0.0f ? 1.0f : aspect);
    spanAbout(centreY, height, result.min.y, result.max.y);
    return result;
}

Imath::Box2f matchHeight(const Imath::Box2f& window, float height, float centreX, float aspect)
{
    Imath::Box2f result = window;
    const float width = aspect * height;
    spanAbout(centreX, double(width), result.min.x, result.max.x);
    return result;
}

// The overscan widens the region by amounts taken from the camera's data, so a widening that is
// not a number or that no int can hold is refused rather than converted with undefined behaviour.
int widenedBound(int bound, float amount, int sign, const char* entry)
{
    const double value = double(bound) + sign * std::trunc(double(amount));
    if (!(value >= double(std::numeric_limits<int>::min()) &&
          value <= double(std::numeric_limits<int>::max())))
    {
        throw Zedra::Exception(std::string("Camera::renderRegion : \"") + entry +
                               "\" is not a number or widens the region beyond the integer range.");
    }
    return int(value);
}

// A crop bound only ever trims the region, so one beyond the integer range is held at the range's
// end: the region comes out empty exactly as it would with the bound itself.
double cropBound(double value)
{
    if (std::isnan(value))
    {
        throw Zedra::Exception("Camera::renderRegion : \"cropWindow\" is not a number.");
    }
    return std::clamp(value, double(std::numeric_limits<int>::min()),
                      double(std::numeric_limits<int>::max()));
}

} // namespace

Imath::Box2f Camera::defaultApertureRect() const
{
    const Zedra::CompoundDataMap& map = parameters();
    float scale = 1.0f;
    if (getProjection() == "perspective")
    {
        const Zedra::FloatData* fov = typedEntry<Zedra::FloatData>(map, g_fovEntry);
        if (!fov || fov->readable() == -1.0f)
        {
            return Imath::Box2f(Imath::V2f(-1.0f), Imath::V2f(1.0f));
        }
        scale = std::tan(fov->readable() * g_degreesToRadians * 0.5f) * getFocalLength();
    }

    const Zedra::Box2fData* screenWindow = typedEntry<Zedra::Box2fData>(map, g_screenWindowEntry);
    if (screenWindow)
    {
        const Imath::Box2f& window = screenWindow->readable();
        if (window.min.x <= window.max.x && window.min.y <= window.max.y)
        {
            return scaled(window, scale);
        }
    }

    // Not the 640 x 480 of `getResolution`: older cameras were written against 512 x 512.
    const Zedra::V2iData* resolutionData = typedEntry<Zedra::V2iData>(map, g_resolutionEntry);
    const Imath::V2i resolution = resolutionData ? resolutionData->readable() : Imath::V2i(512, 512);
    const Zedra::FloatData* pixelAspectData = typedEntry<Zedra::FloatData>(map, g_pixelAspectRatioEntry);
    const float pixelAspectRatio = pixelAspectData ? pixelAspectData->readable() : 1.0f;

    const float aspect = (float(resolution.x) * pixelAspectRatio) / float(resolution.y);
    Imath::Box2f rect;
    if (aspect < 1.0f)
    {
        rect = Imath::Box2f(Imath::V2f(-1.0f, -1.0f / aspect), Imath::V2f(1.0f, 1.0f / aspect));
    }
    else
    {
        rect = Imath::Box2f(Imath::V2f(-aspect, -1.0f), Imath::V2f(aspect, 1.0f));
    }
    return scaled(rect, scale);
}

Imath::Box2f Camera::fitWindow(const Imath::Box2f& window, FilmFit fitMode, float aspect)
{
    const bool empty = window.max.x < window.min.x || window.max.y < window.min.y;
    const float width = empty ? 0.0f : window.max.x - window.min.x;
    const float height = empty ? 0.0f : window.max.y - window.min.y;
    const float centreX = (window.min.x + window.max.x) * 0.5f;
    const float centreY = (window.min.y + window.max.y) * 0.5f;

    switch (fitMode)
    {
    case Stretch:
        return window;
    case MatchWidth:
        return matchWidth(window, width, centreY, aspect);
    case MatchHeight:
        return matchHeight(window, height, centreX, aspect);
    default:
        break;
    }

    const float windowAspect = (empty || height == 0.0f) ? 1.0f : width / height;
    const bool wider = windowAspect > aspect;
    // Enclose fits the window's longer side, so the result contains the window; Crop (and every
    // unknown mode) fits the shorter side, so the result lies inside it.
    const bool byWidth = fitMode == Enclose ? wider : !wider;
    return byWidth ? matchWidth(window, width, centreY, aspect)
                   : matchHeight(window, height, centreX, aspect);
}

Imath::Box2f Camera::frustum(FilmFit fitMode, float aspect) const
{
    const Imath::V2f aperture = getAperture();
    // A degenerate aperture must not collapse the window to nothing.
    const auto halfExtent = [](float size)
    {
        const float half = 0.5f * size;
        return std::isfinite(half) && half > 0.0f ? half : 1e-16f;
    };
    const float halfX = halfExtent(aperture.x);
    const float halfY = halfExtent(aperture.y);
    Imath::Box2f window(Imath::V2f(-halfX, -halfY), Imath::V2f(halfX, halfY));

    Imath::V2f offset = getApertureOffset();
    for (int i = 0; i < 2; ++i)
    {
        if (!std::isfinite(offset[i]))
        {
            offset[i] = 0.0f;
        }
    }
    window.min += offset;
    window.max += offset;

    if (getProjection() == "perspective")
    {
        const float focalLength = getFocalLength();
        if (focalLength != 0.0f)
        {
            window.min /= focalLength;
            window.max /= focalLength;
        }
    }
    return fitWindow(window, fitMode, aspect);
}

Imath::Box2f Camera::frustum(FilmFit fitMode) const
{
    const Imath::V2i resolution = renderResolution();
    const float aspect =
        getPixelAspectRatio() * (float(std::max(resolution.x, 1)) / float(std::max(resolution.y, 1)));
    return frustum(fitMode, aspect);
}

Imath::Box2f Camera::frustum() const
{
    return frustum(getFilmFit());
}

Imath::V2i Camera::renderResolution() const
{
    const Imath::V2i resolution = getResolution();
    const float multiplier = getResolutionMultiplier();
    Imath::V2i result;
    for (int i = 0; i < 2; ++i)
    {
        const float scaledSize = float(resolution[i]) * multiplier;
        // Also false for a product that is not a number.
        const bool fits = scaledSize >= 1.0f && scaledSize < 2147483648.0f;
        result[i] = fits ? int(scaledSize) : 1;
    }
    return result;
}

Imath::Box2i Camera::renderRegion() const
{
    const Imath::V2i resolution = renderResolution();
    const float width = float(resolution.x);
    const float height = float(resolution.y);
    Imath::Box2i region(Imath::V2i(0, 0), resolution);

    if (getOverscan())
    {
        region.min.y = widenedBound(region.min.y, getOverscanBottom() * height, -1, "overscanBottom");
        region.min.x = widenedBound(region.min.x, getOverscanLeft() * width, -1, "overscanLeft");
        region.max.y = widenedBound(region.max.y, getOverscanTop() * height, 1, "overscanTop");
        region.max.x = widenedBound(region.max.x, getOverscanRight() * width, 1, "overscanRight");
    }

    if (hasCropWindow())
    {
        // The crop window's y runs down from the top of the image; the region's runs up. It is
        // measured against the image, so it also trims overscan outside it.
        const Imath::Box2f crop = getCropWindow();
        const double minX = cropBound(std::round(width * crop.min.x));
        const double maxX = cropBound(std::round(width * crop.max.x));
        const double minY = cropBound(double(resolution.y) - std::round(height * crop.max.y));
        const double maxY = cropBound(double(resolution.y) - std::round(height * crop.min.y));
        region.min.x = int(std::max(double(region.min.x), minX));
        region.max.x = int(std::min(double(region.max.x), maxX));
        region.min.y = int(std::max(double(region.min.y), minY));
        region.max.y = int(std::min(double(region.max.y), maxY));
    }
    return region;
}

Imath::V2f Camera::calculateFieldOfView() const
{
    const Imath::V2f aperture = getAperture();
    const float focalLength = getFocalLength();
    Imath::V2f result;
    for (int i = 0; i < 2; ++i)
    {
        result[i] = 2.0f * (std::atan((0.5f * aperture[i]) / focalLength) * g_radiansToDegrees);
    }
    return result;
}

void Camera::setFocalLengthFromFieldOfView(float horizontalFieldOfView)
{
    const float halfAperture = 0.5f * getAperture().x;
    setFocalLength(halfAperture / std::tan(horizontalFieldOfView * g_degreesToRadians * 0.5f));
}

} // namespace ZedraScene
