/*
 * Checks how tiles of a grid are fitted into a shared scene square and how a tile mesh is split
 * among scene meshes by material. The first test takes the scale from the grid's size and feeds it
 * to the vertex placement, comparing corners, shared edges and heights. The second builds one mesh
 * by hand, appends it to an empty scene and inspects the resulting vertices, normals and
 * materials. Both allow for the constant lift that placement adds to y.
 */
#include "ui/tile_placement.h"

#include <gtest/gtest.h>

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

// Compares with an absolute tolerance per axis, since scaled positions need not be exact; the
// label tells which case failed.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& label)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6f) << label;
    EXPECT_NEAR(actual.y, expected.y, 1e-6f) << label;
    EXPECT_NEAR(actual.z, expected.z, 1e-6f) << label;
}

// Each triangle gets three vertices of its own, even where corners coincide. In a mesh built by
// these calls alone, index position and vertex number therefore agree, and the part ranges below
// rely on that.
void AddTriangle(TileMesh& mesh, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& normal)
{
    const uint32_t first = static_cast<uint32_t>(mesh.positions.Count());
    for (const glm::vec3& p : {a, b, c})
    {
        mesh.AppendPosition(p);
        mesh.AppendNormal(normal);
    }
    for (uint32_t i = 0; i < 3; ++i)
        mesh.AppendIndex(first + i);
}

// Both end values are exclusive: 0 to 3 covers entries 0, 1 and 2.
TileMeshPart Part(const SceneDesc::MaterialDesc& material, uint32_t firstIndex, uint32_t endIndex,
                  uint32_t firstVertex, uint32_t endVertex)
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
    // The longer side sets the scale whichever axis it is on, and an empty grid gets 1 instead of
    // a division by zero.
    EXPECT_FLOAT_EQ(TilePlacementScale(4, 2), 0.25f);
    EXPECT_FLOAT_EQ(TilePlacementScale(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(TilePlacementScale(0, 0), 1.0f);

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
    // Four triangles gave the mesh 12 vertices, so 11 is the highest valid index.
    mesh.AppendIndex(99);
    mesh.AppendPart(Part(red, 0, 3, 0, 3));
    mesh.AppendPart(Part(blue, 3, 6, 3, 6));
    // An empty vertex range is skipped even though it names indices.
    mesh.AppendPart(Part(blue, 6, 9, 6, 6));
    // The same material again shares the red scene mesh; the bad triangle is dropped.
    mesh.AppendPart(Part(red, 9, 15, 9, 12));

    Scene scene;
    // Column 1, row 0 at scale 0.5 is the right half of a two-tile-wide grid.
    AppendTileMesh(scene, mesh, 1, 0, 0.5f);
    ASSERT_EQ(scene.meshes.size(), 2u);
    const SceneMesh* redMesh = scene.meshes[0];
    const SceneMesh* blueMesh = scene.meshes[1];
    EXPECT_EQ(redMesh->material.albedo, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(redMesh->material.param, glm::vec3(0.5f, 0.25f, 0.0f));
    EXPECT_EQ(blueMesh->material.param, glm::vec3(0.0f, 1.0f, 0.0f));
    // Three vertices come from indices 0 to 2 and three from 9 to 11.
    ASSERT_EQ(redMesh->vertices.size(), 6u);
    ASSERT_EQ(blueMesh->vertices.size(), 3u);
    ASSERT_EQ(redMesh->normals.size(), 6u);
    // Local x of -1 in column 1 becomes -1 + 0.5 * (2 * 1 + 1 - 1) = 0.
    ExpectNear(redMesh->vertices[0], {0.0f, kTileLift, -1.0f}, "first red vertex");
    ExpectNear(blueMesh->vertices[2], {1.0f, 0.5f + kTileLift, 0.0f}, "last blue vertex");
    // Normals are copied as they are, neither scaled nor moved.
    EXPECT_EQ(blueMesh->normals[0], tilted);
    EXPECT_EQ(redMesh->normals[5], up);
}
