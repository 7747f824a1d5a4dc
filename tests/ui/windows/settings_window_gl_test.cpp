/*
 * Drives the settings window over a live path tracer and checks how far a typed edit reaches. A
 * few tiles are rendered so that progress is above its starting point, then the sample count,
 * width and height are typed in turn while target size and progress are watched.
 */
#include "ui/windows/settings_window.h"

#include "imgui_frame.h"
#include "path_tracer_shell.h"

#include <gtest/gtest.h>

namespace
{
// The settings window over a shell whose path tracer exists.
class SettingsWindowWithPathTracer : public ShellWithPathTracer
{
protected:
    void SetUp() override
    {
        SceneDesc::RenderSettingsDesc settings;
        settings.resolution = glm::vec2(256.0f, 256.0f);
        settings.tiles = glm::vec2(2.0f, 2.0f);
        settings.sampleCount = 4;
        SetUpWith(settings);
    }

    ImGuiFrames frames;
    UISettingsWindow settings;
    std::vector<UIWindow*> windows{&settings};
};
} // namespace

TEST_F(SettingsWindowWithPathTracer, ARenderSizeEditRefitsTheTargetsAndRestarts)
{
    frames.Frame(context, windows);
    ImGuiFrames::SetHeaderOpen("settings", "\xee\x85\xa3 Render", true);
    for (int i = 0; i < 3; ++i)
        renderer.RenderTile(frame.pathTracer, frame.renderState, Settings(), ToSkyParameters(frame.sceneDesc.sky));
    const float progress = renderer.GetProgress(Settings());

    // The sample count alone neither refits nor restarts.
    ASSERT_TRUE(frames.Type(context, windows, ImGuiFrames::ItemId("settings", {"Samples"}), "8"));
    EXPECT_EQ(frame.pathTracer.resolution, glm::uvec2(256u, 256u));
    // Progress kept its tiles and is only measured against the new count: going from 4 samples to
    // 8 halves it.
    EXPECT_EQ(renderer.GetProgress(Settings()), progress * 4.0f / 8.0f);

    // 100 is held to the lower bound of 256, which is already the width, so only the height edit
    // changes the size.
    ASSERT_TRUE(frames.Type(context, windows, ImGuiFrames::ItemId("settings", {"Render Width"}), "100"));
    EXPECT_EQ(frame.sceneDesc.renderSettings.resolution, glm::vec2(256.0f, 256.0f));
    ASSERT_TRUE(frames.Type(context, windows, ImGuiFrames::ItemId("settings", {"Render Height"}), "320"));
    EXPECT_EQ(frame.pathTracer.resolution, glm::uvec2(256u, 320u));
    const float afterEdit = renderer.GetProgress(Settings());
    // An explicit reset gives the progress of a fresh start; matching it shows that the edit had
    // already restarted the render.
    renderer.Reset(Settings());
    EXPECT_EQ(afterEdit, renderer.GetProgress(Settings()));
    EXPECT_NE(afterEdit, progress * 4.0f / 8.0f);
    ExpectNoGlErrors();
}
