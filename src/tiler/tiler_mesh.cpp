#include "tiler/tiler_mesh.h"

#include "core/log.h"
#include "tiler/geometry.h"

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <cmath>
#include <iterator>

bool TileMesh::AppendIndex(uint32_t index)
{
    bool ok = indices.Append(index);
    overflowed = overflowed || !ok;
    return ok;
}

bool TileMesh::AppendPosition(const glm::vec3& position)
{
    bool ok = positions.Append(position);
    overflowed = overflowed || !ok;
    return ok;
}

bool TileMesh::AppendNormal(const glm::vec3& normal)
{
    bool ok = normals.Append(normal);
    overflowed = overflowed || !ok;
    return ok;
}

bool TileMesh::AppendPart(const TileMeshPart& part)
{
    bool ok = parts.Append(part);
    overflowed = overflowed || !ok;
    return ok;
}

bool TileMesh::ComputeNormals()
{
    while (normals.Count() < positions.Count())
    {
        if (!AppendNormal(glm::vec3(0.0f, 1.0f, 0.0f)))
            return false;
    }
    ComputeVertexNormals(indices.Data(), indices.Count(), positions.Data(), normals.Data(), positions.Count());
    return true;
}

void TileMesh::Reset()
{
    parts.Clear();
    normals.Clear();
    positions.Clear();
    indices.Clear();
    overflowed = false;
}

void TileMesh::Release()
{
    parts.Release();
    normals.Release();
    positions.Release();
    indices.Release();
    overflowed = false;
}

TileMeshPool::~TileMeshPool()
{
    for (uint32_t i = kSlotCount; i-- > 0;)
        slots[i].mesh.Release();
}

