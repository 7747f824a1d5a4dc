/*
 * Follows a map request from scheduling its tiles to swapping the finished scene and its renderer
 * into the frame, and checks what stays on screen when a step fails or is overtaken. A build
 * publishes its scene to a pending slot; from there it becomes the incoming scene, goes up to the
 * GL in steps, and replaces the shown scene together with its renderer. Two fixtures also run an
 * uploader on a second, shared GL context, so arrays arrive in buffers rather than textures. Most
 * checks compare raw scene addresses, since ownership moves along that path while the address
 * stays the same.
 */
#include "ui/loop/window_context.h"
#include "ui/state/scene_arrival.h"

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

// Gives the tests the two hand-over points of an arrival: the published scene not yet claimed, and
// the renderer of the scene going up.
struct SceneArrivalTestPeer
{
    // Loads the atomic pointer without exchanging it, so looking leaves the scene pending and
    // ownership where it was.
    static Scene* Pending(const SceneArrival& arrival) { return arrival.pendingScene.load(); }
    // Returns a reference rather than a copy, so a test can also put a renderer in place by hand.
    static MemBlock<TiledRenderer>& IncomingRenderer(SceneArrival& arrival) { return arrival.incomingRenderer; }
};

namespace
{
// The text with every "tile <x>/<y>" written "tile x/y", for lines that may name any failed tile.
std::string WithTileCoordinatesMasked(std::string text)
{
    // Gives the index of the first character at or after the start that is not a digit. The start
    // itself comes back when there is no number, which is how the callers below detect one.
    const auto digitsEnd = [&text](size_t at) {
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            ++at;
        return at;
    };
    // The trailing space keeps "tiles failed" from matching, so counts in the same line stay as
    // they are.
    const std::string mark = "tile ";
    // The search resumes one character past the last match, which is still right after the text
    // has changed length, because "x/y" holds no new mark.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    {
        const size_t x = at + mark.size();
        const size_t slash = digitsEnd(x);
        // Without a digit before the slash, or without a slash, the text is left alone. "tile
        // 17/42 at" gets through and becomes "tile x/y at"; "tile 17 at" does not.
        if (slash == x || slash == text.size() || text[slash] != '/')
            continue;
        const size_t end = digitsEnd(slash + 1);
        // A second number is required too, so "tile 17/" is left unchanged.
        if (end > slash + 1)
            text.replace(x, end - x, "x/y");
    }
    return text;
}

// Only the grey differs from call to call, so the material found in a built scene tells which
// request it came from.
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
    // The renderer keeps a raw pointer to its scene, so the two must be swapped together; the
    // tests check this pair after each arrival or refusal.
    EXPECT_EQ(frame.tiledRenderer->scene, frame.scene.get());

    Request();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame.RequestFailed()) << log->Text();
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen());
    ASSERT_NE(frame.scene.get(), groundScene);
    EXPECT_EQ(frame.tiledRenderer->scene, frame.scene.get());
    EXPECT_EQ(SceneArrivalTestPeer::Pending(context.arrival), nullptr);
    EXPECT_EQ(frame.tiledRenderer->Stage(), RenderStage::Preview);

    // One ground plane, and one mesh per distinct layer material, each of the default layers'.
    int grounds = 0;
    for (const auto& mesh : frame.scene->meshes)
        grounds += mesh->isGround;
    EXPECT_EQ(grounds, 1);
    // A material is reduced to five floats, albedo first, then metallic and roughness, so equal
    // materials of several layers fall together in the set.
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
    // A default range holds no tiles. The schedule flag is still consumed, so the next frame does
    // not try again, while the task number and the loader's current task stay where they were.
    frame.scheduledTileRange = TileRange();
    frame.rescheduleRequested = true;
    WindowContextTestPeer::ScheduleTiling(context);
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
        // The last pass gives 0.1f * 5, which rounds to exactly 0.5f, so the exact float
        // comparison below can expect 0.5 for all three colour channels.
        frame.sceneDesc.layers = {BuildingsLayer(0.1f * static_cast<float>(i))};
        Request();
    }
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(SceneArrivalTestPeer::Pending(context.arrival), nullptr);
    ASSERT_NE(frame.scene.get(), groundScene);
    const std::set<std::vector<float>> expected = {{0.5f, 0.5f, 0.5f, 0.0f, 0.5f}};
    EXPECT_EQ(Materials(*frame.scene), expected);
    EXPECT_EQ(frame.tiledRenderer->scene, frame.scene.get());
}

