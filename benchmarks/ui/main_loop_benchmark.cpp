// Frame times of the program's main loop in its 1400 x 800 window (run under a virtual X server on
// llvmpipe), with the tile services on a loopback server: idle with the map shown, while tiles
// load, while the default scene is path-traced, the time from start to the first path-traced pass
// of the default scene, the CPU time the whole process takes per second at rest, the wait of an
// input and of a camera drag's view that arrive while the render traces at rest, and the render's
// speed at rest. The tracing cases also give the median and the longest frame and the length of a
// whole pass: the default settings, 1600 x 1600 in one tile, and a whole render with its denoise
// of a city-sized scene.
#include "ui/loop/window_context.h"

#include "core/memory.h"
#include "scene_render/render_desc.h"

#include "support/city_tiles.h"
#include "support/gl/render_scenes.h"
#include "support/http_server.h"
#include "support/ui/window_context_peer.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
bool Idle(const WindowContext& context) { return context.frame.tileLoader.IsIdle(); }

// The program's loop steps until the first request's scene is shown and its first pass is done;
// false after a bound.
bool RunToFirstPass(WindowContext& context, double& previousTime)
{
    Scene* groundScene = context.frame.scene.get();
    for (int i = 0; i < 100000; ++i)
    {
        WindowContextTestPeer::LoopStep(context, previousTime);
        if (context.frame.scene.get() != groundScene && context.frame.tiledRenderer &&
            context.frame.tiledRenderer->Stage() != RenderStage::Preview && Idle(context))
            return true;
    }
    return false;
}

// Starts the render again at once, once the tracer's GL is done with what it was tracing: the
// settings window assigns the reset flag from its own edits every frame, so a flag raised before a
// frame would be lost there.
void RestartRender(WindowContext& context)
{
    FrameContext& frame = context.frame;
    frame.resetRenderRequested = true;
    if (frame.tiledRenderer)
    {
        TracerContext::Scope scope(frame.tracer);
        frame.tiledRenderer->WaitIdle(frame.pathTracer, 600.0);
    }
    WindowContextTestPeer::StepPathTracer(context);
}

// One program for the frame benchmarks, its first pass done.
struct Program
{
    Program()
    {
        ready = context.Init(kWindowWidth, kWindowHeight);
        previousTime = glfwGetTime();
        ready = ready && RunToFirstPass(context, previousTime);
    }
    ~Program() { context.Shutdown(); }

    WindowContext context;
    double previousTime = 0.0;
    bool ready = false;
};

// Made by the first frame benchmark, ended before main returns.
std::unique_ptr<Program> sharedProgram;

Program& SharedProgram()
{
    if (!sharedProgram)
        sharedProgram = std::make_unique<Program>();
    return *sharedProgram;
}

// The shared program, or null with the benchmark skipped when it did not start.
Program* StartedProgram(benchmark::State& state)
{
    Program& program = SharedProgram();
    if (program.ready)
        return &program;
    state.SkipWithError("the program did not start");
    return nullptr;
}

