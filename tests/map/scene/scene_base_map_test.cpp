/*
 * Loads the base map scene text against a loopback HTTP server and checks the result at two
 * depths. The first test looks at the sources, styles and layers that the text turns into,
 * activates the scene with a view and confirms that this alone sends no request. The second gives
 * the server a tile image and runs the per-frame update until raster tiles are built. The order is
 * load, activate, update, and the server has to exist first because its address is written into
 * the scene text.
 */
#include "map/engine/platform.h"
#include "map/engine/texture.h"
#include "map/engine/tile.h"
#include "map/engine/view.h"
#include "map/scene/base_map_scene.h"
#include "map/scene/network_data_source.h"
#include "map/scene/raster_source.h"
#include "map/scene/scene.h"
#include "map/scene/tile_manager.h"
#include "support/capture.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/png_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace MapEngine;

namespace
{
// Three parts joined by dots, 2 + 1 + 62 + 1 + 22 = 88 characters, which both tests look for again
// in the tile URL.
const std::string kToken = "pk." + std::string(62, 'A') + "." + std::string(22, 'b');
const char kTilePath[] = "/styles/v1/mapbox/dark-v11/tiles/256/";
} // namespace

TEST(SceneBaseMap, LoadsAndActivates)
{
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    const std::string text = BaseMapSceneText(server.Url(""), kToken);
    Platform platform;
    Scene scene(platform, text.c_str());
    ASSERT_TRUE(scene.load());
    EXPECT_EQ(scene.textureTaskCount(), 0u);

    ASSERT_EQ(scene.getSources().size(), 1u);
    // The pointer form of dynamic_cast gives null for another source type, so the assertion below
    // stops the test before the pointer is used.
    const auto* source = dynamic_cast<const RasterSource*>(scene.getSources()[0].get());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->getName(), "osm");
    EXPECT_TRUE(source->getGeneratesGeometry());
    EXPECT_EQ(source->getZoomOptions().maxZoom, 18);
    EXPECT_EQ(source->getZoomOptions().zoomBias, 0);
    const auto* network = dynamic_cast<const NetworkDataSource*>(source->getDataSource());
    ASSERT_TRUE(network);
    EXPECT_EQ(network->getUrlTemplate(),
              server.Url(std::string(kTilePath) + "{z}/{x}/{y}@2x?access_token=" + kToken + "&"));
    EXPECT_TRUE(network->getUrlOptions().subdomains.empty());
    EXPECT_FALSE(network->getUrlOptions().isTms);

    ASSERT_EQ(scene.getStyles().size(), 2u);
    EXPECT_EQ(scene.getStyles()[0]->getName(), "polygons");
    EXPECT_EQ(scene.getStyles()[1]->getName(), "raster");
    // The id equals the position in the list, as it does for every style in the StyleOrder test.
    EXPECT_EQ(scene.getStyles()[1]->getId(), 1u);

    ASSERT_EQ(scene.getLayers().size(), 1u);
    const DataLayer& layer = scene.getLayers()[0];
    EXPECT_EQ(layer.name(), "raster");
    EXPECT_EQ(layer.source(), "osm");
    EXPECT_EQ(layer.collections(), (std::vector<std::string>{"raster"}));
    ASSERT_EQ(layer.rules().size(), 1u);
    EXPECT_EQ(layer.rules()[0].name, "raster");
    EXPECT_EQ(layer.rules()[0].id, 0);
    ASSERT_EQ(layer.rules()[0].params.size(), 1u);
    EXPECT_EQ(layer.rules()[0].params[0].key, DrawParamKey::order);
    EXPECT_EQ(layer.rules()[0].params[0].value.get<uint32_t>(), 1u);
    // 2 is the value that stays when the scene block has no "animated" key; true would give 0 and
    // false 1.
    EXPECT_EQ(scene.getAnimated(), 2);

    View view(256, 256);
    // Set before activation, which hands the view's scale on to the scene and its styles.
    view.setPixelScale(2.0f);
    EXPECT_EQ(scene.getState(), Scene::loaded);
    EXPECT_TRUE(scene.activate(view));
    EXPECT_EQ(scene.getState(), Scene::ready);
    EXPECT_EQ(scene.getPixelScale(), 2.0f);
    EXPECT_EQ(scene.getStyles()[1]->getPixelScale(), 2.0f);
    EXPECT_FALSE(platform.isContinuousRendering());
    EXPECT_TRUE(scene.activate(view));
    // Nothing drew a tile, so nothing asked for the base map's server.
    EXPECT_TRUE(server.Requests().empty());
}

