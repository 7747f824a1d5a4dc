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
float ToneMapped(float x)
{
    const float aces = std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
    return aces < 0.0031308f ? aces * 12.92f : 1.055f * std::pow(aces, 1.0f / 2.4f) - 0.055f;
}
} // namespace

TEST_F(TiledRendererTest, DenoiseRunsBesideTheFramesAndARestartDropsIt)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(64, 48, 1, 1, 3);
    Start(*scene, settings);
    const ViewportRect rect{0, 0, 64, 48, 64, 48};
    const std::vector<float> stale(64 * 48 * 4, 0.25f);

    RenderTiles(settings, 3);
    ASSERT_GE(renderer->GetProgress(settings), 1.0f);
    pipeline.denoisedTexture.Upload(renderState, stale.data());
    renderer->Denoise(pipeline, renderState, settings);
    EXPECT_TRUE(renderer->DenoisePending());
    // A restart before the filter's image is shown: it never reaches the denoised texture.
    renderer->Reset(settings);
    EXPECT_FALSE(renderer->DenoisePending());
    EXPECT_FALSE(renderer->FinishDenoise(pipeline, renderState, true));
    renderer->ShowDenoised(pipeline, renderState, rect);
    EXPECT_TRUE(ReadTextureFloats(renderState, pipeline.denoisedTexture) == stale);

    // Shown by the first frame after the filter ends; a renderer destroyed while one runs waits.
    pipeline.Clear(renderState);
    RenderTiles(settings, 3);
    renderer->Denoise(pipeline, renderState, settings);
    ASSERT_TRUE(StepUntil([&] { return !renderer->DenoisePending(); },
                          [&] {
                              renderer->ShowDenoised(pipeline, renderState, rect);
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }));
    EXPECT_TRUE(renderer->Denoised());
    EXPECT_FALSE(ReadTextureFloats(renderState, pipeline.denoisedTexture) == stale);
    RenderTiles(settings, 3);
    renderer->Denoise(pipeline, renderState, settings);
    renderer->Destroy(renderState);
    renderer.reset();
    ExpectNoGlErrors();
}

// An image of several read-back bands, their last one across the end of an image: the frames
// read it band by band, each frame (a Step, as the loop makes it) reading at most one band and
// copying at most one buffer out, and the filter gets the completed passes' mean and the guides
// whole.
TEST_F(TiledRendererTest, TheReadBackGoesOverFramesAndTheFilterGetsTheWholeImages)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(512, 1200, 1, 1, 3);
    Start(*scene, settings);
    std::vector<float> pixelsSeen;
    std::vector<float> albedoSeen;
    renderer->denoiseFilter = [&](const float* pixels, int width, int height, const DenoiseGuides& guides,
                                  const std::atomic<bool>*) -> float* {
        const size_t count = static_cast<size_t>(4 * width * height);
        pixelsSeen.assign(pixels, pixels + count);
        albedoSeen.assign(guides.albedo, guides.albedo + count);
        return nullptr;
    };
    RenderTiles(settings, 3);
    ASSERT_GE(renderer->GetProgress(settings), 1.0f);
    std::vector<float> mean =
        ReadTextureFloats(renderState, pipeline.pingPongTextures[1 - renderer->GetCursor().pingPongIndex]);
    const float scale = GetDisplayScale(renderer->GetCursor().sampleCounter);
    for (size_t i = 0; i < mean.size(); ++i)
        mean[i] = i % 4 == 3 ? 1.0f : mean[i] * scale;

    RenderStepInput input;
    input.settings = settings;
    input.sky = sky;
    input.viewport = ViewportRect{0, 0, 512, 1200, 512, 1200};
    GlCalls calls(pipeline);
    // A band is 4 MiB of rows, here 512 of them; the last of an image goes on into the next.
    const size_t band = size_t{4} << 20;
    size_t read = 0;
    int frames = 0;
    for (; frames < 1000 && (frames == 0 || renderer->DenoiseCopying()); ++frames)
    {
        calls.bytesRead = 0;
        calls.maps = 0;
        renderer->Step(pipeline, renderState, input);
        EXPECT_LE(calls.bytesRead, band) << "frame " << frames;
        EXPECT_LE(calls.maps, 1) << "frame " << frames;
        read += calls.bytesRead;
    }
    EXPECT_EQ(read, size_t{3 * 512 * 1200 * 16}) << "three images of 512 x 1200 floats";
    EXPECT_GE(frames, 9) << "a frame for each band and each image's end";
    ASSERT_TRUE(renderer->FinishDenoise(pipeline, renderState, true));
    EXPECT_TRUE(pixelsSeen == mean);
    EXPECT_TRUE(albedoSeen == ReadTextureFloats(renderState, pipeline.guideTextures[0]));
    ExpectNoGlErrors();
}

