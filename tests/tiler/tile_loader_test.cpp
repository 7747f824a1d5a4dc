#include "tiler/tile_loader.h"

#include "core/http.h"

#include "support/capture.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/mvt_writer.h"
#include "support/peak_memory.h"
#include "support/png.h"
#include "support/png_writer.h"
#include "tile/mercator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* kVectorPath = "/tilezen/vector/v1/256/all";
constexpr const char* kTerrainPath = "/tilezen/terrain/v1/260/terrarium";
constexpr const char* kVectorKey = "secret-vector-key";
constexpr uint32_t kZoom = 14;
constexpr uint32_t kX = 4824;
constexpr uint32_t kY = 6156;

std::string TilePath(const char* base, uint32_t x, uint32_t y, uint32_t zoom, const char* extension)
{
    return std::string(base) + "/" + std::to_string(zoom) + "/" + std::to_string(x) + "/" + std::to_string(y) +
           extension;
}

std::string VectorPath(uint32_t x, uint32_t y, uint32_t zoom = kZoom)
{
    return TilePath(kVectorPath, x, y, zoom, ".mvt");
}
std::string TerrainPath(uint32_t x, uint32_t y, uint32_t zoom = kZoom)
{
    return TilePath(kTerrainPath, x, y, zoom, ".png");
}

// One square building, big enough for any builder to keep.
std::string BuildingTile()
{
    PbfWriter body;
    body.MessageField(2,
                      MvtFeature(3, {}, MvtGeometry().Ring({{1000, 1000}, {3000, 1000}, {3000, 3000}, {1000, 3000}})));
    body.VarintField(5, 4096);
    body.VarintField(15, 2);
    std::vector<uint8_t> bytes = MvtTile({{"buildings", body}});
    return std::string(bytes.begin(), bytes.end());
}

// A square Terrarium tile of one elevation.
std::string TerrainOf(int side, int meters)
{
    std::vector<uint8_t> png =
        EncodePng(side, side, [meters](int, int, uint8_t* rgba) { TerrariumColour(meters, rgba); });
    return std::string(png.begin(), png.end());
}

std::string FlatTerrain(int meters) { return TerrainOf(4, meters); }

// How one request ended, as its callbacks saw it.
struct Outcome
{
    std::atomic<int> failures{0};
    // What each failure report said, in the order the workers made them.
    std::mutex reportsMutex;
    std::vector<TileFailure> reports;
    std::atomic<int> sceneBuilds{0};
    // Meshes with triangles that the scene build took.
    std::atomic<int> meshesTaken{0};
    int completed = 0;
    int cancelled = 0;

    bool Ended() const { return completed + cancelled > 0; }
};

} // namespace

// The pool behind the loader, so that a test sees every mesh go back and can hold them all.
struct TileLoaderTestPeer
{
    static TileMeshPool& MeshPool(TileLoader& loader) { return loader.meshPool; }
};

