/*
 * Times the denoiser's two entry points on the same synthetic noisy image, once with variance,
 * albedo and normal guides and once with the pixels alone. Each benchmark makes its Fixture before
 * the loop, so generating the noise is not timed. The guides are raw pointers into the Fixture's
 * vectors, which therefore have to outlive the loop. Each result is owned by a MemBlock that goes
 * out of scope within the timed iteration.
 */
#include "core/log.h"
#include "core/memory.h"
#include "render/denoise.h"

#include <benchmark/benchmark.h>

#include <random>
#include <thread>
#include <vector>

namespace
{
// An 800 x 600 render-like image, the renderer's default size: two surfaces of different
// material and orientation with noise of deviation 0.08, their guides and per-pixel variance.
struct Fixture
{
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    std::vector<float> pixels, albedo, normal, variance;

    Fixture()
    {
        const size_t count = static_cast<size_t>(kWidth) * kHeight;
        pixels.resize(4 * count);
        // resize() zero-fills, which the loop relies on: it writes one normal component per pixel
        // and leaves the fourth albedo value at 0.
        albedo.resize(4 * count);
        normal.resize(4 * count);
        // The sum over three channels of the noise variance: 3 * 0.0064 = 0.0192.
        variance.assign(count, 3.0f * 0.08f * 0.08f);
        // The fixed seed gives both benchmarks the same noise.
        std::mt19937 random(1);
        std::normal_distribution<float> noise(0.0f, 0.08f);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
                float* p = &pixels[4 * i];
                const bool left = x < kWidth / 2;
                const float base = left ? 0.3f : 0.7f;
                p[0] = base + noise(random);
                p[1] = base * 0.5f + noise(random);
                // Blue climbs from 0.2 in the top row of the array to just under 0.7 in the last,
                // a gradient that the albedo and normal guides do not show.
                p[2] = 0.2f + 0.5f * static_cast<float>(y) / kHeight + noise(random);
                p[3] = 1.0f;
                albedo[4 * i + 0] = albedo[4 * i + 1] = albedo[4 * i + 2] = left ? 0.4f : 0.8f;
                // Left pixels get the normal (0, 1, 0) and right ones (1, 0, 0), so colour, albedo
                // and normal all change at x = 400.
                normal[4 * i + (left ? 1 : 0)] = 1.0f;
            }
    }
};

void Label(benchmark::State& state)
{
    // Worked out here, not asked of the denoiser: 16 hardware threads are labelled as 8.
    state.SetLabel("800x600, " + std::to_string(std::min(8u, std::thread::hardware_concurrency())) + " threads");
}

// The renderer's call: per-pixel variance and the first-hit albedo and normal.
void BM_DenoiseGuided(benchmark::State& state)
{
    SetLogEnabled(false);
    const Fixture fixture;
    DenoiseGuides guides;
    guides.variance = fixture.variance.data();
    guides.albedo = fixture.albedo.data();
    guides.normal = fixture.normal.data();
    for (auto _ : state)
    {
        const MemBlock<float[]> result(DenoiseGuided(fixture.pixels.data(), Fixture::kWidth, Fixture::kHeight, guides));
        benchmark::DoNotOptimize(result.get());
    }
    Label(state);
}
BENCHMARK(BM_DenoiseGuided)->Unit(benchmark::kMillisecond)->UseRealTime();

// Without guides: the noise estimated from the image itself, block by block.
void BM_Denoise(benchmark::State& state)
{
    SetLogEnabled(false);
    const Fixture fixture;
    for (auto _ : state)
    {
        const MemBlock<float[]> result(Denoise(fixture.pixels.data(), Fixture::kWidth, Fixture::kHeight));
        benchmark::DoNotOptimize(result.get());
    }
    Label(state);
}
BENCHMARK(BM_Denoise)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
