#include "core/memory.h"
#include "render/bvh_translator.h"
#include "render/camera.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_shaders.h"
#include "render/gl/tiled_renderer.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "scene/scene_desc.h"
#include "scene_render/render_desc.h"
#include "support/gate.h"
#include "support/gl/render_scenes.h"
#include "support/gl_test/gl_test.h"
#include "support/gl_test/renderer_fixture.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gl_calls.h"

namespace
{

// The shell's part of a frame that drives the path tracer: reset and preview, then the first
// pass under the preview, then the accumulation, then one denoise and the denoised image.
struct FrameFlags
{
    bool resetRenderRequested = false;
    bool renderingEnabled = true;
    int denoiseCount = 0;
};

void DrivePathTracer(FrameFlags& frame, RenderState& renderState, RenderPipeline& pipeline, TiledRenderer& renderer,
                     Camera& camera, const SceneDesc& desc, const ViewportRect& rect)
{
    RenderStepInput input;
    input.settings = ToRenderSettings(desc.renderSettings);
    input.sky = ToSkyParameters(desc.sky);
    input.viewport = rect;
    input.restart = frame.resetRenderRequested || camera.changed;
    input.tracing = frame.renderingEnabled;
    renderState.Reset();
    pipeline.ResizeViewport(renderState, rect);
    const RenderStage before = renderer.Stage();
    renderer.Step(pipeline, renderState, input);
    frame.resetRenderRequested = false;
    const RenderStage after = renderer.Stage();
    if (before == RenderStage::Tracing && (after == RenderStage::Denoising || after == RenderStage::Done))
        frame.denoiseCount += 1;
    renderState.BindFramebuffer(0);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pipeline images

TEST_F(TiledRendererTest, PipelineImagesFollowResolutionAndTiles)
{
    const RenderSettings defaults = ToRenderSettings(SceneDesc::RenderSettingsDesc());
    pipeline.Init(renderState, defaults);
    ExpectNoGlErrors();
    auto size = [](const RenderTarget& target) {
        return std::vector<int>({target.texture.desc.width, target.texture.desc.height});
    };
    EXPECT_EQ(size(pipeline.previewTarget), std::vector<int>({200, 150}));
    for (const RenderTarget* target : {&pipeline.accumulationTarget, &pipeline.outputTarget, &pipeline.viewportTarget})
        EXPECT_EQ(size(*target), std::vector<int>({800, 600}));
    EXPECT_EQ(pipeline.denoisedTexture.desc.width, 800);
    EXPECT_EQ(pipeline.pingPongTextures[1].desc.height, 600);

    const GLuint accumulation = pipeline.accumulationTarget.texture.handle;
    pipeline.Resize(renderState, defaults);
    EXPECT_EQ(pipeline.accumulationTarget.texture.handle, accumulation);

    // Only the tile counts change: the images stay, cleared, and the pipeline is made for them.
    pipeline.Resize(renderState, Settings(800, 600, 3, 7, 64));
    EXPECT_TRUE(pipeline.IsMadeFor(MakeRenderLayout(Settings(800, 600, 3, 7, 64), pipeline.maxImageSize)));
    EXPECT_EQ(pipeline.accumulationTarget.texture.handle, accumulation);

    pipeline.Resize(renderState, Settings(801, 601, 8, 4, 64));
    EXPECT_EQ(size(pipeline.previewTarget), std::vector<int>({200, 150}));
    EXPECT_EQ(pipeline.viewportSize, glm::ivec2(801, 601));

    ViewportRect rect{10, 0, 100, 75, 120, 75};
    pipeline.ResizeViewport(renderState, rect);
    EXPECT_EQ(size(pipeline.viewportTarget), std::vector<int>({120, 75}));
    const GLuint viewport = pipeline.viewportTarget.texture.handle;
    pipeline.ResizeViewport(renderState, rect);
    EXPECT_EQ(pipeline.viewportTarget.texture.handle, viewport);

    pipeline.Clear(renderState);
    renderState.BindFramebuffer(pipeline.pingPongFramebuffer.handle);
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &attached);
    EXPECT_EQ(static_cast<GLuint>(attached), pipeline.pingPongTextures[1].handle);
    ExpectNoGlErrors();
}

// ---------------------------------------------------------------------------------------------
// Rendering

TEST_F(TiledRendererTest, FrameSequenceDenoisesOnceAndShowsTheDenoisedImage)
{
    auto scene = BoxScene();
    SceneDesc desc;
    desc.renderSettings = SettingsDesc(64, 48, 2, 2, 3);
    Start(*scene, ToRenderSettings(desc.renderSettings));
    ExpectNoGlErrors();
    const ViewportRect rect{0, 0, 64, 48, 64, 48};

    FrameFlags frame;
    frame.resetRenderRequested = true;
    int denoiseFrame = -1;
    for (int i = 0; i < 16; ++i)
    {
        const int before = frame.denoiseCount;
        DrivePathTracer(frame, renderState, pipeline, *renderer, camera, desc, rect);
        if (frame.denoiseCount > before)
            denoiseFrame = i;
    }
    ExpectNoGlErrors();
    EXPECT_EQ(frame.denoiseCount, 1);
    // The restart, the four tiles of pass 1, the frame that shows it, the four of pass 2, the frame
    // that shows it (and traces nothing of pass 3, which only ends the render), then the denoise.
    EXPECT_EQ(denoiseFrame, 11);
    EXPECT_GE(renderer->GetProgress(ToRenderSettings(desc.renderSettings)), 1.0f);
    // The filter runs on a thread of its own: the frame after it ends shows its image.
    ASSERT_TRUE(renderer->FinishDenoise(pipeline, renderState, true));
    DrivePathTracer(frame, renderState, pipeline, *renderer, camera, desc, rect);

    const std::vector<float> denoised = ReadTextureFloats(renderState, pipeline.denoisedTexture);
    const std::vector<uint8_t> shown = ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture());
    ASSERT_EQ(shown.size(), denoised.size());
    int differing = 0;
    float sum = 0.0f;
    for (size_t i = 0; i < shown.size(); ++i)
    {
        if (i % 4 == 3)
            continue;
        sum += denoised[i];
        if (std::abs(static_cast<float>(shown[i]) - denoised[i] * 255.0f) > 1.0f)
            ++differing;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(sum, 0.0f) << "the denoised image is not black";

    // The export is the denoised image too, top row first.
    ExportImage image = renderer->ReadImage(pipeline, renderState, ToRenderSettings(desc.renderSettings));
    const MemBlock<uint8_t[]> exported(image.pixels);
    ASSERT_NE(image.pixels, nullptr);
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(image.pixels[4 * x], shown[4 * (47 * 64 + x)]);
    ExpectNoGlErrors();
}

// The window draws the viewport target again only when its version moved: every change of what it
// shows moves it, and a step that would draw the same again leaves it (and the target) alone.
TEST_F(TiledRendererTest, TheViewportImageIsDrawnAgainOnlyWhenWhatItShowsChanges)
{
    auto scene = BoxScene();
    SceneDesc desc;
    desc.renderSettings = SettingsDesc(64, 48, 2, 2, 3);
    Start(*scene, ToRenderSettings(desc.renderSettings));
    const ViewportRect rect{0, 0, 64, 48, 64, 48};

    FrameFlags frame;
    frame.resetRenderRequested = true;
    std::vector<int> changedFrames;
    int unchangedFrames = 0;
    std::vector<uint8_t> shown;
    int i = 0;
    // Frames until the denoised image is shown, and one after it.
    int afterDenoised = -1;
    ASSERT_TRUE(StepUntil([&] { return afterDenoised == 1; },
                          [&] {
                              const uint64_t before = pipeline.viewportVersion;
                              DrivePathTracer(frame, renderState, pipeline, *renderer, camera, desc, rect);
                              std::vector<uint8_t> image =
                                  ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture());
                              if (pipeline.viewportVersion != before)
                                  changedFrames.push_back(i);
                              else
                              {
                                  EXPECT_EQ(image, shown) << "frame " << i << " changed the image unannounced";
                                  ++unchangedFrames;
                              }
                              shown = std::move(image);
                              if (afterDenoised >= 0 || renderer->Denoised())
                                  ++afterDenoised;
                              else if (renderer->DenoisePending())
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              ++i;
                          }));
    // The restart's preview, the first pass (in the frame after its last tile, which traces nothing
    // behind the new image), the first two, then the denoised image.
    ASSERT_EQ(changedFrames.size(), 4u);
    EXPECT_EQ(std::vector<int>(changedFrames.begin(), changedFrames.begin() + 3), std::vector<int>({0, 5, 10}));
    EXPECT_EQ(changedFrames.back(), i - 2);
    EXPECT_GE(unchangedFrames, 8);

