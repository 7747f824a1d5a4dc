#include "render/bvh_translator.h"

#include "core/async_worker.h"
#include "core/log.h"
#include "render/bvh_build_tasks.h"

#include <cstring>

bool DataTextureLayout::Fits(int32_t maxTextureSize) const
{
    const int64_t limit = maxTextureSize > 0 ? maxTextureSize : int64_t{1} << 30;
    return width <= limit && rows <= limit;
}

bool ArrayLimit::Fits(const DataTextureLayout& layout) const
{
    if (!InBuffers())
        return layout.Fits(side);
    return (side <= 0 || layout.width <= side) && layout.width * layout.rows <= bufferTexels;
}

DataTextureLayout LayOutDataTexture(int64_t count, int32_t texelsPerEntry, int32_t maxTextureSize)
{
    const int64_t texels = texelsPerEntry;
    // The smallest shift whose rows are at least as wide as a square of count entries is high.
    int32_t shift = 0;
    while (shift < 30 && (texels << shift) * (texels << shift) < texels * count)
        ++shift;
    // Where that is wider than the limit, more rows instead.
    while (shift > 0 && maxTextureSize > 0 && (texels << shift) > maxTextureSize)
        --shift;
    DataTextureLayout layout;
    layout.shift = shift;
    layout.width = texels << shift;
    layout.rows = (count >> shift) + 1;
    return layout;
}

int64_t InteriorNodeCount(const Bvh& tree)
{
    return tree.nodes.empty() ? 0 : static_cast<int64_t>(tree.nodes.size() - 1) / 2;
}

int32_t MeshRootHandle(int64_t interiorNodes, int32_t firstRecord, int32_t firstTriangle)
{
    return interiorNodes == 0 ? MeshLeafHandle(firstTriangle) : firstRecord;
}

glm::ivec4 CornerTexel(const glm::vec3& corner, int32_t w)
{
    glm::ivec4 texel(0, 0, 0, w);
    std::memcpy(&texel.x, &corner.x, 3 * sizeof(float));
    return texel;
}

glm::vec3 TexelCorner(const glm::ivec4& texel)
{
    glm::vec3 corner;
    std::memcpy(&corner.x, &texel.x, 3 * sizeof(float));
    return corner;
}

void BvhTranslator::Process(Bvh* topLevel, const std::vector<MemBlock<SceneMesh>>& meshList,
                            const std::vector<MeshInstance>& instanceList, int32_t maxTextureSize, AsyncWorker* pool)
{
    int64_t meshRecords = 0;
    for (const MemBlock<SceneMesh>& mesh : meshList)
        meshRecords += InteriorNodeCount(*mesh->bvh);
    LayOut(meshRecords, instanceList.size(), maxTextureSize);
    FlattenMeshBvhs(meshList, pool);
    FinishTopLevel(topLevel, meshList, instanceList);
}

void BvhTranslator::LayOut(int64_t meshRecords, size_t instanceCount, int32_t maxTextureSize)
{
    topLevelIndex = static_cast<int32_t>(meshRecords);
    const int64_t records = meshRecords + 2 * static_cast<int64_t>(instanceCount);
    const DataTextureLayout layout = LayOutDataTexture(records, kNodeRecordTexels, maxTextureSize);
    rowShift = layout.shift;
    width = 1 << rowShift;
    rows = static_cast<int32_t>(layout.rows);
    LOG_INFO("BVH texture width %d\n", kNodeRecordTexels * width);
    // The mesh records are all written by their trees and the top level's when it is flattened;
    // only what lies beyond it is zeroed, so no pass over fresh pages precedes the threads.
    nodes.clear();
    nodes.resize(static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(width) * static_cast<size_t>(rows));
    std::fill(nodes.begin() + static_cast<ptrdiff_t>(kNodeRecordTexels) * topLevelIndex, nodes.end(), glm::ivec4(0));
    meshRootHandles.clear();
    triangleOffset = 0;
}

void BvhTranslator::FinishTopLevel(Bvh* topLevel, const std::vector<MemBlock<SceneMesh>>& meshList,
                                   const std::vector<MeshInstance>& instanceList)
{
    topLevelBvh = topLevel;
    meshes.clear();
    for (const MemBlock<SceneMesh>& mesh : meshList)
        meshes.push_back(mesh.get());
    instances = instanceList;
    currentNode = topLevelIndex;
    topBVHIndex = topLevelIndex;
    topLevelNodeCount = topLevelBvh ? topLevelBvh->nodes.size() : 0;
    if (topLevelBvh && topLevelBvh->root)
        topBVHIndex = FlattenTopLevelNode(*topLevelBvh, *topLevelBvh->root);
}

