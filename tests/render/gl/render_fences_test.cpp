#include "core/memory.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/tiled_renderer.h"
#include "render/render_settings.h"
#include "support/gate.h"
#include "support/gl_test/renderer_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
// While it lives, notes in order the fences set ("fence"), the flushes ("flush"), the finishes
// ("finish"), the maps of a buffer ("map") and each draw into the pipeline's ping-pong framebuffer, the copy of a finished draw
// ("copy"), or by the tracing program ("trace"); keeps the fences it saw set and not deleted, and
// the longest timeout a wait asked for. With an answer set, its waits for a fence wait for the work
// for real, then give that answer, as a GL that saw the work end (or found it done) would; a
// timeout is answered at once, as by a GL still at work.
class GlSteps
{
public:
    explicit GlSteps(const RenderPipeline& watched) : pipeline(watched)
    {
        Self() = this;
        fenceSync = glad_glFenceSync;
        flush = glad_glFlush;
        drawArrays = glad_glDrawArrays;
        clientWaitSync = glad_glClientWaitSync;
        finish = glad_glFinish;
        deleteSync = glad_glDeleteSync;
        mapBufferRange = glad_glMapBufferRange;
        glad_glMapBufferRange = +[](GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
            Self()->calls.push_back("map");
            return Self()->mapBufferRange(target, offset, length, access);
        };
        glad_glFenceSync = +[](GLenum condition, GLbitfield flags) {
            Self()->calls.push_back("fence");
            GLsync fence = Self()->fenceSync(condition, flags);
            Self()->liveFences.insert(fence);
            return fence;
        };
        glad_glDeleteSync = +[](GLsync fence) {
            Self()->liveFences.erase(fence);
            Self()->deleteSync(fence);
        };
        glad_glFinish = +[] {
            Self()->calls.push_back("finish");
            Self()->finish();
        };
        glad_glFlush = +[] {
            Self()->calls.push_back("flush");
            Self()->flush();
        };
        glad_glDrawArrays = +[](GLenum mode, GLint first, GLsizei count) {
            GLint program = 0;
            GLint framebuffer = 0;
            glad_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            glad_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
            const RenderPipeline& watched = Self()->pipeline;
            if (static_cast<GLuint>(framebuffer) == watched.pingPongFramebuffer.handle)
                Self()->calls.push_back("copy");
            else if (static_cast<GLuint>(program) == watched.pathTraceShader.program)
                Self()->calls.push_back("trace");
            Self()->drawArrays(mode, first, count);
        };
        glad_glClientWaitSync = +[](GLsync sync, GLbitfield flags, GLuint64 timeout) -> GLenum {
            GlSteps& self = *Self();
            self.longestTimeout = std::max(self.longestTimeout, timeout);
            if (self.answer == GL_NONE)
                return self.clientWaitSync(sync, flags, timeout);
            if (self.answer == GL_TIMEOUT_EXPIRED)
                return self.answer;
            const GLenum status = self.clientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64{600} * 1000000000);
            EXPECT_NE(status, GLenum(GL_TIMEOUT_EXPIRED));
            return self.answer;
        };
    }
    ~GlSteps()
    {
        glad_glFenceSync = fenceSync;
        glad_glFlush = flush;
        glad_glDrawArrays = drawArrays;
        glad_glClientWaitSync = clientWaitSync;
        glad_glFinish = finish;
        glad_glDeleteSync = deleteSync;
        glad_glMapBufferRange = mapBufferRange;
        Self() = nullptr;
    }
    GlSteps(const GlSteps&) = delete;
    GlSteps& operator=(const GlSteps&) = delete;

    std::string Joined() const
    {
        std::string text;
        for (const std::string& call : calls)
            text += (text.empty() ? "" : " ") + call;
        return text;
    }

    std::vector<std::string> calls;
    std::set<GLsync> liveFences;
    GLuint64 longestTimeout = 0;
    // What a wait answers; GL_NONE leaves the waits to the GL.
    GLenum answer = GL_NONE;

