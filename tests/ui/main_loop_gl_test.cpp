#include "ui/window_context.h"

#include "scene_render/render_desc.h"
#include "ui/default_scene.h"

#include "support/city_tiles.h"
#include "support/gate.h"
#include "support/gl/fence_stand_in.h"
#include "support/gl/render_scenes.h"
#include "support/gl/upload_stand_in.h"
#include "support/gl_test/gl_test.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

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

namespace
{
// The text with every "tile <x>/<y>" written "tile x/y", for lines that may name any failed tile.
std::string WithTileCoordinatesMasked(std::string text)
{
    const auto digitsEnd = [&text](size_t at) {
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            ++at;
        return at;
    };
    const std::string mark = "tile ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    {
        const size_t x = at + mark.size();
        const size_t slash = digitsEnd(x);
        if (slash == x || slash == text.size() || text[slash] != '/')
            continue;
        const size_t end = digitsEnd(slash + 1);
        if (end > slash + 1)
            text.replace(x, end - x, "x/y");
    }
    return text;
}

// A window context without a window, its path tracer on the test's headless context, tiles from a
// loopback server.
class MainLoopTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(server.IsRunning());
        CityTiles::Serve(server);
        UseServer(server);
        ASSERT_TRUE(frame.sceneDesc.LoadFromString(DefaultSceneJson));
        SceneDesc::RenderSettingsDesc& render = frame.sceneDesc.renderSettings;
        render.resolution = glm::vec2(64.0f, 48.0f);
        render.tiles = glm::vec2(2.0f, 1.0f);
        render.sampleCount = 3;
        frame.renderState.Reset();
        frame.renderState.SetCaching(true);
        BeforePathTracer();
        context.InitPathTracer();
        frame.viewportRect = ViewportRect{0.0f, 0.0f, 64.0f, 48.0f, 64.0f, 48.0f};
        groundScene = frame.scene.get();
    }

    void TearDown() override
    {
        WaitIdle();
        context.ReleaseRenderObjects();
        ExpectNoGlErrors();
        GlTest::TearDown();
    }

    virtual void BeforePathTracer() {}

    void UseServer(const HttpTestServer& tiles)
    {
        ::Settings settings;
        settings.vectorTileUrl = tiles.Url("");
        settings.streetsUrl = tiles.Url("");
        frame.tilerState = TilerState(settings);
    }

    // The frame step that turns a raised request flag into a request of the selection's tiles.
    void Request()
    {
        frame.scheduledTileRange = ComputeTileRange(frame.sceneDesc.selection);
        frame.rescheduleRequested = true;
        context.ScheduleTiling();
        frame.tileLoader.Update();
    }

    // Steps the loader and the scene upload, as the frames do, until no request and no upload is
    // left. A request that never ends fails the test after a generous bound instead of hanging it.
    bool WaitIdle()
    {
        return PollUntil([this] {
            frame.tileLoader.Update();
            context.StepSceneUpload();
            return frame.tileLoader.IsIdle() && !context.arrival.incomingScene;
        });
    }

    // One step of the path tracer as the loop takes it, once the GL has done the last one.
    void StepTracer()
    {
        if (frame.tiledRenderer)
            frame.tiledRenderer->WaitIdle(frame.pathTracer, 60.0);
        context.StepPathTracer();
    }

    // Path-tracer frames until the state is reached, each one checked before it runs.
    template <class Reached, class Check>
    bool TraceUntil(Reached reached, Check check)
    {
        return StepUntil(reached, [&] {
            check();
            StepTracer();
        });
    }

    RenderSettings Settings() const { return ToRenderSettings(frame.sceneDesc.renderSettings); }

    // Refuses each upload call of a small city's arrival in turn, as a GL without the memory for it
    // answers: each time the city is refused in words, and the scene shown before stays and renders.
    void ExpectEachRefusedUploadRefusesTheScene()
    {
        auto city = [this] {
            MemBlock<Scene> scene = MemNew<Scene>();
            AddGroundPlane(*scene);
            AddCityBoxes(*scene, 12, 1.0f, 0.02f, 0.3f);
            EXPECT_TRUE(scene->Build(ArrayLimit(frame.maxTextureSize, frame.maxBufferTexels)));
            return scene;
        };
        auto arrive = [this](MemBlock<Scene> scene) {
            context.BeginSceneUpload(std::move(scene));
            return StepUntil([this] { return !context.arrival.incomingScene; }, [this] { context.StepSceneUpload(); });
        };
        GlUploadStandIn gl;
        ASSERT_TRUE(arrive(city()));
        Scene* shown = frame.scene.get();
        ASSERT_NE(shown, groundScene);
        const int calls = gl.uploads.load();
        ASSERT_GE(calls, 8) << "the quad and the arrays with the materials";
        for (int n = 1; n <= calls; ++n)
        {
            gl.uploads = 0;
            gl.failAt = n;
            MemBlock<Scene> refused = city();
            const int64_t triangles = refused->TriangleCount();
            ASSERT_TRUE(arrive(std::move(refused)));
            EXPECT_EQ(frame.scene.get(), shown) << "upload " << n;
            EXPECT_EQ(frame.tiledRenderer->scene, shown) << "upload " << n;
            EXPECT_TRUE(frame.tiledRenderer->SceneUploaded());
            ASSERT_TRUE(context.ui.popups.notice.IsOpen()) << "upload " << n << " went by unseen";
            EXPECT_EQ(context.ui.popups.NoticeTitle(), "Scene too large");
            EXPECT_EQ(context.ui.popups.NoticeText(), SceneNotHeldText(triangles));
            context.ui.popups.notice.Close();
            EXPECT_NE(log->Text().find("GL_OUT_OF_MEMORY"), std::string::npos) << log->Text();
            log->entries.clear();
        }
        gl.failAt = 0;
        frame.resetRenderRequested = true;
        ASSERT_TRUE(TraceUntil([this] { return frame.tiledRenderer->Stage() != RenderStage::Preview; }, [] {}));
        const std::vector<float> image =
            ReadTextureFloats(frame.renderState, frame.pathTracer.accumulationTarget.GetTexture());
        EXPECT_GT(*std::max_element(image.begin(), image.end()), 0.0f) << "the scene shown renders";
    }

    // Renders until the last pass is done, as the frames do, and starts the denoise.
    void RenderToTheDenoise()
    {
        TiledRenderer& renderer = *frame.tiledRenderer;
        frame.resetRenderRequested = true;
        ASSERT_TRUE(StepUntil([&] { return renderer.GetProgress(Settings()) >= 1.0f; }, [&] { StepTracer(); }));
        StepTracer();
        ASSERT_TRUE(renderer.DenoisePending());
    }

    // Steps the frames that copy the read-back out, then waits, a minute at most, until the
    // renderer's denoise has ended.
    bool WaitForTheDenoise()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!frame.tiledRenderer->DenoiseReady() && std::chrono::steady_clock::now() < deadline)
        {
            if (frame.tiledRenderer->DenoiseCopying())
                StepTracer();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return frame.tiledRenderer->DenoiseReady();
    }

    static std::set<std::vector<float>> Materials(const Scene& scene)
    {
        std::set<std::vector<float>> materials;
        for (const auto& mesh : scene.meshes)
        {
            if (mesh->isGround)
                continue;
            const Material& m = mesh->material;
            materials.insert({m.albedo.x, m.albedo.y, m.albedo.z, m.param.x, m.param.y});
        }
        return materials;
    }

    HttpTestServer server;
    WindowContext context;
    FrameContext& frame = context.frame;
    Scene* groundScene = nullptr;
};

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

