/*
 * Checks how tile meshes are placed in a scene: first the scale and position of single vertices,
 * then the copying of whole meshes into one scene mesh per material. Helpers build tile meshes
 * whose parts name ranges of indices and vertices. The last test computes its expected vertices
 * with the same placement function that the first test pins down, so it checks order and
 * completeness rather than the arithmetic.
 */
#include "ui/state/tile_placement.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
struct PlacementCase
{
    glm::vec3 local;
    int column;
    int row;
    glm::vec3 expected;
};

// The label names the failing case, since the reported line would be the same for each caller.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& label)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6f) << label;
    EXPECT_NEAR(actual.y, expected.y, 1e-6f) << label;
    EXPECT_NEAR(actual.z, expected.z, 1e-6f) << label;
}

void AddTriangle(TileMesh& mesh, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& normal)
{
    // Read before anything is appended, so it is the index of this triangle's first vertex.
    const uint32_t first = static_cast<uint32_t>(mesh.positions.Count());
    for (const glm::vec3& p : {a, b, c})
    {
        mesh.AppendPosition(p);
        mesh.AppendNormal(normal);
    }
    // Vertices are not shared between triangles, so indices and positions both grow by three and
    // the part ranges can be counted in steps of three.
    for (uint32_t i = 0; i < 3; ++i)
        mesh.AppendIndex(first + i);
}

// Both ranges are half open: 0 to 3 covers the first triangle, and equal ends mean an empty range.
TileMeshPart Part(const SceneDesc::MaterialDesc& material, uint32_t firstIndex, uint32_t endIndex, uint32_t firstVertex,
                  uint32_t endVertex)
{
    TileMeshPart part;
    part.material = material;
    part.firstIndex = firstIndex;
    part.endIndex = endIndex;
    part.firstVertex = firstVertex;
    part.endVertex = endVertex;
    return part;
}
} // namespace

