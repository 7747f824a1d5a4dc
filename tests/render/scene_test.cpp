#include "render/scene.h"

#include "support/capture.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
const Material kGroundMaterial{};

Material Coloured(float r, float g, float b)
{
    Material material;
    material.albedo = glm::vec3(r, g, b);
    return material;
}

// The ground plane as the shell adds it to every scene.
void AddGroundPlane(Scene& scene)
{
    SceneMesh* ground = scene.AddMesh(kGroundMaterial);
    ground->vertices = {{-1000, 0, -1000}, {-1000, 0, 1000}, {1000, 0, 1000},
                        {-1000, 0, -1000}, {1000, 0, 1000},  {1000, 0, -1000}};
    ground->normals.assign(6, glm::vec3(0, 1, 0));
    ground->isGround = 1;
}

void AddTriangle(SceneMesh& mesh, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    mesh.vertices.insert(mesh.vertices.end(), {a, b, c});
    const glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
    mesh.normals.insert(mesh.normals.end(), {n, n, n});
}

int TreeDepth(const Bvh& bvh, int node = 0)
{
    const BvhNode& n = bvh.nodes[static_cast<size_t>(node)];
    return n.isLeaf ? 0 : 1 + std::max(TreeDepth(bvh, n.left), TreeDepth(bvh, n.right));
}

// Depth of a mesh tree below the record of that handle, read from the packed records (a built
// scene keeps no mesh tree of its own).
int RecordDepth(const BvhTranslator& bvh, int32_t handle)
{
    if (handle < 0)
        return 0; // a mesh leaf
    const glm::ivec4* record = &bvh.nodes[static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(handle)];
    return 1 + std::max(RecordDepth(bvh, record[0].w), RecordDepth(bvh, record[1].w));
}

int MeshTreeDepth(const Scene& scene, size_t mesh)
{
    return RecordDepth(scene.bvhTranslator, scene.bvhTranslator.meshRootHandles[mesh]);
}

// Deepest stack the shaders' traversal can need: bottom marker, top-level path, mesh marker,
// mesh path.
int WorstStack(const Scene& scene)
{
    int meshDepth = 0;
    for (size_t mesh = 0; mesh < scene.meshes.size(); ++mesh)
        meshDepth = std::max(meshDepth, MeshTreeDepth(scene, mesh));
    return 2 + TreeDepth(*scene.topLevelBvh) + meshDepth;
}

struct BruteHit
{
    float distance = std::numeric_limits<float>::infinity();
    std::vector<float> perInstance;
};

// Every instance's triangles as its mesh holds them before the build, which gives the meshes'
// arrays back once packed: the oracle's own copy.
using Soup = std::vector<std::vector<glm::vec3>>;

Soup TrianglesOf(const Scene& scene)
{
    Soup soup;
    for (const MeshInstance& instance : scene.instances)
        soup.push_back(scene.meshes[static_cast<size_t>(instance.meshIndex)]->vertices);
    return soup;
}

BruteHit BruteForce(const Soup& soup, const glm::vec3& origin, const glm::vec3& direction, float maxDistance)
{
    BruteHit hit;
    hit.perInstance.assign(soup.size(), std::numeric_limits<float>::infinity());
    for (size_t i = 0; i < soup.size(); ++i)
    {
        const std::vector<glm::vec3>& vertices = soup[i];
        for (size_t v = 0; v + 2 < vertices.size(); v += 3)
        {
            float distance = 0.0f;
            if (IntersectTriangle(origin, direction, vertices[v], vertices[v + 1], vertices[v + 2], maxDistance,
                                  distance))
            {
                hit.perInstance[i] = std::min(hit.perInstance[i], distance);
                hit.distance = std::min(hit.distance, distance);
            }
        }
    }
    return hit;
}

