#pragma once

#include "render/bvh.h"
#include "render/scene_mesh.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The texture side assumed when the GL's limit is not known: what older GPUs offer.
constexpr int32_t kDefaultMaxTextureSize = 4096;

// Texels of one node record, side by side in a row of the "BVH" texture.
constexpr int32_t kNodeRecordTexels = 4;

// Bit of a handle that marks a top-level leaf record (an instance); below it the record's number.
constexpr int32_t kInstanceRecordFlag = 1 << 30;

// How count entries of texelsPerEntry texels each lie in a data texture: 2^shift entries a row
// (width texels) over rows rows, so that the shaders find an entry by shifts. About square, and
// narrower where a square would be wider than the limit, so both sides of the texture are used.
struct DataTextureLayout
{
    int32_t shift = 0;
    int64_t width = 0;
    int64_t rows = 0;

    // Both sides within the limit (0 or less: none).
    bool Fits(int32_t maxTextureSize) const;
};

// What the scene's arrays may take. As 2D textures: at most side texels a side. As buffer
// textures (bufferTexels above 0), which the shaders read by a texel's number whatever the rows:
// rows at most side texels wide, at most bufferTexels texels an array.
struct ArrayLimit
{
    ArrayLimit(int32_t maxTextureSize = kDefaultMaxTextureSize, int64_t maxBufferTexels = 0)
        : side(maxTextureSize), bufferTexels(maxBufferTexels)
    {
    }
    bool InBuffers() const { return bufferTexels > 0; }
    bool Fits(const DataTextureLayout& layout) const;

    int32_t side;
    int64_t bufferTexels;
};
DataTextureLayout LayOutDataTexture(int64_t count, int32_t texelsPerEntry, int32_t maxTextureSize);

// A mesh leaf has no record: its handle names its first triangle, whose vertices the traversal
// reads straight from the vertex array. Handles of records are 0 or more, -1 marks the stack.
inline int32_t MeshLeafHandle(int32_t firstTriangle) { return -2 - firstTriangle; }
inline int32_t MeshLeafTriangle(int32_t handle) { return -2 - handle; }

// Flattens every mesh tree and the top-level tree into one array of node records, the "BVH"
// texture (RGBA32I), 2^rowShift records per row; record r is entries 4r .. 4r + 3, in row
// r >> rowShift. A node is named by a handle: interior node its record's number, top-level leaf
// the same with kInstanceRecordFlag, mesh leaf MeshLeafHandle. An interior record holds what the traversal needs
// of both children, their boxes as float bits, so a visit costs the record's four texels:
//   (left min, left handle), (left max, right handle), (right min, 0), (right max, 0).
// A top-level leaf record: (mesh root handle, material index, ~instance index, 0), then zeros.
class BvhTranslator
{
public:
    // With a pool the mesh trees are flattened over its threads and the calling thread's (which
    // must not be one of the pool's, as for Bvh::Build); the records are the same.
    // The translator keeps plain pointers to the meshes and the top level: they must outlive it or
    // the next Process. The rows are laid out for a texture of at most maxTextureSize a side
    // (Scene::Build checks beforehand that they fit).
    void Process(Bvh* topLevel, const std::vector<MemBlock<SceneMesh>>& meshList,
                 const std::vector<MeshInstance>& instanceList, int32_t maxTextureSize = kDefaultMaxTextureSize,
                 AsyncWorker* pool = nullptr);
    // Process in steps, for mesh trees built straight into the records (BuildBvhRecords):
    // LayOut sizes the array for that many mesh records and the instances' top level, the caller
    // then writes the mesh records and meshRootHandles (and sets triangleOffset), FinishTopLevel
    // flattens the top level over them.
    void LayOut(int64_t meshRecords, size_t instanceCount, int32_t maxTextureSize);
    void FinishTopLevel(Bvh* topLevel, const std::vector<MemBlock<SceneMesh>>& meshList,
                        const std::vector<MeshInstance>& instanceList);
    // Rewrite the top-level records in place. Both refuse (false, with a log line) a top level
    // whose node count differs from the one the array was laid out for.
    [[nodiscard]] bool FlattenTopLevel();
    [[nodiscard]] bool UpdateTopLevel(Bvh* topLevel, const std::vector<MeshInstance>& instanceList);

    // Handle of the top-level root.
    int32_t topBVHIndex = 0;
    // First record of the top level: the records of all mesh trees come before it.
    int32_t topLevelIndex = 0;
    std::vector<glm::ivec4, UninitialisedAllocator<glm::ivec4>> nodes;
    // Records per row (2^rowShift) and rows; the texture is kNodeRecordTexels x width texels wide.
    int32_t width = 0;
    int32_t rows = 0;
    int32_t rowShift = 0;
    // Next record to write while flattening.
    int32_t currentNode = 0;
    int32_t triangleOffset = 0;
    // Per mesh in scene order, the handle of its tree's root.
    std::vector<int32_t> meshRootHandles;
    std::vector<MeshInstance> instances;
    std::vector<SceneMesh*> meshes;
    Bvh* topLevelBvh = nullptr;

private:
    void FlattenMeshBvhs(const std::vector<MemBlock<SceneMesh>>& meshList, AsyncWorker* pool);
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

// The handle of a mesh tree's root: a tree without interior nodes is one leaf, without a record.
int32_t MeshRootHandle(int64_t interiorNodes, int32_t firstRecord, int32_t firstTriangle);

// Box corner stored as float bits in the first three lanes of a record texel, and read back.
glm::ivec4 CornerTexel(const glm::vec3& corner, int32_t w);
glm::vec3 TexelCorner(const glm::ivec4& texel);
