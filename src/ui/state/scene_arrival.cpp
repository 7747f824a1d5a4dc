#include "ui/state/scene_arrival.h"

#include "core/log.h"
#include "ui/state/loop_wake.h"
#include "ui/state/tile_placement.h"

#include <cstdio>
#include <utility>
#include <vector>

// The arrival in the order of its header: the user's texts, the build and publication on the
// loader's workers, the completion's claim, the upload over frames into the renderer that replaces
// the frame's, the end.

// ---- What the user is told ----------------------------------------------------------------------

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

// ---- On the loader's workers --------------------------------------------------------------------

MemBlock<Scene> SceneArrival::BuildScene(FrameContext& frame, const TaskDesc& request, std::string* refusal)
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
        std::lock_guard<std::mutex> lock(handOver);
        density = SceneDensity{request.zoom, request.scene.layers, request.scene.terrain,
                               static_cast<int64_t>(request.tilesX) * request.tilesY, scene->TriangleCount()};
    }
    const ArrayLimit limit = frame.SceneArrayLimit();
    if (!scene->Build(limit))
    {
        LOG_ERROR("The scene of request %d is too large to render; the previous scene stays\n", request.id);
        if (refusal)
            *refusal = SceneTooLargeText(scene->TriangleCount(), limit);
        return nullptr;
    }
    return scene;
}

void SceneArrival::PublishScene(const FrameContext& frame, const TaskDesc& request, MemBlock<Scene> scene,
                                const std::string& refusal)
{
    std::lock_guard<std::mutex> lock(handOver);
    // A newer request may have been scheduled while this one built: its scene must not be replaced.
    if (closing || !frame.tileLoader.IsCurrent(request.id))
        return;
    refusalText = refusal;
    refusalId = request.id;
    // Whatever a superseded request left unclaimed goes; a failed build leaves nothing behind.
    SwapPendingScene(std::move(scene));
}

void SceneArrival::AddGroundPlane(Scene& scene)
{
    Material material;
    material.albedo = glm::vec3(1.0f);
    material.emission = glm::vec3(0.0f);
    material.param = glm::vec3(0.0f, 1.0f, 0.0f);
    SceneMesh* ground = scene.AddMesh(material);
    const glm::vec3 corners[6] = {{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000},
                                  {-1000, 0, -1000}, {1000, 0, 1000},  {1000, 0, -1000}};
    for (const glm::vec3& corner : corners)
    {
        ground->vertices.push_back(corner);
        ground->normals.push_back(glm::vec3(0.0f, 1.0f, 0.0f));
    }
    ground->isGround = 1;
}

// ---- The completion of a request ----------------------------------------------------------------

MemBlock<Scene> SceneArrival::ClaimScene(int requestId, std::string& refusal)
{
    MemBlock<Scene> built = SwapPendingScene(nullptr);
    std::lock_guard<std::mutex> lock(handOver);
    if (refusalId == requestId)
        refusal.swap(refusalText);
    return built;
}

SceneDensity SceneArrival::LastDensity()
{
    std::lock_guard<std::mutex> lock(handOver);
    return density;
}

// ---- The upload ---------------------------------------------------------------------------------

bool SceneArrival::StartUploader(std::function<bool()> makeCurrent, std::function<void()> release)
{
    if (uploader.Start(std::move(makeCurrent), std::move(release)))
        return true;
    LOG_WARNING("The scene uploader did not start: a new scene goes up a piece a frame\n");
    return false;
}

void SceneArrival::BeginSceneUpload(FrameContext& frame, MemBlock<Scene> scene)
{
    // A newer scene replaces one still going up.
    DestroyIncomingScene(frame.tracer.State());
    incomingScene = std::move(scene);
    incomingRenderer = NewTiledRenderer(frame, incomingScene.get(), frame.SceneRenderSettings(), true);
    if (incomingRenderer && frame.arraysInBuffers)
        uploader.Submit(incomingRenderer->SceneArrayBlocks());
}

SceneUploadStep SceneArrival::StepSceneUpload(FrameContext& frame)
{
    if (!incomingScene)
        return {};
    if (!incomingRenderer)
    {
        LOG_ERROR("Out of memory for the renderer of a new scene; the previous scene stays\n");
        incomingScene.reset();
        return {};
    }
    TiledRenderer& incoming = *incomingRenderer;
    bool held = !incoming.SceneUploadFailed();
    if (held && frame.arraysInBuffers && !incoming.SceneUploaded())
    {
        std::vector<GLuint> buffers;
        const EBufferUpload upload = uploader.Poll(buffers);
        if (upload == EBufferUpload::Running)
            return {};
        // None: the job went without a word (a lost context's worker); the scene is not there either.
        held = upload == EBufferUpload::Done && incoming.AdoptSceneBuffers(frame.tracer.State(), buffers);
    }
    const ESceneUpload upload = held ? incoming.UploadScene(frame.tracer.State()) : ESceneUpload::Failed;
    if (upload == ESceneUpload::Uploading)
        return {};
    if (upload == ESceneUpload::Failed)
    {
        // The GL's own refusal, past the limits the build checked: the card's memory.
        LOG_ERROR("The GL could not hold the new scene's arrays; the previous scene stays\n");
        const SceneUploadStep refused{true, incomingScene->TriangleCount()};
        DestroyIncomingScene(frame.tracer.State());
        return refused;
    }
    // The scene shown goes after its renderer, which points to it.
    if (frame.tiledRenderer)
        frame.tiledRenderer->Destroy(frame.tracer.State());
    frame.tiledRenderer.reset();
    frame.scene = std::move(incomingScene);
    frame.tiledRenderer = std::move(incomingRenderer);
    frame.tiledRenderer->Reset(frame.SceneRenderSettings());
    frame.pathTracer.Clear(frame.tracer.State());
    return {};
}

void SceneArrival::DestroyIncomingScene(RenderState& renderState)
{
    // Once this returns the uploader reads none of the scene.
    if (uploader.Running())
        uploader.Cancel();
    if (incomingRenderer)
        incomingRenderer->Destroy(renderState);
    incomingRenderer.reset();
    incomingScene.reset();
}

MemBlock<TiledRenderer> SceneArrival::NewTiledRenderer(FrameContext& frame, Scene* scene,
                                                       const RenderSettings& settings, bool inPieces)
{
    MemBlock<TiledRenderer> renderer = MemNew<TiledRenderer>(scene, frame.camera.get());
    if (!renderer)
        return renderer;
    renderer->wakeFunction = WakeLoop;
    renderer->arraysInBuffers = frame.arraysInBuffers;
    renderer->Init(frame.pathTracer, frame.tracer.State(), settings, inPieces);
    return renderer;
}

// ---- The end ------------------------------------------------------------------------------------

void SceneArrival::Close()
{
    std::lock_guard<std::mutex> lock(handOver);
    closing = true;
    SwapPendingScene(nullptr);
}

MemBlock<Scene> SceneArrival::SwapPendingScene(MemBlock<Scene> scene)
{
    return MemBlock<Scene>(pendingScene.exchange(scene.release()));
}
