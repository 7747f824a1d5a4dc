#include "core/async_worker.h"
#include "render/bvh.h"
#include "render/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
Bounds Box(const glm::vec3& min, const glm::vec3& max)
{
    Bounds box;
    box.Grow(min);
    box.Grow(max);
    return box;
}

// Node for node and bit for bit (a box corner of -0 is not one of +0), and the primitive orders
// behind them.
void ExpectSameTree(const Bvh& expected, const Bvh& actual, const std::string& name)
{
    static_assert(sizeof(BvhNode) == 6 * sizeof(float) + 5 * sizeof(int32_t), "nodes compare without padding");
    ASSERT_EQ(expected.nodes.size(), actual.nodes.size()) << name;
    for (size_t i = 0; i < expected.nodes.size(); ++i)
        ASSERT_EQ(std::memcmp(&expected.nodes[i], &actual.nodes[i], sizeof(BvhNode)), 0) << name << ": node " << i;
    EXPECT_EQ(expected.orderedIndices, actual.orderedIndices) << name;
    EXPECT_EQ(expected.indices, actual.indices) << name;
    EXPECT_EQ(std::memcmp(&expected.bounds, &actual.bounds, sizeof(Bounds)), 0) << name;
    EXPECT_EQ(actual.root, &actual.nodes.front()) << name;
}

// Blocks of a city: small boxes packed into a few dense clusters on a wide flat plane.
std::vector<Bounds> CityBoxes(int n)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> block(-50.0f, 50.0f);
    std::normal_distribution<float> spread(0.0f, 0.3f);
    std::uniform_real_distribution<float> size(0.01f, 0.2f);
    std::vector<glm::vec3> centres;
    for (int i = 0; i < 40; ++i)
        centres.emplace_back(block(random), 0.0f, block(random));
    std::vector<Bounds> boxes;
    for (int i = 0; i < n; ++i)
    {
        const glm::vec3 corner = centres[static_cast<size_t>(i) % centres.size()] +
                                 glm::vec3(spread(random), std::abs(spread(random)), spread(random));
        boxes.push_back(Box(corner, corner + glm::vec3(size(random), 3.0f * size(random), size(random))));
    }
    return boxes;
}

// Boxes that test the splits: clusters, duplicates, one centroid, skew past the depth limit, and
// coordinates that are NaN, infinite or zeros of either sign.
struct BoxCase
{
    std::string name;
    std::function<std::vector<Bounds>()> boxes;
    int32_t maxDepth;
};

std::vector<BoxCase> TrickyBoxCases()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {
        {"city blocks", [] { return CityBoxes(60000); }, kMaxCombinedBvhDepth},
        {"few distinct boxes, many duplicates",
         [] {
             std::mt19937 random(5);
             std::vector<Bounds> boxes;
             for (int i = 0; i < 30000; ++i)
             {
                 const float x = static_cast<float>(random() % 4);
                 const float z = static_cast<float>(random() % 3);
                 boxes.push_back(Box({x, 0, z}, {x + 1, 1, z + 1}));
             }
             return boxes;
         },
         kMaxCombinedBvhDepth},
        {"all centroids equal",
         [] {
             return std::vector<Bounds>(20000, Box({-1, -1, -1}, {1, 1, 1}));
         },
         kMaxCombinedBvhDepth},
        // Exponentially spaced groups: every midpoint split peels off one group, until the depth
        // limit makes large ranges split into equal halves among many equal keys.
        {"skewed past the depth limit",
         [] {
             std::vector<Bounds> boxes;
             for (int i = 0; i < 20000; ++i)
             {
                 const float x = std::ldexp(1.0f, (i * 7) % 60);
                 boxes.push_back(Box({x, 0, 0}, {x, 1, 1}));
             }
             return boxes;
         },
         24},
        {"some NaN, infinite and signed zero coordinates",
         [nan] {
             std::vector<Bounds> boxes = CityBoxes(20000);
             for (size_t i = 0; i < boxes.size(); i += 97)
                 boxes[i].min.x = i % 2 ? nan : -std::numeric_limits<float>::infinity();
             for (size_t i = 1; i < boxes.size(); i += 89)
                 boxes[i].min.y = i % 2 ? 0.0f : -0.0f;
             return boxes;
         },
         kMaxCombinedBvhDepth},
    };
}
} // namespace

// The pooled build splits large ranges with all threads and builds subtrees on any of them; none
// of that may change the tree the calling thread builds alone.
TEST(BvhPooledBuild, SameTreeAsOnOneThread)
{
    for (const BoxCase& c : TrickyBoxCases())
    {
        const std::vector<Bounds> boxes = c.boxes();
        const int32_t n = static_cast<int32_t>(boxes.size());
        Bvh alone;
        alone.Build(boxes.data(), n, c.maxDepth);
        // A pool without threads (one that could not start them) must not take the work.
        for (uint64_t threads : {0u, 1u, 3u, 7u})
        {
            AsyncWorker pool(threads);
            Bvh pooled;
            pooled.Build(boxes.data(), n, c.maxDepth, &pool);
            ExpectSameTree(alone, pooled, c.name + " on " + std::to_string(threads) + " threads");
        }
    }
}