void BM_StartToFirstPass(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto context = std::make_unique<WindowContext>();
        if (!context->Init(kWindowWidth, kWindowHeight))
        {
            state.SkipWithError("no window (run under xvfb-run)");
            context->Shutdown();
            return;
        }
        double previousTime = glfwGetTime();
        const bool done = RunToFirstPass(*context, previousTime);
        const auto end = std::chrono::steady_clock::now();
        state.counters["frames"] = context->frame.frameCounter;
        context->Shutdown();
        if (!done)
        {
            state.SkipWithError("the first pass never finished");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_StartToFirstPass)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FrameIdleWithMap(benchmark::State& state)
{
    Program* started = StartedProgram(state);
    if (!started)
        return;
    Program& program = *started;
    program.context.frame.renderingEnabled = false;
    for (auto _ : state)
        WindowContextTestPeer::RunFrame(program.context, program.previousTime);
    program.context.frame.renderingEnabled = true;
}
BENCHMARK(BM_FrameIdleWithMap)->Unit(benchmark::kMillisecond);

void BM_FrameWhilePathTracing(benchmark::State& state)
{
    Program* started = StartedProgram(state);
    if (!started)
        return;
    Program& program = *started;
    FrameContext& frame = program.context.frame;
    frame.renderingEnabled = true;
    RestartRender(program.context);
    for (auto _ : state)
    {
        // A finished render starts again, so the tracer always has work beside the frames.
        if (frame.tiledRenderer && frame.tiledRenderer->Stage() == RenderStage::Done)
            RestartRender(program.context);
        WindowContextTestPeer::RunFrame(program.context, program.previousTime);
    }
}
BENCHMARK(BM_FrameWhilePathTracing)->Unit(benchmark::kMillisecond);

// The loop's steps as the program takes them (LoopStep's four calls, timed apart): the length of
// each interface frame (RunFrame), for the median and the longest, and the longest stretch in which
// the loop neither took events nor waited for them, which an input arriving then waits at most.
// The tracer's steps between frames are no frame, nor is the rest while nothing is due (the
// denoise's filter running beside the loop); both count in the time of the whole.
class FrameTimes
{
public:
    explicit FrameTimes(WindowContext& loop) : context(loop)
    {
        lastHeard = Seconds();
        longestUnheard = 0.0;
        context.pollEvents = +[] {
            Heard();
            glfwPollEvents();
        };
        context.waitEvents = +[](double timeout) {
            Heard();
            glfwWaitEventsTimeout(timeout);
            lastHeard = Seconds();
        };
    }
    ~FrameTimes()
    {
        context.pollEvents = nullptr;
        context.waitEvents = nullptr;
    }
    FrameTimes(const FrameTimes&) = delete;
    FrameTimes& operator=(const FrameTimes&) = delete;

    void Run(Program& program)
    {
        WindowContextTestPeer::WaitForWork(context);
        const double frameStart = glfwGetTime();
        const double start = Seconds();
        WindowContextTestPeer::RunFrame(context, program.previousTime);
        milliseconds.push_back(1000.0 * (Seconds() - start));
        WindowContextTestPeer::TraceBetweenFrames(context, frameStart);
        WindowContextTestPeer::PaceFrame(context, frameStart);
    }

    void Report(benchmark::State& state)
    {
        if (milliseconds.empty())
            return;
        std::sort(milliseconds.begin(), milliseconds.end());
        state.counters["frames"] = static_cast<double>(milliseconds.size());
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["longest_ms"] = milliseconds.back();
        state.counters["longest_unheard_ms"] = 1000.0 * std::max(longestUnheard, Seconds() - lastHeard);
    }

    std::vector<double> milliseconds;

private:
    static double Seconds()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static void Heard()
    {
        const double now = Seconds();
        longestUnheard = std::max(longestUnheard, now - lastHeard);
        lastHeard = now;
    }
    static inline double lastHeard = 0.0;
    static inline double longestUnheard = 0.0;

    WindowContext& context;
};

int64_t TriangleCount(const Scene& scene)
{
    int64_t triangles = 0;
    for (const auto& mesh : scene.meshes)
        triangles += mesh->TriangleCount();
    return triangles;
}

// Frames of the path tracer under these settings from a restart: the whole of the second pass is
// timed, frame by frame, and as one length. The first pass also draws the denoiser's guides.
void TraceOnePass(benchmark::State& state, const SceneDesc::RenderSettingsDesc& settings)
{
    Program* started = StartedProgram(state);
    if (!started)
        return;
    Program& program = *started;
    FrameContext& frame = program.context.frame;
    const SceneDesc::RenderSettingsDesc saved = frame.sceneDesc.renderSettings;
    frame.sceneDesc.renderSettings = settings;
    frame.renderingEnabled = true;
    for (auto _ : state)
    {
        RestartRender(program.context);
        FrameTimes times(program.context);
        for (int i = 0; i < 100000 && frame.tiledRenderer && frame.tiledRenderer->Stage() == RenderStage::Preview; ++i)
            WindowContextTestPeer::LoopStep(program.context, program.previousTime);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100000 && frame.tiledRenderer && frame.tiledRenderer->GetCursor().sampleCounter < 3.0f; ++i)
            times.Run(program);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        times.Report(state);
    }
    if (frame.scene)
        state.counters["triangles"] = static_cast<double>(TriangleCount(*frame.scene));
    frame.sceneDesc.renderSettings = saved;
    frame.resetRenderRequested = true;
}

