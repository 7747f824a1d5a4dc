#include "core/log.h"
#include "core/memory.h"
#include "render/denoise.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
void BM_Denoise(benchmark::State& state)
{
    SetLogEnabled(false);
    const int width = 800, height = 600;
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.08f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            float* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            const float base = x < width / 2 ? 0.3f : 0.7f;
            p[0] = base + noise(random);
            p[1] = base * 0.5f + noise(random);
            p[2] = 0.2f + 0.5f * static_cast<float>(y) / height + noise(random);
            p[3] = 1.0f;
        }
    for (auto _ : state)
    {
        float* result = Denoise(pixels.data(), width, height);
        benchmark::DoNotOptimize(result);
        MemFree(result);
    }
}
BENCHMARK(BM_Denoise)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