void BvhTranslator::FlattenMeshBvhs(const std::vector<MemBlock<SceneMesh>>& meshList, AsyncWorker* pool)
{
    meshRootHandles.reserve(meshList.size());
    int32_t firstRecord = 0;
    const int32_t threads = pool ? static_cast<int32_t>(pool->GetThreadCount()) + 1 : 1;
    for (const MemBlock<SceneMesh>& mesh : meshList)
    {
        const Bvh& tree = *mesh->bvh;
        const int32_t count = static_cast<int32_t>(tree.nodes.size());
        const int32_t chunks = BuildChunkCount(count, threads);
        ForBuildChunks(pool, chunks, [&](int32_t c) {
            FlattenMeshNodes(tree, firstRecord, triangleOffset, BuildChunkBegin(0, count, chunks, c),
                             BuildChunkBegin(0, count, chunks, c + 1));
        });
        // Scene::Build drops meshes without a triangle; an empty tree's box is never entered.
        meshRootHandles.push_back(MeshRootHandle(InteriorNodeCount(tree), firstRecord, triangleOffset));
        firstRecord += static_cast<int32_t>(InteriorNodeCount(tree));
        triangleOffset += static_cast<int32_t>(tree.orderedIndices.size());
    }
}

void BvhTranslator::WriteInterior(int32_t record, const BvhNode& left, int32_t leftHandle, const BvhNode& right,
                                  int32_t rightHandle)
{
    glm::ivec4* texels = &nodes[static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(record)];
    texels[0] = CornerTexel(left.boundsMin, leftHandle);
    texels[1] = CornerTexel(left.boundsMax, rightHandle);
    texels[2] = CornerTexel(right.boundsMin, 0);
    texels[3] = CornerTexel(right.boundsMax, 0);
}

// The tree's nodes lie in pre-order, a node's left subtree in [left, right), one primitive per leaf
// and the leaves in primitive order. The records follow the interior nodes in that order, so the
// interior nodes before node p number p less the primitives of the leaves before it: p less the
// first primitive of p's subtree. Any range of nodes can thus be flattened on its own.
void BvhTranslator::FlattenMeshNodes(const Bvh& tree, int32_t firstRecord, int32_t firstTriangle, int32_t begin,
                                     int32_t end)
{
    if (begin >= end)
        return;
    const BvhNode* all = tree.nodes.data();
    // The subtree of the first node in the range starts with the first leaf from there on (the
    // last node is a leaf).
    int32_t leaf = begin;
    while (!all[leaf].isLeaf)
        ++leaf;
    int32_t record = begin - static_cast<int32_t>(all[leaf].firstIndex);
    for (int32_t p = begin; p < end; ++p)
    {
        const BvhNode& node = all[p];
        if (node.isLeaf)
            continue;
        const BvhNode& left = all[node.left];
        const BvhNode& right = all[node.right];
        const int32_t start = p - record; // first primitive of this subtree
        auto handle = [&](const BvhNode& child, int32_t position, int32_t childStart) {
            return child.isLeaf ? MeshLeafHandle(static_cast<int32_t>(child.firstIndex) + firstTriangle)
                                : firstRecord + position - childStart;
        };
        WriteInterior(firstRecord + record, left, handle(left, node.left, start), right,
                      handle(right, node.right, start + (node.right - node.left + 1) / 2));
        ++record;
    }
}

int32_t BvhTranslator::FlattenTopLevelNode(const Bvh& tree, const BvhNode& node)
{
    if (!node.isLeaf)
    {
        const int32_t record = currentNode++;
        const BvhNode& left = tree.nodes[static_cast<size_t>(node.left)];
        const BvhNode& right = tree.nodes[static_cast<size_t>(node.right)];
        const int32_t leftHandle = FlattenTopLevelNode(tree, left);
        WriteInterior(record, left, leftHandle, right, FlattenTopLevelNode(tree, right));
        return record;
    }
    const int32_t record = currentNode++;
    const int32_t instanceIndex = tree.orderedIndices[node.firstIndex];
    const MeshInstance& instance = instances[static_cast<size_t>(instanceIndex)];
    glm::ivec4* texels = &nodes[static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(record)];
    texels[0] =
        glm::ivec4(meshRootHandles[static_cast<size_t>(instance.meshIndex)], instance.materialIndex, ~instanceIndex, 0);
    for (int32_t k = 1; k < kNodeRecordTexels; ++k)
        texels[k] = glm::ivec4(0);
    return record | kInstanceRecordFlag;
}

bool BvhTranslator::FitsTopLevel(const Bvh* tree, const std::vector<MeshInstance>& instanceList) const
{
    if (!tree || tree->nodes.size() != topLevelNodeCount || instanceList.size() != tree->orderedIndices.size())
    {
        LOG_ERROR("Top-level BVH does not fit the arrays it was laid out for\n");
        return false;
    }
    for (const MeshInstance& instance : instanceList)
        if (instance.meshIndex < 0 || static_cast<size_t>(instance.meshIndex) >= meshRootHandles.size())
        {
            LOG_ERROR("Instance names mesh %d, which the arrays do not hold\n", instance.meshIndex);
            return false;
        }
    return true;
}

bool BvhTranslator::FlattenTopLevel()
{
    if (!FitsTopLevel(topLevelBvh, instances))
        return false;
    currentNode = topLevelIndex;
    if (topLevelBvh->root)
        topBVHIndex = FlattenTopLevelNode(*topLevelBvh, *topLevelBvh->root);
    return true;
}

bool BvhTranslator::UpdateTopLevel(Bvh* topLevel, const std::vector<MeshInstance>& instanceList)
{
    if (!FitsTopLevel(topLevel, instanceList))
        return false;
    topLevelBvh = topLevel;
    instances = instanceList;
    return FlattenTopLevel();
}