void BM_PassOfTheDefaultScene(benchmark::State& state) { TraceOnePass(state, SceneDesc::RenderSettingsDesc()); }
BENCHMARK(BM_PassOfTheDefaultScene)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_PassOfOneLargeTile(benchmark::State& state)
{
    SceneDesc::RenderSettingsDesc settings;
    settings.resolution = glm::vec2(1600.0f, 1600.0f);
    settings.tiles = glm::vec2(1.0f, 1.0f);
    TraceOnePass(state, settings);
}
BENCHMARK(BM_PassOfOneLargeTile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A city of boxes of about 280,000 triangles where the tiles of the default selection stand,
// handed to the program as a finished request would hand it: its arrays laid out for the
// context's limit (buffer textures where the program has its upload context).
MemBlock<Scene> BuildCityScene(int32_t maxTextureSize)
{
    MemBlock<Scene> scene = MemNew<Scene>();
    if (!scene)
        return nullptr;
    SceneArrival::AddGroundPlane(*scene);
    // 153 x 153 boxes of 12 triangles each, over the ground the default selection's tiles cover.
    AddCityBoxes(*scene, 153, 450.0f, 5.0f, 120.0f);
    if (!scene->Build(maxTextureSize > 0 ? maxTextureSize : kDefaultMaxTextureSize))
        return nullptr;
    return scene;
}

// The city made the program's scene, with a renderer over it for four samples (which keep the run
// short; the end of the render, the denoise, is the same); false, with the benchmark skipped,
// when the program did not start or the city did not build.
bool ShowTheCity(benchmark::State& state, Program& program)
{
    if (!program.ready)
    {
        state.SkipWithError("the program did not start");
        return false;
    }
    WindowContext& context = program.context;
    FrameContext& frame = context.frame;
    MemBlock<Scene> city = BuildCityScene(frame.maxTextureSize);
    if (!city)
    {
        state.SkipWithError("the city did not build");
        return false;
    }
    WindowContextTestPeer::DestroyTiledRenderer(context);
    frame.scene = std::move(city);
    frame.sceneDesc.renderSettings.sampleCount = 4;
    WindowContextTestPeer::CreateTiledRenderer(context, ToRenderSettings(frame.sceneDesc.renderSettings));
    if (!frame.tiledRenderer)
        return false;
    // From a program at rest: the start's last frames (the map's progress bar fading for a second
    // after its tiles) would otherwise keep the first pass in frames of its own. Nothing of the
    // city is traced before the benchmark's own render, as in its headless twin.
    frame.renderingEnabled = false;
    for (int i = 0; i < 100000 && WindowContextTestPeer::HasWorkBesideTheRender(context); ++i)
        WindowContextTestPeer::LoopStep(context, program.previousTime);
    frame.renderingEnabled = true;
    return true;
}

// The scene's size, and whether its arrays are buffer textures (1) or 2D textures (0).
void ReportScene(benchmark::State& state, const FrameContext& frame)
{
    state.counters["triangles"] = static_cast<double>(TriangleCount(*frame.scene));
    state.counters["buffers"] = frame.tiledRenderer && frame.tiledRenderer->arraysInBuffers ? 1.0 : 0.0;
}

// The shared program showing the city for one benchmark (see ShowTheCity); its render settings
// are put back, and its render restarted, when the benchmark ends.
// The X server's display, for the events a benchmark sends; null (the benchmark skipped, saying
// what it was for) when there is none.
Display* OpenDisplay(benchmark::State& state, const char* what)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        state.SkipWithError((std::string("no X display for the ") + what).c_str());
    return display;
}

// Samples enough that the city's render never ends within a run: it is traced at rest throughout.
constexpr int kEndlessSamples = 1000;

struct CityShown
{
    // With samples, the render set to that many once the city is shown.
    explicit CityShown(benchmark::State& state, int samples = 0)
        : program(SharedProgram()), saved(program.context.frame.sceneDesc.renderSettings),
          shown(ShowTheCity(state, program))
    {
        if (samples > 0)
            program.context.frame.sceneDesc.renderSettings.sampleCount = samples;
    }
    ~CityShown()
    {
        program.context.frame.sceneDesc.renderSettings = saved;
        program.context.frame.resetRenderRequested = true;
    }
    CityShown(const CityShown&) = delete;
    CityShown& operator=(const CityShown&) = delete;

    Program& program;
    const SceneDesc::RenderSettingsDesc saved;
    const bool shown;
};

