/*
 * Turns the scene's source entries into tile sources and ties them to each other and to the
 * layers. readSources runs three passes in a fixed order: it builds the sources, then attaches to
 * each the rasters it names, then switches on geometry for those that an enabled layer draws from.
 * The later passes look sources up by name in the list the first one filled. readSource builds a
 * single entry and answers null for a type it does not know.
 */
#include "map/scene/scene_reader.h"

#include "map/engine/yaml_util.h"
#include "map/scene/network_data_source.h"
#include "map/scene/raster_source.h"
#include "map/scene/tile_source.h"

#include <utility>

namespace MapEngine
{

namespace
{
// IsDefined comes first because IsScalar throws on the invalid node that a lookup of a missing key
// gives. A map, a sequence or a null also ends as empty text.
std::string scalarText(const YAML::Node& node)
{
    return node.IsDefined() && node.IsScalar() ? node.Scalar() : std::string();
}

void readInt(const YAML::Node& map, const char* key, int32_t& value)
{
    if (yamlHasKey(map, key))
    {
        // Read into a local first, so that a failed read leaves the caller's default in value.
        int read = 0;
        if (yamlReadInt(map[key], read))
            value = read;
    }
}

// Enabled unless "enabled" reads false; without "enabled", the same for "visible".
bool layerEnabled(const YAML::Node& layer)
{
    const char* key = yamlHasKey(layer, "enabled") ? "enabled" : "visible";
    if (!yamlHasKey(layer, key))
        return true;
    // Text that is no boolean leaves the layer enabled, since only a successful read of false
    // turns it off.
    bool value = true;
    return !yamlGetBool(layer[key], value) || value;
}
} // namespace

std::vector<std::shared_ptr<TileSource>> SceneReader::readSources(const YAML::Node& config, Platform& platform)
{
    std::vector<std::shared_ptr<TileSource>> sources;
    const YAML::Node block = config["sources"];
    if (block.IsDefined() && block.IsMap())
    {
        for (auto it = block.begin(); it != block.end(); ++it)
        {
            try
            {
                std::shared_ptr<TileSource> source = readSource(it->first.Scalar(), it->second, platform);
                if (source)
                    sources.push_back(std::move(source));
            }
            catch (const YAML::RepresentationException&)
            {
                // Skips this source only.
            }
        }
        // Needs the full list: a source may name a raster that stands further down in the block.
        // Names without a source are passed over.
        for (auto it = block.begin(); it != block.end(); ++it)
        {
            const std::shared_ptr<TileSource> source = findSource(sources, it->first.Scalar());
            if (!source)
                continue;
            try
            {
                const YAML::Node rasters = it->second["rasters"];
                if (!rasters.IsDefined() || !rasters.IsSequence())
                    continue;
                for (const YAML::Node& element : rasters)
                {
                    if (!element.IsScalar())
                        continue;
                    if (std::shared_ptr<TileSource> raster = findSource(sources, element.Scalar()))
                        source->addRasterSource(std::move(raster));
                }
            }
            catch (const YAML::RepresentationException&)
            {
                // A second entry of the same name that is no mapping.
            }
        }
    }

    // TileManager::setTileSources makes tile sets only for sources that generate geometry; a
    // source that no enabled layer names is not switched on here.
    const YAML::Node layers = config["layers"];
    if (layers.IsDefined() && layers.IsMap())
    {
        for (auto it = layers.begin(); it != layers.end(); ++it)
        {
            const YAML::Node layer = it->second;
            if (!layer.IsMap() || !layerEnabled(layer))
                continue;
            const YAML::Node data = layer["data"];
            if (!data.IsDefined() || !data.IsMap())
                continue;
            const std::string name = scalarText(data["source"]);
            if (std::shared_ptr<TileSource> source = name.empty() ? nullptr : findSource(sources, name))
                source->generateGeometry(true);
        }
    }
    return sources;
}

std::shared_ptr<TileSource> SceneReader::readSource(const std::string& name, const YAML::Node& node, Platform& platform)
{
    // Asking a plain scalar for a key is the library's error: the caller skips the entry.
    const std::string type = scalarText(node["type"]);
    const bool raster = type == "Raster";
    if (!raster && type != "MVT")
        return nullptr;

    std::string url = scalarText(node["url"]);
    ZoomOptions zoom;
    readInt(node, "min_display_zoom", zoom.minDisplayZoom);
    readInt(node, "max_display_zoom", zoom.maxDisplayZoom);
    readInt(node, "max_zoom", zoom.maxZoom);
    int32_t zoomOffset = 0;
    readInt(node, "zoom_offset", zoomOffset);
    if (yamlHasKey(node, "tile_size"))
    {
        int size = 0;
        if (yamlReadInt(node["tile_size"], size))
            zoom.zoomBias = TileSource::zoomBiasFromTileSize(size);
    }
    // Follows tile_size because that one assigns the bias and this one adds to it: a size that
    // gives 1 with a zoom_offset of 1 ends at 2. A negative offset is ignored.
    if (zoomOffset >= 0)
        zoom.zoomBias += zoomOffset;

    const YAML::Node params = node["url_params"];
    if (params.IsDefined() && params.IsMap())
        url = applyUrlParams(url, params);

    UrlOptions options;
    const YAML::Node subdomains = node["url_subdomains"];
    if (subdomains.IsDefined() && subdomains.IsSequence())
    {
        for (const YAML::Node& element : subdomains)
        {
            if (element.IsScalar())
                options.subdomains.push_back(element.Scalar());
        }
    }
    if (yamlHasKey(node, "tms"))
        options.isTms = yamlReadBoolOr(node["tms"], false);

    // Only a RasterSource takes texture settings, so the filtering of an MVT source is not read.
    TextureSettings textureSettings;
    if (raster && yamlHasKey(node, "filtering"))
        readTextureFiltering(node["filtering"], textureSettings);

    // Stays null when the URL has no tile pattern; the source is still created, so that layers and
    // raster lists can find it by name.
    std::unique_ptr<TileSource::DataSource> dataSource;
    if (NetworkDataSource::urlHasTilePattern(url))
        dataSource = std::make_unique<NetworkDataSource>(platform, url, std::move(options));

    if (raster)
        return std::make_shared<RasterSource>(name, std::move(dataSource), zoom, textureSettings);
    return std::make_shared<TileSource>(name, std::move(dataSource), zoom);
}

} // namespace MapEngine
