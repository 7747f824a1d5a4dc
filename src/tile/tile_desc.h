#pragma once

#include "tile/mercator.h"

#include <cstdint>

// Sides of a tile that lie on the outline of the selection.
namespace ETileEdge
{
enum : uint16_t
{
    Top = 1,
    Left = 2,
    Right = 4,
    Bottom = 8,
};
}

// One tile of a request's grid, as every step of the tiler receives it.
struct TileDesc
{
    uint16_t edges = 0;
    // Tile-local units per metre: tile-local space runs from -1 to 1 across the tile.
    double scale = 0.0;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t zoom = 0;
    // Y-down Web Mercator metres.
    MercatorBounds bounds;
    // The centre's x and its northing, in north-up metres.
    double center[2] = {0.0, 0.0};
    // Minimum longitude, minimum latitude, maximum longitude, maximum latitude.
    double lonLatBounds[4] = {0.0, 0.0, 0.0, 0.0};

    void Init(uint32_t x, uint32_t y, uint32_t zoom);
};
