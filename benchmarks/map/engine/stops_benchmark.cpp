#include "map/engine/stops.h"

#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

using namespace MapEngine;

namespace
{
// Road widths as a base-map style writes them: metres by zoom, with the zoom-24 frame added.
Stops roadWidths()
{
    return Stops::fromYamlWidths(
        YAML::Load("[[5, 1px], [8, 2px], [11, 6m], [13, 10m], [15, 14m], [17, 20m], [19, 40m]]"),
        DrawParam::valueClass(DrawParamKey::width));
}

// A zoom sweep over the range the view allows, as tiles of every zoom evaluate one rule.
template <typename Eval>
void sweep(benchmark::State& state, Eval eval)
{
    float zoom = 0.0f;
    for (auto _ : state)
    {
        zoom += 0.37f;
        if (zoom > 20.5f)
            zoom -= 20.5f;
        benchmark::DoNotOptimize(eval(zoom));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StopsEvalFloat(benchmark::State& state)
{
    Stops stops = roadWidths();
    sweep(state, [&](float z) { return stops.evalFloat(z); });
}
BENCHMARK(BM_StopsEvalFloat);

void BM_StopsEvalExpFloat(benchmark::State& state)
{
    Stops stops = roadWidths();
    sweep(state, [&](float z) { return stops.evalExpFloat(z); });
}
BENCHMARK(BM_StopsEvalExpFloat);

void BM_StopsEvalColor(benchmark::State& state)
{
    Stops stops;
    for (int i = 0; i < 8; ++i)
        stops.frames.push_back(Stops::Frame{i * 2.5f, uint32_t(0xFF000000u | (i * 0x203040u))});
    sweep(state, [&](float z) { return stops.evalColor(z); });
}
BENCHMARK(BM_StopsEvalColor);

void BM_StopsEvalParam(benchmark::State& state)
{
    Stops stops = roadWidths();
    DrawParam::Value value;
    sweep(state, [&](float z) {
        stops.evalParam(DrawParamKey::width, value, z);
        return value.get<float>();
    });
}
BENCHMARK(BM_StopsEvalParam);

// How the number of frames changes a lookup.
void BM_StopsEvalFloatFrames(benchmark::State& state)
{
    Stops stops;
    for (int64_t i = 0; i < state.range(0); ++i)
        stops.frames.push_back(Stops::Frame{20.5f * i / state.range(0), float(i)});
    sweep(state, [&](float z) { return stops.evalFloat(z); });
}
BENCHMARK(BM_StopsEvalFloatFrames)->Arg(2)->Arg(8)->Arg(64);
} // namespace