SceneDesc::LayerDesc BuildingsLayer(float grey)
{
    SceneDesc::LayerDesc layer;
    layer.name = "buildings";
    layer.layerKind = "buildings";
    layer.material.albedo = glm::vec3(grey);
    layer.material.roughness = 0.5f;
    layer.builderOptions.heightExtrusion = 10.0f;
    return layer;
}
} // namespace

TEST_F(MainLoopTest, FirstSceneHoldsTheGroundUntilARequestReplacesIt)
{
    ASSERT_NE(frame.scene.get(), nullptr);
    ASSERT_EQ(frame.scene->meshes.size(), 1u);
    EXPECT_TRUE(frame.scene->meshes[0]->isGround);
    EXPECT_EQ(frame.tiledRenderer->scene, frame.scene.get());

    Request();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame.RequestFailed()) << log->Text();
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen());
    ASSERT_NE(frame.scene.get(), groundScene);
    EXPECT_EQ(frame.tiledRenderer->scene, frame.scene.get());
    EXPECT_EQ(context.arrival.pendingScene.load(), nullptr);
    EXPECT_EQ(frame.tiledRenderer->Stage(), RenderStage::Preview);

    // One ground plane, and one mesh per distinct layer material, each of the default layers'.
    int grounds = 0;
    for (const auto& mesh : frame.scene->meshes)
        grounds += mesh->isGround;
    EXPECT_EQ(grounds, 1);
    std::set<std::vector<float>> layers;
    for (const SceneDesc::LayerDesc& layer : frame.sceneDesc.layers)
    {
        const glm::vec3& a = layer.material.albedo;
        layers.insert({a.x, a.y, a.z, layer.material.metallic, layer.material.roughness});
    }
    const std::set<std::vector<float>> built = Materials(*frame.scene);
    EXPECT_GE(built.size(), 4u);
    for (const std::vector<float>& material : built)
        EXPECT_TRUE(layers.count(material)) << material[0];
}

