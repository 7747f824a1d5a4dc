#pragma once

#include "scene/tiler_state.h"
#include "tile/tile_desc.h"
#include "tiler/tile_parser.h"
#include "tiler/tiler_mesh.h"

#include <glm/mat4x4.hpp>

#include <cstdint>

// The terrain block of one tile: surface and skirts along the flagged edges, one part with the
// terrain material. Records the height map's cells, which lift the same tile's features. Null when
// the scene leaves the base out, the pool is empty (then *noFreeMesh, when given, is set) or the
// mesh overflowed.
TileMesh* TilerBuildTerrainTile(TileMeshPool& pool, const TilerState& request, const TileDesc& tile,
                                TerrainTile& terrainTile, bool* noFreeMesh = nullptr);
// Maps (u, height in metres, v) to tile-local (2u - 1, extrusion x height scale x height, 2v - 1).
glm::mat4 TilerTerrainTransform(float extrusion, float heightScale);
void TilerBuildTerrainSurface(TileMesh& mesh, const TerrainTile& terrainTile, const glm::mat4& transform);
void TilerBuildTerrainSkirt(TileMesh& mesh, uint16_t edge, const TerrainTile& terrainTile, const glm::mat4& transform);