void TileMeshPool::Init()
{
    for (Slot& slot : slots)
        slot.mesh.Release();
    head.store(0);
    for (uint32_t i = 0; i + 1 < kSlotCount; ++i)
    {
        slots[i].link.store(&slots[i + 1]);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    slots[kSlotCount - 1].link.store(nullptr);
}

uint32_t TileMeshPool::NextTag(uint32_t head)
{
    // 255 tag values; the end marker's 0xFF tag is followed by 0 as well.
    return (((head >> 24) + 1) % 256) % (maxTag + 1);
}

uint32_t TileMeshPool::SlotIndex(const TileMesh* mesh) const
{
    uintptr_t base = reinterpret_cast<uintptr_t>(&slots[0].mesh);
    uintptr_t address = reinterpret_cast<uintptr_t>(mesh);
    if (address < base)
        return kSlotCount;
    uintptr_t offset = address - base;
    if (offset % sizeof(Slot) != 0 || offset / sizeof(Slot) >= kSlotCount)
        return kSlotCount;
    return static_cast<uint32_t>(offset / sizeof(Slot));
}

TileMesh* TileMeshPool::Acquire()
{
    uint32_t h = head.load();
    for (;;)
    {
        uint32_t index = h & indexMask;
        if (h == endMarker || index >= kSlotCount)
        {
            LOG_WARNING("TileMeshPool: all %u meshes are in use\n", kSlotCount);
            return nullptr;
        }
        Slot* next = slots[index].link.load();
        uint32_t newHead = endMarker;
        if (next != nullptr)
            newHead = static_cast<uint32_t>(next - slots) | (NextTag(h) << 24);
        if (head.compare_exchange_weak(h, newHead))
        {
            TileMesh* mesh = &slots[index].mesh;
            mesh->Reset();
            return mesh;
        }
    }
}

void TileMeshPool::Release(TileMesh* mesh)
{
    if (mesh == nullptr)
        return;
    uint32_t index = SlotIndex(mesh);
    if (index >= kSlotCount)
    {
        LOG_ERROR("TileMeshPool: released a mesh that is not from the pool\n");
        return;
    }

    Slot& slot = slots[index];
    uint32_t h = head.load();
    for (;;)
    {
        uint32_t top = h & indexMask;
        Slot* link = (h != endMarker && top < kSlotCount) ? &slots[top] : nullptr;
        slot.link.store(link);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (head.compare_exchange_weak(h, index | (NextTag(h) << 24)))
            return;
    }
}

namespace
{
constexpr glm::vec3 kUp(0.0f, 1.0f, 0.0f);

// Indices name positions of the whole mesh, so the normals must keep pace with the positions.
void AppendVertex(TileMesh& mesh, const glm::vec3& position, const glm::vec3& normal)
{
    mesh.AppendPosition(position);
    mesh.AppendNormal(normal);
}

uint32_t VertexBase(const TileMesh& mesh) { return static_cast<uint32_t>(mesh.positions.Count()); }

bool SameXY(const TilePoint& a, const TilePoint& b) { return a.x == b.x && a.y == b.y; }

// Discards a mesh whose arrays could not hold the build.
TileMesh* FinishMesh(TileMeshPool& pool, TileMesh* mesh, const char* what)
{
    if (!mesh->overflowed)
        return mesh;
    LOG_ERROR("%s: the mesh outgrew its arrays, tile dropped\n", what);
    pool.Release(mesh);
    return nullptr;
}

void AppendLayerPart(TileMesh& mesh, const TilerLayer& layer, int64_t firstIndex, int64_t firstVertex)
{
    if (mesh.indices.Count() <= firstIndex)
        return;
    TileMeshPart part;
    part.material = layer.desc.material;
    part.firstIndex = static_cast<uint32_t>(firstIndex);
    part.endIndex = static_cast<uint32_t>(mesh.indices.Count());
    part.firstVertex = static_cast<uint32_t>(firstVertex);
    part.endVertex = static_cast<uint32_t>(mesh.positions.Count());
    mesh.AppendPart(part);
}

void BuildFeature(TileMesh& mesh, TilerBuildContext& context, const TileDesc& tile, const TileFeatureView& feature,
                  const TilerLayer& layer)
{
    const EBuilderType builder = layer.builderType;
    if (builder != EBuilderType::Line && builder != EBuilderType::Polygon && builder != EBuilderType::Point)
        return;
    const TileNumericProperties& properties = feature.numericProperties;

    switch (feature.type)
    {
    case EGeometryType::Points:
        if (builder == EBuilderType::Point)
        {
            for (const TilePoint& point : feature.points)
                TilerBuildPoint(mesh, context, point, properties, layer);
        }
        break;
    case EGeometryType::Lines:
        for (TilePointSpan line : feature.lines)
        {
            if (builder == EBuilderType::Line)
            {
                TilerBuildLine(mesh, context, tile, line.ToLine(), properties, layer);
            }
            else if (builder == EBuilderType::Point)
            {
                for (const TilePoint& point : line)
                    TilerBuildPoint(mesh, context, point, properties, layer);
            }
        }
        break;
    case EGeometryType::Polygons:
    {
        // On terrain every piece must lie in one triangle of the terrain grid to follow it.
        TilePolygonList polygons = feature.polygons.ToPolygons();
        if (context.withTerrain)
        {
            const Heightmap& map = context.terrainTile.heightmap;
            polygons = SubdivideToGrid(polygons, map.width * map.height, glm::vec2(-1.0f), glm::vec2(1.0f));
        }
        for (const TilePolygon& polygon : polygons)
        {
            if (builder == EBuilderType::Polygon)
            {
                std::vector<TileLine> rings = ClipToTileEdges(polygon, tile);
                TilerBuildWalls(mesh, context, rings, properties, layer);
                TilerBuildRoof(mesh, context, rings, properties, layer);
                continue;
            }
            for (const TileLine& ring : polygon)
            {
                if (builder == EBuilderType::Line)
                {
                    TilerBuildLine(mesh, context, tile, ring, properties, layer);
                }
                else
                {
                    for (const TilePoint& point : ring)
                        TilerBuildPoint(mesh, context, point, properties, layer);
                }
            }
        }
        break;
    }
    default:
        break;
    }
}

// The side vector of a segment, W long, to its left.
glm::vec2 SideVector(glm::vec2 d, float halfWidth)
{
    float length = std::sqrt(d.y * d.y + d.x * d.x);
    return glm::vec2(-d.y, d.x) * (1.0f / length) * halfWidth;
}

TileLine Quad(glm::vec2 a, glm::vec2 b, glm::vec2 c, glm::vec2 d)
{
    return {TilePoint(a, 0.0f), TilePoint(b, 0.0f), TilePoint(c, 0.0f), TilePoint(d, 0.0f), TilePoint(a, 0.0f)};
}

// Consecutive points that give a segment without length (equal, or too close for its length to be
// representable) have no direction to build a side from.
std::vector<glm::vec2> DirectedPoints(const TileLine& polyline)
{
    std::vector<glm::vec2> points;
    points.reserve(polyline.size());
    for (const TilePoint& point : polyline)
    {
        glm::vec2 p(point.x, point.y);
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        if (!points.empty())
        {
            glm::vec2 d = p - points.back();
            float length = std::sqrt(d.y * d.y + d.x * d.x);
            if (!(length > 0.0f) || !std::isfinite(length))
                continue;
        }
        points.push_back(p);
    }
    return points;
}

const glm::vec3 kIcosahedronVertices[12] = {
    {0.0f, 0.0f, 1.0f},        {0.894f, 0.0f, 0.447f},    {0.276f, 0.851f, 0.447f},  {-0.724f, 0.526f, 0.447f},
    {-0.724f, -0.526f, 0.447f}, {0.276f, -0.851f, 0.447f}, {0.724f, 0.526f, -0.447f}, {-0.276f, 0.851f, -0.447f},
    {-0.894f, 0.0f, -0.447f},  {-0.276f, -0.851f, -0.447f}, {0.724f, -0.526f, -0.447f}, {0.0f, 0.0f, -1.0f},
};

const uint32_t kIcosahedronTriangles[60] = {
    0, 1, 2,  0, 2, 3,  0, 3, 4,  0, 4, 5,  0, 5, 1,  7, 6, 11, 8, 7, 11, 9, 8, 11, 10, 9, 11, 6, 10, 11,
    6, 2, 1,  7, 3, 2,  8, 4, 3,  9, 5, 4,  10, 1, 5, 6, 7, 2,  7, 8, 3,  8, 9, 4,  9, 10, 5,  10, 6, 1,
};
} // namespace

TilerBuildContext::TilerBuildContext(const TilerState& request, const ParsedTile& parsedTile,
                                     const TerrainTile& terrainTile)
    : request(request), parsedTile(parsedTile), terrainTile(terrainTile),
      scale(static_cast<float>(parsedTile.tile.scale)), withTerrain(terrainTile.heightmap.heights != nullptr)
{
}

TileMesh* TilerBuildTile(TileMeshPool& pool, const TilerState& request, const TileDesc& tile,
                         const ParsedTile& parsedTile, const TerrainTile& terrainTile)
{
    TileMesh* mesh = pool.Acquire();
    if (mesh == nullptr)
    {
        LOG_ERROR("TilerBuildTile: no free mesh for tile %u %u %u\n", tile.x, tile.y, tile.zoom);
        return nullptr;
    }

    TilerBuildContext context(request, parsedTile, terrainTile);
    for (const TilerLayer& layer : request.layers)
    {
        const int64_t firstIndex = mesh->indices.Count();
        const int64_t firstVertex = mesh->positions.Count();
        for (const TileLayer& tileLayer : parsedTile.layers)
        {
            if (tileLayer.name != layer.desc.layerKind)
                continue;
            for (TileFeatureView feature : tileLayer.features)
            {
                if (layer.Matches(feature))
                    BuildFeature(*mesh, context, tile, feature, layer);
            }
        }
        AppendLayerPart(*mesh, layer, firstIndex, firstVertex);
        if (mesh->overflowed)
            break;
    }

    if (mesh->indices.Count() == 0 && !mesh->overflowed)
    {
        pool.Release(mesh);
        return nullptr;
    }
    if (context.withTerrain)
        mesh->ComputeNormals();
    return FinishMesh(pool, mesh, "TilerBuildTile");
}

float TilerLayerDepthOffset(const TilerBuildContext& context, const TilerLayer& layer)
{
    int32_t steps = context.withTerrain ? layer.index + 1 : layer.index;
    return static_cast<float>(steps) * 0.0001f;
}

TilerHeights TilerFeatureHeights(const TilerBuildContext& context, const TileNumericProperties& properties,
                                 const TilerLayer& layer)
{
    const SceneDesc::LayerDesc::BuilderOptionsDesc& options = layer.desc.builderOptions;
    float h = options.minHeight;
    if (options.heightExtrusion > 0.0f)
    {
        h = options.heightExtrusion;
    }
    else
    {
        auto found = properties.find("height");
        // A height the tile got wrong (or one beyond single precision) counts as no height.
        if (found != properties.end() && std::isfinite(static_cast<float>(found->second)))
            h = static_cast<float>(found->second);
    }
    const float extended = h + options.heightExtraHeight;
    const float depth = TilerLayerDepthOffset(context, layer);

    TilerHeights heights;
    heights.height = context.scale * extended + depth;
    heights.base = depth + options.heightOffset * context.scale;
    heights.extrude = extended > 0.0f;
    return heights;
}

float TilerTerrainSample(const TilerBuildContext& context, float x, float y)
{
    return context.terrainTile.heightmap.SampleNearest(0.5f * x + 0.5f, 0.5f * y + 0.5f,
                                                       context.request.scene.terrain.extrusion);
}

void TilerBuildWalls(TileMesh& mesh, TilerBuildContext& context, const std::vector<TileLine>& rings,
                     const TileNumericProperties& properties, const TilerLayer& layer)
{
    if (context.withTerrain || !layer.desc.builderOptions.extrude)
        return;
    const TilerHeights heights = TilerFeatureHeights(context, properties, layer);
    if (!heights.extrude)
        return;

    const float top = heights.base + heights.height;
    const float foot = heights.base;
    uint32_t b = VertexBase(mesh);
    for (const TileLine& ring : rings)
    {
        for (size_t i = 0; i + 1 < ring.size(); ++i)
        {
            const TilePoint& p = ring[i];
            const TilePoint& q = ring[i + 1];
            if (SameXY(p, q))
                continue;
            const float dx = q.x - p.x;
            const float dy = q.y - p.y;
            const float length = std::sqrt(dx * dx + dy * dy);
            // Points too close for their distance to be representable give no direction either.
            if (!(length > 0.0f) || !std::isfinite(length))
                continue;
            const glm::vec3 normal = glm::vec3(dy, 0.0f, -dx) / length;
            AppendVertex(mesh, glm::vec3(p.x, top, p.y), normal);
            AppendVertex(mesh, glm::vec3(q.x, top, q.y), normal);
            AppendVertex(mesh, glm::vec3(p.x, foot, p.y), normal);
            AppendVertex(mesh, glm::vec3(q.x, foot, q.y), normal);
            for (uint32_t k : {b, b + 1, b + 2, b + 1, b + 3, b + 2})
                mesh.AppendIndex(k);
            b += 4;
        }
    }
}

void TilerBuildRoof(TileMesh& mesh, TilerBuildContext& context, const std::vector<TileLine>& rings,
                    const TileNumericProperties& properties, const TilerLayer& layer)
{
    if (rings.empty())
        return;
    Triangulator& triangulator = context.triangulator;
    triangulator.Triangulate(rings);
    if (triangulator.indices.empty())
        return;

    const TilerHeights heights = TilerFeatureHeights(context, properties, layer);
    const float level = heights.height + heights.base;
    const uint32_t b = VertexBase(mesh);
    for (uint32_t k : triangulator.indices)
        mesh.AppendIndex(b + k);
    for (const glm::vec2& vertex : triangulator.vertices)
        AppendVertex(mesh, glm::vec3(vertex.x, level + TilerTerrainSample(context, vertex.x, vertex.y), vertex.y),
                     kUp);
}

void TilerBuildPoint(TileMesh& mesh, TilerBuildContext& context, const TilePoint& point,
                     const TileNumericProperties& properties, const TilerLayer& layer)
{
    const TilerHeights heights = TilerFeatureHeights(context, properties, layer);
    const float t = TilerTerrainSample(context, point.x, point.y);
    const float size = layer.desc.builderOptions.scale;

    if (!context.hasMarker || !(context.markerSize == size))
    {
        context.marker.Build();
        context.marker.Scale(context.scale, context.scale, context.scale);
        context.marker.Scale(size, size, size);
        context.markerSize = size;
        context.hasMarker = true;
    }
    // The translation of the shared shape, done while appending.
    const Icosphere& sphere = context.marker;
    const glm::vec3 offset(point.x, heights.height + heights.base + t, point.y);
    const uint32_t b = VertexBase(mesh);
    for (size_t i = 0; i < sphere.positions.size(); ++i)
        AppendVertex(mesh, sphere.positions[i] + offset, sphere.normals[i]);
    for (uint32_t k : sphere.indices)
        mesh.AppendIndex(b + k);
}

glm::vec2 TilerPerpendicular(glm::vec2 d)
{
    float length = std::sqrt(d.y * d.y + d.x * d.x);
    if (!(length > 0.0f))
        return glm::vec2(0.0f);
    return glm::vec2(-d.y, d.x) / length;
}

glm::vec2 TilerMiterOffset(glm::vec2 prev, glm::vec2 cur, glm::vec2 next, glm::vec2 a, glm::vec2 b)
{
    glm::vec2 c = a + b;
    float length = glm::length(c);
    // Opposite side vectors have no bisector; callers take the turning-back joint instead.
    if (!(length > 0.0f))
        return glm::vec2(0.0f);
    glm::vec2 u = c * (1.0f / length);
    float theta = atan2f(next.y - cur.y, next.x - cur.x) - atan2f(prev.y - cur.y, prev.x - cur.x);
    if (theta < 0.0f)
        theta = static_cast<float>(static_cast<double>(theta) + 6.283185307179586);
    float h = sinf(theta * 0.5f);
    float k = h < 0.00001f ? 100000.0f : 1.0f / h;
    return u * k;
}

void TilerBuildLine(TileMesh& mesh, TilerBuildContext& context, const TileDesc& tile, const TileLine& polyline,
                    const TileNumericProperties& properties, const TilerLayer& layer)
{
    if (context.withTerrain)
    {
        LOG_INFO("TilerBuildLine: Terrain is not supported on line yet\n");
        return;
    }
    const std::vector<glm::vec2> p = DirectedPoints(polyline);
    const size_t n = p.size();
    if (n < 2)
        return;
    const float halfWidth =
        static_cast<float>(static_cast<double>(layer.desc.builderOptions.width) * context.parsedTile.tile.scale);

    std::vector<TileLine> quads;
    if (n == 2)
    {
        glm::vec2 a = SideVector(p[1] - p[0], halfWidth);
        quads.push_back(Quad(p[0] - a, p[0] + a, p[1] + a, p[1] - a));
    }
    else
    {
        glm::vec2 first = SideVector(p[1] - p[0], halfWidth);
        glm::vec2 right = p[0] - first;
        glm::vec2 left = p[0] + first;
        for (size_t i = 1; i + 1 < n; ++i)
        {
            const glm::vec2 prev = p[i - 1];
            const glm::vec2 cur = p[i];
            const glm::vec2 next = p[i + 1];
            const glm::vec2 a1 = SideVector(cur - prev, halfWidth);
            const glm::vec2 a2 = SideVector(next - cur, halfWidth);
            glm::vec2 leftJoint;
            glm::vec2 rightJoint;
            if (glm::length(a1 - a2) < 0.0001f || glm::length(a1 + a2) < 0.0001f)
            {
                leftJoint = cur + a1;
                rightJoint = cur - a2;
            }
            else
            {
                glm::vec2 m = TilerMiterOffset(prev, cur, next, a1, a2);
                leftJoint = cur + m * halfWidth;
                rightJoint = cur - m * halfWidth;
            }
            quads.push_back(Quad(right, left, leftJoint, rightJoint));
            if (i == n - 2)
                quads.push_back(Quad(rightJoint, leftJoint, next + a2, next - a2));
            right = rightJoint;
            left = leftJoint;
        }
    }

    for (const TileLine& quad : quads)
    {
        std::vector<TileLine> rings = ClipToTileEdges({quad}, tile);
        TilerBuildWalls(mesh, context, rings, properties, layer);
        TilerBuildRoof(mesh, context, rings, properties, layer);
    }
}

void Icosphere::Build()
{
    indices.assign(std::begin(kIcosahedronTriangles), std::end(kIcosahedronTriangles));
    positions.assign(std::begin(kIcosahedronVertices), std::end(kIcosahedronVertices));
    normals.clear();
    *this = Flatten();
    ComputeNormals();
}

Icosphere Icosphere::Flatten() const
{
    Icosphere flat;
    flat.indices.reserve(indices.size());
    flat.positions.reserve(indices.size());
    for (uint32_t k : indices)
    {
        flat.indices.push_back(static_cast<uint32_t>(flat.positions.size()));
        flat.positions.push_back(positions[k]);
    }
    return flat;
}

void Icosphere::Scale(float sx, float sy, float sz)
{
    for (glm::vec3& position : positions)
        position *= glm::vec3(sx, sy, sz);
    normals.clear();
    ComputeNormals();
}

void Icosphere::Translate(float dx, float dy, float dz)
{
    for (glm::vec3& position : positions)
        position += glm::vec3(dx, dy, dz);
}

void Icosphere::ComputeNormals()
{
    normals.resize(positions.size(), glm::vec3(0.0f));
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
    {
        const uint32_t i0 = indices[i];
        const uint32_t i1 = indices[i + 1];
        const uint32_t i2 = indices[i + 2];
        if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size())
            continue;
        glm::vec3 face = glm::cross(positions[i1] - positions[i0], positions[i2] - positions[i0]);
        float length = glm::length(face);
        // A marker scaled to nothing has no face direction.
        if (!(length > 0.0f) || !std::isfinite(length))
            continue;
        face /= length;
        normals[i0] += face;
        normals[i1] += face;
        normals[i2] += face;
    }
    for (glm::vec3& normal : normals)
    {
        float length = glm::length(normal);
        normal = (length > 0.0f && std::isfinite(length)) ? normal / length : kUp;
    }
}