TEST_F(MainLoopTest, EmptyRangeMakesNoRequest)
{
    frame.scheduledTileRange = TileRange();
    frame.rescheduleRequested = true;
    context.ScheduleTiling();
    EXPECT_FALSE(frame.rescheduleRequested);
    EXPECT_EQ(frame.taskId, 1);
    EXPECT_TRUE(frame.tileLoader.IsCurrent(0));
    EXPECT_TRUE(frame.tileLoader.IsIdle());
    EXPECT_EQ(frame.scene.get(), groundScene);
}

TEST_F(MainLoopTest, RapidEditsShowOnlyTheLastRequestsScene)
{
    // A request per frame, each with its own layer material; the requests overtake each other.
    for (int i = 1; i <= 5; ++i)
    {
        frame.sceneDesc.layers = {BuildingsLayer(0.1f * static_cast<float>(i))};
        Request();
    }
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(context.arrival.pendingScene.load(), nullptr);
    ASSERT_NE(frame.scene.get(), groundScene);
    const std::set<std::vector<float>> expected = {{0.5f, 0.5f, 0.5f, 0.0f, 0.5f}};
    EXPECT_EQ(Materials(*frame.scene), expected);
    EXPECT_EQ(frame.tiledRenderer->scene, frame.scene.get());
}

TEST_F(MainLoopTest, FailedDownloadAsksAndKeepsTheScene)
{
    Request();
    ASSERT_TRUE(WaitIdle());
    Scene* shown = frame.scene.get();
    ASSERT_NE(shown, groundScene);

    HttpTestServer missing;
    ASSERT_TRUE(missing.IsRunning());
    UseServer(missing);
    frame.sceneDesc.selection.zoom = 15;
    Request();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(frame.RequestFailed());
    EXPECT_TRUE(context.ui.popups.downloadFailed.IsOpen());
    EXPECT_EQ(frame.scene.get(), shown);
    EXPECT_EQ(frame.tiledRenderer->scene, shown);
    EXPECT_EQ(context.arrival.pendingScene.load(), nullptr);

    // The next request clears the mark.
    UseServer(server);
    Request();
    EXPECT_FALSE(frame.RequestFailed());
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(frame.scene.get(), shown);
}

namespace
{
// The server's path of the range's first vector tile.
std::string FirstVectorTilePath(const TileRange& range)
{
    return std::string(CityTiles::kVectorPath) + std::to_string(range.zoom) + "/" + std::to_string(range.tileX) + "/" +
           std::to_string(range.tileY) + ".mvt";
}
} // namespace

