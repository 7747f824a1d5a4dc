/*
 * Fills a source from its settings and catalogue text, then derives a tile's fetch address and
 * cache key from it, each ordering the coordinates differently.
 */
#include "scene/data_source.h"

DataSource::DataSource(EDataSourceType type, const std::string& name, const std::string& url,
                       const std::string& keyParam, const char* catalogueText)
    : url(url), keyParam(keyParam), name(name), type(type)
{
    if (catalogueText && *catalogueText)
        (void)desc.LoadFromString(catalogueText); // logs what is wrong; the catalogue then stays empty
}

std::string GetTileUrl(const DataSource& source, const TileDesc& tile)
{
    const char* extension = nullptr;
    switch (source.type)
    {
    case EDataSourceType::Mvt:
        extension = ".mvt?";
        break;
    case EDataSourceType::GeoJson:
        extension = ".geojson?";
        break;
    case EDataSourceType::Terrain:
        extension = ".png?";
        break;
    default:
        return std::string();
    }
    // The extension brings the "?", so an Mvt tile at zoom 3, x 4, y 2 ends in "/3/4/2.mvt?" plus
    // keyParam.
    return source.url + "/" + std::to_string(tile.zoom) + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y) +
           extension + source.keyParam;
}

std::string GetTileCacheKey(const DataSource& source, const TileDesc& tile)
{
    // Sources without a url need distinct names, or their tiles would share keys.
    const std::string& prefix = source.url.empty() ? source.name : source.url;
    return prefix + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y) + "/" + std::to_string(tile.zoom);
}