// The whole render in the window, frame by frame, from the restart to the denoised image, with no
// input arriving (argument 0); with an input before every frame (1), the frames of the first pass
// while the user works the window (only their median and longest count).
void BM_WholeRenderOfACity(benchmark::State& state)
{
    CityShown city(state);
    if (!city.shown)
        return;
    WindowContext& context = city.program.context;
    FrameContext& frame = context.frame;
    const bool interacting = state.range(0) != 0;
    for (auto _ : state)
    {
        frame.resetRenderRequested = true;
        FrameTimes times(context);
        const auto start = std::chrono::steady_clock::now();
        double firstPass = 0.0;
        // Until the last pass is traced; the denoise takes the rest.
        double traced = 0.0;
        for (int i = 0; i < 100000 && !(frame.tiledRenderer && frame.tiledRenderer->Stage() == RenderStage::Done); ++i)
        {
            if (interacting)
                WindowContextTestPeer::SettleAfterInput(context);
            times.Run(city.program);
            const RenderStage stage = frame.tiledRenderer ? frame.tiledRenderer->Stage() : RenderStage::Preview;
            const double now =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (firstPass == 0.0 && i > 0 && stage != RenderStage::Preview)
                firstPass = now;
            if (traced == 0.0 && i > 0 && (stage == RenderStage::Denoising || stage == RenderStage::Done))
                traced = now;
            if (interacting && firstPass > 0.0)
                break;
        }
        const double whole =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(whole / 1000.0);
        times.Report(state);
        state.counters["first_pass_ms"] = firstPass;
        if (!interacting)
            state.counters["denoise_ms"] = whole - traced;
    }
    ReportScene(state, frame);
}
BENCHMARK(BM_WholeRenderOfACity)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// How many waits there were, their median and the longest, in milliseconds.
void ReportWaits(benchmark::State& state, const char* count, std::vector<double>& waits)
{
    std::sort(waits.begin(), waits.end());
    if (waits.empty())
        return;
    state.counters[count] = static_cast<double>(waits.size());
    state.counters["median_wait_ms"] = waits[waits.size() / 2];
    state.counters["longest_wait_ms"] = waits.back();
}

// The wait of the first input after a rest: the city traced at rest (its render never ends
// within the run), the pointer moved over the window by the X server at random moments, 0.3 to
// 1.3 s apart, which lets the loop settle, grow its budget and trace at rest between them. An
// input's wait is from its arrival to the start of the first frame after it, the one that handles
// it.
void BM_FirstInputAfterRest(benchmark::State& state)
{
    constexpr int kInputs = 24;
    CityShown city(state, kEndlessSamples);
    if (!city.shown)
        return;
    WindowContext& context = city.program.context;
    Display* display = OpenDisplay(state, "inputs");
    if (!display)
        return;
    int windowX = 0;
    int windowY = 0;
    glfwGetWindowPos(context.window, &windowX, &windowY);
    std::vector<double> waits;
    for (auto _ : state)
    {
        RestartRender(context);
        using Clock = std::chrono::steady_clock;
        std::mutex mutex;
        std::vector<Clock::time_point> arrivals;
        std::atomic<bool> sent{false};
        std::thread inputs([&] {
            std::mt19937 random(54);
            std::uniform_real_distribution<double> gap(0.3, 1.3);
            for (int i = 0; i < kInputs; ++i)
            {
                std::this_thread::sleep_for(std::chrono::duration<double>(gap(random)));
                // Over the viewport's image, where the pointer changes nothing drawn.
                XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, windowX + 900 + i % 2,
                             windowY + 400);
                XFlush(display);
                std::lock_guard<std::mutex> lock(mutex);
                arrivals.push_back(Clock::now());
            }
            sent = true;
        });
        std::vector<Clock::time_point> frameStarts;
        for (;;)
        {
            WindowContextTestPeer::WaitForWork(context);
            const Clock::time_point start = Clock::now();
            frameStarts.push_back(start);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (sent && !arrivals.empty() && start > arrivals.back())
                    break;
            }
            WindowContextTestPeer::LoopStep(context, city.program.previousTime);
        }
        inputs.join();
        waits.clear();
        for (const Clock::time_point arrival : arrivals)
        {
            const auto handled = std::upper_bound(frameStarts.begin(), frameStarts.end(), arrival);
            waits.push_back(std::chrono::duration<double, std::milli>(*handled - arrival).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(frameStarts.back() - frameStarts.front()).count());
    }
    XCloseDisplay(display);
    ReportWaits(state, "inputs", waits);
}
BENCHMARK(BM_FirstInputAfterRest)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The window library's X window of a window (its native header also wants the XRandR headers).
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace
{
// What a swapped frame showed: when, and whether its viewport image was the preview of a restart.
struct SwapSeen
{
    std::chrono::steady_clock::time_point at;
    uint64_t version = 0;
    bool preview = false;
};
WindowContext* swapWatched = nullptr;
std::vector<SwapSeen>* swapsSeen = nullptr;
void RecordSwap(GLFWwindow* window)
{
    glfwSwapBuffers(window);
    const FrameContext& frame = swapWatched->frame;
    swapsSeen->push_back(SwapSeen{std::chrono::steady_clock::now(), frame.viewportImage.Version(frame.pathTracer),
                                  frame.tiledRenderer && frame.tiledRenderer->Stage() == RenderStage::Preview});
}

// A pointer event sent to the window as the X server sends a user's.
void SendPointer(Display* display, Window window, int type, int x, int y)
{
    XEvent event = {};
    event.type = type;
    if (type == MotionNotify)
    {
        event.xmotion.window = window;
        event.xmotion.x = x;
        event.xmotion.y = y;
        event.xmotion.state = Button1Mask;
        event.xmotion.same_screen = True;
    }
    else
    {
        event.xbutton.window = window;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
    }
    XSendEvent(display, window, True, type == MotionNotify ? PointerMotionMask : ButtonPressMask | ButtonReleaseMask,
               &event);
    XFlush(display);
}
} // namespace

