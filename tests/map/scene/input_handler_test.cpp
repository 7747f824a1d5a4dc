#include "map/engine/view.h"
#include "map/scene/input_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace MapEngine;

namespace
{
// Ground points are found in single precision; at zoom 12 a pixel is about 38 m.
constexpr double kHundredthPixel = 0.4;

// An 800 x 600 view at zoom 12 over a point away from the origin, matrices fresh.
struct Fixture
{
    View view{800, 600};
    InputHandler input{view};

    explicit Fixture(float tilt = 0.0f)
    {
        view.setZoom(12.0f);
        view.setCenterLngLat(13.4, 52.5);
        view.setPitch(tilt);
        view.update();
    }

    // The absolute ground point under a pixel, metres.
    glm::dvec2 GroundAt(float x, float y)
    {
        view.screenToGroundPlane(x, y);
        return view.getPosition() + glm::dvec2(x, y);
    }

    // A pan velocity worth pixelsPerSecond along x at the current zoom.
    glm::vec2 PanWorth(float pixelsPerSecond) const
    {
        return glm::vec2(pixelsPerSecond / (view.pixelsPerMeter() / view.getPixelScale()), 0.0f);
    }
};

void ExpectNear(glm::dvec2 a, glm::dvec2 b, double tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}
} // namespace

// The fling ends at the thresholds, "at most" included, and the velocities stay as they were.
TEST(InputHandler, FlingStopsAtItsThresholds)
{
    Fixture f;
    const float ppm = f.view.pixelsPerMeter() / f.view.getPixelScale();
    glm::vec2 atThreshold = f.PanWorth(InputHandler::kPanStopSpeed);
    while (atThreshold.x * ppm > InputHandler::kPanStopSpeed)
        atThreshold.x = std::nextafter(atThreshold.x, 0.0f);
    glm::vec2 above = atThreshold;
    while (above.x * ppm <= InputHandler::kPanStopSpeed)
        above.x = std::nextafter(above.x, 1e30f);

    const struct
    {
        float zoomVelocity;
        glm::vec2 pan;
        bool moves;
    } cases[] = {
        {0.0f, atThreshold, false}, {0.3f, glm::vec2(0.0f), false},    {-0.3f, atThreshold, false},
        {0.0f, above, true},        {0.30001f, glm::vec2(0.0f), true}, {-0.30001f, glm::vec2(0.0f), true},
    };
    for (const auto& c : cases)
    {
        f.input.setVelocity(c.zoomVelocity, c.pan);
        EXPECT_EQ(f.input.update(0.016f), c.moves) << c.zoomVelocity << " " << c.pan.x;
        if (!c.moves)
        {
            EXPECT_EQ(f.input.getPanVelocity(), c.pan);
            EXPECT_EQ(f.input.getZoomVelocity(), c.zoomVelocity);
        }
    }
}