    // A target resized and back holds no image, though the step would show the same as before:
    // it draws it again.
    const uint64_t before = pipeline.viewportVersion;
    pipeline.ResizeViewport(renderState, ViewportRect{0, 0, 64, 48, 80, 48});
    pipeline.ResizeViewport(renderState, rect);
    const uint64_t resized = pipeline.viewportVersion;
    EXPECT_NE(resized, before);
    DrivePathTracer(frame, renderState, pipeline, *renderer, camera, desc, rect);
    EXPECT_NE(pipeline.viewportVersion, resized);
    EXPECT_EQ(ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture()), shown);

    // Paused, the same: the denoised image, and the passes of a render under way, come back after
    // a resize, and nothing is traced.
    for (const char* moment : {"denoised", "under way"})
    {
        SCOPED_TRACE(moment);
        if (std::string(moment) == "under way")
        {
            frame.resetRenderRequested = true;
            for (int step = 0; step < 7; ++step)
                DrivePathTracer(frame, renderState, pipeline, *renderer, camera, desc, rect);
            ASSERT_EQ(renderer->Stage(), RenderStage::Tracing);
        }
        const std::vector<uint8_t> passes = ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture());
        const TileCursor cursor = renderer->GetCursor();
        frame.renderingEnabled = false;
        pipeline.ResizeViewport(renderState, ViewportRect{0, 0, 64, 48, 80, 48});
        pipeline.ResizeViewport(renderState, rect);
        DrivePathTracer(frame, renderState, pipeline, *renderer, camera, desc, rect);
        EXPECT_EQ(ReadTextureBytes(renderState, pipeline.viewportTarget.GetTexture()), passes);
        EXPECT_EQ(renderer->GetCursor().tileX, cursor.tileX);
        EXPECT_EQ(renderer->GetCursor().sampleCounter, cursor.sampleCounter);
        frame.renderingEnabled = true;
    }
    ExpectNoGlErrors();
}

