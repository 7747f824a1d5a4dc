/*
 * Checks the tiler's registry of data sources and the tile addresses built from it. A TilerState
 * turns Settings into three built-in sources when constructed; SetScene then stores a scene,
 * builds one layer per layer description and collects the set of source names they use. The source
 * queries combine that scene data with dataSources, which the tests also edit directly to add or
 * remove a source. GetTileUrl and GetTileCacheKey need only a source and a tile.
 */
#include "scene/tiler_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The four values all differ, so a URL built from the wrong setting can't pass.
Settings LocalSettings()
{
    Settings settings;
    settings.vectorTileUrl = "http://127.0.0.1:8123";
    settings.vectorTileKey = "vectorkey";
    settings.streetsUrl = "http://127.0.0.1:8124";
    settings.streetsToken = "pk.streets";
    return settings;
}

TileDesc Tile(uint32_t x, uint32_t y, uint32_t zoom)
{
    TileDesc tile;
    tile.Init(x, y, zoom);
    return tile;
}

// Names count from 1 because the size is read after the layer is added: two sources give "layer 1"
// and "layer 2".
SceneDesc SceneWithSources(const std::vector<std::string>& sources)
{
    SceneDesc scene;
    for (const std::string& source : sources)
    {
        scene.layers.emplace_back();
        scene.layers.back().source = source;
        scene.layers.back().name = "layer " + std::to_string(scene.layers.size());
    }
    return scene;
}

std::vector<std::string> Names(const std::vector<DataSource>& sources)
{
    std::vector<std::string> names;
    for (const DataSource& source : sources)
        names.push_back(source.name);
    return names;
}

using NameList = std::vector<std::string>;
} // namespace

