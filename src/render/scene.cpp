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
// Below these many triangles a scene is built on the calling thread alone, and a mesh's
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

// Gives a vector's storage back at once.
template <typename Vector>
void Release(Vector& vector)
{
    Vector().swap(vector);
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
           emission.x == other.emission.x && emission.y == other.emission.y && emission.z == other.emission.z &&
           param.x == other.param.x && param.y == other.param.y;
}

SceneMesh::SceneMesh() : bvh(MemNew<Bvh>()) {}

SceneMesh::~SceneMesh() = default;

void SceneMesh::BuildBvh(int32_t maxDepth, AsyncWorker* pool)
{
    const int32_t triangles = TriangleCount();
    RawBoxes boxes(triangles);
    const int32_t chunks = pool ? BuildChunkCount(triangles, static_cast<int32_t>(pool->GetThreadCount())) : 1;
    ForBuildChunks(pool, chunks, [&](int32_t c) {
        for (int32_t t = BuildChunkBegin(0, triangles, chunks, c); t < BuildChunkBegin(0, triangles, chunks, c + 1);
             ++t)
        {
            Bounds* box = new (boxes.block + t) Bounds();
            for (int corner = 0; corner < 3; ++corner)
                box->Grow(vertices[static_cast<size_t>(3 * t + corner)]);
        }
    });
    bvh->Build(boxes.block, triangles, maxDepth, pool);
    bounds = bvh->GetBounds();
}

Scene::Scene() : topLevelBvh(MemNew<Bvh>()) {}

Scene::~Scene() = default;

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
    MemBlock<SceneMesh> block = MemNew<SceneMesh>();
    if (!block)
        return nullptr;
    SceneMesh* mesh = block.get();
    mesh->material = material;
    meshes.push_back(std::move(block));
    MeshInstance instance;
    instance.meshIndex = static_cast<int32_t>(meshes.size() - 1);
    instance.materialIndex = AddMaterial(material);
    instances.push_back(instance);
    return mesh;
}

SceneMesh* Scene::GetMeshForMaterial(const Material& material)
{
    for (const MemBlock<SceneMesh>& mesh : meshes)
        if (!mesh->isGround && mesh->material == material)
            return mesh.get();
    return AddMesh(material);
}

void Scene::BuildTopLevelBvh(int32_t maxDepth)
{
    if (instances.empty())
        return;
    std::vector<Bounds> boxes;
    boxes.reserve(instances.size());
    for (const MeshInstance& instance : instances)
        boxes.push_back(meshes[static_cast<size_t>(instance.meshIndex)]->bounds);
    topLevelBvh->Build(boxes.data(), static_cast<int32_t>(boxes.size()), maxDepth);
    bounds = topLevelBvh->GetBounds();
}

std::unique_ptr<AsyncWorker> NewSceneBuildPool(int64_t triangles)
{
    const uint32_t hardware = std::thread::hardware_concurrency();
    if (triangles < kMinPooledSceneTriangles || hardware < 2)
        return nullptr;
    return std::make_unique<AsyncWorker>(hardware - 1);
}

void Scene::BuildMeshBvhs(int32_t maxDepth, AsyncWorker* pool)
{
    // Each tree goes straight into its place in the records, the meshes one after the other.
    std::vector<BvhRecordTarget> targets;
    targets.reserve(meshes.size());
    int32_t firstRecord = 0;
    int32_t firstTriangle = 0;
    for (const MemBlock<SceneMesh>& mesh : meshes)
    {
        const int32_t triangles = mesh->TriangleCount();
        mesh->leafSlots.assign(static_cast<size_t>(triangles), 0);
        mesh->firstPacked = firstTriangle;
        targets.push_back({bvhTranslator.nodes.data(), firstRecord, firstTriangle, mesh->leafSlots.data()});
        bvhTranslator.meshRootHandles.push_back(MeshRootHandle(triangles - 1, firstRecord, firstTriangle));
        firstRecord += triangles - 1;
        firstTriangle += triangles;
    }
    bvhTranslator.triangleOffset = firstTriangle;
    auto build = [&](size_t i, AsyncWorker* on) {
        SceneMesh& mesh = *meshes[i];
        mesh.bounds = BuildBvhRecords(mesh.vertices.data(), mesh.TriangleCount(), targets[i], maxDepth, on);
    };
    if (!pool)
    {
        for (size_t i = 0; i < meshes.size(); ++i)
            build(i, nullptr);
        return;
    }
    // Large meshes one after the other, each over all threads; then the small ones side by side.
    for (size_t i = 0; i < meshes.size(); ++i)
        if (meshes[i]->TriangleCount() >= kMinPooledMeshTriangles)
            build(i, pool);
    BvhBuildTasks small(pool);
    for (size_t i = 0; i < meshes.size(); ++i)
        if (meshes[i]->TriangleCount() < kMinPooledMeshTriangles)
            small.Run([&build, i] { build(i, nullptr); });
    small.Wait();
}

