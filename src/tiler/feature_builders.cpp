/*
 * Turns one tile's features into mesh triangles: upright walls along rings, a roof that follows
 * the terrain, and a marker at a point. Heights arrive in tile-local units, worked out from the
 * layer's bounded options. A mesh may already hold other features, so each builder takes the
 * current vertex count as its index base before it appends positions. The context carries the
 * triangulator and the last marker shape from call to call, so one context must not serve two
 * builds at once.
 */
#include "tiler/feature_builders.h"

#include "tiler/builder_steps.h"
#include "tiler/geometry.h"

#include <glm/geometric.hpp>

#include <cfloat>
#include <cmath>
#include <iterator>

namespace
{
// Indices name positions of the whole mesh, so the normals must keep pace with the positions.
void AppendVertex(TileMesh& mesh, const glm::vec3& position, const glm::vec3& normal)
{
    mesh.AppendPosition(position);
    mesh.AppendNormal(normal);
}

const glm::vec3 kIcosahedronVertices[12] = {
    {0.0f, 0.0f, 1.0f},         {0.894f, 0.0f, 0.447f},      {0.276f, 0.851f, 0.447f},   {-0.724f, 0.526f, 0.447f},
    {-0.724f, -0.526f, 0.447f}, {0.276f, -0.851f, 0.447f},   {0.724f, 0.526f, -0.447f},  {-0.276f, 0.851f, -0.447f},
    {-0.894f, 0.0f, -0.447f},   {-0.276f, -0.851f, -0.447f}, {0.724f, -0.526f, -0.447f}, {0.0f, 0.0f, -1.0f},
};

// clang-format off
const uint32_t kIcosahedronTriangles[60] = {
    0, 1, 2,  0, 2, 3,  0, 3, 4,  0, 4, 5,  0, 5, 1,  7, 6, 11, 8, 7, 11, 9, 8, 11, 10, 9, 11, 6, 10, 11,
    6, 2, 1,  7, 3, 2,  8, 4, 3,  9, 5, 4,  10, 1, 5, 6, 7, 2,  7, 8, 3,  8, 9, 4,  9, 10, 5,  10, 6, 1,
};
// clang-format on
} // namespace

// Keeps references, so all three arguments must outlive the context. Terrain is tested once, here:
// heights recorded later do not turn withTerrain on.
TilerBuildContext::TilerBuildContext(const TilerState& request, const ParsedTile& parsedTile,
                                     const TerrainTile& terrainTile)
    : request(request), parsedTile(parsedTile), terrainTile(terrainTile),
      scale(static_cast<float>(parsedTile.tile.scale)), withTerrain(terrainTile.heightmap.heights != nullptr)
{
}

float TilerLayerDepthOffset(const TilerBuildContext& context, const TilerLayer& layer)
{
    // Terrain adds a step so that index 0 is lifted too: it gets 0.0001 with terrain and 0
    // without, index 2 gets 0.0003 and 0.0002.
    int32_t steps = context.withTerrain ? layer.index + 1 : layer.index;
    return static_cast<float>(steps) * 0.0001f;
}

TilerLayerHeights TilerLayerHeightsOf(const TilerBuildContext& context, const TilerLayer& layer, const TileKey& key)
{
    const SceneDesc::LayerDesc::BuilderOptionsDesc& options = layer.desc.builderOptions;
    TilerLayerHeights heights;
    heights.key = key;
    heights.scale = context.scale;
    // These three stay in metres, as TilerFeatureHeights applies the scale after adding them up.
    // Depth and base are already in tile units: an offset of 5 at scale 0.01 gives a base of 0.05
    // plus depth.
    heights.minHeight = TilerBounded(options.minHeight, kTilerMaxMetres);
    heights.fixedHeight = TilerBounded(options.heightExtrusion, kTilerMaxMetres);
    heights.extraHeight = TilerBounded(options.heightExtraHeight, kTilerMaxMetres);
    heights.depth = TilerLayerDepthOffset(context, layer);
    heights.base = heights.depth + TilerBounded(options.heightOffset, kTilerMaxMetres) * context.scale;
    return heights;
}

TilerHeights TilerFeatureHeights(const TilerBuildContext& context, const TileNumericProperties& properties,
                                 const TilerLayer& layer)
{
    return TilerFeatureHeights(TilerLayerHeightsOf(context, layer), properties);
}

float TilerTerrainSample(const TilerBuildContext& context, float x, float y)
{
    // Maps tile-local -1..1 to the heightmap's 0..1: x = -1 samples at 0, x = 0 at 0.5.
    return context.terrainTile.heightmap.SampleNearest(
        0.5f * x + 0.5f, 0.5f * y + 0.5f, TilerBounded(context.request.scene.terrain.extrusion, kTilerMaxFactor));
}

