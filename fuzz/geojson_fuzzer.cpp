#include "tiler/tile_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A GeoJSON tile's text, decoded into features.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The loader hands the decoder the body as a string, which may hold a NUL of its own.
    const std::string text(reinterpret_cast<const char*>(data), size);
    TileDesc tile;
    tile.Init(3, 5, 4);
    ParsedTile parsed;
    (void)ParseGeoJsonTile(text.c_str(), tile, parsed);
    return 0;
}