void ExpectSameNearestHit(const Scene& scene, const Soup& soup, const glm::vec3& origin, const glm::vec3& direction,
                          const std::string& what)
{
    const float maxDistance = 1e6f;
    const SceneHit hit = scene.Intersect(origin, direction, maxDistance);
    const BruteHit brute = BruteForce(soup, origin, direction, maxDistance);
    if (std::isinf(brute.distance))
    {
        EXPECT_EQ(hit.instanceIndex, -1) << what;
        return;
    }
    ASSERT_GE(hit.instanceIndex, 0) << what << " missed a hit at " << brute.distance;
    EXPECT_FLOAT_EQ(hit.distance, brute.distance) << what;
    // Another instance may lie at the very same distance; the one reported must reach it.
    EXPECT_FLOAT_EQ(brute.perInstance[static_cast<size_t>(hit.instanceIndex)], brute.distance) << what;
}
} // namespace

TEST(Scene, StartUpSceneHoldsTheGroundPlaneOnly)
{
    Scene scene;
    AddGroundPlane(scene);
    LogCapture log;
    ASSERT_TRUE(scene.Build());

    ASSERT_EQ(scene.meshes.size(), 1u);
    ASSERT_EQ(scene.materials.size(), 1u);
    ASSERT_EQ(scene.instances.size(), 1u);
    EXPECT_EQ(scene.verticesWidth, 3);
    EXPECT_EQ(scene.verticesHeight, 3);
    EXPECT_EQ(scene.bvhTranslator.width, 1);
    EXPECT_EQ(scene.bvhTranslator.topLevelIndex, 1);
    EXPECT_EQ(scene.bvhTranslator.topBVHIndex, 1 | kInstanceRecordFlag);

    // The triangles in leaf order, which for the ground is its own; nothing follows in a leaf.
    ASSERT_EQ(scene.vertices.size(), 9u);
    EXPECT_EQ(scene.vertices[5], glm::vec4(1000, 0, -1000, 0));
    EXPECT_EQ(scene.vertices[3].w, 0.0f);
    EXPECT_EQ(scene.vertices[6], glm::vec4(0));
    EXPECT_EQ(scene.normals[5], glm::vec3(0, 1, 0));
    EXPECT_EQ(scene.normals[8], glm::vec3(0));

    // Record 0, the mesh root, holds both leaves (triangles 0 and 1) and their boxes; record 1 is
    // the instance; records 2 and 3 are padding.
    const glm::vec3 low(-1000, 0, -1000), high(1000, 0, 1000);
    const std::vector<glm::ivec4> texels = {CornerTexel(low, MeshLeafHandle(0)),
                                            CornerTexel(high, MeshLeafHandle(1)),
                                            CornerTexel(low, 0),
                                            CornerTexel(high, 0),
                                            {0, 0, -1, 0},
                                            {0, 0, 0, 0},
                                            {0, 0, 0, 0},
                                            {0, 0, 0, 0}};
    ASSERT_EQ(scene.bvhTranslator.nodes.size(), 16u);
    EXPECT_EQ(std::vector<glm::ivec4>(scene.bvhTranslator.nodes.begin(), scene.bvhTranslator.nodes.begin() + 8),
              texels);
    EXPECT_EQ(std::vector<glm::ivec4>(scene.bvhTranslator.nodes.begin() + 8, scene.bvhTranslator.nodes.end()),
              std::vector<glm::ivec4>(8, glm::ivec4(0)));
    EXPECT_EQ(scene.bounds.min, glm::vec3(-1000, 0, -1000));

    const char* expected[][2] = {
        {"Building mesh BVHs\n", "src/render/scene.cpp"},    {"BVH texture width 4\n", "src/render/bvh_translator.cpp"},
        {"Building scene BVH\n", "src/render/scene.cpp"},    {"Vertices texture 3 x 3\n", "src/render/scene.cpp"},
        {"Normals texture 3 x 3\n", "src/render/scene.cpp"}, {"Bvh texture width 4\n", "src/render/scene.cpp"},
    };
    ASSERT_EQ(log.entries.size(), 6u) << log.Text();
    for (size_t i = 0; i < log.entries.size(); ++i)
    {
        EXPECT_EQ(log.entries[i].text, expected[i][0]);
        EXPECT_EQ(log.entries[i].path, expected[i][1]);
        EXPECT_EQ(log.entries[i].level, static_cast<int>(ELogLevel::Info));
    }

    const SceneHit down = scene.Intersect({3, 10, 4}, {0, -1, 0}, 1e6f);
    EXPECT_EQ(down.instanceIndex, 0);
    EXPECT_FLOAT_EQ(down.distance, 10.0f);
    EXPECT_EQ(scene.Intersect({3, 10, 4}, {0, 1, 0}, 1e6f).instanceIndex, -1);
    EXPECT_EQ(scene.Intersect({3, 2e6f, 4}, {0, -1, 0}, 1e6f).instanceIndex, -1) << "beyond the maximum distance";
}