TEST_F(TiledRendererTest, ARestartDuringADenoiseDropsItWithoutWaitingForTheFilter)
{
    auto scene = BoxScene();
    const RenderSettings settings = Settings(64, 48, 1, 1, 3);
    Start(*scene, settings);
    const ViewportRect rect{0, 0, 64, 48, 64, 48};
    // A filter in the middle of a long level: it goes on until the test lets it, cancel or not.
    Gate started;
    Gate release;
    std::atomic<bool> returned{false};
    renderer->denoiseFilter = [&](const float*, int, int, const DenoiseGuides&, const std::atomic<bool>*) -> float* {
        started.Open();
        release.Wait();
        returned.store(true);
        return nullptr;
    };
    RenderTiles(settings, 3);
    renderer->Denoise(pipeline, renderState, settings);
    // The read-back reaches the filter over the next frames.
    for (int frame = 0; frame < 100000 && !started.IsOpen(); ++frame)
        renderer->ShowDenoised(pipeline, renderState, rect);
    ASSERT_TRUE(started.Wait());

    renderer->Reset(settings);
    EXPECT_FALSE(returned.load()) << "the restart waited for the filter";
    EXPECT_FALSE(renderer->DenoisePending());
    // The frames go on while the dropped filter still runs.
    pipeline.Clear(renderState);
    RenderTiles(settings, 3);
    EXPECT_EQ(renderer->GetCursor().sampleCounter, 3.0f);
    EXPECT_FALSE(renderer->Denoised());
    release.Open();
    // Destroying the renderer waits for the dropped filter.
    renderer->Destroy(renderState);
    renderer.reset();
    EXPECT_TRUE(returned.load());
    ExpectNoGlErrors();
}

TEST_F(TiledRendererTest, ReadImageToneMapsFlipsRowsAndWaitsForTheDenoise)
{
    Scene empty;
    ASSERT_TRUE(empty.Build());
    const RenderSettings settings = Settings(64, 48, 2, 2, 3);
    Start(empty, settings);

    // Two completed passes: sums of twice the mean values below.
    const float means[4] = {0.0f, 0.18f, 1.0f, 10.0f};
    auto meanAt = [&](int x, int y) { return means[(x + (y >= 24 ? 1 : 0)) % 4]; };
    std::vector<float> sums(64 * 48 * 4);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 4; ++c)
                sums[static_cast<size_t>(4 * (y * 64 + x) + c)] = 2.0f * meanAt(x, y);
    // Finished: first tile of pass 3 with three samples asked for, so pass 2 is the final image.
    TileCursor finished;
    finished.tileX = 0;
    finished.tileY = 1;
    finished.sampleCounter = 3.0f;
    finished.pingPongIndex = 0;
    renderer->SetCursor(finished);
    ASSERT_EQ(renderer->GetProgress(settings), 1.0f);
    pipeline.pingPongTextures[1].Upload(renderState, sums.data());
    // What an earlier render left in the denoised texture.
    const std::vector<float> stale(64 * 48 * 4, 0.25f);
    pipeline.denoisedTexture.Upload(renderState, stale.data());

    EXPECT_NEAR(ToneMapped(0.18f), 0.554f, 0.002f);
    EXPECT_NEAR(ToneMapped(1.0f), 0.908f, 0.002f);
    EXPECT_FLOAT_EQ(ToneMapped(10.0f), 1.0f);

    ExportImage image = renderer->ReadImage(pipeline, renderState, settings);
    MemBlock<uint8_t[]> exported(image.pixels);
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(std::vector<int>({image.width, image.height, image.channels, image.stride}),
              std::vector<int>({64, 48, 4, 0}));
    int wrong = 0;
    for (int row = 0; row < 48; ++row)
    {
        const int y = 47 - row; // image rows from the top
        for (int x = 0; x < 64; ++x)
        {
            const uint8_t* pixel = image.pixels + 4 * (row * 64 + x);
            const float expected = 255.0f * ToneMapped(meanAt(x, y));
            for (int c = 0; c < 3; ++c)
                if (std::abs(pixel[c] - expected) > 1.0f)
                    ++wrong;
            if (pixel[3] != 255)
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "tone-mapped mean of the completed passes, top row first, alpha 255";
    EXPECT_NEAR(image.pixels[0], 255.0f * ToneMapped(0.18f), 1.0f) << "the top-left pixel comes from the top row";

    renderer->Denoise(pipeline, renderState, settings);
    // While the filter runs the export waits for it.
    image = renderer->ReadImage(pipeline, renderState, settings);
    exported.reset(image.pixels);
    const std::vector<float> denoised = ReadTextureFloats(renderState, pipeline.denoisedTexture);
    ASSERT_NE(image.pixels, nullptr);
    wrong = 0;
    for (int row = 0; row < 48; ++row)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(image.pixels[4 * (row * 64 + x) + c] -
                             255.0f * denoised[static_cast<size_t>(4 * ((47 - row) * 64 + x) + c)]) > 1.0f)
                    ++wrong;
    EXPECT_EQ(wrong, 0) << "after the denoise the export is the denoised image";
    ExpectNoGlErrors();
}

