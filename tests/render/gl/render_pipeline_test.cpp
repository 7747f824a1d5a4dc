#include "core/memory.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/tiled_renderer.h"
#include "support/gl/refusal_stand_in.h"
#include "support/gl_test/renderer_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
// The pipeline's images as GL names, to tell that the same ones stay.
std::vector<GLuint> ImageNames(const RenderPipeline& pipeline)
{
    std::vector<GLuint> names;
    for (const RenderTarget* target :
         {&pipeline.previewTarget, &pipeline.accumulationTarget, &pipeline.outputTarget, &pipeline.viewportTarget})
    {
        names.push_back(target->framebuffer.handle);
        names.push_back(target->texture.handle);
    }
    for (const Texture* texture : {&pipeline.pingPongTextures[0], &pipeline.pingPongTextures[1],
                                   &pipeline.guideTextures[0], &pipeline.guideTextures[1], &pipeline.denoisedTexture})
        names.push_back(texture->handle);
    names.push_back(pipeline.pingPongFramebuffer.handle);
    names.push_back(pipeline.guideFramebuffer.handle);
    return names;
}

class RenderRefusalTest : public TiledRendererTest
{
protected:
    // The render's export as bytes; empty when it gave no pixels.
    std::vector<uint8_t> Export(const RenderSettings& settings)
    {
        ExportImage image = renderer->ReadImage(pipeline, renderState, settings);
        MemBlock<uint8_t[]> pixels(image.pixels);
        if (!pixels)
            return {};
        return std::vector<uint8_t>(pixels.get(), pixels.get() + static_cast<size_t>(image.width) * image.height * 4);
    }

    // Every pass traced, as the frames trace them.
    void RenderAllPasses(const RenderSettings& settings)
    {
        for (int i = 0; i < 1000 && renderer->GetProgress(settings) < 1.0f; ++i)
            renderer->RenderTile(pipeline, renderState, settings, sky);
        ASSERT_GE(renderer->GetProgress(settings), 1.0f);
    }

    // The logged refusal of the call, and the log emptied for the next. Nothing went on with what
    // the GL refused: no call after it failed for want of it.
    void ExpectLoggedAndForget(const std::string& what)
    {
        const std::string text = log->Text();
        EXPECT_NE(text.find(what), std::string::npos) << text;
        EXPECT_EQ(text.find("GL_INVALID"), std::string::npos) << text;
        log->entries.clear();
    }

    std::unique_ptr<Scene> scene = BoxScene();
    const RenderSettings small = Settings(64, 48, 2, 1, 2);
    const RenderSettings larger = Settings(96, 80, 2, 1, 2);
};
} // namespace

