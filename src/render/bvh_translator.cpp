#include "render/bvh_translator.h"

#include "core/log.h"

#include <cstring>

int64_t InteriorNodeCount(const Bvh& tree)
{
    int64_t count = 0;
    for (const BvhNode& node : tree.nodes)
        count += node.isLeaf ? 0 : 1;
    return count;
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

void BvhTranslator::Process(Bvh* topLevel, const std::vector<SceneMesh*>& meshList,
                            const std::vector<MeshInstance>& instanceList)
{
    topLevelBvh = topLevel;
    meshes = meshList;
    instances = instanceList;
    FlattenMeshBvhs();
    currentNode = topLevelIndex;
    topBVHIndex = PackIndex(topLevelIndex, width);
    topLevelNodeCount = topLevelBvh ? topLevelBvh->nodes.size() : 0;
    if (topLevelBvh && topLevelBvh->root)
        topBVHIndex = FlattenTopLevelNode(*topLevelBvh, *topLevelBvh->root);
}

void BvhTranslator::FlattenMeshBvhs()
{
    int64_t meshRecords = 0;
    for (const SceneMesh* mesh : meshes)
        meshRecords += InteriorNodeCount(*mesh->bvh);
    topLevelIndex = static_cast<int32_t>(meshRecords);

    const int64_t records = meshRecords + 2 * static_cast<int64_t>(instances.size());
    width = NodeArrayWidth(records);
    rows = NodeArrayRows(records, width);
    LOG_INFO("BVH texture width %d\n", kNodeRecordTexels * width);
    nodes.assign(static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(width) * static_cast<size_t>(rows),
                 glm::ivec4(0));
    meshRootHandles.reserve(meshes.size());

    triangleOffset = 0;
    currentNode = 0;
    for (const SceneMesh* mesh : meshes)
    {
        const Bvh& tree = *mesh->bvh;
        // Scene::Build drops meshes without a triangle; an empty tree's box is never entered.
        meshRootHandles.push_back(tree.root ? FlattenMeshNode(tree, *tree.root) : MeshLeafHandle(triangleOffset));
        triangleOffset += static_cast<int32_t>(tree.orderedIndices.size());
    }
}

int32_t BvhTranslator::FlattenInterior(const Bvh& tree, const BvhNode& node, FlattenFunction flatten)
{
    const int32_t record = currentNode++;
    const BvhNode& left = tree.nodes[static_cast<size_t>(node.left)];
    const BvhNode& right = tree.nodes[static_cast<size_t>(node.right)];
    const int32_t leftHandle = (this->*flatten)(tree, left);
    const int32_t rightHandle = (this->*flatten)(tree, right);
    glm::ivec4* texels = &nodes[static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(record)];
    texels[0] = CornerTexel(left.boundsMin, leftHandle);
    texels[1] = CornerTexel(left.boundsMax, rightHandle);
    texels[2] = CornerTexel(right.boundsMin, 0);
    texels[3] = CornerTexel(right.boundsMax, 0);
    return PackIndex(record, width);
}

int32_t BvhTranslator::FlattenMeshNode(const Bvh& tree, const BvhNode& node)
{
    if (node.isLeaf)
        return MeshLeafHandle(static_cast<int32_t>(node.firstIndex) + triangleOffset);
    return FlattenInterior(tree, node, &BvhTranslator::FlattenMeshNode);
}

int32_t BvhTranslator::FlattenTopLevelNode(const Bvh& tree, const BvhNode& node)
{
    if (!node.isLeaf)
        return FlattenInterior(tree, node, &BvhTranslator::FlattenTopLevelNode);
    const int32_t record = currentNode++;
    const int32_t instanceIndex = tree.orderedIndices[node.firstIndex];
    const MeshInstance& instance = instances[static_cast<size_t>(instanceIndex)];
    glm::ivec4* texels = &nodes[static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(record)];
    texels[0] =
        glm::ivec4(meshRootHandles[static_cast<size_t>(instance.meshIndex)], instance.materialIndex, ~instanceIndex, 0);
    for (int32_t k = 1; k < kNodeRecordTexels; ++k)
        texels[k] = glm::ivec4(0);
    return PackIndex(record, width) | kInstanceRecordFlag;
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
