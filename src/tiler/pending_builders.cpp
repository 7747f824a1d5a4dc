/*
 * Takes a mesh from the pool and fills it with a placeholder triangle when the tile has something
 * to show; the result is null when it has not or when the pool is empty.
 */
#include "tiler/pending_builders.h"

static TileMesh* OneTriangle(TileMeshPool& pool)
{
    TileMesh* mesh = pool.Acquire();
    if (!mesh)
        return nullptr;
    // Indices 0 to 2, and the part's ends of 3, fit only a mesh that starts empty.
    for (uint32_t i = 0; i < 3; ++i)
    {
        mesh->AppendPosition(glm::vec3(float(i), 0.0f, 0.0f));
        mesh->AppendNormal(glm::vec3(0.0f, 1.0f, 0.0f));
        mesh->AppendIndex(i);
    }
    TileMeshPart part;
    part.endIndex = 3;
    part.endVertex = 3;
    mesh->AppendPart(part);
    return mesh;
}

TileMesh* TilerBuildTile(TileMeshPool& pool, const TilerState&, const TileDesc&, const ParsedTile& parsedTile,
                         const TerrainTile&)
{
    if (parsedTile.layers.empty())
        return nullptr;
    return OneTriangle(pool);
}

TileMesh* TilerBuildTerrainTile(TileMeshPool& pool, const TilerState& request, const TileDesc&,
                                TerrainTile& terrainTile)
{
    // Without height data there is no terrain mesh, even when the scene includes the base.
    if (!request.scene.terrain.includeBase || !terrainTile.heightmap.heights)
        return nullptr;
    return OneTriangle(pool);
}
