#include "ui/state/frame_context.h"

#include "finish_file_dialog.h"
#include "path_tracer_shell.h"
#include "support/file_size_limit.h"
#include "support/stand_in_dialog.h"
#include "support/temp_dir.h"
#include "support/ui/window_context_peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace
{
SceneDesc::RenderSettingsDesc SettingsDesc(float width, float height, float tilesX, float tilesY)
{
    SceneDesc::RenderSettingsDesc settings;
    settings.resolution = glm::vec2(width, height);
    settings.tiles = glm::vec2(tilesX, tilesY);
    settings.sampleCount = 4;
    return settings;
}

class DroppedFileWithPathTracer : public ShellWithPathTracer
{
protected:
    void SetUp() override
    {
        SetUpWith(SettingsDesc(64, 48, 2, 2));
        frame.MarkSceneSaved();
    }

    // The array borrows the text of path, so it is good only for this call. The result is true for
    // a scene that was opened and false for a file that is none.
    bool Drop(const std::string& path)
    {
        const char* paths[] = {path.c_str()};
        return WindowContextTestPeer::DropFiles(context, 1, paths);
    }

    TempDir dir;
};
} // namespace

TEST_F(DroppedFileWithPathTracer, SceneFileFitsTheTargetsAndOtherFilesLeaveThem)
{
    // Some tiles into the first render.
    for (int i = 0; i < 3; ++i)
        renderer.RenderTile(frame.pathTracer, frame.renderState, Settings(), ToSkyParameters(frame.sceneDesc.sky));
    // Taken part way through the render, so that an unwanted reset would show as a different
    // value.
    const float progress = renderer.GetProgress(Settings());

    EXPECT_FALSE(Drop(dir.Write("notes.txt", "no scene")));
    EXPECT_EQ(frame.pathTracer.resolution, glm::uvec2(64u, 48u));
    EXPECT_EQ(renderer.GetProgress(Settings()), progress);
    // Its notice is answered: a drop while it shows would wait for that.
    ASSERT_TRUE(context.ui.popups.notice.IsOpen());
    context.ui.popups.notice.Close();

    SceneDesc dropped;
    dropped.renderSettings = SettingsDesc(320, 100, 4, 2);
    const std::string path = dir.File("dropped.json");
    // The file holds the height 100 as it is; loading raises it to the lower bound of 256, while
    // the width 320 is within range and stays.
    ASSERT_TRUE(dropped.SaveToFile(path.c_str()));
    ASSERT_TRUE(Drop(path));
    // The height was bounded before it sized anything.
    EXPECT_EQ(frame.sceneDesc.renderSettings.resolution, glm::vec2(320.0f, 256.0f));
    EXPECT_EQ(frame.pathTracer.resolution, glm::uvec2(320u, 256u));
    EXPECT_EQ(frame.pathTracer.tiles, glm::ivec2(4, 2));
    // The render restarted: where a reset puts it.
    const float afterDrop = renderer.GetProgress(Settings());
    // The reset changes the renderer, so afterDrop has to be read before it.
    renderer.Reset(Settings());
    EXPECT_EQ(afterDrop, renderer.GetProgress(Settings()));
    EXPECT_NE(afterDrop, progress);
    ExpectNoGlErrors();
}

TEST_F(DroppedFileWithPathTracer, RenderExportWritesThePngOrShowsWhyNot)
{
    context.ui.fileActions.dialogProgram = WriteStandInDialog(dir, "dialog");
    // Before the first pass ends there is no image but the preview: the export says so, and writes
    // nothing (it used to write a black image).
    const std::string early = dir.File("early.png");
    dir.Write("answer", early + "\n");
    for (int tiles = 0; renderer.Stage() == RenderStage::Preview; ++tiles)
    {
        ASSERT_LT(tiles, 1000) << "the first pass never ends";
        context.ui.ExportRenderPng(frame);
        EXPECT_FALSE(FinishFileDialog(context));
        EXPECT_EQ(context.ui.popups.NoticeText(),
                  "There is no render to write to " + early + " yet: its first pass is still running");
        EXPECT_FALSE(std::filesystem::exists(early));
        // Notices add up while the popup is open, so it is closed for the next turn to find its
        // own text alone.
        context.ui.popups.notice.Close();
        renderer.RenderTile(frame.pathTracer, frame.renderState, Settings(), ToSkyParameters(frame.sceneDesc.sky));
    }

    // The folder "missing" is never made, so opening the file for writing fails.
    const std::string missing = dir.File("missing/render.png");
    dir.Write("answer", missing + "\n");
    context.ui.ExportRenderPng(frame);
    EXPECT_FALSE(FinishFileDialog(context));
    EXPECT_TRUE(context.ui.popups.notice.IsOpen());
    EXPECT_EQ(context.ui.popups.NoticeText(),
              "The render could not be written to " + missing + ": No such file or directory");

    const std::string path = dir.File("render.png");
    dir.Write("answer", path + "\n");
    context.ui.ExportRenderPng(frame);
    EXPECT_TRUE(FinishFileDialog(context));
    const std::string png = TempDir::Read(path);
    // A PNG begins with one non-text byte, and its name follows in bytes 1 to 3.
    EXPECT_EQ(png.substr(1, 3), "PNG");

    // A disk that fills up part way leaves the earlier export whole.
    context.ui.popups.notice.Close();
    context.ui.ExportRenderPng(frame);
    {
        // No tile was rendered since the first export, so the same image needs png.size() bytes
        // again and half of that cuts the write short. The limit ends with this block.
        FileSizeLimit full(png.size() / 2);
        EXPECT_FALSE(FinishFileDialog(context));
    }
    EXPECT_TRUE(context.ui.popups.notice.IsOpen());
    EXPECT_EQ(context.ui.popups.NoticeText(),
              "The render could not be written to " + path + ": " + std::strerror(EFBIG));
    EXPECT_EQ(TempDir::Read(path), png);
    ExpectNoGlErrors();
}