// A tile of request A that fails only once B has superseded A is A's failure: B, which ends after
// it, shows its scene and no "Download Failed".
TEST_F(MainLoopTest, AFailureOfASupersededRequestIsNotTheLatestOnes)
{
    const std::string failing = FirstVectorTilePath(ComputeTileRange(frame.sceneDesc.selection));
    HttpTestResponse failure = HttpTestResponse::Status(500);
    failure.held = true;
    server.Route(failing, failure);
    Request();
    ASSERT_TRUE(server.WaitForRequests(failing, 1));

    // B's tiles are another zoom's; its first one waits until A's failure is in.
    frame.sceneDesc.selection.zoom += 1;
    const std::string waiting = FirstVectorTilePath(ComputeTileRange(frame.sceneDesc.selection));
    server.Route(waiting, HttpTestResponse::Held(CityTiles::VectorTile()));
    Request();
    server.Release(failing);
    // A ends once the tasks it had started have, its failed download among them.
    ASSERT_TRUE(PollUntil([this] {
        frame.tileLoader.Update();
        return frame.requests.Count() == 1;
    }));
    server.Release(waiting);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen()) << context.ui.popups.DownloadFailureText();
    EXPECT_FALSE(frame.RequestFailed());
    EXPECT_NE(frame.scene.get(), groundScene);
}

TEST_F(MainLoopTest, DownloadFailedSaysWhichSourceHowManyTilesAndWhy)
{
    frame.sceneDesc.selection.zoom = 15;
    const TileRange range = ComputeTileRange(frame.sceneDesc.selection);
    std::set<std::string> sources;
    for (const SceneDesc::LayerDesc& layer : frame.sceneDesc.layers)
        sources.insert(layer.source);
    std::string closedUrl;
    {
        HttpTestServer closed;
        closedUrl = closed.Url("");
    }
    HttpTestServer missing;
    struct Case
    {
        std::string url;
        std::string reason;
    };
    for (const Case& c : {Case{missing.Url(""), "HTTP status 404"}, Case{closedUrl, "Couldn't connect to server"}})
    {
        ::Settings settings;
        settings.vectorTileUrl = c.url;
        settings.streetsUrl = c.url;
        frame.tilerState = TilerState(settings);
        Request();
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(context.ui.popups.downloadFailed.IsOpen());
        // A line per source: its failed tiles, each counted once, and the first one's reason (the
        // tile that failed first is any of them).
        std::string expected = "Some data in the selected area failed to download:";
        for (const std::string& source : sources)
            expected += "\n" + source + ": " + std::to_string(range.TileCount()) + " of " +
                        std::to_string(range.TileCount()) + " tiles failed; tile x/y at zoom 15: " + c.reason;
        EXPECT_EQ(WithTileCoordinatesMasked(context.ui.popups.DownloadFailureText()), expected);
        context.ui.popups.downloadFailed.Close();
    }

    // A grid larger than the mesh pool is no download at all, and trying again cannot help: a
    // notice of its own with an Ok, not "Download Failed".
    frame.scheduledTileRange = TileRange{range.tileX, range.tileY, 15, 40, 40};
    frame.rescheduleRequested = true;
    context.ScheduleTiling();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen());
    EXPECT_TRUE(context.ui.popups.notice.IsOpen());
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Selection too large");
    EXPECT_EQ(context.ui.popups.NoticeText(), "The selected area is too large: it covers 1600 tiles, more than the " +
                                                  std::to_string(TileMeshPool::kSlotCount) +
                                                  " tile meshes the program can hold.\nChoose a smaller area or a "
                                                  "lower zoom.");
}

// A notice about a request goes once a newer request supersedes it; one about anything else stays
// up, without it.
TEST_F(MainLoopTest, ANoticeOfASupersededRequestGoesWithIt)
{
    const TileRange range = ComputeTileRange(frame.sceneDesc.selection);
    const auto requestTooLarge = [&] {
        frame.scheduledTileRange = TileRange{range.tileX, range.tileY, 15, 40, 40};
        frame.rescheduleRequested = true;
        context.ScheduleTiling();
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(context.ui.popups.notice.IsOpen());
    };
    requestTooLarge();
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Selection too large");
    Request();
    EXPECT_FALSE(context.ui.popups.notice.IsOpen());
    ASSERT_TRUE(WaitIdle());

    requestTooLarge();
    const std::string saveFailed = "The scene could not be written to /scenes/city.json: No such file or directory";
    context.ui.ShowFailure("Could not save the scene", saveFailed);
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Selection too large");
    Request();
    ASSERT_TRUE(context.ui.popups.notice.IsOpen());
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Could not save the scene");
    EXPECT_EQ(context.ui.popups.NoticeText(), saveFailed);
}