TEST_F(TiledRendererTest, PrimaryHitDistancesMatchTheCpuTraversal)
{
    const RenderSettings settings = Settings(64, 48, 3, 2, 1);
    pipeline.Init(renderState, settings);
    // The boxes, and a city built for a texture limit far below the square its arrays would
    // take, so that its BVH and vertex textures are at the limit's width and many rows tall.
    for (int32_t limit : {0, 80})
    {
        SCOPED_TRACE(limit);
        auto scene = limit == 0 ? BoxScene() : CityScene(10, 0.3f, limit);
        ASSERT_NE(scene, nullptr);
        if (limit > 0)
        {
            ASSERT_EQ(kNodeRecordTexels * scene->bvhTranslator.width, 64);
            ASSERT_GT(scene->bvhTranslator.rows, 64);
            ASSERT_EQ(scene->verticesWidth, 48);
            ASSERT_GT(scene->verticesHeight, 64);
        }
        NewRenderer(*scene, settings);
        UsePrimaryHitProgram();
        RenderTiles(settings, 6);
        ExpectNoGlErrors();

        const std::vector<float> sums = Accumulation();
        const float scale = std::tan(camera.fov * 0.5f);
        int mismatches = 0;
        std::set<int> materials;
        for (int y = 0; y < 48; ++y)
        {
            for (int x = 0; x < 64; ++x)
            {
                const float dx = (2.0f * (x + 0.5f) / 64.0f - 1.0f) * scale;
                const float dy = (2.0f * (y + 0.5f) / 48.0f - 1.0f) * (48.0f / 64.0f) * scale;
                const glm::vec3 direction = glm::normalize(dx * camera.right + dy * camera.up + camera.forward);
                const SceneHit hit = scene->Intersect(camera.position, direction, 1000000.0f);
                const float* gpu = &sums[static_cast<size_t>(4 * (y * 64 + x))];
                ASSERT_EQ(gpu[2], 1.0f) << "pixel " << x << "," << y << " rendered once";
                const int gpuMaterial = static_cast<int>(gpu[1]) - 1;
                const int cpuMaterial = hit.instanceIndex >= 0 ? hit.materialIndex : -1;
                if (gpuMaterial != cpuMaterial)
                {
                    ++mismatches; // a ray grazing an edge may go either way in the two float paths
                    continue;
                }
                materials.insert(cpuMaterial);
                if (cpuMaterial >= 0)
                {
                    EXPECT_NEAR(gpu[0], hit.distance, 1e-3f * std::max(1.0f, hit.distance)) << x << "," << y;
                }
            }
        }
        EXPECT_LE(mismatches, 64 * 48 / 100);
        EXPECT_GE(materials.size(), 3u) << "the view holds the ground and boxes";
        renderer->Destroy(renderState);
        renderer.reset();
    }
}

