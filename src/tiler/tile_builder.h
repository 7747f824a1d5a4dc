#pragma once

#include "scene/tiler_state.h"
#include "tile/tile_desc.h"
#include "tiler/feature_builders.h"
#include "tiler/tile_parser.h"
#include "tiler/tiler_mesh.h"

// Features of every layer built into one mesh from the pool, one part per layer that added
// triangles. Null when nothing was built, when the pool is empty (then *noFreeMesh, when given, is
// set, so the caller can report the lost tile) or when the mesh overflowed.
TileMesh* TilerBuildTile(TileMeshPool& pool, const TilerState& request, const TileDesc& tile,
                         const ParsedTile& parsedTile, const TerrainTile& terrainTile, bool* noFreeMesh = nullptr);
