#pragma once

#include "render/scene.h"
#include "tiler/task_desc.h"
#include "tiler/tile_loader.h"
#include "tiler/tiler_mesh.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

// Where the tiles of a request lie in the render scene: the grid spans -1..1 along its longer side
// and starts at -1 along both axes; tile geometry at height 0 lies just above the ground plane.
constexpr float kTileLift = 0.0002f;

// 1 / max(tilesX, tilesY); a grid without tiles gives 1.
float TilePlacementScale(int32_t tilesX, int32_t tilesY);

// A tile-local vertex (x, height, y; x and y in -1..1 across the tile) of the tile in column c and
// row r (0-based, left to right and top to bottom) in scene space.
glm::vec3 PlaceTileVertex(const glm::vec3& local, int32_t column, int32_t row, float scale);

// A tile's mesh (not owned) and its place in the grid.
struct PlacedTileMesh
{
    const TileMesh* mesh = nullptr;
    int32_t column = 0;
    int32_t row = 0;
};

// Appends the mesh's triangles, placed, to the scene meshes of their parts' materials (equal
// materials share one scene mesh); normals are copied unchanged. Parts with an empty vertex range
// are skipped, and so is a triangle that names a position the mesh does not have. Any thread.
void AppendTileMesh(Scene& scene, const TileMesh& mesh, int32_t column, int32_t row, float scale);

// The same for every tile, in the order given: the scene meshes end up as from AppendTileMesh
// called tile after tile, but each grows once, and many triangles are copied over a pool of the
// call's own (see NewSceneBuildPool), so any thread may call it, a loader thread too.
void AppendTileMeshes(Scene& scene, const std::vector<PlacedTileMesh>& tiles, float scale);

// Takes every tile mesh of the request's sources and grid from the loader, appends them placed
// (AppendTileMeshes) and gives them back to the pool, their storage freed. The shell's scene
// build; any thread.
void AppendRequestTiles(Scene& scene, TileLoader& loader, const TaskDesc& request);
