#include "ui/loop/window_context.h"

#include "scene_render/render_desc.h"
#include "ui/files/default_scene.h"

#include "support/city_tiles.h"
#include "support/gate.h"
#include "support/gl/fence_stand_in.h"
#include "support/gl/render_scenes.h"
#include "support/gl/upload_stand_in.h"
#include "support/gl_test/gl_test.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/ui/window_context_peer.h"

#include <gtest/gtest.h>

#include "core/memory.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main_loop_fixture.h"

namespace
{
std::atomic<int> denoiseWakes{0};
void CountDenoiseWake() { ++denoiseWakes; }

// The loop's clock and wait in the rest test: a wait ends after wakeAfter seconds (an event or a
// wake) or, when that is negative, at its timeout.
double fakeNow = 0.0;
double wakeAfter = -1.0;
std::vector<double> waits;
double FakeClock() { return fakeNow; }
void FakeWait(double timeout)
{
    waits.push_back(timeout);
    fakeNow += wakeAfter >= 0.0 ? wakeAfter : timeout;
}

// A wait that ends when woken, as the window library's ends on another thread's empty event, and
// tells whether it was; a minute at most, whatever the loop's own timeout.
std::mutex wakeMutex;
std::condition_variable wakeSignal;
int pendingWakes = 0;
bool lastWaitWoken = false;
void PostWake()
{
    std::lock_guard<std::mutex> lock(wakeMutex);
    ++pendingWakes;
    wakeSignal.notify_all();
}
void WaitForWake(double)
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    lastWaitWoken = wakeSignal.wait_for(lock, std::chrono::seconds(60), [] { return pendingWakes > 0; });
    pendingWakes = 0;
}
} // namespace

TEST_F(MainLoopTest, PathTracerRestartsAccumulatesAndDenoisesOnce)
{
    TiledRenderer& renderer = *frame.tiledRenderer;
    frame.resetRenderRequested = true;
    StepTracer();
    EXPECT_FALSE(frame.resetRenderRequested);
    EXPECT_EQ(renderer.Stage(), RenderStage::Preview);
    EXPECT_EQ(renderer.GetCursor().sampleCounter, 1.0f);

    // The preview phase lasts until the first pass over both tiles is done, however many frames
    // the budget cuts the tiles into.
    int firstPass = 0;
    ASSERT_TRUE(TraceUntil([&] { return renderer.Stage() != RenderStage::Preview; }, [&] { ++firstPass; }));
    EXPECT_EQ(renderer.Stage(), RenderStage::Tracing);
    EXPECT_GE(firstPass, 2);

    ASSERT_TRUE(TraceUntil([&] { return renderer.GetProgress(Settings()) >= 1.0f; },
                           [&] { EXPECT_EQ(renderer.Stage(), RenderStage::Tracing); }));
    const float finished = renderer.GetCursor().sampleCounter;
    StepTracer();
    EXPECT_EQ(renderer.Stage(), RenderStage::Denoising);
    // The bar stays short of full, and so unfaded, until the denoise's image shows.
    EXPECT_LT(frame.RenderProgress().value_or(1.0f), 1.0f);
    // The filter runs beside the frames; its end wakes the loop, and the frame after shows it.
    ASSERT_TRUE(WaitForTheDenoise());
    EXPECT_TRUE(WindowContextTestPeer::RenderStepDue(context));
    StepTracer();
    EXPECT_TRUE(renderer.Denoised());
    EXPECT_EQ(frame.RenderProgress().value_or(0.0f), 1.0f);
    EXPECT_FALSE(WindowContextTestPeer::RenderStepDue(context));
    // The finished image stays: no more tiles, no second denoise needed.
    StepTracer();
    EXPECT_EQ(renderer.GetCursor().sampleCounter, finished);
    EXPECT_EQ(renderer.Stage(), RenderStage::Done);

    // Paused: nothing advances, but a camera move still restarts and draws the preview.
    frame.renderingEnabled = false;
    frame.resetRenderRequested = true;
    StepTracer();
    EXPECT_EQ(renderer.GetCursor().sampleCounter, 1.0f);
    StepTracer();
    StepTracer();
    EXPECT_EQ(renderer.GetCursor().sampleCounter, 1.0f);
    EXPECT_EQ(renderer.Stage(), RenderStage::Preview);
    frame.camera->changed = 1;
    StepTracer();
    EXPECT_EQ(renderer.Stage(), RenderStage::Preview);
    frame.camera->changed = 0;
    frame.renderingEnabled = true;
    StepTracer();
    EXPECT_GT(renderer.GetProgress(Settings()), 0.0f);
}

