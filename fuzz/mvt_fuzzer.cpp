#include "tiler/tile_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A Mapbox Vector Tile, decoded into features, and every feature's properties read from the tags
// the layer kept.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    TileDesc tile;
    tile.Init(3, 5, 4);
    ParsedTile parsed;
    if (!ParseMvtTile(bytes, tile, parsed))
        return 0;
    size_t read = 0;
    for (const TileLayer& layer : parsed.layers)
    {
        for (const TileFeatureView& feature : layer.features)
        {
            for (const auto& [name, text] : feature.stringProperties)
                read += name.size() + text.size() + feature.numericProperties.count(name);
            for (const auto& entry : feature.numericProperties)
                read += feature.stringProperties.count(entry.first);
        }
    }
    static volatile size_t sink;
    sink = read;
    return 0;
}