TEST(Scene, MaterialsGroupTrianglesIntoMeshes)
{
    Scene scene;
    AddGroundPlane(scene);
    SceneMesh* red = scene.GetMeshForMaterial(Coloured(1, 0, 0));
    EXPECT_EQ(scene.GetMeshForMaterial(Coloured(1, 0, 0)), red);
    EXPECT_EQ(scene.meshes.size(), 2u);

    // Terrain carries the ground's material: its own mesh, the ground's material index.
    SceneMesh* terrain = scene.GetMeshForMaterial(kGroundMaterial);
    EXPECT_NE(terrain, scene.meshes[0].get());
    EXPECT_EQ(scene.GetMeshForMaterial(kGroundMaterial), terrain);
    ASSERT_EQ(scene.instances.size(), 3u);
    EXPECT_EQ(scene.instances[2].meshIndex, 2);
    EXPECT_EQ(scene.instances[2].materialIndex, 0);
    EXPECT_EQ(scene.materials.size(), 2u);

    Material spare = Coloured(1, 0, 0);
    spare.param.z = 7.0f;
    EXPECT_EQ(scene.AddMaterial(spare), 1);
    Material emissive = Coloured(1, 0, 0);
    emissive.emission.y = 0.5f;
    EXPECT_EQ(scene.AddMaterial(emissive), 2);
    Material nan = Coloured(1, 0, 0);
    nan.param.x = std::nanf("");
    EXPECT_EQ(scene.AddMaterial(nan), 3);
    EXPECT_EQ(scene.AddMaterial(nan), 4) << "a NaN material equals nothing";
}

TEST(Scene, EmptySceneBuildsNothing)
{
    Scene scene;
    LogCapture log;
    EXPECT_TRUE(scene.Build());
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(scene.verticesWidth, 0);
    EXPECT_EQ(scene.Intersect({0, 1, 0}, {0, -1, 0}, 1e6f).instanceIndex, -1);
}

TEST(Scene, MeshesWithoutATriangleAreDropped)
{
    Scene scene;
    AddGroundPlane(scene);
    SceneMesh* stub = scene.GetMeshForMaterial(Coloured(1, 0, 0));
    stub->vertices = {{0, 0, 0}, {1, 1, 1}};
    stub->normals = {{0, 1, 0}, {0, 1, 0}};
    SceneMesh* blue = scene.GetMeshForMaterial(Coloured(0, 0, 1));
    AddTriangle(*blue, {0, 1, 0}, {1, 1, 0}, {0, 1, 1});
    LogCapture log;
    ASSERT_TRUE(scene.Build());
    ASSERT_EQ(scene.meshes.size(), 2u);
    EXPECT_EQ(scene.meshes[1].get(), blue);
    ASSERT_EQ(scene.instances.size(), 2u);
    EXPECT_EQ(scene.instances[1].meshIndex, 1);
    EXPECT_EQ(scene.instances[1].materialIndex, 2);
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Warning));
    EXPECT_EQ(scene.Intersect({0.2f, 5, 0.2f}, {0, -1, 0}, 1e6f).instanceIndex, 1);
}