TEST_F(TiledRendererTest, EachPixelSumsItsOwnSamplesWhenTilesDoNotDivide)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(70, 50, 3, 3, 4);
    Start(*scene, settings);
    UsePrimaryHitProgram();
    RenderTiles(settings, 9);
    const std::vector<float> once = Accumulation();
    renderer->CopyFinishedDraw(pipeline, renderState);
    EXPECT_EQ(ReadTextureFloats(renderState, pipeline.pingPongTextures[0]), once) << "pass 1 is complete";

    // The ping-pong copy takes only the traced tile: the texture of pass 2 still holds its clear
    // value elsewhere, and is whole again when the pass ends.
    RenderTiles(settings, 1);
    const std::vector<float> oneTile = Accumulation();
    renderer->CopyFinishedDraw(pipeline, renderState);
    const std::vector<float> copied = ReadTextureFloats(renderState, pipeline.pingPongTextures[1]);
    const PixelRect tile = GetTileRect(MakeRenderLayout(settings, pipeline.maxImageSize), renderer->GetCursor().tileX,
                                       renderer->GetCursor().tileY);
    int misplaced = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 70; ++x)
        {
            const bool inside = x >= tile.x && x < tile.x + tile.width && y >= tile.y && y < tile.y + tile.height;
            const size_t p = static_cast<size_t>(4 * (y * 70 + x));
            for (size_t c = 0; c < 4; ++c)
                if (copied[p + c] != (inside ? oneTile[p + c] : (c == 3 ? 1.0f : 0.0f)))
                    ++misplaced;
        }
    EXPECT_EQ(misplaced, 0);
    RenderTiles(settings, 8);
    const std::vector<float> twice = Accumulation();
    renderer->CopyFinishedDraw(pipeline, renderState);
    EXPECT_EQ(ReadTextureFloats(renderState, pipeline.pingPongTextures[1]), twice) << "pass 2 is complete";
    ExpectNoGlErrors();
    ASSERT_EQ(once.size(), size_t{70 * 50 * 4});
    int wrong = 0;
    for (size_t p = 0; p < once.size() / 4; ++p)
    {
        EXPECT_EQ(once[4 * p + 2], 1.0f) << "pixel " << p % 70 << "," << p / 70 << " rendered in pass 1";
        for (size_t c = 0; c < 3; ++c)
            if (twice[4 * p + c] != 2.0f * once[4 * p + c])
                ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TiledRendererTest, HoweverTheWorkIsCutIntoDrawsTheImageAndTheGuidesAreTheSameSampleForSample)
{
    auto scene = BoxScene();
    struct Case
    {
        RenderSettings settings;
        int piecesPerPass;
        int rowPiecesPerPass;
    };
    const Case cases[] = {
        // Tiles of 41 and 42 x 61 pixels (the last column takes the remainder): one band of 3 x 4
        // blocks each; the row of both, 83 x 61, one band of 6 x 4.
        {Settings(83, 61, 2, 1, 4), 12 + 12, 24},
        // One tile of two bands, 512 x 128 and 512 x 32: 32 x 8 and 32 x 2 blocks.
        {Settings(512, 160, 1, 1, 4), 256 + 64, 256 + 64},
        // Two rows of 33, 33 and 34 x 30 pixels, 3 x 2 blocks each; each row 7 x 2.
        {Settings(100, 60, 3, 2, 4), 6 * 6, 2 * 14},
    };
    // How one pass is cut into calls: a tile each, whole rows of tiles, pieces of rows of tiles
    // within a budget at a cost that is never measured again, single blocks of each tile and of
    // each row of tiles (any measure exceeds so small a budget), and blocks from an unknown cost
    // (pieces of a row of blocks over the whole draw, the first measuring). 0 calls a pass: their
    // number depends on the measure.
    enum class ECalls
    {
        Tiles,
        Rows,
        Pieces,
        RowPieces,
        Unchecked
    };
    struct Cut
    {
        const char* name;
        double budget;
        double secondsPerPixel;
        int64_t drawPixels;
        ECalls calls;
    };
    const Cut cuts[] = {
        {"a tile a call", 0.0, 1.0, 0, ECalls::Tiles},
        {"rows of tiles", 0.0, 1.0, kDrawPixels, ECalls::Rows},
        {"pieces within a budget", 2.5e-6, 1e-9, kDrawPixels, ECalls::Unchecked},
        {"single blocks", 1e-12, 1.0, 0, ECalls::Pieces},
        {"single blocks of rows", 1e-12, 1.0, kDrawPixels, ECalls::RowPieces},
        {"blocks from an unknown cost", 1e-12, 0.0, kDrawPixels, ECalls::Unchecked},
    };
    for (const Case& c : cases)
    {
        const RenderSettings& settings = c.settings;
        SCOPED_TRACE(testing::Message() << settings.resolution.x << " x " << settings.resolution.y);
        const int32_t tiles = static_cast<int32_t>(settings.tiles.x * settings.tiles.y);
        if (!renderer)
            Start(*scene, settings);
        struct Render
        {
            std::vector<float> accumulation;
            std::vector<float> albedo;
            std::vector<float> normal;
        };
        // Two whole passes and the first call of a third, as the shell asks for them.
        auto render = [&](const Cut& cut) {
            SCOPED_TRACE(cut.name);
            NewRenderer(*scene, settings);
            renderer->SetTraceBudget(cut.budget);
            renderer->SetTraceCost(cut.secondsPerPixel);
            renderer->drawPixels = cut.drawPixels;
            std::srand(7);
            Render result;
            const RenderLayout layout = MakeRenderLayout(settings, pipeline.maxImageSize);
            auto passTwoDone = [&] {
                const TiledRenderer& r = *renderer;
                const TileCursor cursor = r.GetCursor();
                return cursor.sampleCounter == 2.0f && cursor.tileX == layout.tilesX - 1 && cursor.tileY == 0 &&
                       r.TileDone(layout);
            };
            int calls = 0;
            while (calls < 10000 && !passTwoDone())
            {
                renderer->RenderTile(pipeline, renderState, settings, sky);
                ++calls;
            }
            const int perPass = cut.calls == ECalls::Tiles       ? tiles
                                : cut.calls == ECalls::Rows      ? layout.tilesY
                                : cut.calls == ECalls::Pieces    ? c.piecesPerPass
                                : cut.calls == ECalls::RowPieces ? c.rowPiecesPerPass
                                                                 : 0;
            if (perPass > 0)
            {
                EXPECT_EQ(calls, 2 * perPass);
            }
            EXPECT_EQ(renderer->GuidedTiles(), tiles);
            const std::vector<float> sums = Accumulation();
            renderer->RenderTile(pipeline, renderState, settings, sky);
            // What the next pass shows and denoises is the whole of this one.
            result.accumulation = ReadTextureFloats(renderState, pipeline.pingPongTextures[1]);
            EXPECT_TRUE(result.accumulation == sums);
            result.albedo = ReadTextureFloats(renderState, pipeline.guideTextures[0]);
            result.normal = ReadTextureFloats(renderState, pipeline.guideTextures[1]);
            return result;
        };
        const Render reference = render(cuts[0]);
        ExpectNoGlErrors();
        float albedoSum = 0.0f;
        for (float value : reference.albedo)
            albedoSum += value;
        EXPECT_GT(albedoSum, 0.1f * settings.resolution.x * settings.resolution.y) << "the guides were drawn";
        for (const Cut& cut : cuts)
        {
            const Render other = render(cut);
            ExpectNoGlErrors();
            ASSERT_EQ(other.accumulation.size(), reference.accumulation.size());
            EXPECT_TRUE(other.accumulation == reference.accumulation) << cut.name << ": the same sums, to the bit";
            EXPECT_TRUE(other.albedo == reference.albedo) << cut.name;
            EXPECT_TRUE(other.normal == reference.normal) << cut.name;
        }

        // Guides the first pass did not draw (a cursor jump) are drawn whole by the denoise: the
        // same guides, so the same denoised image.
        renderer->Denoise(pipeline, renderState, settings);
        ASSERT_TRUE(renderer->FinishDenoise(pipeline, renderState, true));
        const std::vector<float> fromPieces = ReadTextureFloats(renderState, pipeline.denoisedTexture);
        renderer->SetCursor(renderer->GetCursor());
        EXPECT_EQ(renderer->GuidedTiles(), 0);
        pipeline.guideFramebuffer.Clear(renderState, 0.0f, 0.0f, 0.0f, 0.0f);
        renderer->Denoise(pipeline, renderState, settings);
        ASSERT_TRUE(renderer->FinishDenoise(pipeline, renderState, true));
        EXPECT_TRUE(ReadTextureFloats(renderState, pipeline.guideTextures[0]) == reference.albedo);
        EXPECT_TRUE(ReadTextureFloats(renderState, pipeline.guideTextures[1]) == reference.normal);
        EXPECT_TRUE(ReadTextureFloats(renderState, pipeline.denoisedTexture) == fromPieces);
        ExpectNoGlErrors();
    }
}

