#include "tiler/tile_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A Mapbox Vector Tile, decoded into features.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    TileDesc tile;
    tile.Init(3, 5, 4);
    ParsedTile parsed;
    (void)ParseMvtTile(bytes, tile, parsed);
    return 0;
}
