#include "core/log.h"
#include "map/scene/base_map_scene.h"
#include "map/scene/map_view.h"
#include "support/gl/gl_context.h"
#include "support/http_server.h"
#include "support/png.h"

#include <benchmark/benchmark.h>
#include <glad/gl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// One frame of the base map as the main loop draws it (Update, then Render, then a finish so the
// frame's GL work is inside the measurement), in the program's 1400 x 800 window, its tiles served
// from the loopback server: a textured 256-pixel PNG per tile.
namespace
{
constexpr int kWidth = 1400;
constexpr int kHeight = 800;

std::string ThreadDescription()
{
    const char* configured = std::getenv("LP_NUM_THREADS");
    if (configured)
        return std::string("llvmpipe threads ") + configured + " (LP_NUM_THREADS)";
    return "llvmpipe threads " + std::to_string(std::thread::hardware_concurrency()) + " (one per CPU)";
}

std::string TilePng()
{
    const std::vector<uint8_t> png = EncodePng(256, 256, [](int column, int row, uint8_t* rgba) {
        rgba[0] = static_cast<uint8_t>(column);
        rgba[1] = static_cast<uint8_t>(row);
        rgba[2] = static_cast<uint8_t>((column ^ row) & 0xff);
        rgba[3] = 255;
    });
    return std::string(png.begin(), png.end());
}

void Frame(MapView& view, uint32_t& state)
{
    state = view.Update(1.0 / 60.0);
    view.Render();
    glFinish();
}

// Frames until the map loads nothing more; false when that never happens.
bool LoadEverything(MapView& view, HttpTestServer& server)
{
    uint32_t state = 0;
    for (int frame = 0; frame < 20000; ++frame)
    {
        Frame(view, state);
        const uint32_t busy = MapViewState::kSceneLoading | MapViewState::kTilesLoading | MapViewState::kCameraMoving;
        if (!(state & busy) && !server.Requests().empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Fixture
{
    HeadlessGlContext context;
    HttpTestServer server;
    MapView view;
    std::string error;

    bool Start()
    {
        SetLogEnabled(false);
        if (!context.Create())
        {
            error = context.GetError();
            return false;
        }
        server.RoutePrefix("/styles/", HttpTestResponse::Ok(TilePng()));
        view.Init(kWidth, kHeight, 1.0f, BaseMapSceneText(server.Url(""), "pk.bench"));
        view.Resize(kWidth, kHeight, 1.0f);
        if (!LoadEverything(view, server))
        {
            error = "the visible tiles did not load";
            return false;
        }
        return true;
    }

    ~Fixture() { view.Destroy(); }
};

// Every visible tile loaded: the steady frame of a map nobody touches.
void BM_MapFrameLoaded(benchmark::State& state)
{
    Fixture fixture;
    if (!fixture.Start())
    {
        state.SkipWithError(fixture.error.c_str());
        return;
    }
    uint32_t mapState = 0;
    for (auto _ : state)
        Frame(fixture.view, mapState);
    state.SetLabel(ThreadDescription() + ", " + std::to_string(fixture.server.Requests().size()) + " tiles");
}
BENCHMARK(BM_MapFrameLoaded)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame that lands a fly-to on a place whose tiles are not loaded yet: the camera jumps a few
// kilometres, the tile sets change and the new tiles are requested while proxies stand in. Between
// measured frames the map flies back and loads everything again, untimed.
void BM_MapFrameFlyTo(benchmark::State& state)
{
    Fixture fixture;
    if (!fixture.Start())
    {
        state.SkipWithError(fixture.error.c_str());
        return;
    }
    const double places[][2] = {{-74.0, 40.7}, {-73.9, 40.78}};
    uint32_t mapState = 0;
    int place = 0;
    for (auto _ : state)
    {
        place = 1 - place;
        fixture.view.FlyTo(places[place][0], places[place][1], 15.0f);
        Frame(fixture.view, mapState);
        state.PauseTiming();
        LoadEverything(fixture.view, fixture.server);
        state.ResumeTiming();
    }
    state.SetLabel(ThreadDescription());
}
BENCHMARK(BM_MapFrameFlyTo)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
