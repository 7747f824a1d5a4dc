#pragma once

#include "map/engine/tile_id.h"

#include <glm/vec2.hpp>

#include <cstdint>

namespace MapEngine
{

// The tile-id arithmetic of the tile pipeline: fitting view tiles to a source's zoom bias and
// maximum zoom, the relatives used as proxies, the load window, task priorities and display-zoom
// ranges. Pure and thread-safe.
//
// Bounds: a negative zoom bias adjusts nothing (a tile size below 256 px never asks for finer
// data), a maximum zoom below 0 counts as 0, and every shift count is kept within 0..31, so no
// input from a scene file can make a shift undefined.
namespace TileZoom
{

// The view tile as the source's tile set holds it: coarser by the bias (z not below 0, s kept),
// then cut to the maximum zoom (s kept).
TileID adjustToSource(TileID viewTile, int32_t zoomBias, int32_t maxZoom);

// The tile of the next coarser s: the same data tile while it is already coarser than s.
TileID parent(TileID tile, int32_t zoomBias);
// Child 0..3, i / 2 adding to x and i % 2 to y, cut to the maximum zoom.
TileID child(TileID tile, int index, int32_t maxZoom);
// z of 0 or more and x, y inside the grid of that zoom.
bool isValid(TileID tile);

// Loads of proxy-only tiles at or beyond these zooms are cancelled.
struct LoadWindow
{
    int32_t minLoadZoom;
    int32_t maxLoadZoom;
};
LoadWindow loadWindow(float viewZoom);

// Squared distance from the view to the tile's centre, weighted by how far the tile's zoom is
// from the view's: smaller is more urgent.
float priority(TileID tile, glm::dvec2 viewPosition, float viewZoom);

// Whether a source with this display range shows at the view zoom; a maximum of -1 is no limit.
bool showsAtZoom(float viewZoom, int32_t minDisplayZoom, int32_t maxDisplayZoom);
// The display range both sources share; -1 is "no limit" on either side of each end.
int32_t combineMinDisplayZoom(int32_t a, int32_t b);
int32_t combineMaxDisplayZoom(int32_t a, int32_t b);

// The tile of a raster source attached to another source for that source's tile: bias
// difference d (the raster source's bias minus the main source's), the raster source's maximum
// zoom. adjustToSource with d as the bias, but s becomes the main tile's z when d is above 0.
TileID rasterTileFor(TileID mainTile, int32_t biasDifference, int32_t maxZoom);

} // namespace TileZoom
} // namespace MapEngine
