#pragma once

#include "scene/data_source_desc.h"
#include "tile/tile_desc.h"

#include <cstdint>
#include <string>

enum class EDataSourceType : int32_t
{
    Mvt = 0,
    GeoJson = 1,
    // One GeoJSON document held by the source itself; it has no tile URLs.
    GeoJsonDocument = 2,
    Terrain = 3,
};

// One tile source. A plain value: copies are deep, so every request and task can hold its own.
class DataSource
{
public:
    // Serves up to zoom 22 until told otherwise; an empty or null catalogue text leaves the
    // catalogue empty, and one that does not parse is logged and leaves it empty as well.
    DataSource(EDataSourceType type, const std::string& name, const std::string& url, const std::string& keyParam,
               const char* catalogueText);

    uint64_t maxZoom = 22;
    // Scheme, host and path without a trailing "/"; empty for a document source.
    std::string url;
    // Appended verbatim to every tile URL, name and "=" included ("api_key=...").
    std::string keyParam;
    std::string name;
    std::string geoJsonText;
    DataSourceDesc desc;
    EDataSourceType type;
};

// The tile's URL: base URL, "/zoom/x/y", the type's extension and the key parameter; empty for a
// source type that has no tiles to fetch.
std::string GetTileUrl(const DataSource& source, const TileDesc& tile);

// The tile's key in the tiler's caches: base URL (the name when there is none) and "/x/y/zoom".
// It carries no key parameter, so changing an access key keeps the cache valid.
std::string GetTileCacheKey(const DataSource& source, const TileDesc& tile);
