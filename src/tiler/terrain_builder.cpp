/*
 * Turns a tile's height map into one mesh: two triangles per grid cell for the surface, then
 * vertical skirts between the edge heights and height zero. TilerBuildTerrainTile drives the rest:
 * it takes a mesh from the pool, stores each cell's triangles in the map, appends the surface,
 * then the skirts, and closes with a single part. Positions are worked out as (u, height, v), and
 * one matrix takes them to tile-local space.
 */
#include "tiler/terrain_builder.h"

#include "core/log.h"
#include "tiler/builder_steps.h"

#include <glm/vec4.hpp>

glm::mat4 TilerTerrainTransform(float extrusion, float heightScale)
{
    glm::mat4 m(0.0f);
    m[0][0] = 2.0f;
    m[1][1] = extrusion * heightScale;
    m[2][2] = 2.0f;
    // glm indexes columns first, so m[3] is the translation: u = 0.25 gives 2 x 0.25 - 1 = -0.5,
    // while height 0 stays at y = 0.
    m[3] = glm::vec4(-1.0f, 0.0f, -1.0f, 1.0f);
    return m;
}

namespace
{
glm::vec3 Transform(const glm::mat4& m, float u, float height, float v)
{
    return glm::vec3(m * glm::vec4(u, height, v, 1.0f));
}

// Both triangles are wound to face up and share the diagonal from (ua, vb) to (ub, va). Heights
// stay as the map gives them, not yet transformed.
TerrainCell CellRecord(const Heightmap& map, int c, int r)
{
    // The column count sets the step in both directions, so v ends at 1 only when the map has as
    // many rows as columns. With a width of 4, cell (1, 2) covers u 0.25 to 0.5 and v 0.5 to 0.75.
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
    // Indices count from zero, so the mesh must be empty here. Cells share no vertices: a 2 x 2
    // map makes 24.
    uint32_t k = 0;
    for (int r = 0; r < map.height; ++r)
    {
        for (int c = 0; c < map.width; ++c)
        {
            TerrainCell cell = CellRecord(map, c, r);
            for (int i = 0; i < 6; ++i)
                mesh.AppendNormal(kTilerUp);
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
    // Skirts come after other geometry, so their indices start past the vertices already in the
    // mesh.
    uint32_t b = TilerVertexBase(mesh);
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
            // An unknown edge value leaves before anything is appended.
            return;
        }
        // The quad between s0 and s1 spans the edge heights and height zero, as two triangles that
        // share the diagonal from (s0, h0) to (s1, 0).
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
                                TerrainTile& terrainTile, bool* noFreeMesh)
{
    const SceneDesc::TerrainDesc& terrain = request.scene.terrain;
    // This return leaves *noFreeMesh unwritten, so a caller that reads it must set it beforehand.
    if (!terrain.includeBase)
        return nullptr;
    TileMesh* mesh = pool.Acquire();
    if (noFreeMesh)
        *noFreeMesh = mesh == nullptr;
    if (mesh == nullptr)
    {
        LOG_ERROR("TilerBuildTerrainTile: no free mesh for tile %u %u %u\n", tile.x, tile.y, tile.zoom);
        return nullptr;
    }

    Heightmap& map = terrainTile.heightmap;
    // Writes to the caller's tile, so features that read these cells must be built afterwards.
    for (int r = 0; r < map.height; ++r)
        for (int c = 0; c < map.width; ++c)
            map.SetCell(c, r, CellRecord(map, c, r));

    const glm::mat4 transform =
        TilerTerrainTransform(TilerBounded(terrain.extrusion, kTilerMaxFactor), map.heightScale);
    TilerBuildTerrainSurface(*mesh, terrainTile, transform);
    // Runs before the skirts are appended, so they keep the flat normals given to them.
    mesh->ComputeNormals();
    for (uint16_t edge : {ETileEdge::Top, ETileEdge::Left, ETileEdge::Right, ETileEdge::Bottom})
    {
        if (tile.edges & edge)
            TilerBuildTerrainSkirt(*mesh, edge, terrainTile, transform);
    }

    // The part ends at the final counts, so it is made last; geometry appended after it would lie
    // outside it.
    TileMeshPart part;
    part.material = terrain.material;
    part.endIndex = static_cast<uint32_t>(mesh->indices.Count());
    part.endVertex = static_cast<uint32_t>(mesh->positions.Count());
    mesh->AppendPart(part);
    return TilerFinishMesh(pool, mesh, "TilerBuildTerrainTile");
}
