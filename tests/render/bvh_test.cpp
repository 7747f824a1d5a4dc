/*
 * Builds trees over small hand-made boxes and seeded random ones, then compares node order, split
 * choice, bounds and depth with values worked out by hand. Two recursive helpers walk a finished
 * tree from a given node, one for its height and one for the primitives under it. The packing
 * tests go on from there: they check the arithmetic that sizes a data texture, then build whole
 * scenes and read the packed records back. A scene must be built before its records are read or
 * its top level is rewritten, since the rewrite reuses the existing record array.
 */
#include "render/bvh.h"
#include "render/bvh_translator.h"
#include "render/scene.h"

#include <gtest/gtest.h>

#include <glm/vector_relational.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace
{
// A box of zero size has its centroid exactly at the given point, so a test chooses the split keys
// directly by choosing points.
Bounds PointBox(float x, float y, float z)
{
    Bounds box;
    box.Grow(glm::vec3(x, y, z));
    return box;
}

// Counts edges, not nodes: a lone leaf has depth 0, and a chain that peels off one of n primitives
// at each level has depth n - 1. The tree must not be empty, because the start node is read at
// once.
int Depth(const Bvh& bvh, int node = 0)
{
    const BvhNode& n = bvh.nodes[static_cast<size_t>(node)];
    if (n.isLeaf)
        return 0;
    return 1 + std::max(Depth(bvh, n.left), Depth(bvh, n.right));
}

// Primitives of a subtree, collected from its leaves.
std::set<int> Primitives(const Bvh& bvh, int node)
{
    const BvhNode& n = bvh.nodes[static_cast<size_t>(node)];
    if (n.isLeaf)
    {
        std::set<int> result;
        // A leaf's firstIndex is a position in orderedIndices, not a primitive number, so it takes
        // this lookup to get back to the caller's numbering. The set drops the order, which the
        // tests compare separately through orderedIndices.
        for (int i = 0; i < n.count; ++i)
            result.insert(bvh.orderedIndices[n.firstIndex + static_cast<uint32_t>(i)]);
        return result;
    }
    std::set<int> left = Primitives(bvh, n.left);
    std::set<int> right = Primitives(bvh, n.right);
    left.insert(right.begin(), right.end());
    return left;
}
} // namespace

TEST(BvhBuild, OnePrimitiveIsASingleLeaf)
{
    Bounds box = PointBox(1, 2, 3);
    Bvh bvh;
    bvh.Build(&box, 1);
    ASSERT_EQ(bvh.nodes.size(), 1u);
    // The root points into the tree's own node array, so it is compared by address.
    EXPECT_EQ(bvh.root, &bvh.nodes[0]);
    EXPECT_EQ(bvh.root->isLeaf, 1);
    EXPECT_EQ(bvh.root->firstIndex, 0u);
    EXPECT_EQ(bvh.root->count, 1);
}

TEST(BvhBuild, ZeroPrimitivesGiveAnEmptyTree)
{
    Bvh bvh;
    bvh.Build(nullptr, 0);
    EXPECT_TRUE(bvh.nodes.empty());
    EXPECT_EQ(bvh.root, nullptr);
    // The bounds of nothing are inverted, min above max, so that the first Grow sets both corners.
    EXPECT_GT(bvh.GetBounds().min.x, bvh.GetBounds().max.x);
}

