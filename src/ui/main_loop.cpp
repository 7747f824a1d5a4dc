#include "core/log.h"
#include "core/memory.h"
#include "scene_render/render_desc.h"
#include "tiler/tiler_mesh.h"
#include "ui/ui_style.h"
#include "ui/window_context.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// The longest rest without a frame, and the shorter one while a text field's caret blinks. Work
// beside the loop (a file dialog, downloads, the updater, the denoise) wakes it when it ends.
constexpr double kRestSeconds = 5.0;
constexpr double kCaretBlinkSeconds = 0.4;
// A swap that took at least this share of the display's period waited for it.
constexpr double kBlockingSwapShare = 0.25;
// Tracing per frame while the user works the window (within the settling time of an input), and
// the most it grows to while nothing arrives. Larger tiles are traced in pieces, each a frame with
// its interface drawn (about 15 ms on a software rasteriser, several times that on a loaded
// machine). At work: small enough that a frame stays under 100 ms when a piece costs more than its
// estimate, large enough that a large tile goes in few pieces. At rest the budget grows by the
// time rested, so that the frames' drawing costs the render a few percent instead of a third or
// more, while an input after a short rest still finds a short frame.
constexpr double kTraceBudgetSeconds = 0.025;
constexpr double kIdleTraceBudgetSeconds = 0.5;
// Once the budget has grown in full, steps follow a frame without an interface of their own for up
// to this long, as long as the image stays the same (one stage, one pass): the drawing and the
// swap, done once for several steps, then cost the render little. Events are taken between the
// steps, and any input or other work ends them at once.
constexpr double kRestTraceSeconds = 1.0;

// A reset request or a camera move starts the render again.
bool RestartWanted(const FrameContext& frame)
{
    return frame.resetRenderRequested || (frame.camera && frame.camera->HasChanged());
}
} // namespace

void WindowContext::MainLoop()
{
    double previousTime = glfwGetTime();
    if (frame.quitRequested)
        return;
    while (LoopStep(previousTime))
    {
    }
}

bool WindowContext::LoopStep(double& previousTime)
{
    WaitForWork();
    const double start = Now();
    const bool more = RunFrame(previousTime);
    if (more)
        TraceAtRest();
    PaceFrame(start);
    return more;
}

bool WindowContext::HasWork() const { return RenderStepDue() || HasWorkBesideTheRender(); }

bool WindowContext::HasWorkBesideTheRender() const
{
    if (Now() < settleUntil)
        return true;
    if (frame.rescheduleRequested || frame.fitSelectionRequested)
        return true;
    if (TilingRunning() || arrival.incomingScene)
        return true;
    if ((mapState & MapViewState::kCameraMoving) != 0 || frame.mapView.NeedsRender())
        return true;
    return ui.NeedsFrames();
}

void WindowContext::WaitForWork()
{
    if (HasWork())
        return;
    const double timeout = ui.WantsTextInput() ? kCaretBlinkSeconds : kRestSeconds;
    const double start = Now();
    if (waitEvents)
        waitEvents(timeout);
    else
        glfwWaitEventsTimeout(timeout);
    // Woken before the timeout: an event (whose callback settled as an input) or another thread's
    // wake, after which frames settle.
    if (Now() - start < timeout)
        SettleAfterWake();
}

void WindowContext::PaceFrame(double frameStart)
{
    const double elapsed = Now() - frameStart;
    if (swapSeconds >= displayPeriod * kBlockingSwapShare || elapsed >= displayPeriod)
        return;
    std::this_thread::sleep_for(std::chrono::duration<double>(displayPeriod - elapsed));
}

