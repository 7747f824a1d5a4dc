/*
 * Types new values into the settings window's render fields and checks what reaches the path
 * tracer's targets and the renderer's progress. The fixture builds a one-triangle scene, then sets
 * up tracer and renderer from the same scene description that the window edits. The test renders a
 * little first, so that a restart shows as changed progress.
 */
#include "ui/settings_window.h"

#include "scene_render/render_desc.h"

#include "imgui_frame.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

namespace
{
// The settings window over a shell whose path tracer exists, as after the window's set-up.
class SettingsWindowWithPathTracer : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        frame.renderState.Reset();
        frame.renderState.SetCaching(true);
        frame.sceneDesc.renderSettings.resolution = glm::vec2(256.0f, 256.0f);
        frame.sceneDesc.renderSettings.tiles = glm::vec2(2.0f, 2.0f);
        frame.sceneDesc.renderSettings.sampleCount = 4;
        SceneMesh* ground = scene.AddMesh(Material());
        // Wound to face up like the stored normals: edges (0,0,2) and (2,0,2) cross to (0,4,0).
        for (const glm::vec3& p : {glm::vec3(-1, 0, -1), glm::vec3(-1, 0, 1), glm::vec3(1, 0, 1)})
        {
            ground->vertices.push_back(p);
            ground->normals.push_back(glm::vec3(0, 1, 0));
        }
        ASSERT_TRUE(scene.Build());
        frame.pathTracer.Init(frame.renderState, Settings());
        renderer.Init(frame.renderState, Settings());
        frame.tiledRenderer = &renderer;
        frame.camera = &camera;
    }
    void TearDown() override
    {
        renderer.Destroy(frame.renderState);
        frame.pathTracer.Destroy(frame.renderState);
        frame.tiledRenderer = nullptr;
        GlTest::TearDown();
    }
    // Converted afresh on each call, so calls after an edit already use the edited values.
    RenderSettings Settings() const { return ToRenderSettings(frame.sceneDesc.renderSettings); }

    ImGuiFrames frames;
    FrameContext frame;
    Scene scene;
    Camera camera{glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f};
    // Keeps pointers to scene and camera, so both must be declared above it.
    TiledRenderer renderer{&scene, &camera};
    UISettingsWindow settings;
    std::vector<UIWindow*> windows{&settings};
};
} // namespace

TEST_F(SettingsWindowWithPathTracer, ARenderSizeEditRefitsTheTargetsAndRestarts)
{
    frames.Frame(frame, windows);
    ImGuiFrames::SetHeaderOpen("settings", "\xee\x85\xa3 Render", true);
    for (int i = 0; i < 3; ++i)
        renderer.RenderTile(frame.pathTracer, frame.renderState, Settings(), ToSkyParameters(frame.sceneDesc.sky));
    const float progress = renderer.GetProgress(Settings());

    // The sample count alone neither refits nor restarts.
    ASSERT_TRUE(frames.Type(frame, windows, ImGuiFrames::ItemId("settings", {"Samples"}), "8"));
    EXPECT_EQ(frame.pathTracer.resolution, glm::uvec2(256u, 256u));
    // Progress is relative to the sample count: the same work out of 8 samples instead of 4 is
    // half as far.
    EXPECT_EQ(renderer.GetProgress(Settings()), progress * 4.0f / 8.0f);

    ASSERT_TRUE(frames.Type(frame, windows, ImGuiFrames::ItemId("settings", {"Render Width"}), "100"));
    // The typed 100 is raised to 256, so the width stays as it was.
    EXPECT_EQ(frame.sceneDesc.renderSettings.resolution, glm::vec2(256.0f, 256.0f));
    ASSERT_TRUE(frames.Type(frame, windows, ImGuiFrames::ItemId("settings", {"Render Height"}), "320"));
    EXPECT_EQ(frame.pathTracer.resolution, glm::uvec2(256u, 320u));
    const float afterEdit = renderer.GetProgress(Settings());
    // An explicit reset gives a fresh render's progress; equality means the height edit had
    // already restarted it.
    renderer.Reset(Settings());
    EXPECT_EQ(afterEdit, renderer.GetProgress(Settings()));
    // Without this, the equality above would also hold if progress had never moved.
    EXPECT_NE(afterEdit, progress * 4.0f / 8.0f);
    ExpectNoGlErrors();
}
