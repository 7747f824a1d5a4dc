#pragma once

#include "core/memory.h"
#include "render/gl/buffer_upload_worker.h"
#include "render/gl/render_state.h"
#include "render/gl/tiled_renderer.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "tiler/task_desc.h"
#include "ui/state/frame_context.h"
#include "ui/state/scene_estimate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// What the user is told of a scene of that many triangles that does not fit the arrays within the
// limit: the count, what fits, and what to do.
std::string SceneTooLargeText(int64_t triangles, const ArrayLimit& limit);
// What the user is told when the GL could not hold the arrays of a scene of that many triangles.
std::string SceneNotHeldText(int64_t triangles);
// The same, said before the download, of a request of tiles tiles expected to make triangles.
std::string SceneTooLargeEstimateText(int64_t triangles, int64_t tiles, const ArrayLimit& limit);

// What a step of a scene's upload came to for the user: refused when the GL could not hold the
// arrays (the scene is dropped, the scene shown stays), with the refused scene's triangles.
struct SceneUploadStep
{
    bool refused = false;
    int64_t triangles = 0;
};

// The way of a request's scene from the loader's worker that builds it to the renderer that shows
// it. The worker builds the scene of the request's tiles and publishes it (or why it has none)
// while the request is still the latest; the request's completion claims it on the main thread
// and begins its upload into a renderer of its own, which goes on a piece a frame (or as buffers
// the uploader fills on its own context); once all is up, that scene and renderer replace the
// frame's, which is shown until then. It says nothing to the user itself: its steps tell the loop
// what came of them. The state it works on is the frame's (the loader, the GL limits, the camera,
// the scene shown and its renderer), handed to each call; the calls that touch the GL run with the
// tracer's context current (TracerContext::Scope, the caller's) and its state cache.
//
//     worker:     scene = arrival.BuildScene(frame, request, &why);
//                 arrival.PublishScene(frame, request, std::move(scene), why);
//     completion: scene = arrival.ClaimScene(request.id, why); arrival.BeginSceneUpload(frame, scene);
//     each frame: if (arrival.StepSceneUpload(frame).refused) tell the user; // the first at once
//     shut-down:  arrival.DestroyIncomingScene(renderState); arrival.uploader.Stop(); ...; arrival.Close();
//
// BuildScene and PublishScene run on any thread; everything else on the main thread. The owner
// keeps it until the tile loader has stopped: its workers publish here until then.
class SceneArrival
{
public:
    // ---- On the loader's workers
    // The render scene of a request's tile meshes: the ground plane and every mesh of every source
    // and tile, placed; the meshes go back to the pool, and what they made is kept as density.
    // Null, logged, when the scene is too large for the GL context's arrays; refusal then says so
    // for the user.
    MemBlock<Scene> BuildScene(FrameContext& frame, const TaskDesc& request, std::string* refusal = nullptr);
    // Publishes a request's scene, or why it has none, for its completion, while the request is
    // still the latest one; otherwise, and for whatever an older request left there, the scene is
    // released.
    void PublishScene(const FrameContext& frame, const TaskDesc& request, MemBlock<Scene> scene,
                      const std::string& refusal = std::string());
    static void AddGroundPlane(Scene& scene);

    // ---- The completion of a request
    // Takes what was published (null for nothing), so that whatever is taken out has one owner,
    // and, when it was this request's, why its scene was not built (left as it was otherwise).
    MemBlock<Scene> ClaimScene(int requestId, std::string& refusal);
    // What the last scene built made of its tiles, for telling a request too large before its
    // download.
    SceneDensity LastDensity();

    // ---- The upload
    // Starts the uploader's thread on a context of the tracer's share group (its calls make it
    // current there and let it go). False, logged, when it cannot start; new scenes then go up a
    // piece a frame.
    bool StartUploader(std::function<bool()> makeCurrent, std::function<void()> release);
    // The scene becomes the incoming one, in place of one still going up: its renderer, and its
    // arrays handed to the uploader when they are buffers. The loop's first StepSceneUpload
    // follows at once.
    void BeginSceneUpload(FrameContext& frame, MemBlock<Scene> scene);
    // The next piece of the incoming scene's upload, or a look whether the uploader's buffers are
    // done; once all is up, it becomes the frame's scene and the path tracer restarts on it.
    SceneUploadStep StepSceneUpload(FrameContext& frame);
    void DestroyIncomingScene(RenderState& renderState);
    // A renderer of the scene and the frame's camera for the settings, with the loop's wake and the
    // frame's kind of arrays, uploaded now or in pieces; null when out of memory.
    static MemBlock<TiledRenderer> NewTiledRenderer(FrameContext& frame, Scene* scene, const RenderSettings& settings,
                                                    bool inPieces);

    // ---- The end
    // Builds still running on the loader's workers release their scenes from now on; what was
    // published goes.
    void Close();

private:
    // Lets the tests see the hand-over and the incoming renderer, which no caller may touch.
    friend struct SceneArrivalTestPeer;

    // ---- The hand-over from the workers: under handOver, but pendingScene
    // Guards the publication of a request's scene against the shut-down: once closing is set, a
    // build that ends releases its scene instead of publishing it.
    std::mutex handOver;
    bool closing = false;
    // Why the scene of request refusalId was not built (too large to render), for the user.
    std::string refusalText;
    int refusalId = 0;
    SceneDensity density;
    // A MemAlloc block handed from the worker that built it to the main loop (sequentially
    // consistent); taken and given only through SwapPendingScene.
    std::atomic<Scene*> pendingScene{nullptr};

    // ---- The upload: main thread, declared in the order their destruction needs (the renderer
    // points to the scene, the uploader fills its arrays)
public:
    // A request's scene whose arrays go up over frames, and its renderer, which points to it.
    MemBlock<Scene> incomingScene;

private:
    MemBlock<TiledRenderer> incomingRenderer;

public:
    // Fills a new scene's arrays on a context of its own, when the window could make one; they
    // are then buffer textures (the pipeline's programs read them so), else 2D textures filled
    // a piece a frame.
    BufferUploadWorker uploader;

private:
    // Puts the scene (null for none) into pendingScene and returns what was there. Any thread.
    MemBlock<Scene> SwapPendingScene(MemBlock<Scene> scene);
};