// A step queues its piece last: nothing that reads what the piece draws (the copy of a finished
// draw, a show, a read-back), no finish and no wait comes after it in the same step, so the loop's
// thread never waits for the GL to trace; the copy comes with the next step, and a step that shows
// a new image traces nothing behind it. Driven as the loop drives it (each step once the GL is
// done, at a budget that cuts the draws into single blocks), the passes hold the same sums, to the
// bit, as whole tiles traced one after the other.
TEST_F(TiledRendererTest, AStepQueuesNothingBehindItsPieceAndTracesTheSameImage)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(83, 61, 2, 2, 4);
    Start(*scene, settings);
    auto lastPasses = [&] {
        renderer->CopyFinishedDraw(pipeline, renderState);
        return ReadTextureFloats(renderState, pipeline.pingPongTextures[1 - renderer->GetCursor().pingPongIndex]);
    };
    std::srand(7);
    renderer->Reset(settings);
    while (renderer->GetProgress(settings) < 1.0f)
        renderer->RenderTile(pipeline, renderState, settings, sky);
    const std::vector<float> reference = lastPasses();

    NewRenderer(*scene, settings);
    renderer->drawPixels = kDrawPixels;
    renderer->SetTraceCost(1.0);
    std::srand(7);
    RenderStepInput input;
    input.settings = settings;
    input.sky = sky;
    input.viewport = ViewportRect{0, 0, 83, 61, 83, 61};
    input.restart = true;
    input.budgetSeconds = 1e-12;
    int traced = 0;
    int copiedFirst = 0;
    for (int step = 0; step < 10000 && renderer->Stage() != RenderStage::Denoising; ++step)
    {
        ASSERT_TRUE(renderer->WaitIdle(pipeline, 60.0));
        const uint64_t before = pipeline.viewportVersion;
        GlCalls gl(pipeline);
        renderer->Step(pipeline, renderState, input);
        input.restart = false;
        const std::vector<std::string>& calls = gl.calls;
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << Joined(calls));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "fence") << "the step's work is marked";
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "finish"), 0) << "the loop waited before the step";
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "wait"), 0);
        const auto piece = std::find(calls.begin(), calls.end(), "trace");
        if (piece == calls.end())
            continue;
        ++traced;
        EXPECT_EQ(pipeline.viewportVersion, before) << "no piece behind a new image";
        if (piece != calls.begin() && *(piece - 1) == "draw")
            ++copiedFirst;
        for (auto after = piece + 1; after + 1 < calls.end(); ++after)
            EXPECT_EQ(*after, "guides") << "only the same blocks' guides follow the piece";
    }
    EXPECT_EQ(renderer->Stage(), RenderStage::Denoising);
    EXPECT_GT(traced, 4 * 12) << "the passes went in single blocks";
    EXPECT_GE(copiedFirst, 3) << "a finished draw is copied by the step after it";
    EXPECT_TRUE(lastPasses() == reference) << "the same sums, to the bit";
    ExpectNoGlErrors();
}

namespace
{
// Writes the cancel flag as the pipeline does, behind its back: through the flag's buffer.
void WriteCancelFlag(RenderPipeline& pipeline, float value)
{
    GLint buffer = 0;
    glBindTexture(GL_TEXTURE_BUFFER, pipeline.cancelFlag.GetHandle());
    glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, &buffer);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    ASSERT_NE(buffer, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(buffer));
    glBufferSubData(GL_COPY_WRITE_BUFFER, 0, sizeof(value), &value);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}
} // namespace

// A restart cancels the step in flight: while the flag is up the tracing programs trace nothing
// (a software rasteriser reads it as it goes, so the pixels it has yet to reach get nothing and
// the wait ends soon). The next step restarts the render though not asked to, so the partial
// images never show, and the cancel is lifted once the GL is done: the render then traces as one
// never cancelled, to the bit.
TEST_F(TiledRendererTest, ACancelledStepSkipsWhatIsLeftOfItAndTheNextStepRestarts)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(128, 128, 1, 1, 4, 4);
    Start(*scene, settings);
    RenderStepInput input;
    input.settings = settings;
    input.sky = sky;
    input.viewport = ViewportRect{0, 0, 128, 128, 128, 128};
    // The restart, then the first pass's piece queued.
    auto queueFirstPiece = [&] {
        std::srand(7);
        input.restart = true;
        renderer->Step(pipeline, renderState, input);
        input.restart = false;
        EXPECT_TRUE(renderer->WaitIdle(pipeline, 60.0));
        renderer->Step(pipeline, renderState, input);
    };
    // Pixels as the clear leaves them: (0, 0, 0, 1). A traced pixel may hold that too (a path that
    // found no light).
    auto untouched = [](const std::vector<float>& sums) {
        int count = 0;
        for (size_t i = 0; i + 3 < sums.size(); i += 4)
            count += sums[i] == 0.0f && sums[i + 1] == 0.0f && sums[i + 2] == 0.0f && sums[i + 3] == 1.0f ? 1 : 0;
        return count;
    };
    queueFirstPiece();
    ASSERT_TRUE(renderer->WaitIdle(pipeline, 60.0));
    const std::vector<float> reference = Accumulation();
    ASSERT_LT(untouched(reference), 128 * 128 / 2);

    // Up before the piece goes, the flag leaves every pixel of it as the clear left it. (Whether a
    // flag raised while a draw runs reaches the pixels still to come is the rasteriser's; the drag
    // benchmark shows it does on this one.)
    WriteCancelFlag(pipeline, 1.0f);
    queueFirstPiece();
    ASSERT_TRUE(renderer->WaitIdle(pipeline, 60.0));
    EXPECT_EQ(untouched(Accumulation()), 128 * 128) << "the programs read the flag";
    WriteCancelFlag(pipeline, 0.0f);

    queueFirstPiece();
    renderer->CancelStep(pipeline);
    EXPECT_TRUE(pipeline.Cancelled());
    ASSERT_TRUE(renderer->WaitIdle(pipeline, 60.0));
    EXPECT_FALSE(pipeline.Cancelled()) << "lifted once the GL is done";
    EXPECT_TRUE(renderer->StepDue(false, false, settings)) << "a restart is owed, paused or not";

    const uint64_t shown = pipeline.viewportVersion;
    std::srand(7);
    renderer->Step(pipeline, renderState, input);
    EXPECT_EQ(renderer->Stage(), RenderStage::Preview);
    EXPECT_EQ(renderer->GetCursor().tileX, -1) << "back before the first tile";
    EXPECT_NE(pipeline.viewportVersion, shown) << "the preview drawn again";
    ASSERT_TRUE(renderer->WaitIdle(pipeline, 60.0));
    EXPECT_EQ(untouched(Accumulation()), 128 * 128) << "the partial sums cleared";
    renderer->Step(pipeline, renderState, input);
    ASSERT_TRUE(renderer->WaitIdle(pipeline, 60.0));
    EXPECT_TRUE(Accumulation() == reference) << "traced whole after the cancel, the same sums";

    // Nothing in flight: nothing to cancel, and nothing owed.
    renderer->CancelStep(pipeline);
    EXPECT_FALSE(pipeline.Cancelled());
    EXPECT_FALSE(renderer->StepDue(false, false, settings));
    ExpectNoGlErrors();
}

