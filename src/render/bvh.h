#pragma once

#include <glm/common.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

class AsyncWorker;
class BvhBuildTasks;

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

    void Grow(const glm::vec3& point)
    {
        min = glm::min(min, point);
        max = glm::max(max, point);
    }
    void Grow(const Bounds& other)
    {
        min = glm::min(min, other.min);
        max = glm::max(max, other.max);
    }
    glm::vec3 Centroid() const { return (min + max) * 0.5f; }
};

// Left uninitialised by construction: the build writes every field (a leaf's left and right are
// -1, an interior node's firstIndex and count 0).
struct BvhNode
{
    glm::vec3 boundsMin;
    glm::vec3 boundsMax;
    int32_t isLeaf;
    // Interior node: positions of the children in Bvh::nodes.
    int32_t left;
    int32_t right;
    // Leaf: position of its first primitive in Bvh::orderedIndices and the number of primitives.
    uint32_t firstIndex;
    int32_t count;
};
static_assert(std::is_trivially_default_constructible<BvhNode>::value, "sizing the node array writes nothing");

// Sizes arrays without writing their elements, so that no pass over fresh pages precedes the
// threads that fill them (each faults in its own part).
template <typename T>
struct UninitialisedAllocator
{
    using value_type = T;
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&)
    {
    }
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* block, size_t n) { std::allocator<T>().deallocate(block, n); }
    template <typename U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const UninitialisedAllocator<U>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const UninitialisedAllocator<U>&) const
    {
        return false;
    }
};

// A range of Bvh::indices and the node made for it. Every leaf holds one primitive, so a range of
// count primitives spans 2 count - 1 nodes: its node's position is known before the node is made,
// and subtrees can be built in any order, also at once. bounds is set only where all threads
// split the range; below, the build makes boxes bottom-up.
struct BvhBuildRange
{
    int32_t start = 0;
    int32_t count = 0;
    int32_t node = 0; // position of its node in Bvh::nodes
    Bounds bounds;
    Bounds centroidBounds;
    int32_t depth = 0;
    // Building into records: the parent's record (-1 at the root) and the side, 0 left or 1
    // right, whose two texels take this range's box.
    int32_t parentRecord = -1;
    int32_t side = 0;
};

// Where a mesh tree built straight into node records goes (the layout BvhTranslator describes):
// its first record, the packed number of its first triangle, and for each triangle the slot of
// its leaf among the mesh's leaves (n entries).
struct BvhRecordTarget
{
    glm::ivec4* records = nullptr;
    int32_t firstRecord = 0;
    int32_t firstTriangle = 0;
    int32_t* leafSlots = nullptr;
};

// A binary tree over primitive boxes: midpoint splits on the widest centroid axis, one primitive
// per leaf, nodes in pre-order.
class Bvh
{
public:
    Bvh();
    ~Bvh();
    Bvh(const Bvh&) = delete;
    Bvh& operator=(const Bvh&) = delete;

    // Builds once over n boxes. No leaf ends up deeper than maxDepth (when n allows it at all):
    // ranges that a midpoint split could push past it are split into equal halves instead.
    // n = 0 leaves the tree empty (no nodes, no root). With a pool the work is spread over its
    // threads and the calling thread's, which returns once all is done (see BvhBuildTasks: it
    // must not be a thread of that pool); the tree is the one built without, bit for bit.
    void Build(const Bounds* boxes, int32_t n, int32_t maxDepth = kMaxCombinedBvhDepth, AsyncWorker* pool = nullptr);
    // The same tree over the n triangles of corners (three a triangle), written straight into
    // the records the translator would make of it, bit for bit, without a node array: the tree
    // keeps only its bounds. Each triangle's box is made as it is read, so no box array is held.
    void BuildRecords(const glm::vec3* corners, int32_t n, const BvhRecordTarget& target,
                      int32_t maxDepth = kMaxCombinedBvhDepth, AsyncWorker* pool = nullptr);
    // Builds the subtree of the range on this thread, handing large subtrees to the build's pool.
    void BuildRecursive(const BvhBuildRange& range);
    const Bounds& GetBounds() const { return bounds; }

    std::vector<BvhNode, UninitialisedAllocator<BvhNode>> nodes;
    std::vector<int32_t> indices;
    std::vector<int32_t> orderedIndices;
    Bounds bounds;
    BvhNode* root = nullptr;

    struct Primitive; // a box with its centroid and number: what the build partitions

private:
    struct SplitPlan;

    template <typename BoxOf>
    void Run(const BoxOf& boxOf, int32_t n, int32_t maxDepth, AsyncWorker* pool);
    template <typename BoxOf>
    void Prepare(const BoxOf& boxOf, int32_t n, BvhBuildRange& root);
    void MakeLeaf(const BvhBuildRange& range);
    void MakeInterior(const BvhBuildRange& range, BvhBuildRange& left, BvhBuildRange& right);
    void SetBox(const BvhBuildRange& range, const Bounds& box);
    void BuildTopOnPool(const BvhBuildRange& root);
    SplitPlan PlanSplit(const BvhBuildRange& range) const;
    void Split(const BvhBuildRange& range, BvhBuildRange& left, BvhBuildRange& right, bool onPool);
    Bounds BuildSubtree(const BvhBuildRange& range); // returns the range's box
    int32_t Partition(const BvhBuildRange& range, int32_t axis, float mid, Bounds& leftCentroids,
                      Bounds& rightCentroids);
    int32_t PartitionOnPool(const BvhBuildRange& range, int32_t axis, float mid);
    void GrowSides(const BvhBuildRange& range, BvhBuildRange& left, BvhBuildRange& right);

    // Only during Build.
    std::vector<Primitive, UninitialisedAllocator<Primitive>> primitives;
    BvhBuildTasks* tasks = nullptr;
    const BvhRecordTarget* target = nullptr; // null: into nodes
    int32_t depthLimit = kMaxCombinedBvhDepth;
};

// Number of halvings that bring n down to 1: the depth of an evenly split tree over n leaves.
int32_t CeilLog2(int64_t n);
