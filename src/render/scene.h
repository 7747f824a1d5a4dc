#pragma once

#include "core/async_worker.h"
#include "render/bvh.h"
#include "render/bvh_translator.h"
#include "render/scene_mesh.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Nearest hit of Scene::Intersect: instance -1 and the maximum distance when nothing was hit.
struct SceneHit
{
    int32_t instanceIndex = -1;
    int32_t materialIndex = 0;
    float distance = 0.0f;
};

// What one traversal touched: interior and leaf nodes visited, triangles tested.
struct TraversalCounts
{
    int64_t nodes = 0;
    int64_t triangles = 0;
};

// The render scene: one mesh per distinct material, a BVH per mesh and one over the instances, and
// the square arrays the path tracer uploads as textures. Filled, then built once, then read only.
// The vertex and normal arrays hold the triangles in the trees' leaf order, meshes one after the
// other: triangle t (the number a mesh leaf handle names) is entries 3t .. 3t + 2, so a triangle
// test reads three texels and nothing else. The w of entry 3t is 1 when triangle t + 1 belongs to
// the same leaf, else 0; padding entries are 0. A texture row holds 2^triangleRowShift triangles,
// so the shaders find a triangle's texels by shifts.
class Scene
{
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Index of the first equal material, appending the material when there is none.
    int32_t AddMaterial(const Material& material);
    // A new mesh with its own instance; the caller fills its vertices and normals.
    SceneMesh* AddMesh(const Material& material);
    // The first mesh of that material other than the ground plane, or a new one. Triangles of the
    // ground's material thus get a mesh of their own (sharing its material index), so the glTF
    // export, which leaves the ground out, keeps them.
    SceneMesh* GetMeshForMaterial(const Material& material);

    void BuildTopLevelBvh(int32_t maxDepth = kMaxCombinedBvhDepth);
    // Builds the trees and packs the arrays; once, after all meshes are filled. Meshes of fewer
    // than three vertices are dropped first. The mesh trees go straight into the packed records
    // and keep only their bounds; a mesh whose vertices all make triangles, a normal each, gives
    // its own arrays back once they are packed (SceneMesh::IsPacked), the export reading them
    // from the packed arrays. The arrays are laid out over both sides of textures within the
    // limit (the renderer's GL limits); when they do not fit, Build fails with a log line and
    // nothing built, the meshes kept.
    [[nodiscard]] bool Build(const ArrayLimit& limit = ArrayLimit());
    int64_t TriangleCount() const;

    // The nearest hit along the ray closer than maxDistance: the shaders' two-level traversal of
    // the packed arrays, run on the CPU with the same 64-entry stack and box rule. counts, when
    // given, is added to. earlyExit false visits every box the ray enters, also those beyond the
    // nearest hit (same result, for measuring what the skip saves).
    SceneHit Intersect(const glm::vec3& origin, const glm::vec3& direction, float maxDistance,
                       TraversalCounts* counts = nullptr, bool earlyExit = true) const;

    // Writes every mesh but the ground plane as glTF 2.0 text with the buffer embedded. False,
    // with a log line, when there is nothing to write or the file could not be written; reason,
    // when given, then says why for the user.
    [[nodiscard]] bool ExportGltf(const std::string& path, std::string* reason = nullptr) const;

    std::vector<MemBlock<SceneMesh>> meshes;
    std::vector<Material> materials;
    std::vector<MeshInstance> instances;
    std::vector<glm::vec4, UninitialisedAllocator<glm::vec4>> vertices;
    std::vector<glm::vec3, UninitialisedAllocator<glm::vec3>> normals;
    // Texels per row and rows of the vertex and normal textures (0 until built).
    int32_t verticesWidth = 0;
    int32_t verticesHeight = 0;
    int32_t triangleRowShift = 0;
    BvhTranslator bvhTranslator;
    Bounds bounds;
    MemBlock<Bvh> topLevelBvh;

private:
    // The mesh trees, on the build's pool when there is one (see NewSceneBuildPool).
    void BuildMeshBvhs(int32_t maxDepth, AsyncWorker* pool);
    void DropMeshesWithoutTriangles();
    bool CheckArraySizes(const ArrayLimit& limit) const;
    void GatherTriangles(int32_t maxTextureSize, AsyncWorker* pool);

    bool built = false;
};

// A pool of its own for building a scene of that many triangles, or null when so few are better
// built on the calling thread alone (or the machine has one core). Scene builds run on tile-loader
// threads, and waiting there for tasks on the loader's own pool could hold every thread that would
// run them; the calling thread takes part, so the pool has one thread fewer than the machine.
std::unique_ptr<AsyncWorker> NewSceneBuildPool(int64_t triangles);

// Why the arrays of a scene of that many triangles, mesh-tree records, instances and materials
// do not fit within the limit; empty when they do.
std::string SceneArraysMisfit(int64_t triangles, int64_t meshRecords, int64_t instances, int64_t materials,
                              const ArrayLimit& limit);
// The most triangles a scene of one material beside the ground can hold within the limit.
int64_t MaxSceneTriangles(const ArrayLimit& limit);

// The shaders' ray-box slab test: the entry distance, the exit distance when the origin is inside,
// or a value of 0 or less when the box is missed or behind. On an axis the ray runs parallel to,
// the box's slab holds the ray when the origin lies within it, its planes included (one rule,
// shared with the shaders in shaders/box_slab.glsl).
float IntersectBox(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::vec3& origin,
                   const glm::vec3& inverseDirection);

// The shaders' triangle test (no back-face culling, no epsilon): true with the distance when the
// ray meets the triangle at a distance of 0 or more and below limit.
bool IntersectTriangle(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& a, const glm::vec3& b,
                       const glm::vec3& c, float limit, float& distance);
