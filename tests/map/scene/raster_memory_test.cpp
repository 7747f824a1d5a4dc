/*
 * Loads a screen full of raster tiles of the largest size and checks both the peak memory of the
 * process and the limit on decoded pixels. The test body has two roles: the parent only reads the
 * peak of a child running this same test, and the child does the loading. There the manager
 * requests the visible tiles, the data source fetches them and the main loop keeps updating until
 * none is loading.
 */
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
#include "support/capture.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/peak_memory.h"
#include "support/png_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace MapEngine;

namespace
{
// 512 MiB, twice the 256 MiB that decoded tiles may hold, which leaves the rest for everything
// else in the process.
constexpr long kRasterPeakLimitKib = 512 * 1024;

// A hostile base-map server: every tile a 4 KB PNG that decodes to the largest accepted side, for
// a 4K screen of some 160 tiles (640 MiB decoded if nothing held them back).
TEST(RasterMemoryTest, PeakMemoryOfAServerOfLargestTiles)
{
    if (!kPeakMemoryMeasurable)
        GTEST_SKIP() << "no memory bound under ThreadSanitizer";
    // A peak covers the whole life of a process, so a separate child keeps the memory of other
    // tests out of the figure.
    if (!IsPeakMemoryChild())
    {
        const long kib = PeakResidentKibOfThisTest();
        EXPECT_GT(kib, 0);
        EXPECT_LT(kib, kRasterPeakLimitKib);
        return;
    }
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    const uint8_t rgba[4] = {90, 120, 150, 255};
    const int side = RasterSource::kMaxTileSide;
    const std::vector<uint8_t> png = EncodeUniformPng(uint32_t(side), uint32_t(side), rgba);
    server.RoutePrefix("/", HttpTestResponse::Ok(std::string(png.begin(), png.end())));

    LogCapture log;
    // The scene, worker and manager are handed the platform, so it is declared first and destroyed
    // after them.
    Platform platform;
    Scene scene{platform, nullptr};
    TileWorker worker{platform, 2};
    worker.setScene(scene);
    worker.startProcessing();
    TileManager manager{platform, worker};
    auto source = std::make_shared<RasterSource>(
        "basemap", std::make_unique<NetworkDataSource>(platform, server.Url("/{z}/{x}/{y}.png"), UrlOptions{}),
        ZoomOptions{}, TextureSettings{});
    source->generateGeometry(true);
    manager.setTileSources({source});

    View view{3840, 2160};
    const glm::dvec2 home = MapProjection::lngLatToMeters(13.4, 52.5);
    view.setZoom(10.0f);
    view.setPosition(home.x, home.y);
    view.update();
    const auto end = std::chrono::steady_clock::now() + kGateTimeout;
    // The body runs before the check because no tile is loading until the first update has asked
    // for some.
    do
    {
        manager.updateTileSets(view);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (manager.hasLoadingTiles() && std::chrono::steady_clock::now() < end);
    ASSERT_FALSE(manager.hasLoadingTiles());

    size_t decoded = 0;
    size_t missing = 0;
    for (const auto& tile : manager.getVisibleTiles())
    {
        ASSERT_EQ(tile->rasters.size(), 1u);
        // A tile over the limit is recognised by sharing the source's one empty texture.
        if (tile->rasters[0].texture == source->getEmptyTexture())
            ++missing;
        else if (tile->rasters[0].texture->getWidth() == side)
            ++decoded;
    }
    const size_t tileBytes = size_t(side) * size_t(side) * 4;
    // By the figures above, 640 MiB over 160 tiles is 4 MiB each, so 256 MiB holds 64 tiles and
    // some 96 are left missing.
    EXPECT_EQ(decoded, RasterSource::kMaxDecodedBytes / tileBytes);
    EXPECT_GT(missing, 60u);
    EXPECT_LE(RasterSource::decodedBytes(), RasterSource::kMaxDecodedBytes);
    // Comparing the whole log also proves that the message appears once, however many tiles are
    // turned away.
    EXPECT_EQ(log.Text(), "Raster tiles hold 256 MiB, their limit: further tiles draw as missing\n");
    manager.cancelTileTasks();
}
} // namespace
