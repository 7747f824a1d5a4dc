#include "render/bvh.h"

#include "core/async_worker.h"
#include "render/bvh_build_tasks.h"
#include "render/bvh_translator.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

// A range of the build's primitives and the node made for it. Every leaf holds one primitive, so a
// range of count primitives spans 2 count - 1 nodes: its node's position is known before the node
// is made, and subtrees can be built in any order, also at once. bounds is set only where all
// threads split the range; below, the build makes boxes bottom-up.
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

// The box, centroid and number of a primitive, moved as one while ranges are partitioned, so that
// every pass over a range reads memory in order.
struct BvhPrimitive
{
    glm::vec3 boxMin;
    glm::vec3 boxMax;
    glm::vec3 centroid;
    int32_t index;
};
static_assert(std::is_trivially_default_constructible<BvhPrimitive>::value, "the primitive array is filled by chunks");

// One build, into a tree's nodes or into records; it lives for the build alone, so what it
// fills is either a whole tree or a target's records and the tree's bounds.
class BvhBuilder
{
public:
    BvhBuilder(Bvh* intoTree, const BvhRecordTarget* intoRecords, int32_t maxDepth, AsyncWorker* pool)
        : tree(intoTree), target(intoRecords), depthLimit(maxDepth), group(pool)
    {
        tasks = group.Pool() ? &group : nullptr;
    }

    // Builds over the n primitives whose boxes boxOf gives and returns the tree's bounds.
    template <typename BoxOf>
    Bounds Run(const BoxOf& boxOf, int32_t n);

private:
    struct SplitPlan
    {
        int32_t axis = 0;
        float mid = 0.0f;
        bool spread = false;       // the centroids' extent on the axis is above 0
        bool midpointFits = false; // a midpoint split cannot push a leaf past the depth limit
    };

    template <typename BoxOf>
    void Prepare(const BoxOf& boxOf, int32_t n, BvhBuildRange& root);
    // Builds the subtree of the range on this thread, handing large subtrees to the build's pool.
    void BuildRecursive(const BvhBuildRange& range);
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

    Bvh* tree;                     // null: into records
    const BvhRecordTarget* target; // null: into the tree's nodes
    int32_t depthLimit;
    BvhBuildTasks group;
    BvhBuildTasks* tasks = nullptr; // null without a pool
    Bounds bounds;
    std::vector<BvhPrimitive, UninitialisedAllocator<BvhPrimitive>> primitives;
};

namespace
{
// Ranges from this size up are split by all threads together, while they are also larger than
// an even share of the tree; smaller subtrees are built one per thread.
constexpr int32_t kMinPoolRange = 4096;
// A subtree being built hands its left half to the pool from this size up.
constexpr int32_t kMinPoolSubtree = 4096;

// Boxes of count primitives in order, grown from the given ones; accumulated in locals, which the
// compiler keeps in registers.
void GrowBoxes(const BvhPrimitive* first, int32_t count, Bounds& bounds)
{
    Bounds box = bounds;
    for (int32_t i = 0; i < count; ++i)
    {
        box.min = glm::min(box.min, first[i].boxMin);
        box.max = glm::max(box.max, first[i].boxMax);
    }
    bounds = box;
}

void GrowCentroids(const BvhPrimitive* first, int32_t count, Bounds& centroidBounds)
{
    Bounds centroids = centroidBounds;
    for (int32_t i = 0; i < count; ++i)
        centroids.Grow(first[i].centroid);
    centroidBounds = centroids;
}

// What a pass over a chunk learns: boxes and centroid boxes of both sides, primitives on the left.
struct ChunkSides
{
    Bounds bounds[2];
    Bounds centroidBounds[2];
    int32_t left = 0;
    int32_t misplaced[2] = {0, 0}; // primitives on the wrong side of the partition's boundary
    int32_t rank[2] = {0, 0};      // misplaced ones before them, from the range's start and end
};
} // namespace

int32_t CeilLog2(int64_t n) { return n <= 1 ? 0 : 64 - __builtin_clzll(static_cast<unsigned long long>(n - 1)); }

Bvh::Bvh() = default;

Bvh::~Bvh() = default;

