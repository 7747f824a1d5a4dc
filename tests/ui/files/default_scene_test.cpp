/*
 * Parses the built-in default scene JSON, checks chosen values against literals, then passes the
 * same description through the load bounds and a write-and-read round trip, expecting it to come
 * out equal both times.
 */
#include "ui/files/default_scene.h"

#include "ui/files/scene_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(DefaultScene, ReadsAsTheStartSceneAndPassesTheLoadBounds)
{
    SceneDesc scene;
    ASSERT_TRUE(scene.LoadFromString(DefaultSceneJson));
    // Stops the test on a wrong count, since the checks below index layers up to 10.
    ASSERT_EQ(scene.layers.size(), 11u);
    const std::vector<std::string> names = {
        "water",     "earth", "bridges",     "park",        "grass", "pedestrian_landuse",
        "buildings", "path",  "major_roads", "minor_roads", "trees"};
    for (size_t i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ(scene.layers[i].name, names[i]);
        EXPECT_EQ(scene.layers[i].source, "nextzen-v1-mvt");
        EXPECT_TRUE(scene.layers[i].matchersAll.empty());
    }
    // Indexes follow the order of names: 8 is major_roads, 10 is trees, 2 is bridges.
    EXPECT_EQ(scene.layers[8].builderType, "Line");
    EXPECT_FLOAT_EQ(scene.layers[8].builderOptions.width, 8.0f);
    EXPECT_EQ(scene.layers[10].builderType, "Point");
    ASSERT_EQ(scene.layers[2].matchersAny.size(), 1u);
    EXPECT_EQ(scene.layers[2].matchersAny[0].equals, "bridge");
    EXPECT_FLOAT_EQ(scene.layers[2].builderOptions.minHeight, 4.0f);
    // The comparison allows 4 units in the last place, not a fixed margin, so an emission of zero
    // would fail here.
    EXPECT_FLOAT_EQ(scene.layers[9].material.emission.x, 0.000001f);
    EXPECT_FLOAT_EQ(scene.selection.min.x, -74.017f);
    EXPECT_FLOAT_EQ(scene.selection.min.y, 40.711f);
    EXPECT_EQ(scene.selection.zoom, 14);
    EXPECT_FLOAT_EQ(scene.renderSettings.fov, 23.916f);
    EXPECT_EQ(scene.renderSettings.sampleCount, 128);
    EXPECT_FLOAT_EQ(scene.sky.sunRadii, 12.035f);
    EXPECT_FALSE(scene.terrain.enabled);

    // Nothing of it is clamped or refused when it comes back from a file.
    SceneDesc bounded = scene;
    std::string error;
    // Bounding edits its argument in place, hence the copy: a clamped value would make it differ
    // from scene.
    ASSERT_TRUE(BoundLoadedScene(bounded, error)) << error;
    EXPECT_TRUE(bounded == scene);
    // It is written back as it reads.
    std::string text;
    ASSERT_TRUE(scene.ToJsonString(text));
    SceneDesc again;
    ASSERT_TRUE(again.LoadFromString(text.c_str()));
    EXPECT_TRUE(again == scene);
}