// Damping takes off rate times dt; a frame as long as the damping time or longer stops the motion
// and never turns it round (the factor would otherwise be 1 - 4 dt < 0).
TEST(InputHandler, DampingNeverReversesAFling)
{
    const struct
    {
        float dt;
        float panFactor;
        float zoomFactor;
    } cases[] = {
        {0.1f, 1.0f - 0.4f, 1.0f - 0.6f},
        {0.25f, 0.0f, 0.0f},
        {1.0f / 6.0f, 1.0f - 4.0f / 6.0f, 0.0f},
        {0.5f, 0.0f, 0.0f},
        {30.0f, 0.0f, 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f},
        {-1.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        Fixture f;
        const glm::dvec2 start = f.view.getPosition();
        const float zoom = f.view.getZoom();
        const glm::vec2 pan = f.PanWorth(1000.0f);
        f.input.setVelocity(2.0f, pan);
        EXPECT_TRUE(f.input.update(c.dt)) << c.dt;
        EXPECT_NEAR(f.input.getPanVelocity().x, pan.x * c.panFactor, std::fabs(pan.x) * 1e-5) << c.dt;
        EXPECT_NEAR(f.input.getZoomVelocity(), 2.0f * c.zoomFactor, 1e-5) << c.dt;
        // Moved by the damped velocity, never backwards, always finite.
        const double moved = f.view.getPosition().x - start.x;
        EXPECT_GE(moved, 0.0) << c.dt;
        EXPECT_TRUE(std::isfinite(f.view.getPosition().x)) << c.dt;
        EXPECT_GE(f.view.getZoom(), zoom) << c.dt;
        if (c.panFactor == 0.0f)
        {
            EXPECT_EQ(moved, 0.0) << c.dt;
        }
    }
}

TEST(InputHandler, PinchZoomsByLog2OfTheScaleAboutThePoint)
{
    {
        // At the centre, scale 2 is exactly one level and no pan.
        Fixture f;
        const glm::dvec2 start = f.view.getPosition();
        f.input.handlePinchGesture(400.0f, 300.0f, 2.0f, 0.0f);
        EXPECT_EQ(f.view.getZoom(), 13.0f);
        ExpectNear(f.view.getPosition(), start, 1e-6);
        EXPECT_EQ(f.input.getZoomVelocity(), 0.0f);
    }
    for (const float scale : {2.0f, 0.8f, 1.2f, 1.0f})
    {
        Fixture f(0.6f);
        const glm::dvec2 anchor = f.GroundAt(150.0f, 420.0f);
        const float zoom = f.view.getZoom();
        f.input.handlePinchGesture(150.0f, 420.0f, scale, 0.0f);
        EXPECT_NEAR(f.view.getZoom() - zoom, std::log2(scale), 1e-5) << scale;
        SCOPED_TRACE(scale);
        ExpectNear(f.GroundAt(150.0f, 420.0f), anchor, kHundredthPixel);
    }
}

// A fast pinch keeps zooming; one slower than a level per second, or with no velocity, does not.
TEST(InputHandler, PinchVelocityStartsAZoomFling)
{
    const struct
    {
        float scale;
        float velocity;
        float zoomVelocity;
    } cases[] = {
        {1.0f, 0.0f, 0.0f},
        {2.0f, 1.0f, 0.0f},
        {1.0f, 0.69f, 0.0f},
        {1.0f, 0.7f, 0.7f * 1.442695f},
        {2.0f, -4.0f, -2.0f * 1.442695f},
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.input.setVelocity(0.0f, f.PanWorth(1000.0f));
        f.input.handlePinchGesture(400.0f, 300.0f, c.scale, c.velocity);
        EXPECT_FLOAT_EQ(f.input.getZoomVelocity(), c.zoomVelocity) << c.scale << " " << c.velocity;
        EXPECT_EQ(f.input.getPanVelocity(), glm::vec2(0.0f)) << c.scale << " " << c.velocity;
    }
}

// Whatever the scale, the zoom and position stay numbers inside the view's limits.
TEST(InputHandler, AnyPinchLeavesAFiniteCamera)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float scale : {0.0f, -0.0f, -1.0f, -5.0f, nan, inf, -inf, 1e-38f, 1e-45f, 1e38f})
    {
        for (const float velocity : {0.0f, 1e38f, inf, nan})
        {
            Fixture f(0.8f);
            f.input.handlePinchGesture(10.0f, 5.0f, scale, velocity);
            f.input.update(0.016f);
            f.view.update();
            const float zoom = f.view.getZoom();
            EXPECT_TRUE(std::isfinite(zoom)) << scale << " " << velocity;
            EXPECT_GE(zoom, f.view.getMinZoom()) << scale;
            EXPECT_LE(zoom, f.view.getMaxZoom()) << scale;
            EXPECT_TRUE(std::isfinite(f.view.getPosition().x) && std::isfinite(f.view.getPosition().y)) << scale;
            EXPECT_TRUE(std::isfinite(f.input.getZoomVelocity())) << scale << " " << velocity;
            if (!(scale > 0.0f) || std::isinf(scale))
            {
                EXPECT_EQ(zoom, 12.0f) << scale;
            }
        }
    }
}