// A cancelled piece, cut short, is not measured: as cheap as it then looks, it would size the
// pieces after it too large. Stepped without waiting for the GL in between, as a caller may.
TEST_F(TiledRendererTest, ACancelledPieceIsNotMeasured)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(256, 64, 1, 1, 2);
    Start(*scene, settings);
    RenderStepInput input;
    input.settings = settings;
    input.sky = sky;
    input.viewport = ViewportRect{0, 0, 256, 64, 256, 64};
    // A cost that cuts the tile into pieces, each measured.
    constexpr double kCost = 1e-3;
    renderer->SetTraceCost(kCost);
    input.budgetSeconds = 0.01;
    input.restart = true;
    renderer->Step(pipeline, renderState, input);
    input.restart = false;
    ASSERT_TRUE(renderer->WaitIdle(pipeline, 60.0));
    renderer->Step(pipeline, renderState, input);
    const RenderLayout layout = MakeRenderLayout(settings, pipeline.maxImageSize);
    ASSERT_FALSE(renderer->TileDone(layout)) << "the tile in pieces";
    renderer->CancelStep(pipeline);
    renderer->Step(pipeline, renderState, input);
    EXPECT_EQ(renderer->TraceCost(), kCost);
    EXPECT_EQ(renderer->Stage(), RenderStage::Preview);
    EXPECT_FALSE(pipeline.Cancelled()) << "the cancelled work waited for before the restart";
    ExpectNoGlErrors();
}

// A new renderer learns its cost on a short first piece that spans the whole row's draw, so that
// every rasteriser thread works on it, not on one tile alone.
TEST_F(TiledRendererTest, AnUnknownCostIsMeasuredOnAPieceSpreadOverTheRow)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(512, 64, 4, 1, 2);
    Start(*scene, settings);
    renderer->drawPixels = kDrawPixels;
    renderer->SetTraceBudget(0.5);
    renderer->SetTraceCost(0.0);
    const RenderLayout layout = MakeRenderLayout(settings, pipeline.maxImageSize);
    renderer->RenderTile(pipeline, renderState, settings, SkyParameters());
    EXPECT_EQ(renderer->GetCursor().tileX, 3) << "one draw of the row";
    EXPECT_FALSE(renderer->TileDone(layout)) << "its first band of blocks, in pieces";
    for (int calls = 1; calls < 1000 && !renderer->TileDone(layout); ++calls)
        renderer->RenderTile(pipeline, renderState, settings, SkyParameters());
    EXPECT_TRUE(renderer->TileDone(layout));
    EXPECT_EQ(renderer->GetCursor().tileX, 3);
    ExpectNoGlErrors();
}