namespace
{
int FreeMeshes(TileLoader& loader)
{
    TileMeshPool& pool = TileLoaderTestPeer::MeshPool(loader);
    std::vector<TileMesh*> held;
    while (TileMesh* mesh = pool.Acquire())
        held.push_back(mesh);
    for (TileMesh* mesh : held)
        pool.Release(mesh);
    return static_cast<int>(held.size());
}

class TileLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        settings.vectorTileUrl = server.Url("");
        settings.vectorTileKey = kVectorKey;
        settings.streetsUrl = server.Url("");
        settings.streetsToken = "secret-streets-token";
    }

    void MakeLoader(uint64_t threads) { loader = std::make_unique<TileLoader>(threads); }

    SceneDesc Scene(const std::vector<std::string>& sources, bool terrain)
    {
        SceneDesc scene;
        for (const std::string& source : sources)
        {
            scene.layers.emplace_back();
            scene.layers.back().source = source;
            scene.layers.back().layerKind = source == "doc" ? "geojson" : "buildings";
        }
        scene.terrain.enabled = terrain;
        return scene;
    }

    // A request as the shell makes it; the scene build takes every mesh of every source, as the
    // shell does, unless told to leave them.
    TaskDesc* Request(const SceneDesc& scene, int32_t tilesX, int32_t tilesY, Outcome& outcome, bool takeMeshes = true,
                      uint32_t x = kX, uint32_t y = kY, uint32_t zoom = kZoom)
    {
        TaskDesc* request = TaskDesc::Create(settings);
        DataSource document(EDataSourceType::GeoJsonDocument, "doc", "", "", nullptr);
        // One polygon over nearly the whole map, so every tile of every test has a part of it.
        document.geoJsonText =
            R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":)"
            R"({"type":"Polygon","coordinates":[[[-179.9,-85],[179.9,-85],[179.9,85],[-179.9,85],[-179.9,-85]]]}}]})";
        request->dataSources.push_back(document);
        request->SetScene(scene);
        request->tileX = static_cast<int32_t>(x);
        request->tileY = static_cast<int32_t>(y);
        request->zoom = static_cast<int32_t>(zoom);
        request->tilesX = tilesX;
        request->tilesY = tilesY;
        request->id = ++lastId;
        TileLoader* tiles = loader.get();
        request->onDownloadFailed = [&outcome](const TileFailure& failure) {
            std::lock_guard<std::mutex> lock(outcome.reportsMutex);
            outcome.reports.push_back(failure);
            outcome.failures.fetch_add(1);
        };
        request->onBuildScene = [request, tiles, &outcome, takeMeshes] {
            outcome.sceneBuilds.fetch_add(1);
            if (!takeMeshes)
                return;
            for (const DataSource& source : request->dataSources)
            {
                for (int32_t i = 0; i < request->tilesX; ++i)
                {
                    for (int32_t j = 0; j < request->tilesY; ++j)
                    {
                        TileDesc tile;
                        tile.Init(static_cast<uint32_t>(request->tileX + i), static_cast<uint32_t>(request->tileY + j),
                                  static_cast<uint32_t>(request->zoom));
                        TileMesh* mesh = tiles->TakeMesh(GetTileCacheKey(source, tile), request->id);
                        // Counted only with triangles the shell would copy.
                        if (mesh && mesh->parts.Count() > 0 && mesh->indices.Count() >= 3 &&
                            mesh->parts[0].endIndex > mesh->parts[0].firstIndex)
                            outcome.meshesTaken.fetch_add(1);
                        tiles->ReleaseMesh(mesh);
                    }
                }
            }
        };
        request->onComplete = [request, &outcome] {
            ++outcome.completed;
            TaskDesc::Release(request);
        };
        request->onCancel = [request, &outcome] {
            ++outcome.cancelled;
            TaskDesc::Release(request);
        };
        return request;
    }

    // Frames until the request has ended, each one letting the tasks it started finish; false
    // when it has not ended within the bound.
    bool Run(const Outcome& outcome, int frames = 64)
    {
        for (int i = 0; i < frames; ++i)
        {
            loader->Update();
            if (outcome.Ended())
                return true;
            loader->WaitIdle();
        }
        return false;
    }

    int Lines(const std::string& prefix) const
    {
        int count = 0;
        for (const LogCapture::Entry& entry : log.entries)
            count += entry.text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }

    void ServeGrid(uint32_t tilesX, uint32_t tilesY)
    {
        for (uint32_t i = 0; i < tilesX; ++i)
        {
            for (uint32_t j = 0; j < tilesY; ++j)
            {
                server.Route(VectorPath(kX + i, kY + j), HttpTestResponse::Ok(BuildingTile()));
                server.Route(TerrainPath(kX + i, kY + j), HttpTestResponse::Ok(FlatTerrain(100)));
            }
        }
    }

    HttpTestServer server;
    Settings settings;
    LogCapture log;
    // Goes before the capture and the server: its workers log and download until it is gone.
    std::unique_ptr<TileLoader> loader;
    int32_t lastId = 0;
};

TEST_F(TileLoaderTest, GridEdgesInListOrder)
{
    MakeLoader(2);
    EXPECT_EQ(loader->GetProgress(), 1.0f);
    struct Case
    {
        int32_t tilesX;
        int32_t tilesY;
        std::vector<uint16_t> edges;
    };
    const Case cases[] = {
        {3, 2, {3, 10, 1, 8, 5, 12}},
        {1, 1, {15}},
        {1, 3, {7, 6, 14}},
    };
    uint32_t x = 100;
    for (const Case& c : cases)
    {
        Outcome outcome;
        loader->Schedule(*Request(Scene({"doc"}, false), c.tilesX, c.tilesY, outcome, true, x, 200));
        ASSERT_TRUE(Run(outcome));
        EXPECT_EQ(outcome.completed, 1);
        std::vector<uint16_t> edges;
        for (int32_t i = 0; i < c.tilesX; ++i)
        {
            for (int32_t j = 0; j < c.tilesY; ++j)
            {
                const std::string key = "doc/" + std::to_string(x + i) + "/" + std::to_string(200 + j) + "/14";
                const ParsedTile* parsed = loader->FindParsedTile(key);
                ASSERT_NE(parsed, nullptr) << key;
                edges.push_back(parsed->tile.edges);
            }
        }
        EXPECT_EQ(edges, c.edges) << c.tilesX << " x " << c.tilesY;
        // Document sources are parsed and built for every tile, and all meshes go back.
        EXPECT_EQ(outcome.meshesTaken.load(), c.tilesX * c.tilesY);
        EXPECT_EQ(FreeMeshes(*loader), 1024);
        x += 10; // fresh keys for the next grid
    }
}