void Bvh::Build(const Bounds* boxes, int32_t n, int32_t maxDepth, AsyncWorker* pool)
{
    if (n <= 0 || !boxes)
        return;
    BvhBuilder builder(this, nullptr, maxDepth, pool);
    bounds = builder.Run([boxes](int32_t i) -> const Bounds& { return boxes[i]; }, n);
    root = &nodes.front();
}

Bounds BuildBvhRecords(const glm::vec3* corners, int32_t n, const BvhRecordTarget& target, int32_t maxDepth,
                       AsyncWorker* pool)
{
    if (n <= 0 || !corners || !target.records || !target.leafSlots)
        return Bounds();
    BvhBuilder builder(nullptr, &target, maxDepth, pool);
    return builder.Run(
        [corners](int32_t i) {
            Bounds box;
            for (int corner = 0; corner < 3; ++corner)
                box.Grow(corners[3 * static_cast<size_t>(i) + static_cast<size_t>(corner)]);
            return box;
        },
        n);
}

template <typename BoxOf>
Bounds BvhBuilder::Run(const BoxOf& boxOf, int32_t n)
{
    BvhBuildRange range;
    Prepare(boxOf, n, range);
    if (tasks)
        BuildTopOnPool(range);
    else
        BuildRecursive(range);
    group.Wait();
    return bounds;
}

template <typename BoxOf>
void BvhBuilder::Prepare(const BoxOf& boxOf, int32_t n, BvhBuildRange& range)
{
    if (tree)
    {
        tree->nodes.resize(static_cast<size_t>(2 * static_cast<int64_t>(n) - 1));
        tree->indices.resize(static_cast<size_t>(n));
        tree->orderedIndices.resize(static_cast<size_t>(n));
    }
    primitives.resize(static_cast<size_t>(n));

    const int32_t chunks = BuildChunkCount(n, tasks ? tasks->ThreadCount() : 1);
    std::vector<ChunkSides> parts(static_cast<size_t>(chunks));
    ForBuildChunks(tasks ? tasks->Pool() : nullptr, chunks, [&](int32_t c) {
        ChunkSides& part = parts[static_cast<size_t>(c)];
        for (int32_t i = BuildChunkBegin(0, n, chunks, c); i < BuildChunkBegin(0, n, chunks, c + 1); ++i)
        {
            const Bounds& box = boxOf(i);
            glm::vec3 centroid = box.Centroid();
            // A NaN coordinate would break the ordering of the splits; such a primitive can never be hit.
            for (int axis = 0; axis < 3; ++axis)
                if (!(centroid[axis] == centroid[axis]))
                    centroid[axis] = 0.0f;
            primitives[static_cast<size_t>(i)] = BvhPrimitive{box.min, box.max, centroid, i};
            part.bounds[0].Grow(box);
            part.centroidBounds[0].Grow(centroid);
        }
    });
    range.start = 0;
    range.count = n;
    range.node = 0;
    range.depth = 0;
    for (const ChunkSides& part : parts)
    {
        bounds.Grow(part.bounds[0]);
        range.centroidBounds.Grow(part.centroidBounds[0]);
    }
    range.bounds = bounds;
}

void BvhBuilder::BuildTopOnPool(const BvhBuildRange& top)
{
    // Large ranges, level by level, each split by all threads; then the subtrees below, largest
    // first, one task each (the calling thread takes the largest).
    const int32_t shared = std::max(kMinPoolRange, top.count / tasks->ThreadCount());
    std::vector<BvhBuildRange> level{top};
    std::vector<BvhBuildRange> subtrees;
    while (!level.empty())
    {
        std::vector<BvhBuildRange> next;
        for (const BvhBuildRange& range : level)
        {
            if (range.count < shared)
            {
                subtrees.push_back(range);
                continue;
            }
            BvhBuildRange left;
            BvhBuildRange right;
            Split(range, left, right, true);
            next.push_back(left);
            next.push_back(right);
        }
        level.swap(next);
    }
    std::stable_sort(subtrees.begin(), subtrees.end(),
                     [](const BvhBuildRange& a, const BvhBuildRange& b) { return a.count > b.count; });
    for (size_t i = 1; i < subtrees.size(); ++i)
    {
        const BvhBuildRange range = subtrees[i];
        tasks->Run([this, range] { BuildRecursive(range); });
    }
    if (!subtrees.empty())
        BuildRecursive(subtrees.front());
}

