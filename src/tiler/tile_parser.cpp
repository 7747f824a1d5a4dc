/*
 * Decodes downloaded bytes or text into a tile object the caller supplies, stores finished tiles
 * in a cache and evens out the edges between neighbouring height maps. Vector tiles pass through
 * gzip detection, bounded inflation and a size check before their layers are read, while both
 * GeoJSON forms share one text parser and differ in how they map the root value to layers.
 * Decoding failures are logged with the tile's coordinates and returned as false. The decoders
 * touch only their arguments; locking happens just in the two cache inserts, so the stitching
 * relies on its caller to guard both tiles.
 */
#include "tiler/tile_parser.h"

#include "core/json.h"
#include "core/log.h"
#include "tiler/geojson.h"
#include "tiler/mvt.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace
{
// Parses into the given document (a leading byte-order mark skipped, as a scene file's is),
// logging the two lines of a failed parse.
bool ParseGeoJson(const char* text, const TileDesc& tile, JsonDocument& document)
{
    // Null text skips the parser and takes the failure path below, so callers need no check of
    // their own.
    if (text)
        document.Parse<kJsonParseFlags>(SkipByteOrderMark(text));
    if (!text || document.HasParseError())
    {
        LOG_ERROR("GeojsonError error parsing tile %d %d %d\n", tile.x, tile.y, tile.zoom);
        LOG_ERROR("%s\n", text ? text : "");
        return false;
    }
    return true;
}

bool IsGzip(const std::vector<uint8_t>& bytes) { return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

// Inflates a whole gzip stream into out, growing it step by step up to the bound so that a small
// bomb never gets its full size allocated.
bool InflateTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, std::vector<uint8_t>& out)
{
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream stream{};
    // 16 + the largest window: gzip framing only.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
    {
        LOG_ERROR("Vector tile %d %d %d: no inflater\n", tile.x, tile.y, tile.zoom);
        return false;
    }
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(std::min<size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
    // Starts at four times the input, at least 64 KiB: 1,000 bytes get 65,536 and 100,000 get
    // 400,000. The cap is one byte above the limit, so a tile of exactly the limit still passes
    // while a larger one shows itself by filling the extra byte.
    out.resize(std::min<size_t>(std::max<size_t>(bytes.size() * 4, 64 * 1024), kMvtMaxTileBytes + 1));
    size_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK)
    {
        if (produced == out.size())
        {
            // The buffer is full at its largest size, so the output has passed the limit; the
            // check after the loop reports it.
            if (out.size() > kMvtMaxTileBytes)
                break;
            out.resize(std::min(out.size() * 2, kMvtMaxTileBytes + 1));
        }
        // Set again on each turn because a resize may have moved the buffer.
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
        uInt before = stream.avail_out;
        status = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        // No progress with output room left: the stream is cut short.
        if (status == Z_BUF_ERROR && stream.avail_out > 0)
            break;
        // Here only output room ran out, which is recoverable: back to Z_OK so that the next turn
        // grows the buffer.
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    inflateEnd(&stream);
    if (produced > kMvtMaxTileBytes)
    {
        LOG_ERROR("Vector tile %d %d %d inflates past %zu bytes\n", tile.x, tile.y, tile.zoom, kMvtMaxTileBytes);
        return false;
    }
    // Only Z_STREAM_END means the stream was complete and its checksum matched.
    if (status != Z_STREAM_END)
    {
        LOG_ERROR("Vector tile %d %d %d: damaged gzip data\n", tile.x, tile.y, tile.zoom);
        return false;
    }
    out.resize(produced);
    return true;
}
} // namespace

bool ParseMvtTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, ParsedTile& parsed)
{
    // Tile archives and some servers keep tiles gzip-compressed without saying so in a header.
    std::vector<uint8_t> inflated;
    // Points at whichever buffer holds the plain tile, so uncompressed bytes are read in place
    // without a copy.
    const std::vector<uint8_t>* data = &bytes;
    if (IsGzip(bytes))
    {
        if (!InflateTile(bytes, tile, inflated))
            return false;
        data = &inflated;
    }
    // Inflated data has already met this bound, so this stops tiles that arrived uncompressed.
    if (data->size() > kMvtMaxTileBytes)
    {
        LOG_ERROR("Vector tile %d %d %d has %zu bytes, more than %zu\n", tile.x, tile.y, tile.zoom, data->size(),
                  kMvtMaxTileBytes);
        return false;
    }
    if (!MvtReadTile(data->data(), data->size(), parsed.layers))
    {
        LOG_ERROR("Vector tile %d %d %d is cut short or damaged\n", tile.x, tile.y, tile.zoom);
        // Layers read before the damage was found must not pass for a complete tile.
        parsed.layers.clear();
        return false;
    }
    return true;
}

bool ParseGeoJsonTile(const char* text, const TileDesc& tile, ParsedTile& parsed)
{
    // Declared before the document, which uses it, so that it is destroyed after it.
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
        // The explicit length keeps names that contain a null character whole.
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
    // The root itself goes to the feature reader, without the object check and the split by member
    // of the tile form.
    parsed.layers.emplace_back();
    parsed.layers.back().name = "geojson";
    GeoJsonReadFeatures(document, parsed.layers.back(), tile);
    return true;
}

bool ParseTerrainTile(const std::vector<uint8_t>& bytes, const TileDesc& tile, TerrainTile& terrain)
{
    // Packs x into the low and y into the high 32 bits: x = 3, y = 2 gives 2 * 2^32 + 3 =
    // 8589934595. Zoom is not part of the key and is passed separately.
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

void PutParsedTile(ParsedTileCache& cache, std::mutex& mutex, const std::string& key, ParsedTile&& parsed)
{
    std::lock_guard<std::mutex> lock(mutex);
    // When the key is taken, try_emplace does not move from its argument, so the caller's tile
    // stays intact.
    cache.try_emplace(key, std::move(parsed));
}

void StitchTerrainPair(TerrainTile& p, TerrainTile& q)
{
    Heightmap& left = p.heightmap;
    Heightmap& other = q.heightmap;
    // A map without heights reads as 0 and would pull its neighbour's edge halfway down.
    if (!left.heights || !other.heights)
        return;
    // Both sides receive the same mean, so the edge heights agree: 10 and 14 both become 12. One
    // index i addresses both maps, so their rows must correspond. A pair given in the reverse
    // order matches neither condition and is left unchanged.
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