// Only a fling faster than 350 pixels per second (at pixel scale 1) starts one; a slower one
// leaves a running fling alone.
TEST(InputHandler, FlingStartsAboveItsThreshold)
{
    const struct
    {
        float pixelScale;
        float vx;
        float vy;
        bool starts;
    } cases[] = {
        {1.0f, 350.0f, 0.0f, false}, {1.0f, 351.0f, 0.0f, true},  {1.0f, 210.0f, 280.0f, false},
        {1.0f, 0.0f, -351.0f, true}, {2.0f, 700.0f, 0.0f, false}, {2.0f, 702.0f, 0.0f, true},
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.view.setPixelScale(c.pixelScale);
        f.view.update();
        f.input.setVelocity(0.5f, glm::vec2(0.0f));
        f.input.handleFlingGesture(400.0f, 300.0f, c.vx, c.vy);
        if (!c.starts)
        {
            EXPECT_EQ(f.input.getZoomVelocity(), 0.5f) << c.vx;
            continue;
        }
        EXPECT_EQ(f.input.getZoomVelocity(), 0.0f) << c.vx;
        // The camera moves against the finger: a fling to the right goes west, one downwards
        // north (screen y grows down), at the finger's speed over the ground.
        const glm::vec2 v = f.input.getPanVelocity();
        const float metersPerPixel = static_cast<float>(f.GroundAt(401.0f, 300.0f).x - f.GroundAt(400.0f, 300.0f).x);
        EXPECT_NEAR(v.x, -c.vx * metersPerPixel, std::fabs(c.vx * metersPerPixel) * 1e-3 + 1e-3) << c.vx;
        EXPECT_NEAR(v.y, c.vy * metersPerPixel, std::fabs(c.vy * metersPerPixel) * 1e-3 + 1e-3) << c.vy;
        EXPECT_TRUE(f.input.update(0.016f));
    }
}

// Each gesture keeps its ground point where the gesture says, and each stops a fling.
TEST(InputHandler, GesturesAreAnchoredOnTheGround)
{
    {
        Fixture f(0.5f);
        const glm::dvec2 grabbed = f.GroundAt(100.0f, 200.0f);
        f.input.setVelocity(1.0f, f.PanWorth(500.0f));
        f.input.handlePanGesture(100.0f, 200.0f, 300.0f, 250.0f);
        ExpectNear(f.GroundAt(300.0f, 250.0f), grabbed, kHundredthPixel);
        EXPECT_FALSE(f.input.update(0.016f));
    }
    {
        Fixture f;
        const glm::dvec2 tapped = f.GroundAt(650.0f, 100.0f);
        f.input.setVelocity(1.0f, glm::vec2(0.0f));
        f.input.handleTapGesture(650.0f, 100.0f);
        ExpectNear(f.view.getPosition(), tapped, kHundredthPixel);
        EXPECT_EQ(f.input.getZoomVelocity(), 0.0f);
    }
    {
        Fixture f(0.4f);
        const glm::dvec2 tapped = f.GroundAt(600.0f, 450.0f);
        f.input.handleDoubleTapGesture(600.0f, 450.0f);
        EXPECT_EQ(f.view.getZoom(), 13.0f);
        ExpectNear(f.GroundAt(600.0f, 450.0f), tapped, kHundredthPixel);
    }
    {
        Fixture f;
        const glm::dvec2 pivot = f.GroundAt(200.0f, 150.0f);
        f.input.handleRotateGesture(200.0f, 150.0f, 0.7f);
        EXPECT_FLOAT_EQ(f.view.getRoll(), 0.7f);
        ExpectNear(f.GroundAt(200.0f, 150.0f), pivot, kHundredthPixel);

        const glm::dvec2 before = f.view.getPosition();
        f.input.handleRotateGesture(200.0f, 150.0f, 0.0f);
        EXPECT_EQ(f.view.getPosition(), before);
        EXPECT_FLOAT_EQ(f.view.getRoll(), 0.7f);
    }
    {
        Fixture f(1.0f);
        f.input.handleShoveGesture(300.0f);
        EXPECT_NEAR(f.view.getPitch(), 1.0f - 3.14159265f / 2.0f, 1e-6);
    }
}
