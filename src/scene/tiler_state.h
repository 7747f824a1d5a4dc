#pragma once

#include "core/settings.h"
#include "scene/data_source.h"
#include "scene/scene_desc.h"
#include "scene/tiler_layer.h"

#include <set>
#include <string>
#include <vector>

constexpr const char* kNextzenSourceName = "nextzen-v1-mvt";
constexpr const char* kStreetsSourceName = "mapbox-streets-v8-mvt";
constexpr const char* kTerrariumSourceName = "nextzen-terrarium";

// The registry of tile sources and the tiler's view of the current scene. Copies are deep and
// member by member; worker threads only read a request's copy.
class TilerState
{
public:
    // The built-in sources on the process's settings.
    TilerState();
    // The built-in sources on the given service URLs and keys.
    explicit TilerState(const Settings& settings);

    // Copies the scene and rebuilds the layers (layer i with index i) and the used names.
    void SetScene(const SceneDesc& scene);

    // Exact, case-sensitive name; null when no source bears it.
    const DataSource* FindDataSource(const std::string& name) const;
    std::vector<std::string> GetDataSourceNames() const;
    // The first terrain source while the scene's terrain is enabled, otherwise empty.
    std::string GetTerrainSourceName() const;
    // Copies of the used sources that have tiles (every type but GeoJsonDocument), ordered by
    // source name, then registration.
    std::vector<DataSource> GetUsedTiledSources() const;
    // The same selection for GeoJsonDocument sources only.
    std::vector<DataSource> GetUsedDocumentSources() const;

    std::vector<TilerLayer> layers;
    // In registration order.
    std::vector<DataSource> dataSources;
    // The "source" of every layer, in byte order.
    std::set<std::string> usedSourceNames;
    SceneDesc scene;

private:
    std::vector<DataSource> GetUsedSources(bool documents) const;
};

// A key as a query value: unreserved characters stay, every other byte is percent-encoded, so a
// key can never add parameters or cut the URL short.
std::string EncodeQueryValue(const std::string& value);