void Icosphere::Release()
{
    std::vector<uint32_t>().swap(indices);
    std::vector<glm::vec3>().swap(positions);
    std::vector<glm::vec3>().swap(normals);
}

glm::mat4 TilerTerrainTransform(float extrusion, float heightScale)
{
    glm::mat4 m(0.0f);
    m[0][0] = 2.0f;
    m[1][1] = extrusion * heightScale;
    m[2][2] = 2.0f;
    m[3] = glm::vec4(-1.0f, 0.0f, -1.0f, 1.0f);
    return m;
}

namespace
{
glm::vec3 Transform(const glm::mat4& m, float u, float height, float v)
{
    return glm::vec3(m * glm::vec4(u, height, v, 1.0f));
}

TerrainCell CellRecord(const Heightmap& map, int c, int r)
{
    const float step = 1.0f / static_cast<float>(map.width);
    const float ua = static_cast<float>(c) * step;
    const float va = static_cast<float>(r) * step;
    const float ub = ua + step;
    const float vb = va + step;
    TerrainCell cell;
    cell.vertices[0] = glm::vec3(ua, map.Get(c, r + 1), vb);
    cell.vertices[1] = glm::vec3(ub, map.Get(c + 1, r), va);
    cell.vertices[2] = glm::vec3(ua, map.Get(c, r), va);
    cell.vertices[3] = glm::vec3(ua, map.Get(c, r + 1), vb);
    cell.vertices[4] = glm::vec3(ub, map.Get(c + 1, r + 1), vb);
    cell.vertices[5] = glm::vec3(ub, map.Get(c + 1, r), va);
    return cell;
}
} // namespace

