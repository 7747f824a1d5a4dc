#include "render/camera.h"
#include "ui/files/default_scene.h"
#include "ui/files/scene_file.h"
#include "ui/widgets/progress_bar.h"
#include "ui/widgets/view_cube.h"
#include "ui/widgets/window_layout.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <vector>

namespace
{
std::vector<WindowPlacement> Nodes(const WindowLayout& layout)
{
    return {layout.layers,   layout.layerTabs, layout.viewport,  layout.viewportActions,
            layout.settings, layout.map,       layout.mapActions};
}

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
        EXPECT_NEAR(left / (size.x - kLayoutGap), 688.0f / 1022.0f, 2.0f / size.x);
        EXPECT_NEAR(layout.layers.width / (left - kLayoutGap), 220.0f / 686.0f, 2.0f / size.x);
        EXPECT_NEAR(layout.settings.height / (size.y - 25.0f - kLayoutGap), 291.0f / 573.0f, 2.0f / size.y);
        EXPECT_NEAR(layout.layers.height / (size.y - 25.0f - kLayoutGap), 477.0f / 1014.0f, 2.0f / size.y);
        EXPECT_EQ(layout.settings.x, layout.map.x);
        EXPECT_EQ(layout.layers.x, layout.layerTabs.x);
    }
}

TEST(ProgressFade, ShowsWhileRunningAndFadesOutAfter)
{
    struct Step
    {
        float progress;
        double time;
        float alpha;
        double doneTime;
        bool fading;
    };
    // One timer carried through the steps, in seconds: the fade lasts as long however few frames
    // draw it.
    const std::vector<Step> steps = {
        {0.2f, 10.0, 1.0f, -1.0, false},  {0.99f, 11.0, 1.0f, -1.0, false}, {1.0f, 20.0, 1.0f, 20.0, true},
        {1.0f, 20.5, 0.5f, 20.0, true},   {1.0f, 21.0, 0.0f, 20.0, false},  {1.0f, 500.0, 0.0f, 20.0, false},
        {0.0f, 501.0, 1.0f, -1.0, false}, {1.5f, 502.0, 1.0f, 502.0, true},
    };
    ASSERT_EQ(kProgressFadeSeconds, 1.0);
    double doneTime = -1.0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.time);
        EXPECT_FLOAT_EQ(UpdateProgressFade(doneTime, step.progress, step.time), step.alpha);
        EXPECT_EQ(doneTime, step.doneTime);
        EXPECT_EQ(IsProgressFading(doneTime, step.time), step.fading);
    }
}

TEST(ViewCube, ClickedFaceTurnsTheCameraToThatSide)
{
    struct FaceCase
    {
        int face;
        // Where the camera ends up, relative to its target (normalised).
        glm::vec3 side;
    };
    const std::vector<FaceCase> cases = {
        {0, {1, 0, 0}}, {1, {-1, 0, 0}}, {2, {0, 1, 0}}, {4, {0, 0, 1}}, {5, {0, 0, -1}},
    };
    for (const FaceCase& c : cases)
    {
        SCOPED_TRACE(c.face);
        Camera camera(glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), 24.0f, 0.0f, 0.1f);
        const float distance = camera.distance;
        camera.SetViewMatrix(ViewMatrixForFace(c.face));
        const glm::vec3 offset = glm::normalize(camera.position - camera.target);
        // The pitch stays within the camera's limits, so the sides look down by half a degree.
        EXPECT_GT(glm::dot(offset, c.side), 0.99f);
        EXPECT_NEAR(camera.distance, distance, 1e-4f);
        // The face the camera now looks at is the one under the cube's centre.
        EXPECT_EQ(PickViewCubeFace(camera.GetViewMatrix(), glm::vec2(0.5f, 0.5f)), c.face);
    }
}

TEST(ViewCube, PicksOnlyFacesTurnedTowardsTheViewer)
{
    // The start camera looks down at 45 degrees from +z: the top and the front are seen.
    Camera camera(glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), 24.0f, 0.0f, 0.1f);
    const glm::mat4 view = camera.GetViewMatrix();
    EXPECT_EQ(PickViewCubeFace(view, glm::vec2(0.5f, 0.35f)), 2);
    EXPECT_EQ(PickViewCubeFace(view, glm::vec2(0.5f, 0.65f)), 4);
    // Outside the cube's outline nothing is picked.
    for (const glm::vec2 point : {glm::vec2(0.02f, 0.02f), glm::vec2(0.98f, 0.5f), glm::vec2(-1.0f, 0.5f)})
        EXPECT_EQ(PickViewCubeFace(view, point), -1);
}

TEST(DefaultScene, ReadsAsTheStartSceneAndPassesTheLoadBounds)
{
    SceneDesc scene;
    ASSERT_TRUE(scene.LoadFromString(DefaultSceneJson));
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
    EXPECT_EQ(scene.layers[8].builderType, "Line");
    EXPECT_FLOAT_EQ(scene.layers[8].builderOptions.width, 8.0f);
    EXPECT_EQ(scene.layers[10].builderType, "Point");
    ASSERT_EQ(scene.layers[2].matchersAny.size(), 1u);
    EXPECT_EQ(scene.layers[2].matchersAny[0].equals, "bridge");
    EXPECT_FLOAT_EQ(scene.layers[2].builderOptions.minHeight, 4.0f);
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
    ASSERT_TRUE(BoundLoadedScene(bounded, error)) << error;
    EXPECT_TRUE(bounded == scene);
    // It is written back as it reads.
    std::string text;
    ASSERT_TRUE(scene.ToJsonString(text));
    SceneDesc again;
    ASSERT_TRUE(again.LoadFromString(text.c_str()));
    EXPECT_TRUE(again == scene);
}
