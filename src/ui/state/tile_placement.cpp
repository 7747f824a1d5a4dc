#include "ui/state/tile_placement.h"

#include "render/bvh_build_tasks.h"
#include "scene/data_source.h"
#include "tile/tile_desc.h"

#include <algorithm>
#include <memory>
#include <utility>

float TilePlacementScale(int32_t tilesX, int32_t tilesY)
{
    const int32_t longer = std::max(tilesX, tilesY);
    return longer > 0 ? 1.0f / static_cast<float>(longer) : 1.0f;
}

glm::vec3 PlaceTileVertex(const glm::vec3& local, int32_t column, int32_t row, float scale)
{
    return glm::vec3(scale * (local.x + 2.0f * static_cast<float>(column) + 1.0f) - 1.0f, scale * local.y + kTileLift,
                     scale * (local.z + 2.0f * static_cast<float>(row) + 1.0f) - 1.0f);
}

void AppendTileMesh(Scene& scene, const TileMesh& mesh, int32_t column, int32_t row, float scale)
{
    AppendTileMeshes(scene, {{&mesh, column, row}}, scale);
}

namespace
{
// Triangles of a part copied as one unit of work: enough to outweigh handing it to a thread, few
// enough that a tile's large terrain part spreads over the threads.
constexpr int64_t kPieceTriangles = 16384;

// A run of one part's indices and where its triangles go in the target mesh.
struct Piece
{
    const PlacedTileMesh* tile = nullptr;
    SceneMesh* target = nullptr;
    int64_t firstIndex = 0;
    int64_t endIndex = 0;
    size_t firstVertex = 0; // in the target, set once every piece is counted
    size_t vertexCount = 0; // of the triangles that name positions the mesh has
};

bool NamesPositions(const TileMesh& mesh, int64_t i)
{
    const int64_t count = mesh.positions.Count();
    return mesh.indices[i] < count && mesh.indices[i + 1] < count && mesh.indices[i + 2] < count;
}

void CountPiece(Piece& piece)
{
    const TileMesh& mesh = *piece.tile->mesh;
    for (int64_t i = piece.firstIndex; i + 3 <= piece.endIndex; i += 3)
        piece.vertexCount += NamesPositions(mesh, i) ? 3 : 0;
}

void CopyPiece(const Piece& piece, float scale)
{
    const TileMesh& mesh = *piece.tile->mesh;
    const int64_t normalCount = mesh.normals.Count();
    glm::vec3* vertices = piece.target->vertices.data() + piece.firstVertex;
    glm::vec3* normals = piece.target->normals.data() + piece.firstVertex;
    for (int64_t i = piece.firstIndex; i + 3 <= piece.endIndex; i += 3)
    {
        if (!NamesPositions(mesh, i))
            continue;
        for (int64_t k = i; k < i + 3; ++k)
        {
            const uint32_t index = mesh.indices[k];
            *vertices++ = PlaceTileVertex(mesh.positions[index], piece.tile->column, piece.tile->row, scale);
            *normals++ = index < normalCount ? mesh.normals[index] : glm::vec3(0.0f, 1.0f, 0.0f);
        }
    }
}
} // namespace

void AppendTileMeshes(Scene& scene, const std::vector<PlacedTileMesh>& tiles, float scale)
{
    // Scene meshes are made in tile and part order, as one tile after the other makes them.
    std::vector<Piece> pieces;
    int64_t triangles = 0;
    for (const PlacedTileMesh& tile : tiles)
    {
        const TileMesh& mesh = *tile.mesh;
        for (const TileMeshPart& part : mesh.parts)
        {
            if (part.endVertex <= part.firstVertex)
                continue;
            Material material;
            material.albedo = part.material.albedo;
            material.emission = part.material.emission;
            material.param = glm::vec3(part.material.metallic, part.material.roughness, 0.0f);
            SceneMesh* target = scene.GetMeshForMaterial(material);
            const int64_t end = std::min<int64_t>(part.endIndex, mesh.indices.Count());
            for (int64_t first = part.firstIndex; first + 3 <= end; first += 3 * kPieceTriangles)
                pieces.push_back({&tile, target, first, std::min(end, first + 3 * kPieceTriangles)});
            triangles += std::max<int64_t>(0, end - int64_t{part.firstIndex}) / 3;
        }
    }
    const std::unique_ptr<AsyncWorker> pool = NewSceneBuildPool(triangles);
    const int32_t count = static_cast<int32_t>(pieces.size());
    ForBuildChunks(pool.get(), count, [&](int32_t p) { CountPiece(pieces[static_cast<size_t>(p)]); });

    // Each target grows once, to hold its pieces one after the other.
    std::vector<std::pair<SceneMesh*, size_t>> sizes;
    for (Piece& piece : pieces)
    {
        auto at =
            std::find_if(sizes.begin(), sizes.end(), [&](const auto& size) { return size.first == piece.target; });
        if (at == sizes.end())
            at = sizes.insert(sizes.end(), {piece.target, piece.target->vertices.size()});
        piece.firstVertex = at->second;
        at->second += piece.vertexCount;
    }
    for (const auto& [target, size] : sizes)
    {
        target->vertices.resize(size);
        target->normals.resize(size);
    }
    ForBuildChunks(pool.get(), count, [&](int32_t p) { CopyPiece(pieces[static_cast<size_t>(p)], scale); });
}

void AppendRequestTiles(Scene& scene, TileLoader& loader, const TaskDesc& request)
{
    std::vector<PlacedTileMesh> tiles;
    std::vector<TileMesh*> taken;
    for (const DataSource& source : request.dataSources)
    {
        for (int32_t column = 0; column < request.tilesX; ++column)
        {
            for (int32_t row = 0; row < request.tilesY; ++row)
            {
                TileDesc tile;
                tile.x = static_cast<uint32_t>(request.tileX + column);
                tile.y = static_cast<uint32_t>(request.tileY + row);
                tile.zoom = static_cast<uint32_t>(request.zoom);
                TileMesh* mesh = loader.TakeMesh(GetTileCacheKey(source, tile), request.id);
                if (!mesh)
                    continue;
                tiles.push_back({mesh, column, row});
                taken.push_back(mesh);
            }
        }
    }
    AppendTileMeshes(scene, tiles, TilePlacementScale(request.tilesX, request.tilesY));
    // Their triangles are in the scene now: the pool gets the meshes back without their storage,
    // which would otherwise stay beside the scene's copy through its build.
    for (TileMesh* mesh : taken)
    {
        mesh->Release();
        loader.ReleaseMesh(mesh);
    }
}
