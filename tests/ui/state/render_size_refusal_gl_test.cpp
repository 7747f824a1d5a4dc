#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"

#include "finish_file_dialog.h"
#include "path_tracer_shell.h"
#include "support/gl/refusal_stand_in.h"
#include "support/stand_in_dialog.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
SceneDesc::RenderSettingsDesc SmallRender()
{
    SceneDesc::RenderSettingsDesc settings;
    settings.resolution = glm::vec2(64.0f, 48.0f);
    settings.tiles = glm::vec2(2.0f, 1.0f);
    settings.sampleCount = 2;
    return settings;
}

// The calls that make the pipeline's images; the export's read-back is left to the GL.
const std::set<std::string> kImageCalls = {"glGenTextures",           "glTexImage2D",           "glTexParameteri",
                                           "glGenFramebuffers",       "glFramebufferTexture2D", "glDrawBuffers",
                                           "glCheckFramebufferStatus"};

class RenderSizeRefusal : public ShellWithPathTracer
{
protected:
    void SetUp() override
    {
        SetUpWith(SmallRender());
        frame.MarkSceneSaved();
        context.ui.fileActions.dialogProgram = WriteStandInDialog(dir, "dialog");
    }

    // The render exported through the menu's dialog to that file; true when it was written.
    bool Export(WindowContext& shell, const std::string& path)
    {
        dir.Write("answer", path + "\n");
        shell.ui.ExportRenderPng(shell.frame);
        return FinishFileDialog(shell);
    }

    TempDir dir;
};
} // namespace

// A new render size whose images the GL refuses, at any of their calls, is refused in words with
// the size; the settings go back to the size the images have, the render and its export stay as
// they were, and the scene is as saved.
TEST_F(RenderSizeRefusal, EachRefusedCallOfANewSizeIsSaidAndKeepsTheSizeAndTheExport)
{
    for (int i = 0; i < 100 && renderer.Stage() == RenderStage::Preview; ++i)
        renderer.RenderTile(frame.pathTracer, frame.renderState, Settings(), ToSkyParameters(frame.sceneDesc.sky));
    const float progress = renderer.GetProgress(Settings());
    const std::string before = dir.File("before.png");
    ASSERT_TRUE(Export(context, before));
    const std::string image = TempDir::Read(before);

    GlRefusalStandIn gl;
    gl.only = kImageCalls;
    int n = 1;
    for (;; ++n)
    {
        gl.RefuseCall(n);
        // As the settings window changes it.
        frame.sceneDesc.renderSettings.resolution = glm::vec2(96.0f, 80.0f);
        frame.RefreshUnsavedChanges();
        frame.refitRenderRequested = true;
        context.TakeRequests();
        if (gl.calls < n)
        {
            EXPECT_FALSE(context.ui.popups.notice.IsOpen());
            EXPECT_EQ(frame.pathTracer.resolution, glm::uvec2(96u, 80u));
            break;
        }
        const std::string call = gl.refusedCall;
        gl.RefuseCall(0);
        ASSERT_TRUE(context.ui.popups.notice.IsOpen()) << "call " << n << " (" << call << ") refused unseen";
        EXPECT_EQ(context.ui.popups.NoticeTitle(), "Render size too large");
        EXPECT_EQ(context.ui.popups.NoticeText(), RenderSizeNotHeldText(96, 80, glm::uvec2(64u, 48u)));
        context.ui.popups.notice.Close();
        EXPECT_EQ(frame.sceneDesc.renderSettings.resolution, glm::vec2(64.0f, 48.0f)) << n;
        EXPECT_FALSE(frame.hasUnsavedChanges) << n;
        EXPECT_EQ(renderer.GetProgress(Settings()), progress) << "the render restarted at " << n;
        const std::string after = dir.File("after.png");
        ASSERT_TRUE(Export(context, after)) << n;
        EXPECT_EQ(TempDir::Read(after), image) << "call " << n << " (" << call << ")";
        log->entries.clear();
    }
    EXPECT_GT(n, 9 * 6) << "every image's calls";
    EXPECT_EQ(RenderSizeNotHeldText(96, 80, glm::uvec2(64u, 48u)),
              "Render size too large for this graphics card's memory: 96 x 80 pixels.\nChoose a smaller render "
              "size. The previous size, 64 x 48, stays.");
}

