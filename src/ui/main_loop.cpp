#include "core/log.h"
#include "core/memory.h"
#include "scene_render/render_desc.h"
#include "tiler/tiler_mesh.h"
#include "ui/tile_placement.h"
#include "ui/ui_style.h"
#include "ui/window_context.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// The GL context's limits on the arrays once they are known, else the limit every context has.
ArrayLimit TextureLimit(const FrameContext& frame)
{
    return ArrayLimit(frame.maxTextureSize > 0 ? frame.maxTextureSize : kDefaultMaxTextureSize,
                      frame.arraysInBuffers ? frame.maxBufferTexels : 0);
}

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
    if (pacing.Settling(Now()))
        return true;
    if (frame.rescheduleRequested || frame.fitSelectionRequested)
        return true;
    if (TilingRunning() || frame.incomingScene)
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
    pacing.Waited(Now() - start, timeout, Now());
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
    if (sleep > 0.0)
        std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
}

bool WindowContext::RunFrame(double& previousTime)
{
    frame.closeRequested = glfwWindowShouldClose(window) != 0;
    PollEvents();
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
        MemBlock<Scene> scene = BuildScene(*request, &refusal);
        PublishScene(*request, std::move(scene), refusal);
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
    int64_t estimate = 0;
    {
        std::lock_guard<std::mutex> lock(frame.sceneHandOver);
        estimate = EstimateSceneTriangles(frame.sceneDensity, frame.tilerState.scene, range.zoom, range.TileCount());
    }
    const ArrayLimit limit = TextureLimit(frame);
    if (estimate > MaxSceneTriangles(limit))
        ui.ShowFailure("Scene too large", SceneTooLargeEstimateText(estimate, range.TileCount(), limit), frame.taskId);
}

void WindowContext::PublishScene(const TaskDesc& request, MemBlock<Scene> scene, const std::string& refusal)
{
    std::lock_guard<std::mutex> lock(frame.sceneHandOver);
    // A newer request may have been scheduled while this one built: its scene must not be replaced.
    if (frame.closing || !frame.tileLoader.IsCurrent(request.id))
        return;
    frame.sceneRefusal = refusal;
    frame.sceneRefusalId = request.id;
    // Whatever a superseded request left unclaimed goes; a failed build leaves nothing behind.
    frame.SwapPendingScene(std::move(scene));
}

void WindowContext::CompleteRequest(TaskDesc* request)
{
    // A scene the request cannot use goes with this owner.
    MemBlock<Scene> built = frame.SwapPendingScene(nullptr);
    std::string sceneRefusal;
    {
        std::lock_guard<std::mutex> lock(frame.sceneHandOver);
        if (frame.sceneRefusalId == request->id)
            sceneRefusal.swap(frame.sceneRefusal);
    }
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
    // A newer scene replaces one still going up.
    DestroyIncomingScene();
    frame.incomingScene = std::move(scene);
    frame.incomingRenderer =
        NewTiledRenderer(frame.incomingScene.get(), ToRenderSettings(frame.sceneDesc.renderSettings), true);
    if (frame.incomingRenderer && frame.arraysInBuffers)
        frame.sceneUploader.Submit(frame.incomingRenderer->SceneArrayBlocks());
    StepSceneUpload();
}

