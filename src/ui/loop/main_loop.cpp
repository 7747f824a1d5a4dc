#include "core/log.h"
#include "core/memory.h"
#include "scene_render/render_desc.h"
#include "tiler/tiler_mesh.h"
#include "ui/look/ui_style.h"
#include "ui/loop/window_context.h"
#include "ui/state/loop_wake.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace
{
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
        TraceBetweenFrames(start);
    PaceFrame(start);
    return more;
}

bool WindowContext::HasWork() const { return RenderStepDue() || HasWorkBesideTheRender(); }

bool WindowContext::HasWorkBesideTheRender() const
{
    if (pacing.Settling(Now()) || LoopWakePending())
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
    const double timeout = pacing.WaitTimeout(ui.WantsTextInput());
    const double start = Now();
    if (waitEvents)
        waitEvents(timeout);
    else
        glfwWaitEventsTimeout(timeout);
    const double end = Now();
    pacing.Waited(end - start, timeout, end);
}

void WindowContext::PollEvents()
{
    if (pollEvents)
        pollEvents();
    else if (window)
        glfwPollEvents();
}

void WindowContext::PaceFrame(double frameStart)
{
    const double sleep = pacing.SleepAfterFrame(Now() - frameStart, swapSeconds, displayPeriod);
    if (sleep <= 0.0)
        return;
    if (sleepFor)
        sleepFor(sleep);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
}

bool WindowContext::RunFrame(double& previousTime)
{
    frame.closeRequested = glfwWindowShouldClose(window) != 0;
    TakeLoopWake();
    PollEvents();
    ui.Update(frame);
    TakeRequests();
    ScheduleTiling();

    StepTiling();

    const double time = glfwGetTime();
    mapState = frame.mapView.Update(time - previousTime);
    // The map's texture keeps its last image until something in it changes.
    const bool mapRendered = frame.mapView.NeedsRender();
    if (mapRendered)
        frame.mapView.Render();

    const RenderStage stage = RenderStageNow();
    StepPathTracer();
    // The window keeps what it shows until a frame would show something else: most frames of a
    // render change nothing on screen, and the interface's drawing and the swap are then most
    // of a frame on a software rasteriser.
    const bool interfaceChanged = ui.EndFrame();
    if (interfaceChanged || mapRendered || frame.viewportImage.Version(frame.pathTracer) != drawnViewportVersion)
        DrawWindow();
    else
        swapSeconds = 0.0;
    // The interface drew the render's stage before the step moved it (a pass's end, the
    // denoise's): the next frame shows the bar's last step and the paused render's end.
    FrameEnded(interfaceChanged || ui.AsksToFollow() || RenderStageNow() != stage);
    ++frame.frameCounter;
    previousTime = time;
    return !frame.quitRequested;
}

void WindowContext::DrawWindow()
{
    // The map and the tracer (on the window's context) draw behind the cache's back.
    frame.renderState.Reset();
    frame.renderState.BindFramebuffer(0);
    // Where no window lies (the gaps between them, where a popup was) nothing is drawn: without a
    // clear, what an earlier frame left there stays on screen.
    frame.renderState.SetScissorTest(false);
    frame.renderState.ClearColor(kWindowBackgroundGrey, kWindowBackgroundGrey, kWindowBackgroundGrey, 1.0f);
    frame.renderState.Clear(EClearBuffer::Color);
    frame.viewportImage.Present(frame.renderState);
    ui.Draw();
    drawnViewportVersion = frame.viewportImage.Version(frame.pathTracer);
    const double swapStart = glfwGetTime();
    if (swapBuffers)
        swapBuffers(window);
    else
        glfwSwapBuffers(window);
    swapSeconds = glfwGetTime() - swapStart;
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
    {
        TracerContext::Scope scope(frame.tracer);
        arrival.BeginSceneUpload(frame, std::move(scene));
    }
    StepSceneUpload();
}

void WindowContext::StepSceneUpload()
{
    if (!arrival.incomingScene)
        return;
    SceneUploadStep step;
    {
        TracerContext::Scope scope(frame.tracer);
        step = arrival.StepSceneUpload(frame);
    }
    if (step.refused)
        ui.ShowFailure("Scene too large", SceneNotHeldText(step.triangles));
}

bool WindowContext::RenderStepDue() const
{
    const TiledRenderer* renderer = frame.tiledRenderer.get();
    return renderer && renderer->StepDue(RestartDue(), frame.renderingEnabled, frame.SceneRenderSettings());
}

RenderStage WindowContext::RenderStageNow() const
{
    return frame.tiledRenderer ? frame.tiledRenderer->Stage() : RenderStage::Preview;
}

bool WindowContext::RestartDue() const { return restartPending || RestartWanted(frame); }

RenderStepInput WindowContext::MakeStepInput() const
{
    RenderStepInput input;
    input.settings = frame.SceneRenderSettings();
    input.sky = ToSkyParameters(frame.sceneDesc.sky);
    input.viewport = frame.viewportRect;
    input.restart = RestartDue();
    input.tracing = frame.renderingEnabled;
    input.budgetSeconds = pacing.TraceBudget(Now());
    return input;
}

void WindowContext::StepPathTracer()
{
    TiledRenderer* renderer = frame.tiledRenderer.get();
    if (!renderer)
        return;
    TracerContext::Scope scope(frame.tracer);
    // The interface asks for a restart afresh every frame: one asked for while the GL still works
    // waits for the step that can take it. Nothing queues behind the GL's work, so the thread
    // stays free until it is done.
    restartPending = RestartDue();
    if (!renderer->Idle(frame.pathTracer))
    {
        // What the GL has yet to trace of the step would be thrown away: skipped, it ends soon,
        // however long a step at rest is.
        if (restartPending)
            renderer->CancelStep(frame.pathTracer);
        return;
    }
    RenderState& state = frame.tracer.State();
    // The window's drawing may have left the state behind the cache's back (one context for both).
    state.Reset();
    frame.pathTracer.ResizeViewport(state, frame.viewportRect);
    renderer->Step(frame.pathTracer, state, MakeStepInput());
    // Taken: the next frame's interface asks again if the camera moves on.
    restartPending = false;
    frame.resetRenderRequested = false;
    if (frame.camera)
        frame.camera->changed = 0;
    frame.viewportImage.Capture(frame.pathTracer, state);
}

void WindowContext::TraceBetweenFrames(double frameStart)
{
    if (!frame.tiledRenderer)
        return;
    TracerContext::Scope scope(frame.tracer);
    // While nothing but the render is due the steps go on for a while, until a new image wants a
    // frame; else until the next frame is due.
    const bool atRest = !HasWorkBesideTheRender();
    const double until = pacing.StepsUntil(frameStart, !atRest, displayPeriod);
    const uint64_t shown = frame.viewportImage.Version(frame.pathTracer);
    for (;;)
    {
        if (frame.viewportImage.Version(frame.pathTracer) != shown)
            break;
        const double left = until - Now();
        if (left <= 0.0)
            break;
        const bool idle = frame.tiledRenderer->WaitIdle(frame.pathTracer, std::min(left, pacing.TracerWaitSeconds()));
        // Taken here as at a frame's start: what the callbacks queue, the next frame applies.
        PollEvents();
        if ((window && glfwWindowShouldClose(window)) || (atRest && HasWorkBesideTheRender()))
            break;
        if (!idle)
            continue;
        if (!RenderStepDue())
            break;
        StepPathTracer();
    }
}