TEST_F(MainLoopTest, SceneTooLargeForTheContextIsRefusedInWordsAndThePreviousStays)
{
    Request();
    ASSERT_TRUE(WaitIdle());
    Scene* shown = frame.scene.get();
    ASSERT_NE(shown, groundScene);
    const int64_t triangles = shown->TriangleCount();
    EXPECT_FALSE(context.ui.popups.notice.IsOpen());

    // A texture limit whose capacity the same area passes.
    int32_t limit = 8;
    while (MaxSceneTriangles(limit * 2) < triangles)
        limit *= 2;
    ASSERT_LT(MaxSceneTriangles(limit), triangles);
    frame.maxTextureSize = limit;
    // The last scene of these layers tells before any tile is loaded.
    frame.scheduledTileRange = ComputeTileRange(frame.sceneDesc.selection);
    frame.rescheduleRequested = true;
    context.ScheduleTiling();
    ASSERT_TRUE(context.ui.popups.notice.IsOpen()) << "said before the download";
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Scene too large");
    EXPECT_EQ(context.ui.popups.NoticeText(),
              SceneTooLargeEstimateText(triangles, frame.scheduledTileRange.TileCount(), limit));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(frame.scene.get(), shown);
    EXPECT_EQ(frame.tiledRenderer->scene, shown);
    EXPECT_EQ(context.arrival.pendingScene.load(), nullptr);
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen());
    ASSERT_TRUE(context.ui.popups.notice.IsOpen());
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Scene too large");
    const std::string& text = context.ui.popups.NoticeText();
    EXPECT_NE(text.find(" triangles, more than the " + std::to_string(MaxSceneTriangles(limit)) + " that fit"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("at most " + std::to_string(limit) + " texels a side"), std::string::npos) << text;
    EXPECT_NE(text.find("Choose a smaller area, a lower zoom or fewer layers"), std::string::npos) << text;
    EXPECT_NE(text.find("The previous scene stays"), std::string::npos) << text;
}

TEST(SceneTooLarge, TextGivesTheCountsAsTheyRead)
{
    EXPECT_EQ(SceneTooLargeEstimateText(18123456, 576, 16384).substr(0, 75),
              "The selected area of 576 tiles would make about 18.1 million triangles, jud");
    EXPECT_EQ(SceneTooLargeText(18123456, 16384).substr(0, 50), "The selected area makes 18.1 million triangles, mo");
    EXPECT_NE(SceneTooLargeText(5000, 64).find("makes 5000 triangles, more than the " +
                                               std::to_string(MaxSceneTriangles(64)) + " that fit"),
              std::string::npos);
    // Buffer textures are bounded by their texels, and the words say so.
    const ArrayLimit buffers(64, 8192);
    const std::string text = SceneTooLargeText(5000, buffers);
    EXPECT_NE(text.find("more than the " + std::to_string(MaxSceneTriangles(buffers)) +
                        " that fit this graphics card's buffer textures (at most 8192 texels each)."),
              std::string::npos)
        << text;
    EXPECT_NE(SceneTooLargeEstimateText(5000, 4, buffers).find("buffer textures (at most 8192 texels each)"),
              std::string::npos);
}

TEST_F(MainLoopTest, LargeSceneGoesUpOverFramesWhileThePreviousStaysShown)
{
    // Arrays of several upload pieces (see the renderer's test of the same city).
    MemBlock<Scene> large = MemNew<Scene>();
    ASSERT_NE(large.get(), nullptr);
    AddGroundPlane(*large);
    AddCityBoxes(*large, 100, 1.0f, 0.02f, 0.3f);
    ASSERT_TRUE(large->Build());
    Scene* incoming = large.get();
    context.arrival.incomingScene = std::move(large);
    context.arrival.incomingRenderer = SceneArrival::NewTiledRenderer(frame, incoming, Settings(), true);
    int steps = 0;
    while (context.arrival.incomingScene)
    {
        ASSERT_LT(++steps, 1000);
        EXPECT_TRUE(context.HasWork()) << "frames run while a scene goes up";
        EXPECT_EQ(frame.scene.get(), groundScene);
        EXPECT_EQ(frame.tiledRenderer->scene, groundScene);
        context.StepSceneUpload();
    }
    EXPECT_GE(steps, 3);
    EXPECT_EQ(frame.scene.get(), incoming);
    EXPECT_EQ(frame.tiledRenderer->scene, incoming);
    EXPECT_EQ(context.arrival.incomingRenderer.get(), nullptr);
    EXPECT_EQ(frame.tiledRenderer->Stage(), RenderStage::Preview) << "the path tracer restarts on the new scene";
}

