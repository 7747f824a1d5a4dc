#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

// Entries of the path-tracing shader's traversal stack, shared by both tree levels. Traversal pushes
// a bottom marker, at most one sibling per interior node on the path through the top level, a mesh
// marker and at most one sibling per interior node on the path through a mesh tree, so the deepest
// top-level leaf plus the deepest mesh leaf may be at most kTraversalStackSize - 2 levels down.
constexpr int kTraversalStackSize = 64;
constexpr int kMaxCombinedBvhDepth = kTraversalStackSize - 2;

struct Bounds
{
    glm::vec3 min{3.4028235e38f};
    glm::vec3 max{-3.4028235e38f};

    void Grow(const glm::vec3& point);
    void Grow(const Bounds& other);
    glm::vec3 Centroid() const { return (min + max) * 0.5f; }
};

struct BvhNode
{
    glm::vec3 boundsMin;
    glm::vec3 boundsMax;
    int32_t isLeaf = 0;
    // Interior node: positions of the children in Bvh::nodes.
    int32_t left = -1;
    int32_t right = -1;
    // Leaf: position of its first primitive in Bvh::orderedIndices and the number of primitives.
    uint32_t firstIndex = 0;
    int32_t count = 0;
};

struct BvhBuildRange
{
    int32_t start = 0;
    int32_t count = 0;
    int32_t* slot = nullptr; // the parent's left or right, none for the root
    Bounds bounds;
    Bounds centroidBounds;
    int32_t depth = 0;
};

// A binary tree over primitive boxes: midpoint splits on the widest centroid axis, one primitive
// per leaf, nodes in pre-order.
class Bvh
{
public:
    Bvh() = default;
    Bvh(const Bvh&) = delete;
    Bvh& operator=(const Bvh&) = delete;

    // Builds once over n boxes. No leaf ends up deeper than maxDepth (when n allows it at all):
    // ranges that a midpoint split could push past it are split into equal halves instead.
    // n = 0 leaves the tree empty (no nodes, no root).
    void Build(const Bounds* boxes, int32_t n, int32_t maxDepth = kMaxCombinedBvhDepth);
    void BuildRecursive(const BvhBuildRange& range);
    const Bounds& GetBounds() const { return bounds; }

    std::vector<BvhNode> nodes;
    std::vector<int32_t> indices;
    std::vector<int32_t> orderedIndices;
    Bounds bounds;
    BvhNode* root = nullptr;

private:
    void SplitByCount(const BvhBuildRange& range, int32_t axis, bool sortAlongAxis, int32_t& leftCount);

    std::vector<glm::vec3> centroids; // only during Build
    const Bounds* primitiveBoxes = nullptr;
    int32_t depthLimit = kMaxCombinedBvhDepth;
};

// Number of halvings that bring n down to 1: the depth of an evenly split tree over n leaves.
int32_t CeilLog2(int64_t n);
