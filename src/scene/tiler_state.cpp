/*
 * Registers the built-in tile sources and derives from a scene what the tiler needs of it. The
 * constructor composes each source's address and encoded key; SetScene then rebuilds the layers
 * and the set of source names they use. The source queries join that set with the registry by
 * exact name, so their results reflect the last SetScene call. The terrain source is found by type
 * instead and depends on the scene's terrain switch.
 */
#include "scene/tiler_state.h"

#include <cctype>

namespace
{
constexpr const char* kNextzenVectorPath = "/tilezen/vector/v1/256/all";
constexpr const char* kStreetsPath = "/v4/mapbox.mapbox-streets-v8";
constexpr const char* kTerrariumPath = "/tilezen/terrain/v1/260/terrarium";
} // namespace

std::string EncodeQueryValue(const std::string& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (char c : value)
    {
        // std::isalnum is undefined for negative values other than EOF, and a plain char may be
        // negative for bytes above 127; the shift below needs the unsigned value too.
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~')
        {
            encoded.push_back(c);
        }
        else
        {
            // High digit first: '/' is byte 0x2F and becomes "%2F".
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0xF]);
        }
    }
    return encoded;
}

TilerState::TilerState() : TilerState(GetSettings()) {}

TilerState::TilerState(const Settings& settings)
{
    // Only the value is encoded; encoding the whole text would also escape the '=' that separates
    // name and value.
    const std::string vectorKey = "api_key=" + EncodeQueryValue(settings.vectorTileKey);
    DataSource nextzen(EDataSourceType::Mvt, kNextzenSourceName, settings.vectorTileUrl + kNextzenVectorPath, vectorKey,
                       NextzenCatalogueText());
    DataSource streets(EDataSourceType::Mvt, kStreetsSourceName, settings.streetsUrl + kStreetsPath,
                       "access_token=" + EncodeQueryValue(settings.streetsToken), StreetsCatalogueText());
    DataSource terrarium(EDataSourceType::Terrain, kTerrariumSourceName, settings.vectorTileUrl + kTerrariumPath,
                         vectorKey, "");
    // The limits must be set before the sources are pushed, because push_back stores copies.
    nextzen.maxZoom = 16;
    streets.maxZoom = 16;
    terrarium.maxZoom = 14;
    dataSources.push_back(nextzen);
    dataSources.push_back(streets);
    dataSources.push_back(terrarium);
}

void TilerState::SetScene(const SceneDesc& newScene)
{
    usedSourceNames.clear();
    scene = newScene;
    layers.clear();
    layers.reserve(scene.layers.size());
    for (size_t i = 0; i < scene.layers.size(); ++i)
    {
        // Built from the stored scene, so layer i matches scene.layers[i] in both content and
        // index.
        layers.emplace_back(scene.layers[i], static_cast<int32_t>(i));
        // A set, so two layers on one source make GetUsedSources list it once.
        usedSourceNames.insert(scene.layers[i].source);
    }
}

const DataSource* TilerState::FindDataSource(const std::string& name) const
{
    // The returned pointer refers into dataSources and is valid only until that vector changes or
    // its state is destroyed.
    for (const DataSource& source : dataSources)
    {
        if (source.name == name)
            return &source;
    }
    return nullptr;
}

std::vector<std::string> TilerState::GetDataSourceNames() const
{
    std::vector<std::string> names;
    names.reserve(dataSources.size());
    for (const DataSource& source : dataSources)
        names.push_back(source.name);
    return names;
}

std::string TilerState::GetTerrainSourceName() const
{
    if (!scene.terrain.enabled)
        return std::string();
    for (const DataSource& source : dataSources)
    {
        if (source.type == EDataSourceType::Terrain)
            return source.name;
    }
    return std::string();
}

std::vector<DataSource> TilerState::GetUsedSources(bool documents) const
{
    std::vector<DataSource> used;
    // A name that no source bears adds nothing. A terrain source appears here only if a layer
    // names it; enabling terrain does not add it.
    for (const std::string& name : usedSourceNames)
    {
        for (const DataSource& source : dataSources)
        {
            bool isDocument = source.type == EDataSourceType::GeoJsonDocument;
            if (source.name == name && isDocument == documents)
                used.push_back(source);
        }
    }
    return used;
}

std::vector<DataSource> TilerState::GetUsedTiledSources() const { return GetUsedSources(false); }

std::vector<DataSource> TilerState::GetUsedDocumentSources() const { return GetUsedSources(true); }