TEST(Scene, RefusesArraysWiderThanTheTextureLimit)
{
    struct Case
    {
        int maxTextureSize;
        int meshes;
        int trianglesPerMesh;
        const char* message;
    };
    // The ground plus m meshes of t triangles. The BVH texture holds four texels per interior node
    // or instance (at most 1 + 9 + 9 + 2 x 3 = 25 records for m = 2, t = 10: 8 texels a row at a
    // limit of 11, so 13 rows), the materials three texels per material (9 for m = 2).
    const Case cases[] = {
        {2, 1, 1, "Scene too large: BVH texture 4 x 6 exceeds 2\n"},
        {11, 2, 10, "Scene too large: BVH texture 8 x 13 exceeds 11\n"},
        {8, 2, 1, "Scene too large: Materials texture 9 x 1 exceeds 8\n"},
    };
    for (const Case& c : cases)
    {
        Scene scene;
        AddGroundPlane(scene);
        for (int m = 0; m < c.meshes; ++m)
            for (int t = 0; t < c.trianglesPerMesh; ++t)
                AddTriangle(*scene.GetMeshForMaterial(Coloured(0.5f, 0.1f * static_cast<float>(m), 0)), {0, 1, 0},
                            {1, 1, 0}, {0, 1, 1});
        LogCapture log;
        EXPECT_FALSE(scene.Build(c.maxTextureSize)) << c.message;
        ASSERT_EQ(log.entries.size(), 1u) << log.Text();
        EXPECT_EQ(log.entries[0].text, c.message);
        EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Error));
        EXPECT_EQ(scene.verticesWidth, 0);
        EXPECT_TRUE(scene.bvhTranslator.nodes.empty());
        EXPECT_EQ(scene.Intersect({0.2f, 5, 0.2f}, {0, -1, 0}, 1e6f).instanceIndex, -1);
    }
    // The vertex texture holds fewer texels per triangle than the BVH texture per record, so a
    // scene's BVH meets the limit first; the vertices are checked all the same.
    EXPECT_EQ(SceneArraysMisfit(13, 0, 0, 1, 10), "");
    EXPECT_EQ(SceneArraysMisfit(30, 0, 0, 1, 10), "Vertices texture 6 x 16 exceeds 10");
}

// A limit below the square the arrays would take: the BVH texture is narrower than a square and
// taller than wide, and the traversal finds the same hits through it.
TEST(Scene, ArraysPastOneSideOfASmallTextureLimitTraverseAsBefore)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    auto point = [&](float scale) { return glm::vec3(unit(random), unit(random), unit(random)) * scale; };
    // About 1,800 records would take a square 128 texels wide; 120 leaves them 64 wide, 114 tall.
    const int32_t limit = 120;
    Scene scene;
    AddGroundPlane(scene);
    for (int m = 0; m < 3; ++m)
    {
        SceneMesh* mesh = scene.GetMeshForMaterial(Coloured(0.2f * static_cast<float>(m), 0.5f, 0.5f));
        for (int t = 0; t < 600; ++t)
        {
            const glm::vec3 a = point(10.0f);
            AddTriangle(*mesh, a, a + point(1.0f), a + point(1.0f));
        }
    }
    const Soup soup = TrianglesOf(scene);
    ASSERT_TRUE(scene.Build(limit));
    const BvhTranslator& bvh = scene.bvhTranslator;
    EXPECT_LE(kNodeRecordTexels * bvh.width, limit);
    EXPECT_LE(bvh.rows, limit);
    EXPECT_GT(bvh.rows, kNodeRecordTexels * bvh.width) << "taller than wide: the width is at the limit";
    EXPECT_LE(scene.verticesWidth, limit);
    EXPECT_LE(scene.verticesHeight, limit);
    EXPECT_EQ(scene.vertices.size(), static_cast<size_t>(scene.verticesWidth) * scene.verticesHeight);

    LogCapture log;
    for (int r = 0; r < 300; ++r)
        ExpectSameNearestHit(scene, soup, point(12.0f), glm::normalize(point(2.0f)), "ray " + std::to_string(r));
    EXPECT_TRUE(log.entries.empty()) << log.Text();
}