TEST(TileAddress, UrlsAndCacheKeys)
{
    TilerState state(LocalSettings());
    const DataSource& nextzen = *state.FindDataSource("nextzen-v1-mvt");
    const DataSource& streets = *state.FindDataSource("mapbox-streets-v8-mvt");
    const DataSource& terrarium = *state.FindDataSource("nextzen-terrarium");
    DataSource geoJson(EDataSourceType::GeoJson, "tiles", "http://127.0.0.1:8125/g", "key=1", nullptr);
    DataSource document(EDataSourceType::GeoJsonDocument, "doc", "", "", nullptr);
    // The type is a bare 7, for which no tile URL is built; a cache key still comes out, made from
    // the base address.
    DataSource unknown(static_cast<EDataSourceType>(7), "odd", "http://127.0.0.1:8126", "k=", nullptr);

    struct Case
    {
        const DataSource* source;
        TileDesc tile;
        const char* url;
        const char* key;
    };
    // URL and key order the tile differently: zoom/x/y gives 12/1205/1539 in the URL, x/y/zoom
    // gives 1205/1539/12 in the key. The key also drops the file extension and the query, so an
    // access key stays out of it. The document source has no address and starts its key with its
    // name.
    const Case cases[] = {
        {&nextzen, Tile(1205, 1539, 12),
         "http://127.0.0.1:8123/tilezen/vector/v1/256/all/12/1205/1539.mvt?api_key=vectorkey",
         "http://127.0.0.1:8123/tilezen/vector/v1/256/all/1205/1539/12"},
        {&streets, Tile(1205, 1539, 12),
         "http://127.0.0.1:8124/v4/mapbox.mapbox-streets-v8/12/1205/1539.mvt?access_token=pk.streets",
         "http://127.0.0.1:8124/v4/mapbox.mapbox-streets-v8/1205/1539/12"},
        {&terrarium, Tile(0, 0, 0),
         "http://127.0.0.1:8123/tilezen/terrain/v1/260/terrarium/0/0/0.png?api_key=vectorkey",
         "http://127.0.0.1:8123/tilezen/terrain/v1/260/terrarium/0/0/0"},
        {&geoJson, Tile(3, 5, 4), "http://127.0.0.1:8125/g/4/3/5.geojson?key=1", "http://127.0.0.1:8125/g/3/5/4"},
        {&document, Tile(3, 5, 4), "", "doc/3/5/4"},
        {&unknown, Tile(1, 2, 3), "", "http://127.0.0.1:8126/1/2/3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source->name);
        EXPECT_EQ(GetTileUrl(*c.source, c.tile), c.url);
        EXPECT_EQ(GetTileCacheKey(*c.source, c.tile), c.key);
    }

    // The largest tile numbers print unsigned, without separators.
    TileDesc far;
    // The largest uint32_t; a signed conversion would print it as -1. The members are set directly
    // instead of through Init.
    far.x = 4294967295u;
    far.y = 10;
    far.zoom = 31;
    EXPECT_EQ(GetTileCacheKey(document, far), "doc/4294967295/10/31");
}

TEST(TileAddress, KeysCannotChangeTheQuery)
{
    Settings settings = LocalSettings();
    // These characters would alter the query if left raw, so & becomes %26, = becomes %3D, the
    // space %20 and # %23. The dot, underscore, hyphen and tilde in the token below stay as they
    // are.
    settings.vectorTileKey = "a&b=c d#";
    settings.streetsToken = "pk.eyJ1_-~";
    TilerState state(settings);
    EXPECT_EQ(state.dataSources[0].keyParam, "api_key=a%26b%3Dc%20d%23");
    EXPECT_EQ(state.dataSources[1].keyParam, "access_token=pk.eyJ1_-~");
    EXPECT_EQ(state.dataSources[2].keyParam, state.dataSources[0].keyParam);
    // Changing a key keeps every cache key.
    TilerState other(LocalSettings());
    // Tiles cached under one access key therefore keep their cache keys after it is replaced.
    EXPECT_EQ(GetTileCacheKey(state.dataSources[0], Tile(1, 1, 1)),
              GetTileCacheKey(other.dataSources[0], Tile(1, 1, 1)));
}

TEST(Registry, BuiltInSources)
{
    TilerState state{Settings{}};
    EXPECT_EQ(state.GetDataSourceNames(), (NameList{"nextzen-v1-mvt", "mapbox-streets-v8-mvt", "nextzen-terrarium"}));
    ASSERT_EQ(state.dataSources.size(), 3u);
    const DataSource& nextzen = state.dataSources[0];
    const DataSource& streets = state.dataSources[1];
    const DataSource& terrarium = state.dataSources[2];
    EXPECT_EQ(nextzen.url, "https://tile.nextzen.org/tilezen/vector/v1/256/all");
    EXPECT_EQ(streets.url, "https://api.mapbox.com/v4/mapbox.mapbox-streets-v8");
    EXPECT_EQ(terrarium.url, "https://tile.nextzen.org/tilezen/terrain/v1/260/terrarium");
    // Empty settings leave the parameter name with an empty value instead of dropping it.
    EXPECT_EQ(nextzen.keyParam, "api_key=");
    EXPECT_EQ(streets.keyParam, "access_token=");
    EXPECT_EQ(nextzen.type, EDataSourceType::Mvt);
    EXPECT_EQ(streets.type, EDataSourceType::Mvt);
    EXPECT_EQ(terrarium.type, EDataSourceType::Terrain);
    EXPECT_EQ(nextzen.maxZoom, 16u);
    EXPECT_EQ(streets.maxZoom, 16u);
    EXPECT_EQ(terrarium.maxZoom, 14u);
    EXPECT_EQ(nextzen.desc.layerKinds.size(), 9u);
    EXPECT_EQ(streets.desc.layerKinds.size(), 16u);
    EXPECT_TRUE(terrarium.desc.layers.empty() && terrarium.desc.layerKinds.empty());
    for (const DataSource& source : state.dataSources)
        EXPECT_TRUE(source.geoJsonText.empty());
    EXPECT_TRUE(state.layers.empty());
    EXPECT_TRUE(state.usedSourceNames.empty());
    EXPECT_TRUE(state.scene == SceneDesc());

    // Comparing addresses shows that the lookup returns the element inside dataSources, not a
    // copy. Such a pointer is valid only until the vector changes in a way that moves or removes
    // the element.
    EXPECT_EQ(state.FindDataSource("nextzen-terrarium"), &terrarium);
    EXPECT_EQ(state.FindDataSource("nextzen-v1-mvt"), &nextzen);
    // Names match exactly: a different case, a trailing space, an empty name and a mere prefix all
    // find nothing.
    for (const char* missing : {"Nextzen-v1-mvt", "nextzen-v1-mvt ", "", "nextzen"})
        EXPECT_EQ(state.FindDataSource(missing), nullptr) << missing;
}

TEST(Registry, TerrainSourceOnlyWhileEnabled)
{
    TilerState state{Settings{}};
    SceneDesc scene;
    state.SetScene(scene);
    EXPECT_EQ(state.GetTerrainSourceName(), "");
    scene.terrain.enabled = true;
    state.SetScene(scene);
    EXPECT_EQ(state.GetTerrainSourceName(), "nextzen-terrarium");

    // Takes away the terrain source, the last of the three. Without another SetScene the name
    // turns empty although terrain is still enabled, so an empty name can have either cause.
    state.dataSources.pop_back();
    EXPECT_EQ(state.GetTerrainSourceName(), "");
}

TEST(Registry, UsedSourcesByName)
{
    TilerState state{Settings{}};
    struct Case
    {
        std::vector<std::string> layerSources;
        // Sorted and without duplicates, since the names are kept in a std::set.
        NameList used;
        // Of the used names, those with an entry in the registry: a layer may name "nowhere", but
        // no source comes back for it.
        NameList tiled;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{"nextzen-v1-mvt", "nextzen-v1-mvt", "nextzen-v1-mvt", "nextzen-v1-mvt", "nextzen-v1-mvt"},
         {"nextzen-v1-mvt"},
         {"nextzen-v1-mvt"}},
        {{"nextzen-v1-mvt", "mapbox-streets-v8-mvt"},
         {"mapbox-streets-v8-mvt", "nextzen-v1-mvt"},
         {"mapbox-streets-v8-mvt", "nextzen-v1-mvt"}},
        {{"nextzen-terrarium"}, {"nextzen-terrarium"}, {"nextzen-terrarium"}},
        {{"nowhere", "nextzen-v1-mvt"}, {"nextzen-v1-mvt", "nowhere"}, {"nextzen-v1-mvt"}},
    };
    for (const Case& c : cases)
    {
        // One state serves every case, so leftovers from the previous scene would show up in the
        // next.
        state.SetScene(SceneWithSources(c.layerSources));
        EXPECT_EQ(NameList(state.usedSourceNames.begin(), state.usedSourceNames.end()), c.used);
        EXPECT_EQ(Names(state.GetUsedTiledSources()), c.tiled);
        EXPECT_TRUE(state.GetUsedDocumentSources().empty());
    }

    // Document sources are selected apart from tiled ones.
    DataSource document(EDataSourceType::GeoJsonDocument, "doc", "", "", nullptr);
    document.geoJsonText = R"({"type":"FeatureCollection","features":[]})";
    state.dataSources.push_back(document);
    state.SetScene(SceneWithSources({"doc", "nextzen-v1-mvt"}));
    EXPECT_EQ(Names(state.GetUsedTiledSources()), (NameList{"nextzen-v1-mvt"}));
    auto documents = state.GetUsedDocumentSources();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].geoJsonText, document.geoJsonText);
}