bool WindowContext::RunFrame(double& previousTime)
{
    frame.closeRequested = glfwWindowShouldClose(window) != 0;
    glfwPollEvents();
    ui.Update(frame);
    TakeRequests();
    ScheduleTiling();

    StepTiling();

    const double time = glfwGetTime();
    mapState = frame.mapView.Update(time - previousTime);
    // The map's texture keeps its last image until something in it changes.
    if (frame.mapView.NeedsRender())
        frame.mapView.Render();

    StepPathTracer();
    frame.renderState.BindFramebuffer(0);
    // Where no window lies (the gaps between them, where a popup was) nothing is drawn: without a
    // clear, what an earlier frame left there stays on screen.
    frame.renderState.SetScissorTest(false);
    frame.renderState.ClearColor(kWindowBackgroundGrey, kWindowBackgroundGrey, kWindowBackgroundGrey, 1.0f);
    frame.renderState.Clear(EClearBuffer::Color);
    ui.Render();
    ++frame.frameCounter;
    const double swapStart = glfwGetTime();
    glfwSwapBuffers(window);
    swapSeconds = glfwGetTime() - swapStart;
    previousTime = time;
    return !frame.quitRequested;
}

bool WindowContext::TilingRunning() const { return !frame.tileLoader.IsIdle(); }

void WindowContext::StepTiling()
{
    frame.tilingProgress = frame.tileLoader.GetProgress();
    const bool running = TilingRunning();
    frame.tileLoader.Update();
    StepSceneUpload();
    // An ended request may have opened "Download Failed", which only the next frames show.
    if (running && !TilingRunning())
        SettleAfterWake();
}

void WindowContext::ScheduleTiling()
{
    if (!frame.rescheduleRequested)
        return;
    frame.rescheduleRequested = false;
    ++frame.taskId;
    // Before the loader makes the new id current: an older request's failure that arrives from
    // now on is not this one's.
    frame.downloadFailures.Begin(frame.taskId);
    // What was said about the requests this one supersedes no longer holds: its Yes would ask
    // again for what the user has left.
    ui.DropSupersededNotices(frame.taskId);
    frame.tilerState.SetScene(frame.sceneDesc);
    const TileRange& range = frame.scheduledTileRange;
    // The loader schedules nothing for an empty grid, and such a request would never end.
    if (range.tilesX <= 0 || range.tilesY <= 0)
        return;
    WarnOfTooLargeScene(range);

    TaskDesc* request = TaskDesc::Create();
    if (!request)
    {
        LOG_ERROR("Out of memory for tiling request %d\n", frame.taskId);
        return;
    }
    request->layers = frame.tilerState.layers;
    request->dataSources = frame.tilerState.dataSources;
    request->usedSourceNames = frame.tilerState.usedSourceNames;
    request->scene = frame.tilerState.scene;
    request->tileX = range.tileX;
    request->tileY = range.tileY;
    request->zoom = range.zoom;
    request->tilesX = range.tilesX;
    request->tilesY = range.tilesY;
    request->id = frame.taskId;
    // A superseded request's last tasks may still fail: only the latest one's failures count.
    request->onDownloadFailed = [this, id = request->id](const TileFailure& failure) {
        frame.downloadFailures.Add(id, failure);
    };
    request->onBuildScene = [this, request] {
        std::string refusal;
        MemBlock<Scene> scene = arrival.BuildScene(frame, *request, &refusal);
        arrival.PublishScene(frame, *request, std::move(scene), refusal);
    };
    request->onComplete = [this, request] { CompleteRequest(request); };
    request->onCancel = [this, request] { frame.requests.Release(request); };
    frame.requests.Add(request);
    frame.tileLoader.Schedule(*request);
}

void WindowContext::WarnOfTooLargeScene(const TileRange& range)
{
    // The loader refuses more tiles than its pool holds in words of its own.
    if (range.TileCount() > static_cast<int64_t>(TileMeshPool::kSlotCount))
        return;
    const int64_t estimate =
        EstimateSceneTriangles(arrival.LastDensity(), frame.tilerState.scene, range.zoom, range.TileCount());
    const ArrayLimit limit = frame.SceneArrayLimit();
    if (estimate > MaxSceneTriangles(limit))
        ui.ShowFailure("Scene too large", SceneTooLargeEstimateText(estimate, range.TileCount(), limit), frame.taskId);
}

