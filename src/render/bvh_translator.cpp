#include "render/bvh_translator.h"

#include "core/log.h"

#include <glm/vec3.hpp>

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
        FlattenTopLevelNode(*topLevelBvh, *topLevelBvh->root);
}

void BvhTranslator::FlattenMeshBvhs()
{
    int64_t meshNodes = 0;
    for (const SceneMesh* mesh : meshes)
        meshNodes += static_cast<int64_t>(mesh->bvh->nodes.size());
    topLevelIndex = static_cast<int32_t>(meshNodes);

    const int64_t n = meshNodes + 2 * static_cast<int64_t>(instances.size());
    width = PackedArrayWidth(n);
    LOG_INFO("BVH texture width %d\n", width);

    const size_t entries = static_cast<size_t>(width) * static_cast<size_t>(width);
    bboxMin.assign(entries, glm::vec3(0.0f));
    bboxMax.assign(entries, glm::vec3(0.0f));
    nodes.assign(entries, glm::ivec3(0));

    triangleOffset = 0;
    int32_t runningCount = 0;
    for (const SceneMesh* mesh : meshes)
    {
        const Bvh& tree = *mesh->bvh;
        currentNode = runningCount;
        bvhRootStartIndices.push_back(runningCount);
        runningCount += static_cast<int32_t>(tree.nodes.size());
        if (tree.root)
            FlattenMeshNode(tree, *tree.root);
        triangleOffset += static_cast<int32_t>(tree.orderedIndices.size());
    }
}

void BvhTranslator::WriteBox(int32_t index, const BvhNode& node)
{
    bboxMin[static_cast<size_t>(index)] = node.boundsMin;
    bboxMax[static_cast<size_t>(index)] = node.boundsMax;
    nodes[static_cast<size_t>(index)].z = 0;
}

void BvhTranslator::FlattenChildren(const Bvh& tree, const BvhNode& node, int32_t index, FlattenFunction flatten)
{
    currentNode = index + 1;
    const int32_t left = (this->*flatten)(tree, tree.nodes[static_cast<size_t>(node.left)]);
    nodes[static_cast<size_t>(index)].x = PackIndex(left, width);
    currentNode += 1;
    const int32_t right = (this->*flatten)(tree, tree.nodes[static_cast<size_t>(node.right)]);
    nodes[static_cast<size_t>(index)].y = PackIndex(right, width);
}

int32_t BvhTranslator::FlattenMeshNode(const Bvh& tree, const BvhNode& node)
{
    const int32_t index = currentNode;
    WriteBox(index, node);
    glm::ivec3& texel = nodes[static_cast<size_t>(index)];
    if (node.isLeaf)
    {
        texel = glm::ivec3(static_cast<int32_t>(node.firstIndex) + triangleOffset, node.count, 1);
        return index;
    }
    FlattenChildren(tree, node, index, &BvhTranslator::FlattenMeshNode);
    return index;
}

int32_t BvhTranslator::FlattenTopLevelNode(const Bvh& tree, const BvhNode& node)
{
    const int32_t index = currentNode;
    WriteBox(index, node);
    if (node.isLeaf)
    {
        const int32_t instanceIndex = tree.orderedIndices[node.firstIndex];
        const MeshInstance& instance = instances[static_cast<size_t>(instanceIndex)];
        nodes[static_cast<size_t>(index)] =
            glm::ivec3(PackIndex(bvhRootStartIndices[static_cast<size_t>(instance.meshIndex)], width),
                       instance.materialIndex, ~instanceIndex);
        return index;
    }
    FlattenChildren(tree, node, index, &BvhTranslator::FlattenTopLevelNode);
    return index;
}

bool BvhTranslator::FlattenTopLevel()
{
    if (!topLevelBvh || topLevelBvh->nodes.size() != topLevelNodeCount ||
        instances.size() != topLevelBvh->orderedIndices.size())
    {
        LOG_ERROR("Top-level BVH does not fit the arrays it was laid out for\n");
        return false;
    }
    currentNode = topLevelIndex;
    if (topLevelBvh->root)
        FlattenTopLevelNode(*topLevelBvh, *topLevelBvh->root);
    return true;
}

bool BvhTranslator::UpdateTopLevel(Bvh* topLevel, const std::vector<MeshInstance>& instanceList)
{
    if (!topLevel || topLevel->nodes.size() != topLevelNodeCount ||
        instanceList.size() != topLevel->orderedIndices.size())
    {
        LOG_ERROR("Top-level BVH does not fit the arrays it was laid out for\n");
        return false;
    }
    for (const MeshInstance& instance : instanceList)
        if (instance.meshIndex < 0 || static_cast<size_t>(instance.meshIndex) >= bvhRootStartIndices.size())
        {
            LOG_ERROR("Instance names mesh %d, which the arrays do not hold\n", instance.meshIndex);
            return false;
        }
    topLevelBvh = topLevel;
    instances = instanceList;
    currentNode = topLevelIndex;
    if (topLevelBvh->root)
        FlattenTopLevelNode(*topLevelBvh, *topLevelBvh->root);
    return true;
}
