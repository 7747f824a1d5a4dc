#include "ui/files/default_scene.h"
#include "ui/look/icons.h"
#include "ui/loop/window_context.h"
#include "ui/windows/map_window.h"

#include "imgui_frame.h"

#include "map/scene/base_map_scene.h"
#include "scene_render/render_desc.h"
#include "support/city_tiles.h"
#include "support/gate.h"
#include "support/gl_test/gl_test.h"
#include "support/http_server.h"
#include "support/stand_in_dialog.h"
#include "support/temp_dir.h"
#include "support/ui/window_context_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr const char* kStreetsPath = "/v4/mapbox.mapbox-streets-v8/";

// What the loop hands the tiler: the layers of the scene and the grid of tiles.
struct RequestSeen
{
    std::vector<std::string> layers;
    TileRange range;
};

std::vector<std::string> LayerNames(const SceneDesc& scene)
{
    std::vector<std::string> names;
    for (const SceneDesc::LayerDesc& layer : scene.layers)
        names.push_back(layer.name);
    return names;
}

// A scene in San Francisco of one layer from the streets source, told apart by its name.
SceneDesc StreetsScene(const std::string& name, float west)
{
    SceneDesc scene;
    scene.selection.min = glm::vec2(west, 37.770f);
    scene.selection.max = glm::vec2(west + 0.02f, 37.785f);
    scene.selection.zoom = 14;
    SceneDesc::LayerDesc& layer = scene.layers.emplace_back();
    layer.name = name;
    layer.source = "mapbox-streets-v8-mvt";
    layer.layerKind = "water";
    layer.material.albedo = glm::vec3(0.2f, 0.3f, 0.9f);
    scene.renderSettings.resolution = glm::vec2(64.0f, 48.0f);
    scene.renderSettings.tiles = glm::vec2(1.0f, 1.0f);
    scene.renderSettings.sampleCount = 1;
    return scene;
}

// The program's frames as they make tiling requests: the map window and its action bar drawn by
// Dear ImGui over the headless context, then what the shortcuts run, the loop's scheduling and
// the loader's step; every request the loop schedules is kept as it was handed over. The tiles
// come from a loopback server, the file dialog is a stand-in.
class RequestFrames : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        context.clock = [] { return 0.0; };
        ASSERT_TRUE(server.IsRunning());
        context.ui.fileActions.dialogProgram = WriteStandInDialog(dir, "dialog");
        ::Settings settings;
        settings.vectorTileUrl = server.Url("");
        settings.streetsUrl = server.Url("");
        frame.tilerState = TilerState(settings);
        ASSERT_TRUE(frame.sceneDesc.LoadFromString(DefaultSceneJson));
        SceneDesc::RenderSettingsDesc& render = frame.sceneDesc.renderSettings;
        render.resolution = glm::vec2(64.0f, 48.0f);
        render.tiles = glm::vec2(1.0f, 1.0f);
        render.sampleCount = 1;
        frame.renderState.Reset();
        frame.renderState.SetCaching(true);
        WindowContextTestPeer::InitPathTracer(context);
        frame.viewportRect = ViewportRect{0.0f, 0.0f, 64.0f, 48.0f, 64.0f, 48.0f};
        frame.mapView.Init(700, 790, 1.0f, BaseMapSceneText(server.Url(""), "pk.test"));
        LoadIconTextures(frame.icons, frame.renderState);
    }

    void TearDown() override
    {
        FramesUntilIdle();
        frame.mapView.Destroy();
        WindowContextTestPeer::ReleaseRenderObjects(context);
        GlTest::TearDown();
    }

    // One frame; the shortcut (an action of the menu or the keys) runs after the windows, as in
    // the program's frame.
    void Frame(const std::function<void()>& shortcut = {})
    {
        frames.Frame(context, windows);
        if (shortcut)
            shortcut();
        if (frame.rescheduleRequested)
            requests.push_back(RequestSeen{LayerNames(frame.sceneDesc), frame.scheduledTileRange});
        WindowContextTestPeer::ScheduleTiling(context);
        WindowContextTestPeer::StepTiling(context);
        frame.mapView.Update(0.0);
    }

    // Frames until no request, upload or dialog is left; false after a bound only a hang reaches.
    bool FramesUntilIdle()
    {
        return StepUntil(
            [this] {
                return !frame.rescheduleRequested && frame.tileLoader.IsIdle() && !context.arrival.incomingScene &&
                       !context.ui.fileActions.IsDialogOpen();
            },
            [this] { Frame(); });
    }

    // The first frames: the map window's first draw asks for the start-up scene's tiles.
    bool Start()
    {
        Frame();
        return FramesUntilIdle();
    }

    // Opens the scene as a file through the menu's dialog; the frames until it is tiled.
    bool Open(const SceneDesc& scene, const std::string& name)
    {
        const std::string path = dir.File(name);
        EXPECT_TRUE(scene.SaveToFile(path.c_str()));
        dir.Write("answer", path + "\n");
        Frame([this] { context.ui.OpenScene(frame); });
        return FramesUntilIdle();
    }

    // The requests made by the step: it runs as a frame's shortcut, then the frames until idle.
    std::vector<RequestSeen> RequestsOf(const std::function<void()>& step)
    {
        requests.clear();
        Frame(step);
        EXPECT_TRUE(FramesUntilIdle());
        return requests;
    }

    // The vector tiles asked of the server since the mark that lie outside the range, as
    // "source z/x/y".
    std::vector<std::string> TilesOutside(size_t mark, const TileRange& range) const
    {
        std::vector<std::string> outside;
        const std::vector<HttpTestRequest> asked = server.Requests();
        for (size_t i = mark; i < asked.size(); ++i)
        {
            const std::string& path = asked[i].path;
            for (const char* prefix : {CityTiles::kVectorPath, kStreetsPath})
            {
                int z = 0;
                int x = 0;
                int y = 0;
                if (path.rfind(prefix, 0) != 0 ||
                    std::sscanf(path.c_str() + std::string(prefix).size(), "%d/%d/%d.mvt", &z, &x, &y) != 3)
                    continue;
                if (z != range.zoom || x < range.tileX || x >= range.tileX + range.tilesX || y < range.tileY ||
                    y >= range.tileY + range.tilesY)
                    outside.push_back(path);
            }
        }
        return outside;
    }

    HttpTestServer server;
    TempDir dir;
    WindowContext context;
    FrameContext& frame = context.frame;
    ImGuiFrames frames;
    UIMapActionWindow actions;
    std::vector<UIWindow*> windows{&actions, &context.ui.mapWindow};
    std::vector<RequestSeen> requests;
};
} // namespace