TEST(Registry, SetSceneRebuildsLayers)
{
    TilerState state{Settings{}};
    SceneDesc scene = SceneWithSources({"nextzen-v1-mvt", "mapbox-streets-v8-mvt", "nextzen-v1-mvt"});
    scene.layers[1].builderType = "Line";
    state.SetScene(scene);
    ASSERT_EQ(state.layers.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        // A layer's index is its position in the scene, also when several layers share a source.
        EXPECT_EQ(state.layers[i].index, static_cast<int32_t>(i));
        EXPECT_TRUE(state.layers[i].desc == scene.layers[i]);
    }
    EXPECT_EQ(state.layers[1].builderType, EBuilderType::Line);
    EXPECT_TRUE(state.scene == scene);

    // Going from three layers to one shows that both the layers and the used names are replaced,
    // not added to.
    SceneDesc smaller = SceneWithSources({"mapbox-streets-v8-mvt"});
    smaller.layers[0].name = "only";
    state.SetScene(smaller);
    ASSERT_EQ(state.layers.size(), 1u);
    EXPECT_EQ(state.layers[0].desc.name, "only");
    EXPECT_EQ(state.usedSourceNames, (std::set<std::string>{"mapbox-streets-v8-mvt"}));
}

TEST(Registry, RequestCopyIsIndependent)
{
    TilerState state{Settings{}};
    SceneDesc scene = SceneWithSources({"nextzen-v1-mvt"});
    scene.layers[0].matchersAny.emplace_back();
    scene.layers[0].matchersAny[0].type = "Equals";
    scene.layers[0].matchersAny[0].key = "kind";
    scene.layers[0].matchersAny[0].equals = "water";
    state.SetScene(scene);

    // As the shell fills a request: a fresh state, then member by member.
    TilerState request{Settings{}};
    request.layers = state.layers;
    request.dataSources = state.dataSources;
    request.usedSourceNames = state.usedSourceNames;
    request.scene = state.scene;
    // Empties the original after the copy, so the request's layer can only match through what it
    // holds itself.
    state.SetScene(SceneDesc());

    ASSERT_EQ(request.layers.size(), 1u);
    TileFeature water;
    water.stringProperties["kind"] = "water";
    TileFeature park;
    park.stringProperties["kind"] = "park";
    EXPECT_TRUE(request.layers[0].Matches(water));
    EXPECT_FALSE(request.layers[0].Matches(park));
    EXPECT_EQ(Names(request.GetUsedTiledSources()), (NameList{"nextzen-v1-mvt"}));
    EXPECT_EQ(request.FindDataSource("nextzen-v1-mvt")->desc.layerKinds.size(), 9u);
}