TEST(TilePlacement, TallGridSpansMinusOneToOneAlongZAndStartsAtMinusOneAlongX)
{
    // Two columns, four rows: the scale is 1/4.
    const float s = TilePlacementScale(2, 4);
    EXPECT_FLOAT_EQ(s, 0.25f);
    // The longer side sets the scale whichever way the grid lies, and an empty grid gives 1
    // instead of dividing by zero.
    EXPECT_FLOAT_EQ(TilePlacementScale(4, 2), 0.25f);
    EXPECT_FLOAT_EQ(TilePlacementScale(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(TilePlacementScale(0, 0), 1.0f);

    // On the ground axes the expected value is -1 + scale * (2 * column + 1 + local). For column 1
    // and local x 1 that is -1 + 0.25 * 4 = 0; row 3 with local z 1 gives -1 + 0.25 * 8 = 1.
    const std::vector<PlacementCase> cases = {
        // The grid's corners: x from -1 to 0 (the shorter side), z from -1 to 1.
        {{-1.0f, 0.0f, -1.0f}, 0, 0, {-1.0f, kTileLift, -1.0f}},
        {{1.0f, 0.0f, 1.0f}, 1, 3, {0.0f, kTileLift, 1.0f}},
        {{1.0f, 0.0f, -1.0f}, 1, 0, {0.0f, kTileLift, -1.0f}},
        {{-1.0f, 0.0f, 1.0f}, 0, 3, {-1.0f, kTileLift, 1.0f}},
        // Neighbouring tiles meet: the right edge of column 0 is the left edge of column 1.
        {{1.0f, 0.0f, 0.0f}, 0, 1, {-0.5f, kTileLift, -0.25f}},
        {{-1.0f, 0.0f, 0.0f}, 1, 1, {-0.5f, kTileLift, -0.25f}},
        // Heights scale like the ground axes.
        {{0.0f, 2.0f, 0.0f}, 0, 2, {-0.75f, 0.5f + kTileLift, 0.25f}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        ExpectNear(PlaceTileVertex(cases[i].local, cases[i].column, cases[i].row, s), cases[i].expected,
                   "case " + std::to_string(i));
}

TEST(TilePlacement, MeshPartsGoToTheSceneMeshOfTheirMaterial)
{
    SceneDesc::MaterialDesc red(glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(0.0f), 0.5f, 0.25f);
    SceneDesc::MaterialDesc blue(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f), 0.0f, 1.0f);
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    const glm::vec3 tilted(0.0f, 0.6f, 0.8f);

    TileMesh mesh;
    AddTriangle(mesh, {-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, up);
    AddTriangle(mesh, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, tilted);
    AddTriangle(mesh, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, up);
    AddTriangle(mesh, {-1, 0, 1}, {1, 0, 1}, {-1, 0, -1}, up);
    // A triangle naming a position the mesh does not have.
    mesh.AppendIndex(0);
    mesh.AppendIndex(1);
    // The mesh has 12 positions, so index 99 lies outside it and the whole triangle has to go.
    mesh.AppendIndex(99);
    mesh.AppendPart(Part(red, 0, 3, 0, 3));
    mesh.AppendPart(Part(blue, 3, 6, 3, 6));
    // An empty vertex range is skipped even though it names indices.
    mesh.AppendPart(Part(blue, 6, 9, 6, 6));
    // The same material again shares the red scene mesh; the bad triangle is dropped.
    mesh.AppendPart(Part(red, 9, 15, 9, 12));

    Scene scene;
    AppendTileMesh(scene, mesh, 1, 0, 0.5f);
    ASSERT_EQ(scene.meshes.size(), 2u);
    const SceneMesh* redMesh = scene.meshes[0].get();
    const SceneMesh* blueMesh = scene.meshes[1].get();
    EXPECT_EQ(redMesh->material.albedo, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(redMesh->material.param, glm::vec3(0.5f, 0.25f, 0.0f));
    EXPECT_EQ(blueMesh->material.param, glm::vec3(0.0f, 1.0f, 0.0f));
    // Red gets the first and fourth triangles, six vertices. Blue keeps three, because its second
    // part has no vertices.
    ASSERT_EQ(redMesh->vertices.size(), 6u);
    ASSERT_EQ(blueMesh->vertices.size(), 3u);
    ASSERT_EQ(redMesh->normals.size(), 6u);
    // Column 1 at scale 0.5 puts local x -1 at -1 + 0.5 * 2 = 0.
    ExpectNear(redMesh->vertices[0], {0.0f, kTileLift, -1.0f}, "first red vertex");
    ExpectNear(blueMesh->vertices[2], {1.0f, 0.5f + kTileLift, 0.0f}, "last blue vertex");
    EXPECT_EQ(blueMesh->normals[0], tilted);
    // Normals are copied as they are; the scale applies to positions alone.
    EXPECT_EQ(redMesh->normals[5], up);
}

// Enough triangles for the copy to run over threads, in runs that split the large parts; every
// 5000th triangle names a missing position. The scene meshes must read as tile after tile.
TEST(TilePlacement, ManyTilesFillTheirMeshesInTileOrder)
{
    const SceneDesc::MaterialDesc red(glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(0.0f), 0.0f, 1.0f);
    const SceneDesc::MaterialDesc blue(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f), 0.0f, 1.0f);
    struct TileCase
    {
        int column;
        int row;
        int redTriangles;
        int blueTriangles;
    };
    // The first tile has both materials, red first, which fixes the order of the scene meshes. The
    // others lack one material each.
    const std::vector<TileCase> cases = {{0, 0, 20000, 10}, {1, 0, 0, 300}, {1, 1, 17000, 0}};
    const float scale = 0.5f;

    std::vector<std::unique_ptr<TileMesh>> meshes;
    std::vector<PlacedTileMesh> tiles;
    // Index 0 collects red and index 1 blue, matching that order.
    std::vector<glm::vec3> expected[2];
    std::vector<glm::vec3> expectedNormals[2];
    for (const TileCase& tile : cases)
    {
        // Held by pointer, so the addresses kept in the tile list stay valid while this vector
        // grows.
        meshes.push_back(std::make_unique<TileMesh>());
        TileMesh& mesh = *meshes.back();
        const int counts[2] = {tile.redTriangles, tile.blueTriangles};
        for (int m = 0; m < 2; ++m)
        {
            const uint32_t firstIndex = static_cast<uint32_t>(mesh.indices.Count());
            const uint32_t firstVertex = static_cast<uint32_t>(mesh.positions.Count());
            for (int t = 0; t < counts[m]; ++t)
            {
                const float x = 0.001f * static_cast<float>(t % 1000);
                const float z = 0.01f * static_cast<float>(t / 1000);
                // Three alternating normals make a triangle copied to the wrong place visible.
                const glm::vec3 normal(0.0f, 1.0f, static_cast<float>(t % 3));
                AddTriangle(mesh, {x, 0, z}, {x, 0.5f, z}, {x + 0.001f, 0, z}, normal);
                if (t % 5000 == 4999)
                {
                    // Spoils the middle index of the triangle just added. Its vertices stay in the
                    // part's range, so the copy must skip them; 20000 triangles lose four this
                    // way.
                    mesh.indices[mesh.indices.Count() - 2] = 1u << 30;
                    continue;
                }
                for (int64_t k = mesh.positions.Count() - 3; k < mesh.positions.Count(); ++k)
                {
                    expected[m].push_back(PlaceTileVertex(mesh.positions[k], tile.column, tile.row, scale));
                    expectedNormals[m].push_back(normal);
                }
            }
            // A material without triangles gets no part at all.
            if (counts[m] > 0)
                mesh.AppendPart(Part(m == 0 ? red : blue, firstIndex, static_cast<uint32_t>(mesh.indices.Count()),
                                     firstVertex, static_cast<uint32_t>(mesh.positions.Count())));
        }
        tiles.push_back({&mesh, tile.column, tile.row});
    }

    // In one call, and in two, the second appending to meshes that already hold triangles.
    for (size_t split : {tiles.size(), size_t{1}})
    {
        Scene scene;
        AppendTileMeshes(scene, std::vector<PlacedTileMesh>(tiles.begin(), tiles.begin() + split), scale);
        AppendTileMeshes(scene, std::vector<PlacedTileMesh>(tiles.begin() + split, tiles.end()), scale);
        ASSERT_EQ(scene.meshes.size(), 2u);
        for (size_t m = 0; m < 2; ++m)
        {
            EXPECT_EQ(scene.meshes[m]->vertices, expected[m]) << "mesh " << m << ", split " << split;
            EXPECT_EQ(scene.meshes[m]->normals, expectedNormals[m]) << "mesh " << m << ", split " << split;
        }
    }
}