void BvhBuilder::BuildRecursive(const BvhBuildRange& range) { BuildSubtree(range); }

// Boxes bottom-up: a node's box is its children's joined, which is the box of its primitives in
// order, as the threads that split the top levels make it. A left half handed to the pool gets
// its box from its primitives here.
Bounds BvhBuilder::BuildSubtree(const BvhBuildRange& range)
{
    Bounds box;
    if (range.count < 2)
    {
        GrowBoxes(primitives.data() + range.start, range.count, box);
        MakeLeaf(range);
    }
    else
    {
        BvhBuildRange left;
        BvhBuildRange right;
        Split(range, left, right, false);
        if (tasks && left.count >= kMinPoolSubtree)
        {
            GrowBoxes(primitives.data() + left.start, left.count, box);
            tasks->Run([this, left] { BuildSubtree(left); });
        }
        else
        {
            box = BuildSubtree(left);
        }
        box.Grow(BuildSubtree(right));
    }
    SetBox(range, box);
    return box;
}

// A mesh record's number is its node's position less the primitives of the leaves before it (see
// BvhTranslator::FlattenMeshNodes): the range's start.
namespace
{
int32_t RecordHandle(const BvhRecordTarget& target, const BvhBuildRange& range)
{
    return range.count < 2 ? MeshLeafHandle(target.firstTriangle + range.start)
                           : target.firstRecord + range.node - range.start;
}
} // namespace

void BvhBuilder::MakeLeaf(const BvhBuildRange& range)
{
    if (target)
    {
        for (int32_t i = range.start; i < range.start + range.count; ++i)
            target->leafSlots[primitives[static_cast<size_t>(i)].index] = i;
        return;
    }
    BvhNode& node = tree->nodes[static_cast<size_t>(range.node)];
    node.isLeaf = 1;
    node.left = -1;
    node.right = -1;
    node.firstIndex = static_cast<uint32_t>(range.start);
    node.count = range.count;
    // Leaves lie in primitive order, so both orders meet here.
    for (int32_t i = range.start; i < range.start + range.count; ++i)
        tree->indices[static_cast<size_t>(i)] = tree->orderedIndices[static_cast<size_t>(i)] =
            primitives[static_cast<size_t>(i)].index;
}

// Into records: the handles go in now, the children's boxes when each child has its own, the
// same box a node would hold.
void BvhBuilder::MakeInterior(const BvhBuildRange& range, BvhBuildRange& left, BvhBuildRange& right)
{
    if (target)
    {
        const int32_t record = RecordHandle(*target, range);
        glm::ivec4* texels = target->records + static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(record);
        texels[0].w = RecordHandle(*target, left);
        texels[1].w = RecordHandle(*target, right);
        texels[2].w = 0;
        texels[3].w = 0;
        left.parentRecord = right.parentRecord = record;
        left.side = 0;
        right.side = 1;
        return;
    }
    BvhNode& node = tree->nodes[static_cast<size_t>(range.node)];
    node.isLeaf = 0;
    node.left = left.node;
    node.right = right.node;
    node.firstIndex = 0;
    node.count = 0;
}

void BvhBuilder::SetBox(const BvhBuildRange& range, const Bounds& box)
{
    if (!target)
    {
        BvhNode& node = tree->nodes[static_cast<size_t>(range.node)];
        node.boundsMin = box.min;
        node.boundsMax = box.max;
        return;
    }
    // The root's box is the tree's bounds; only children have a place in a record.
    if (range.parentRecord < 0)
        return;
    glm::ivec4* texels = target->records +
                         static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(range.parentRecord) +
                         2 * range.side;
    std::memcpy(&texels[0].x, &box.min.x, 3 * sizeof(float));
    std::memcpy(&texels[1].x, &box.max.x, 3 * sizeof(float));
}

