/*
 * Gives arbitrary bytes to the terrain decoder and, if it accepts them, reads every height within
 * the dimensions it reported.
 */
#include "tiler/tile_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A Terrarium elevation tile, decoded into a height map.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    TerrainTile terrain;
    terrain.tile.Init(3, 5, 4);
    if (!ParseTerrainTile(bytes, terrain.tile, terrain))
        return 0;
    // Volatile stops the compiler from dropping reads whose sum is never used.
    volatile float sum = 0.0f;
    for (int row = 0; row < terrain.heightmap.height; ++row)
        for (int column = 0; column < terrain.heightmap.width; ++column)
            sum = sum + terrain.heightmap.Get(column, row);
    return 0;
}
