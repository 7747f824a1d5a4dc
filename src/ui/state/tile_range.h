#pragma once

#include "scene/scene_desc.h"

#include <cstdint>

// The tile grid of the selection: the top-left tile, the zoom and the number of columns and rows.
// All zero before the map window first computes it.
struct TileRange
{
    int32_t tileX = 0;
    int32_t tileY = 0;
    int32_t zoom = 0;
    int32_t tilesX = 0;
    int32_t tilesY = 0;

    bool operator==(const TileRange& other) const;
    bool operator!=(const TileRange& other) const { return !(*this == other); }
    int64_t TileCount() const { return static_cast<int64_t>(tilesX) * tilesY; }
};

// The tiles that hold "min" and "max" at "zoom": the smaller column and row first, the
// differences plus one as counts, so the corners may come in either order. The zoom is held to
// [0, 30], latitudes to the Web Mercator limit and longitudes to [-180, 180]; tiles to the
// columns and rows that exist at the zoom (longitude 180 is the last column, not one past it).
TileRange ComputeTileRange(const SceneDesc::MapSelectionDesc& selection);