// Images the GL refuses when the window starts are refused in words too: nothing is rendered, no
// frame is asked for after the first, and an export says why it writes nothing.
TEST_F(RenderSizeRefusal, EachRefusedCallAtTheStartIsSaidAndNothingIsExported)
{
    GlRefusalStandIn gl;
    gl.only = kImageCalls;
    int n = 1;
    for (;; ++n)
    {
        auto shell = std::make_unique<WindowContext>();
        shell->frame.sceneDesc.renderSettings = SmallRender();
        shell->frame.renderState.Reset();
        shell->frame.renderState.SetCaching(true);
        shell->ui.fileActions.dialogProgram = context.ui.fileActions.dialogProgram;
        gl.RefuseCall(n);
        shell->InitPathTracer();
        const std::string call = gl.refusedCall;
        gl.RefuseCall(0);
        // Past the pipeline's calls the refusals are the first scene's.
        if (shell->frame.pathTracer.resolution != glm::uvec2(0u, 0u))
        {
            shell->ReleaseRenderObjects();
            break;
        }
        ASSERT_TRUE(shell->ui.popups.notice.IsOpen()) << "call " << n << " (" << call << ") refused unseen";
        EXPECT_EQ(shell->ui.popups.NoticeTitle(), "Render size too large");
        EXPECT_EQ(shell->ui.popups.NoticeText(),
                  "Render size too large for this graphics card's memory: 64 x 48 pixels.\nChoose a smaller render "
                  "size; until then nothing is rendered.");
        shell->ui.popups.notice.Close();
        // The first step finds no images; from then on the loop may rest.
        shell->StepPathTracer();
        EXPECT_FALSE(shell->RenderStepDue()) << n;
        const std::string path = dir.File("refused.png");
        EXPECT_FALSE(Export(*shell, path)) << n;
        EXPECT_EQ(shell->ui.popups.NoticeText(), "There is no render to write to " + path +
                                                     ": its render size is too large for this graphics card's memory");
        EXPECT_FALSE(std::filesystem::exists(path)) << n;
        shell->ReleaseRenderObjects();
        log->entries.clear();
    }
    EXPECT_GT(n, 9 * 6);
}

// The window's copy of the viewport's image keeps the image it shows when the window's GL refuses
// its new size or the tracer's GL refuses the read: never a part of one image over another.
TEST_F(RenderSizeRefusal, TheWindowsCopyKeepsItsImageWhenTheGlRefusesItsSizeOrTheRead)
{
    ViewportImage& image = frame.viewportImage;
    RenderPipeline& pipeline = frame.pathTracer;
    image.SetSeparate(true, frame.renderState);
    const auto paint = [&](float r, float g, float b) {
        pipeline.viewportTarget.Clear(frame.renderState, r, g, b, 1.0f);
        ++pipeline.viewportVersion;
    };
    // What the window's texture holds, read as a texture of that size.
    const auto shown = [&](int32_t width, int32_t height) {
        Texture view;
        view.handle = image.TextureName(pipeline);
        view.desc.width = width;
        view.desc.height = height;
        return ReadTextureBytes(frame.renderState, view);
    };
    const auto filled = [](int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> pixels;
        for (int32_t i = 0; i < width * height; ++i)
            pixels.insert(pixels.end(), {r, g, b, 255});
        return pixels;
    };
    paint(0.0f, 1.0f, 0.0f);
    image.Capture(pipeline, frame.renderState);
    image.Present(frame.renderState);
    ASSERT_EQ(shown(64, 48), filled(64, 48, 0, 255, 0));

    GlRefusalStandIn gl;
    pipeline.ResizeViewport(frame.renderState, ViewportRect{0, 0, 96, 80, 96, 80});
    paint(0.0f, 0.0f, 1.0f);
    image.Capture(pipeline, frame.renderState);
    gl.only = {"glTexImage2D"};
    gl.RefuseCall(1);
    image.Present(frame.renderState);
    EXPECT_EQ(gl.refusedCall, "glTexImage2D");
    gl.RefuseCall(0);
    EXPECT_EQ(shown(64, 48), filled(64, 48, 0, 255, 0));
    EXPECT_NE(log->Text().find("could not hold the viewport's image at 96 x 80; the last one stays"),
              std::string::npos);

    paint(1.0f, 0.0f, 0.0f);
    gl.only = {"glReadPixels"};
    gl.RefuseCall(1);
    image.Capture(pipeline, frame.renderState);
    EXPECT_EQ(gl.refusedCall, "glReadPixels");
    gl.RefuseCall(0);
    image.Present(frame.renderState);
    EXPECT_EQ(shown(64, 48), filled(64, 48, 0, 255, 0)) << "an image the read did not finish was shown";
    const std::string text = log->Text();
    EXPECT_NE(text.find("The GL refused the read-back of the viewport's image of 96 x 80"), std::string::npos);
    EXPECT_EQ(text.find("GL_INVALID"), std::string::npos) << text;

    ++pipeline.viewportVersion;
    image.Capture(pipeline, frame.renderState);
    image.Present(frame.renderState);
    EXPECT_EQ(shown(96, 80), filled(96, 80, 255, 0, 0));
    image.Destroy(frame.renderState);
}