private:
    static GlSteps*& Self()
    {
        static GlSteps* self = nullptr;
        return self;
    }
    const RenderPipeline& pipeline;
    PFNGLFENCESYNCPROC fenceSync = nullptr;
    PFNGLFLUSHPROC flush = nullptr;
    PFNGLDRAWARRAYSPROC drawArrays = nullptr;
    PFNGLCLIENTWAITSYNCPROC clientWaitSync = nullptr;
    PFNGLFINISHPROC finish = nullptr;
    PFNGLDELETESYNCPROC deleteSync = nullptr;
    PFNGLMAPBUFFERRANGEPROC mapBufferRange = nullptr;
};

class RenderFencesTest : public TiledRendererTest
{
protected:
    RenderStepInput Input(const RenderSettings& settings, bool restart)
    {
        RenderStepInput input;
        input.settings = settings;
        input.sky = sky;
        input.viewport = ViewportRect{
            0, 0, settings.resolution.x, settings.resolution.y, settings.resolution.x, settings.resolution.y};
        input.restart = restart;
        return input;
    }

    // A step as the loop makes it: once the GL has done the last one's work.
    void LoopStep(RenderStepInput& input)
    {
        ASSERT_TRUE(renderer->WaitIdle(pipeline, 600.0));
        renderer->Step(pipeline, renderState, input);
        input.restart = false;
    }
};
} // namespace

// Each step ends by handing its work to the GL behind the fence that marks it: a GL that queues
// commands until a flush would otherwise never start the piece the loop waits for. Every fence set
// over a render restarted while its denoise reads back, then rendered to the end, is let go.
TEST_F(RenderFencesTest, EveryStepHandsItsMarkedWorkToTheGlAndLetsGoOfItsFences)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(32, 32, 2, 1, 2);
    GlSteps gl(pipeline);
    Start(*scene, settings);
    renderer->drawPixels = 0;
    RenderStepInput input = Input(settings, true);
    int denoiseSteps = 0;
    bool ended = false;
    for (int step = 0; step < 200 && !ended; ++step)
    {
        // The step that shows the denoised image is the last.
        ended = renderer->Stage() == RenderStage::Done;
        ASSERT_TRUE(renderer->WaitIdle(pipeline, 600.0));
        input.tracing = step != 3;
        gl.calls.clear();
        renderer->Step(pipeline, renderState, input);
        input.restart = false;
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << gl.Joined());
        ASSERT_GE(gl.calls.size(), 2u);
        EXPECT_EQ(gl.calls[gl.calls.size() - 2], "fence");
        EXPECT_EQ(gl.calls.back(), "flush");
        // The first denoise reads back over two steps, then a restart drops it; the second ends.
        if (renderer->DenoisePending() && ++denoiseSteps == 2)
            input.restart = true;
        else if (renderer->DenoisePending() && denoiseSteps > 2)
            renderer->FinishDenoise(pipeline, renderState, true);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(renderer->Denoised());
    EXPECT_GT(denoiseSteps, 2);
    renderer->Destroy(renderState);
    pipeline.Destroy(renderState);
    EXPECT_EQ(gl.liveFences.size(), 0u) << "fences set and never deleted";
    ExpectNoGlErrors();
}