void WindowContext::StepSceneUpload()
{
    if (!frame.incomingScene)
        return;
    if (!frame.incomingRenderer)
    {
        LOG_ERROR("Out of memory for the renderer of a new scene; the previous scene stays\n");
        frame.incomingScene.reset();
        return;
    }
    TiledRenderer& incoming = *frame.incomingRenderer;
    bool held = !incoming.SceneUploadFailed();
    if (held && frame.arraysInBuffers && !incoming.SceneUploaded())
    {
        std::vector<GLuint> buffers;
        const EBufferUpload upload = frame.sceneUploader.Poll(buffers);
        if (upload == EBufferUpload::Running)
            return;
        // None: the job went without a word (a lost context's worker); the scene is not there either.
        held = upload == EBufferUpload::Done && incoming.AdoptSceneBuffers(frame.renderState, buffers);
    }
    const ESceneUpload upload = held ? incoming.UploadScene(frame.renderState) : ESceneUpload::Failed;
    if (upload == ESceneUpload::Uploading)
        return;
    if (upload == ESceneUpload::Failed)
    {
        // The GL's own refusal, past the limits the build checked: the card's memory.
        LOG_ERROR("The GL could not hold the new scene's arrays; the previous scene stays\n");
        ui.ShowFailure("Scene too large", SceneNotHeldText(frame.incomingScene->TriangleCount()));
        DestroyIncomingScene();
        return;
    }
    DestroyTiledRenderer();
    frame.scene = std::move(frame.incomingScene);
    frame.tiledRenderer = std::move(frame.incomingRenderer);
    frame.tiledRenderer->Reset(ToRenderSettings(frame.sceneDesc.renderSettings));
    frame.pathTracer.Clear(frame.renderState);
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
    input.budgetSeconds = pacing.TraceBudget(Now());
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
    if (!tracing || input.restart || !input.tracing || !pacing.TracesAtRest(Now()))
        return;
    // Each step waits for its work, so that the time spent is real and an input is seen soon.
    input.finish = true;
    const float pass = renderer->GetCursor().sampleCounter;
    // The interface has drawn over the GL state since the frame's step.
    frame.renderState.Reset();
    const double until = pacing.StepsAtRestUntil(Now());
    while (Now() < until)
    {
        // Taken here as at a frame's start: what the callbacks queue, the next frame applies.
        PollEvents();
        if ((window && glfwWindowShouldClose(window)) || HasWorkBesideTheRender() || RestartWanted(frame) ||
            renderer->Stage() != stage || renderer->GetCursor().sampleCounter != pass ||
            !renderer->StepDue(false, true, input.settings))
            break;
        renderer->Step(frame.pathTracer, frame.renderState, input);
    }
}

namespace
{
// A count as the user reads it: in millions from ten million on.
std::string CountText(int64_t count)
{
    if (count < 10000000)
        return std::to_string(count);
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f million", static_cast<double>(count) / 1e6);
    return text;
}

// The limit that applies, in words.
std::string LimitText(const ArrayLimit& limit)
{
    if (limit.InBuffers())
        return "buffer textures (at most " + std::to_string(limit.bufferTexels) + " texels each)";
    return "textures (at most " + std::to_string(limit.side) + " texels a side)";
}
} // namespace

std::string SceneTooLargeText(int64_t triangles, const ArrayLimit& limit)
{
    return "The selected area makes " + CountText(triangles) + " triangles, more than the " +
           CountText(MaxSceneTriangles(limit)) + " that fit this graphics card's " + LimitText(limit) +
           ".\nChoose a smaller area, a lower zoom or fewer layers. The previous scene stays.";
}

std::string SceneNotHeldText(int64_t triangles)
{
    return "The selected area makes " + CountText(triangles) +
           " triangles, a scene too large for this graphics card's memory.\nChoose a smaller area, a lower zoom " +
           "or fewer layers. The previous scene stays.";
}

std::string SceneTooLargeEstimateText(int64_t triangles, int64_t tiles, const ArrayLimit& limit)
{
    return "The selected area of " + std::to_string(tiles) + " tiles would make about " + CountText(triangles) +
           " triangles, judging by the last scene of these layers: more than the " +
           CountText(MaxSceneTriangles(limit)) + " that fit this graphics card's " + LimitText(limit) +
           ".\nChoose a smaller area, a lower zoom or fewer layers. The tiles are loaded all the same; a scene "
           "too large to render leaves the previous one.";
}

MemBlock<Scene> WindowContext::BuildScene(const TaskDesc& request, std::string* refusal)
{
    MemBlock<Scene> scene = MemNew<Scene>();
    if (!scene)
    {
        LOG_ERROR("Out of memory for the scene of request %d\n", request.id);
        return nullptr;
    }
    AddGroundPlane(*scene);
    AppendRequestTiles(*scene, frame.tileLoader, request);
    {
        std::lock_guard<std::mutex> lock(frame.sceneHandOver);
        frame.sceneDensity =
            SceneDensity{request.zoom, request.scene.layers, request.scene.terrain,
                         static_cast<int64_t>(request.tilesX) * request.tilesY, scene->TriangleCount()};
    }
    const ArrayLimit limit = TextureLimit(frame);
    if (!scene->Build(limit))
    {
        LOG_ERROR("The scene of request %d is too large to render; the previous scene stays\n", request.id);
        if (refusal)
            *refusal = SceneTooLargeText(scene->TriangleCount(), limit);
        return nullptr;
    }
    return scene;
}
