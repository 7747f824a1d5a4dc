#include "render/scene.h"

#include "core/async_worker.h"
#include "core/log.h"
#include "core/memory.h"
#include "render/bvh_build_tasks.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

// The box rule of the shaders, compiled here from the same text.
namespace box_slab
{
using glm::vec2;
using glm::vec3;
using std::max;
using std::min;
inline bool isinf(float value) { return std::isinf(value); }
#include "render/box_slab.glsl.inc"
} // namespace box_slab

namespace
{
// Below these many triangles a scene's trees are built on the calling thread alone, and a mesh's
// tree on one thread: starting threads and handing out work would cost more than it saves.
constexpr int64_t kMinPooledSceneTriangles = 16384;
constexpr int32_t kMinPooledMeshTriangles = 16384;

// Storage for the boxes of a mesh's triangles, each box made by the chunk that computes it, so
// the array is written in one pass.
struct RawBoxes
{
    explicit RawBoxes(int32_t count)
        : block(static_cast<Bounds*>(::operator new(static_cast<size_t>(count) * sizeof(Bounds))))
    {
    }
    ~RawBoxes() { ::operator delete(block); }
    RawBoxes(const RawBoxes&) = delete;
    RawBoxes& operator=(const RawBoxes&) = delete;

    Bounds* block;
};

Bvh* NewBvh()
{
    void* block = MemAlloc(static_cast<int32_t>(sizeof(Bvh)));
    return block ? new (block) Bvh() : nullptr;
}

void DeleteBvh(Bvh* bvh)
{
    if (!bvh)
        return;
    bvh->~Bvh();
    MemFree(bvh);
}

void DeleteMesh(SceneMesh* mesh)
{
    if (!mesh)
        return;
    mesh->~SceneMesh();
    MemFree(mesh);
}

// Top-level trees over few instances need few levels; the rest of the traversal stack goes to the
// mesh trees. Sixteen levels leave midpoint splits room for any material count a scene has.
int32_t TopLevelDepthLimit(size_t instanceCount)
{
    if (instanceCount <= 1)
        return 0;
    const int64_t count = static_cast<int64_t>(instanceCount);
    return static_cast<int32_t>(std::min<int64_t>(count - 1, std::max<int64_t>(16, CeilLog2(count))));
}
} // namespace

bool Material::operator==(const Material& other) const
{
    return albedo.x == other.albedo.x && albedo.y == other.albedo.y && albedo.z == other.albedo.z &&
           emission.x == other.emission.x && emission.y == other.emission.y &&
           emission.z == other.emission.z && param.x == other.param.x && param.y == other.param.y;
}

SceneMesh::SceneMesh() : bvh(NewBvh()) {}

SceneMesh::~SceneMesh() { DeleteBvh(bvh); }

void SceneMesh::BuildBvh(int32_t maxDepth, AsyncWorker* pool)
{
    const int32_t triangles = TriangleCount();
    RawBoxes boxes(triangles);
    const int32_t chunks = pool ? BuildChunkCount(triangles, static_cast<int32_t>(pool->threadCount)) : 1;
    ForBuildChunks(pool, chunks, [&](int32_t c) {
        for (int32_t t = BuildChunkBegin(0, triangles, chunks, c); t < BuildChunkBegin(0, triangles, chunks, c + 1); ++t)
        {
            Bounds* box = new (boxes.block + t) Bounds();
            for (int corner = 0; corner < 3; ++corner)
                box->Grow(vertices[static_cast<size_t>(3 * t + corner)]);
        }
    });
    bvh->Build(boxes.block, triangles, maxDepth, pool);
}

Scene::Scene() : topLevelBvh(NewBvh()) {}

Scene::~Scene()
{
    for (SceneMesh* mesh : meshes)
        DeleteMesh(mesh);
    DeleteBvh(topLevelBvh);
}

int32_t Scene::AddMaterial(const Material& material)
{
    for (size_t i = 0; i < materials.size(); ++i)
        if (materials[i] == material)
            return static_cast<int32_t>(i);
    materials.push_back(material);
    return static_cast<int32_t>(materials.size() - 1);
}