TEST_F(TileLoaderTest, GridsWithoutTiles)
{
    MakeLoader(2);
    // A running request that an empty one must leave alone.
    server.Route(VectorPath(kX, kY), HttpTestResponse::Held(BuildingTile()));
    Outcome running;
    loader->Schedule(*Request(Scene({kNextzenSourceName}, false), 1, 1, running));
    const int32_t runningId = lastId;
    loader->Update();
    ASSERT_TRUE(server.WaitForRequests(VectorPath(kX, kY), 1));

    struct Case
    {
        int32_t tilesX;
        int32_t tilesY;
        bool cancelledInSchedule;
    };
    // Negative counts are no tiles; only a grid empty both ways is dropped at once.
    const Case cases[] = {{0, 0, true}, {-3, -1, true}, {-2, 0, true}};
    for (const Case& c : cases)
    {
        Outcome empty;
        loader->Schedule(*Request(Scene({kNextzenSourceName}, true), c.tilesX, c.tilesY, empty));
        EXPECT_EQ(empty.cancelled, 1) << c.tilesX << " x " << c.tilesY;
        EXPECT_EQ(empty.completed, 0);
        EXPECT_TRUE(loader->IsCurrent(runningId));
    }
    server.Release(VectorPath(kX, kY));
    ASSERT_TRUE(Run(running));
    EXPECT_EQ(running.completed, 1);
    EXPECT_EQ(running.meshesTaken.load(), 1);

    // One way empty: no tile, but the request runs and builds its scene from nothing.
    for (auto [tilesX, tilesY] : {std::pair<int32_t, int32_t>{2, 0}, {-1, 3}})
    {
        Outcome noTiles;
        loader->Schedule(*Request(Scene({kNextzenSourceName}, true), tilesX, tilesY, noTiles));
        ASSERT_TRUE(Run(noTiles));
        EXPECT_EQ(noTiles.completed, 1);
        EXPECT_EQ(noTiles.sceneBuilds.load(), 1);
        EXPECT_EQ(noTiles.meshesTaken.load(), 0);
    }
    EXPECT_EQ(server.RequestCount(VectorPath(kX, kY)), 1);
}

TEST_F(TileLoaderTest, SourcesAboveTheirMaximumZoomGetNoTasks)
{
    MakeLoader(2);
    for (uint32_t zoom : {15u, 17u})
    {
        server.Route(VectorPath(kX, kY, zoom), HttpTestResponse::Ok(BuildingTile()));
        server.Route(TerrainPath(kX, kY, zoom), HttpTestResponse::Ok(FlatTerrain(10)));
    }
    struct Case
    {
        uint32_t zoom;
        int vectorRequests;
        int meshes; // vector and document; terrain (maximum 14) never
    };
    for (const Case& c : {Case{15, 1, 2}, Case{17, 0, 1}})
    {
        Outcome outcome;
        loader->Schedule(*Request(Scene({kNextzenSourceName, "doc"}, true), 1, 1, outcome, true, kX, kY, c.zoom));
        ASSERT_TRUE(Run(outcome));
        EXPECT_EQ(outcome.completed, 1);
        EXPECT_EQ(server.RequestCount(VectorPath(kX, kY, c.zoom)), c.vectorRequests) << c.zoom;
        EXPECT_EQ(server.RequestCount(TerrainPath(kX, kY, c.zoom)), 0) << c.zoom;
        EXPECT_EQ(outcome.meshesTaken.load(), c.meshes) << c.zoom;
    }
    EXPECT_EQ(Lines("Building terrain tile"), 0);
}

TEST_F(TileLoaderTest, RepeatedRequestOnlyBuilds)
{
    MakeLoader(3);
    ServeGrid(2, 2);
    const SceneDesc scene = Scene({kNextzenSourceName}, true);

    Outcome first;
    loader->Schedule(*Request(scene, 2, 2, first));
    ASSERT_TRUE(Run(first));
    EXPECT_EQ(first.completed, 1);
    EXPECT_EQ(first.failures.load(), 0);
    EXPECT_EQ(Lines("Downloading tile "), 4);
    EXPECT_EQ(Lines("Downloading terrain tile "), 4);
    EXPECT_EQ(Lines("Parsing MVT tile "), 4);
    EXPECT_EQ(Lines("Parsing Terrain Raster tile "), 4);
    EXPECT_EQ(Lines("Building tile "), 4);
    EXPECT_EQ(Lines("Building terrain tile "), 4);
    EXPECT_EQ(first.meshesTaken.load(), 8);
    const int requestsAfterFirst = static_cast<int>(server.Requests().size());
    EXPECT_EQ(requestsAfterFirst, 8);

    log.entries.clear();
    Outcome again;
    loader->Schedule(*Request(scene, 2, 2, again));
    ASSERT_TRUE(Run(again));
    EXPECT_EQ(again.completed, 1);
    EXPECT_EQ(static_cast<int>(server.Requests().size()), requestsAfterFirst);
    EXPECT_EQ(Lines("Downloading"), 0);
    EXPECT_EQ(Lines("Parsing"), 0);
    EXPECT_EQ(Lines("Building tile "), 4);
    EXPECT_EQ(Lines("Building terrain tile "), 4);
    EXPECT_EQ(again.meshesTaken.load(), 8);
    EXPECT_EQ(FreeMeshes(*loader), 1024);
}

TEST_F(TileLoaderTest, FailedDownloadIsReportedAndTheRequestCompletes)
{
    MakeLoader(2);
    server.Route(VectorPath(kX, kY), HttpTestResponse::Ok(BuildingTile()));
    // The tile below it is not routed: 404.
    Outcome outcome;
    loader->Schedule(*Request(Scene({kNextzenSourceName}, false), 1, 2, outcome));
    ASSERT_TRUE(Run(outcome));
    EXPECT_EQ(outcome.completed, 1);
    // The download, then the parse that finds no bytes, each with the source, the tile and why.
    EXPECT_EQ(outcome.failures.load(), 2);
    EXPECT_EQ(outcome.meshesTaken.load(), 1);
    ASSERT_EQ(outcome.reports.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const TileFailure& report = outcome.reports[i];
        EXPECT_FALSE(report.refused);
        EXPECT_EQ(report.source, kNextzenSourceName);
        EXPECT_EQ(std::vector<uint32_t>({report.x, report.y, report.zoom}), std::vector<uint32_t>({kX, kY + 1, kZoom}));
        EXPECT_EQ(report.reason, i == 0 ? "HTTP status 404" : "no data arrived for it");
    }

    const std::string prefix = "Network http error ";
    ASSERT_EQ(Lines(prefix), 1);
    for (const LogCapture::Entry& entry : log.entries)
    {
        if (entry.text.compare(0, prefix.size(), prefix) == 0)
        {
            EXPECT_EQ(entry.text, prefix + server.Url(VectorPath(kX, kY + 1)) + "?: HTTP status 404\n");
            EXPECT_EQ(entry.level, static_cast<int>(ELogLevel::Error));
        }
    }
    EXPECT_EQ(log.Text().find("secret"), std::string::npos);
    EXPECT_EQ(UrlForLog("http://h/a.png?api_key=k&x=1"), "http://h/a.png?");
    EXPECT_EQ(UrlForLog("http://h/a.png"), "http://h/a.png");
}

