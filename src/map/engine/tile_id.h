#pragma once

#include <cstdint>

namespace MapEngine
{

// Address of a tile: column x (east from the antimeridian), row y (south from the top edge), the
// tile's zoom z and the zoom s of the source data drawn for it.
struct TileID
{
    int32_t x;
    int32_t y;
    int8_t z;
    int8_t s;

    TileID(int32_t x_, int32_t y_, int8_t z_) : x(x_), y(y_), z(z_), s(z_) {}
    TileID(int32_t x_, int32_t y_, int8_t z_, int8_t s_) : x(x_), y(y_), z(z_), s(s_) {}

    bool operator==(const TileID& other) const { return x == other.x && y == other.y && z == other.z && s == other.s; }
    bool operator!=(const TileID& other) const { return !(*this == other); }

    // Finer data first: every ordered set of tiles lists higher s, then higher z, before the rest.
    bool operator<(const TileID& other) const
    {
        if (s != other.s)
            return s > other.s;
        if (z != other.z)
            return z > other.z;
        if (x != other.x)
            return x < other.x;
        return y < other.y;
    }
};

// End marker for walks over tile-ordered collections; never a real tile.
const TileID invalidTileID(-1, -1, -1, -1);

} // namespace MapEngine
