#pragma once
// Temporary stand-ins until the mesh builders are merged: one triangle and one part per call.
#include "scene/tiler_state.h"
#include "tiler/tile_parser.h"
#include "tiler/tiler_mesh.h"

TileMesh* TilerBuildTile(TileMeshPool& pool, const TilerState& request, const TileDesc& tile,
                         const ParsedTile& parsedTile, const TerrainTile& terrainTile);
TileMesh* TilerBuildTerrainTile(TileMeshPool& pool, const TilerState& request, const TileDesc& tile,
                                TerrainTile& terrainTile);