TEST_F(MainLoopTest, FailedDownloadAsksAndKeepsTheScene)
{
    Request();
    ASSERT_TRUE(WaitIdle());
    // A real scene is shown first, so that keeping the previous scene can be told apart from
    // falling back to the ground.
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
    EXPECT_EQ(SceneArrivalTestPeer::Pending(context.arrival), nullptr);

    // The next request clears the mark.
    UseServer(server);
    Request();
    // Checked before the loop goes idle: the mark goes when the request is made, not when its
    // tiles arrive.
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
    // Worked out before the zoom changes, since the path is made from the selection as it stands
    // now.
    const std::string failing = FirstVectorTilePath(ComputeTileRange(frame.sceneDesc.selection));
    HttpTestResponse failure = HttpTestResponse::Status(500);
    failure.held = true;
    server.Route(failing, failure);
    Request();
    // A's download must have reached the server before B is requested. Otherwise A could be
    // superseded before it asked for this tile, and there would be no late failure to test.
    ASSERT_TRUE(server.WaitForRequests(failing, 1));

    // B's tiles are another zoom's; its first one waits until A's failure is in.
    frame.sceneDesc.selection.zoom += 1;
    const std::string waiting = FirstVectorTilePath(ComputeTileRange(frame.sceneDesc.selection));
    server.Route(waiting, HttpTestResponse::Held(CityTiles::VectorTile()));
    Request();
    // Released after B's request, so the 500 reaches A when A is no longer the latest.
    server.Release(failing);
    // A ends once the tasks it had started have, its failed download among them.
    ASSERT_TRUE(PollUntil([this] {
        // The loader is updated by hand while polling, and the count falling to one means that A
        // has left the list and B alone remains.
        frame.tileLoader.Update();
        return frame.requests.Count() == 1;
    }));
    // B's tile is held until this point, so B cannot finish before A's failure has been handled.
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
    // Layers that share a source count once here, and the set's sorted order is the order in which
    // the expected text lists them.
    std::set<std::string> sources;
    for (const SceneDesc::LayerDesc& layer : frame.sceneDesc.layers)
        sources.insert(layer.source);
    std::string closedUrl;
    {
        // The server lives just long enough to give out its address. Once it is destroyed nothing
        // listens there, so the download fails at the connection and not with an HTTP status.
        HttpTestServer closed;
        closedUrl = closed.Url("");
    }
    HttpTestServer missing;
    struct Case
    {
        std::string url;
        std::string reason;
    };
    // One case is an answer with an error status, the other no answer at all. The type is written
    // ::Settings because the fixture has a member of that name.
    for (const Case& c : {Case{missing.Url(""), "HTTP status 404"}, Case{closedUrl, "Couldn't connect to server"}})
    {
        ::Settings settings;
        // Vector tiles and streets both point at the same failing server, so each source loses its
        // whole range and the expected text can say "N of N".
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
        // Closed by hand, so that the next case finds the popup open only if its own failure
        // opened it. The check after the loop relies on this as well.
        context.ui.popups.downloadFailed.Close();
    }

    // A grid larger than the mesh pool is no download at all, and trying again cannot help: a
    // notice of its own with an Ok, not "Download Failed".
    frame.scheduledTileRange = TileRange{range.tileX, range.tileY, 15, 40, 40};
    frame.rescheduleRequested = true;
    WindowContextTestPeer::ScheduleTiling(context);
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
    // A fatal assertion in a lambda leaves just the lambda, so the test goes on to its own checks
    // after such a failure.
    const auto requestTooLarge = [&] {
        frame.scheduledTileRange = TileRange{range.tileX, range.tileY, 15, 40, 40};
        frame.rescheduleRequested = true;
        WindowContextTestPeer::ScheduleTiling(context);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(context.ui.popups.notice.IsOpen());
    };
    requestTooLarge();
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Selection too large");
    Request();
    // Checked before waiting: the new request itself takes the notice down, not the scene that
    // arrives later.
    EXPECT_FALSE(context.ui.popups.notice.IsOpen());
    ASSERT_TRUE(WaitIdle());

    requestTooLarge();
    const std::string saveFailed = "The scene could not be written to /scenes/city.json: No such file or directory";
    // The second failure comes while a notice is already open. The first one keeps its place and
    // the new one waits behind it.
    context.ui.ShowFailure("Could not save the scene", saveFailed);
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Selection too large");
    Request();
    ASSERT_TRUE(context.ui.popups.notice.IsOpen());
    // The request removed the notice about the superseded one, which lets the waiting save failure
    // come up with its text intact.
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Could not save the scene");
    EXPECT_EQ(context.ui.popups.NoticeText(), saveFailed);
}