// Between frames the tracer is stepped each time its GL is done: at rest until its image changes,
// however many steps that takes; paused, not at all.
TEST_F(MainLoopTest, AtRestTheTracerStepsBetweenFramesUntilItsImageChanges)
{
    TiledRenderer& renderer = *frame.tiledRenderer;
    fakeNow = 100.0;
    context.clock = &FakeClock;
    frame.resetRenderRequested = true;
    StepTracer();
    ASSERT_TRUE(renderer.WaitIdle(frame.pathTracer, 60.0));
    const TileCursor restarted = renderer.GetCursor();
    auto untouched = [&] {
        const TileCursor cursor = renderer.GetCursor();
        return cursor.tileX == restarted.tileX && cursor.sampleCounter == restarted.sampleCounter;
    };
    fakeNow += 10.0;

    frame.renderingEnabled = false;
    WindowContextTestPeer::TraceBetweenFrames(context, fakeNow);
    EXPECT_TRUE(untouched()) << "paused";
    frame.renderingEnabled = true;

    const uint64_t shown = frame.pathTracer.viewportVersion;
    WindowContextTestPeer::TraceBetweenFrames(context, fakeNow);
    EXPECT_EQ(renderer.Stage(), RenderStage::Tracing) << "at rest: the rest of the first pass";
    EXPECT_EQ(renderer.GetCursor().sampleCounter, 2.0f) << "the steps end where the first pass shows";
    EXPECT_EQ(frame.pathTracer.viewportVersion, shown + 1);
}

// The loop's poll for events in the tests of the steps between frames: the poll numbered
// inputAtPoll delivers an input, as a pointer moved while the step before it ran would, and keeps
// the accumulation as it was then.
namespace
{
WindowContext* pollingContext = nullptr;
int polls = 0;
int inputAtPoll = 0;
std::vector<float> accumulationAtInput;
void PollWithAnInput()
{
    if (++polls != inputAtPoll)
        return;
    WindowContextTestPeer::SettleAfterInput(*pollingContext);
    FrameContext& frame = pollingContext->frame;
    accumulationAtInput = ReadTextureFloats(frame.renderState, frame.pathTracer.accumulationTarget.GetTexture());
}
} // namespace

// The loop takes events between the steps: an input that arrives during a step ends them before
// another starts, however much of the pass is left.
TEST_F(MainLoopTest, AnInputDuringTheStepsBetweenFramesEndsThemWithinOneStep)
{
    TiledRenderer& renderer = *frame.tiledRenderer;
    fakeNow = 100.0;
    context.clock = &FakeClock;
    pollingContext = &context;
    polls = 0;
    inputAtPoll = 2;
    context.pollEvents = &PollWithAnInput;
    frame.resetRenderRequested = true;
    StepTracer();
    // As if a pixel cost a second: every block of the band is a step of its own.
    renderer.SetTraceCost(1.0);
    WindowContextTestPeer::TraceBetweenFrames(context, fakeNow);
    EXPECT_EQ(polls, inputAtPoll) << "the steps end at the poll that takes the input";
    EXPECT_TRUE(accumulationAtInput ==
                ReadTextureFloats(frame.renderState, frame.pathTracer.accumulationTarget.GetTexture()))
        << "no step after the input";
    const RenderLayout layout = MakeRenderLayout(Settings(), frame.pathTracer.maxImageSize);
    EXPECT_FALSE(renderer.TileDone(layout)) << "steps were left";
    context.pollEvents = nullptr;
}