// However the GL refuses the images of a new render size (a name, the storage, a parameter, an
// attachment, a framebuffer's completeness), the pipeline keeps the images it had, their size and
// what they hold: the render goes on there, and its export is the image from before, pixel for
// pixel. A size refused once is not asked for again by the renderer's own steps.
TEST_F(RenderRefusalTest, EachRefusedCallOfANewSizeKeepsThePreviousImagesAndTheirExport)
{
    Start(*scene, small);
    RenderAllPasses(small);
    renderer->Denoise(pipeline, renderState, small);
    ASSERT_TRUE(renderer->FinishDenoise(pipeline, renderState, true));
    const std::vector<uint8_t> before = Export(small);
    ASSERT_FALSE(before.empty());
    const std::vector<GLuint> names = ImageNames(pipeline);
    const RenderLayout refusedLayout = MakeRenderLayout(larger, pipeline.maxImageSize);

    GlRefusalStandIn gl;
    std::set<std::string> refusedCalls;
    int n = 1;
    for (;; ++n)
    {
        // Whatever clear colour is in force, new images start black.
        renderState.ClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        gl.RefuseCall(n);
        const bool resized = pipeline.Resize(renderState, larger);
        if (gl.calls < n)
        {
            EXPECT_TRUE(resized) << "no call refused";
            break;
        }
        refusedCalls.insert(gl.refusedCall);
        ASSERT_FALSE(resized) << "call " << n << " (" << gl.refusedCall << ") refused unseen";
        EXPECT_EQ(gl.Kept(), std::vector<GLuint>()) << "what was made before call " << n << " stays";
        gl.RefuseCall(0);
        EXPECT_EQ(pipeline.resolution, glm::uvec2(64u, 48u)) << n;
        EXPECT_EQ(ImageNames(pipeline), names) << n;
        EXPECT_TRUE(pipeline.Refuses(refusedLayout)) << n;
        // The renderer's steps for the refused settings neither retry the size nor draw.
        renderer->RenderTile(pipeline, renderState, larger, sky);
        EXPECT_EQ(gl.calls, 0) << n;
        EXPECT_FALSE(renderer->StepDue(false, true, larger)) << n;
        EXPECT_TRUE(renderer->Denoised()) << n;
        EXPECT_EQ(Export(small), before) << "call " << n << " (" << gl.refusedCall << ")";
        ExpectLoggedAndForget("could not hold the render's images at 96 x 80; they stay at 64 x 48");
    }
    EXPECT_GE(n - 1, 9 * 6 + 6 * 3) << "every image's name, storage and four parameters, every framebuffer's "
                                       "name, attachment and completeness";
    EXPECT_EQ(refusedCalls,
              (std::set<std::string>{"glGenTextures", "glTexImage2D", "glTexParameteri", "glGenFramebuffers",
                                     "glFramebufferTexture2D", "glCheckFramebufferStatus", "glDrawBuffers"}));
    EXPECT_EQ(pipeline.resolution, glm::uvec2(96u, 80u));
    EXPECT_FALSE(pipeline.Refuses(refusedLayout));
    for (GLuint name : names)
        EXPECT_FALSE(glIsTexture(name) || glIsFramebuffer(name)) << "the old image " << name << " stays";
    for (const Texture* texture :
         {&pipeline.pingPongTextures[0], &pipeline.pingPongTextures[1], &pipeline.accumulationTarget.GetTexture()})
    {
        const std::vector<float> pixels = ReadTextureFloats(renderState, *texture);
        std::vector<float> black;
        for (size_t i = 0; i < pixels.size(); i += 4)
            black.insert(black.end(), {0.0f, 0.0f, 0.0f, 1.0f});
        EXPECT_EQ(pixels, black) << "texture " << texture->GetHandle();
    }
    // The owner's reset after a size that was made lets the render go on.
    renderer->Reset(larger);
    EXPECT_TRUE(renderer->StepDue(false, true, larger));
    ExpectNoGlErrors();
}

// A viewport size the GL refuses leaves the viewport target with its image, and is not asked for
// again until another size is.
TEST_F(RenderRefusalTest, ARefusedViewportSizeKeepsTheTargetUntilAnotherSize)
{
    Start(*scene, small);
    pipeline.ResizeViewport(renderState, ViewportRect{0, 0, 64, 48, 64, 48});
    pipeline.viewportTarget.Clear(renderState, 0.0f, 1.0f, 0.0f, 1.0f);
    const std::vector<uint8_t> green = ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture());
    const GLuint texture = pipeline.viewportTarget.GetTexture().GetHandle();
    const uint64_t version = pipeline.viewportVersion;

    GlRefusalStandIn gl;
    gl.only = {"glTexImage2D"};
    gl.RefuseCall(1);
    pipeline.ResizeViewport(renderState, ViewportRect{0, 0, 120, 90, 120, 90});
    EXPECT_EQ(gl.refusedCall, "glTexImage2D");
    EXPECT_EQ(pipeline.viewportSize, glm::ivec2(64, 48));
    EXPECT_EQ(pipeline.viewportTarget.GetTexture().GetHandle(), texture);
    EXPECT_EQ(pipeline.viewportVersion, version) << "the window's copy is still the image";
    gl.RefuseCall(0);
    EXPECT_EQ(ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture()), green);
    ExpectLoggedAndForget("could not hold the viewport's image at 120 x 90; it stays at 64 x 48");

    pipeline.ResizeViewport(renderState, ViewportRect{0, 0, 120, 90, 120, 90});
    EXPECT_EQ(gl.calls, 0) << "the refused size is asked for again";
    pipeline.ResizeViewport(renderState, ViewportRect{0, 0, 100, 90, 100, 90});
    EXPECT_EQ(pipeline.viewportSize, glm::ivec2(100, 90));
    EXPECT_GT(pipeline.viewportVersion, version);
    pipeline.ResizeViewport(renderState, ViewportRect{0, 0, 120, 90, 120, 90});
    EXPECT_EQ(pipeline.viewportSize, glm::ivec2(120, 90)) << "a size refused before is tried again after another";
    ExpectNoGlErrors();
}

