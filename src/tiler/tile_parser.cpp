#include "tiler/tile_parser.h"

#include "core/json.h"
#include "core/log.h"
#include "tiler/geojson.h"
#include "tiler/mvt.h"

namespace
{
// Parses into the given document, logging the two lines of a failed parse.
bool ParseGeoJson(const char* text, const TileDesc& tile, JsonDocument& document)
{
    if (text)
        document.Parse<kJsonParseFlags>(text);
    if (!text || document.HasParseError())
    {
        LOG_ERROR("GeojsonError error parsing tile %d %d %d\n", tile.x, tile.y, tile.zoom);
        LOG_ERROR("%s\n", text ? text : "");
        return false;
    }
    return true;
}
} // namespace

bool ParseMvtTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, ParsedTile& parsed)
{
    (void)tile;
    MvtReadTile(bytes.data(), bytes.size(), parsed.layers);
    return true;
}

bool ParseGeoJsonTile(const char* text, const TileDesc& tile, ParsedTile& parsed)
{
    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonDocument document(&allocator);
    if (!ParseGeoJson(text, tile, document))
        return false;
    // Valid JSON that is not an object holds no layers: the tile is not what was asked for.
    if (!document.IsObject())
    {
        LOG_ERROR("GeoJSON tile %d %d %d is not an object\n", tile.x, tile.y, tile.zoom);
        return false;
    }
    for (const auto& member : document.GetObject())
    {
        parsed.layers.emplace_back();
        TileLayer& layer = parsed.layers.back();
        layer.name.assign(member.name.GetString(), member.name.GetStringLength());
        GeoJsonReadFeatures(member.value, layer, tile);
    }
    return true;
}

bool ParseGeoJsonText(const char* text, const TileDesc& tile, ParsedTile& parsed)
{
    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonDocument document(&allocator);
    if (!ParseGeoJson(text, tile, document))
        return false;
    parsed.layers.emplace_back();
    parsed.layers.back().name = "geojson";
    GeoJsonReadFeatures(document, parsed.layers.back(), tile);
    return true;
}

bool ParseTerrainTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, TerrainTile& terrain)
{
    uint64_t key = static_cast<uint64_t>(tile.x) | (static_cast<uint64_t>(tile.y) << 32);
    if (!terrain.heightmap.DecodePng(key, static_cast<int>(tile.zoom), bytes, static_cast<float>(tile.scale)))
    {
        LOG_ERROR("Failed to load terrain tile %d %d %d\n", tile.x, tile.y, tile.zoom);
        return false;
    }
    return true;
}

void PutParsedTile(ParsedTileCache& cache, std::mutex& mutex, const std::string& key, const ParsedTile& parsed)
{
    std::lock_guard<std::mutex> lock(mutex);
    cache.try_emplace(key, parsed);
}

void StitchTerrainPair(TerrainTile& p, TerrainTile& q)
{
    Heightmap& left = p.heightmap;
    Heightmap& other = q.heightmap;
    // A map without heights reads as 0 and would pull its neighbour's edge halfway down.
    if (!left.heights || !other.heights)
        return;
    if (q.tile.x == p.tile.x + 1 && q.tile.y == p.tile.y)
    {
        for (int i = 0; i < left.height; ++i)
        {
            float mean = 0.5f * (other.Get(0, i) + left.Get(left.width - 1, i));
            other.Set(0, i, mean);
            left.Set(left.width - 1, i, mean);
        }
    }
    if (q.tile.y == p.tile.y + 1 && q.tile.x == p.tile.x)
    {
        for (int i = 0; i < left.width; ++i)
        {
            float mean = 0.5f * (other.Get(i, 0) + left.Get(i, left.height - 1));
            other.Set(i, 0, mean);
            left.Set(i, left.height - 1, mean);
        }
    }
}
