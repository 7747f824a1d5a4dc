#pragma once

#include "core/memory.h"
#include "render/bvh.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

// Nine floats, laid out as the three RGB texels of one material in the materials texture.
struct Material
{
    glm::vec3 albedo{1.0f, 1.0f, 1.0f};
    glm::vec3 emission{0.0f, 0.0f, 0.0f};
    glm::vec3 param{0.0f, 1.0f, 0.0f}; // metallic, roughness, spare (no shader reads the spare)

    // Exact float comparison of the first eight floats; the spare float takes no part.
    bool operator==(const Material& other) const;
    bool operator!=(const Material& other) const { return !(*this == other); }
};
static_assert(sizeof(Material) == 9 * sizeof(float), "materials are uploaded as packed floats");

struct MeshInstance
{
    int32_t meshIndex = 0;
    int32_t materialIndex = 0;
};

// The triangles of one material: a flat list, three vertices per triangle, one normal per vertex.
struct SceneMesh
{
    SceneMesh();
    ~SceneMesh();
    SceneMesh(const SceneMesh&) = delete;
    SceneMesh& operator=(const SceneMesh&) = delete;

    // Builds bvh over the mesh's triangles (and sets bounds); trailing vertices short of a
    // triangle are left out. With a pool as Bvh::Build has it.
    void BuildBvh(int32_t maxDepth = kMaxCombinedBvhDepth, AsyncWorker* pool = nullptr);
    int32_t TriangleCount() const
    {
        return IsPacked() ? static_cast<int32_t>(leafSlots.size()) : static_cast<int32_t>(vertices.size() / 3);
    }
    // The mesh's own arrays were given back: the scene's packed arrays hold every vertex and normal.
    bool IsPacked() const { return vertices.empty() && !leafSlots.empty(); }

    std::vector<glm::vec3> vertices;
    std::vector<glm::vec3> normals;
    Material material;
    // Null only when its block could not be had. Built by BuildBvh alone: a scene's build puts the
    // mesh's tree straight into its packed records and leaves this one new.
    MemBlock<Bvh> bvh;
    // The box of the mesh's triangles, once its tree is built either way.
    Bounds bounds;
    uint8_t isGround = 0;
    // Where the scene packed the mesh: its triangle t is packed triangle firstPacked + leafSlots[t].
    // Kept only once the mesh's own arrays are given back (IsPacked).
    int64_t firstPacked = 0;
    std::vector<int32_t> leafSlots;
};