void TilerBuildTerrainSurface(TileMesh& mesh, const TerrainTile& terrainTile, const glm::mat4& transform)
{
    const Heightmap& map = terrainTile.heightmap;
    uint32_t k = 0;
    for (int r = 0; r < map.height; ++r)
    {
        for (int c = 0; c < map.width; ++c)
        {
            TerrainCell cell = CellRecord(map, c, r);
            for (int i = 0; i < 6; ++i)
                mesh.AppendNormal(kUp);
            for (const glm::vec3& vertex : cell.vertices)
                mesh.AppendPosition(Transform(transform, vertex.x, vertex.y, vertex.z));
            for (uint32_t i = 0; i < 6; ++i)
                mesh.AppendIndex(k + i);
            k += 6;
        }
    }
}

void TilerBuildTerrainSkirt(TileMesh& mesh, uint16_t edge, const TerrainTile& terrainTile, const glm::mat4& transform)
{
    const Heightmap& map = terrainTile.heightmap;
    const int columns = map.width;
    const int rows = map.height;
    if (columns <= 0)
        return;
    const int n = (edge == ETileEdge::Top || edge == ETileEdge::Bottom) ? columns : rows;
    const float step = 1.0f / static_cast<float>(columns);
    uint32_t b = VertexBase(mesh);
    for (int i = 0; i < n; ++i)
    {
        const float a0 = static_cast<float>(i) * step;
        const float a1 = static_cast<float>(i + 1) * step;
        glm::vec2 s0;
        glm::vec2 s1;
        float h0 = 0.0f;
        float h1 = 0.0f;
        glm::vec3 normal;
        switch (edge)
        {
        case ETileEdge::Top:
            s0 = glm::vec2(a0, 0.0f);
            s1 = glm::vec2(a1, 0.0f);
            h0 = map.Get(i, 0);
            h1 = map.Get(i + 1, 0);
            normal = glm::vec3(0.0f, 0.0f, 1.0f);
            break;
        case ETileEdge::Left:
            s0 = glm::vec2(0.0f, a0);
            s1 = glm::vec2(0.0f, a1);
            h0 = map.Get(0, i);
            h1 = map.Get(0, i + 1);
            normal = glm::vec3(-1.0f, 0.0f, 0.0f);
            break;
        case ETileEdge::Right:
            s0 = glm::vec2(1.0f, a0);
            s1 = glm::vec2(1.0f, a1);
            h0 = map.Get(columns - 1, i);
            h1 = map.Get(columns - 1, i + 1);
            normal = glm::vec3(1.0f, 0.0f, 0.0f);
            break;
        case ETileEdge::Bottom:
            s0 = glm::vec2(a0, 1.0f);
            s1 = glm::vec2(a1, 1.0f);
            h0 = map.Get(i, rows - 1);
            h1 = map.Get(i + 1, rows - 1);
            normal = glm::vec3(0.0f, 0.0f, -1.0f);
            break;
        default:
            return;
        }
        mesh.AppendPosition(Transform(transform, s0.x, h0, s0.y));
        mesh.AppendPosition(Transform(transform, s1.x, 0.0f, s1.y));
        mesh.AppendPosition(Transform(transform, s0.x, 0.0f, s0.y));
        mesh.AppendPosition(Transform(transform, s0.x, h0, s0.y));
        mesh.AppendPosition(Transform(transform, s1.x, h1, s1.y));
        mesh.AppendPosition(Transform(transform, s1.x, 0.0f, s1.y));
        for (uint32_t k = 0; k < 6; ++k)
        {
            mesh.AppendNormal(normal);
            mesh.AppendIndex(b + k);
        }
        b += 6;
    }
}