// A server that goes away in the middle of an answer fails that tile with the transfer's reason:
// the request still ends, with no mesh of the cut bytes, and nothing waits on the dead server.
TEST_F(TileLoaderTest, AServerGoneMidAnswerFailsItsTileAndTheRequestEnds)
{
    auto dying = std::make_unique<HttpTestServer>();
    ASSERT_TRUE(dying->IsRunning());
    settings.vectorTileUrl = dying->Url("");
    MakeLoader(2);
    const std::string tile = BuildingTile();
    dying->Route(VectorPath(kX, kY), HttpTestResponse::HeldAfter(tile, tile.size() / 2));
    Outcome outcome;
    loader->Schedule(*Request(Scene({kNextzenSourceName}, false), 1, 1, outcome));
    // The download starts once the loader's step has put it on the workers.
    loader->Update();
    ASSERT_TRUE(dying->WaitForRequests(VectorPath(kX, kY), 1));
    dying.reset();

    ASSERT_TRUE(Run(outcome));
    EXPECT_EQ(outcome.completed, 1);
    EXPECT_EQ(outcome.meshesTaken.load(), 0);
    ASSERT_FALSE(outcome.reports.empty());
    EXPECT_EQ(std::vector<uint32_t>({outcome.reports[0].x, outcome.reports[0].y}), std::vector<uint32_t>({kX, kY}));
    EXPECT_FALSE(outcome.reports[0].reason.empty());
    // Nothing of the cut answer is kept: a later request downloads it again.
    EXPECT_FALSE(loader->HasRawBytes(EDataSourceType::Mvt, settings.vectorTileUrl + kVectorPath + "/4824/6156/14"));
}

TEST_F(TileLoaderTest, TerrainThatDoesNotDecode)
{
    MakeLoader(2);
    ServeGrid(2, 1);
    server.Route(TerrainPath(kX, kY), HttpTestResponse::Ok("not a png"));
    Outcome outcome;
    loader->Schedule(*Request(Scene({kNextzenSourceName}, true), 2, 1, outcome));
    ASSERT_TRUE(Run(outcome));
    EXPECT_EQ(outcome.completed, 1);
    EXPECT_EQ(outcome.failures.load(), 1);
    EXPECT_EQ(loader->FindTerrainTile(TerrainTileKey(kX, kY, kZoom)), nullptr);
    // Both vector tiles and the one terrain tile that decoded.
    EXPECT_EQ(outcome.meshesTaken.load(), 3);
    EXPECT_EQ(Lines("Building terrain tile "), 1);
}

TEST_F(TileLoaderTest, BytesWithoutAParsedFormAreParsedAgain)
{
    MakeLoader(2);
    // Valid bytes for a GeoJSON source that cannot be decoded: the parse fails each time.
    DataSource broken(EDataSourceType::GeoJson, "broken", server.Url("/g"), "key=secret-g", nullptr);
    server.Route("/g/14/4824/6156.geojson", HttpTestResponse::Ok("[not json"));
    for (int round = 0; round < 2; ++round)
    {
        Outcome outcome;
        TaskDesc* request = Request(Scene({"broken"}, false), 1, 1, outcome);
        request->dataSources.push_back(broken);
        request->SetScene(Scene({"broken"}, false));
        loader->Schedule(*request);
        ASSERT_TRUE(Run(outcome));
        EXPECT_EQ(outcome.completed, 1);
        EXPECT_EQ(outcome.failures.load(), 1) << round;
        EXPECT_EQ(outcome.meshesTaken.load(), 0);
    }
    // Downloaded once; parsed (and refused) in both requests.
    EXPECT_EQ(server.RequestCount("/g/14/4824/6156.geojson"), 1);
    EXPECT_EQ(Lines("Parsing GeoJSON tile "), 2);
    EXPECT_EQ(log.Text().find("secret"), std::string::npos);
}