// Headless: the per-frame update over the loopback server ends with a draw list of built raster
// tiles, each holding its downloaded image.
TEST(SceneBaseMap, UpdateLoopBuildsRasterTiles)
{
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    const uint8_t rgba[4] = {40, 80, 120, 255};
    const std::vector<uint8_t> png = EncodeUniformPng(4, 4, rgba);
    // One answer serves every tile under the prefix. Its width of 4 is what the tile check below
    // recognises.
    server.RoutePrefix(kTilePath, HttpTestResponse::Ok(std::string(png.begin(), png.end())));
    const std::string text = BaseMapSceneText(server.Url(""), kToken);
    Platform platform;
    Scene scene(platform, text.c_str());
    ASSERT_TRUE(scene.load());

    View view(256, 256);
    view.setCenterLngLat(-74.00076419448854, 40.70732700869127);
    view.setZoom(15.0f);
    ASSERT_TRUE(scene.activate(view));

    // Starts true so that the loop cannot count as finished before the first update has reported.
    bool loading = true;
    // Each frame waits a little for the workers; the guard's bound keeps a fault from hanging.
    StepUntil([&] { return !loading && !scene.getTileManager().getVisibleTiles().empty(); },
              [&] {
                  view.update();
                  loading = scene.update(view, 0.016f);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              });
    ASSERT_FALSE(loading);
    const std::vector<std::shared_ptr<Tile>>& tiles = scene.getTileManager().getVisibleTiles();
    ASSERT_FALSE(tiles.empty());
    for (const std::shared_ptr<Tile>& tile : tiles)
    {
        EXPECT_EQ(tile->id.z, 15);
        EXPECT_EQ(tile->sourceId, scene.getSources()[0]->getId());
        EXPECT_NE(tile->getMesh(*scene.getStyles()[1]), nullptr);
        ASSERT_EQ(tile->rasters.size(), 1u);
        EXPECT_EQ(tile->rasters[0].texture->getWidth(), 4);
    }
    // Every request carried the token and asked for a tile of the view's zoom.
    for (const HttpTestRequest& request : server.Requests())
    {
        // With a start position of 0, rfind matches only at the very beginning, so this is a
        // "starts with" test.
        EXPECT_EQ(request.path.rfind(std::string(kTilePath) + "15/", 0), 0u) << request.path;
        EXPECT_NE(request.target.find("access_token=" + kToken + "&"), std::string::npos);
    }
    // At least one request per visible tile; tiles that are not in the visible list may have been
    // asked for too.
    EXPECT_GE(server.Requests().size(), tiles.size());

    // The same pixel scale again reloads nothing: the same tiles, no new request.
    const size_t requests = server.Requests().size();
    // A copy, because "tiles" is only a reference and could follow later changes. The copied
    // pointers also keep the tiles alive, so a rebuilt tile cannot turn up at an old address and
    // compare equal.
    const std::vector<std::shared_ptr<Tile>> before = tiles;
    scene.setPixelScale(scene.getPixelScale());
    for (int frame = 0; frame < 5; ++frame)
    {
        view.update();
        EXPECT_FALSE(scene.update(view, 0.016f));
    }
    EXPECT_EQ(scene.getTileManager().getVisibleTiles(), before);
    EXPECT_EQ(server.Requests().size(), requests);
}
