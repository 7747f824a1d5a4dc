#include "map/engine/view.h"
#include "map/scene/map.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace MapEngine;

// The camera side of the map facade, without GL: nothing here resizes or renders, so the map
// makes no GL call.
namespace
{
constexpr uint32_t kLoading = MapState::sceneLoading;
constexpr uint32_t kLoadingMoving = MapState::sceneLoading | MapState::cameraMoving | MapState::viewChanging;

struct Listener
{
    std::vector<bool> heard;
    void Attach(Map& map)
    {
        map.setCameraAnimationListener([this](bool finished) { heard.push_back(finished); });
    }
};
} // namespace

// Before a scene is loaded every update says so, plus the camera bits while a move runs; a move
// of duration 0 ends in the next update, which reports no motion.
TEST(Map, StateBitsBeforeAScene)
{
    Map map;
    EXPECT_EQ(map.update(0.016f), kLoading);

    map.setCameraPositionEased(CameraPosition{10.0, 20.0, 8.0f, 0.0f, 0.0f}, 1.0f, EaseType::cubic);
    EXPECT_EQ(map.update(0.016f), kLoadingMoving);
    EXPECT_EQ(map.update(0.5f), kLoadingMoving);
    EXPECT_EQ(map.update(0.5f), kLoading);
    EXPECT_EQ(map.update(0.016f), kLoading);

    map.setCameraPositionEased(CameraPosition{30.0, -20.0, 6.0f, 0.0f, 0.0f}, 0.0f, EaseType::cubic);
    EXPECT_EQ(map.update(0.016f), kLoading);
    double longitude = 0.0, latitude = 0.0;
    map.getPosition(longitude, latitude);
    EXPECT_NEAR(longitude, 30.0, 1e-9);
    EXPECT_NEAR(latitude, -20.0, 1e-9);
    EXPECT_EQ(map.getZoom(), 6.0f);

    // A fling moves the camera too.
    map.handleFlingGesture(400.0f, 300.0f, 2000.0f, 0.0f);
    EXPECT_EQ(map.update(0.016f), kLoadingMoving);
}

// The first update after a start applies progress 0 whatever its step; a clock that runs back or
// gives no number moves nothing.
TEST(Map, FirstUpdateAppliesProgressZero)
{
    for (const float dt : {0.0f, 0.016f, 100.0f, -5.0f, NAN})
    {
        Map map;
        map.setPosition(0.0, 0.0);
        map.setZoom(5.0f);
        map.setCameraPositionEased(CameraPosition{40.0, 0.0, 5.0f, 0.0f, 0.0f}, 2.0f, EaseType::linear);
        map.update(dt);
        double longitude = 1.0, latitude = 1.0;
        map.getPosition(longitude, latitude);
        EXPECT_NEAR(longitude, 0.0, 1e-9) << dt;
        map.update(1.0f);
        map.getPosition(longitude, latitude);
        EXPECT_NEAR(longitude, 20.0, 1e-9) << dt;
    }
}

// A new move, a camera setter or a gesture ends a running move without its final step and the
// listener hears false (also when nothing ran); a move that reaches its end tells true.
TEST(Map, CancellingAMove)
{
    const struct
    {
        const char* name;
        void (*interrupt)(Map&);
    } interruptions[] = {
        {"eased move",
         [](Map& map) {
             map.setCameraPositionEased(CameraPosition{0.0, 0.0, 3.0f, 0.0f, 0.0f}, 5.0f, EaseType::linear);
         }},
        {"fly-to",
         [](Map& map) {
             map.flyTo(CameraPosition{0.0, 0.0, 3.0f, 0.0f, 0.0f}, 5.0f, 1.0f);
         }},
        {"pan", [](Map& map) { map.handlePanGesture(0.0f, 0.0f, 0.0f, 0.0f); }},
        {"pinch", [](Map& map) { map.handlePinchGesture(400.0f, 300.0f, 1.0f, 0.0f); }},
        {"position", [](Map& map) { map.setPosition(0.0, 0.0); }},
        {"zoom", [](Map& map) { map.setZoom(3.0f); }},
        {"cancel", [](Map& map) { map.cancelCameraAnimation(); }},
    };
    for (const auto& c : interruptions)
    {
        Map map;
        Listener listener;
        listener.Attach(map);
        map.setCameraPositionEased(CameraPosition{60.0, 30.0, 12.0f, 0.0f, 0.0f}, 1.0f, EaseType::linear);
        map.update(0.0f);
        map.update(0.5f);
        c.interrupt(map);
        map.update(0.0f);
        map.update(10.0f);
        double longitude = 0.0, latitude = 0.0;
        map.getPosition(longitude, latitude);
        EXPECT_LT(longitude, 59.0) << c.name;
        EXPECT_NE(map.getZoom(), 12.0f) << c.name;
        ASSERT_GE(listener.heard.size(), 2u) << c.name;
        // Told false by the eased move's own start, false by the interruption.
        EXPECT_FALSE(listener.heard[1]) << c.name;
    }

    Map map;
    Listener listener;
    listener.Attach(map);
    map.setCameraPositionEased(CameraPosition{60.0, 30.0, 12.0f, 0.0f, 0.0f}, 1.0f, EaseType::quintic);
    for (int frame = 0; frame < 5; ++frame)
        map.update(0.5f);
    EXPECT_EQ(listener.heard, (std::vector<bool>{false, true}));
    EXPECT_EQ(map.getZoom(), 12.0f);
}

