#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PreWorldRenderable.h"

#include "Zedra/CompoundData.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include <string>

namespace ZedraScene
{

/// The camera of a render. Every property, standard or renderer-specific, is an entry of one
/// compound of parameters, so a camera carries whatever a pipeline attaches and hands it to the
/// renderer untouched. The typed accessors read and write the standard entries; a getter returns
/// its fixed default whenever the entry is absent or holds another data type, and never writes
/// that default into the compound. The compound is shared with whoever gave it and is never null.
class ZEDRASCENE_API Camera : public PreWorldRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(Camera, PreWorldRenderable)

    /// How a window is fitted to an image of another aspect ratio (see `fitWindow`). Stored as an
    /// int, and any int may come back from the parameters (unknown modes behave as Crop), so the
    /// enumeration is given the full range of int.
    enum FilmFit : int
    {
        MatchWidth = 0,
        MatchHeight = 1,
        Enclose = 2,
        Crop = 3,
        Stretch = 4
    };

    /// Shares `parameters` with the caller; a null pointer gives a new, empty compound.
    explicit Camera(Zedra::CompoundDataPtr parameters = nullptr);
    ~Camera() override;

    Zedra::CompoundDataMap& parameters() { return m_parameters->writable(); }
    const Zedra::CompoundDataMap& parameters() const { return m_parameters->readable(); }
    Zedra::CompoundData* parametersData() { return m_parameters.get(); }
    const Zedra::CompoundData* parametersData() const { return m_parameters.get(); }

    /// "projection", a StringData; "orthographic" by default.
    void setProjection(const std::string& projection);
    std::string getProjection() const;

    /// "aperture", a V2fData; by default the size of `defaultApertureRect`.
    void setAperture(const Imath::V2f& aperture);
    Imath::V2f getAperture() const;

    /// "apertureOffset", a V2fData; by default the centre of `defaultApertureRect`.
    void setApertureOffset(const Imath::V2f& offset);
    Imath::V2f getApertureOffset() const;

    /// "focalLength", a FloatData; 1 by default.
    void setFocalLength(const float& focalLength);
    float getFocalLength() const;

    /// "clippingPlanes", a V2fData; (0.01, 100000) by default.
    void setClippingPlanes(const Imath::V2f& clippingPlanes);
    Imath::V2f getClippingPlanes() const;

    /// "fStop", a FloatData; 0 by default.
    void setFStop(const float& fStop);
    float getFStop() const;

    /// "focalLengthWorldScale", a FloatData; 0.1 by default.
    void setFocalLengthWorldScale(const float& scale);
    float getFocalLengthWorldScale() const;

    /// "focusDistance", a FloatData; 1 by default.
    void setFocusDistance(const float& distance);
    float getFocusDistance() const;

    /// "filmFit", an IntData holding the enumeration's value; `MatchWidth` by default.
    void setFilmFit(const FilmFit& filmFit);
    FilmFit getFilmFit() const;
    bool hasFilmFit() const;
    void removeFilmFit();

    /// "resolution", a V2iData; (640, 480) by default.
    void setResolution(const Imath::V2i& resolution);
    Imath::V2i getResolution() const;
    bool hasResolution() const;
    void removeResolution();

    /// "pixelAspectRatio", a FloatData; 1 by default.
    void setPixelAspectRatio(const float& pixelAspectRatio);
    float getPixelAspectRatio() const;
    bool hasPixelAspectRatio() const;
    void removePixelAspectRatio();

    /// "resolutionMultiplier", a FloatData; 1 by default.
    void setResolutionMultiplier(const float& multiplier);
    float getResolutionMultiplier() const;
    bool hasResolutionMultiplier() const;
    void removeResolutionMultiplier();

    /// "overscan", a BoolData; false by default.
    void setOverscan(const bool& overscan);
    bool getOverscan() const;
    bool hasOverscan() const;
    void removeOverscan();

    /// "overscanLeft", a FloatData; 0 by default. A fraction of the render width.
    void setOverscanLeft(const float& overscan);
    float getOverscanLeft() const;
    bool hasOverscanLeft() const;
    void removeOverscanLeft();

    /// "overscanRight", a FloatData; 0 by default. A fraction of the render width.
    void setOverscanRight(const float& overscan);
    float getOverscanRight() const;
    bool hasOverscanRight() const;
    void removeOverscanRight();

    /// "overscanTop", a FloatData; 0 by default. A fraction of the render height.
    void setOverscanTop(const float& overscan);
    float getOverscanTop() const;
    bool hasOverscanTop() const;
    void removeOverscanTop();

    /// "overscanBottom", a FloatData; 0 by default. A fraction of the render height.
    void setOverscanBottom(const float& overscan);
    float getOverscanBottom() const;
    bool hasOverscanBottom() const;
    void removeOverscanBottom();

    /// "cropWindow", a Box2fData in normalised image coordinates with y running down from the
    /// top; the empty box by default.
    void setCropWindow(const Imath::Box2f& cropWindow);
    Imath::Box2f getCropWindow() const;
    bool hasCropWindow() const;
    void removeCropWindow();

    /// "shutter", a V2fData; (-0.5, 0.5) by default.
    void setShutter(const Imath::V2f& shutter);
    Imath::V2f getShutter() const;
    bool hasShutter() const;
    void removeShutter();

    /// The screen window implied by the projection and by the older entries "projection:fov"
    /// and "screenWindow" (or else by the resolution's aspect ratio); the source of the
    /// aperture's and the aperture offset's defaults.
    Imath::Box2f defaultApertureRect() const;

    /// `window` grown or shrunk about its centre to the aspect ratio `aspect` (width over
    /// height): MatchWidth keeps its width, MatchHeight its height, Enclose gives the smallest
    /// window containing it, Crop the largest inside it, and Stretch returns it unchanged. Any
    /// other mode behaves as Crop.
    static Imath::Box2f fitWindow(const Imath::Box2f& window, FilmFit fitMode, float aspect);

    /// The screen window of the aperture and its offset (divided by the focal length for a
    /// perspective camera), fitted to `aspect`. Without `aspect` it is the render resolution's
    /// aspect ratio times the pixel aspect ratio; without `fitMode` it is `getFilmFit()`.
    Imath::Box2f frustum(FilmFit fitMode, float aspect) const;
    Imath::Box2f frustum(FilmFit fitMode) const;
    Imath::Box2f frustum() const;

    /// The resolution scaled by the resolution multiplier, at least 1 on each axis.
    Imath::V2i renderResolution() const;
    /// The pixels to render, with y running up: the render resolution widened by the overscan
    /// (when on) and cut to the crop window (when set). It may be empty. Throws
    /// `Zedra::Exception` when an overscan or crop value is not a number, or when the overscan
    /// widens the region beyond the integer range.
    Imath::Box2i renderRegion() const;

    /// The horizontal and vertical field of view in degrees.
    Imath::V2f calculateFieldOfView() const;
    /// Sets the focal length that gives the horizontal aperture this field of view in degrees.
    void setFocalLengthFromFieldOfView(float horizontalFieldOfView);

    /// One `Renderer::camera` call with an empty name and the whole compound, as it is stored.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    Zedra::CompoundDataPtr m_parameters;
};

ZEDRA_DECLARE_PTR(Camera)

} // namespace ZedraScene