// A wait that sees the GL end a measured piece takes its cost, and so does the next step when no
// wait came between; a look, or a wait that finds the work done already, cannot tell when it ended
// and leaves the cost as it was. A look asks for no wait, a wait for what it was given. The cost
// starts absurdly high, so that every piece of the first pass is one block: once measured, the
// second pass goes in one piece.
TEST_F(RenderFencesTest, OnlyAWaitThatSawThePieceEndMeasuresItsCost)
{
    struct Case
    {
        const char* what;
        double waitSeconds;
        GLenum answer;
        bool measured;
    };
    const Case cases[] = {
        {"ended during the wait", 600.0, GL_CONDITION_SATISFIED, true},
        {"done before the wait", 600.0, GL_ALREADY_SIGNALED, false},
        {"done before a look", 0.0, GL_ALREADY_SIGNALED, false},
        {"the wait failed", 600.0, GL_WAIT_FAILED, false},
        {"no wait: the next step waits for it", -1.0, GL_NONE, true},
    };
    auto scene = BoxScene();
    const RenderSettings settings = Settings(64, 64, 1, 1, 3);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        pipeline.Destroy(renderState);
        Start(*scene, settings);
        const int blocks = TracePieceBlocks(GetTileRect(MakeRenderLayout(settings, pipeline.maxImageSize), 0, 0));
        const size_t logged = log->entries.size();
        renderer->drawPixels = 0;
        renderer->SetTraceCost(1e6);
        RenderStepInput input = Input(settings, true);
        input.budgetSeconds = 1e3;
        GlSteps gl(pipeline);
        gl.answer = c.answer;
        int firstPass = 0;
        int secondPass = 0;
        for (int step = 0; step < 1000 && renderer->GetCursor().sampleCounter < 3.0f; ++step)
        {
            if (c.waitSeconds >= 0.0)
            {
                ASSERT_TRUE(c.waitSeconds > 0.0 ? renderer->WaitIdle(pipeline, c.waitSeconds)
                                                : renderer->Idle(pipeline));
            }
            const auto before = static_cast<std::ptrdiff_t>(gl.calls.size());
            renderer->Step(pipeline, renderState, input);
            input.restart = false;
            if (std::find(gl.calls.begin() + before, gl.calls.end(), "trace") != gl.calls.end())
                ++(renderer->GetCursor().sampleCounter < 2.0f ? firstPass : secondPass);
        }
        EXPECT_EQ(firstPass, blocks);
        EXPECT_EQ(secondPass, c.measured ? 1 : blocks);
        EXPECT_EQ(gl.longestTimeout, static_cast<GLuint64>(std::max(c.waitSeconds, 0.0) * 1e9));
        if (c.waitSeconds < 0.0)
        {
            EXPECT_GE(std::count(gl.calls.begin(), gl.calls.end(), "finish"), firstPass + secondPass - 1)
                << "each step waited for the measured piece before it";
        }
        int failures = 0;
        for (size_t i = logged; i < log->entries.size(); ++i)
            failures += log->entries[i].text.find("The wait for the path tracer's work failed") != std::string::npos;
        EXPECT_EQ(failures > 0, c.answer == GL_WAIT_FAILED) << "a failed wait is taken as done, and logged";
        // However the steps were waited for, no mark is left behind.
        renderer->Destroy(renderState);
        pipeline.Destroy(renderState);
        EXPECT_EQ(gl.liveFences.size(), 0u) << "fences set and never deleted";
    }
    ExpectNoGlErrors();
}

// A restart, or new settings that re-make the images, drop the copy of the old render's last draw:
// the next step traces the new render's first piece and copies nothing before it.
TEST_F(RenderFencesTest, ANewRenderCopiesNothingOfTheOldOnesLastDraw)
{
    struct Case
    {
        const char* what;
        bool restart;
        RenderSettings next;
    };
    const RenderSettings settings = Settings(32, 32, 1, 1, 4);
    const Case cases[] = {
        {"restart", true, settings},
        {"new resolution while paused", false, Settings(48, 32, 1, 1, 4)},
    };
    auto scene = BoxScene();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        pipeline.Destroy(renderState);
        Start(*scene, settings);
        RenderStepInput input = Input(settings, true);
        LoopStep(input);
        LoopStep(input);
        // The first pass's one draw is traced; its copy waits for the next step.
        ASSERT_TRUE(renderer->TileDone(MakeRenderLayout(settings, pipeline.maxImageSize)));
        ASSERT_EQ(renderer->Stage(), RenderStage::Preview);
        input = Input(c.next, c.restart);
        input.tracing = c.restart;
        ASSERT_TRUE(renderer->WaitIdle(pipeline, 600.0));
        renderer->Step(pipeline, renderState, input);
        input = Input(c.next, false);
        ASSERT_TRUE(renderer->WaitIdle(pipeline, 600.0));
        GlSteps gl(pipeline);
        renderer->Step(pipeline, renderState, input);
        EXPECT_EQ(gl.calls.front(), "trace") << gl.Joined();
        EXPECT_EQ(std::count(gl.calls.begin(), gl.calls.end(), "copy"), 0) << gl.Joined();
    }
    ExpectNoGlErrors();
}