// The first camera drag after a rest (argument 0) and the same drag while the user works the
// window (1: the pointer moving over it until the drag): the city traced at rest, drags over the
// viewport at random moments, 0.3 to 1.3 s apart. A drag's wait is from its first motion's arrival
// to the swap of the first frame that shows its new view, the preview of the restart it asked for.
void BM_FirstDragAfterRest(benchmark::State& state)
{
    constexpr int kDrags = 24;
    const bool working = state.range(0) != 0;
    CityShown city(state, kEndlessSamples);
    if (!city.shown)
        return;
    WindowContext& context = city.program.context;
    Display* display = OpenDisplay(state, "drags");
    if (!display)
        return;
    const Window window = glfwGetX11Window(context.window);
    std::vector<SwapSeen> swaps;
    swapWatched = &context;
    swapsSeen = &swaps;
    context.swapBuffers = RecordSwap;
    std::vector<double> waits;
    for (auto _ : state)
    {
        RestartRender(context);
        using Clock = std::chrono::steady_clock;
        std::mutex mutex;
        std::vector<Clock::time_point> arrivals;
        std::atomic<bool> sent{false};
        std::thread drags([&] {
            std::mt19937 random(54);
            std::uniform_real_distribution<double> gap(0.3, 1.3);
            for (int i = 0; i < kDrags; ++i)
            {
                const auto until = Clock::now() + std::chrono::duration<double>(gap(random));
                // Over the viewport's image (x 303 to 941 in the window), where the pointer's moves
                // change nothing drawn, and the whole drag within it, so that every drag's view is
                // one the window can show.
                const int x = 560 + (i % 2) * 40;
                for (int step = 0; working && Clock::now() < until; ++step)
                {
                    XWarpPointer(display, None, window, 0, 0, 0, 0, x + step % 20, 400);
                    XFlush(display);
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                }
                std::this_thread::sleep_until(until);
                XWarpPointer(display, None, window, 0, 0, 0, 0, x, 400);
                SendPointer(display, window, ButtonPress, x, 400);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    arrivals.push_back(Clock::now());
                }
                for (int step = 1; step <= 10; ++step)
                {
                    XWarpPointer(display, None, window, 0, 0, 0, 0, x + 6 * step, 400);
                    SendPointer(display, window, MotionNotify, x + 6 * step, 400);
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                }
                SendPointer(display, window, ButtonRelease, x + 60, 400);
            }
            sent = true;
        });
        swaps.clear();
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The last drag's view shown, or long gone by.
                if (sent && !swaps.empty() &&
                    (swaps.back().preview || swaps.back().at > arrivals.back() + std::chrono::seconds(5)) &&
                    swaps.back().at > arrivals.back())
                    break;
            }
            WindowContextTestPeer::LoopStep(context, city.program.previousTime);
        }
        drags.join();
        waits.clear();
        for (const Clock::time_point arrival : arrivals)
        {
            auto swap = std::upper_bound(swaps.begin(), swaps.end(), arrival,
                                         [](Clock::time_point at, const SwapSeen& seen) { return at < seen.at; });
            const uint64_t before = swap == swaps.begin() ? 0 : std::prev(swap)->version;
            while (swap != swaps.end() && !(swap->preview && swap->version != before))
                ++swap;
            if (swap != swaps.end())
                waits.push_back(std::chrono::duration<double, std::milli>(swap->at - arrival).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(swaps.back().at - swaps.front().at).count());
    }
    context.swapBuffers = nullptr;
    XCloseDisplay(display);
    ReportWaits(state, "drags", waits);
}
BENCHMARK(BM_FirstDragAfterRest)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The render's speed at rest: the city traced by the program's loop with no input, passes per
// second over whole passes after the first (which also draws the denoiser's guides), each timed
// from the step that starts it.
void BM_TracingAtRest(benchmark::State& state)
{
    constexpr float kPasses = 8.0f;
    CityShown city(state, kEndlessSamples);
    if (!city.shown)
        return;
    WindowContext& context = city.program.context;
    FrameContext& frame = context.frame;
    double seconds = 0.0;
    auto passNumber = [&frame] { return frame.tiledRenderer ? frame.tiledRenderer->GetCursor().sampleCounter : 0.0f; };
    for (auto _ : state)
    {
        RestartRender(context);
        for (int i = 0; i < 100000 && passNumber() < 2.0f; ++i)
            WindowContextTestPeer::LoopStep(context, city.program.previousTime);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000000 && frame.tiledRenderer && passNumber() < 2.0f + kPasses; ++i)
            WindowContextTestPeer::LoopStep(context, city.program.previousTime);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    state.counters["passes_per_second"] = seconds > 0.0 ? kPasses * state.iterations() / seconds : 0.0;
}
BENCHMARK(BM_TracingAtRest)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Its headless twin: the same scene, camera and settings through the renderer alone, with no
// interface and no budget, from the restart to the denoised image.
void BM_WholeRenderOfACityHeadless(benchmark::State& state)
{
    CityShown city(state);
    if (!city.shown)
        return;
    Program& program = city.program;
    FrameContext& frame = program.context.frame;
    TiledRenderer& renderer = *frame.tiledRenderer;
    const RenderSettings settings = ToRenderSettings(frame.sceneDesc.renderSettings);
    const SkyParameters sky = ToSkyParameters(frame.sceneDesc.sky);
    renderer.SetTraceBudget(0.0);
    // The renderer's own context, as the window's loop draws with it.
    TracerContext::Scope scope(frame.tracer);
    RenderState& renderState = frame.tracer.State();
    int draws = 0;
    for (auto _ : state)
    {
        renderState.Reset();
        renderer.PrepareState(renderState);
        frame.pathTracer.Clear(renderState);
        renderer.Reset(settings);
        const auto start = std::chrono::steady_clock::now();
        double firstPass = 0.0;
        draws = 0;
        while (draws < 100000 && renderer.GetProgress(settings) < 1.0f)
        {
            renderer.RenderTile(frame.pathTracer, renderState, settings, sky);
            ++draws;
            if (firstPass == 0.0 && renderer.Stage() != RenderStage::Preview)
            {
                glFinish();
                firstPass = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
        }
        glFinish();
        const auto traced = std::chrono::steady_clock::now();
        renderer.Denoise(frame.pathTracer, renderState, settings);
        renderer.FinishDenoise(frame.pathTracer, renderState, true);
        glFinish();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["first_pass_ms"] = firstPass;
        state.counters["denoise_ms"] = std::chrono::duration<double, std::milli>(end - traced).count();
    }
    state.counters["draws"] = static_cast<double>(draws);
    ReportScene(state, frame);
}
BENCHMARK(BM_WholeRenderOfACityHeadless)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The frames at the end of a render of the default scene at this size (width, height): from the
// one that starts the denoise to the one that shows its image. The image's size, not the scene,
// sets what they cost: the read-back, the filter beside them and the upload.
void BM_FramesAtTheEndOfARender(benchmark::State& state)
{
    Program* started = StartedProgram(state);
    if (!started)
        return;
    Program& program = *started;
    FrameContext& frame = program.context.frame;
    const SceneDesc::RenderSettingsDesc saved = frame.sceneDesc.renderSettings;
    frame.sceneDesc.renderSettings.resolution =
        glm::vec2(static_cast<float>(state.range(0)), static_cast<float>(state.range(1)));
    // Three: with two the render ends at the first tile of the second pass, before the frames
    // that show the accumulation, whose flags a denoise starts from.
    frame.sceneDesc.renderSettings.sampleCount = 3;
    frame.renderingEnabled = true;
    for (auto _ : state)
    {
        RestartRender(program.context);
        const RenderSettings settings = ToRenderSettings(frame.sceneDesc.renderSettings);
        for (int i = 0; i < 100000 && frame.tiledRenderer && frame.tiledRenderer->GetProgress(settings) < 1.0f; ++i)
            WindowContextTestPeer::LoopStep(program.context, program.previousTime);
        FrameTimes times(program.context);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100000 && !(frame.tiledRenderer && frame.tiledRenderer->Stage() == RenderStage::Done); ++i)
            times.Run(program);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        times.Report(state);
    }
    frame.sceneDesc.renderSettings = saved;
    frame.resetRenderRequested = true;
}
BENCHMARK(BM_FramesAtTheEndOfARender)
    ->Args({800, 600})
    ->Args({1600, 1000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FrameWhileTilesLoad(benchmark::State& state)
{
    Program* started = StartedProgram(state);
    if (!started)
        return;
    Program& program = *started;
    FrameContext& frame = program.context.frame;
    // Paused, so the frames show the tile work alone.
    frame.renderingEnabled = false;
    int requests = 0;
    for (auto _ : state)
    {
        // A request always runs: once one is done, the selection moves on to tiles not loaded yet
        // and the map window asks for them.
        if (Idle(program.context) && !frame.rescheduleRequested)
        {
            SceneDesc::MapSelectionDesc& selection = frame.sceneDesc.selection;
            selection.min.x += 0.05f;
            selection.max.x += 0.05f;
            ++requests;
        }
        WindowContextTestPeer::RunFrame(program.context, program.previousTime);
    }
    state.counters["requests"] = requests;
    frame.renderingEnabled = true;
}
BENCHMARK(BM_FrameWhileTilesLoad)->Unit(benchmark::kMillisecond);

// CPU time of every thread of the process, the GL driver's included.
double ProcessCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Loop steps, as the main loop runs them, for the wall time; the number of frames.
int RunLoopFor(Program& program, double seconds)
{
    const double end = WallSeconds() + seconds;
    int frames = 0;
    while (WallSeconds() < end)
    {
        WindowContextTestPeer::LoopStep(program.context, program.previousTime);
        ++frames;
    }
    return frames;
}

// The program at rest: the render paused, the map still, no request, no input. Reports the CPU
// time per second of wall time (1.0 is one core busy) and the frames drawn per second.
void BM_CpuAtRest(benchmark::State& state)
{
    Program* started = StartedProgram(state);
    if (!started)
        return;
    Program& program = *started;
    program.context.frame.renderingEnabled = false;
    // The pause, the last tiles and the progress bars' fades settle first.
    const double settled = WallSeconds() + 30.0;
    while (WindowContextTestPeer::HasWork(program.context) && WallSeconds() < settled)
        WindowContextTestPeer::LoopStep(program.context, program.previousTime);
    double cpu = 0.0;
    double wall = 0.0;
    int frames = 0;
    for (auto _ : state)
    {
        const double cpuStart = ProcessCpuSeconds();
        const double wallStart = WallSeconds();
        frames += RunLoopFor(program, 1.0);
        const double elapsed = WallSeconds() - wallStart;
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["cpu_per_second"] = wall > 0.0 ? cpu / wall : 0.0;
    state.counters["frames_per_second"] = wall > 0.0 ? frames / wall : 0.0;
    program.context.frame.renderingEnabled = true;
}
BENCHMARK(BM_CpuAtRest)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Before anything reads the settings: every service on the loopback server, no update check.
    HttpTestServer server;
    CityTiles::Serve(server);
    for (const char* name : {"QUILLMARSH_VECTOR_TILE_URL", "QUILLMARSH_STREETS_URL", "QUILLMARSH_BASEMAP_URL"})
        setenv(name, server.Url("").c_str(), 1);
    unsetenv("QUILLMARSH_UPDATE_URL");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sharedProgram.reset();
    benchmark::Shutdown();
    return 0;
}
