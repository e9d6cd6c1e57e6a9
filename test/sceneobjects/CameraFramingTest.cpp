/*
 * Tests the geometry a Camera derives from its parameters, and the interpolation between two
 * cameras. Many tests run a table of setup functions, each editing a new camera before one method
 * is called and its result compared with hand-worked numbers. The stages build on one another: the
 * aperture defaults to the size of the default rectangle, the frustum fits the aperture to an
 * aspect, and with no aspect given it takes one from the render resolution and pixel aspect ratio.
 */
#include "ZedraScene/Camera.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Exception.h"
#include "Zedra/ObjectInterpolator.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

using CameraSetup = std::function<void(Camera&)>;

// Keeps the corners as given without sorting them, so inverted boxes can be written as expected
// values too.
Imath::Box2f box(float minX, float minY, float maxX, float maxY)
{
    return Imath::Box2f(Imath::V2f(minX, minY), Imath::V2f(maxX, maxY));
}

CameraPtr makeCamera(const CameraSetup& setup)
{
    CameraPtr camera = new Camera;
    setup(*camera);
    return camera;
}

// Exact comparison with no tolerance: the tables state the very floats the camera must produce. A
// corner that is not a number would never match, so that case is tested apart.
void expectBox(const Imath::Box2f& actual, const Imath::Box2f& expected)
{
    EXPECT_EQ(actual.min, expected.min);
    EXPECT_EQ(actual.max, expected.max);
}

// Computed in single precision like the 640 / 480 it is compared with, since the boxes must match
// exactly.
const float g_fourThirds = 4.0f / 3.0f;
const float g_floatMax = std::numeric_limits<float>::max();
const float g_nan = std::numeric_limits<float>::quiet_NaN();
const float g_infinity = std::numeric_limits<float>::infinity();

} // namespace