TEST(Scene, CapacityGrowsWithBothSidesOfTheTextureLimit)
{
    // A square texture of side s holds about s x s / 4 records of four texels: the capacity is a
    // quarter of the texels, not one side's worth of rows.
    for (int32_t limit : {1024, 4096, 8192, 16384})
    {
        const int64_t capacity = MaxSceneTriangles(limit);
        const int64_t texels = int64_t{limit} * limit;
        EXPECT_GE(capacity, texels / 4 - limit) << limit;
        EXPECT_LE(capacity, texels / 4) << limit;
    }
    EXPECT_GE(MaxSceneTriangles(16384), 18100000) << "a 24 x 24 grid of a dense city fits";
}

// Buffer textures are read by a texel's number: their rows are bounded by nothing but the texels
// of one buffer, so the capacity is a quarter of those, beyond a square of the texture side, and a
// refusal names the buffer.
TEST(Scene, BufferArraysCountTexelsRatherThanRows)
{
    struct Case
    {
        ArrayLimit limit;
        int64_t atLeast;
        int64_t atMost;
    };
    const Case cases[] = {
        // The last round's square rule held 23.7 million at a side of 11,585.
        {ArrayLimit(16384, int64_t{1} << 27), (int64_t{1} << 25) - 16384, int64_t{1} << 25},
        {ArrayLimit(64, 64 * 64 * 16), 64 * 64 * 4 - 64, 64 * 64 * 4},
        // A buffer smaller than a square of the side bounds the scene below the texture's capacity.
        {ArrayLimit(1024, 1024 * 8), 1024 * 2 - 1024, 1024 * 2},
    };
    for (const Case& c : cases)
    {
        const int64_t capacity = MaxSceneTriangles(c.limit);
        EXPECT_GE(capacity, c.atLeast) << c.limit.side << ", " << c.limit.bufferTexels;
        EXPECT_LE(capacity, c.atMost) << c.limit.side << ", " << c.limit.bufferTexels;
    }
    EXPECT_GT(MaxSceneTriangles(ArrayLimit(64, 64 * 64 * 16)), 3 * MaxSceneTriangles(64));
    EXPECT_EQ(SceneArraysMisfit(2000, 2000, 2, 2, ArrayLimit(64, 64 * 64 * 16)), "");
    EXPECT_EQ(SceneArraysMisfit(2000, 2000, 2, 2, ArrayLimit(64, 4096)), "BVH buffer 64 x 126 exceeds 4096 texels");
    EXPECT_EQ(SceneArraysMisfit(2000, 0, 0, 1, ArrayLimit(64, 4096)), "Vertices buffer 48 x 126 exceeds 4096 texels");
    // The materials stay a 2D texture of one row.
    EXPECT_EQ(SceneArraysMisfit(3, 2, 1, 30, ArrayLimit(64, 1 << 20)), "Materials texture 90 x 1 exceeds 64");

    // Built for buffers past one side's rows, the traversal finds the same hits; textures of that
    // side refuse the scene.
    std::mt19937 random(8);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    auto point = [&](float scale) { return glm::vec3(unit(random), unit(random), unit(random)) * scale; };
    auto fill = [&](Scene& scene) {
        random.seed(8);
        AddGroundPlane(scene);
        SceneMesh* mesh = scene.GetMeshForMaterial(Coloured(0.2f, 0.5f, 0.5f));
        for (int t = 0; t < 1800; ++t)
        {
            const glm::vec3 a = point(10.0f);
            AddTriangle(*mesh, a, a + point(1.0f), a + point(1.0f));
        }
    };
    {
        Scene refused;
        fill(refused);
        LogCapture log;
        EXPECT_FALSE(refused.Build(32));
    }
    Scene scene;
    fill(scene);
    const Soup soup = TrianglesOf(scene);
    ASSERT_TRUE(scene.Build(ArrayLimit(32, 32 * 32 * 8)));
    EXPECT_GT(scene.bvhTranslator.rows, 32);
    EXPECT_LE(kNodeRecordTexels * scene.bvhTranslator.width, 32);
    LogCapture log;
    for (int r = 0; r < 200; ++r)
        ExpectSameNearestHit(scene, soup, point(12.0f), glm::normalize(point(2.0f)), "ray " + std::to_string(r));
    EXPECT_TRUE(log.entries.empty()) << log.Text();
}