BvhBuilder::SplitPlan BvhBuilder::PlanSplit(const BvhBuildRange& range) const
{
    SplitPlan plan;
    const glm::vec3 extent = range.centroidBounds.max - range.centroidBounds.min;
    if (extent.x >= extent.y && extent.x >= extent.z)
        plan.axis = 0;
    else if (extent.y >= extent.x && extent.y >= extent.z)
        plan.axis = 1;
    else if (extent.z >= extent.x && extent.z >= extent.y)
        plan.axis = 2;
    plan.mid = (range.centroidBounds.min[plan.axis] + range.centroidBounds.max[plan.axis]) * 0.5f;
    plan.spread = extent[plan.axis] > 0.0f;
    // A midpoint split may leave all but one primitive on one side; it is taken only while even
    // that could not push a leaf below the depth limit. Otherwise the range is halved by count
    // along the axis, which keeps the remaining depth at log2 of the range.
    plan.midpointFits = range.depth + 1 + CeilLog2(range.count - 1) <= depthLimit;
    return plan;
}

void BvhBuilder::Split(const BvhBuildRange& range, BvhBuildRange& left, BvhBuildRange& right, bool onPool)
{
    const SplitPlan plan = PlanSplit(range);
    const int32_t axis = plan.axis;
    int32_t leftCount = range.count / 2;
    bool centroidsDone = false;
    if (!plan.midpointFits)
    {
        BvhPrimitive* first = primitives.data() + range.start;
        if (plan.spread)
            std::nth_element(
                first, first + leftCount, first + range.count,
                [axis](const BvhPrimitive& a, const BvhPrimitive& b) { return a.centroid[axis] < b.centroid[axis]; });
    }
    else if (plan.spread)
    {
        // A side left empty moved nothing: the count split takes the range as it was.
        const int32_t below = onPool ? PartitionOnPool(range, axis, plan.mid)
                                     : Partition(range, axis, plan.mid, left.centroidBounds, right.centroidBounds);
        if (below > 0 && below < range.count)
        {
            leftCount = below;
            centroidsDone = !onPool;
        }
    }

    left.start = range.start;
    left.count = leftCount;
    left.node = range.node + 1;
    right.start = range.start + leftCount;
    right.count = range.count - leftCount;
    right.node = range.node + 2 * leftCount;
    left.depth = right.depth = range.depth + 1;
    MakeInterior(range, left, right);
    if (onPool)
    {
        // The top levels' boxes come top-down, from all threads.
        SetBox(range, range.bounds);
        GrowSides(range, left, right);
    }
    else if (!centroidsDone)
    {
        left.centroidBounds = right.centroidBounds = Bounds();
        GrowCentroids(primitives.data() + left.start, left.count, left.centroidBounds);
        GrowCentroids(primitives.data() + right.start, right.count, right.centroidBounds);
    }
}

// The partition of two cursors: the front one passes primitives that belong left (centroid below
// mid), the back one those that belong right, and the two they stop at change places. So the k-th
// primitive that belongs right but lies before the boundary (the count of those that belong left)
// changes places with the k-th from the back that belongs left but lies behind it.
// Both sides' centroid boxes grow on the way (in the order of the pass: only the splits read them,
// and no split tells a zero's sign).
int32_t BvhBuilder::Partition(const BvhBuildRange& range, int32_t axis, float mid, Bounds& leftCentroids,
                              Bounds& rightCentroids)
{
    BvhPrimitive* first = primitives.data() + range.start;
    BvhPrimitive* front = first;
    BvhPrimitive* back = first + range.count - 1;
    Bounds toLeft;
    Bounds toRight;
    for (;;)
    {
        while (front <= back && front->centroid[axis] < mid)
            toLeft.Grow((front++)->centroid);
        while (front < back && !(back->centroid[axis] < mid))
            toRight.Grow((back--)->centroid);
        if (front >= back)
            break;
        std::swap(*front, *back);
        toLeft.Grow((front++)->centroid);
        toRight.Grow((back--)->centroid);
    }
    // Cursors met on a primitive that belongs right.
    if (front == back)
        toRight.Grow(front->centroid);
    leftCentroids = toLeft;
    rightCentroids = toRight;
    return static_cast<int32_t>(front - first);
}