TEST(CameraFramingTest, DefaultApertureRect)
{
    struct Case
    {
        const char* description;
        CameraSetup setup;
        Imath::Box2f expected;
    };
    const std::vector<Case> cases = {
        {"empty camera: 512 x 512", [](Camera&) {}, box(-1, -1, 1, 1)},
        {"wide resolution", [](Camera& c) { c.setResolution(Imath::V2i(640, 480)); },
         box(-g_fourThirds, -1, g_fourThirds, 1)},
        {"tall resolution", [](Camera& c) { c.setResolution(Imath::V2i(480, 640)); },
         box(-1, -g_fourThirds, 1, g_fourThirds)},
        {"pixel aspect ratio squares the image",
         [](Camera& c)
         {
             c.setResolution(Imath::V2i(640, 480));
             c.setPixelAspectRatio(0.75f);
         },
         box(-1, -1, 1, 1)},
        // With no resolution entry the rectangle uses 512 x 512, not getResolution's 640 x 480.
        {"pixel aspect ratio alone", [](Camera& c) { c.setPixelAspectRatio(2.0f); }, box(-2, -1, 2, 1)},
        {"resolution of the wrong type counts as absent",
         [](Camera& c)
         {
             // A float vector where an integer one is read. Were it used, the image would be tall;
             // instead 512 x 512 with a pixel aspect of 2 gives a half width of 2 and a half
             // height of 1.
             c.parameters()["resolution"] = new V2fData(Imath::V2f(100, 400));
             c.setPixelAspectRatio(2.0f);
         },
         box(-2, -1, 2, 1)},
        {"screen window",
         [](Camera& c) { c.parameters()["screenWindow"] = new Box2fData(box(-2, -1, 3, 4)); },
         box(-2, -1, 3, 4)},
        {"empty screen window is ignored",
         [](Camera& c)
         {
             // A default-constructed Imath box is empty, its minimum above its maximum, so the
             // rectangle falls back to the resolution: 200 / 100 gives x from -2 to 2.
             c.parameters()["screenWindow"] = new Box2fData(Imath::Box2f());
             c.setResolution(Imath::V2i(200, 100));
         },
         box(-2, -1, 2, 1)},
        {"perspective without fov ignores the screen window",
         [](Camera& c)
         {
             // Without a field of view a perspective camera gets the square from -1 to 1, whatever
             // window or resolution is stored; the next two cases store a 2 to 1 resolution to
             // show it.
             c.setProjection("perspective");
             c.parameters()["screenWindow"] = new Box2fData(box(-2, -1, 3, 4));
         },
         box(-1, -1, 1, 1)},
        {"perspective with fov -1 counts as without",
         [](Camera& c)
         {
             c.setProjection("perspective");
             c.parameters()["projection:fov"] = new FloatData(-1.0f);
             c.setResolution(Imath::V2i(200, 100));
         },
         box(-1, -1, 1, 1)},
        {"perspective with fov of the wrong type",
         [](Camera& c)
         {
             c.setProjection("perspective");
             c.parameters()["projection:fov"] = new DoubleData(45.0);
             c.setResolution(Imath::V2i(200, 100));
         },
         box(-1, -1, 1, 1)},
        // tan(45 degrees) is 1 in single precision, so the scale is the focal length.
        {"perspective fov 90 keeps the screen window",
         [](Camera& c)
         {
             c.setProjection("perspective");
             c.parameters()["projection:fov"] = new FloatData(90.0f);
             c.parameters()["screenWindow"] = new Box2fData(box(-2, -1, 3, 4));
         },
         box(-2, -1, 3, 4)},
        {"perspective fov 90 scaled by the focal length",
         [](Camera& c)
         {
             c.setProjection("perspective");
             c.parameters()["projection:fov"] = new FloatData(90.0f);
             // The resolution gives (-2, -1, 2, 1), and tan(45 degrees) x 3 scales both axes by 3.
             c.setFocalLength(3.0f);
             c.setResolution(Imath::V2i(200, 100));
         },
         box(-6, -3, 6, 3)},
        {"fov is only read for perspective",
         [](Camera& c)
         {
             // The projection defaults to orthographic, so neither the angle nor the focal length
             // scales the rectangle.
             c.parameters()["projection:fov"] = new FloatData(30.0f);
             c.setFocalLength(3.0f);
         },
         box(-1, -1, 1, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        expectBox(makeCamera(c.setup)->defaultApertureRect(), c.expected);
    }
}

TEST(CameraFramingTest, ApertureDefaultsFollowTheRect)
{
    CameraPtr camera = new Camera;
    camera->parameters()["screenWindow"] = new Box2fData(box(-2, -1, 3, 4));
    // The aperture is the rectangle's size, 3 - (-2) by 4 - (-1), and the offset is its centre,
    // (-2 + 3) / 2 and (-1 + 4) / 2.
    EXPECT_EQ(camera->getAperture(), Imath::V2f(5, 5));
    EXPECT_EQ(camera->getApertureOffset(), Imath::V2f(0.5f, 1.5f));

    camera = new Camera;
    camera->setResolution(Imath::V2i(640, 480));
    EXPECT_EQ(camera->getAperture(), Imath::V2f(2 * g_fourThirds, 2));
    EXPECT_EQ(camera->getApertureOffset(), Imath::V2f(0, 0));

    // A stored aperture wins over the rectangle.
    camera->setAperture(Imath::V2f(36, 24));
    camera->setApertureOffset(Imath::V2f(1, 2));
    EXPECT_EQ(camera->getAperture(), Imath::V2f(36, 24));
    EXPECT_EQ(camera->getApertureOffset(), Imath::V2f(1, 2));
}

TEST(CameraFramingTest, FitWindow)
{
    struct Case
    {
        Imath::Box2f window;
        // An int rather than the enumeration, so the table can hold values such as 7 and -1 that
        // have no name.
        int fitMode;
        float aspect;
        Imath::Box2f expected;
    };
    // 1 wide and 0.5 high, so its aspect is 2. For aspect 1, matching the width makes the height 1
    // / 1 = 1, and matching the height makes the width 0.5 x 1 = 0.5, both about the centre.
    const Imath::Box2f wide = box(-0.5f, -0.25f, 0.5f, 0.25f);
    // 2 x 1 about the centre (2, 2.5). At aspect 4, Enclose keeps the height and widens to 4, x
    // from 0 to 4; Crop keeps the width and cuts the height to 2 / 4 = 0.5, y from 2.25 to 2.75.
    const Imath::Box2f offCentre = box(1, 2, 3, 3);
    // Enclose matches the width when the window's aspect is greater than the target and the height
    // otherwise; Crop does the reverse, and modes outside the enumeration act as Crop. A window
    // with no height, counted as aspect 1, is wider than 0.5, so Enclose makes it 2 / 0.5 = 4 high
    // while Crop makes it 0 x 0.5 = 0 wide.
    const std::vector<Case> cases = {
        {wide, Camera::MatchWidth, 1, box(-0.5f, -0.5f, 0.5f, 0.5f)},
        {wide, Camera::MatchHeight, 1, box(-0.25f, -0.25f, 0.25f, 0.25f)},
        {wide, Camera::Enclose, 1, box(-0.5f, -0.5f, 0.5f, 0.5f)},
        {wide, Camera::Crop, 1, box(-0.25f, -0.25f, 0.25f, 0.25f)},
        {wide, Camera::Stretch, 1, wide},
        {wide, 7, 1, box(-0.25f, -0.25f, 0.25f, 0.25f)},
        {wide, -1, 1, box(-0.25f, -0.25f, 0.25f, 0.25f)},
        // The window's own aspect (2) equals the target's: not strictly greater.
        {wide, Camera::Enclose, 2, wide},
        {wide, Camera::Crop, 2, wide},
        // Aspect 0 divides by 1 instead: the height becomes the width.
        {box(0, 0, 2, 1), Camera::MatchWidth, 0, box(0, -0.5f, 2, 1.5f)},
        {offCentre, Camera::MatchHeight, 4, box(0, 2, 4, 3)},
        {offCentre, Camera::Enclose, 4, box(0, 2, 4, 3)},
        {offCentre, Camera::Crop, 4, box(1, 2.25f, 3, 2.75f)},
        {offCentre, Camera::MatchWidth, 0.5f, box(1, 0.5f, 3, 4.5f)},
        // A window of no height has aspect 1.
        {box(0, 0, 2, 0), Camera::Enclose, 0.5f, box(0, -2, 2, 2)},
        {box(0, 0, 2, 0), Camera::Crop, 0.5f, box(1, 0, 1, 0)},
        // An empty window has no extent and its corners' mean (0) as its centre.
        {Imath::Box2f(), Camera::MatchWidth, 2, box(g_floatMax, 0, -g_floatMax, 0)},
        {Imath::Box2f(), Camera::Enclose, 2, box(0, g_floatMax, 0, -g_floatMax)},
        // MatchWidth divides and halves in double and rounds once: 0.1f - 1/6 is
        // -0.06666666517... in double, whose nearest float is -0.0666666627f; dividing and
        // halving in single precision first would give -0.0666666701f.
        {box(0, 0, 1, 0.2f), Camera::MatchWidth, 3, box(0, -0.0666666627f, 1, 0.266666681f)},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        expectBox(Camera::fitWindow(c.window, Camera::FilmFit(c.fitMode), c.aspect), c.expected);
    }
}

TEST(CameraFramingTest, FrustumWithAGivenAspect)
{
    struct Case
    {
        const char* description;
        CameraSetup setup;
        Camera::FilmFit fitMode;
        float aspect;
        Imath::Box2f expected;
    };
    // An aperture that is zero, negative, infinite or not a number leaves a half extent of 1e-16
    // on that axis alone; the other axis keeps its size. The last row fits a 2 x 2 window to
    // aspect 0.5 by its height: the width becomes 2 x 0.5 = 1.
    const std::vector<Case> cases = {
        {"default camera", [](Camera&) {}, Camera::Stretch, 1, box(-1, -1, 1, 1)},
        // The offset is added before the division by the focal length.
        {"perspective with offset",
         [](Camera& c)
         {
             // Aperture 2 x 1 reaches -1 to 1 across; moved by 0.2 and divided by 2 that is -0.4
             // to 0.6. Dividing first would give -0.3 to 0.7.
             c.setProjection("perspective");
             c.setAperture(Imath::V2f(2, 1));
             c.setFocalLength(2);
             c.setApertureOffset(Imath::V2f(0.2f, 0));
         },
         Camera::Stretch, 1, box(-0.4f, -0.25f, 0.6f, 0.25f)},
        {"orthographic ignores the focal length",
         [](Camera& c)
         {
             c.setAperture(Imath::V2f(2, 1));
             c.setFocalLength(2);
         },
         Camera::Stretch, 1, box(-1, -0.5f, 1, 0.5f)},
        {"perspective with focal length 0 is not divided",
         [](Camera& c)
         {
             // Dividing by zero would send the edges to infinity, so the division is skipped and
             // the window stays as the aperture gives it.
             c.setProjection("perspective");
             c.setAperture(Imath::V2f(2, 1));
             c.setFocalLength(0);
         },
         Camera::Stretch, 1, box(-1, -0.5f, 1, 0.5f)},
        {"zero aperture", [](Camera& c) { c.setAperture(Imath::V2f(0, 0)); }, Camera::Stretch, 1,
         box(-1e-16f, -1e-16f, 1e-16f, 1e-16f)},
        {"negative and not-a-number aperture", [](Camera& c) { c.setAperture(Imath::V2f(-2, g_nan)); },
         Camera::Stretch, 1, box(-1e-16f, -1e-16f, 1e-16f, 1e-16f)},
        {"infinite aperture", [](Camera& c) { c.setAperture(Imath::V2f(g_infinity, 2)); }, Camera::Stretch, 1,
         box(-1e-16f, -1, 1e-16f, 1)},
        {"zero aperture keeps its offset",
         [](Camera& c)
         {
             // Single precision cannot hold 1 plus or minus 1e-16, so both x edges round to 1,
             // while the y edges around 0 keep the tiny extent.
             c.setAperture(Imath::V2f(0, 0));
             c.setApertureOffset(Imath::V2f(1, 0));
         },
         Camera::Stretch, 1, box(1, -1e-16f, 1, 1e-16f)},
        {"offsets that are not finite count as 0",
         [](Camera& c) { c.setApertureOffset(Imath::V2f(g_nan, -g_infinity)); }, Camera::Stretch, 1,
         box(-1, -1, 1, 1)},
        {"fitted by the given mode and aspect", [](Camera& c) { c.setAperture(Imath::V2f(2, 2)); },
         Camera::MatchHeight, 0.5f, box(-0.5f, -1, 0.5f, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        expectBox(makeCamera(c.setup)->frustum(c.fitMode, c.aspect), c.expected);
    }

    // A focal length that is not a number divides like any other.
    CameraPtr camera = new Camera;
    // Needed because an orthographic camera ignores the focal length and would return ordinary
    // numbers.
    camera->setProjection("perspective");
    camera->setFocalLength(g_nan);
    EXPECT_TRUE(std::isnan(camera->frustum(Camera::Stretch, 1).min.x));
}

// Without arguments, frustum takes the stored film fit and the aspect of the render image, width x
// pixel aspect ratio / height. A new camera mixes two defaults: its aperture comes from a square
// rectangle, its aspect from 640 x 480, so the window of width 2 gets a height of 2 / (4 / 3) =
// 1.5.
TEST(CameraFramingTest, FrustumFromTheRenderResolution)
{
    struct Case
    {
        const char* description;
        CameraSetup setup;
        Imath::Box2f expected;
    };
    const std::vector<Case> cases = {
        // Film fit MatchWidth, aspect 640 / 480.
        {"default camera", [](Camera&) {}, box(-1, -0.75f, 1, 0.75f)},
        {"tall image",
         [](Camera& c)
         {
             // Aspect 100 / 200 = 0.5 with the width kept at 2 gives a height of 2 / 0.5 = 4.
             c.setAperture(Imath::V2f(2, 2));
             c.setResolution(Imath::V2i(100, 200));
         },
         box(-1, -2, 1, 2)},
        {"tall image matching the height",
         [](Camera& c)
         {
             c.setAperture(Imath::V2f(2, 2));
             c.setResolution(Imath::V2i(100, 200));
             c.setFilmFit(Camera::MatchHeight);
         },
         box(-0.5f, -1, 0.5f, 1)},
        {"pixel aspect ratio squares the image",
         [](Camera& c)
         {
             c.setAperture(Imath::V2f(2, 2));
             c.setResolution(Imath::V2i(100, 200));
             c.setPixelAspectRatio(2);
         },
         box(-1, -1, 1, 1)},
        // The multiplier gives a 1 x 1 render, so the aspect is 1.
        {"resolution multiplier 0",
         [](Camera& c)
         {
             c.setAperture(Imath::V2f(2, 2));
             c.setResolution(Imath::V2i(100, 200));
             c.setResolutionMultiplier(0);
         },
         box(-1, -1, 1, 1)},
        // A stored mode outside the enumeration's names comes back as it is and fits as Crop.
        {"unknown film fit",
         [](Camera& c)
         {
             c.setAperture(Imath::V2f(2, 2));
             c.setResolution(Imath::V2i(100, 200));
             // Written straight into the map as a plain number. Crop sees a window of aspect 1,
             // wider than 0.5, and keeps its height, so the width drops to 1.
             c.parameters()["filmFit"] = new Zedra::IntData(100);
         },
         box(-0.5f, -1, 0.5f, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        expectBox(makeCamera(c.setup)->frustum(), c.expected);
    }
    CameraPtr camera = new Camera;
    // The mode passed below wins over this stored one, which would have given x from -4/3 to 4/3.
    camera->setFilmFit(Camera::MatchHeight);
    expectBox(camera->frustum(Camera::MatchWidth), box(-1, -0.75f, 1, 0.75f));
}

TEST(CameraFramingTest, RenderResolution)
{
    struct Case
    {
        Imath::V2i resolution;
        float multiplier;
        Imath::V2i expected;
    };
    // Products truncate: 641 x 0.5 = 320.5 becomes 320, and 3 x 0.33 = 0.99 becomes 0 and is
    // raised to 1. Results that are below 1, not a number or too large for an int also come out as
    // 1, so a render has at least one pixel.
    const std::vector<Case> cases = {
        {{640, 480}, 1, {640, 480}},    {{641, 481}, 0.5f, {320, 240}},
        {{100, 200}, 1.5f, {150, 300}}, {{640, 480}, 0, {1, 1}},
        {{640, 480}, -1, {1, 1}},       {{3, 3}, 0.33f, {1, 1}},
        {{0, -5}, 1, {1, 1}},           {{640, 480}, g_nan, {1, 1}},
        {{640, 480}, 1e30f, {1, 1}},    {{640, 480}, g_infinity, {1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.resolution << " x " << c.multiplier);
        CameraPtr camera = new Camera;
        camera->setResolution(c.resolution);
        camera->setResolutionMultiplier(c.multiplier);
        EXPECT_EQ(camera->renderResolution(), c.expected);
    }
    EXPECT_EQ(CameraPtr(new Camera)->renderResolution(), Imath::V2i(640, 480));
}

TEST(CameraFramingTest, RenderRegion)
{
    // The amounts are fractions of the render size: 0.1 x 640 = 64 pixels at the left and right,
    // 0.05 x 480 = 24 at the top and bottom.
    const auto overscan = [](Camera& c)
    {
        c.setOverscan(true);
        c.setOverscanLeft(0.1f);
        c.setOverscanRight(0.1f);
        c.setOverscanTop(0.05f);
        c.setOverscanBottom(0.05f);
    };
    struct Case
    {
        const char* description;
        CameraSetup setup;
        Imath::Box2i expected;
    };
    const auto region = [](int minX, int minY, int maxX, int maxY)
    { return Imath::Box2i(Imath::V2i(minX, minY), Imath::V2i(maxX, maxY)); };
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();
    const std::vector<Case> cases = {
        {"default camera", [](Camera&) {}, region(0, 0, 640, 480)},
        {"overscan", overscan, region(-64, -24, 704, 504)},
        {"overscan off ignores the amounts",
         [&](Camera& c)
         {
             overscan(c);
             c.setOverscan(false);
         },
         region(0, 0, 640, 480)},
        {"overscan amounts truncate toward zero",
         [](Camera& c)
         {
             // Left: 10 x 0.19 = 1.9 truncates to 1, so the region starts at -1. Right: -1.9
             // truncates to -1 and pulls the edge in from 10 to 9.
             c.setResolution(Imath::V2i(10, 10));
             c.setOverscan(true);
             c.setOverscanLeft(0.19f);
             c.setOverscanRight(-0.19f);
         },
         region(-1, 0, 9, 10)},
        {"overscan follows the resolution multiplier",
         [&](Camera& c)
         {
             overscan(c);
             c.setResolutionMultiplier(0.5f);
         },
         region(-32, -12, 352, 252)},
        // y runs down in the crop window and up in the region: this is the upper left part.
        {"crop window", [](Camera& c) { c.setCropWindow(box(0, 0, 0.5f, 0.25f)); }, region(0, 360, 320, 480)},
        // 5 x 0.1 and 5 x 0.9 are 0.5 and 4.5 as floats, and round away from zero.
        {"crop rounds halves away from zero",
         [](Camera& c)
         {
             // Rounding comes before the flip of y: 4.5 becomes 5 and 5 - 5 = 0 is the lower edge,
             // 0.5 becomes 1 and 5 - 1 = 4 the upper. Flipping first would give 0.5 and 4.5, which
             // round to 1 and 5.
             c.setResolution(Imath::V2i(5, 5));
             c.setCropWindow(box(0.1f, 0.1f, 0.9f, 0.9f));
         },
         region(1, 0, 5, 4)},
        // The crop is measured against the image, so it trims the overscan outside it.
        {"crop trims overscan",
         [&](Camera& c)
         {
             // -0.05 x 640 = -32 lies inside the overscan edge at -64, so the crop decides the
             // left side; the other edges are cut back to the image.
             overscan(c);
             c.setCropWindow(box(-0.05f, 0, 1, 1));
         },
         region(-32, 0, 640, 480)},
        {"crop beyond the overscan keeps the overscan",
         [&](Camera& c)
         {
             overscan(c);
             c.setCropWindow(box(-1, -1, 2, 2));
         },
         region(-64, -24, 704, 504)},
        {"crop outside the image gives an empty region",
         [](Camera& c) { c.setCropWindow(box(1.5f, 0, 2, 1)); }, region(960, 0, 640, 480)},
        // An empty box stored as the crop window lies beyond every edge.
        {"empty crop window", [](Camera& c) { c.setCropWindow(Imath::Box2f()); },
         region(intMax, intMax, intMin, intMin)},
        {"crop window of the wrong type is ignored",
         [](Camera& c) { c.parameters()["cropWindow"] = new V2fData(Imath::V2f(0.5f)); },
         region(0, 0, 640, 480)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        const Imath::Box2i actual = makeCamera(c.setup)->renderRegion();
        // The corners are compared one by one because an empty region has an expected form too:
        // the crop from 1.5 starts at 960 while the right edge stays at 640.
        EXPECT_EQ(actual.min, c.expected.min);
        EXPECT_EQ(actual.max, c.expected.max);
    }
}

// Overscan that does not fit an int throws instead of being clamped; compare the empty crop window
// above, whose huge corners end at the integer limits. A crop edge that is not a number throws as
// well.
TEST(CameraFramingTest, RenderRegionRefusesValuesItCannotHold)
{
    const std::vector<std::pair<const char*, CameraSetup>> cases = {
        {"overscan not a number",
         [](Camera& c)
         {
             // Overscan has to be on, since the amounts are ignored otherwise and nothing would
             // throw.
             c.setOverscan(true);
             c.setOverscanTop(g_nan);
         }},
        {"overscan beyond the integer range",
         [](Camera& c)
         {
             c.setOverscan(true);
             c.setOverscanLeft(1e10f);
         }},
        {"infinite overscan",
         [](Camera& c)
         {
             c.setOverscan(true);
             c.setOverscanBottom(g_infinity);
         }},
        {"crop not a number", [](Camera& c) { c.setCropWindow(box(0, g_nan, 1, 1)); }},
    };
    for (const auto& [description, setup] : cases)
    {
        SCOPED_TRACE(description);
        CameraPtr camera = makeCamera(setup);
        // Caught by hand instead of with EXPECT_THROW so that the message can be checked too:
        // rfind from position 0 succeeds only when the text starts with the method's name.
        try
        {
            camera->renderRegion();
            ADD_FAILURE() << "no exception";
        }
        catch (const Zedra::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()).rfind("Camera::renderRegion : ", 0), 0u) << e.what();
        }
    }
}

TEST(CameraFramingTest, FieldOfViewAndFocalLength)
{
    struct Case
    {
        Imath::V2f aperture;
        float focalLength;
        Imath::V2f fieldOfView;
    };
    // 2 atan(0.5 aperture / focal length), in degrees.
    const std::vector<Case> cases = {
        {{2, 2}, 1, {90, 90}},
        {{2, 1.1547005f}, 1, {90, 60}},           // tan(30 degrees) = 0.57735027
        {{36, 24}, 50, {39.597752f, 26.991467f}}, // atan(0.36) = 0.34555558, atan(0.24) = 0.23554498
        {{2, 2}, -1, {-90, -90}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.aperture << " / " << c.focalLength);
        CameraPtr camera = new Camera;
        camera->setAperture(c.aperture);
        camera->setFocalLength(c.focalLength);
        const Imath::V2f fieldOfView = camera->calculateFieldOfView();
        EXPECT_NEAR(fieldOfView.x, c.fieldOfView.x, 1e-4);
        EXPECT_NEAR(fieldOfView.y, c.fieldOfView.y, 1e-4);

        // Only the horizontal aperture sets the focal length back.
        camera->setFocalLength(1234);
        // For the third row the inverse is 0.5 x 36 / tan(19.8 degrees) = 18 / 0.36 = 50. The 1234
        // set before makes sure an unchanged focal length cannot pass.
        camera->setFocalLengthFromFieldOfView(c.fieldOfView.x);
        EXPECT_NEAR(camera->getFocalLength(), c.focalLength, 1e-4 * std::abs(c.focalLength));
    }
    // The default camera sees 90 degrees both ways, exactly.
    EXPECT_EQ(CameraPtr(new Camera)->calculateFieldOfView(), Imath::V2f(90, 90));
    CameraPtr camera = new Camera;
    camera->setFocalLengthFromFieldOfView(90);
    EXPECT_EQ(camera->getFocalLength(), 1.0f);
}

TEST(CameraFramingTest, InterpolationMakesANewCamera)
{
    CameraPtr a = new Camera;
    a->setProjection("perspective");
    a->setFocalLength(1);
    a->setResolution(Imath::V2i(640, 480));
    a->parameters()["custom"] = new FloatData(10);
    a->blindData()->writable()["weight"] = new FloatData(0);
    CameraPtr b = new Camera;
    b->setProjection("orthographic");
    b->setFocalLength(3);
    b->setResolution(Imath::V2i(1920, 1080));
    b->parameters()["custom"] = new FloatData(20);
    b->parameters()["onlyInB"] = new FloatData(5);
    b->blindData()->writable()["weight"] = new FloatData(4);
    // Snapshots taken beforehand, to show later that neither input was changed.
    const CameraPtr aBefore = a->copy();
    const CameraPtr bBefore = b->copy();

    CameraPtr result = runTimeCast<Camera>(linearObjectInterpolation(a.get(), b.get(), 0.5));
    ASSERT_TRUE(result);
    EXPECT_NE(result.get(), a.get());
    EXPECT_EQ(result->getFocalLength(), 2.0f);
    EXPECT_EQ(result->parametersData()->member<FloatData>("custom")->readable(), 15.0f);
    // What cannot be interpolated comes from the first camera; entries only in the second are not
    // taken.
    EXPECT_EQ(result->getProjection(), "perspective");
    // An interpolated resolution would have been 1280 x 780.
    EXPECT_EQ(result->getResolution(), Imath::V2i(640, 480));
    EXPECT_EQ(result->parameters().count("onlyInB"), 0u);
    EXPECT_EQ(result->blindData()->member<FloatData>("weight")->readable(), 2.0f);

    EXPECT_TRUE(a->isEqualTo(aBefore.get()));
    EXPECT_TRUE(b->isEqualTo(bBefore.get()));
    // Edits to the result must not reach the first camera, even though some of the result's values
    // were taken from it.
    result->setFocalLength(100);
    result->parameters()["custom"] = new FloatData(-1);
    EXPECT_TRUE(a->isEqualTo(aBefore.get()));

    CameraPtr atEnd = runTimeCast<Camera>(linearObjectInterpolation(a.get(), b.get(), 1.0));
    ASSERT_TRUE(atEnd);
    EXPECT_EQ(atEnd->getFocalLength(), 3.0f);
}