// The eased move's end: zoom held to the limits, the rotation the shorter way, the tilt as given.
TEST(Map, EasedMoveEnd)
{
    Map map;
    map.setPosition(170.0, 0.0);
    map.setRotation(0.1f);
    map.setCameraPositionEased(CameraPosition{-170.0, 0.0, 25.0f, 6.2f, 0.4f}, 1.0f, EaseType::linear);
    map.update(0.0f);
    map.update(0.5f);
    double longitude = 0.0, latitude = 0.0;
    map.getPosition(longitude, latitude);
    EXPECT_NEAR(std::fabs(longitude), 180.0, 1e-6);
    EXPECT_NEAR(map.getRotation(), 0.1f - 0.18318531f / 2.0f, 1e-5);
    map.update(0.5f);
    map.getPosition(longitude, latitude);
    EXPECT_NEAR(longitude, -170.0, 1e-9);
    EXPECT_EQ(map.getZoom(), map.getMaxZoom());
    EXPECT_NEAR(map.getRotation(), 6.2f, 1e-5);
    EXPECT_FLOAT_EQ(map.getTilt(), 0.4f);
}

// A scroll or pinch of any size keeps the zoom a number within the limits.
TEST(Map, NoPinchMakesTheZoomNaN)
{
    Map map;
    map.setZoom(10.0f);
    for (const float scale : {0.0f, -1.0f, NAN, INFINITY, 1e-30f, 1e30f, 1e-45f})
    {
        map.handlePinchGesture(3.0f, 590.0f, scale, 1e30f);
        for (int frame = 0; frame < 3; ++frame)
            map.update(0.5f);
        EXPECT_TRUE(std::isfinite(map.getZoom())) << scale;
        EXPECT_GE(map.getZoom(), map.getMinZoom()) << scale;
        EXPECT_LE(map.getZoom(), map.getMaxZoom()) << scale;
        double longitude = 0.0, latitude = 0.0;
        map.getPosition(longitude, latitude);
        EXPECT_TRUE(std::isfinite(longitude) && std::isfinite(latitude)) << scale;
    }
}

TEST(Map, EnclosingCameraHoldsBothCorners)
{
    Map map;
    const CameraPosition camera = map.getEnclosingCameraPosition(-10.0, 50.0, 10.0, 40.0, EdgePadding{100, 0, 0, 0});
    EXPECT_EQ(camera.rotation, 0.0f);
    EXPECT_EQ(camera.tilt, 0.0f);
    map.setCameraPosition(camera);
    double x0, y0, x1, y1;
    EXPECT_TRUE(map.lngLatToScreenPosition(-10.0, 50.0, x0, y0));
    EXPECT_TRUE(map.lngLatToScreenPosition(10.0, 40.0, x1, y1));
    // The wider span fills the padded width: from the left padding to the right edge.
    EXPECT_NEAR(x0, 100.0, 0.5);
    EXPECT_NEAR(x1, 800.0, 0.5);
    EXPECT_GE(y0, -0.5);
    EXPECT_LE(y1, 600.5);

    // The update record takes the same path, at once, and tells the listener true.
    Listener listener;
    listener.Attach(map);
    CameraUpdate update;
    update.set = CameraUpdate::setCamera | CameraUpdate::setZoomBy | CameraUpdate::setTilt;
    update.zoomBy = 1.0f;
    update.tilt = 0.2f;
    const float zoom = map.getZoom();
    map.updateCameraPosition(update);
    EXPECT_FLOAT_EQ(map.getZoom(), zoom + 1.0f);
    EXPECT_FLOAT_EQ(map.getTilt(), 0.2f);
    EXPECT_EQ(listener.heard, (std::vector<bool>{false, true}));
}

// A text the scene reader rejects is logged; the scene never becomes ready and the map goes on
// reporting that.
TEST(Map, RejectedSceneStaysLoading)
{
    Map map;
    LogCapture capture;
    map.loadSceneYaml("scene: [unclosed");
    EXPECT_FALSE(capture.entries.empty());
    EXPECT_EQ(map.update(0.016f), kLoading);
    EXPECT_EQ(map.update(0.016f), kLoading);
}