TEST(Scene, IntersectMatchesBruteForceOnRandomSoups)
{
    for (unsigned seed = 1; seed <= 6; ++seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        auto point = [&](float scale) {
            return glm::vec3(unit(random), unit(random), unit(random)) * scale - glm::vec3(scale * 0.5f);
        };
        Scene scene;
        AddGroundPlane(scene);
        const int materialCount = 1 + static_cast<int>(seed % 5);
        for (int m = 0; m < materialCount; ++m)
        {
            SceneMesh* mesh = scene.GetMeshForMaterial(Coloured(0.1f * static_cast<float>(m), 0.5f, 0.5f));
            const glm::vec3 centre = point(8.0f);
            for (int t = 0; t < 150; ++t)
            {
                const glm::vec3 a = centre + point(2.0f);
                AddTriangle(*mesh, a, a + point(0.8f), a + point(0.8f));
            }
        }
        // A flat mesh: every triangle and the mesh box lie in the plane y = 1.5.
        SceneMesh* flat = scene.GetMeshForMaterial(Coloured(0.9f, 0.9f, 0.1f));
        for (int t = 0; t < 60; ++t)
        {
            glm::vec3 a = point(6.0f), b = a + point(1.0f), c = a + point(1.0f);
            a.y = b.y = c.y = 1.5f;
            AddTriangle(*flat, a, b, c);
        }
        // Axis-aligned quads, whose triangles have flat boxes, on grid coordinates rays can hit exactly.
        SceneMesh* grid = scene.GetMeshForMaterial(Coloured(0.2f, 0.9f, 0.1f));
        for (int i = 0; i < 5; ++i)
        {
            const float x = static_cast<float>(i) - 2.0f;
            AddTriangle(*grid, {x, -1, -1}, {x, 1, -1}, {x, 1, 1});
            AddTriangle(*grid, {x, -1, -1}, {x, 1, 1}, {x, -1, 1});
        }
        const Soup soup = TrianglesOf(scene);
        ASSERT_TRUE(scene.Build());
        ASSERT_LE(WorstStack(scene), 64);

        LogCapture log;
        const glm::vec3 axes[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int r = 0; r < 300; ++r)
        {
            // Origins inside the boxes of the soup, random and axis-parallel directions.
            const glm::vec3 origin = point(10.0f);
            glm::vec3 direction = glm::normalize(point(2.0f));
            ExpectSameNearestHit(scene, soup, origin, direction, "random ray " + std::to_string(r));
            ExpectSameNearestHit(scene, soup, origin, axes[r % 6], "axis ray " + std::to_string(r));
        }
        for (const glm::vec3& axis : axes)
        {
            ExpectSameNearestHit(scene, soup, {-5.5f, 0.25f, 0.25f}, axis, "grid ray");
            ExpectSameNearestHit(scene, soup, {0.3f, 1.5f, 0.2f}, axis, "ray in the flat plane");
            ExpectSameNearestHit(scene, soup, {0.3f, 1.5f + 4.0f, 0.2f}, axis, "ray onto the flat plane");
        }
        EXPECT_TRUE(log.entries.empty()) << log.Text();
        if (HasFailure())
            FAIL() << "seed " << seed;
    }
}

