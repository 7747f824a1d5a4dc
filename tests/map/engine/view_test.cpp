/*
 * Exercises the map view's camera: the limits on its settings and the conversions between screen
 * pixels, ground meters and longitude/latitude. Setters take new values and update() then settles
 * them, so the tests call it before they read a tilt, a change report or a conversion. Expected
 * distances come from the Web Mercator world width and 256-pixel tiles: at zoom z a tile spans C /
 * 2^z meters. Screen positions count from the top left corner, ground offsets from the view's
 * position.
 */
#include "map/engine/map_projection.h"
#include "map/engine/stops.h"
#include "map/engine/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace MapEngine;

namespace
{
// Half of C: projected x and y run from -H to H around the world's centre.
constexpr double H = 20037508.342789244;
constexpr double C = 40075016.68557849;

View makeView(CameraType type, float zoom, float tilt, float roll, double lng, double lat)
{
    View view(800, 600);
    view.setCameraType(type);
    view.setZoom(zoom);
    view.setPitch(tilt);
    view.setRoll(roll);
    view.setCenterLngLat(lng, lat);
    view.update();
    return view;
}
} // namespace

TEST(View, ConstructionAndSetters)
{
    View view(800, 600);
    EXPECT_NEAR(view.getZoom(), std::log2(5.125), 1e-6);
    EXPECT_NEAR(view.getZoom(), 2.3576, 1e-4);
    EXPECT_EQ(view.getPosition(), glm::dvec2(0.0, 0.0));
    EXPECT_FLOAT_EQ(view.getAspect(), 800.0f / 600.0f);

    // Sizes below 1 are raised to 1, which keeps the aspect ratio finite.
    View tiny(0, -5);
    EXPECT_EQ(tiny.getWidth(), 1);
    EXPECT_EQ(tiny.getHeight(), 1);

    // x wraps by whole worlds: 1.75 C less 2 C is -0.25 C.
    view.setPosition(C * 1.75, 0.0);
    EXPECT_DOUBLE_EQ(view.getPosition().x, -0.25 * C);

    // Pulled down until the viewport's top edge meets the world's.
    view.setPosition(0.0, 3e7);
    // 400 pixels, half the view's width, in meters. At zoom 2.3576 a pixel is about 30545 m, so
    // the radius is about 12.2 million m and y comes down from 3e7 to about 7.8 million.
    double radius = 400.0 / (256.0 / (std::exp2(-double(view.getZoom())) * C));
    EXPECT_NEAR(view.getPosition().y + radius, 20037508.343038812, 1e-6);

    // Roll is kept within one turn: -0.5 + 2 pi = 5.7832, and 7 - 2 pi = 0.7168.
    view.setRoll(-0.5f);
    EXPECT_FLOAT_EQ(view.getRoll(), 5.7831855f);
    view.setRoll(7.0f);
    EXPECT_FLOAT_EQ(view.getRoll(), 0.7168145f);

    // The zoom limits are themselves limited to 0 and 20.5, and a later zoom of 40 stops at the
    // maximum in force.
    view.setMaxZoom(30.0f);
    EXPECT_EQ(view.getMaxZoom(), 20.5f);
    view.setMinZoom(-3.0f);
    EXPECT_EQ(view.getMinZoom(), 0.0f);
    view.setZoom(40.0f);
    EXPECT_EQ(view.getZoom(), 20.5f);

    // Outside values that would poison every matrix are ignored.
    view.setZoom(NAN);
    view.setPosition(INFINITY, 0.0);
    view.setPosition(0.0, NAN);
    EXPECT_EQ(view.getZoom(), 20.5f);
    EXPECT_TRUE(std::isfinite(view.getPosition().x) && std::isfinite(view.getPosition().y));
}