// Each reader of the completed passes copies the last draw in first, however the cursor came to the
// next pass: what it makes is the same as after a copy made by hand.
TEST_F(RenderFencesTest, EachReaderOfThePassesCopiesTheLastDrawInFirst)
{
    using Test = std::remove_reference_t<decltype(*this)>;
    using Product = std::vector<uint8_t> (*)(Test&, const RenderSettings&);
    struct Case
    {
        const char* what;
        Product read;
    };
    const Case cases[] = {
        {"the passes shown",
         [](Test& t, const RenderSettings& settings) {
             const ViewportRect rect = t.Input(settings, false).viewport;
             // A target resized and back holds no image: the show draws it again.
             t.pipeline.ResizeViewport(t.renderState, ViewportRect{0, 0, 1, 1, 1, 1});
             t.pipeline.ResizeViewport(t.renderState, rect);
             t.renderer->ShowAccumulation(t.pipeline, t.renderState, rect);
             return ReadTextureBytes(t.renderState, t.pipeline.viewportTarget.GetTexture());
         }},
        {"the export",
         [](Test& t, const RenderSettings& settings) {
             ExportImage image = t.renderer->ReadImage(t.pipeline, t.renderState, settings);
             const MemBlock<uint8_t[]> pixels(image.pixels);
             const size_t bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
             return image.pixels ? std::vector<uint8_t>(image.pixels, image.pixels + bytes) : std::vector<uint8_t>();
         }},
        {"the denoise's tone-mapped input",
         [](Test& t, const RenderSettings& settings) {
             t.renderer->Denoise(t.pipeline, t.renderState, settings);
             return ReadTextureBytes(t.renderState, t.pipeline.outputTarget.GetTexture());
         }},
    };
    auto scene = BoxScene();
    const RenderSettings settings = Settings(32, 32, 2, 1, 3);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        pipeline.Destroy(renderState);
        Start(*scene, settings);
        // The first pass's two tiles: the second's copy is due.
        RenderTiles(settings, 2);
        ASSERT_EQ(renderer->GetCursor().tileX, 1);
        TileCursor next = renderer->GetCursor();
        next.tileX = 0;
        next.pingPongIndex = 1 - next.pingPongIndex;
        next.sampleCounter = 2.0f;
        renderer->SetCursor(next);
        const std::vector<uint8_t> first = c.read(*this, settings);
        ASSERT_FALSE(first.empty());
        renderer->CopyFinishedDraw(pipeline, renderState);
        EXPECT_TRUE(c.read(*this, settings) == first);
    }
    ExpectNoGlErrors();
}