// Large enough that the build runs on its pool and each mesh's arrays are written in many chunks.
TEST(Scene, IntersectMatchesBruteForceOnAPooledBuild)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    auto point = [&](float scale) { return glm::vec3(unit(random), unit(random), unit(random)) * scale; };
    Scene scene;
    AddGroundPlane(scene);
    for (int triangles : {30000, 5000, 1500})
    {
        SceneMesh* mesh = scene.GetMeshForMaterial(Coloured(static_cast<float>(triangles) / 30000.0f, 0.5f, 0.5f));
        for (int t = 0; t < triangles; ++t)
        {
            const glm::vec3 a = point(10.0f);
            AddTriangle(*mesh, a, a + point(0.5f), a + point(0.5f));
        }
    }
    const Soup soup = TrianglesOf(scene);
    ASSERT_TRUE(scene.Build());

    LogCapture log;
    for (int r = 0; r < 200; ++r)
        ExpectSameNearestHit(scene, soup, point(12.0f), glm::normalize(point(2.0f)), "ray " + std::to_string(r));
    EXPECT_TRUE(log.entries.empty()) << log.Text();
}

TEST(Scene, SkewedScenesStayWithinTheTraversalStack)
{
    Scene scene;
    AddGroundPlane(scene);
    // Exponentially spaced boxes defeat midpoint splits at both levels: meshes along x, the
    // triangles of each mesh along z.
    const int meshCount = 40;
    for (int m = 0; m < meshCount; ++m)
    {
        SceneMesh* mesh = scene.GetMeshForMaterial(Coloured(0.01f * static_cast<float>(m), 0.2f, 0.3f));
        const float x = 3.0f * std::pow(1.35f, static_cast<float>(m));
        for (int t = 0; t < 60; ++t)
        {
            const float z = 1e-3f * std::pow(2.2f, static_cast<float>(t));
            AddTriangle(*mesh, {x, 1, z}, {x + 1, 1, z}, {x, 2, z});
        }
    }
    const Soup soup = TrianglesOf(scene);
    ASSERT_TRUE(scene.Build());
    EXPECT_LE(WorstStack(scene), 64);
    EXPECT_GT(TreeDepth(*scene.topLevelBvh), 8) << "midpoint splits still used at the top";
    EXPECT_GT(MeshTreeDepth(scene, 1), 30) << "and in the meshes";
    EXPECT_LT(MeshTreeDepth(scene, 1), 59) << "but not all the way down";

    LogCapture log;
    for (int m = 0; m < meshCount; ++m)
    {
        const glm::vec3 origin(3.0f * std::pow(1.35f, static_cast<float>(m)) + 0.3f, 1.2f, -3.0f);
        ExpectSameNearestHit(scene, soup, origin, {0, 0, 1}, "mesh " + std::to_string(m));
        ExpectSameNearestHit(scene, soup, origin, glm::normalize(glm::vec3(0.01f, 0.0f, 1.0f)),
                             "slanted " + std::to_string(m));
        const SceneHit hit = scene.Intersect(origin, {0, 0, 1}, 1e6f);
        EXPECT_EQ(hit.instanceIndex, m + 1);
    }
    EXPECT_TRUE(log.entries.empty()) << log.Text();
}

TEST(Scene, BuildRunsOnce)
{
    Scene scene;
    AddGroundPlane(scene);
    ASSERT_TRUE(scene.Build());
    LogCapture log;
    EXPECT_FALSE(scene.Build());
    EXPECT_EQ(scene.bvhTranslator.meshRootHandles.size(), 1u);
    EXPECT_EQ(log.entries.size(), 1u);
}