TEST_F(MainLoopTest, SceneWhoseTexturesTheGlCannotHoldIsRefusedAndThePreviousStays)
{
    ASSERT_FALSE(frame.arraysInBuffers);
    ExpectEachRefusedUploadRefusesTheScene();
}

// The loop with the scene uploader on a second context of the test's share group.
class MainLoopUploaderTest : public MainLoopTest
{
protected:
    void BeforePathTracer() override
    {
        ASSERT_TRUE(uploadContext.CreateShared(GlTest::context)) << uploadContext.GetError();
        ASSERT_TRUE(context.arrival.StartUploader([this] { return uploadContext.MakeCurrent(); },
                                                  [this] { uploadContext.ReleaseCurrent(); }));
    }

    MemBlock<Scene> CityOf(int boxesPerSide)
    {
        MemBlock<Scene> city = MemNew<Scene>();
        if (!city)
            return city;
        AddGroundPlane(*city);
        AddCityBoxes(*city, boxesPerSide, 1.0f, 0.02f, 0.3f);
        if (!city->Build(frame.maxTextureSize))
            city.reset();
        return city;
    }

    // Destroyed after the fixture's tear-down has stopped the uploader.
    HeadlessGlContext uploadContext;
};

TEST_F(MainLoopUploaderTest, SceneArrivesFromTheUploaderWhileThePreviousStaysShown)
{
    ASSERT_TRUE(frame.arraysInBuffers);
    ASSERT_TRUE(context.arrival.uploader.Running());
    MemBlock<Scene> large = CityOf(100);
    ASSERT_NE(large.get(), nullptr);
    Scene* incoming = large.get();
    context.BeginSceneUpload(std::move(large));
    ASSERT_TRUE(StepUntil([this] { return !context.arrival.incomingScene; },
                          [this] {
                              EXPECT_TRUE(context.HasWork()) << "frames run while a scene goes up";
                              EXPECT_EQ(frame.tiledRenderer->scene, groundScene);
                              context.StepSceneUpload();
                          }));
    EXPECT_EQ(frame.scene.get(), incoming);
    EXPECT_EQ(frame.tiledRenderer->scene, incoming);
    EXPECT_TRUE(frame.tiledRenderer->SceneUploaded());
    EXPECT_EQ(frame.tiledRenderer->Stage(), RenderStage::Preview) << "the path tracer restarts on the new scene";
    frame.resetRenderRequested = true;
    ASSERT_TRUE(TraceUntil([this] { return frame.tiledRenderer->Stage() != RenderStage::Preview; }, [] {}));
    EXPECT_FALSE(context.ui.popups.notice.IsOpen());
}

TEST_F(MainLoopUploaderTest, SceneWhoseBuffersTheGlCannotHoldIsRefusedAndThePreviousStays)
{
    ASSERT_TRUE(frame.arraysInBuffers);
    ExpectEachRefusedUploadRefusesTheScene();
}

