#include "tiler/tile_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// A Mapbox Vector Tile, decoded into features, and every feature's properties read from the tags
// the layer kept: a name looked up must give what iterating gave.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    TileDesc tile;
    tile.Init(3, 5, 4);
    ParsedTile parsed;
    if (!ParseMvtTile(bytes, tile, parsed))
        return 0;
    for (const TileLayer& layer : parsed.layers)
    {
        for (const TileFeatureView& feature : layer.features)
        {
            for (const auto& [name, text] : feature.stringProperties)
            {
                TileText found;
                if (!feature.stringProperties.Find(name, found) || found.view() != text.view())
                    std::abort();
            }
            for (const auto& [name, number] : feature.numericProperties)
            {
                double found = 0.0;
                if (!feature.numericProperties.Find(name, found) || found != number)
                    std::abort();
            }
        }
    }
    return 0;
}