// Partition's outcome reached by all threads: each chunk counts, ranks its misplaced primitives
// and swaps those before the boundary with their partners.
int32_t BvhBuilder::PartitionOnPool(const BvhBuildRange& range, int32_t axis, float mid)
{
    const int32_t start = range.start;
    const int32_t count = range.count;
    const int32_t chunks = BuildChunkCount(count, tasks->ThreadCount());
    auto begin = [&](int32_t c) { return BuildChunkBegin(start, count, chunks, c); };
    auto goesLeft = [&](int32_t i) { return primitives[static_cast<size_t>(i)].centroid[axis] < mid; };
    std::vector<ChunkSides> parts(static_cast<size_t>(chunks));
    AsyncWorker* pool = tasks->Pool();

    ForBuildChunks(pool, chunks, [&](int32_t c) {
        int32_t left = 0;
        for (int32_t i = begin(c); i < begin(c + 1); ++i)
            left += goesLeft(i) ? 1 : 0;
        parts[static_cast<size_t>(c)].left = left;
    });
    int32_t leftCount = 0;
    for (const ChunkSides& part : parts)
        leftCount += part.left;
    if (leftCount == 0 || leftCount == count)
        return leftCount;

    const int32_t boundary = start + leftCount;
    for (int32_t c = 0; c < chunks; ++c)
    {
        ChunkSides& part = parts[static_cast<size_t>(c)];
        if (begin(c + 1) <= boundary)
        {
            part.misplaced[0] = begin(c + 1) - begin(c) - part.left;
            continue;
        }
        if (begin(c) >= boundary)
        {
            part.misplaced[1] = part.left;
            continue;
        }
        for (int32_t i = begin(c); i < begin(c + 1); ++i)
            part.misplaced[i < boundary ? 0 : 1] += (i < boundary) != goesLeft(i) ? 1 : 0;
    }
    int32_t misplaced = 0;
    for (int32_t c = 0; c < chunks; ++c)
    {
        parts[static_cast<size_t>(c)].rank[0] = misplaced;
        misplaced += parts[static_cast<size_t>(c)].misplaced[0];
    }
    misplaced = 0;
    for (int32_t c = chunks - 1; c >= 0; --c)
    {
        parts[static_cast<size_t>(c)].rank[1] = misplaced;
        misplaced += parts[static_cast<size_t>(c)].misplaced[1];
    }

    // Positions behind the boundary by rank from the back, then the swaps from the front.
    std::vector<int32_t> behind(static_cast<size_t>(misplaced));
    ForBuildChunks(pool, chunks, [&](int32_t c) {
        int32_t rank = parts[static_cast<size_t>(c)].rank[1];
        for (int32_t i = begin(c + 1) - 1; i >= std::max(begin(c), boundary); --i)
            if (goesLeft(i))
                behind[static_cast<size_t>(rank++)] = i;
    });
    ForBuildChunks(pool, chunks, [&](int32_t c) {
        int32_t rank = parts[static_cast<size_t>(c)].rank[0];
        for (int32_t i = begin(c); i < std::min(begin(c + 1), boundary); ++i)
            if (!goesLeft(i))
                std::swap(primitives[static_cast<size_t>(i)],
                          primitives[static_cast<size_t>(behind[static_cast<size_t>(rank++)])]);
    });
    return leftCount;
}

void BvhBuilder::GrowSides(const BvhBuildRange& range, BvhBuildRange& left, BvhBuildRange& right)
{
    const int32_t chunks = BuildChunkCount(range.count, tasks->ThreadCount());
    std::vector<ChunkSides> parts(static_cast<size_t>(chunks));
    ForBuildChunks(tasks->Pool(), chunks, [&](int32_t c) {
        ChunkSides& part = parts[static_cast<size_t>(c)];
        const int32_t begin = BuildChunkBegin(range.start, range.count, chunks, c);
        const int32_t end = BuildChunkBegin(range.start, range.count, chunks, c + 1);
        const int32_t split = std::min(std::max(begin, right.start), end);
        GrowBoxes(primitives.data() + begin, split - begin, part.bounds[0]);
        GrowCentroids(primitives.data() + begin, split - begin, part.centroidBounds[0]);
        GrowBoxes(primitives.data() + split, end - split, part.bounds[1]);
        GrowCentroids(primitives.data() + split, end - split, part.centroidBounds[1]);
    });
    left.bounds = right.bounds = Bounds();
    left.centroidBounds = right.centroidBounds = Bounds();
    for (const ChunkSides& part : parts)
    {
        left.bounds.Grow(part.bounds[0]);
        left.centroidBounds.Grow(part.centroidBounds[0]);
        right.bounds.Grow(part.bounds[1]);
        right.centroidBounds.Grow(part.centroidBounds[1]);
    }
}