TEST_F(MainLoopUploaderTest, RequestedCityArrivesAndTracesAsFromTextures)
{
    // The default layers over the city tiles, with a raised line layer of the roads on top.
    SceneDesc::LayerDesc roads = frame.sceneDesc.layers.front();
    roads.layerKind = "roads";
    roads.builderType = "Line";
    roads.builderOptions.width = 60.0f;
    roads.builderOptions.heightExtrusion = 30.0f;
    roads.builderOptions.heightOffset = 40.0f;
    roads.material.albedo = glm::vec3(0.0f);
    frame.sceneDesc.layers.push_back(roads);
    Request();
    ASSERT_TRUE(WaitIdle());
    ASSERT_NE(frame.scene.get(), groundScene);
    ASSERT_GE(frame.scene->meshes.size(), 3u);
    const RenderSettings settings = Settings();
    const auto firstPass = [&](TiledRenderer& renderer, RenderPipeline& pipeline) {
        pipeline.Clear(frame.renderState);
        renderer.Reset(settings);
        renderer.PrepareState(frame.renderState);
        std::srand(3);
        while (renderer.Stage() == RenderStage::Preview)
            renderer.RenderTile(pipeline, frame.renderState, settings, ToSkyParameters(frame.sceneDesc.sky));
        return ReadTextureFloats(frame.renderState, pipeline.accumulationTarget.GetTexture());
    };
    const std::vector<float> fromBuffers = firstPass(*frame.tiledRenderer, frame.pathTracer);
    RenderPipeline textured;
    textured.Init(frame.renderState, settings);
    TiledRenderer fromTextures(frame.scene.get(), frame.camera.get());
    fromTextures.Init(frame.renderState, settings);
    EXPECT_EQ(firstPass(fromTextures, textured), fromBuffers);
    fromTextures.Destroy(frame.renderState);
    textured.Destroy(frame.renderState);
    ExpectNoGlErrors();
}

TEST_F(MainLoopUploaderTest, NewerSceneDropsTheUploadOfTheOneGoingUp)
{
    MemBlock<Scene> older = CityOf(100);
    MemBlock<Scene> newer = CityOf(20);
    ASSERT_NE(older.get(), nullptr);
    ASSERT_NE(newer.get(), nullptr);
    Scene* latest = newer.get();
    // The older scene is freed while its arrays may be going up: the address sanitizer sees any
    // read of it after.
    context.BeginSceneUpload(std::move(older));
    context.BeginSceneUpload(std::move(newer));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(frame.scene.get(), latest);
    EXPECT_EQ(frame.tiledRenderer->scene, latest);
    std::vector<GLuint> none;
    EXPECT_EQ(context.arrival.uploader.Poll(none), EBufferUpload::None) << "the older job is gone";
}

TEST_F(MainLoopTest, OnlyTheLatestRequestPublishesItsScene)
{
    TaskDesc older;
    older.id = 1;
    // The latest request is one without tiles: it runs its scene build alone, which does nothing.
    TaskDesc latest;
    latest.id = 2;
    latest.tilesX = 1;
    latest.onBuildScene = [] {};
    frame.tileLoader.Schedule(latest);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(frame.tileLoader.IsCurrent(2));

    // A late build of an older request is released, not published (the leak check sees it).
    context.arrival.PublishScene(frame, older, MemNew<Scene>());
    EXPECT_EQ(context.arrival.pendingScene.load(), nullptr);

    MemBlock<Scene> first = MemNew<Scene>();
    const Scene* firstBlock = first.get();
    context.arrival.PublishScene(frame, latest, std::move(first));
    EXPECT_EQ(context.arrival.pendingScene.load(), firstBlock);
    // What an earlier publication left unclaimed goes; so does it for a build that made nothing.
    MemBlock<Scene> second = MemNew<Scene>();
    const Scene* secondBlock = second.get();
    context.arrival.PublishScene(frame, latest, std::move(second));
    EXPECT_EQ(context.arrival.pendingScene.load(), secondBlock);
    context.arrival.PublishScene(frame, latest, nullptr);
    EXPECT_EQ(context.arrival.pendingScene.load(), nullptr);
}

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
    EXPECT_TRUE(context.RenderStepDue());
    StepTracer();
    EXPECT_TRUE(renderer.Denoised());
    EXPECT_EQ(frame.RenderProgress().value_or(0.0f), 1.0f);
    EXPECT_FALSE(context.RenderStepDue());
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
    context.TraceBetweenFrames(fakeNow);
    EXPECT_TRUE(untouched()) << "paused";
    frame.renderingEnabled = true;

    const uint64_t shown = frame.pathTracer.viewportVersion;
    context.TraceBetweenFrames(fakeNow);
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
    pollingContext->SettleAfterInput();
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
    context.TraceBetweenFrames(fakeNow);
    EXPECT_EQ(polls, inputAtPoll) << "the steps end at the poll that takes the input";
    EXPECT_TRUE(accumulationAtInput ==
                ReadTextureFloats(frame.renderState, frame.pathTracer.accumulationTarget.GetTexture()))
        << "no step after the input";
    const RenderLayout layout = MakeRenderLayout(Settings(), renderer.maxImageSize);
    EXPECT_FALSE(renderer.TileDone(layout)) << "steps were left";
    context.pollEvents = nullptr;
}