TEST_F(TiledRendererTest, TraversalStackHoldsSixtyFourEntriesAndNoMore)
{
    // A chain of interior nodes, each pushing its far sibling (a leaf whose triangle lies behind
    // the camera) before descending to the near one. The leaf at the bottom holds two triangles,
    // one behind the camera and then the one that is hit. N levels need N + 1 stack entries.
    camera = Camera(glm::vec3(0.0f, 0.0f, 5.0f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f);
    auto makeChain = [](int levels) {
        auto scene = std::make_unique<Scene>();
        BvhTranslator& bvh = scene->bvhTranslator;
        const DataTextureLayout layout = LayOutDataTexture(levels, kNodeRecordTexels, 0);
        bvh.rowShift = layout.shift;
        bvh.width = 1 << layout.shift;
        bvh.rows = static_cast<int32_t>(layout.rows);
        bvh.nodes.assign(static_cast<size_t>(kNodeRecordTexels * bvh.width * bvh.rows), glm::ivec4(0));
        for (int k = 0; k < levels; ++k)
        {
            const int32_t next = k + 1 < levels ? k + 1 : MeshLeafHandle(0);
            glm::ivec4* record = &bvh.nodes[static_cast<size_t>(kNodeRecordTexels * k)];
            record[0] = CornerTexel(glm::vec3(-100.0f), MeshLeafHandle(2));
            record[1] = CornerTexel(glm::vec3(100.0f), next);
            record[2] = CornerTexel(glm::vec3(-10.0f), 0);
            record[3] = CornerTexel(glm::vec3(10.0f), 0);
        }
        bvh.topBVHIndex = 0;
        // One triangle a row.
        scene->verticesWidth = 3;
        scene->verticesHeight = 3;
        scene->vertices = {{0, 0, 50, 1}, {1, 0, 50, 0}, {0, 1, 50, 0}, {-50, -50, 0, 0}, {50, -50, 0, 0},
                           {0, 50, 0, 0}, {0, 0, 50, 0}, {1, 0, 50, 0}, {0, 1, 50, 0}};
        scene->normals.assign(9, glm::vec3(0, 0, 1));
        scene->materials.push_back(MakeMaterial(glm::vec3(1.0f)));
        return scene;
    };
    const RenderSettings settings = Settings(64, 48, 1, 1, 1);

    auto fits = makeChain(kTraversalStackSize - 1);
    Start(*fits, settings);
    UsePrimaryHitProgram();
    RenderTiles(settings, 1);
    std::vector<float> sums = Accumulation();
    const size_t centre = 4 * (24 * 64 + 32);
    EXPECT_EQ(sums[centre + 1], 1.0f) << "the second triangle of the leaf is found with the stack full";
    EXPECT_NEAR(sums[centre], 5.0f, 0.05f);

    auto tooDeep = makeChain(kTraversalStackSize);
    NewRenderer(*tooDeep, settings);
    RenderTiles(settings, 1);
    sums = Accumulation();
    for (size_t p = 0; p < sums.size() / 4; ++p)
    {
        ASSERT_EQ(sums[4 * p + 1], 0.0f) << "a tree deeper than the stack is given up as a miss";
        ASSERT_EQ(sums[4 * p + 2], 1.0f);
    }
    ExpectNoGlErrors();
}

TEST_F(TiledRendererTest, SkyOnlyImageHasTheSkyColoursAndTheSunDisk)
{
    Scene empty;
    ASSERT_TRUE(empty.Build());
    // Level with the horizon, looking towards -z with a 90 degree view.
    camera = Camera(glm::vec3(0.0f, 0.0f, 5.0f), glm::vec3(0.0f), 90.0f, 0.0f, 0.1f);
    sky.skyColor0 = glm::vec3(0.8f, 0.2f, 0.1f);
    sky.skyColor1 = glm::vec3(0.1f, 0.3f, 0.9f);
    sky.skyIntensity = 0.7f;
    sky.skyHorizonBlend = 0.2f;
    sky.sunIntensity = 0.0f;
    const RenderSettings settings = Settings(64, 48, 2, 1, 1);
    Start(empty, settings);
    RenderTiles(settings, 2);
    std::vector<float> sums = Accumulation();
    for (int x = 0; x < 64; ++x)
    {
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_NEAR(sums[static_cast<size_t>(4 * (47 * 64 + x) + c)], 0.7f * SrgbToLinear(sky.skyColor1[c]), 1e-3f)
                << "top row, column " << x;
            EXPECT_NEAR(sums[static_cast<size_t>(4 * x + c)], 0.7f * SrgbToLinear(sky.skyColor0[c]), 1e-3f)
                << "bottom row, column " << x;
        }
    }

    // The sun on the horizon towards -z: radiance ratio 1 / (1 - cos 12 degrees) inside its disk.
    sky.sunIntensity = 2.0f;
    sky.sunRadii = 12.0f;
    sky.sunAltitude = 0.0f;
    sky.sunAzimuth = 0.0f;
    sky.sunColor = glm::vec3(1.0f);
    sky.skyIntensity = 0.0f;
    pipeline.Clear(renderState);
    renderer->Reset(settings);
    RenderTiles(settings, 2);
    sums = Accumulation();
    const float ratio = 1.0f / (1.0f - std::cos(12.0f * 3.14159265f / 180.0f));
    EXPECT_NEAR(ratio, 45.76f, 0.01f);
    EXPECT_NEAR(sums[4 * (24 * 64 + 32)], 2.0f * ratio, 0.01f * ratio) << "centre: inside the disk";
    // About 1.4 degrees a pixel: 12 pixels are well outside the 6 degree disk.
    EXPECT_EQ(sums[4 * (24 * 64 + 32 + 12)], 0.0f);
    ExpectNoGlErrors();
}

TEST_F(TiledRendererTest, SunOfNoSizeAndSharpHorizonStayFinite)
{
    auto scene = BoxScene();
    sky.sunRadii = 0.0f;
    sky.skyHorizonBlend = 0.0f;
    camera = Camera(glm::vec3(0.0f, 0.6f, 1.5f), glm::vec3(0.0f), 90.0f, 0.0f, 0.1f);
    const RenderSettings settings = Settings(64, 48, 1, 1, 2, 2);
    Start(*scene, settings);
    RenderTiles(settings, 2);
    const std::vector<float> sums = Accumulation();
    int notFinite = 0;
    float total = 0.0f;
    for (float value : sums)
    {
        if (!std::isfinite(value))
            ++notFinite;
        else
            total += value;
    }
    EXPECT_EQ(notFinite, 0);
    EXPECT_GT(total, 64.0f * 48.0f) << "lit by sun and sky";
    ExpectNoGlErrors();
}