SceneMesh* Scene::AddMesh(const Material& material)
{
    void* block = MemAlloc(static_cast<int32_t>(sizeof(SceneMesh)));
    if (!block)
        return nullptr;
    SceneMesh* mesh = new (block) SceneMesh();
    mesh->material = material;
    meshes.push_back(mesh);
    MeshInstance instance;
    instance.meshIndex = static_cast<int32_t>(meshes.size() - 1);
    instance.materialIndex = AddMaterial(material);
    instances.push_back(instance);
    return mesh;
}

SceneMesh* Scene::GetMeshForMaterial(const Material& material)
{
    for (SceneMesh* mesh : meshes)
        if (!mesh->isGround && mesh->material == material)
            return mesh;
    return AddMesh(material);
}

void Scene::BuildTopLevelBvh(int32_t maxDepth)
{
    if (instances.empty())
        return;
    std::vector<Bounds> boxes;
    boxes.reserve(instances.size());
    for (const MeshInstance& instance : instances)
        boxes.push_back(meshes[static_cast<size_t>(instance.meshIndex)]->bvh->GetBounds());
    topLevelBvh->Build(boxes.data(), static_cast<int32_t>(boxes.size()), maxDepth);
    bounds = topLevelBvh->GetBounds();
}

void Scene::BuildMeshBvhs(int32_t maxDepth)
{
    int64_t triangles = 0;
    for (const SceneMesh* mesh : meshes)
        triangles += mesh->TriangleCount();
    const uint32_t hardware = std::thread::hardware_concurrency();
    if (triangles < kMinPooledSceneTriangles || hardware < 2)
    {
        for (SceneMesh* mesh : meshes)
            mesh->BuildBvh(maxDepth);
        return;
    }
    // Large meshes one after the other, each over all threads; then the small ones side by side.
    // The calling thread takes part, so the pool has one thread fewer than the machine.
    AsyncWorker pool(hardware - 1);
    for (SceneMesh* mesh : meshes)
        if (mesh->TriangleCount() >= kMinPooledMeshTriangles)
            mesh->BuildBvh(maxDepth, &pool);
    BvhBuildTasks small(&pool);
    for (SceneMesh* mesh : meshes)
        if (mesh->TriangleCount() < kMinPooledMeshTriangles)
            small.Run([mesh, maxDepth] { mesh->BuildBvh(maxDepth); });
    small.Wait();
}

void Scene::DropMeshesWithoutTriangles()
{
    std::vector<int32_t> newIndex(meshes.size(), -1);
    std::vector<SceneMesh*> kept;
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        if (meshes[i]->vertices.size() < 3)
        {
            LOG_WARNING("Skipping mesh %d: %d vertices make no triangle\n", static_cast<int>(i),
                        static_cast<int>(meshes[i]->vertices.size()));
            DeleteMesh(meshes[i]);
            continue;
        }
        newIndex[i] = static_cast<int32_t>(kept.size());
        kept.push_back(meshes[i]);
    }
    if (kept.size() == meshes.size())
        return;
    std::vector<MeshInstance> keptInstances;
    for (const MeshInstance& instance : instances)
    {
        const int32_t index = newIndex[static_cast<size_t>(instance.meshIndex)];
        if (index >= 0)
            keptInstances.push_back({index, instance.materialIndex});
    }
    meshes.swap(kept);
    instances.swap(keptInstances);
}

bool Scene::CheckArraySizes(int32_t maxTextureSize) const
{
    const int32_t limit = maxTextureSize > 0 ? std::min(maxTextureSize, kPackedArrayMaxWidth) : kPackedArrayMaxWidth;
    int64_t vertexCount = 0;
    int64_t triangleCount = 0;
    int64_t meshNodeCount = 0;
    for (const SceneMesh* mesh : meshes)
    {
        const int64_t triangles = static_cast<int64_t>(mesh->vertices.size() / 3);
        vertexCount += static_cast<int64_t>(mesh->vertices.size());
        triangleCount += triangles;
        meshNodeCount += 2 * triangles - 1;
    }
    struct Check
    {
        const char* name;
        int64_t width;
        int64_t limit;
    };
    const Check checks[] = {
        {"BVH", PackedArrayWidth(meshNodeCount + 2 * static_cast<int64_t>(instances.size())), limit},
        {"Indices", PackedArrayWidth(triangleCount), limit},
        {"Vertices", PackedArrayWidth(vertexCount), limit},
        // Not packed: one row of three texels per material, bound only by the GL limit.
        {"Materials", 3 * static_cast<int64_t>(materials.size()),
         maxTextureSize > 0 ? maxTextureSize : int64_t{1} << 30},
    };
    for (const Check& check : checks)
    {
        if (check.width > check.limit)
        {
            LOG_ERROR("Scene too large: %s texture width %lld exceeds %lld\n", check.name,
                      static_cast<long long>(check.width), static_cast<long long>(check.limit));
            return false;
        }
    }
    return true;
}