TEST_F(TileLoaderTest, CutShortVectorTileIsReportedAndFetchedAgain)
{
    MakeLoader(2);
    // A 200 answer holding the first 40% of a tile, then the whole tile.
    std::string whole;
    {
        PbfWriter body;
        for (int64_t i = 0; i < 50; ++i)
        {
            const int64_t x = i * 60;
            MvtGeometry ring = MvtGeometry().Ring({{x, 100}, {x, 3000}, {x + 50, 3000}, {x + 50, 100}});
            body.MessageField(2, MvtFeature(3, {}, ring));
        }
        std::vector<uint8_t> bytes = MvtTile({{"buildings", body}});
        whole.assign(bytes.begin(), bytes.end());
    }
    const std::string path = VectorPath(kX, kY);
    const std::string key = settings.vectorTileUrl + kVectorPath + "/4824/6156/14";
    server.Route(path, HttpTestResponse::Ok(whole.substr(0, whole.size() * 2 / 5)));
    const SceneDesc scene = Scene({kNextzenSourceName}, false);

    Outcome cut;
    loader->Schedule(*Request(scene, 1, 1, cut));
    ASSERT_TRUE(Run(cut));
    EXPECT_EQ(cut.completed, 1);
    EXPECT_EQ(cut.failures.load(), 1);
    EXPECT_EQ(Lines("Vector tile 4824 6156 14 is cut short or damaged"), 1);
    EXPECT_FALSE(loader->HasParsedTile(key));
    EXPECT_FALSE(loader->HasRawBytes(EDataSourceType::Mvt, key));

    server.Route(path, HttpTestResponse::Ok(whole));
    Outcome again;
    loader->Schedule(*Request(scene, 1, 1, again));
    ASSERT_TRUE(Run(again));
    EXPECT_EQ(again.failures.load(), 0);
    EXPECT_EQ(server.RequestCount(path), 2);
    const ParsedTile* parsed = loader->FindParsedTile(key);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->layers.at(0).features.size(), 50u);
    EXPECT_EQ(FreeMeshes(*loader), 1024);
}

TEST_F(TileLoaderTest, SupersededMidDownload)
{
    // One worker runs the downloads in order, so the first tile is stored before the second starts.
    MakeLoader(1);
    const std::string firstTile = VectorPath(kX, kY);
    const std::string heldTile = VectorPath(kX, kY + 1);
    server.Route(firstTile, HttpTestResponse::Ok(BuildingTile()));
    server.Route(heldTile, HttpTestResponse::Held(BuildingTile()));
    const SceneDesc scene = Scene({kNextzenSourceName}, false);

    Outcome old;
    loader->Schedule(*Request(scene, 1, 2, old));
    loader->Update();
    ASSERT_TRUE(server.WaitForRequests(heldTile, 1));
    const std::string firstKey = settings.vectorTileUrl + kVectorPath + "/4824/6156/14";
    ASSERT_TRUE(loader->HasRawBytes(EDataSourceType::Mvt, firstKey));
    EXPECT_FALSE(loader->HasParsedTile(firstKey));

    Outcome next;
    loader->Schedule(*Request(scene, 1, 2, next));
    server.Release(heldTile);
    ASSERT_TRUE(Run(next));
    for (int i = 0; i < 64 && !old.Ended(); ++i)
    {
        loader->Update();
        loader->WaitIdle();
    }
    EXPECT_EQ(old.cancelled, 1);
    EXPECT_EQ(old.completed, 0);
    EXPECT_EQ(old.sceneBuilds.load(), 0);
    EXPECT_EQ(next.completed, 1);
    EXPECT_EQ(next.cancelled, 0);
    EXPECT_EQ(next.failures.load(), 0);
    // The tile the old request downloaded is parsed and built by the new one without a download.
    EXPECT_EQ(next.meshesTaken.load(), 2);
    EXPECT_EQ(server.RequestCount(firstTile), 1);
    EXPECT_EQ(server.RequestCount(heldTile), 2);
    for (int i = 0; i < 4; ++i)
        loader->Update();
    EXPECT_EQ(old.cancelled + old.completed, 1);
    EXPECT_EQ(FreeMeshes(*loader), 1024);
}

TEST_F(TileLoaderTest, SeamPassEvensOutSharedEdges)
{
    MakeLoader(2);
    struct Case
    {
        int32_t tilesX;
        int32_t tilesY;
        uint32_t x; // a column of its own per case, so nothing is cached
    };
    for (const Case& c : {Case{2, 1, 100}, Case{1, 2, 200}, Case{2, 2, 300}})
    {
        int meters = 100;
        for (int32_t i = 0; i < c.tilesX; ++i)
        {
            for (int32_t j = 0; j < c.tilesY; ++j)
            {
                server.Route(TerrainPath(c.x + i, kY + j), HttpTestResponse::Ok(FlatTerrain(meters)));
                meters += 100;
            }
        }
        Outcome outcome;
        loader->Schedule(*Request(Scene({}, true), c.tilesX, c.tilesY, outcome, true, c.x, kY));
        ASSERT_TRUE(Run(outcome));
        EXPECT_EQ(outcome.failures.load(), 0);

        auto heights = [&](int32_t i, int32_t j) -> const Heightmap* {
            StoredTerrainTile* stored = loader->FindTerrainTile(TerrainTileKey(c.x + i, kY + j, kZoom));
            return stored ? &stored->terrain.heightmap : nullptr;
        };
        for (int32_t i = 0; i < c.tilesX; ++i)
        {
            for (int32_t j = 0; j < c.tilesY; ++j)
            {
                const Heightmap* tile = heights(i, j);
                ASSERT_TRUE(tile && tile->heights);
                EXPECT_EQ(tile->Get(1, 1), 100.0f + 100.0f * static_cast<float>(i * c.tilesY + j)); // inside: untouched
                const Heightmap* right = i + 1 < c.tilesX ? heights(i + 1, j) : nullptr;
                const Heightmap* below = j + 1 < c.tilesY ? heights(i, j + 1) : nullptr;
                for (int k = 0; k < 4; ++k)
                {
                    if (right)
                    {
                        EXPECT_EQ(tile->Get(3, k), right->Get(0, k)) << c.tilesX << "x" << c.tilesY << " row " << k;
                    }
                    if (below)
                    {
                        EXPECT_EQ(tile->Get(k, 3), below->Get(k, 0)) << c.tilesX << "x" << c.tilesY << " column " << k;
                    }
                }
            }
        }
        // Two tiles alone meet at the mean of their heights (100 and 200).
        if (c.tilesX * c.tilesY == 2)
        {
            EXPECT_EQ(heights(0, 0)->Get(3, 3), 150.0f);
            EXPECT_EQ(heights(c.tilesX - 1, c.tilesY - 1)->Get(0, 0), 150.0f);
        }
    }
}