TEST(Scene, StraightDownProbesNeverFallThroughTileSeams)
{
    // A watertight height field cut into tiles of one material each, so mesh boxes end exactly on
    // the tile columns: probes along those columns start on a box's plane with a zero direction
    // component on that axis.
    Scene scene;
    AddGroundPlane(scene);
    const int tiles = 4, quads = 6;
    auto height = [](float x, float z) { return 2.0f + 0.5f * std::sin(1.3f * x) * std::cos(0.7f * z); };
    for (int tx = 0; tx < tiles; ++tx)
    {
        for (int tz = 0; tz < tiles; ++tz)
        {
            SceneMesh* mesh =
                scene.GetMeshForMaterial(Coloured(0.1f * static_cast<float>(tx), 0.1f * static_cast<float>(tz), 0.5f));
            for (int i = 0; i < quads; ++i)
            {
                for (int j = 0; j < quads; ++j)
                {
                    const float x0 = static_cast<float>(tx * quads + i), x1 = x0 + 1.0f;
                    const float z0 = static_cast<float>(tz * quads + j), z1 = z0 + 1.0f;
                    const glm::vec3 a(x0, height(x0, z0), z0), b(x1, height(x1, z0), z0);
                    const glm::vec3 c(x1, height(x1, z1), z1), d(x0, height(x0, z1), z1);
                    AddTriangle(*mesh, a, c, b);
                    AddTriangle(*mesh, a, d, c);
                }
            }
        }
    }
    const Soup soup = TrianglesOf(scene);
    ASSERT_TRUE(scene.Build());
    const int side = tiles * quads;
    int fellThrough = 0, probes = 0;
    for (int i = 0; i <= 2 * side; ++i)
    {
        for (int j = 0; j <= 2 * side; ++j)
        {
            const float x = 0.5f * static_cast<float>(i), z = 0.5f * static_cast<float>(j);
            const glm::vec3 origin(x, 10.0f, z), down(0.0f, -1.0f, 0.0f);
            const SceneHit hit = scene.Intersect(origin, down, 1e6f);
            ++probes;
            // The ground plane lies below the terrain: reaching it means falling through.
            if (hit.instanceIndex <= 0)
                ++fellThrough;
            else
                EXPECT_FLOAT_EQ(hit.distance, BruteForce(soup, origin, down, 1e6f).distance) << x << "," << z;
        }
    }
    EXPECT_EQ(fellThrough, 0) << "of " << probes << " probes";
}

TEST(Scene, TraversalSkipsBoxesBeyondTheNearestHit)
{
    // A city of boxes seen from above at a slant: rays pass over many boxes before their hit.
    Scene scene;
    AddGroundPlane(scene);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> tall(0.2f, 2.0f);
    for (int i = 0; i < 20; ++i)
    {
        for (int j = 0; j < 20; ++j)
        {
            SceneMesh* mesh = scene.GetMeshForMaterial(Coloured(0.2f * static_cast<float>((i + j) % 4), 0.5f, 0.5f));
            const float x = static_cast<float>(i), z = static_cast<float>(j), h = tall(random);
            const glm::vec3 corners[4] = {{x, h, z}, {x + 0.6f, h, z}, {x + 0.6f, h, z + 0.6f}, {x, h, z + 0.6f}};
            AddTriangle(*mesh, corners[0], corners[2], corners[1]);
            AddTriangle(*mesh, corners[0], corners[3], corners[2]);
            AddTriangle(*mesh, {x, 0, z}, {x, h, z}, {x + 0.6f, h, z});
            AddTriangle(*mesh, {x, 0, z}, {x + 0.6f, h, z}, {x + 0.6f, 0, z});
        }
    }
    ASSERT_TRUE(scene.Build());
    TraversalCounts pruned, full;
    std::mt19937 rays(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int r = 0; r < 2000; ++r)
    {
        const glm::vec3 origin(10.0f + 2.0f * unit(rays), 6.0f, -8.0f);
        const glm::vec3 direction = glm::normalize(glm::vec3(unit(rays) - 0.5f, -0.3f - 0.4f * unit(rays), 1.0f));
        const SceneHit a = scene.Intersect(origin, direction, 1e6f, &pruned, true);
        const SceneHit b = scene.Intersect(origin, direction, 1e6f, &full, false);
        ASSERT_EQ(a.instanceIndex, b.instanceIndex) << r;
        ASSERT_EQ(a.distance, b.distance) << r;
    }
    EXPECT_LT(pruned.nodes, full.nodes * 9 / 10) << pruned.nodes << " vs " << full.nodes;
    EXPECT_LT(pruned.triangles, full.triangles / 2) << pruned.triangles << " vs " << full.triangles;
}