TileMesh* TilerBuildTerrainTile(TileMeshPool& pool, const TilerState& request, const TileDesc& tile,
                                TerrainTile& terrainTile)
{
    const SceneDesc::TerrainDesc& terrain = request.scene.terrain;
    if (!terrain.includeBase)
        return nullptr;
    TileMesh* mesh = pool.Acquire();
    if (mesh == nullptr)
    {
        LOG_ERROR("TilerBuildTerrainTile: no free mesh for tile %u %u %u\n", tile.x, tile.y, tile.zoom);
        return nullptr;
    }

    Heightmap& map = terrainTile.heightmap;
    for (int r = 0; r < map.height; ++r)
        for (int c = 0; c < map.width; ++c)
            map.SetCell(c, r, CellRecord(map, c, r));

    const glm::mat4 transform = TilerTerrainTransform(terrain.extrusion, map.heightScale);
    TilerBuildTerrainSurface(*mesh, terrainTile, transform);
    mesh->ComputeNormals();
    for (uint16_t edge : {ETileEdge::Top, ETileEdge::Left, ETileEdge::Right, ETileEdge::Bottom})
    {
        if (tile.edges & edge)
            TilerBuildTerrainSkirt(*mesh, edge, terrainTile, transform);
    }

    TileMeshPart part;
    part.material = terrain.material;
    part.endIndex = static_cast<uint32_t>(mesh->indices.Count());
    part.endVertex = static_cast<uint32_t>(mesh->positions.Count());
    mesh->AppendPart(part);
    return FinishMesh(pool, mesh, "TilerBuildTerrainTile");
}