void WindowContext::CompleteRequest(TaskDesc* request)
{
    // A scene the request cannot use goes with this owner.
    std::string sceneRefusal;
    MemBlock<Scene> built = arrival.ClaimScene(request->id, sceneRefusal);
    const std::string refusal = frame.downloadFailures.Refusal(request->id);
    const std::string failures =
        frame.downloadFailures.Describe(request->id, static_cast<int64_t>(request->tilesX) * request->tilesY);
    if (!refusal.empty())
    {
        // Trying again cannot help: only another selection can.
        ui.ShowFailure("Selection too large",
                       "The selected area is too large: " + refusal + ".\nChoose a smaller area or a lower zoom.",
                       request->id);
    }
    else if (!failures.empty())
    {
        ui.ShowDownloadFailure(failures);
    }
    else if (request->id == frame.taskId && !built && !sceneRefusal.empty())
    {
        ui.ShowFailure("Scene too large", sceneRefusal, request->id);
    }
    else if (request->id == frame.taskId && built)
    {
        BeginSceneUpload(std::move(built));
    }
    frame.requests.Release(request);
}

void WindowContext::BeginSceneUpload(MemBlock<Scene> scene)
{
    arrival.BeginSceneUpload(frame, std::move(scene));
    StepSceneUpload();
}

void WindowContext::StepSceneUpload()
{
    const SceneUploadStep step = arrival.StepSceneUpload(frame);
    if (step.refused)
        ui.ShowFailure("Scene too large", SceneNotHeldText(step.triangles));
}

bool WindowContext::RenderStepDue() const
{
    const TiledRenderer* renderer = frame.tiledRenderer.get();
    return renderer && renderer->StepDue(RestartWanted(frame), frame.renderingEnabled,
                                         ToRenderSettings(frame.sceneDesc.renderSettings));
}

RenderStepInput WindowContext::MakeStepInput() const
{
    RenderStepInput input;
    input.settings = ToRenderSettings(frame.sceneDesc.renderSettings);
    input.sky = ToSkyParameters(frame.sceneDesc.sky);
    input.viewport = frame.viewportRect;
    input.restart = RestartWanted(frame);
    input.tracing = frame.renderingEnabled;
    const double rested = std::max(Now() - inputSettleUntil, 0.0);
    input.budgetSeconds = std::min(kTraceBudgetSeconds + rested, kIdleTraceBudgetSeconds);
    return input;
}

void WindowContext::StepPathTracer()
{
    TiledRenderer* renderer = frame.tiledRenderer.get();
    frame.renderState.Reset();
    frame.pathTracer.ResizeViewport(frame.renderState, frame.viewportRect);
    if (!renderer)
        return;
    renderer->Step(frame.pathTracer, frame.renderState, MakeStepInput());
    frame.resetRenderRequested = false;
}

void WindowContext::TraceAtRest()
{
    TiledRenderer* renderer = frame.tiledRenderer.get();
    if (!renderer)
        return;
    RenderStepInput input = MakeStepInput();
    const RenderStage stage = renderer->Stage();
    const bool tracing = stage == RenderStage::Preview || stage == RenderStage::Tracing;
    if (!tracing || input.restart || !input.tracing || input.budgetSeconds < kIdleTraceBudgetSeconds)
        return;
    // Each step waits for its work, so that the time spent is real and an input is seen soon.
    input.finish = true;
    const float pass = renderer->GetCursor().sampleCounter;
    // The interface has drawn over the GL state since the frame's step.
    frame.renderState.Reset();
    const double start = Now();
    while (Now() - start < kRestTraceSeconds)
    {
        // Taken here as at a frame's start: what the callbacks queue, the next frame applies.
        if (window)
            glfwPollEvents();
        if ((window && glfwWindowShouldClose(window)) || HasWorkBesideTheRender() || RestartWanted(frame) ||
            renderer->Stage() != stage || renderer->GetCursor().sampleCounter != pass ||
            !renderer->StepDue(false, true, input.settings))
            break;
        renderer->Step(frame.pathTracer, frame.renderState, input);
    }
}