// ---------------------------------------------------------------------------------------------
// Denoising real renders

namespace
{
double ImagePsnr(const std::vector<float>& a, const std::vector<float>& b, const std::vector<size_t>& pixels)
{
    double squared = 0.0;
    for (size_t p : pixels)
        for (size_t c = 0; c < 3; ++c)
        {
            const double d = static_cast<double>(a[4 * p + c]) - static_cast<double>(b[4 * p + c]);
            squared += d * d;
        }
    const double mse = squared / static_cast<double>(3 * pixels.size());
    return mse > 0.0 ? 10.0 * std::log10(1.0 / mse) : 200.0;
}

struct DenoisedRender
{
    std::vector<float> noisy; // tone-mapped, as the denoiser sees it, bottom row first
    std::vector<float> denoised;
};
} // namespace

class DenoiseRenderTest : public TiledRendererTest
{
protected:
    // A render of `samples` completed samples per pixel in one tile, then the renderer's denoise.
    DenoisedRender Render(Scene& scene, int samples, unsigned seed)
    {
        const RenderSettings settings = Settings(kWidth, kHeight, 1, 1, samples + 1, 2);
        if (!renderer)
            Start(scene, settings);
        else
            NewRenderer(scene, settings);
        std::srand(seed);
        RenderTiles(settings, samples + 1);
        EXPECT_GE(renderer->GetProgress(settings), 1.0f);
        renderer->Denoise(pipeline, renderState, settings);
        EXPECT_TRUE(renderer->FinishDenoise(pipeline, renderState, true));
        DenoisedRender render;
        render.noisy = ReadTextureFloats(renderState, pipeline.outputTarget.GetTexture());
        render.denoised = ReadTextureFloats(renderState, pipeline.denoisedTexture);
        return render;
    }

    static std::vector<size_t> AllPixels()
    {
        std::vector<size_t> pixels(static_cast<size_t>(kWidth * kHeight));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = i;
        return pixels;
    }

    // Pixels next to a strong step of the reference (a box outline, the horizon, the sun's rim).
    static std::vector<size_t> EdgePixels(const std::vector<float>& reference)
    {
        std::vector<size_t> edges;
        for (int y = 1; y + 1 < kHeight; ++y)
            for (int x = 1; x + 1 < kWidth; ++x)
            {
                const size_t p = static_cast<size_t>(y * kWidth + x);
                float step = 0.0f;
                for (size_t q : {p - 1, p + 1, p - kWidth, p + kWidth})
                    for (size_t c = 0; c < 3; ++c)
                        step = std::max(step, std::fabs(reference[4 * p + c] - reference[4 * q + c]));
                if (step > 0.15f)
                    edges.push_back(p);
            }
        return edges;
    }