void Scene::DropMeshesWithoutTriangles()
{
    std::vector<int32_t> newIndex(meshes.size(), -1);
    std::vector<MemBlock<SceneMesh>> kept;
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        if (meshes[i]->vertices.size() < 3)
        {
            LOG_WARNING("Skipping mesh %d: %d vertices make no triangle\n", static_cast<int>(i),
                        static_cast<int>(meshes[i]->vertices.size()));
            continue;
        }
        newIndex[i] = static_cast<int32_t>(kept.size());
        kept.push_back(std::move(meshes[i]));
    }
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

std::string SceneArraysMisfit(int64_t triangles, int64_t meshRecords, int64_t instances, int64_t materials,
                              const ArrayLimit& limit)
{
    struct Check
    {
        const char* name;
        DataTextureLayout layout;
        bool inBuffer; // a buffer texture, when the limit has them
    };
    const Check checks[] = {
        {"BVH", LayOutDataTexture(meshRecords + 2 * instances, kNodeRecordTexels, limit.side), true},
        {"Vertices", LayOutDataTexture(triangles, 3, limit.side), true},
        // One row of three texels per material, always a 2D texture.
        {"Materials", DataTextureLayout{0, 3 * materials, 1}, false},
    };
    // Handles name records below the instance flag.
    if (meshRecords + 2 * instances >= kInstanceRecordFlag)
        return "BVH of " + std::to_string(meshRecords + 2 * instances) + " records exceeds its handles";
    for (const Check& check : checks)
    {
        const bool buffer = limit.InBuffers() && check.inBuffer;
        if (buffer ? limit.Fits(check.layout) : check.layout.Fits(limit.side))
            continue;
        const std::string size = std::to_string(check.layout.width) + " x " + std::to_string(check.layout.rows);
        if (buffer)
            return std::string(check.name) + " buffer " + size + " exceeds " + std::to_string(limit.bufferTexels) +
                   " texels";
        return std::string(check.name) + " texture " + size + " exceeds " + std::to_string(limit.side);
    }
    return std::string();
}