TEST(BvhBuild, EqualCentroidsSplitByCountInOrder)
{
    // With equal centroids no midpoint can separate the boxes, so the range is halved by count: 5
    // / 2 = 2 go left and 3 go right, in their original order. The left subtree takes 2 * 2 - 1 =
    // 3 nodes at 1 to 3, which puts the right child at 4.
    std::vector<Bounds> boxes(5, PointBox(1, 1, 1));
    Bvh bvh;
    bvh.Build(boxes.data(), 5);
    ASSERT_EQ(bvh.nodes.size(), 9u);
    EXPECT_EQ(bvh.root->left, 1);
    EXPECT_EQ(bvh.root->right, 4); // after the 3 nodes of the two-primitive left subtree
    EXPECT_EQ(Primitives(bvh, bvh.root->left), (std::set<int>{0, 1}));
    EXPECT_EQ(Primitives(bvh, bvh.root->right), (std::set<int>{2, 3, 4}));
    EXPECT_EQ(bvh.orderedIndices, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(BvhBuild, SplitAxisAndMidpoint)
{
    struct Case
    {
        const char* name;
        std::vector<glm::vec3> centroids;
        std::set<int> left;
    };
    // The longest centroid extent picks the axis, and a tie goes to the earlier axis. In the first
    // row the extents are 2, 2, 1, so the split is at x = 1 and primitives 0 and 2, both at x = 0,
    // go left. In the third the z extent is 3, the split is at 1.5, and the two centroids at z = 0
    // go left. In the last the midpoint is 1, and only a centroid strictly below it goes left.
    const Case cases[] = {
        {"dx = dy > dz splits on x", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 1}}, {0, 2}},
        {"dy = dz > dx splits on y", {{0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 2, 2}}, {0, 2}},
        {"dz largest splits on z", {{0, 0, 3}, {1, 1, 0}, {0, 0, 0}}, {1, 2}},
        {"a centroid at the midpoint goes right", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0}},
    };
    for (const Case& c : cases)
    {
        std::vector<Bounds> boxes;
        for (const glm::vec3& p : c.centroids)
            boxes.push_back(PointBox(p.x, p.y, p.z));
        Bvh bvh;
        bvh.Build(boxes.data(), static_cast<int32_t>(boxes.size()));
        EXPECT_EQ(Primitives(bvh, bvh.root->left), c.left) << c.name;
    }
}

TEST(BvhBuild, TwoPrimitivesInPreOrder)
{
    // Given in descending x, so the build has to reorder them: the midpoint is 0 and primitive 1
    // at x = -5 becomes the left leaf, the first in orderedIndices.
    Bounds boxes[2] = {PointBox(5, 0, 0), PointBox(-5, 0, 0)};
    Bvh bvh;
    bvh.Build(boxes, 2);
    ASSERT_EQ(bvh.nodes.size(), 3u);
    EXPECT_EQ(bvh.nodes[0].isLeaf, 0);
    EXPECT_EQ(bvh.nodes[0].left, 1);
    EXPECT_EQ(bvh.nodes[0].right, 2);
    EXPECT_EQ(bvh.orderedIndices, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(bvh.nodes[1].boundsMin, glm::vec3(-5, 0, 0));
}

TEST(BvhBuild, RandomBoxesKeepTheTreeInvariants)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    for (int n : {3, 17, 1000})
    {
        std::vector<Bounds> boxes(static_cast<size_t>(n));
        for (Bounds& box : boxes)
        {
            // Two random corners grown into one box need no sorting, since Grow keeps min and max
            // apart by component.
            box.Grow(glm::vec3(coordinate(random), coordinate(random), coordinate(random)));
            box.Grow(glm::vec3(coordinate(random), coordinate(random), coordinate(random)));
        }
        Bvh bvh;
        bvh.Build(boxes.data(), n);
        // A binary tree with one primitive per leaf has n leaves and n - 1 inner nodes.
        ASSERT_EQ(bvh.nodes.size(), static_cast<size_t>(2 * n - 1));
        std::vector<int32_t> sorted = bvh.orderedIndices;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int32_t> expected(static_cast<size_t>(n));
        std::iota(expected.begin(), expected.end(), 0);
        // Sorted, the order must read 0 to n - 1, which shows that no primitive was lost or placed
        // twice.
        EXPECT_EQ(sorted, expected);
        EXPECT_EQ(bvh.orderedIndices, bvh.indices);
        for (size_t i = 0; i < bvh.nodes.size(); ++i)
        {
            const BvhNode& node = bvh.nodes[i];
            if (node.isLeaf)
            {
                EXPECT_EQ(node.count, 1);
                const Bounds& box = boxes[static_cast<size_t>(bvh.orderedIndices[node.firstIndex])];
                EXPECT_EQ(node.boundsMin, box.min);
                EXPECT_EQ(node.boundsMax, box.max);
                continue;
            }
            EXPECT_EQ(node.left, static_cast<int32_t>(i) + 1); // pre-order
            // A parent must enclose both children, or a traversal that skips a missed parent would
            // lose hits below it. Touching faces are allowed, hence the comparisons with equality.
            for (int32_t child : {node.left, node.right})
            {
                EXPECT_TRUE(
                    glm::all(glm::lessThanEqual(node.boundsMin, bvh.nodes[static_cast<size_t>(child)].boundsMin)));
                EXPECT_TRUE(
                    glm::all(glm::greaterThanEqual(node.boundsMax, bvh.nodes[static_cast<size_t>(child)].boundsMax)));
            }
        }
    }
}

