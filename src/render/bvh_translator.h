#pragma once

#include "render/bvh.h"
#include "render/scene_mesh.h"

#include <glm/vec3.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

// A packed array holds at most this many rows: packed indices keep the row in 12 bits.
constexpr int32_t kPackedArrayMaxWidth = 4096;

// Side of the square array that holds count entries; its square always exceeds count.
inline int32_t PackedArrayWidth(int64_t count)
{
    return static_cast<int32_t>(std::sqrt(static_cast<double>(count)) + 1.0);
}

// Entry i of a square array of side width as the shaders address it: the row in bits 0-11 and the
// column from bit 12 up, read back as the texel (p >> 12, p & 0xFFF).
inline int32_t PackIndex(int32_t i, int32_t width) { return (i / width) | ((i % width) << 12); }
inline int32_t UnpackIndex(int32_t p, int32_t width) { return (p & 0xFFF) * width + (p >> 12); }

// Flattens every mesh tree and the top-level tree into the node, box-minimum and box-maximum
// arrays that become the "BVH", "BBoxMin" and "BBoxMax" textures.
class BvhTranslator
{
public:
    // Node texels: interior (left packed, right packed, 0); mesh leaf (triangle entry, count, 1);
    // top-level leaf (packed mesh root, material index, ~instance index).
    void Process(Bvh* topLevel, const std::vector<SceneMesh*>& meshList,
                 const std::vector<MeshInstance>& instanceList);
    // Rewrite the top-level rows in place. Both refuse (false, with a log line) a top level whose
    // node count differs from the one the arrays were laid out for.
    [[nodiscard]] bool FlattenTopLevel();
    [[nodiscard]] bool UpdateTopLevel(Bvh* topLevel, const std::vector<MeshInstance>& instanceList);

    int32_t topBVHIndex = 0;
    int32_t topLevelIndex = 0;
    std::vector<glm::vec3> bboxMin;
    std::vector<glm::vec3> bboxMax;
    std::vector<glm::ivec3> nodes;
    int32_t width = 0;
    int32_t currentNode = 0;
    int32_t triangleOffset = 0;
    std::vector<int32_t> bvhRootStartIndices;
    std::vector<MeshInstance> instances;
    std::vector<SceneMesh*> meshes;
    Bvh* topLevelBvh = nullptr;

private:
    void FlattenMeshBvhs();
    int32_t FlattenMeshNode(const Bvh& tree, const BvhNode& node);
    int32_t FlattenTopLevelNode(const Bvh& tree, const BvhNode& node);
    using FlattenFunction = int32_t (BvhTranslator::*)(const Bvh&, const BvhNode&);
    // Flattens both children of an inner node written at index and links them to it.
    void FlattenChildren(const Bvh& tree, const BvhNode& node, int32_t index, FlattenFunction flatten);
    void WriteBox(int32_t index, const BvhNode& node);

    size_t topLevelNodeCount = 0;
};