int64_t MaxSceneTriangles(const ArrayLimit& limit)
{
    // A scene of one material beside the ground; every triangle its own leaf.
    auto fits = [&](int64_t triangles) { return SceneArraysMisfit(triangles + 2, triangles, 2, 2, limit).empty(); };
    int64_t low = 0;
    int64_t high = int64_t{1} << 31;
    while (low < high)
    {
        const int64_t middle = low + (high - low + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

int64_t Scene::TriangleCount() const
{
    int64_t triangles = 0;
    for (const MemBlock<SceneMesh>& mesh : meshes)
        triangles += mesh->TriangleCount();
    return triangles;
}

bool Scene::CheckArraySizes(const ArrayLimit& limit) const
{
    int64_t meshRecordCount = 0;
    for (const MemBlock<SceneMesh>& mesh : meshes)
        // The most interior nodes a tree over that many triangles can have.
        meshRecordCount += mesh->TriangleCount() - 1;
    const std::string misfit =
        SceneArraysMisfit(TriangleCount(), meshRecordCount, static_cast<int64_t>(instances.size()),
                          static_cast<int64_t>(materials.size()), limit);
    if (!misfit.empty())
    {
        LOG_ERROR("Scene too large: %s\n", misfit.c_str());
        return false;
    }
    return true;
}

void Scene::GatherTriangles(int32_t maxTextureSize, AsyncWorker* pool)
{
    const int64_t triangleCount = TriangleCount();
    const DataTextureLayout layout = LayOutDataTexture(triangleCount, 3, maxTextureSize);
    triangleRowShift = layout.shift;
    verticesWidth = static_cast<int32_t>(layout.width);
    verticesHeight = static_cast<int32_t>(layout.rows);
    const size_t entries = static_cast<size_t>(verticesWidth) * static_cast<size_t>(verticesHeight);
    // Sized without a write: every triangle's entries are written below, by the thread of its
    // chunk, and the padding after them is zeroed.
    vertices.clear();
    normals.clear();
    vertices.resize(entries);
    normals.resize(entries);
    const size_t used = 3 * static_cast<size_t>(triangleCount);
    std::fill(vertices.begin() + static_cast<ptrdiff_t>(used), vertices.end(), glm::vec4(0.0f));
    std::fill(normals.begin() + static_cast<ptrdiff_t>(used), normals.end(), glm::vec3(0.0f));

    // Normals first, then vertices, each mesh's own array given back once copied where the packed
    // arrays hold it whole: so a mesh's arrays and the packed ones are never all held at once.
    // Trailing vertices short of a triangle, or a normal count of its own, keep the mesh's arrays.
    std::vector<uint8_t> heldWhole;
    for (const MemBlock<SceneMesh>& mesh : meshes)
        heldWhole.push_back(mesh->vertices.size() == 3 * static_cast<size_t>(mesh->TriangleCount()) &&
                            mesh->normals.size() == mesh->vertices.size());
    const int32_t threads = pool ? static_cast<int32_t>(pool->GetThreadCount()) + 1 : 1;
    for (const bool normalsPass : {true, false})
        for (size_t m = 0; m < meshes.size(); ++m)
        {
            const MemBlock<SceneMesh>& mesh = meshes[m];
            // Each leaf holds one triangle: triangle t of the mesh goes to its leaf's slot, and it
            // ends its leaf (w 0).
            const int32_t count = mesh->TriangleCount();
            const std::vector<int32_t>& slots = mesh->leafSlots;
            const size_t first = static_cast<size_t>(mesh->firstPacked);
            const int32_t chunks = BuildChunkCount(count, threads);
            SceneMesh& from = *mesh;
            ForBuildChunks(pool, chunks, [&](int32_t c) {
                for (int32_t t = BuildChunkBegin(0, count, chunks, c); t < BuildChunkBegin(0, count, chunks, c + 1);
                     ++t)
                {
                    const size_t to = 3 * (first + static_cast<size_t>(slots[static_cast<size_t>(t)]));
                    for (size_t k = 0; k < 3; ++k)
                    {
                        const size_t at = 3 * static_cast<size_t>(t) + k;
                        if (normalsPass)
                            // Triangles without normals get zeros, which the shaders replace by the face normal.
                            normals[to + k] = at < from.normals.size() ? from.normals[at] : glm::vec3(0.0f);
                        else
                            vertices[to + k] = glm::vec4(from.vertices[at], 0.0f);
                    }
                }
            });
            if (!heldWhole[m])
            {
                if (!normalsPass)
                    Release(from.leafSlots);
                continue;
            }
            if (normalsPass)
                Release(from.normals);
            else
                Release(from.vertices);
        }
}

bool Scene::Build(const ArrayLimit& limit)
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
    if (!CheckArraySizes(limit))
        return false;
    built = true;

    const int32_t topDepth = TopLevelDepthLimit(instances.size());
    const int32_t meshDepth = kMaxCombinedBvhDepth - topDepth;

    const std::unique_ptr<AsyncWorker> pool = NewSceneBuildPool(TriangleCount());
    int64_t meshRecords = 0;
    for (const MemBlock<SceneMesh>& mesh : meshes)
        meshRecords += mesh->TriangleCount() - 1;
    LOG_INFO("Building mesh BVHs\n");
    bvhTranslator.LayOut(meshRecords, instances.size(), limit.side);
    BuildMeshBvhs(meshDepth, pool.get());
    LOG_INFO("Building scene BVH\n");
    BuildTopLevelBvh(topDepth);
    // The top level stays for UpdateTopLevel.
    bvhTranslator.FinishTopLevel(topLevelBvh.get(), meshes, instances);
    GatherTriangles(limit.side, pool.get());

    LOG_INFO("Vertices texture %d x %d\n", verticesWidth, verticesHeight);
    LOG_INFO("Normals texture %d x %d\n", verticesWidth, verticesHeight);
    LOG_INFO("Bvh texture width %d\n", kNodeRecordTexels * bvhTranslator.width);
    return true;
}

float IntersectBox(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::vec3& origin,
                   const glm::vec3& inverseDirection)
{
    return box_slab::BoxDistance(box_slab::BoxRange(boxMin, boxMax, origin, inverseDirection));
}

bool IntersectTriangle(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& a, const glm::vec3& b,
                       const glm::vec3& c, float limit, float& distance)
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

namespace
{
// The first of the record's texels, or null (logged) for a handle outside the array.
const glm::ivec4* NodeRecord(const BvhTranslator& bvh, int32_t handle)
{
    // Record r's texels are entries 4r .. 4r + 3 of the row-major array, whatever its rows.
    const size_t at = static_cast<size_t>(kNodeRecordTexels) * static_cast<size_t>(handle & (kInstanceRecordFlag - 1));
    if (at + kNodeRecordTexels > bvh.nodes.size())
    {
        LOG_ERROR("BVH node %d outside the array\n", handle);
        return nullptr;
    }
    return &bvh.nodes[at];
}

// The handles a traversal has still to visit, at most as many as the shader's stack holds.
struct TraversalStack
{
    int32_t entries[kTraversalStackSize];
    int32_t top = 0;

    // False (logged) when the stack is full.
    bool Push(int32_t value)
    {
        if (top == kTraversalStackSize)
        {
            LOG_ERROR("BVH traversal stack overflow\n");
            return false;
        }
        entries[top++] = value;
        return true;
    }
    int32_t Pop() { return entries[--top]; }
    bool Empty() const { return top == 0; }
};

// The triangles of a mesh leaf against the ray, which follow one another until the flag of the
// first vertex ends the leaf: true when one is nearer than nearest, which then is its distance.
bool IntersectMeshLeaf(const glm::vec4* vertices, size_t vertexCount, int32_t leaf, const glm::vec3& origin,
                       const glm::vec3& direction, float& nearest, TraversalCounts* counts)
{
    bool hit = false;
    for (size_t triangle = static_cast<size_t>(MeshLeafTriangle(leaf));; ++triangle)
    {
        if (3 * triangle + 2 >= vertexCount)
            break;
        const glm::vec4& a = vertices[3 * triangle];
        float distance = 0.0f;
        if (counts)
            counts->triangles += 1;
        if (IntersectTriangle(origin, direction, glm::vec3(a), glm::vec3(vertices[3 * triangle + 1]),
                              glm::vec3(vertices[3 * triangle + 2]), nearest, distance))
        {
            nearest = distance;
            hit = true;
        }
        if (a.w == 0.0f)
            break;
    }
    return hit;
}

// The children of an interior node whose boxes the ray enters before limit, the nearer first.
struct EnteredChildren
{
    int32_t count = 0;
    int32_t first = -1;
    int32_t second = -1;
};

EnteredChildren EnterChildren(const glm::ivec4* texels, const glm::vec3& origin, const glm::vec3& inverseDirection,
                              float limit)
{
    const int32_t left = texels[0].w;
    const int32_t right = texels[1].w;
    const glm::vec2 leftRange =
        box_slab::BoxRange(TexelCorner(texels[0]), TexelCorner(texels[1]), origin, inverseDirection);
    const glm::vec2 rightRange =
        box_slab::BoxRange(TexelCorner(texels[2]), TexelCorner(texels[3]), origin, inverseDirection);
    const bool enterLeft = box_slab::EntersBefore(leftRange, limit);
    const bool enterRight = box_slab::EntersBefore(rightRange, limit);
    EnteredChildren children;
    if (enterLeft && enterRight)
    {
        const bool rightFirst = box_slab::BoxDistance(leftRange) > box_slab::BoxDistance(rightRange);
        children.count = 2;
        children.first = rightFirst ? right : left;
        children.second = rightFirst ? left : right;
    }
    else if (enterLeft || enterRight)
    {
        children.count = 1;
        children.first = enterLeft ? left : right;
    }
    return children;
}
} // namespace

SceneHit Scene::Intersect(const glm::vec3& origin, const glm::vec3& direction, float maxDistance,
                          TraversalCounts* counts, bool earlyExit) const
{
    SceneHit hit;
    hit.distance = maxDistance;
    const BvhTranslator& bvh = bvhTranslator;
    if (!built || bvh.nodes.empty())
        return hit;
    const SceneHit miss{-1, 0, maxDistance};

    const glm::vec3 inverseDirection = 1.0f / direction;
    TraversalStack stack;
    stack.Push(-1);
    int32_t index = bvh.topBVHIndex;
    bool inMesh = false;
    int32_t instance = -1;
    int32_t material = 0;
    float nearest = maxDistance;

    while (index != -1)
    {
        if (counts)
            counts->nodes += 1;
        bool pop = false;
        if (index < -1)
        {
            if (IntersectMeshLeaf(vertices.data(), vertices.size(), index, origin, direction, nearest, counts))
            {
                hit.instanceIndex = instance;
                hit.materialIndex = material;
            }
            pop = true;
        }
        else if ((index & kInstanceRecordFlag) != 0)
        {
            const glm::ivec4* leaf = NodeRecord(bvh, index);
            if (!leaf || !stack.Push(-1))
                return miss;
            index = leaf->x;
            inMesh = true;
            instance = ~leaf->z;
            material = leaf->y;
        }
        else
        {
            const glm::ivec4* texels = NodeRecord(bvh, index);
            if (!texels)
                return miss;
            // A box entered only at or beyond the nearest hit so far cannot hold a nearer one.
            const EnteredChildren children =
                EnterChildren(texels, origin, inverseDirection, earlyExit ? nearest : 3.0e38f);
            if (children.count == 2 && !stack.Push(children.second))
                return miss;
            index = children.first;
            pop = children.count == 0;
        }
        if (pop)
        {
            index = stack.Pop();
            if (inMesh && index == -1)
            {
                inMesh = false;
                index = stack.Empty() ? -1 : stack.Pop();
            }
        }
    }
    hit.distance = nearest;
    return hit;
}