// Undo, Redo, Open and New each replace the scene whole: the loop makes one request of the new
// scene's layers over its own selection's tiles, and asks for no tile of the selection it left.
TEST_F(RequestFrames, EachWholeSceneChangeIsOneRequestOfItsLayersAndSelection)
{
    CityTiles::Serve(server);
    server.RoutePrefix(kStreetsPath, HttpTestResponse::Ok(CityTiles::VectorTile()));
    ASSERT_TRUE(Start());
    const SceneDesc start = frame.sceneDesc;
    const SceneDesc b = StreetsScene("B", -122.42f);
    const SceneDesc a = StreetsScene("A", -122.46f);
    ASSERT_TRUE(Open(b, "b.json"));
    ASSERT_EQ(LayerNames(frame.sceneDesc), LayerNames(b));

    SceneDesc empty = a;
    empty.layers.clear();
    struct Case
    {
        const char* what;
        std::function<void()> step;
        const SceneDesc& expected;
    };
    const Case cases[] = {
        {"undo from B", [this] { context.ui.Undo(frame); }, start},
        {"redo", [this] { context.ui.Redo(frame); }, b},
        {"open A", [&] { ASSERT_TRUE(Open(a, "a.json")); }, a},
        {"new scene", [this] { context.ui.NewScene(frame); }, empty},
        {"undo of the new scene", [this] { context.ui.Undo(frame); }, a},
    };
    for (const Case& c : cases)
    {
        const size_t mark = server.Requests().size();
        const std::vector<RequestSeen> made = RequestsOf(c.step);
        const TileRange range = ComputeTileRange(c.expected.selection);
        ASSERT_EQ(made.size(), 1u) << c.what;
        EXPECT_EQ(made[0].layers, LayerNames(c.expected)) << c.what;
        EXPECT_EQ(made[0].range, range) << c.what;
        EXPECT_EQ(TilesOutside(mark, range), std::vector<std::string>()) << c.what;
        EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen())
            << c.what << ": " << context.ui.popups.DownloadFailureText();
    }
}

// A popup about a request that was superseded goes with it: from A, Undo back to the start-up
// scene, whose tiles fail, brings its "Download Failed" back; Redo to A closes it at once, before
// A's tiles are in, and it stays closed.
TEST_F(RequestFrames, DownloadFailedOfASupersededRequestCloses)
{
    // The start-up scene's source has no tiles here; the streets source has.
    server.RoutePrefix(kStreetsPath, HttpTestResponse::Ok(CityTiles::VectorTile()));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(context.ui.popups.downloadFailed.IsOpen());
    const std::string failed = context.ui.popups.DownloadFailureText();
    EXPECT_NE(failed.find(": 2 of 2 tiles failed"), std::string::npos) << failed;
    Frame();
    ASSERT_TRUE(ImGuiFrames::IsShown("Download Failed"));
    frames.Click(context, windows, ImGuiFrames::ItemId("Download Failed", {"No"}));
    ASSERT_FALSE(context.ui.popups.downloadFailed.IsOpen());

    const SceneDesc a = StreetsScene("A", -122.46f);
    ASSERT_TRUE(Open(a, "a.json"));
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen());
    Scene* shown = frame.scene.get();

    RequestsOf([this] { context.ui.Undo(frame); });
    ASSERT_TRUE(context.ui.popups.downloadFailed.IsOpen());
    EXPECT_NE(context.ui.popups.DownloadFailureText().find(": 2 of 2 tiles failed"), std::string::npos);
    EXPECT_EQ(frame.scene.get(), shown) << "a failed request keeps the scene";

    requests.clear();
    Frame([this] { context.ui.Redo(frame); });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen()) << "closed with the request it was about";
    ASSERT_TRUE(FramesUntilIdle());
    Frame();
    EXPECT_FALSE(context.ui.popups.downloadFailed.IsOpen());
    EXPECT_FALSE(ImGuiFrames::IsShown("Download Failed"));
    EXPECT_EQ(LayerNames(frame.sceneDesc), LayerNames(a));
    EXPECT_NE(frame.scene.get(), shown) << "A's scene, built again";
}
