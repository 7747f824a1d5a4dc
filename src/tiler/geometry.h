#pragma once

#include "tile/tile_desc.h"
#include "tile/tile_feature.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

// Clippers work on the x and y of tile-local points and return closed rings.
using TilePolygonList = std::vector<TilePolygon>;

// A point lies inside a directed edge when it is strictly on the left of it as seen on a north-up
// map (y points south in tile-local space); a point on the edge's line is outside.
struct DirectedEdge
{
    glm::vec2 start{0.0f};
    glm::vec2 end{0.0f};
};

namespace EClipAxis
{
enum : int
{
    X = 1,
    Y = 2,
};
}

// Every ring cut to the band low <= v <= high, v being x for EClipAxis::X and y for EClipAxis::Y.
// Rings of fewer than three points and polygons left without rings are dropped.
TilePolygonList ClipRingsToSlab(const TilePolygonList& polygons, int axis, float low, float high);

// Every ring cut to the inside of every edge, one pass per edge; emptied rings are dropped.
std::vector<TileLine> ClipRingsToEdges(const std::vector<TileLine>& rings, const std::vector<DirectedEdge>& edges);

// Pieces that each lie in one triangle of a grid over the rectangle from minimum to maximum: the
// grid has 2^ceil(d/2) columns and 2^floor(d/2) rows, d = ceil(log2(cells)), and each cell is split
// along its diagonal from (min x, max y) to (max x, min y). Pieces come out from the cell with the
// largest column and row backwards, the bottom-right half of a cell before its top-left half; both
// halves are emitted even when one holds no ring.
TilePolygonList SubdivideToGrid(const TilePolygonList& polygons, int cells, glm::vec2 minimum, glm::vec2 maximum);

// The rings cut to the tile's square on the sides flagged in TileDesc::edges only.
std::vector<TileLine> ClipToTileEdges(const std::vector<TileLine>& rings, const TileDesc& tile);

// Face normals (unnormalised, so larger triangles weigh more) summed per vertex and normalised. A
// vertex whose sum has no direction (unused, or used only by degenerate triangles) gets (0, 1, 0),
// the up axis of tile meshes. Triangles naming a vertex at or beyond normalCount are skipped;
// positions must hold at least normalCount points.
void ComputeVertexNormals(const uint32_t* indices, int64_t indexCount, const glm::vec3* positions, glm::vec3* normals,
                          int64_t normalCount);

float Cross2D(glm::vec2 a, glm::vec2 b);
// The inside test of the directed edge from a to b.
bool IsLeftOf(glm::vec2 a, glm::vec2 b, glm::vec2 p);
// Intersection of the line through a and b with the line through c and d.
glm::vec2 IntersectLines(glm::vec2 a, glm::vec2 b, glm::vec2 c, glm::vec2 d);
// The two points stand at one place of the tile's plane, whatever their heights.
inline bool SameXY(const TilePoint& a, const TilePoint& b) { return a.x == b.x && a.y == b.y; }