// A step is due exactly when it has work: a restart; while tracing, a render before its denoise or
// one whose samples were raised; paused or not, a denoise that copies its read-back out or whose
// filter has ended. While the filter runs, no step is due, paused or not.
TEST_F(RenderFencesTest, AStepIsDueExactlyWhenItHasWork)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(32, 32, 1, 1, 2);
    Start(*scene, settings);
    Gate started;
    Gate release;
    renderer->denoiseFilter = [&](const float*, int, int, const DenoiseGuides&, const std::atomic<bool>*) -> float* {
        started.Open();
        release.Wait();
        return nullptr;
    };
    struct Due
    {
        bool tracing;
        bool paused;
    };
    auto due = [&](const RenderSettings& asked) {
        return Due{renderer->StepDue(false, true, asked), renderer->StepDue(false, false, asked)};
    };
    auto expect = [&](const char* moment, Due expected, const RenderSettings& asked) {
        SCOPED_TRACE(moment);
        EXPECT_TRUE(renderer->StepDue(true, false, asked)) << "a restart";
        const Due actual = due(asked);
        EXPECT_EQ(actual.tracing, expected.tracing) << "tracing";
        EXPECT_EQ(actual.paused, expected.paused) << "paused";
    };
    RenderStepInput input = Input(settings, true);
    auto step = [&] { LoopStep(input); };
    step();
    expect("first pass", {true, false}, settings);
    ASSERT_TRUE(StepUntil([&] { return renderer->Stage() == RenderStage::Denoising; }, step));
    ASSERT_TRUE(renderer->DenoiseCopying()) << "the read-back goes out over the frames";
    expect("read-back copied out", {true, true}, settings);
    ASSERT_TRUE(StepUntil([&] { return started.IsOpen(); }, step));
    EXPECT_FALSE(renderer->DenoiseCopying());
    expect("filter running", {false, false}, settings);
    release.Open();
    ASSERT_TRUE(PollUntil([&] { return renderer->DenoiseReady(); }));
    expect("filter ended", {true, true}, settings);
    step();
    ASSERT_TRUE(renderer->Denoised());
    expect("done", {false, false}, settings);
    expect("samples raised", {true, false}, Settings(32, 32, 1, 1, 4));
    ExpectNoGlErrors();
}

// A restart after the view moved shows the new view's preview, the same a new renderer draws, not
// the one drawn before it.
TEST_F(RenderFencesTest, ARestartShowsThePreviewOfTheViewAsItIsNow)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(32, 32, 1, 1, 2);
    Start(*scene, settings);
    const RenderStepInput input = Input(settings, true);
    auto restart = [&] {
        renderer->Step(pipeline, renderState, input);
        return ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture());
    };
    const std::vector<uint8_t> before = restart();
    camera.Rotate(60.0f, 0.0f);
    const std::vector<uint8_t> moved = restart();
    EXPECT_FALSE(moved == before);
    NewRenderer(*scene, settings);
    EXPECT_TRUE(restart() == moved);
    ExpectNoGlErrors();
}

// Beside the image's rectangle the viewport target is black, whatever it showed there before.
TEST_F(RenderFencesTest, BesideTheImagesRectangleTheTargetIsBlack)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(32, 32, 1, 1, 2);
    Start(*scene, settings);
    RenderStepInput input = Input(settings, true);
    renderer->Step(pipeline, renderState, input);
    input.viewport = ViewportRect{8, 0, 16, 32, 32, 32};
    renderer->Step(pipeline, renderState, input);
    const std::vector<uint8_t> shown = ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture());
    ASSERT_EQ(shown.size(), size_t{32 * 32 * 4});
    int lit = 0;
    int litBeside = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            const uint8_t* pixel = &shown[static_cast<size_t>(4 * (y * 32 + x))];
            const bool isLit = pixel[0] + pixel[1] + pixel[2] > 0;
            (x < 8 || x >= 24 ? litBeside : lit) += isLit ? 1 : 0;
        }
    EXPECT_GT(lit, 0);
    EXPECT_EQ(litBeside, 0);
    ExpectNoGlErrors();
}

// A restart clears what the render traced: the sums and both passes' images start black again.
TEST_F(RenderFencesTest, ARestartClearsWhatTheRenderTraced)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(32, 32, 1, 1, 4);
    Start(*scene, settings);
    RenderStepInput input = Input(settings, true);
    auto step = [&] { LoopStep(input); };
    ASSERT_TRUE(StepUntil([&] { return renderer->GetCursor().sampleCounter >= 3.0f; }, step));
    input.restart = true;
    step();
    for (const Texture* image :
         {&pipeline.accumulationTarget.GetTexture(), &pipeline.pingPongTextures[0], &pipeline.pingPongTextures[1]})
    {
        const std::vector<float> texels = ReadTextureFloats(renderState, *image);
        int lit = 0;
        for (size_t i = 0; i < texels.size(); ++i)
            lit += i % 4 != 3 && texels[i] != 0.0f ? 1 : 0;
        EXPECT_EQ(lit, 0) << "texture " << image->GetHandle();
    }
    ExpectNoGlErrors();
}