bool Scene::Build(int32_t maxTextureSize)
{
    if (built)
    {
        LOG_ERROR("Scene already built\n");
        return false;
    }
    if (meshes.empty())
        return true;
    DropMeshesWithoutTriangles();
    if (meshes.empty())
        return true;
    if (!CheckArraySizes(maxTextureSize))
        return false;
    built = true;

    const int32_t topDepth = TopLevelDepthLimit(instances.size());
    const int32_t meshDepth = kMaxCombinedBvhDepth - topDepth;

    LOG_INFO("Building mesh BVHs\n");
    BuildMeshBvhs(meshDepth);
    LOG_INFO("Building scene BVH\n");
    BuildTopLevelBvh(topDepth);
    bvhTranslator.Process(topLevelBvh, meshes, instances);

    int32_t vertexBase = 0;
    for (const SceneMesh* mesh : meshes)
    {
        for (int32_t t : mesh->bvh->orderedIndices)
        {
            const int32_t first = vertexBase + 3 * t;
            vertexIndices.emplace_back(first, first + 1, first + 2);
        }
        vertices.insert(vertices.end(), mesh->vertices.begin(), mesh->vertices.end());
        // One normal per vertex, whatever the mesh holds, so later meshes stay aligned.
        const size_t normalCount = std::min(mesh->normals.size(), mesh->vertices.size());
        normals.insert(normals.end(), mesh->normals.begin(), mesh->normals.begin() + static_cast<ptrdiff_t>(normalCount));
        normals.resize(vertices.size(), glm::vec3(0.0f));
        vertexBase += static_cast<int32_t>(mesh->vertices.size());
    }

    indicesWidth = PackedArrayWidth(static_cast<int64_t>(vertexIndices.size()));
    verticesWidth = PackedArrayWidth(static_cast<int64_t>(vertices.size()));
    vertexIndices.resize(static_cast<size_t>(indicesWidth) * static_cast<size_t>(indicesWidth), glm::ivec3(0));
    const size_t vertexEntries = static_cast<size_t>(verticesWidth) * static_cast<size_t>(verticesWidth);
    vertices.resize(vertexEntries, glm::vec3(0.0f));
    normals.resize(vertexEntries, glm::vec3(0.0f));
    for (glm::ivec3& entry : vertexIndices)
        entry = glm::ivec3(PackIndex(entry.x, verticesWidth), PackIndex(entry.y, verticesWidth),
                           PackIndex(entry.z, verticesWidth));

    LOG_INFO("Indices texture width %d\n", indicesWidth);
    LOG_INFO("Vertices texture width %d\n", verticesWidth);
    LOG_INFO("Normals texture width %d\n", verticesWidth);
    LOG_INFO("Bvh texture width %d\n", bvhTranslator.width);
    return true;
}

float IntersectBox(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::vec3& origin,
                   const glm::vec3& inverseDirection)
{
    return box_slab::BoxDistance(box_slab::BoxRange(boxMin, boxMax, origin, inverseDirection));
}

bool IntersectTriangle(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& a,
                       const glm::vec3& b, const glm::vec3& c, float limit, float& distance)
{
    const glm::vec3 e0 = b - a;
    const glm::vec3 e1 = c - a;
    const glm::vec3 pv = glm::cross(direction, e1);
    const float det = glm::dot(e0, pv);
    const glm::vec3 tv = origin - a;
    const glm::vec3 qv = glm::cross(tv, e0);
    const float u = glm::dot(tv, pv) / det;
    const float v = glm::dot(direction, qv) / det;
    const float d = glm::dot(e1, qv) / det;
    const float w = 1.0f - u - v;
    if (u >= 0.0f && v >= 0.0f && d >= 0.0f && w >= 0.0f && d < limit)
    {
        distance = d;
        return true;
    }
    return false;
}

