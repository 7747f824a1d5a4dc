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
    const Bounds& GetBounds() const { return bounds; }

    std::vector<BvhNode, UninitialisedAllocator<BvhNode>> nodes;
    std::vector<int32_t> indices;
    std::vector<int32_t> orderedIndices;
    Bounds bounds;
    BvhNode* root = nullptr;
};

// The tree Bvh::Build makes over the n triangles of corners (three a triangle), written straight
// into the records the translator would make of it, bit for bit, without a node array; returns
// the tree's bounds (empty for n = 0, which writes nothing). Each triangle's box is made as it is
// read, so no box array is held. maxDepth and pool as Bvh::Build has them.
Bounds BuildBvhRecords(const glm::vec3* corners, int32_t n, const BvhRecordTarget& target,
                       int32_t maxDepth = kMaxCombinedBvhDepth, AsyncWorker* pool = nullptr);

// Number of halvings that bring n down to 1: the depth of an evenly split tree over n leaves.
int32_t CeilLog2(int64_t n);