TEST_F(TiledRendererTest, BoxRuleAgreesWithTheCpuOnFacesAndEdges)
{
    // Rays with zero direction components whose origins lie on the planes of the unit box (and
    // of a flat box), as straight-down probes along tile columns start. One row per case: box
    // min, box max, origin, direction; expected distance (entry, exit from inside, <= 0 missed).
    struct Case
    {
        glm::vec3 lo, hi, origin, direction;
        float expected;
    };
    const float m0 = -0.0f;
    const std::vector<Case> cases = {
        {{0, 0, 0}, {1, 1, 1}, {0, 3, 0.5f}, {0, -1, 0}, 2.0f},           // on the x = min face
        {{0, 0, 0}, {1, 1, 1}, {1, 3, 0.5f}, {0, -1, 0}, 2.0f},           // on the x = max face
        {{0, 0, 0}, {1, 1, 1}, {0, 3, 0}, {0, -1, 0}, 2.0f},              // on an edge (x and z min)
        {{0, 0, 0}, {1, 1, 1}, {1, 3, 1}, {m0, -1, m0}, 2.0f},            // on an edge, negative zeros
        {{0, 0, 0}, {1, 1, 1}, {1.0001f, 3, 0.5f}, {0, -1, 0}, -1.0f},    // just outside the face
        {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0, -1, 0}, 0.5f},     // inside: the exit
        {{0, 0, 0}, {1, 1, 1}, {0.5f, 1, 0.5f}, {0, 1, 0}, 0.0f},         // on the top face, leaving
        {{0, 0, 0}, {1, 1, 1}, {0, 0, -2}, {0, 0, 1}, 2.0f},              // along an edge line
        {{0, 0.5f, 0}, {1, 0.5f, 1}, {0.5f, 0.5f, -1}, {0, 0, 1}, 1.0f},  // in a flat box's plane
        {{0, 0.5f, 0}, {1, 0.5f, 1}, {0.5f, 0.6f, -1}, {0, 0, 1}, -1.0f}, // above a flat box
        {{0, 0, 0}, {1, 1, 1}, {2, 3, 0.5f}, {-0.6f, -0.8f, 0}, 2.5f},    // slanted onto the top face
    };
    const int count = static_cast<int>(cases.size());
    std::vector<glm::vec3> rows;
    for (const Case& c : cases)
        rows.insert(rows.end(), {c.lo, c.hi, c.origin, c.direction});

    Scene empty;
    ASSERT_TRUE(empty.Build());
    const RenderSettings settings = Settings(16, 16, 1, 1, 1);
    Start(empty, settings);
    TextureDesc desc;
    desc.width = 4;
    desc.height = count;
    desc.data = rows.data();
    desc.format = ETextureFormat::RGB32F;
    desc.sampling = ETextureSampling::Nearest;
    Texture caseTexture;
    caseTexture.Create(renderState, desc);
    RenderTargetDesc targetDesc;
    targetDesc.sampling = ETextureSampling::Nearest;
    targetDesc.width = count;
    targetDesc.height = 1;
    RenderTarget results;
    results.Create(renderState, targetDesc);

    std::string text = kBoxSlabShaderText;
    text += R"glsl(
uniform sampler2D cases;
out vec4 color;
void main()
{
    int i = int(gl_FragCoord.x);
    vec3 lo = texelFetch(cases, ivec2(0, i), 0).xyz;
    vec3 hi = texelFetch(cases, ivec2(1, i), 0).xyz;
    vec3 origin = texelFetch(cases, ivec2(2, i), 0).xyz;
    vec3 direction = texelFetch(cases, ivec2(3, i), 0).xyz;
    color = vec4(BoxDistance(BoxRange(lo, hi, origin, 1.0 / direction)), 0.0, 0.0, 1.0);
}
)glsl";
    Shader program;
    program.Load(kQuadVertexShaderText, text.c_str());
    program.Bind(renderState);
    program.SetUniform(renderState, "cases", caseTexture);
    results.Bind(renderState);
    renderer->quad.Draw(renderState, program, EDrawMode::Triangles);
    const std::vector<float> gpu = ReadTextureFloats(renderState, results.GetTexture());
    ExpectNoGlErrors();

    for (int i = 0; i < count; ++i)
    {
        const Case& c = cases[static_cast<size_t>(i)];
        const float cpu = IntersectBox(c.lo, c.hi, c.origin, 1.0f / c.direction);
        const float shader = gpu[static_cast<size_t>(4 * i)];
        if (c.expected > 0.0f)
        {
            EXPECT_NEAR(cpu, c.expected, 1e-6f) << "case " << i << " on the CPU";
            EXPECT_NEAR(shader, c.expected, 1e-6f) << "case " << i << " in the shader";
        }
        else
        {
            EXPECT_LE(cpu, 0.0f) << "case " << i << " on the CPU";
            EXPECT_LE(shader, 0.0f) << "case " << i << " in the shader";
        }
    }
    program.Destroy(renderState);
    results.Destroy(renderState);
    caseTexture.Destroy(renderState);
}

TEST_F(TiledRendererTest, SkippingBoxesBeyondTheNearestHitLeavesTheImageAsItWas)
{
    // The same seeded render with every entered box visited and with the skip: every path finds
    // the same hits, so every sum is the same.
    auto scene = BoxScene();
    const RenderSettings settings = Settings(64, 48, 2, 2, 4, 2);
    Start(*scene, settings);
    std::vector<float> images[2];
    for (int run = 0; run < 2; ++run)
    {
        UsePathTraceProgramWith(run == 0 ? "#define FULL_TRAVERSAL\n" : "");
        pipeline.Clear(renderState);
        renderer->Reset(settings);
        std::srand(17);
        RenderTiles(settings, 8);
        images[run] = Accumulation();
    }
    ExpectNoGlErrors();
    ASSERT_EQ(images[0].size(), images[1].size());
    int differing = 0;
    double total = 0.0;
    for (size_t i = 0; i < images[0].size(); ++i)
    {
        total += images[0][i];
        if (images[0][i] != images[1][i])
            ++differing;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(total, 64.0 * 48.0) << "a lit image, not a black one";
}
