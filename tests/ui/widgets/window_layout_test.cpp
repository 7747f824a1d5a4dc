/*
 * Computes the layout for several window sizes and checks it by geometry instead of by fixed
 * coordinates. At every size the placements must stay inside the window, below the top 25 units,
 * and clear of each other. Sizes with enough room must also be almost fully covered and keep the
 * design's proportions.
 */
#include "ui/widgets/window_layout.h"

#include <gtest/gtest.h>

#include <glm/vec2.hpp>

#include <vector>

namespace
{
// The order here gives the numbers in an overlap's failure message: 0 is layers, 6 is mapActions.
std::vector<WindowPlacement> Nodes(const WindowLayout& layout)
{
    return {layout.layers,   layout.layerTabs, layout.viewport,  layout.viewportActions,
            layout.settings, layout.map,       layout.mapActions};
}

// The comparisons are strict, so neighbours that share just an edge do not overlap: one ending at
// x = 10 and one starting at 10 pass.
bool Overlap(const WindowPlacement& a, const WindowPlacement& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

float Area(const WindowPlacement& p) { return p.width * p.height; }
} // namespace

TEST(WindowLayout, KeepsTheDesignsSplitsAtEverySize)
{
    // The design size itself, the program's window, a wide one and one too small for the bars.
    for (const glm::vec2 size : {glm::vec2(1024, 600), glm::vec2(1400, 800), glm::vec2(2560, 1080), glm::vec2(50, 40)})
    {
        SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
        const WindowLayout layout = ComputeWindowLayout(size.x, size.y, 25.0f);
        const std::vector<WindowPlacement> nodes = Nodes(layout);
        float covered = 0.0f;
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            EXPECT_GE(nodes[i].width, 0.0f);
            EXPECT_GE(nodes[i].height, 0.0f);
            EXPECT_GE(nodes[i].y, 25.0f);
            EXPECT_LE(nodes[i].x + nodes[i].width, size.x);
            EXPECT_LE(nodes[i].y + nodes[i].height, std::max(size.y, 25.0f));
            covered += Area(nodes[i]);
            for (size_t j = i + 1; j < nodes.size(); ++j)
                EXPECT_FALSE(Overlap(nodes[i], nodes[j])) << i << " and " << j;
        }
        // At 50 x 40 just 15 units of height remain below the top, so the bar heights and
        // proportions below cannot be expected.
        if (size.x < 200.0f)
            continue;
        // Everything but the 2-unit gaps is covered.
        EXPECT_GT(covered, 0.97f * size.x * (size.y - 25.0f));
        EXPECT_EQ(layout.viewportActions.height, kActionBarHeight);
        EXPECT_EQ(layout.mapActions.height, kActionBarHeight);
        EXPECT_EQ(layout.viewport.y + layout.viewport.height + kLayoutGap, layout.viewportActions.y);
        EXPECT_EQ(layout.map.y + layout.map.height + kLayoutGap, layout.mapActions.y);
        EXPECT_EQ(layout.viewportActions.y + kActionBarHeight, size.y);
        // The proportions of the design: 688 : 334 across, 220 : 466 on the left, 291 : 282 on the
        // right, 477 : 537 in the far left column.
        const float left = layout.viewport.x + layout.viewport.width;
        // Gaps are taken out before dividing: at 1024 wide, 1024 - 2 = 1022 = 688 + 334. The
        // tolerance of 2 / size allows an error of about two units, which leaves room for
        // rounding.
        EXPECT_NEAR(left / (size.x - kLayoutGap), 688.0f / 1022.0f, 2.0f / size.x);
        EXPECT_NEAR(layout.layers.width / (left - kLayoutGap), 220.0f / 686.0f, 2.0f / size.x);
        EXPECT_NEAR(layout.settings.height / (size.y - 25.0f - kLayoutGap), 291.0f / 573.0f, 2.0f / size.y);
        EXPECT_NEAR(layout.layers.height / (size.y - 25.0f - kLayoutGap), 477.0f / 1014.0f, 2.0f / size.y);
        EXPECT_EQ(layout.settings.x, layout.map.x);
        EXPECT_EQ(layout.layers.x, layout.layerTabs.x);
    }
}