TEST(View, UpdateClampsTiltAndReportsChanges)
{
    View view(800, 600);
    view.setPitch(2.0f);
    view.update();
    EXPECT_EQ(view.getPitch(), 1.5707964f);
    EXPECT_TRUE(view.changedOnLastUpdate());
    // Nothing was set since the previous update, so this one must report no change.
    view.update();
    EXPECT_FALSE(view.changedOnLastUpdate());
    view.translate(10.0, 0.0);
    view.update();
    EXPECT_TRUE(view.changedOnLastUpdate());

    view.setPitch(-1.0f);
    view.update();
    EXPECT_EQ(view.getPitch(), 0.0f);

    // Maximum tilt by zoom.
    auto stops = std::make_shared<Stops>();
    // Stop values are in degrees while pitch is in radians: the single frame allows 30 degrees, so
    // a pitch of 1.0 is cut to about 0.5236.
    stops->frames.push_back(Stops::Frame{0.0f, 30.0f});
    SceneCamera camera;
    camera.maxTiltStops = stops;
    view.setCamera(camera);
    view.setPitch(1.0f);
    view.update();
    EXPECT_FLOAT_EQ(view.getPitch(), 30.0f * 0.017453292f);

    ViewState state = view.getState();
    EXPECT_EQ(state.zoom, view.getZoom());
    EXPECT_EQ(state.tileSize, 256.0f);
    EXPECT_FLOAT_EQ(state.fractionalZoom, view.getZoom() - std::floor(view.getZoom()));
    EXPECT_EQ(state.viewportSize, glm::vec2(800.0f, 600.0f));
}

// An isometric camera takes over the oblique axis but leaves vanishing point and field of view as
// they were. A perspective camera takes both of those.
TEST(View, SetCameraTakesWhatEachTypeUses)
{
    View view(800, 600);
    SceneCamera iso;
    iso.type = CameraType::isometric;
    iso.obliqueAxis = {0.5f, 2.0f};
    iso.vanishingPoint = {9.0f, 9.0f};
    iso.fieldOfView = 1.0f;
    iso.maxTilt = 45.0f;
    view.setCamera(iso);
    EXPECT_EQ(view.getCameraType(), CameraType::isometric);
    EXPECT_EQ(view.getObliqueAxis(), glm::vec2(0.5f, 2.0f));
    EXPECT_EQ(view.getVanishingPoint(), glm::vec2(0.0f, 0.0f));
    EXPECT_EQ(view.getFieldOfView(), 0.7853982f);
    EXPECT_EQ(view.getMaxTilt(), 45.0f);

    // The type is left at its default, perspective. The maximum tilt returns to 90, so the 45 of
    // the previous camera does not linger.
    SceneCamera perspective;
    perspective.vanishingPoint = {3.0f, -4.0f};
    perspective.fieldOfView = 1.0f;
    view.setCamera(perspective);
    EXPECT_EQ(view.getCameraType(), CameraType::perspective);
    EXPECT_EQ(view.getVanishingPoint(), glm::vec2(3.0f, -4.0f));
    EXPECT_EQ(view.getFieldOfView(), 1.0f);
    EXPECT_EQ(view.getMaxTilt(), 90.0f);

    EXPECT_NEAR(focalLengthToFieldOfView(fieldOfViewToFocalLength(0.9f)), 0.9f, 1e-6f);
    // A focal length of 1 means a half angle of 45 degrees, hence a full angle of pi / 2.
    EXPECT_NEAR(focalLengthToFieldOfView(1.0f), 3.14159265f / 2.0f, 1e-6f);
}

TEST(View, GroundPlaneAndHorizon)
{
    View view = makeView(CameraType::perspective, 15.0f, 1.3f, 0.4f, 8.54, 47.37);
    // Above the horizon: t < 0 and the offset is exactly 127 tile widths from the eye.
    double x = 400.0, y = 0.0;
    double t = view.screenToGroundPlane(x, y);
    EXPECT_LT(t, 0.0);
    glm::vec3 eye = view.getEye();
    double distance = std::hypot(x - eye.x, y - eye.y);
    EXPECT_NEAR(distance, 127.0 * C * std::exp2(-15.0), 1e-3);

    // The viewport centre of an untilted view is the position.
    View flat = makeView(CameraType::flat, 12.0f, 0.0f, 0.0f, 8.54, 47.37);
    // As above, the call overwrites the pixel with the offset from the view's position, here about
    // zero.
    float cx = 400.0f, cy = 300.0f;
    EXPECT_GE(flat.screenToGroundPlane(cx, cy), 0.0f);
    EXPECT_NEAR(cx, 0.0f, 1e-2f);
    EXPECT_NEAR(cy, 0.0f, 1e-2f);

    MapProjection::BoundingBox bounds = flat.getBoundsRect();
    glm::dvec2 size = bounds.max - bounds.min;
    // At zoom 12 a pixel covers about 38.22 m, so 600 rows span about 22931 m; pixelsPerMeter() is
    // the inverse, about 0.0262.
    EXPECT_NEAR(size.y, 600.0 * C * std::exp2(-12.0) / 256.0, 1e-3);
    EXPECT_NEAR(size.x / size.y, 800.0 / 600.0, 1e-5);
    EXPECT_NEAR(flat.pixelsPerMeter(), 256.0 / (C * std::exp2(-12.0)), 1e-6);
}