// While the GL still works on the tracer's last step the loop queues nothing behind it: a frame
// looks without waiting and goes on, a restart asked for meanwhile cancels what is left of the
// step and waits for the step that can take it, and between frames the loop waits for the GL in
// short slices with a look for events after each, until the next frame is due.
TEST_F(MainLoopTest, NothingQueuesBehindTheTracersWorkAndARestartCancelsItAndWaitsForIt)
{
    TiledRenderer& renderer = *frame.tiledRenderer;
    fakeNow = 100.0;
    context.clock = &FakeClock;
    frame.resetRenderRequested = true;
    ASSERT_TRUE(TraceUntil([&] { return renderer.Stage() == RenderStage::Tracing; }, [] {}));
    // A piece whose GL work the stand-in below keeps going.
    StepTracer();
    const TileCursor before = renderer.GetCursor();
    const uint64_t shown = frame.pathTracer.viewportVersion;
    {
        GlFenceStandIn gl;
        gl.busy = true;
        WindowContextTestPeer::StepPathTracer(context);
        EXPECT_FALSE(frame.pathTracer.Cancelled()) << "no restart, no cancel";
        // Asked for in one frame only, as the interface asks.
        frame.resetRenderRequested = true;
        WindowContextTestPeer::StepPathTracer(context);
        EXPECT_TRUE(frame.pathTracer.Cancelled()) << "the rest of the step skipped";
        frame.resetRenderRequested = false;
        WindowContextTestPeer::StepPathTracer(context);
        EXPECT_EQ(renderer.GetCursor().sampleCounter, before.sampleCounter);
        EXPECT_EQ(renderer.GetCursor().tileX, before.tileX);
        EXPECT_EQ(frame.pathTracer.viewportVersion, shown) << "no restart yet";
        EXPECT_EQ(gl.longestTimeout, 0u) << "a frame's look waits for nothing";

        // Frames are due: the steps between them end when the next one is, the GL still at work,
        // each wait for it taking its whole slice (and a nanosecond at least, as any call does).
        gl.waited = +[](double seconds) { fakeNow += std::max(seconds, 1e-9); };
        pollingContext = &context;
        polls = 0;
        inputAtPoll = 0;
        context.pollEvents = &PollWithAnInput;
        context.displayPeriod = 0.0165;
        WindowContextTestPeer::SettleAfterInput(context);
        const int waitsBefore = gl.waits;
        WindowContextTestPeer::TraceBetweenFrames(context, fakeNow);
        context.pollEvents = nullptr;
        EXPECT_EQ(polls, gl.waits - waitsBefore) << "a look for events after each wait";
        // 16.5 ms in slices of 2: the ninth ends the frame's period (a tenth may take what the
        // sum of the slices leaves of it).
        EXPECT_GE(polls, 9);
        EXPECT_LE(polls, 10);
        EXPECT_EQ(gl.longestTimeout, static_cast<GLuint64>(2000000)) << "slices of 2 ms";
        EXPECT_EQ(frame.pathTracer.viewportVersion, shown);
    }
    StepTracer();
    EXPECT_FALSE(frame.pathTracer.Cancelled());
    EXPECT_EQ(renderer.Stage(), RenderStage::Preview) << "the restart, once the GL is done";
    EXPECT_EQ(renderer.GetCursor().sampleCounter, 1.0f);
    EXPECT_NE(frame.pathTracer.viewportVersion, shown);
}

