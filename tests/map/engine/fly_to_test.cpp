#include "map/engine/fly_to.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace MapEngine;

namespace
{
View sizedView(int width, int height, float zoom)
{
    View view(width, height);
    view.setZoom(zoom);
    view.update();
    return view;
}
} // namespace

TEST(FlyTo, EndsAndStart)
{
    View view = sizedView(800, 600, 10.0f);
    glm::dvec3 start(100000.0, 200000.0, 10.0), end(900000.0, -300000.0, 12.0);
    double length = 0.0;
    auto path = getFlyToFunction(view, start, end, length);
    EXPECT_GT(length, 0.0);
    glm::dvec3 first = path(0.0f);
    EXPECT_NEAR(first.x, start.x, 1e-6);
    EXPECT_NEAR(first.y, start.y, 1e-6);
    EXPECT_NEAR(first.z, start.z, 1e-9);
    EXPECT_EQ(path(1.0f), end);
    EXPECT_EQ(path(1.5f), end);
}

TEST(FlyTo, ZoomOnlyIsLinear)
{
    View view = sizedView(800, 600, 10.0f);
    glm::dvec3 start(5000.0, 5000.0, 10.0), end(5000.0, 5000.0, 14.0);
    double length = 0.0;
    auto path = getFlyToFunction(view, start, end, length);
    EXPECT_DOUBLE_EQ(length, 2.0);
    EXPECT_DOUBLE_EQ(path(0.5f).z, 12.0);
    EXPECT_DOUBLE_EQ(path(0.25f).x, 5000.0);
}

TEST(FlyTo, LongPanZoomsOutOnTheWay)
{
    View view = sizedView(800, 600, 12.0f);
    glm::dvec3 start(0.0, 0.0, 12.0), end(2000000.0, 1000000.0, 12.0);
    double length = 0.0;
    auto path = getFlyToFunction(view, start, end, length);
    glm::dvec3 middle = path(0.5f);
    EXPECT_LT(middle.z, 12.0 - 1.0);
    EXPECT_NEAR(middle.x, 1000000.0, 1.0);
    EXPECT_NEAR(path(0.999f).z, 12.0, 0.05);

    // The same pan in a view twice as large is a shorter path.
    View larger = sizedView(1600, 1200, 12.0f);
    double largerLength = 0.0;
    getFlyToFunction(larger, start, end, largerLength);
    EXPECT_LT(largerLength, length);
}

// Zooming far out over a pan of a viewport's fraction: the path is a plain zoom, finite in every
// frame, with the length of the zoom alone, and it stays on the way between the two positions.
TEST(FlyTo, ZoomOutOverAShortPanStaysFinite)
{
    struct Case
    {
        double startZoom, endZoom, pan; // pan in metres
    };
    const Case cases[] = {
        {14.0, 2.0, 1.0}, {14.0, 2.0, 1e-3}, {18.0, 3.0, 0.01}, {20.0, 0.0, 1e-9}, {16.0, 1.0, 3e-16}, {2.0, 14.0, 1.0},
    };
    constexpr double kZoomOnlyLengthPerLevel = 0.69314718055994531 / 1.414; // ln 2 / rho
    for (const Case& c : cases)
    {
        View view = sizedView(800, 600, float(c.startZoom));
        const glm::dvec3 start(1000.0, 2000.0, c.startZoom), end(1000.0 + c.pan * 0.6, 2000.0 + c.pan * 0.8, c.endZoom);
        double length = 0.0;
        auto path = getFlyToFunction(view, start, end, length);
        const double levels = std::abs(c.endZoom - c.startZoom);
        EXPECT_NEAR(length, levels * kZoomOnlyLengthPerLevel, 0.01 * levels)
            << c.startZoom << " to " << c.endZoom << " over " << c.pan;
        for (int i = 0; i <= 64; ++i)
        {
            const glm::dvec3 at = path(float(i) / 64.0f);
            ASSERT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z))
                << c.startZoom << " to " << c.endZoom << " over " << c.pan << " at " << i;
            EXPECT_GE(at.z, std::min(c.startZoom, c.endZoom) - 1e-6);
            EXPECT_LE(at.z, std::max(c.startZoom, c.endZoom) + 1e-6);
            EXPECT_LE(std::abs(at.x - start.x), c.pan + 1e-9);
            EXPECT_LE(std::abs(at.y - start.y), c.pan + 1e-9);
        }
    }

    // A view never updated has no extent: the length is not finite, so the path is the no-pan one.
    View unsized(800, 600);
    double length = 0.0;
    auto path = getFlyToFunction(unsized, glm::dvec3(0.0, 0.0, 10.0), glm::dvec3(500.0, 0.0, 14.0), length);
    EXPECT_DOUBLE_EQ(length, 2.0);
    EXPECT_DOUBLE_EQ(path(0.5f).z, 12.0);
    EXPECT_DOUBLE_EQ(path(0.5f).x, 250.0);
}