TEST(View, LngLatToScreenRoundTrips)
{
    struct ViewCase
    {
        CameraType type;
        float tilt;
        float roll;
    };
    const ViewCase cases[] = {
        {CameraType::flat, 0.0f, 0.0f},        {CameraType::perspective, 0.0f, 0.0f},
        {CameraType::perspective, 0.9f, 0.7f}, {CameraType::perspective, 1.2f, 3.5f},
        {CameraType::isometric, 0.0f, 1.0f},
    };
    for (const ViewCase& c : cases)
    {
        View view = makeView(c.type, 14.0f, c.tilt, c.roll, 8.54, 47.37);
        // Starts as true so that the check below fails unless the call clears it.
        bool outside = true;
        glm::vec2 centre = view.lngLatToScreenPosition(8.54, 47.37, outside);
        EXPECT_FALSE(outside);
        EXPECT_NEAR(centre.x, 400.0f, 0.05f);
        EXPECT_NEAR(centre.y, 300.0f, 0.05f);

        // All four pixels lie below the centre row, where even the tilted cameras still look at
        // the ground.
        for (glm::vec2 pixel : {glm::vec2(100, 500), glm::vec2(700, 550), glm::vec2(400, 400), glm::vec2(650, 320)})
        {
            bool hit = false;
            glm::dvec2 lngLat = view.screenPositionToLngLat(pixel.x, pixel.y, hit);
            ASSERT_TRUE(hit);
            glm::vec2 back = view.lngLatToScreenPosition(lngLat.x, lngLat.y, outside);
            EXPECT_FALSE(outside);
            EXPECT_NEAR(back.x, pixel.x, 0.5f) << int(c.type) << " " << c.tilt;
            EXPECT_NEAR(back.y, pixel.y, 0.5f) << int(c.type) << " " << c.tilt;
        }
    }

    // Points off screen: outside, and clipped onto the border when asked.
    View view = makeView(CameraType::flat, 14.0f, 0.0f, 0.0f, 8.54, 47.37);
    bool outside = false;
    // The target has the centre's latitude but lies far to the east, so clipping puts it on the
    // right border at half height.
    glm::vec2 far = view.lngLatToScreenPosition(20.0, 47.37, outside, true);
    EXPECT_TRUE(outside);
    EXPECT_NEAR(far.x, 800.0f, 1e-3f);
    EXPECT_NEAR(far.y, 300.0f, 1.0f);
}

TEST(View, LongitudesWrapIntoTheWorld)
{
    View view = makeView(CameraType::flat, 4.0f, 0.0f, 0.0f, 170.0, 0.0);
    bool outside = true;
    // 190 degrees is the same meridian as -170, 20 degrees east of the centre. At zoom 4 a pixel
    // covers about 0.088 degrees, so it appears near x = 628.
    glm::vec2 pixel = view.lngLatToScreenPosition(190.0, 0.0, outside);
    EXPECT_FALSE(outside);
    EXPECT_GT(pixel.x, 400.0f);
    bool hit = false;
    glm::dvec2 lngLat = view.screenPositionToLngLat(pixel.x, pixel.y, hit);
    EXPECT_NEAR(lngLat.x, -170.0, 1e-3);

    // The point is 10 m inside the western edge of the world. Measured across the antimeridian it
    // is about 1113205 m east of the view, and that short way is expected instead of nearly a
    // whole world to the west.
    glm::dvec2 relative = view.getRelativeMeters(-H + 10.0, 0.0);
    EXPECT_GT(relative.x, 0.0);
    EXPECT_LT(relative.x, H);
}