SceneHit Scene::Intersect(const glm::vec3& origin, const glm::vec3& direction, float maxDistance,
                          TraversalCounts* counts, bool earlyExit) const
{
    SceneHit hit;
    hit.distance = maxDistance;
    const BvhTranslator& bvh = bvhTranslator;
    if (!built || bvh.nodes.empty())
        return hit;

    const glm::vec3 inverseDirection = 1.0f / direction;
    const size_t nodeCount = bvh.nodes.size();
    auto nodeAt = [&](int32_t packed, size_t& index) {
        index = static_cast<size_t>(UnpackIndex(packed, bvh.width));
        return index < nodeCount;
    };

    int32_t stack[kTraversalStackSize];
    int32_t top = 0;
    stack[top++] = -1;
    int32_t index = bvh.topBVHIndex;
    bool inMesh = false;
    int32_t instance = -1;
    int32_t material = 0;
    float nearest = maxDistance;

    auto push = [&](int32_t value) {
        if (top == kTraversalStackSize)
        {
            LOG_ERROR("BVH traversal stack overflow\n");
            return false;
        }
        stack[top++] = value;
        return true;
    };

    while (index != -1)
    {
        size_t at = 0;
        if (!nodeAt(index, at))
        {
            LOG_ERROR("BVH node %d outside the array\n", index);
            return SceneHit{-1, 0, maxDistance};
        }
        const glm::ivec3 texel = bvh.nodes[at];
        if (counts)
            counts->nodes += 1;
        bool pop = false;
        if (texel.z > 0)
        {
            for (int32_t i = 0; i < texel.y; ++i)
            {
                const size_t triangle = static_cast<size_t>(texel.x + i);
                if (triangle >= vertexIndices.size())
                    break;
                const glm::ivec3 entry = vertexIndices[triangle];
                const glm::vec3& a = vertices[static_cast<size_t>(UnpackIndex(entry.x, verticesWidth))];
                const glm::vec3& b = vertices[static_cast<size_t>(UnpackIndex(entry.y, verticesWidth))];
                const glm::vec3& c = vertices[static_cast<size_t>(UnpackIndex(entry.z, verticesWidth))];
                float distance = 0.0f;
                if (counts)
                    counts->triangles += 1;
                if (IntersectTriangle(origin, direction, a, b, c, nearest, distance))
                {
                    nearest = distance;
                    hit.instanceIndex = instance;
                    hit.materialIndex = material;
                }
            }
            pop = true;
        }
        else if (texel.z < 0)
        {
            index = texel.x;
            if (!push(-1))
                return SceneHit{-1, 0, maxDistance};
            inMesh = true;
            instance = ~texel.z;
            material = texel.y;
        }
        else
        {
            size_t left = 0, right = 0;
            if (!nodeAt(texel.x, left) || !nodeAt(texel.y, right))
            {
                LOG_ERROR("BVH node %d has a child outside the array\n", index);
                return SceneHit{-1, 0, maxDistance};
            }
            const glm::vec2 leftRange = box_slab::BoxRange(bvh.bboxMin[left], bvh.bboxMax[left], origin, inverseDirection);
            const glm::vec2 rightRange =
                box_slab::BoxRange(bvh.bboxMin[right], bvh.bboxMax[right], origin, inverseDirection);
            // A box entered only at or beyond the nearest hit so far cannot hold a nearer one.
            const float limit = earlyExit ? nearest : 3.0e38f;
            const bool enterLeft = box_slab::EntersBefore(leftRange, limit);
            const bool enterRight = box_slab::EntersBefore(rightRange, limit);
            if (enterLeft && enterRight)
            {
                const bool rightFirst = box_slab::BoxDistance(leftRange) > box_slab::BoxDistance(rightRange);
                index = rightFirst ? texel.y : texel.x;
                if (!push(rightFirst ? texel.x : texel.y))
                    return SceneHit{-1, 0, maxDistance};
            }
            else if (enterLeft)
                index = texel.x;
            else if (enterRight)
                index = texel.y;
            else
                pop = true;
        }
        if (pop)
        {
            index = stack[--top];
            if (inMesh && index == -1)
            {
                inMesh = false;
                index = top > 0 ? stack[--top] : -1;
            }
        }
    }
    hit.distance = nearest;
    return hit;
}