TEST_F(MainLoopTest, SceneTooLargeForTheContextIsRefusedInWordsAndThePreviousStays)
{
    Request();
    ASSERT_TRUE(WaitIdle());
    Scene* shown = frame.scene.get();
    ASSERT_NE(shown, groundScene);
    // The count of a scene that did fit is the yardstick for choosing a limit that the same area
    // exceeds.
    const int64_t triangles = shown->TriangleCount();
    EXPECT_FALSE(context.ui.popups.notice.IsOpen());

    // A texture limit whose capacity the same area passes.
    int32_t limit = 8;
    // Doubles the limit as long as the next size up is still too small. If 64 holds fewer
    // triangles than the scene and 128 holds enough, it stops at 64.
    while (MaxSceneTriangles(limit * 2) < triangles)
        limit *= 2;
    // Guards the starting value: were the scene small enough for a limit of 8, the loop would not
    // run and nothing would be refused.
    ASSERT_LT(MaxSceneTriangles(limit), triangles);
    frame.maxTextureSize = limit;
    // The last scene of these layers tells before any tile is loaded.
    frame.scheduledTileRange = ComputeTileRange(frame.sceneDesc.selection);
    // Schedules directly and looks at the notice before any waiting, so the refusal has to come
    // from the estimate and not from a built scene.
    frame.rescheduleRequested = true;
    WindowContextTestPeer::ScheduleTiling(context);
    ASSERT_TRUE(context.ui.popups.notice.IsOpen()) << "said before the download";
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Scene too large");
    // The estimate equals the earlier count exactly, because the same layers, zoom and number of
    // tiles are asked for again.
    EXPECT_EQ(context.ui.popups.NoticeText(),
              SceneTooLargeEstimateText(triangles, frame.scheduledTileRange.TileCount(), limit));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(frame.scene.get(), shown);
    EXPECT_EQ(frame.tiledRenderer->scene, shown);
    EXPECT_EQ(SceneArrivalTestPeer::Pending(context.arrival), nullptr);
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen());
    ASSERT_TRUE(context.ui.popups.notice.IsOpen());
    EXPECT_EQ(context.ui.popups.NoticeTitle(), "Scene too large");
    // After the wait the wording is checked in pieces: the triangle count, the texture limit, the
    // advice, and the promise about the previous scene.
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
    // Cutting the text at 75 characters keeps the check to the rounded count, 18123456 read as
    // "18.1 million". Small counts such as 5000 are written in full.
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
    // Kept because ownership moves into the arrival on the next line; the address is what
    // identifies the scene once it is shown.
    Scene* incoming = large.get();
    // Scene and renderer are both put in place by hand, so the stepping starts from a known state
    // without a request or a download.
    context.arrival.incomingScene = std::move(large);
    SceneArrivalTestPeer::IncomingRenderer(context.arrival) =
        SceneArrival::NewTiledRenderer(frame, incoming, Settings(), true);
    int steps = 0;
    // The incoming scene is emptied when it becomes the shown one, which makes it the sign that
    // the upload has ended.
    while (context.arrival.incomingScene)
    {
        // An upload that makes no progress fails here instead of hanging the test.
        ASSERT_LT(++steps, 1000);
        EXPECT_TRUE(WindowContextTestPeer::HasWork(context)) << "frames run while a scene goes up";
        EXPECT_EQ(frame.scene.get(), groundScene);
        EXPECT_EQ(frame.tiledRenderer->scene, groundScene);
        WindowContextTestPeer::StepSceneUpload(context);
    }
    // At least three steps show that the arrays went up in pieces over several frames, not all in
    // the first.
    EXPECT_GE(steps, 3);
    EXPECT_EQ(frame.scene.get(), incoming);
    EXPECT_EQ(frame.tiledRenderer->scene, incoming);
    EXPECT_EQ(SceneArrivalTestPeer::IncomingRenderer(context.arrival).get(), nullptr);
    EXPECT_EQ(frame.tiledRenderer->Stage(), RenderStage::Preview) << "the path tracer restarts on the new scene";
}

TEST_F(MainLoopTest, SceneWhoseTexturesTheGlCannotHoldIsRefusedAndThePreviousStays)
{
    // Makes sure that the texture path is under test; the uploader fixture runs the same refusals
    // with buffers.
    ASSERT_FALSE(frame.arraysInBuffers);
    ExpectEachRefusedUploadRefusesTheScene();
}