// While the next pass goes in pieces, the completed passes stay as their last draw left them: the
// draw's copy is made once, not again over the pieces that follow it.
TEST_F(RenderFencesTest, TheCompletedPassesStayAsTheyEndedWhileTheNextGoesInPieces)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(64, 64, 1, 1, 3);
    Start(*scene, settings);
    renderer->drawPixels = 0;
    // Pieces of one block, and kept so: a look never measures the cost.
    renderer->SetTraceCost(1e6);
    RenderStepInput input = Input(settings, true);
    input.budgetSeconds = 1e3;
    auto step = [&] {
        ASSERT_TRUE(PollUntil([&] { return renderer->Idle(pipeline); }));
        renderer->Step(pipeline, renderState, input);
        input.restart = false;
    };
    auto completed = [&] {
        return ReadTextureFloats(renderState, pipeline.pingPongTextures[1 - renderer->GetCursor().pingPongIndex]);
    };
    ASSERT_TRUE(StepUntil([&] { return renderer->GetCursor().sampleCounter >= 2.0f; }, step));
    const std::vector<float> first = completed();
    int pieces = 0;
    while (renderer->GetCursor().sampleCounter < 3.0f && pieces < 1000)
    {
        step();
        ++pieces;
        if (renderer->GetCursor().sampleCounter < 3.0f)
        {
            EXPECT_TRUE(completed() == first) << "after piece " << pieces;
        }
    }
    EXPECT_GT(pieces, 4);
    EXPECT_FALSE(completed() == first) << "the second pass";
    ExpectNoGlErrors();
}

// Samples raised after the denoise: the denoised image is no longer this render's, and a paused
// step shows the passes, as before the pause.
TEST_F(RenderFencesTest, SamplesRaisedAfterTheDenoiseShowThePassesAgain)
{
    auto scene = BoxScene();
    Start(*scene, Settings(32, 32, 1, 1, 2));
    RenderStepInput input = Input(Settings(32, 32, 1, 1, 2), true);
    auto step = [&] {
        LoopStep(input);
        if (renderer->DenoisePending())
            renderer->FinishDenoise(pipeline, renderState, true);
    };
    ASSERT_TRUE(StepUntil([&] { return renderer->Denoised(); }, step));
    input.settings = Settings(32, 32, 1, 1, 4);
    ASSERT_TRUE(StepUntil([&] { return renderer->GetCursor().sampleCounter >= 4.0f; }, step));
    EXPECT_EQ(renderer->Stage(), RenderStage::Tracing);
    EXPECT_FALSE(renderer->Denoised());
    const std::vector<uint8_t> passes = ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture());
    input.tracing = false;
    // A target resized and back: the paused step draws its image again.
    pipeline.ResizeViewport(renderState, ViewportRect{0, 0, 1, 1, 1, 1});
    pipeline.ResizeViewport(renderState, input.viewport);
    step();
    EXPECT_TRUE(ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture()) == passes);
    ExpectNoGlErrors();
}

// Every change of the viewport target's image moves its version, and nothing else does: the
// window's copy and the window's own drawing wait for it.
TEST_F(RenderFencesTest, TheViewportsVersionMovesWithEveryChangeOfItsImage)
{
    struct Case
    {
        const char* what;
        void (*change)(RenderPipeline&, RenderState&);
        bool moves;
    };
    const Case cases[] = {
        {"images re-made for a new resolution",
         [](RenderPipeline& p, RenderState& s) { p.Resize(s, Settings(40, 24, 1, 1, 2)); }, true},
        {"the same settings again", [](RenderPipeline& p, RenderState& s) { p.Resize(s, Settings(40, 24, 1, 1, 2)); },
         false},
        {"only the tiles change", [](RenderPipeline& p, RenderState& s) { p.Resize(s, Settings(40, 24, 2, 2, 2)); },
         false},
        {"a new viewport size",
         [](RenderPipeline& p, RenderState& s) {
             p.ResizeViewport(s, ViewportRect{0, 0, 30, 20, 30, 20});
         },
         true},
        {"the same viewport size",
         [](RenderPipeline& p, RenderState& s) {
             p.ResizeViewport(s, ViewportRect{0, 0, 10, 20, 30, 20});
         },
         false},
        {"the pipeline destroyed", [](RenderPipeline& p, RenderState& s) { p.Destroy(s); }, true},
    };
    pipeline.Init(renderState, Settings(32, 32, 1, 1, 2));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint64_t before = pipeline.viewportVersion;
        c.change(pipeline, renderState);
        EXPECT_EQ(pipeline.viewportVersion != before, c.moves);
    }
    ExpectNoGlErrors();
}

