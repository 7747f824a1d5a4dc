/*
 * Checks that a triangle estimate scales an earlier scene's count by the number of tiles, and
 * gives -1 when zoom, layers or terrain differ, no tiles are asked for, or nothing was seen.
 */
#include "ui/state/scene_estimate.h"

#include <gtest/gtest.h>

#include <string>

TEST(SceneEstimate, ScalesTheDensitySeenOnlyForTheSameKindOfRequest)
{
    SceneDesc scene;
    SceneDesc::LayerDesc buildings;
    buildings.layerKind = "buildings";
    scene.layers.push_back(buildings);
    // Nine tiles with 270000 triangles make 30000 a tile, so 576 tiles are expected to give
    // 17280000.
    SceneDensity seen{15, scene.layers, scene.terrain, 9, 270000};

    SceneDesc otherLayers = scene;
    otherLayers.layers[0].layerKind = "roads";
    SceneDesc moreLayers = scene;
    moreLayers.layers.push_back(buildings);
    SceneDesc withTerrain = scene;
    withTerrain.terrain.enabled = true;

    struct Case
    {
        const char* name;
        // Refers to the scenes above without copying them.
        const SceneDesc& scene;
        int32_t zoom;
        int64_t tiles;
        int64_t expected;
    };
    const Case cases[] = {
        {"same tiles", scene, 15, 9, 270000},
        {"a larger area", scene, 15, 576, 17280000},
        {"another zoom", scene, 16, 9, -1},
        {"another layer", otherLayers, 15, 9, -1},
        {"one layer more", moreLayers, 15, 9, -1},
        {"with terrain", withTerrain, 15, 9, -1},
        {"no tiles", scene, 15, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EstimateSceneTriangles(seen, c.scene, c.zoom, c.tiles), c.expected) << c.name;

    EXPECT_EQ(EstimateSceneTriangles(SceneDensity{}, scene, -1, 9), -1) << "nothing seen yet";
}