// The loop tells its pacing (tested as timelines of its own) what happens: an early end of the
// wait and the end of a request settle the frames as wakes, so the render goes on at full speed,
// and only an input shortens the trace budget.
TEST_F(MainLoopTest, OnlyAnInputShortensTheTraceBudget)
{
    fakeNow = 100.0;
    wakeAfter = 0.01;
    context.clock = &FakeClock;
    context.waitEvents = &FakeWait;
    frame.resetRenderRequested = false;
    frame.renderingEnabled = false;
    WindowContextTestPeer::SettleAfterInput(context);
    fakeNow += 10.0;
    const double idle = WindowContextTestPeer::MakeStepInput(context).budgetSeconds;
    EXPECT_EQ(idle, FramePacing().TraceBudget(fakeNow)) << "at rest";

    WindowContextTestPeer::WaitForWork(context);
    EXPECT_TRUE(WindowContextTestPeer::HasWork(context)) << "a wake settles the frames";
    EXPECT_EQ(WindowContextTestPeer::MakeStepInput(context).budgetSeconds, idle) << "a wake";
    fakeNow += 1.0;
    Request();
    ASSERT_TRUE(StepUntil([&] { return !WindowContextTestPeer::TilingRunning(context); },
                          [&] {
                              WindowContextTestPeer::StepTiling(context);
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }));
    EXPECT_TRUE(WindowContextTestPeer::HasWork(context)) << "the end of a request settles the frames";
    EXPECT_EQ(WindowContextTestPeer::MakeStepInput(context).budgetSeconds, idle) << "the end of a request";

    WindowContextTestPeer::SettleAfterInput(context);
    EXPECT_LT(WindowContextTestPeer::MakeStepInput(context).budgetSeconds, idle) << "an input";
}

TEST(MainLoopShutdown, RequestsAndScenesStillInFlightAtCloseAreReleased)
{
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    CityTiles::Serve(server);
    {
        WindowContext context;
        FrameContext& frame = context.frame;
        ::Settings settings;
        settings.vectorTileUrl = server.Url("");
        frame.tilerState = TilerState(settings);
        ASSERT_TRUE(frame.sceneDesc.LoadFromString(DefaultSceneJson));
        // Two requests, the first superseded by the second; neither is ever stepped to its end.
        for (int zoom : {14, 15})
        {
            frame.sceneDesc.selection.zoom = zoom;
            frame.scheduledTileRange = ComputeTileRange(frame.sceneDesc.selection);
            frame.rescheduleRequested = true;
            WindowContextTestPeer::ScheduleTiling(context);
        }
        EXPECT_EQ(frame.requests.Count(), 2u);
        // The program closes while the workers may still download, build and publish: the leak
        // check at exit sees whether the requests and a late scene were released.
        WindowContextTestPeer::ReleaseRenderObjects(context);
    }
}

TEST_F(MainLoopTest, LoopRestsUntilSomethingIsDue)
{
    fakeNow = 100.0;
    wakeAfter = -1.0;
    waits.clear();
    context.clock = &FakeClock;
    context.waitEvents = &FakeWait;
    frame.resetRenderRequested = false;
    frame.renderingEnabled = false;
    EXPECT_FALSE(WindowContextTestPeer::HasWork(context));

    // At rest the loop waits; a timer ends the wait and the loop rests on.
    WindowContextTestPeer::WaitForWork(context);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GT(waits[0], 0.0);
    EXPECT_FALSE(WindowContextTestPeer::HasWork(context));
    // An event, or a wake from a finished download or an update status, ends it early: frames go
    // on without waiting while the interface settles (the two frames owed to it, a quarter
    // second), then the loop rests again.
    // The two frames' beginnings take the wakes that ended the wait.
    const auto settle = [&] {
        TakeLoopWake();
        WindowContextTestPeer::FrameEnded(context, false);
        WindowContextTestPeer::FrameEnded(context, false);
        fakeNow += 1.0;
    };
    wakeAfter = 0.01;
    WindowContextTestPeer::WaitForWork(context);
    EXPECT_TRUE(WindowContextTestPeer::HasWork(context));
    WindowContextTestPeer::WaitForWork(context);
    EXPECT_EQ(waits.size(), 2u);
    settle();
    EXPECT_FALSE(WindowContextTestPeer::HasWork(context));
    WindowContextTestPeer::SettleAfterInput(context);
    EXPECT_TRUE(WindowContextTestPeer::HasWork(context));
    settle();

    struct Case
    {
        const char* label;
        std::function<void(bool)> set;
    };
    const Case cases[] = {
        {"restart", [&](bool on) { frame.resetRenderRequested = on; }},
        {"camera moved", [&](bool on) { frame.camera->changed = on ? 1 : 0; }},
        {"unfinished render resumed", [&](bool on) { frame.renderingEnabled = on; }},
        {"tiling requested", [&](bool on) { frame.rescheduleRequested = on; }},
        {"selection fit requested", [&](bool on) { frame.fitSelectionRequested = on; }},
    };
    for (const Case& c : cases)
    {
        c.set(true);
        EXPECT_TRUE(WindowContextTestPeer::HasWork(context)) << c.label;
        c.set(false);
        EXPECT_FALSE(WindowContextTestPeer::HasWork(context)) << c.label;
    }
    // A running request is work until it ends, and its end (a popup, a new scene) settles.
    Request();
    EXPECT_TRUE(WindowContextTestPeer::HasWork(context));
    ASSERT_TRUE(StepUntil([&] { return !WindowContextTestPeer::TilingRunning(context); },
                          [&] {
                              WindowContextTestPeer::StepTiling(context);
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }));
    EXPECT_TRUE(WindowContextTestPeer::HasWork(context));
    settle();
    EXPECT_FALSE(WindowContextTestPeer::HasWork(context));
}