    // Mean absolute step to the right and upper neighbour over the pixels: how sharp they are.
    static double Sharpness(const std::vector<float>& image, const std::vector<size_t>& pixels)
    {
        double sum = 0.0;
        for (size_t p : pixels)
            for (size_t c = 0; c < 3; ++c)
                sum += std::fabs(image[4 * p + c] - image[4 * (p + 1) + c]) +
                       std::fabs(image[4 * p + c] - image[4 * (p + kWidth) + c]);
        return sum / static_cast<double>(pixels.size());
    }

    // What one view must reach, in dB over the noisy render.
    struct Targets
    {
        double gainAt4;
        double gainAt16;
        double cleanLoss; // at most this much lost on a render as clean as the reference
    };

    // The quality checks for one view: the gains at 4 and 16 samples, a clean render nearly
    // unchanged, the edges of the reference about as sharp as they were, better near edges.
    void CheckView(Scene& scene, const char* name, const Targets& targets)
    {
        SCOPED_TRACE(name);
        const DenoisedRender reference = Render(scene, kReferenceSamples, 1);
        const DenoisedRender clean = Render(scene, kReferenceSamples, 2);
        const std::vector<size_t> all = AllPixels();
        const std::vector<size_t> edges = EdgePixels(reference.noisy);
        ASSERT_GT(edges.size(), all.size() / 50) << "the view has edges";

        const double cleanBefore = ImagePsnr(clean.noisy, reference.noisy, all);
        const double cleanAfter = ImagePsnr(clean.denoised, reference.noisy, all);
        std::printf("%s, clean: %.2f dB -> %.2f dB\n", name, cleanBefore, cleanAfter);
        EXPECT_GT(cleanAfter, cleanBefore - targets.cleanLoss)
            << "clean render: " << cleanBefore << " dB -> " << cleanAfter;

        struct Case
        {
            int samples;
            double gain;
        };
        for (const Case c : {Case{4, targets.gainAt4}, Case{16, targets.gainAt16}})
        {
            const DenoisedRender render = Render(scene, c.samples, 10 + static_cast<unsigned>(c.samples));
            const double before = ImagePsnr(render.noisy, reference.noisy, all);
            const double after = ImagePsnr(render.denoised, reference.noisy, all);
            EXPECT_GT(after, before + c.gain) << c.samples << " samples: " << before << " dB -> " << after;
            std::printf("%s, %d samples: %.2f dB -> %.2f dB\n", name, c.samples, before, after);
            const double edgesBefore = ImagePsnr(render.noisy, reference.noisy, edges);
            const double edgesAfter = ImagePsnr(render.denoised, reference.noisy, edges);
            EXPECT_GT(edgesAfter, edgesBefore)
                << c.samples << " samples, edges: " << edgesBefore << " -> " << edgesAfter;
            EXPECT_GT(Sharpness(render.denoised, edges), 0.8 * Sharpness(reference.noisy, edges))
                << c.samples << " samples: edges blurred";
            if (name == std::string("city with sky"))
            {
                // The sun disk: every pixel the reference shows white stays nearly white.
                int disk = 0, dimmed = 0;
                for (size_t p : all)
                {
                    if (reference.noisy[4 * p] < 0.995f || reference.noisy[4 * p + 2] < 0.995f)
                        continue;
                    ++disk;
                    if (render.denoised[4 * p] < 0.95f || render.denoised[4 * p + 2] < 0.95f)
                        ++dimmed;
                }
                EXPECT_GT(disk, 20) << "the sun is in view";
                EXPECT_LE(dimmed, disk / 20) << c.samples << " samples: sun disk pixels dimmed";
            }
        }
    }

    static constexpr int kWidth = 80;
    static constexpr int kHeight = 60;
    static constexpr int kReferenceSamples = 160;
};

TEST_F(DenoiseRenderTest, RealRendersGainAndKeepEdgesAndTheSun)
{
    auto city = CityScene(6, 0.6f);
    ASSERT_TRUE(city);
    // Over the city towards the sun, sky in the upper part of the view.
    camera = Camera(glm::vec3(0.2f, 0.45f, 2.2f), glm::vec3(0.0f, 0.25f, 0.0f), 60.0f, 0.0f, 0.1f);
    CheckView(*city, "city with sky", {6.0, 4.0, 0.5});
    // Down onto the city: no sky in view.
    camera = Camera(glm::vec3(0.1f, 2.2f, 0.8f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f);
    CheckView(*city, "looking down", {6.0, 4.0, 0.5});
    ExpectNoGlErrors();
}
