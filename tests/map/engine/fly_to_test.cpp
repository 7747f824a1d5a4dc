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
