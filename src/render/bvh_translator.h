#pragma once

#include "render/bvh.h"
#include "render/scene_mesh.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// A packed array holds at most this many rows: packed indices keep the row in 12 bits.
constexpr int32_t kPackedArrayMaxWidth = 4096;

// Texels of one node record, side by side in a row of the "BVH" texture.
constexpr int32_t kNodeRecordTexels = 4;

// Bit of a handle that marks a top-level leaf record (an instance); below it the packed record.
constexpr int32_t kInstanceRecordFlag = 1 << 24;

// Side of the square array that holds count entries; its square always exceeds count.
inline int32_t PackedArrayWidth(int64_t count)
{
    return static_cast<int32_t>(std::sqrt(static_cast<double>(count)) + 1.0);
}

// Records per row of the node array for count records: the texture, kNodeRecordTexels texels per
// record, is about square until it would need more rows than packed indices address, and then
// grows wider instead.
inline int32_t NodeArrayWidth(int64_t count)
{
    return static_cast<int32_t>(
        std::max<int64_t>(PackedArrayWidth(count / kNodeRecordTexels), count / kPackedArrayMaxWidth + 1));
}

// Rows of the node array of that width for count records: together they hold more than count.
inline int32_t NodeArrayRows(int64_t count, int32_t width) { return static_cast<int32_t>(count / width + 1); }

// Entry i of an array of width entries a row as the shaders address it: the row in bits 0-11 and
// the column from bit 12 up, read back as the texel (p >> 12, p & 0xFFF).
inline int32_t PackIndex(int32_t i, int32_t width) { return (i / width) | ((i % width) << 12); }
inline int32_t UnpackIndex(int32_t p, int32_t width) { return (p & 0xFFF) * width + (p >> 12); }

// A mesh leaf has no record: its handle names its first triangle, whose vertices the traversal
// reads straight from the vertex array. Handles of records are 0 or more, -1 marks the stack.
inline int32_t MeshLeafHandle(int32_t firstTriangle) { return -2 - firstTriangle; }
inline int32_t MeshLeafTriangle(int32_t handle) { return -2 - handle; }

// Flattens every mesh tree and the top-level tree into one array of node records, the "BVH"
// texture (RGBA32I), width records per row; record r is entries 4r .. 4r + 3, its packed index
// (PackIndex with width) names its row and its column of records.
// A node is named by a handle: interior node PackIndex(record), top-level leaf the same with
// kInstanceRecordFlag, mesh leaf MeshLeafHandle. An interior record holds what the traversal needs
// of both children, their boxes as float bits, so a visit costs the record's four texels:
//   (left min, left handle), (left max, right handle), (right min, 0), (right max, 0).
// A top-level leaf record: (mesh root handle, material index, ~instance index, 0), then zeros.
class BvhTranslator
{
public:
    // With a pool the mesh trees are flattened over its threads and the calling thread's (which
    // must not be one of the pool's, as for Bvh::Build); the records are the same.
    // The translator keeps plain pointers to the meshes and the top level: they must outlive it or
    // the next Process.
    void Process(Bvh* topLevel, const std::vector<MemBlock<SceneMesh>>& meshList,
                 const std::vector<MeshInstance>& instanceList, AsyncWorker* pool = nullptr);
    // Rewrite the top-level records in place. Both refuse (false, with a log line) a top level
    // whose node count differs from the one the array was laid out for.
    [[nodiscard]] bool FlattenTopLevel();
    [[nodiscard]] bool UpdateTopLevel(Bvh* topLevel, const std::vector<MeshInstance>& instanceList);

    // Handle of the top-level root.
    int32_t topBVHIndex = 0;
    // First record of the top level: the records of all mesh trees come before it.
    int32_t topLevelIndex = 0;
    std::vector<glm::ivec4, UninitialisedAllocator<glm::ivec4>> nodes;
    // Records per row and rows; the texture is kNodeRecordTexels x width texels wide.
    int32_t width = 0;
    int32_t rows = 0;
    // Next record to write while flattening.
    int32_t currentNode = 0;
    int32_t triangleOffset = 0;
    // Per mesh in scene order, the handle of its tree's root.
    std::vector<int32_t> meshRootHandles;
    std::vector<MeshInstance> instances;
    std::vector<SceneMesh*> meshes;
    Bvh* topLevelBvh = nullptr;

private:
    void FlattenMeshBvhs(AsyncWorker* pool);
    // The records of the interior nodes in [begin, end) of a mesh tree whose first record is firstRecord.
    void FlattenMeshNodes(const Bvh& tree, int32_t firstRecord, int32_t firstTriangle, int32_t begin, int32_t end);
    int32_t FlattenTopLevelNode(const Bvh& tree, const BvhNode& node);
    bool FitsTopLevel(const Bvh* tree, const std::vector<MeshInstance>& instanceList) const;
    void WriteInterior(int32_t record, const BvhNode& left, int32_t leftHandle, const BvhNode& right,
                       int32_t rightHandle);

    size_t topLevelNodeCount = 0;
};

// Records of the interior nodes of a tree (its leaves have none): every interior node has two
// children, so a tree of n nodes has (n - 1) / 2.
int64_t InteriorNodeCount(const Bvh& tree);

// Box corner stored as float bits in the first three lanes of a record texel, and read back.
glm::ivec4 CornerTexel(const glm::vec3& corner, int32_t w);
glm::vec3 TexelCorner(const glm::ivec4& texel);
