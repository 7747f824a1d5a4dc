#pragma once

#include "tile/tile_desc.h"
#include "tile/tile_feature.h"
#include "tiler/heightmap.h"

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
// Vector tiles may come gzip-compressed (they are inflated, up to kMvtMaxTileBytes); damaged bytes
// give fewer or emptier layers, but a tile cut short (a length running past its buffer), one that
// does not inflate or one beyond the bound fails with a log line and leaves no layers.
[[nodiscard]] bool ParseMvtTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, ParsedTile& parsed);
// Both GeoJSON forms skip a UTF-8 byte-order mark at the text's start, as a scene file does.
// A downloaded GeoJSON tile: one layer per member of the root object.
[[nodiscard]] bool ParseGeoJsonTile(const char* text, const TileDesc& tile, ParsedTile& parsed);
// A source's own GeoJSON document: one layer, "geojson".
[[nodiscard]] bool ParseGeoJsonText(const char* text, const TileDesc& tile, ParsedTile& parsed);
[[nodiscard]] bool ParseTerrainTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, TerrainTile& terrain);

// The largest vector tile decoded, as sent or once inflated: real tiles stay far below it.
constexpr size_t kMvtMaxTileBytes = size_t{32} << 20;

using ParsedTileCache = std::unordered_map<std::string, ParsedTile>;

// Stores the tile under the key unless the key is taken: builds read stored tiles without the
// mutex, so a stored tile is never replaced. A copy shares the decoded features (they are only
// read once stored); the moving form takes them over.
void PutParsedTile(ParsedTileCache& cache, std::mutex& mutex, const std::string& key, const ParsedTile& parsed);
void PutParsedTile(ParsedTileCache& cache, std::mutex& mutex, const std::string& key, ParsedTile&& parsed);

// Evens out the shared edge of one ordered pair of terrain tiles: q's first column with p's last
// when q is p's right neighbour, q's first row with p's last when q lies below p. The seam pass
// calls it for every ordered pair of distinct tiles of a request.
void StitchTerrainPair(TerrainTile& p, TerrainTile& q);