// The export's rows are the image's, whatever pack alignment another reader left behind: at 8 an
// odd width pads every row.
TEST_F(RenderFencesTest, TheExportKeepsItsRowsWhateverPackAlignmentWasLeft)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(33, 20, 1, 1, 2);
    Start(*scene, settings);
    RenderTiles(settings, 2);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    ExportImage image = renderer->ReadImage(pipeline, renderState, settings);
    const MemBlock<uint8_t[]> exported(image.pixels);
    ASSERT_NE(image.pixels, nullptr);
    const std::vector<uint8_t> output = ReadTextureBytes(renderState, pipeline.outputTarget.GetTexture());
    ASSERT_EQ(output.size(), size_t{33 * 20 * 4});
    int wrong = 0;
    for (int row = 0; row < 20; ++row)
        for (int i = 0; i < 33 * 4; ++i)
        {
            const uint8_t expected = i % 4 == 3 ? 255 : output[static_cast<size_t>((19 - row) * 33 * 4 + i)];
            wrong += image.pixels[row * 33 * 4 + i] != expected ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0) << "the output target's rows, top first, opaque";
    ExpectNoGlErrors();
}

// The denoise copies a band out only once the GL has filled it: while the GL is at work no frame
// maps one. A wait for a band that fails is logged and the band read as it is, so the denoise ends.
TEST_F(RenderFencesTest, TheDenoiseCopiesABandOnlyOnceTheGlFilledIt)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(32, 32, 1, 1, 2);
    Start(*scene, settings);
    RenderStepInput input = Input(settings, true);
    GlSteps gl(pipeline);
    ASSERT_TRUE(StepUntil([&] { return renderer->Stage() == RenderStage::Denoising; },
                          [&] {
                              gl.answer = GL_NONE;
                              LoopStep(input);
                              gl.answer = GL_TIMEOUT_EXPIRED;
                          }));
    gl.calls.clear();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_FALSE(renderer->FinishDenoise(pipeline, renderState, false));
    EXPECT_TRUE(renderer->DenoiseCopying());
    EXPECT_EQ(std::count(gl.calls.begin(), gl.calls.end(), "map"), 0) << gl.Joined();
    const size_t logged = log->entries.size();
    gl.answer = GL_WAIT_FAILED;
    EXPECT_TRUE(renderer->FinishDenoise(pipeline, renderState, true));
    int failures = 0;
    for (size_t i = logged; i < log->entries.size(); ++i)
        failures += log->entries[i].text.find("the wait for the read-back failed") != std::string::npos;
    EXPECT_GT(failures, 0);
    ExpectNoGlErrors();
}

// A denoise of an image of many read-back bands, waited for at once (an export right after the
// last pass), reads and copies all of them in that one call.
TEST_F(RenderFencesTest, ADenoiseWaitedForReadsAllItsBandsAtOnce)
{
    Scene empty;
    ASSERT_TRUE(empty.Build());
    const RenderSettings settings = Settings(512, 1200, 1, 1, 2);
    Start(empty, settings);
    RenderTiles(settings, 2);
    renderer->Denoise(pipeline, renderState, settings);
    ASSERT_TRUE(renderer->DenoiseCopying());
    EXPECT_TRUE(renderer->FinishDenoise(pipeline, renderState, true));
    EXPECT_TRUE(renderer->Denoised());
    ExpectNoGlErrors();
}