void TilerBuildWalls(TileMesh& mesh, TilerBuildContext& context, const std::vector<TileLine>& rings,
                     const TilerHeights& heights, const TilerLayer& layer)
{
    if (context.withTerrain || !layer.desc.builderOptions.extrude)
        return;
    if (!heights.extrude)
        return;

    const float top = heights.base + heights.height;
    const float foot = heights.base;
    uint32_t b = TilerVertexBase(mesh);
    for (const TileLine& ring : rings)
    {
        // Joins neighbours and not last to first, so a ring must repeat its first point to close:
        // a square's five points give four quads, 16 vertices and 24 indices.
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
            // The edge turned a quarter in the ground plane, tile y being mesh z: from (0, 0) to
            // (1, 0) it is (0, 0, -1). The ring's winding decides which side that faces.
            const glm::vec3 normal = glm::vec3(dy, 0.0f, -dx) / length;
            AppendVertex(mesh, glm::vec3(p.x, top, p.y), normal);
            AppendVertex(mesh, glm::vec3(q.x, top, q.y), normal);
            AppendVertex(mesh, glm::vec3(p.x, foot, p.y), normal);
            AppendVertex(mesh, glm::vec3(q.x, foot, q.y), normal);
            // The vertices went in as p top, q top, p foot, q foot, so the two triangles share the
            // diagonal b + 1, b + 2. The two orders must change together.
            for (uint32_t k : {b, b + 1, b + 2, b + 1, b + 3, b + 2})
                mesh.AppendIndex(k);
            b += 4;
        }
    }
}

void TilerBuildRoof(TileMesh& mesh, TilerBuildContext& context, const std::vector<TileLine>& rings,
                    const TilerHeights& heights)
{
    if (rings.empty())
        return;
    Triangulator& triangulator = context.triangulator;
    triangulator.Triangulate(rings);
    if (triangulator.indices.empty())
        return;

    const float level = heights.height + heights.base;
    const uint32_t b = TilerVertexBase(mesh);
    // The triangulator's indices count its own vertices from 0: with 100 positions already in the
    // mesh, its 3 becomes 103.
    for (uint32_t k : triangulator.indices)
        mesh.AppendIndex(b + k);
    for (const glm::vec2& vertex : triangulator.vertices)
        AppendVertex(mesh, glm::vec3(vertex.x, level + TilerTerrainSample(context, vertex.x, vertex.y), vertex.y),
                     kTilerUp);
}

void TilerBuildPoint(TileMesh& mesh, TilerBuildContext& context, const TilePoint& point, const TilerHeights& heights,
                     const TilerLayer& layer)
{
    const float t = TilerTerrainSample(context, point.x, point.y);
    const float size = TilerBounded(layer.desc.builderOptions.scale, kTilerMaxFactor);

    // TilerBounded turns NaN into 0, so the size can equal itself and the shape is reused. The
    // tile scale needs no test, being the same for the whole context.
    if (!context.hasMarker || !(context.markerSize == size))
    {
        // Build goes back to the unit shape, otherwise factors would pile up from one size to the
        // next. Scale 0.01 and size 3 give a radius of about 0.03.
        context.marker.Build();
        context.marker.Scale(context.scale, context.scale, context.scale);
        context.marker.Scale(size, size, size);
        context.markerSize = size;
        context.hasMarker = true;
    }
    // The translation of the shared shape, done while appending.
    const Icosphere& sphere = context.marker;
    const glm::vec3 offset(point.x, heights.height + heights.base + t, point.y);
    const uint32_t b = TilerVertexBase(mesh);
    for (size_t i = 0; i < sphere.positions.size(); ++i)
        AppendVertex(mesh, sphere.positions[i] + offset, sphere.normals[i]);
    for (uint32_t k : sphere.indices)
        mesh.AppendIndex(b + k);
}

// Flattening has to precede the normals: on the 12 shared corners ComputeNormals would average the
// faces around each and shade the marker smooth. The result has 60 positions, indexed 0 to 59.
void Icosphere::Build()
{
    indices.assign(std::begin(kIcosahedronTriangles), std::end(kIcosahedronTriangles));
    positions.assign(std::begin(kIcosahedronVertices), std::end(kIcosahedronVertices));
    normals.clear();
    *this = Flatten();
    ComputeNormals();
}

// Normals are not carried over, since they belong to the shared corners; the caller computes them
// anew. Each index must name an existing position.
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
    // ComputeNormals adds to the entries it finds, so the old ones must go first. Unequal factors
    // tilt the faces, which is why the normals cannot be kept.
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
        // At unit length, faces count equally at a shared corner whatever their area.
        face /= length;
        normals[i0] += face;
        normals[i1] += face;
        normals[i2] += face;
    }
    for (glm::vec3& normal : normals)
    {
        float length = glm::length(normal);
        normal = (length > 0.0f && std::isfinite(length)) ? normal / length : kTilerUp;
    }
}

void Icosphere::Release()
{
    // Swapping with an empty vector gives the storage back, where clear would keep the capacity.
    std::vector<uint32_t>().swap(indices);
    std::vector<glm::vec3>().swap(positions);
    std::vector<glm::vec3>().swap(normals);
}