TEST(BvhBuild, DepthLimitHoldsOnSkewedData)
{
    // Exponentially spaced centroids: every midpoint split peels off one primitive.
    const int n = 90;
    std::vector<Bounds> boxes;
    // A ratio above 2 keeps the second largest value below the midpoint: for 1 to 2.5^k the
    // midpoint is about 1.25 * 2.5^(k-1), so just the largest goes right. The largest value,
    // 2.5^89, is near 3e35 and still fits a float.
    for (int i = 0; i < n; ++i)
        boxes.push_back(PointBox(std::pow(2.5f, static_cast<float>(i)), 0, 0));

    Bvh unlimited;
    unlimited.Build(boxes.data(), n, 1000);
    EXPECT_EQ(Depth(unlimited), n - 1);

    for (int limit : {8, 12, 40})
    {
        Bvh bvh;
        bvh.Build(boxes.data(), n, limit);
        ASSERT_EQ(bvh.nodes.size(), static_cast<size_t>(2 * n - 1));
        EXPECT_LE(Depth(bvh), limit) << limit;
        // Ninety leaves cannot fit in six levels, as 2^6 = 64, so seven is the least depth
        // possible and a smaller result would mean lost primitives.
        EXPECT_GE(Depth(bvh), 7) << limit;
    }
}

TEST(BvhPacking, DataTexturesUseBothSidesWithinTheLimit)
{
    struct Case
    {
        int64_t count;
        int32_t texels;
        int32_t limit;
        int32_t shift;
        int64_t width;
        int64_t rows;
        bool fits;
    };
    // About square in texels, a power of two entries a row; where the square would be wider than
    // the limit, narrower and taller instead, up to the limit on both sides.
    const Case cases[] = {
        {0, 4, 0, 0, 4, 1, true},
        {3, 4, 0, 0, 4, 4, true},
        {5, 4, 0, 1, 8, 3, true},
        {4096 * 1100, 4, 16384, 11, 8192, 2201, true},
        {4096 * 1100, 4, 4096, 10, 4096, 4401, false},
        {18100000, 4, 16384, 12, 16384, 4419, true},
        {18100000, 3, 16384, 12, 12288, 4419, true},
        {2000, 4, 32, 3, 32, 251, false},
        {11, 3, 10, 1, 6, 6, true},
        {1, 4, 2, 0, 4, 2, false},
    };
    for (const Case& c : cases)
    {
        const DataTextureLayout layout = LayOutDataTexture(c.count, c.texels, c.limit);
        EXPECT_EQ(layout.shift, c.shift) << c.count << " at " << c.limit;
        EXPECT_EQ(layout.width, c.width) << c.count << " at " << c.limit;
        EXPECT_EQ(layout.rows, c.rows) << c.count << " at " << c.limit;
        EXPECT_EQ(layout.Fits(c.limit), c.fits) << c.count << " at " << c.limit;
    }
    for (int32_t limit : {64, 4096, 16384})
        for (int64_t count = 1; count < int64_t{1} << 28; count = count * 3 + 1)
        {
            const DataTextureLayout layout = LayOutDataTexture(count, kNodeRecordTexels, limit);
            ASSERT_EQ(layout.width, int64_t{kNodeRecordTexels} << layout.shift);
            // Strictly greater: the layout holds at least one entry more than asked for.
            ASSERT_GT((layout.width / kNodeRecordTexels) * layout.rows, count) << count;
            ASSERT_LE(layout.width, limit) << count;
            // Whatever fits a texture of that side is laid out to fit.
            if (count < (int64_t{limit} / kNodeRecordTexels) * limit)
            {
                ASSERT_TRUE(layout.Fits(limit)) << count << " at " << limit;
            }
        }
}