// Built straight into records, a mesh tree is what the translator makes of the same tree's nodes,
// bit for bit, wherever in the array it starts and on any pool; each triangle's slot is its leaf's.
TEST(BvhPooledBuild, RecordsBuiltDirectlyAreTheTranslatedTree)
{
    for (const BoxCase& c : TrickyBoxCases())
    {
        // A mesh of six triangles before the one under test moves its records and triangles on.
        std::vector<MemBlock<SceneMesh>> meshes;
        meshes.push_back(MemNew<SceneMesh>());
        for (int v = 0; v < 18; ++v)
            meshes[0]->vertices.emplace_back(static_cast<float>(v % 5), static_cast<float>(v % 7), 1.0f);
        // Each box as a triangle whose box it is, corners in the order the build grows them.
        meshes.push_back(MemNew<SceneMesh>());
        for (const Bounds& box : c.boxes())
            meshes[1]->vertices.insert(meshes[1]->vertices.end(), {box.min, box.max, box.min});
        for (const MemBlock<SceneMesh>& mesh : meshes)
            mesh->BuildBvh(c.maxDepth);
        BvhTranslator translated;
        translated.Process(nullptr, meshes, {}, 0);
        const Bvh& nodes = *meshes[1]->bvh;
        const int32_t n = meshes[1]->TriangleCount();
        const size_t first = kNodeRecordTexels * 5;
        const size_t texels = kNodeRecordTexels * static_cast<size_t>(n - 1);
        ASSERT_GT(translated.nodes.size(), first + texels);
        for (uint64_t threads : {0u, 1u, 3u, 7u})
        {
            const std::string name = c.name + " on " + std::to_string(threads) + " threads";
            AsyncWorker pool(threads);
            // Filled with a pattern no record holds, so a lane left unwritten shows.
            std::vector<glm::ivec4> records(translated.nodes.size(), glm::ivec4(0x7fa5a5a5));
            std::vector<int32_t> slots(static_cast<size_t>(n), -1);
            const Bounds bounds =
                BuildBvhRecords(meshes[1]->vertices.data(), n, {records.data(), 5, 6, slots.data()}, c.maxDepth, &pool);
            EXPECT_EQ(std::memcmp(records.data() + first, translated.nodes.data() + first, texels * sizeof(glm::ivec4)),
                      0)
                << name;
            EXPECT_EQ(records[first - 1], glm::ivec4(0x7fa5a5a5)) << name << ": wrote before its first record";
            EXPECT_EQ(records[first + texels], glm::ivec4(0x7fa5a5a5)) << name << ": wrote past its last record";
            for (size_t slot = 0; slot < nodes.orderedIndices.size(); ++slot)
                ASSERT_EQ(slots[static_cast<size_t>(nodes.orderedIndices[slot])], static_cast<int32_t>(slot)) << name;
            EXPECT_EQ(std::memcmp(&bounds, &nodes.bounds, sizeof(Bounds)), 0) << name;
            EXPECT_EQ(MeshRootHandle(n - 1, 5, 6), translated.meshRootHandles[1]) << name;
        }
    }
}

// A large scene builds its mesh trees on a pool of its own, small meshes side by side.
TEST(BvhPooledBuild, LargeSceneGetsTheTreesOfOneThread)
{
    Scene scene;
    std::mt19937 random(9);
    std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
    for (int triangles : {20000, 300, 5})
    {
        Material material;
        material.albedo = glm::vec3(static_cast<float>(triangles) / 20000.0f);
        SceneMesh* mesh = scene.AddMesh(material);
        for (int t = 0; t < 3 * triangles; ++t)
            mesh->vertices.emplace_back(coordinate(random), coordinate(random), coordinate(random));
        mesh->normals.assign(mesh->vertices.size(), glm::vec3(0, 1, 0));
    }
    // The built scene keeps its trees as packed records only: the same meshes' trees built one by
    // one on this thread alone pack into the same records, bit for bit.
    std::vector<MemBlock<SceneMesh>> alone;
    for (const auto& mesh : scene.meshes)
    {
        alone.push_back(MemNew<SceneMesh>());
        alone.back()->vertices = mesh->vertices;
    }
    ASSERT_TRUE(scene.Build());
    for (size_t m = 0; m < alone.size(); ++m)
    {
        // Random triangles stay far from either depth limit, so the limit given changes nothing.
        alone[m]->BuildBvh();
        ASSERT_EQ(alone[m]->bvh->nodes.size(), static_cast<size_t>(2 * scene.meshes[m]->TriangleCount() - 1));
    }
    BvhTranslator packed;
    packed.Process(scene.topLevelBvh.get(), alone, scene.instances);
    ASSERT_EQ(packed.nodes.size(), scene.bvhTranslator.nodes.size());
    EXPECT_EQ(std::memcmp(packed.nodes.data(), scene.bvhTranslator.nodes.data(),
                          packed.nodes.size() * sizeof(packed.nodes[0])),
              0);
    EXPECT_EQ(packed.meshRootHandles, scene.bvhTranslator.meshRootHandles);
    for (const auto& mesh : scene.meshes)
        EXPECT_TRUE(mesh->bvh->nodes.empty() && mesh->bvh->orderedIndices.empty()) << "the trees were given back";
}