// While the GL still works on the tracer's last step the loop queues nothing behind it: a frame
// looks without waiting and goes on, a restart asked for meanwhile waits for the step that can
// take it, and between frames the loop waits for the GL in short slices with a look for events
// after each, until the next frame is due.
TEST_F(MainLoopTest, NothingQueuesBehindTheTracersWorkAndARestartWaitsForIt)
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
        // Asked for in one frame only, as the interface asks.
        frame.resetRenderRequested = true;
        context.StepPathTracer();
        frame.resetRenderRequested = false;
        context.StepPathTracer();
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
        context.SettleAfterInput();
        const int waitsBefore = gl.waits;
        context.TraceBetweenFrames(fakeNow);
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
    context.SettleAfterInput();
    fakeNow += 10.0;
    const double idle = context.MakeStepInput().budgetSeconds;
    EXPECT_EQ(idle, FramePacing().TraceBudget(fakeNow)) << "at rest";

    context.WaitForWork();
    EXPECT_TRUE(context.HasWork()) << "a wake settles the frames";
    EXPECT_EQ(context.MakeStepInput().budgetSeconds, idle) << "a wake";
    fakeNow += 1.0;
    Request();
    ASSERT_TRUE(StepUntil([&] { return !context.TilingRunning(); },
                          [&] {
                              context.StepTiling();
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }));
    EXPECT_TRUE(context.HasWork()) << "the end of a request settles the frames";
    EXPECT_EQ(context.MakeStepInput().budgetSeconds, idle) << "the end of a request";

    context.SettleAfterInput();
    EXPECT_LT(context.MakeStepInput().budgetSeconds, idle) << "an input";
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
            context.ScheduleTiling();
        }
        EXPECT_EQ(frame.requests.Count(), 2u);
        // The program closes while the workers may still download, build and publish: the leak
        // check at exit sees whether the requests and a late scene were released.
        context.ReleaseRenderObjects();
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
    EXPECT_FALSE(context.HasWork());

    // At rest the loop waits; a timer ends the wait and the loop rests on.
    context.WaitForWork();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GT(waits[0], 0.0);
    EXPECT_FALSE(context.HasWork());
    // An event, or a wake from a finished download or an update status, ends it early: frames go
    // on without waiting while the interface settles (the two frames owed to it, a quarter
    // second), then the loop rests again.
    const auto settle = [&] {
        context.FrameEnded(false);
        context.FrameEnded(false);
        fakeNow += 1.0;
    };
    wakeAfter = 0.01;
    context.WaitForWork();
    EXPECT_TRUE(context.HasWork());
    context.WaitForWork();
    EXPECT_EQ(waits.size(), 2u);
    settle();
    EXPECT_FALSE(context.HasWork());
    context.SettleAfterInput();
    EXPECT_TRUE(context.HasWork());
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
        EXPECT_TRUE(context.HasWork()) << c.label;
        c.set(false);
        EXPECT_FALSE(context.HasWork()) << c.label;
    }
    // A running request is work until it ends, and its end (a popup, a new scene) settles.
    Request();
    EXPECT_TRUE(context.HasWork());
    ASSERT_TRUE(StepUntil([&] { return !context.TilingRunning(); },
                          [&] {
                              context.StepTiling();
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }));
    EXPECT_TRUE(context.HasWork());
    settle();
    EXPECT_FALSE(context.HasWork());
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
    EXPECT_FALSE(context.HasWork());

    dir.Write("release", "");
    context.WaitForWork();
    EXPECT_TRUE(lastWaitWoken);
    EXPECT_TRUE(context.HasWork());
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
    EXPECT_TRUE(context.RenderStepDue());
    StepTracer();
    EXPECT_TRUE(renderer.Denoised());
    EXPECT_FALSE(renderer.DenoisePending());
    EXPECT_FALSE(context.RenderStepDue());
}