// Images the GL refuses from the start leave a pipeline without any: the renderer asks for none
// again, asks for no frames, and has no export. The cancel flag, made after them, leaves the
// images made when refused, and a pipeline whose cancel skips nothing.
TEST_F(RenderRefusalTest, EachRefusedCallAtTheStartLeavesNoImagesAndNothingToExport)
{
    GlRefusalStandIn gl;
    int n = 1;
    int flagCalls = 0;
    for (;; ++n)
    {
        RenderPipeline started;
        gl.RefuseCall(n);
        const bool made = started.Init(renderState, small);
        if (gl.calls < n)
        {
            EXPECT_TRUE(made);
            EXPECT_NE(started.cancelFlag.GetHandle(), 0u);
            started.Destroy(renderState);
            break;
        }
        if (made && started.cancelFlag.GetHandle() == 0)
        {
            ++flagCalls;
            EXPECT_EQ(started.resolution, glm::uvec2(64u, 48u)) << n;
            started.Destroy(renderState);
            ExpectLoggedAndForget("No cancel flag for the path tracer");
            continue;
        }
        ASSERT_FALSE(made) << "call " << n << " (" << gl.refusedCall << ") refused unseen";
        EXPECT_EQ(started.resolution, glm::uvec2(0u, 0u)) << n;
        EXPECT_EQ(ImageNames(started), std::vector<GLuint>(ImageNames(started).size(), 0u)) << n;
        TiledRenderer drawing(scene.get(), &camera);
        drawing.Init(started, renderState, small);
        gl.RefuseCall(0);
        RenderStepInput input;
        input.settings = small;
        input.viewport = ViewportRect{0, 0, 64, 48, 64, 48};
        input.restart = true;
        drawing.Step(started, renderState, input);
        EXPECT_EQ(gl.calls, 0) << "the refused size is asked for again at " << n;
        EXPECT_FALSE(drawing.StepDue(false, true, small)) << n;
        ExportImage image = drawing.ReadImage(started, renderState, small);
        EXPECT_EQ(image.pixels, nullptr) << n;
        MemFree(image.pixels);
        drawing.Destroy(renderState);
        started.Destroy(renderState);
        ExpectLoggedAndForget("could not hold the render's images at 64 x 48");
    }
    EXPECT_GE(n - 1 - flagCalls, 9 * 6 + 6 * 3);
    EXPECT_EQ(flagCalls, 2) << "the flag's storage and its view's name";
}

// A denoise whose read-back or image the GL refuses gives no denoised image: the render ends on
// the mean of its passes, which the export writes, never a denoised image with holes.
TEST_F(RenderRefusalTest, EachRefusedCallOfTheDenoiseLeavesTheMeanOfThePasses)
{
    Start(*scene, small);
    RenderAllPasses(small);
    const std::vector<uint8_t> passes = Export(small);
    ASSERT_FALSE(passes.empty());

    GlRefusalStandIn gl;
    gl.only = {"glGenFramebuffers", "glBufferData", "glReadPixels", "glMapBufferRange", "glTexImage2D"};
    int n = 1;
    for (;; ++n)
    {
        gl.RefuseCall(n);
        renderer->Denoise(pipeline, renderState, small);
        const bool denoised = renderer->FinishDenoise(pipeline, renderState, true);
        const std::string call = gl.refusedCall;
        const int calls = gl.calls;
        gl.RefuseCall(0);
        if (calls < n)
        {
            EXPECT_TRUE(denoised);
            break;
        }
        EXPECT_FALSE(denoised) << "call " << n << " (" << call << ") refused unseen";
        EXPECT_EQ(renderer->Stage(), RenderStage::Done) << n;
        EXPECT_EQ(Export(small), passes) << "call " << n << " (" << call << ")";
        ExpectLoggedAndForget("GL_OUT_OF_MEMORY");
    }
    EXPECT_GE(n - 1, 1 + 3 * 3 + 1) << "the read's framebuffer, a buffer, a read and a map an image, the upload";
    EXPECT_NE(Export(small), passes) << "the denoised image is exported once the GL takes it";
}

// A read-back the GL refuses gives no export rather than whatever the memory held.
TEST_F(RenderRefusalTest, ARefusedReadBackGivesNoExport)
{
    Start(*scene, small);
    RenderAllPasses(small);
    GlRefusalStandIn gl;
    gl.only = {"glReadPixels"};
    gl.RefuseCall(1);
    EXPECT_TRUE(Export(small).empty());
    EXPECT_EQ(gl.refusedCall, "glReadPixels");
    ExpectLoggedAndForget("The GL refused the read-back of a render of 64 x 48");
    gl.RefuseCall(0);
    EXPECT_FALSE(Export(small).empty());
}