TEST_F(TileLoaderTest, TakeMeshHandsOutTheCurrentRequestsMeshOnce)
{
    MakeLoader(2);
    server.Route(VectorPath(kX, kY), HttpTestResponse::Ok(BuildingTile()));
    Outcome outcome;
    loader->Schedule(*Request(Scene({kNextzenSourceName}, false), 1, 1, outcome, false));
    const int32_t id = lastId;
    ASSERT_TRUE(Run(outcome));
    EXPECT_EQ(outcome.sceneBuilds.load(), 1);

    const std::string key = settings.vectorTileUrl + kVectorPath + "/4824/6156/14";
    // The older id's miss leaves the entry for the current one.
    EXPECT_EQ(loader->TakeMesh(key, id - 1), nullptr);
    TileMesh* mesh = loader->TakeMesh(key, id);
    EXPECT_NE(mesh, nullptr);
    EXPECT_EQ(loader->TakeMesh(key, id), nullptr);
    EXPECT_EQ(loader->TakeMesh("no such key", id), nullptr);
    loader->ReleaseMesh(mesh);
    loader->ReleaseMesh(nullptr);
    EXPECT_EQ(FreeMeshes(*loader), 1024);
}

TEST_F(TileLoaderTest, NextRequestReturnsMeshesNobodyTook)
{
    MakeLoader(2);
    ServeGrid(2, 1);
    Outcome left;
    loader->Schedule(*Request(Scene({kNextzenSourceName}, true), 2, 1, left, false));
    ASSERT_TRUE(Run(left));
    EXPECT_EQ(FreeMeshes(*loader), 1024 - 4);
    Outcome next;
    loader->Schedule(*Request(Scene({kNextzenSourceName}, true), 2, 1, next));
    EXPECT_EQ(FreeMeshes(*loader), 1024);
    ASSERT_TRUE(Run(next));
    EXPECT_EQ(next.meshesTaken.load(), 4);
    EXPECT_EQ(FreeMeshes(*loader), 1024);
}

TEST_F(TileLoaderTest, GridBeyondTheMeshPoolIsRefusedAloud)
{
    MakeLoader(2);
    Outcome outcome;
    // 32 x 32 tiles of one vector source and the terrain: 2048 meshes.
    loader->Schedule(*Request(Scene({kNextzenSourceName}, true), 32, 32, outcome));
    EXPECT_EQ(outcome.failures.load(), 1);
    ASSERT_TRUE(Run(outcome));
    EXPECT_EQ(outcome.completed, 1);
    EXPECT_EQ(outcome.failures.load(), 1);
    EXPECT_EQ(outcome.sceneBuilds.load(), 0);
    EXPECT_TRUE(server.Requests().empty());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Error));
    EXPECT_NE(log.entries[0].text.find("2048"), std::string::npos);

    // Exactly a full pool is fine.
    Outcome full;
    loader->Schedule(*Request(Scene({"doc"}, false), 32, 32, full));
    ASSERT_TRUE(Run(full));
    EXPECT_EQ(full.failures.load(), 0);
    EXPECT_EQ(full.meshesTaken.load(), 1024);
}