// The loop with the scene uploader on a second context of the test's share group.
class MainLoopUploaderTest : public MainLoopTest
{
protected:
    // Starts the uploader from the fixture's hook, so it is already running when the path tracer
    // is set up. The tests of this fixture first confirm that arrays then go into buffers.
    void BeforePathTracer() override
    {
        ASSERT_TRUE(uploadContext.CreateShared(GlTest::context)) << uploadContext.GetError();
        // The callbacks make the second context current and release it again. They capture this
        // fixture, so the uploader must be stopped before the fixture's members are destroyed.
        ASSERT_TRUE(context.arrival.StartUploader([this] { return uploadContext.MakeCurrent(); },
                                                  [this] { uploadContext.ReleaseCurrent(); }));
    }

    // Returns null when the allocation or the build fails, so callers have to check the result
    // before using it.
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
    WindowContextTestPeer::BeginSceneUpload(context, std::move(large));
    // The condition watches for the incoming scene to be gone, while each step checks that the old
    // scene is still the one rendered and then moves the upload on by one frame.
    ASSERT_TRUE(StepUntil([this] { return !context.arrival.incomingScene; },
                          [this] {
                              EXPECT_TRUE(WindowContextTestPeer::HasWork(context))
                                  << "frames run while a scene goes up";
                              EXPECT_EQ(frame.tiledRenderer->scene, groundScene);
                              WindowContextTestPeer::StepSceneUpload(context);
                          }));
    EXPECT_EQ(frame.scene.get(), incoming);
    EXPECT_EQ(frame.tiledRenderer->scene, incoming);
    EXPECT_TRUE(frame.tiledRenderer->SceneUploaded());
    EXPECT_EQ(frame.tiledRenderer->Stage(), RenderStage::Preview) << "the path tracer restarts on the new scene";
    // Tracing past the preview stage shows that the buffers filled on the other context can really
    // be rendered from, not just that they were handed over.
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
    // Renders from a cleared target until the preview stage is over and reads back the accumulated
    // floats. Both renderers go through this same sequence, so a difference in the result comes
    // from how the scene is stored.
    const auto firstPass = [&](TiledRenderer& renderer, RenderPipeline& pipeline) {
        pipeline.Clear(frame.renderState);
        renderer.Reset(settings);
        renderer.PrepareState(frame.renderState);
        // Restarting std::rand from the same seed makes anything drawn from it repeat in both
        // runs; the comparison below has no tolerance.
        std::srand(3);
        while (renderer.Stage() == RenderStage::Preview)
            renderer.RenderTile(pipeline, frame.renderState, settings, ToSkyParameters(frame.sceneDesc.sky));
        return ReadTextureFloats(frame.renderState, pipeline.accumulationTarget.GetTexture());
    };
    const std::vector<float> fromBuffers = firstPass(*frame.tiledRenderer, frame.pathTracer);
    // A second pipeline and renderer read the same scene object from textures, while the frame's
    // own renderer keeps its buffers.
    RenderPipeline textured;
    textured.Init(frame.renderState, settings);
    TiledRenderer fromTextures(frame.scene.get(), frame.camera.get());
    fromTextures.Init(textured, frame.renderState, settings);
    EXPECT_EQ(firstPass(fromTextures, textured), fromBuffers);
    // Released by hand while the GL state is still there, before the error check, so errors raised
    // by the release are noticed too.
    fromTextures.Destroy(frame.renderState);
    textured.Destroy(frame.renderState);
    ExpectNoGlErrors();
}

