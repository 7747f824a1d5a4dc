/*
 * Checks what a scene and a tile source report right after construction, before any update or load
 * has run.
 */
#include "map/engine/platform.h"
#include "map/scene/scene.h"
#include "map/scene/tile_source.h"

#include <gtest/gtest.h>

using namespace MapEngine;

TEST(SceneTest, IdsAndDefaults)
{
    Platform platform;
    Scene first(platform, nullptr);
    Scene second(platform, "global: {}");
    // Compared with the first id, not a fixed number, so scenes built earlier in the process
    // cannot break it.
    EXPECT_EQ(second.getId(), first.getId() + 1);
    EXPECT_EQ(first.getState(), Scene::newScene);
    EXPECT_EQ(first.getAnimated(), 2);
    EXPECT_FLOAT_EQ(first.getPixelScale(), 1.0f);
    EXPECT_EQ(first.getBackgroundColor(), 0u);
    EXPECT_TRUE(first.getStyles().empty());
    EXPECT_EQ(first.countRasterSources(), 0);
}

TEST(SceneTest, SourcesTakeConsecutiveIds)
{
    TileSource a("a", nullptr, ZoomOptions{});
    TileSource b("b", nullptr, ZoomOptions{});
    EXPECT_EQ(b.getId(), a.getId() + 1);
    // Counting starts at 1; a clearData() would make it 2.
    EXPECT_EQ(a.getGeneration(), 1);
    EXPECT_EQ(a.getName(), "a");
    EXPECT_EQ(a.getZoomOptions().maxZoom, 18);
    EXPECT_FALSE(a.isRaster());
}
