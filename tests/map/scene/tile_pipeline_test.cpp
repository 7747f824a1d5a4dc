#include "map/engine/map_projection.h"
#include "map/engine/platform.h"
#include "map/engine/texture.h"
#include "map/engine/tile.h"
#include "map/engine/view.h"
#include "map/scene/network_data_source.h"
#include "map/scene/raster_source.h"
#include "map/scene/scene.h"
#include "map/scene/tile_manager.h"
#include "map/scene/tile_worker.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

using namespace MapEngine;

namespace
{
std::string TilePath(TileID id)
{
    return "/" + std::to_string(int(id.z)) + "/" + std::to_string(id.x) + "/" + std::to_string(id.y) + ".png";
}

// Each tile's own pattern, so a texture shows which download it came from and which way up.
void TilePixel(TileID id, int column, int row, uint8_t* rgba)
{
    rgba[0] = uint8_t(id.x * 37 + column);
    rgba[1] = uint8_t(id.y * 53 + row);
    rgba[2] = uint8_t(id.z * 19 + (column ^ row));
    rgba[3] = 255;
}

// The whole road of a raster tile: the loopback server, the platform's URL threads, the two tile
// workers and the manager on this thread.
class TilePipelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        worker.setScene(scene);
        worker.startProcessing();
        source = std::make_shared<RasterSource>(
            "basemap", std::make_unique<NetworkDataSource>(platform, server.Url("/{z}/{x}/{y}.png"), UrlOptions{}),
            ZoomOptions{}, TextureSettings{});
        source->generateGeometry(true);
        manager.setTileSources({source});
    }

    // Serves a PNG of its colour for each tile the view shows, except the missing one.
    std::set<TileID> serve(const View& shown, const TileID* missing = nullptr)
    {
        std::set<TileID> tiles;
        shown.getVisibleTiles([&](TileID id) { tiles.insert(id); });
        for (const TileID& id : tiles)
        {
            if (missing && id == *missing)
                continue;
            const std::vector<uint8_t> png =
                EncodePng(256, 256, [&](int column, int row, uint8_t* rgba) { TilePixel(id, column, row, rgba); });
            server.Route(TilePath(id), HttpTestResponse::Ok(std::string(png.begin(), png.end())));
        }
        return tiles;
    }

    // Frames until nothing is loading; false when that does not happen within the gate time-out.
    bool updateUntilLoaded()
    {
        const auto end = std::chrono::steady_clock::now() + kGateTimeout;
        do
        {
            manager.updateTileSets(view);
            if (!manager.hasLoadingTiles())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    std::map<TileID, std::shared_ptr<Tile>> drawn() const
    {
        std::map<TileID, std::shared_ptr<Tile>> tiles;
        for (const auto& tile : manager.getVisibleTiles())
            tiles[tile->id] = tile;
        return tiles;
    }

    HttpTestServer server;
    Platform platform;
    Scene scene{platform, nullptr};
    TileWorker worker{platform, 2};
    TileManager manager{platform, worker};
    std::shared_ptr<RasterSource> source;
    View view{600, 400};
};
} // namespace

TEST_F(TilePipelineTest, LoadsEachTileOnceAndReusesTheCache)
{
    const glm::dvec2 home = MapProjection::lngLatToMeters(13.4, 52.5);
    view.setZoom(9.5f);
    view.setPosition(home.x, home.y);
    view.update();
    std::set<TileID> visible = serve(view);
    ASSERT_GE(visible.size(), 4u);
    const TileID missing = *visible.begin();
    server.Route(TilePath(missing), HttpTestResponse::Status(404, "no tile"));

    ASSERT_TRUE(updateUntilLoaded());
    std::map<TileID, std::shared_ptr<Tile>> tiles = drawn();
    ASSERT_EQ(tiles.size(), visible.size());
    for (const TileID& id : visible)
    {
        SCOPED_TRACE(TilePath(id));
        EXPECT_EQ(server.RequestCount(TilePath(id)), 1);
        ASSERT_EQ(tiles.count(id), 1u);
        const Tile& tile = *tiles.at(id);
        ASSERT_EQ(tile.rasters.size(), 1u);
        const Texture& texture = *tile.rasters[0].texture;
        if (id == missing)
        {
            // Drawn with the empty texture.
            EXPECT_EQ(tile.rasters[0].texture, source->getEmptyTexture());
            continue;
        }
        ASSERT_EQ(texture.getWidth(), 256);
        ASSERT_EQ(texture.getHeight(), 256);
        ASSERT_NE(texture.getPixels(), nullptr);
        // The texture holds the bottom row first.
        size_t wrong = 0;
        for (int row = 0; row < 256; ++row)
            for (int column = 0; column < 256; ++column)
            {
                uint8_t expected[4];
                TilePixel(id, column, 255 - row, expected);
                const uint8_t* actual = texture.getPixels() + (size_t(row) * 256 + size_t(column)) * 4;
                wrong += !std::equal(expected, expected + 4, actual);
            }
        EXPECT_EQ(wrong, 0u);
    }

    // The failed tile is not asked for again.
    for (int i = 0; i < 30; ++i)
        manager.updateTileSets(view);
    EXPECT_EQ(server.RequestCount(TilePath(missing)), 1);
    EXPECT_FALSE(manager.hasLoadingTiles());

    // Away and back: the tiles come from the cache, with no request and nothing loading.
    const glm::dvec2 away = MapProjection::lngLatToMeters(-70.0, -30.0);
    view.setPosition(away.x, away.y);
    view.update();
    const std::set<TileID> elsewhere = serve(view);
    ASSERT_TRUE(updateUntilLoaded());
    view.setPosition(home.x, home.y);
    view.update();
    manager.updateTileSets(view);
    EXPECT_FALSE(manager.hasLoadingTiles());
    std::map<TileID, std::shared_ptr<Tile>> back = drawn();
    for (const TileID& id : visible)
    {
        EXPECT_EQ(server.RequestCount(TilePath(id)), 1) << TilePath(id);
        ASSERT_EQ(back.count(id), 1u);
        EXPECT_EQ(back.at(id), tiles.at(id));
    }
    for (const TileID& id : elsewhere)
        EXPECT_EQ(server.RequestCount(TilePath(id)), 1) << TilePath(id);
}

TEST_F(TilePipelineTest, DownloadsAnsweredAfterTheirManagerIsGone)
{
    // One tile, held by the server while the manager and workers that asked for it go the way a
    // scene's do: tasks cancelled, manager destroyed, then the workers.
    View small(64, 64);
    const glm::dvec2 home = MapProjection::tileCenter(TileID(64, 44, 7));
    small.setZoom(7.0f);
    small.setPosition(home.x, home.y);
    small.update();
    std::set<TileID> visible;
    small.getVisibleTiles([&](TileID id) { visible.insert(id); });
    ASSERT_EQ(visible.size(), 1u);
    const std::string path = TilePath(*visible.begin());
    server.Route(path, HttpTestResponse::Held("late"));
    {
        TileWorker ownWorker(platform, 2);
        ownWorker.setScene(scene);
        ownWorker.startProcessing();
        auto ownManager = std::make_unique<TileManager>(platform, ownWorker);
        ownManager->setTileSources({source});
        ownManager->updateTileSets(small);
        ASSERT_TRUE(server.WaitForRequests(path, 1));
        ownManager->cancelTileTasks();
        ownManager.reset();
    }
    server.Release(path);
    // Every request is answered by the end of the shut-down; the answer reaches nothing.
    platform.shutdown();
    EXPECT_EQ(platform.pendingRequestCount(), 0u);
    EXPECT_EQ(source->textureCacheSize(), 0u);
}