// With the render paused nothing is due while a file dialog is up, so the loop waits; the dialog's
// end wakes it, and the frame after applies the answer.
TEST_F(MainLoopTest, TheEndOfADialogWakesThePausedLoop)
{
    fakeNow = 100.0;
    context.clock = &FakeClock;
    context.waitEvents = &WaitForWake;
    frame.resetRenderRequested = false;
    frame.renderingEnabled = false;
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        pendingWakes = 0;
    }
    context.ui.SetWakeFunction(&PostWake);

    TempDir dir;
    const std::string scene = dir.File("scene.json");
    ASSERT_TRUE(SceneDesc().SaveToFile(scene.c_str()));
    const std::string program =
        dir.Write("dialog", "#!/bin/sh\ni=0\nwhile [ ! -f '" + dir.File("release") +
                                "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\necho '" + scene + "'\n");
    chmod(program.c_str(), 0755);
    context.ui.fileActions.dialogProgram = program;
    EXPECT_FALSE(context.ui.OpenScene(frame));
    ASSERT_TRUE(context.ui.fileActions.IsDialogOpen());
    EXPECT_FALSE(WindowContextTestPeer::HasWork(context));

    dir.Write("release", "");
    WindowContextTestPeer::WaitForWork(context);
    EXPECT_TRUE(lastWaitWoken);
    EXPECT_TRUE(WindowContextTestPeer::HasWork(context));
    EXPECT_TRUE(context.ui.fileActions.PollFileDialog(frame));
    EXPECT_EQ(frame.scenePath, scene);
    context.ui.SetWakeFunction(nullptr);
}

// A denoise that ends after the render was paused wakes the loop and is shown by the next frame;
// while it runs, nothing is due.
TEST_F(MainLoopTest, ADenoiseThatEndsWhilePausedIsShown)
{
    TiledRenderer& renderer = *frame.tiledRenderer;
    denoiseWakes = 0;
    renderer.wakeFunction = &CountDenoiseWake;
    RenderToTheDenoise();
    frame.renderingEnabled = false;
    ASSERT_TRUE(WaitForTheDenoise());
    // The filter's thread wakes the loop just after it marks the denoise done.
    EXPECT_TRUE(PollUntil([] { return denoiseWakes.load() > 0; }));
    EXPECT_EQ(denoiseWakes.load(), 1);
    EXPECT_TRUE(WindowContextTestPeer::RenderStepDue(context));
    StepTracer();
    EXPECT_TRUE(renderer.Denoised());
    EXPECT_FALSE(renderer.DenoisePending());
    EXPECT_FALSE(WindowContextTestPeer::RenderStepDue(context));
}

// A camera move restarts the render once: the step that takes it restarts, and the steps after it
// go on with the render until the camera moves again.
TEST_F(MainLoopTest, ACameraMoveRestartsTheRenderOnce)
{
    TiledRenderer& renderer = *frame.tiledRenderer;
    frame.resetRenderRequested = true;
    StepTracer();
    frame.camera->changed = 1;
    StepTracer();
    const float restarted = renderer.GetProgress(Settings());
    for (int step = 0; step < 4; ++step)
        StepTracer();
    EXPECT_GT(renderer.GetProgress(Settings()), restarted) << "every step restarted the render";
}
