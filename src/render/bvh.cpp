#include "render/bvh.h"

#include <glm/common.hpp>

#include <algorithm>
#include <utility>

void Bounds::Grow(const glm::vec3& point)
{
    min = glm::min(min, point);
    max = glm::max(max, point);
}

void Bounds::Grow(const Bounds& other)
{
    min = glm::min(min, other.min);
    max = glm::max(max, other.max);
}

int32_t CeilLog2(int64_t n)
{
    int32_t levels = 0;
    while ((int64_t{1} << levels) < n)
        ++levels;
    return levels;
}

void Bvh::Build(const Bounds* boxes, int32_t n, int32_t maxDepth)
{
    if (n <= 0 || !boxes)
        return;

    for (int32_t i = 0; i < n; ++i)
        bounds.Grow(boxes[i]);

    nodes.reserve(static_cast<size_t>(2 * static_cast<int64_t>(n) - 1));
    indices.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        indices[static_cast<size_t>(i)] = i;
    orderedIndices.reserve(static_cast<size_t>(n));

    centroids.resize(static_cast<size_t>(n));
    Bounds centroidBounds;
    for (int32_t i = 0; i < n; ++i)
    {
        glm::vec3 centroid = boxes[i].Centroid();
        // A NaN coordinate would break the ordering of the splits; such a primitive can never be hit.
        for (int axis = 0; axis < 3; ++axis)
            if (!(centroid[axis] == centroid[axis]))
                centroid[axis] = 0.0f;
        centroids[static_cast<size_t>(i)] = centroid;
        centroidBounds.Grow(centroid);
    }

    primitiveBoxes = boxes;
    depthLimit = maxDepth;

    BvhBuildRange range;
    range.start = 0;
    range.count = n;
    range.bounds = bounds;
    range.centroidBounds = centroidBounds;
    range.depth = 0;
    BuildRecursive(range);

    root = &nodes.front();
    std::vector<glm::vec3>().swap(centroids);
    primitiveBoxes = nullptr;
}

void Bvh::SplitByCount(const BvhBuildRange& range, int32_t axis, bool sortAlongAxis, int32_t& leftCount)
{
    leftCount = range.count / 2;
    if (sortAlongAxis)
    {
        int32_t* first = indices.data() + range.start;
        std::nth_element(first, first + leftCount, first + range.count, [&](int32_t a, int32_t b) {
            return centroids[static_cast<size_t>(a)][axis] < centroids[static_cast<size_t>(b)][axis];
        });
    }
}

void Bvh::BuildRecursive(const BvhBuildRange& range)
{
    const int32_t nodeIndex = static_cast<int32_t>(nodes.size());
    nodes.emplace_back();
    {
        BvhNode& node = nodes.back();
        node.boundsMin = range.bounds.min;
        node.boundsMax = range.bounds.max;
    }

    if (range.count < 2)
    {
        BvhNode& node = nodes[static_cast<size_t>(nodeIndex)];
        node.isLeaf = 1;
        node.firstIndex = static_cast<uint32_t>(orderedIndices.size());
        node.count = range.count;
        for (int32_t i = range.start; i < range.start + range.count; ++i)
            orderedIndices.push_back(indices[static_cast<size_t>(i)]);
        if (range.slot)
            *range.slot = nodeIndex;
        return;
    }

    const glm::vec3 extent = range.centroidBounds.max - range.centroidBounds.min;
    int32_t axis = 0;
    if (extent.x >= extent.y && extent.x >= extent.z)
        axis = 0;
    else if (extent.y >= extent.x && extent.y >= extent.z)
        axis = 1;
    else if (extent.z >= extent.x && extent.z >= extent.y)
        axis = 2;
    const float mid = (range.centroidBounds.min[axis] + range.centroidBounds.max[axis]) * 0.5f;

    BvhBuildRange leftRange;
    BvhBuildRange rightRange;
    int32_t leftCount = 0;
    bool boxesDone = false;

    // A midpoint split may leave all but one primitive on one side; it is taken only while even
    // that could not push a leaf below the depth limit. Otherwise the range is halved by count
    // along the axis, which keeps the remaining depth at log2 of the range.
    const bool midpointFits = range.depth + 1 + CeilLog2(range.count - 1) <= depthLimit;
    if (!midpointFits)
    {
        SplitByCount(range, axis, extent[axis] > 0.0f, leftCount);
    }
    else if (extent[axis] > 0.0f)
    {
        int32_t front = range.start;
        int32_t back = range.start + range.count - 1;
        auto goesLeft = [&](int32_t primitive) { return centroids[static_cast<size_t>(primitive)][axis] < mid; };
        auto addLeft = [&](int32_t primitive) {
            leftRange.bounds.Grow(primitiveBoxes[primitive]);
            leftRange.centroidBounds.Grow(centroids[static_cast<size_t>(primitive)]);
        };
        auto addRight = [&](int32_t primitive) {
            rightRange.bounds.Grow(primitiveBoxes[primitive]);
            rightRange.centroidBounds.Grow(centroids[static_cast<size_t>(primitive)]);
        };
        while (front <= back)
        {
            int32_t& atFront = indices[static_cast<size_t>(front)];
            if (goesLeft(atFront))
            {
                addLeft(atFront);
                ++front;
                continue;
            }
            while (back > front && !goesLeft(indices[static_cast<size_t>(back)]))
            {
                addRight(indices[static_cast<size_t>(back)]);
                --back;
            }
            if (back == front)
            {
                addRight(atFront);
                --back;
                break;
            }
            std::swap(atFront, indices[static_cast<size_t>(back)]);
            addLeft(atFront);
            addRight(indices[static_cast<size_t>(back)]);
            ++front;
            --back;
        }
        leftCount = front - range.start;
        if (leftCount == 0 || leftCount == range.count)
            SplitByCount(range, axis, false, leftCount);
        else
            boxesDone = true;
    }
    else
    {
        SplitByCount(range, axis, false, leftCount);
    }

    leftRange.start = range.start;
    leftRange.count = leftCount;
    rightRange.start = range.start + leftCount;
    rightRange.count = range.count - leftCount;
    if (!boxesDone)
    {
        leftRange.bounds = rightRange.bounds = Bounds();
        leftRange.centroidBounds = rightRange.centroidBounds = Bounds();
        for (int32_t i = range.start; i < range.start + range.count; ++i)
        {
            const int32_t primitive = indices[static_cast<size_t>(i)];
            BvhBuildRange& part = i < rightRange.start ? leftRange : rightRange;
            part.bounds.Grow(primitiveBoxes[primitive]);
            part.centroidBounds.Grow(centroids[static_cast<size_t>(primitive)]);
        }
    }
    leftRange.depth = rightRange.depth = range.depth + 1;

    // The node storage was reserved for the final count, so these slots stay put.
    leftRange.slot = &nodes[static_cast<size_t>(nodeIndex)].left;
    rightRange.slot = &nodes[static_cast<size_t>(nodeIndex)].right;
    BuildRecursive(leftRange);
    BuildRecursive(rightRange);

    if (range.slot)
        *range.slot = nodeIndex;
}
