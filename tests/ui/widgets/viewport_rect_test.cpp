#include "ui/widgets/viewport_rect.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
struct RectCase
{
    float windowWidth;
    float windowHeight;
    glm::vec2 resolution;
    ViewportRect expected;
};
} // namespace

TEST(ViewportRect, FitsTheRenderIntoTheWindow)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<RectCase> cases = {
        // 800 x 600 in 1000 x 500: 666 x 500 at x = 167 (truncated on the way).
        {1000.0f, 500.0f, {800.0f, 600.0f}, {167.0f, 0.0f, 666.0f, 500.0f, 1000.0f, 500.0f}},
        // Taller than the image: full width, centred vertically.
        {800.0f, 1000.0f, {800.0f, 600.0f}, {0.0f, 200.0f, 800.0f, 600.0f, 800.0f, 1000.0f}},
        {800.0f, 600.0f, {800.0f, 600.0f}, {0.0f, 0.0f, 800.0f, 600.0f, 800.0f, 600.0f}},
        // Fractional window sizes are truncated first.
        {1000.9f, 500.9f, {800.0f, 600.0f}, {167.0f, 0.0f, 666.0f, 500.0f, 1000.0f, 500.0f}},
        // An odd difference rounds the offset down.
        {1001.0f, 500.0f, {800.0f, 600.0f}, {167.0f, 0.0f, 666.0f, 500.0f, 1001.0f, 500.0f}},
        // No window area: nothing to show.
        {0.0f, 500.0f, {800.0f, 600.0f}, {0.0f, 250.0f, 0.0f, 0.0f, 0.0f, 500.0f}},
        {-10.0f, nan, {800.0f, 600.0f}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        // A resolution without area fills the window instead of dividing by zero.
        {300.0f, 200.0f, {0.0f, 600.0f}, {0.0f, 0.0f, 300.0f, 200.0f, 300.0f, 200.0f}},
        {300.0f, 200.0f, {nan, 600.0f}, {0.0f, 0.0f, 300.0f, 200.0f, 300.0f, 200.0f}},
        // An extreme aspect ratio stays within the window.
        {300.0f, 200.0f, {8096.0f, 1e-30f}, {0.0f, 100.0f, 300.0f, 0.0f, 300.0f, 200.0f}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const RectCase& c = cases[i];
        const ViewportRect r = ComputeViewportRect(c.windowWidth, c.windowHeight, c.resolution);
        const ViewportRect& e = c.expected;
        EXPECT_EQ(r.x, e.x) << "case " << i;
        EXPECT_EQ(r.y, e.y) << "case " << i;
        EXPECT_EQ(r.width, e.width) << "case " << i;
        EXPECT_EQ(r.height, e.height) << "case " << i;
        EXPECT_EQ(r.contentWidth, e.contentWidth) << "case " << i;
        EXPECT_EQ(r.contentHeight, e.contentHeight) << "case " << i;
    }
}
