#pragma once

#include "tiler/heightmap.h"
#include "tile/tile_desc.h"
#include "tile/tile_feature.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The decoded layers of one vector or GeoJSON tile, in the order the data lists them.
struct ParsedTile
{
    TileDesc tile;
    std::vector<TileLayer> layers;
};

struct TerrainTile
{
    TileDesc tile;
    Heightmap heightmap;
};

// Each entry point fills an object that the caller made with the tile's description and no data.
// Vector tiles never fail: damaged bytes give fewer or emptier layers.
[[nodiscard]] bool ParseMvtTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, ParsedTile& parsed);
// A downloaded GeoJSON tile: one layer per member of the root object.
[[nodiscard]] bool ParseGeoJsonTile(const char* text, const TileDesc& tile, ParsedTile& parsed);
// A source's own GeoJSON document: one layer, "geojson".
[[nodiscard]] bool ParseGeoJsonText(const char* text, const TileDesc& tile, ParsedTile& parsed);
[[nodiscard]] bool ParseTerrainTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, TerrainTile& terrain);

using ParsedTileCache = std::unordered_map<std::string, ParsedTile>;

// Stores a deep copy under the key unless the key is taken: builds read stored tiles without the
// mutex, so a stored tile is never replaced.
void PutParsedTile(ParsedTileCache& cache, std::mutex& mutex, const std::string& key, const ParsedTile& parsed);

// Evens out the shared edge of one ordered pair of terrain tiles: q's first column with p's last
// when q is p's right neighbour, q's first row with p's last when q lies below p. The seam pass
// calls it for every ordered pair of distinct tiles of a request.
void StitchTerrainPair(TerrainTile& p, TerrainTile& q);