TEST(BvhPacking, OneTriangleOneInstance)
{
    Scene scene;
    SceneMesh* mesh = scene.AddMesh(Material());
    mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    ASSERT_TRUE(scene.Build());
    const BvhTranslator& bvh = scene.bvhTranslator;
    EXPECT_EQ(bvh.width, 1);
    // With a single instance the top level has no inner node, so the root handle is the flag plus
    // instance record 0.
    EXPECT_EQ(bvh.topBVHIndex, kInstanceRecordFlag);
    EXPECT_EQ(bvh.topLevelIndex, 0) << "a mesh tree of one leaf has no record";
    ASSERT_EQ(bvh.nodes.size(), 12u);
    // The mesh is one triangle, so its root handle is a leaf handle for triangle 0 instead of the
    // index of a node record.
    EXPECT_EQ(bvh.nodes[0], glm::ivec4(MeshLeafHandle(0), 0, -1, 0));
    for (size_t i = 1; i < bvh.nodes.size(); ++i)
        EXPECT_EQ(bvh.nodes[i], glm::ivec4(0)) << i;
    EXPECT_EQ(scene.vertices[0], glm::vec4(0, 0, 0, 0));
    EXPECT_EQ(scene.Intersect({0.2f, 0.2f, 1}, {0, 0, -1}, 1e6f).distance, 1.0f);
}

TEST(BvhPacking, UpdateTopLevelRewritesInPlaceAndRefusesOtherShapes)
{
    Scene scene;
    for (int i = 0; i < 2; ++i)
    {
        Material material;
        material.albedo = glm::vec3(0.1f * static_cast<float>(i));
        SceneMesh* mesh = scene.AddMesh(material);
        // The triangles span x from 0 to 1 and from 3 to 4, so a ray aimed at one cannot hit the
        // other.
        const float x = static_cast<float>(3 * i);
        mesh->vertices = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
        mesh->normals.assign(3, glm::vec3(0, 0, 1));
    }
    ASSERT_TRUE(scene.Build());
    BvhTranslator& bvh = scene.bvhTranslator;
    const auto before = bvh.nodes;

    // Flattening again with nothing changed must reproduce the same records.
    EXPECT_TRUE(bvh.FlattenTopLevel());
    EXPECT_EQ(bvh.nodes, before);

    std::vector<MeshInstance> swapped = scene.instances;
    // Only the materials trade places, so the tree and its boxes still match the instances.
    std::swap(swapped[0].materialIndex, swapped[1].materialIndex);
    EXPECT_TRUE(bvh.UpdateTopLevel(scene.topLevelBvh.get(), swapped));
    EXPECT_EQ(bvh.topBVHIndex, bvh.topLevelIndex);
    const SceneHit hit = scene.Intersect({0.2f, 0.2f, 5}, {0, 0, -1}, 1e6f);
    EXPECT_EQ(hit.instanceIndex, 0);
    // The swap was made on a copy and scene.instances still has the old order, so a 1 here shows
    // that the hit reads its material from the rewritten records.
    EXPECT_EQ(hit.materialIndex, 1);

    Bvh single;
    Bounds box = PointBox(0, 0, 0);
    single.Build(&box, 1);
    // One leaf has no inner node where the built top level has one, so the records cannot be
    // overwritten in place and the update is refused.
    EXPECT_FALSE(bvh.UpdateTopLevel(&single, {MeshInstance{0, 0}}));
}