TEST_F(TileLoaderTest, SupersededSceneBuildSeesItIsStale)
{
    MakeLoader(2);
    Gate entered;
    Gate proceed;
    std::atomic<bool> stillCurrent{true};
    Outcome old;
    TaskDesc* request = Request(Scene({"doc"}, false), 1, 1, old);
    const int32_t oldId = request->id;
    TileLoader* tiles = loader.get();
    request->onBuildScene = [&, tiles, oldId] {
        entered.Open();
        proceed.Wait();
        // Where the shell publishes its scene.
        stillCurrent.store(tiles->IsCurrent(oldId));
    };
    loader->Schedule(*request);
    // The scene build blocks its worker, so the frames go on until it has begun.
    const auto deadline = std::chrono::steady_clock::now() + kGateTimeout;
    while (!entered.IsOpen() && std::chrono::steady_clock::now() < deadline)
    {
        loader->Update();
        entered.Wait(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(entered.IsOpen());

    Outcome next;
    loader->Schedule(*Request(Scene({"doc"}, false), 1, 1, next));
    proceed.Open();
    ASSERT_TRUE(Run(next));
    for (int i = 0; i < 64 && !old.Ended(); ++i)
    {
        loader->Update();
        loader->WaitIdle();
    }
    EXPECT_FALSE(stillCurrent.load());
    EXPECT_EQ(old.cancelled, 1);
    EXPECT_EQ(next.completed, 1);
    EXPECT_EQ(next.meshesTaken.load(), 1);
}

TEST_F(TileLoaderTest, TearDownWhileTasksRun)
{
    MakeLoader(3);
    ServeGrid(3, 3);
    server.Route(TerrainPath(kX + 1, kY + 1), HttpTestResponse::Held(FlatTerrain(5)));
    server.Route(VectorPath(kX + 2, kY + 2), HttpTestResponse::Held(BuildingTile()));
    Outcome superseded;
    Outcome current;
    TaskDesc* first = Request(Scene({kNextzenSourceName}, true), 3, 3, superseded);
    loader->Schedule(*first);
    loader->Update();
    ASSERT_TRUE(server.WaitForRequests(TerrainPath(kX + 1, kY + 1), 1));
    TaskDesc* second = Request(Scene({kNextzenSourceName, "doc"}, true), 3, 3, current);
    loader->Schedule(*second);
    loader->Update();

    // The held downloads keep workers busy until the answers go out, while the loader goes.
    std::thread destroyer([this] { loader.reset(); });
    server.Release(TerrainPath(kX + 1, kY + 1));
    server.Release(VectorPath(kX + 2, kY + 2));
    destroyer.join();
    // Bundles still held are dropped without their callbacks: the shell's requests stay its own.
    EXPECT_FALSE(superseded.Ended());
    EXPECT_FALSE(current.Ended());
    TaskDesc::Release(first);
    TaskDesc::Release(second);
}

TEST_F(TileLoaderTest, FortyTilesSupersededAndRepeated)
{
    MakeLoader(4);
    ServeGrid(8, 5);
    const SceneDesc scene = Scene({kNextzenSourceName, "doc"}, true);
    Outcome first;
    loader->Schedule(*Request(scene, 8, 5, first));
    loader->Update();
    loader->Update();
    Outcome second;
    loader->Schedule(*Request(scene, 8, 5, second));
    ASSERT_TRUE(Run(second, 128));
    for (int i = 0; i < 64 && !first.Ended(); ++i)
    {
        loader->Update();
        loader->WaitIdle();
    }
    EXPECT_EQ(first.cancelled, 1);
    EXPECT_EQ(second.completed, 1);
    EXPECT_EQ(second.failures.load(), 0);
    EXPECT_EQ(second.meshesTaken.load(), 120);

    Outcome third;
    loader->Schedule(*Request(scene, 8, 5, third));
    ASSERT_TRUE(Run(third));
    EXPECT_EQ(third.meshesTaken.load(), 120);
    EXPECT_EQ(FreeMeshes(*loader), 1024);
}
TEST_F(TileLoaderTest, RacingRequestsOnTheSameTerrainTiles)
{
    MakeLoader(4);
    // A grid large enough that one seam pass is still running when the next request's starts.
    constexpr int32_t kSide = 16;
    const std::string terrain = TerrainOf(64, 300);
    for (int32_t i = 0; i < kSide; ++i)
    {
        for (int32_t j = 0; j < kSide; ++j)
            server.Route(TerrainPath(kX + i, kY + j), HttpTestResponse::Ok(terrain));
    }
    const SceneDesc scene = Scene({}, true);
    Outcome loaded;
    loader->Schedule(*Request(scene, kSide, kSide, loaded));
    ASSERT_TRUE(Run(loaded));
    EXPECT_EQ(loaded.failures.load(), 0);

    // With every tile decoded, a request's seam pass starts in its first frame: each request here
    // is superseded by the next while its pass, or the terrain builds after it, still run.
    std::vector<std::unique_ptr<Outcome>> outcomes;
    for (int i = 0; i < 12; ++i)
    {
        outcomes.push_back(std::make_unique<Outcome>());
        loader->Schedule(*Request(scene, kSide, kSide, *outcomes.back()));
        loader->Update();
        if (i % 2 == 1)
            loader->Update();
    }
    ASSERT_TRUE(Run(*outcomes.back()));
    for (int i = 0; i < 64; ++i)
    {
        loader->Update();
        loader->WaitIdle();
    }
    for (size_t i = 0; i + 1 < outcomes.size(); ++i)
    {
        EXPECT_EQ(outcomes[i]->cancelled, 1) << i;
        EXPECT_EQ(outcomes[i]->completed, 0) << i;
    }
    EXPECT_EQ(outcomes.back()->completed, 1);
    EXPECT_EQ(outcomes.back()->meshesTaken.load(), kSide * kSide);
    EXPECT_EQ(FreeMeshes(*loader), 1024);
}
// Builds that find the pool dry, because meshes are still held elsewhere (here by the test, as a
// superseded request's builds or the last scene would), report their lost tiles: one failure per
// build, terrain and features alike, and the request still completes.
TEST_F(TileLoaderTest, BuildsWithoutAFreeMeshAreReported)
{
    MakeLoader(2);
    ServeGrid(2, 1);
    std::vector<TileMesh*> held;
    TileMeshPool& pool = TileLoaderTestPeer::MeshPool(*loader);
    while (TileMesh* mesh = pool.Acquire())
        held.push_back(mesh);
    Outcome outcome;
    loader->Schedule(*Request(Scene({kNextzenSourceName, "doc"}, true), 2, 1, outcome));
    ASSERT_TRUE(Run(outcome));
    EXPECT_EQ(outcome.completed, 1);
    // Two tiles of terrain, vector and document builds.
    EXPECT_EQ(outcome.failures.load(), 6);
    EXPECT_EQ(outcome.meshesTaken.load(), 0);
    for (TileMesh* mesh : held)
        pool.Release(mesh);

    Outcome again;
    loader->Schedule(*Request(Scene({kNextzenSourceName, "doc"}, true), 2, 1, again));
    ASSERT_TRUE(Run(again));
    EXPECT_EQ(again.failures.load(), 0);
    EXPECT_EQ(again.meshesTaken.load(), 6);
}

// The default selection at zoom 30 spans billions of tiles: whatever the sources (none at all, a
// document, a tile source with terrain), the request is refused aloud before its grid exists.
TEST_F(TileLoaderTest, HugeGridIsRefusedBeforeItsLayout)
{
    MakeLoader(2);
    SceneDesc::MapSelectionDesc selection;
    const MercatorTile a = MercatorLonLatToTile(30, selection.min.x, selection.min.y);
    const MercatorTile b = MercatorLonLatToTile(30, selection.max.x, selection.max.y);
    const int32_t tilesX = std::abs(a.x - b.x) + 1;
    const int32_t tilesY = std::abs(a.y - b.y) + 1;
    ASSERT_GT(static_cast<int64_t>(tilesX) * tilesY, int64_t{1} << 30);
    const SceneDesc scenes[] = {Scene({}, false), Scene({"doc"}, false), Scene({kNextzenSourceName}, true)};
    for (const SceneDesc& scene : scenes)
    {
        log.entries.clear();
        Outcome outcome;
        loader->Schedule(*Request(scene, tilesX, tilesY, outcome, true, static_cast<uint32_t>(std::min(a.x, b.x)),
                                  static_cast<uint32_t>(std::min(a.y, b.y)), 30));
        EXPECT_EQ(outcome.failures.load(), 1);
        ASSERT_TRUE(Run(outcome));
        EXPECT_EQ(outcome.completed, 1);
        EXPECT_EQ(outcome.sceneBuilds.load(), 0);
        ASSERT_EQ(Lines("Request "), 1);
        const std::string refusal = "it covers " + std::to_string(static_cast<int64_t>(tilesX) * tilesY) +
                                    " tiles, more than the 1024 tile meshes the program can hold";
        EXPECT_NE(log.Text().find(refusal), std::string::npos);
        ASSERT_EQ(outcome.reports.size(), 1u);
        EXPECT_TRUE(outcome.reports[0].refused);
        EXPECT_EQ(outcome.reports[0].reason, refusal);
    }
    EXPECT_TRUE(server.Requests().empty());

    // A grid of exactly the pool's size is laid out, also when it needs no mesh at all.
    Outcome full;
    loader->Schedule(*Request(Scene({}, false), 32, 32, full));
    ASSERT_TRUE(Run(full));
    EXPECT_EQ(full.failures.load(), 0);
    EXPECT_EQ(full.sceneBuilds.load(), 1);
}

// Hostile requests measured in a process of their own: a grid of billions of tiles, and a terrain
// server that sends a 4096 x 4096 image beside one of the largest accepted side, which the
// vector tile's build lifts onto the terrain.
TEST_F(TileLoaderTest, PeakMemoryOfHostileRequests)
{
    if (!kPeakMemoryMeasurable)
        GTEST_SKIP() << "no memory bound under ThreadSanitizer";
    if (!IsPeakMemoryChild())
    {
        const long kib = PeakResidentKibOfThisTest();
        EXPECT_GT(kib, 0);
        EXPECT_LT(kib, kPeakMemoryLimitKib);
        return;
    }
    MakeLoader(3);
    Outcome huge;
    loader->Schedule(*Request(Scene({kNextzenSourceName, "doc"}, true), 57000, 59000, huge, true, 0, 0, 30));
    ASSERT_TRUE(Run(huge));
    EXPECT_EQ(huge.failures.load(), 1);

    const uint8_t sea[4] = {128, 0, 0, 255};
    const std::vector<uint8_t> bomb = EncodeUniformPng(4096, 4096, sea);
    const std::vector<uint8_t> largest = EncodeUniformPng(kHeightmapMaxSide, kHeightmapMaxSide, sea);
    ServeGrid(2, 1);
    server.Route(TerrainPath(kX, kY), HttpTestResponse::Ok(std::string(bomb.begin(), bomb.end())));
    server.Route(TerrainPath(kX + 1, kY), HttpTestResponse::Ok(std::string(largest.begin(), largest.end())));
    SceneDesc scene = Scene({kNextzenSourceName}, true);
    scene.terrain.extrusion = 1.0f;
    Outcome outcome;
    loader->Schedule(*Request(scene, 2, 1, outcome));
    ASSERT_TRUE(Run(outcome));
    EXPECT_EQ(outcome.completed, 1);
    EXPECT_EQ(outcome.failures.load(), 1);
    EXPECT_EQ(Lines("Terrain image of 4096 x 4096 pixels refused"), 1);
    // Both vector tiles and the terrain tile of the largest side.
    EXPECT_EQ(outcome.meshesTaken.load(), 3);
}
} // namespace
