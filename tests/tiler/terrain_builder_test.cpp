#include "mesh_check.h"
#include "support/png.h"
#include "tiler/terrain_builder.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// A terrain tile whose height in metres is column + 10 x row (plus the base).
TerrainTile MakeTerrain(uint32_t x, int size, int base = 0)
{
    TerrainTile terrain;
    terrain.tile.Init(x, 6160, 14);
    std::vector<uint8_t> png = EncodePng(
        size, size, [base](int column, int row, uint8_t* rgba) { TerrariumColour(base + column + 10 * row, rgba); });
    EXPECT_TRUE(ParseTerrainTile(png, terrain.tile, terrain));
    return terrain;
}

class Terrain : public ::testing::Test
{
protected:
    void SetUp() override { pool->Init(); }

    TileMesh* Build(TerrainTile& terrain, uint16_t edges, float extrusion = 2.0f, bool includeBase = true)
    {
        SceneDesc scene;
        scene.terrain.enabled = true;
        scene.terrain.includeBase = includeBase;
        scene.terrain.extrusion = extrusion;
        scene.terrain.material.albedo = glm::vec3(0.25f, 0.5f, 0.75f);
        request.SetScene(scene);
        TileDesc tile = terrain.tile;
        tile.edges = edges;
        TileMesh* mesh = TilerBuildTerrainTile(*pool, request, tile, terrain);
        if (mesh)
        {
            EXPECT_TRUE(IsSoundMesh(*mesh));
        }
        return mesh;
    }

    std::unique_ptr<TileMeshPool> pool = std::make_unique<TileMeshPool>();
    TilerState request{Settings{}};
};
} // namespace

TEST_F(Terrain, CountsSkirtsAndOnePart)
{
    TerrainTile terrain = MakeTerrain(4823, 256);
    TileMesh* mesh = Build(terrain, 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->positions.Count(), 393216);
    EXPECT_EQ(mesh->indices.Count(), 393216);
    ASSERT_EQ(mesh->parts.Count(), 1);
    EXPECT_EQ(mesh->parts[0].material.albedo, glm::vec3(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(mesh->parts[0].endIndex, 393216u);
    EXPECT_EQ(mesh->parts[0].endVertex, 393216u);
    for (const glm::vec3& normal : mesh->normals)
        ASSERT_GT(normal.y, 0.0f) << "flat-shaded surface faces up";
    pool->Release(mesh);

    mesh = Build(terrain, ETileEdge::Top | ETileEdge::Left);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->positions.Count(), 393216 + 2 * 256 * 6);
    EXPECT_EQ(mesh->parts[0].endIndex, 393216u + 2 * 256 * 6);
    const float f = 2.0f * terrain.heightmap.heightScale;
    EXPECT_EQ(mesh->positions[393216], glm::vec3(-1.0f, f * terrain.heightmap.Get(0, 0), -1.0f));
    EXPECT_EQ(mesh->normals[393216], glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(mesh->normals[393216 + 256 * 6], glm::vec3(-1.0f, 0.0f, 0.0f));
    // Skirts reach down to sea level.
    EXPECT_EQ(mesh->positions[393216 + 1].y, 0.0f);
    pool->Release(mesh);
}

TEST_F(Terrain, GridReachesTheFarEdgesWithTheLastHeights)
{
    TerrainTile terrain = MakeTerrain(4823, 4);
    TileMesh* mesh = Build(terrain, ETileEdge::Right | ETileEdge::Bottom);
    ASSERT_NE(mesh, nullptr);
    const Heightmap& map = terrain.heightmap;
    const float f = 2.0f * map.heightScale;
    // Cell (3, 3) is the last of the surface; its second triangle's middle corner is (1, h(3, 3), 1).
    EXPECT_EQ(mesh->positions[15 * 6 + 4], glm::vec3(1.0f, f * map.Get(3, 3), 1.0f));
    // The cell records hold metres on the unit grid, as the features sample them.
    ASSERT_NE(map.cells, nullptr);
    EXPECT_EQ(map.cells[0].vertices[0], glm::vec3(0.0f, map.Get(0, 1), 0.25f));
    EXPECT_EQ(map.cells[15].vertices[4], glm::vec3(1.0f, map.Get(3, 3), 1.0f));
    // 16 cells, then the right and the bottom skirt of 4 segments each.
    ASSERT_EQ(mesh->positions.Count(), 16 * 6 + 2 * 4 * 6);
    EXPECT_EQ(mesh->positions[96], glm::vec3(1.0f, f * map.Get(3, 0), -1.0f));
    EXPECT_EQ(mesh->normals[96], glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(mesh->positions[96 + 24], glm::vec3(-1.0f, f * map.Get(0, 3), 1.0f));
    EXPECT_EQ(mesh->normals[96 + 24], glm::vec3(0.0f, 0.0f, -1.0f));
    pool->Release(mesh);
}

TEST_F(Terrain, NoExtrusionIsFlat)
{
    TerrainTile terrain = MakeTerrain(4823, 8, 500);
    TileMesh* mesh = Build(terrain, 15, 0.0f);
    ASSERT_NE(mesh, nullptr);
    for (int64_t i = 0; i < mesh->positions.Count(); ++i)
        ASSERT_EQ(mesh->positions[i].y, 0.0f) << i;
    for (int64_t i = 0; i < 8 * 8 * 6; ++i)
        ASSERT_EQ(mesh->normals[i], glm::vec3(0.0f, 1.0f, 0.0f)) << i;
    pool->Release(mesh);
}

TEST_F(Terrain, BaseLeftOutGivesNoMeshAndNoCells)
{
    TerrainTile terrain = MakeTerrain(4823, 8);
    const uint64_t head = pool->Head();
    EXPECT_EQ(Build(terrain, 15, 2.0f, false), nullptr);
    EXPECT_EQ(pool->Head(), head) << "no mesh was taken";
    EXPECT_EQ(terrain.heightmap.cells, nullptr);
    EXPECT_EQ(terrain.heightmap.SampleNearest(0.5f, 0.5f, 1.0f), 0.0f) << "features are not lifted";
}

TEST_F(Terrain, StitchedNeighboursMeetAtTheSeam)
{
    // Different heights on both sides of the shared edge until the seam pass evens them out.
    TerrainTile left = MakeTerrain(4823, 8, 100);
    TerrainTile right = MakeTerrain(4824, 8, 300);
    StitchTerrainPair(left, right);
    StitchTerrainPair(right, left);
    TileMesh* a = Build(left, 0);
    ASSERT_NE(a, nullptr);
    TileMesh* b = Build(right, 0);
    ASSERT_NE(b, nullptr);
    // Every vertex on the left tile's x = 1 edge has a twin at x = -1 on the right tile, along
    // the same z and at the same height.
    int twins = 0;
    for (const glm::vec3& p : a->positions)
    {
        if (p.x != 1.0f)
            continue;
        bool found = false;
        for (const glm::vec3& q : b->positions)
            found = found || (q.x == -1.0f && q.z == p.z && q.y == p.y);
        EXPECT_TRUE(found) << p.z;
        ++twins;
    }
    EXPECT_GT(twins, 8);
    pool->Release(a);
    pool->Release(b);
}
