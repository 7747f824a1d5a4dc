#pragma once

#include "core/settings.h"
#include "support/png.h"
#include "tiler/terrain_builder.h"
#include "tiler/tile_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

// What the BVH and the path tracer take for granted: finite positions and normals, one normal per
// position, whole triangles, indices in range and parts inside the arrays.
inline ::testing::AssertionResult IsSoundMesh(const TileMesh& mesh)
{
    auto finite = [](const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (mesh.overflowed)
        return ::testing::AssertionFailure() << "overflowed mesh handed out";
    if (mesh.normals.Count() != mesh.positions.Count())
        return ::testing::AssertionFailure()
               << mesh.normals.Count() << " normals for " << mesh.positions.Count() << " positions";
    if (mesh.indices.Count() % 3 != 0)
        return ::testing::AssertionFailure() << mesh.indices.Count() << " indices";
    for (int64_t i = 0; i < mesh.positions.Count(); ++i)
    {
        if (!finite(mesh.positions[i]) || !finite(mesh.normals[i]))
            return ::testing::AssertionFailure() << "vertex " << i << " is not finite";
    }
    for (int64_t i = 0; i < mesh.indices.Count(); ++i)
    {
        if (mesh.indices[i] >= mesh.positions.Count())
            return ::testing::AssertionFailure() << "index " << i << " is " << mesh.indices[i];
    }
    uint32_t previousEnd = 0;
    for (const TileMeshPart& part : mesh.parts)
    {
        if (part.firstIndex < previousEnd || part.endIndex < part.firstIndex || part.endIndex > mesh.indices.Count() ||
            part.endVertex < part.firstVertex || part.endVertex > mesh.positions.Count())
            return ::testing::AssertionFailure() << "part out of range";
        previousEnd = part.endIndex;
    }
    return ::testing::AssertionSuccess();
}

// One pool and one request for every check of a test program; tests run one at a time.
inline TileMeshPool& CheckPool()
{
    static std::unique_ptr<TileMeshPool> pool = [] {
        auto made = std::make_unique<TileMeshPool>();
        made->Init();
        return made;
    }();
    return *pool;
}

inline TilerState& CheckRequest()
{
    static TilerState request{Settings{}};
    return request;
}

// The request of feature checks, rebuilt only when the set of source layer names changes.
inline const TilerState& FeatureCheckRequest(const std::set<std::string>& names)
{
    static TilerState request{Settings{}};
    static std::set<std::string> built;
    static bool valid = false;
    if (valid && names == built)
        return request;
    SceneDesc scene;
    scene.terrain.extrusion = 1.5f;
    for (const std::string& name : names)
    {
        for (const char* builder : {"Line", "Polygon", "Point"})
        {
            SceneDesc::LayerDesc layer;
            layer.layerKind = name;
            layer.builderType = builder;
            layer.builderOptions.minHeight = 3.0f;
            layer.builderOptions.width = 2.0f;
            layer.builderOptions.scale = 1.5f;
            scene.layers.push_back(layer);
        }
    }
    request.SetScene(scene);
    built = names;
    valid = true;
    return request;
}

// A small hilly terrain tile over the given tile, its cells recorded as the terrain build leaves
// them for the tile's feature builds. Kept for the next check of the same tile.
inline const TerrainTile& CheckTerrain(const TileDesc& tile)
{
    static TerrainTile terrain;
    if (terrain.heightmap.heights && terrain.tile.x == tile.x && terrain.tile.y == tile.y &&
        terrain.tile.zoom == tile.zoom && terrain.tile.scale == tile.scale)
        return terrain;
    terrain = TerrainTile();
    terrain.tile = tile;
    std::vector<uint8_t> png =
        EncodePng(2, 2, [](int column, int row, uint8_t* rgba) { TerrariumColour(10 + 10 * column + 25 * row, rgba); });
    EXPECT_TRUE(terrain.heightmap.DecodePng(0, static_cast<int>(tile.zoom), png, static_cast<float>(tile.scale)));
    SceneDesc scene;
    scene.terrain.includeBase = true;
    scene.terrain.extrusion = 1.5f;
    CheckRequest().SetScene(scene);
    CheckPool().Release(TilerBuildTerrainTile(CheckPool(), CheckRequest(), tile, terrain));
    return terrain;
}

// Builds the tile with a Line, a Polygon and a Point layer on every source layer it holds, with
// and without terrain, on a tile with no and with all edges flagged, and checks every mesh. A
// tile decoded without a description gets a real one, so heights and widths are not all zero.
inline void ExpectSoundBuilds(const ParsedTile& decoded)
{
    ParsedTile parsed = decoded;
    if (!(parsed.tile.scale > 0.0))
        parsed.tile.Init(4823, 6160, 14);

    std::set<std::string> names;
    for (const TileLayer& layer : parsed.layers)
        names.insert(layer.name);
    const TilerState& request = FeatureCheckRequest(names);

    TileMeshPool& pool = CheckPool();
    const uint64_t freeHead = pool.Head() & TileMeshPool::indexMask;
    TerrainTile flat;
    flat.tile = parsed.tile;
    const TerrainTile& hilly = CheckTerrain(parsed.tile);
    for (uint16_t edges : {0, 15})
    {
        TileDesc tile = parsed.tile;
        tile.edges = edges;
        for (const TerrainTile* terrain : {static_cast<const TerrainTile*>(&flat), &hilly})
        {
            // Terrain cuts features to its own grid and builds no walls or lines: one edge case
            // suffices there.
            if (terrain == &hilly && edges == 0)
                continue;
            TileMesh* mesh = TilerBuildTile(pool, request, tile, parsed, *terrain);
            if (mesh)
            {
                EXPECT_TRUE(IsSoundMesh(*mesh)) << "edges " << edges << (terrain == &hilly ? " on terrain" : "");
            }
            pool.Release(mesh);
        }
    }
    EXPECT_EQ(pool.Head() & TileMeshPool::indexMask, freeHead) << "every mesh is back in the pool";
}

// The terrain block of a decoded height map, with every skirt, checked.
inline void ExpectSoundTerrain(const Heightmap& map, float extrusion = 2.0f)
{
    TerrainTile terrain;
    terrain.tile.Init(4823, 6160, 14);
    terrain.tile.edges = 15;
    terrain.heightmap = map;
    SceneDesc scene;
    scene.terrain.includeBase = true;
    scene.terrain.extrusion = extrusion;
    CheckRequest().SetScene(scene);
    TileMesh* mesh = TilerBuildTerrainTile(CheckPool(), CheckRequest(), terrain.tile, terrain);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(IsSoundMesh(*mesh));
    CheckPool().Release(mesh);
}