TEST_F(MainLoopUploaderTest, NewerSceneDropsTheUploadOfTheOneGoingUp)
{
    // The older city has the far longer side, which makes it likely to be still going up when the
    // newer one takes its place.
    MemBlock<Scene> older = CityOf(100);
    MemBlock<Scene> newer = CityOf(20);
    ASSERT_NE(older.get(), nullptr);
    ASSERT_NE(newer.get(), nullptr);
    Scene* latest = newer.get();
    // The older scene is freed while its arrays may be going up: the address sanitizer sees any
    // read of it after.
    WindowContextTestPeer::BeginSceneUpload(context, std::move(older));
    WindowContextTestPeer::BeginSceneUpload(context, std::move(newer));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(frame.scene.get(), latest);
    EXPECT_EQ(frame.tiledRenderer->scene, latest);
    std::vector<GLuint> none;
    // The idle loop must leave nothing for the uploader to report, neither a finished job nor a
    // failed one.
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
    // Publishing compares the task with the loader's current one, so the test first makes sure
    // that task 2 holds that place.
    ASSERT_TRUE(frame.tileLoader.IsCurrent(2));

    // A late build of an older request is released, not published (the leak check sees it).
    context.arrival.PublishScene(frame, older, MemNew<Scene>());
    EXPECT_EQ(SceneArrivalTestPeer::Pending(context.arrival), nullptr);

    MemBlock<Scene> first = MemNew<Scene>();
    const Scene* firstBlock = first.get();
    context.arrival.PublishScene(frame, latest, std::move(first));
    EXPECT_EQ(SceneArrivalTestPeer::Pending(context.arrival), firstBlock);
    // What an earlier publication left unclaimed goes; so does it for a build that made nothing.
    MemBlock<Scene> second = MemNew<Scene>();
    // The second scene is allocated while the first is still pending, so their addresses must
    // differ and the comparison below can tell them apart.
    const Scene* secondBlock = second.get();
    context.arrival.PublishScene(frame, latest, std::move(second));
    EXPECT_EQ(SceneArrivalTestPeer::Pending(context.arrival), secondBlock);
    context.arrival.PublishScene(frame, latest, nullptr);
    EXPECT_EQ(SceneArrivalTestPeer::Pending(context.arrival), nullptr);
}

namespace
{
// A window context without a window whose new scenes go up as buffers the uploader fills on a
// context of its own.
class SceneArrivalFromTheUploader : public GlTest
{
protected:
    // The order matters: the base class makes the context that the upload context shares with, and
    // the uploader runs before the path tracer is set up, so that arrays go into buffers.
    void SetUp() override
    {
        GlTest::SetUp();
        // The base class's context needs its full name, because this fixture's own window context
        // has the same name and hides it.
        ASSERT_TRUE(uploadContext.CreateShared(GlTest::context)) << uploadContext.GetError();
        ASSERT_TRUE(context.arrival.StartUploader([this] { return uploadContext.MakeCurrent(); },
                                                  [this] { uploadContext.ReleaseCurrent(); }));
        frame.sceneDesc.renderSettings.resolution = glm::vec2(64.0f, 48.0f);
        frame.renderState.Reset();
        frame.renderState.SetCaching(true);
        WindowContextTestPeer::InitPathTracer(context);
        ASSERT_TRUE(frame.arraysInBuffers);
    }

    // Render objects go first, while the GL context still exists. Members are then destroyed in
    // reverse order, the upload context before the window context, so the uploader must no longer
    // be using it by that time.
    void TearDown() override
    {
        WindowContextTestPeer::ReleaseRenderObjects(context);
        GlTest::TearDown();
    }

    MemBlock<Scene> City()
    {
        MemBlock<Scene> city = MemNew<Scene>();
        AddGroundPlane(*city);
        AddCityBoxes(*city, 12, 1.0f, 0.02f, 0.3f);
        // A fatal assertion cannot be used in a function that returns a value, so a failed build
        // is recorded and the city is returned anyway.
        EXPECT_TRUE(city->Build(frame.SceneArrayLimit()));
        return city;
    }

    WindowContext context;
    FrameContext& frame = context.frame;
    // Destroyed after the tear-down has stopped the uploader.
    HeadlessGlContext uploadContext;
};
} // namespace

// An upload job that ends without a word (dropped, or its worker gone) brought no buffers: the
// scene did not arrive, and the scene shown stays with its renderer.
TEST_F(SceneArrivalFromTheUploader, AJobThatEndsWithoutAWordIsNoArrival)
{
    // Stopping comes last, so that both uploads begin while the uploader is running.
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"cancelled", [this] { context.arrival.uploader.Cancel(); }},
        {"stopped", [this] { context.arrival.uploader.Stop(); }},
    };
    for (const auto& [ending, end] : endings)
    {
        Scene* shown = frame.scene.get();
        TiledRenderer* renderer = frame.tiledRenderer.get();
        context.arrival.BeginSceneUpload(frame, City());
        // The job is ended before the first step looks at it, so that step finds neither finished
        // buffers nor a reported failure.
        end();
        const SceneUploadStep step = context.arrival.StepSceneUpload(frame);
        // Silence counts as a refusal: the incoming scene is dropped, and the frame keeps the same
        // scene and the same renderer object.
        EXPECT_TRUE(step.refused) << ending;
        EXPECT_EQ(context.arrival.incomingScene.get(), nullptr) << ending;
        EXPECT_EQ(frame.scene.get(), shown) << ending;
        EXPECT_EQ(frame.tiledRenderer.get(), renderer) << ending;
        EXPECT_TRUE(frame.tiledRenderer->SceneUploaded()) << ending;
    }
}
