#pragma once

#include "map/engine/scene_camera.h"
#include "map/engine/stops.h"
#include "map/engine/style.h"
#include "map/engine/style_layer.h"
#include "map/engine/texture.h"
#include "map/engine/url.h"

#include <yaml-cpp/yaml.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <forward_list>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace MapEngine
{

class Platform;
class TileSource;

// One queued texture download of a scene.
struct SceneTextureTask
{
    uint8_t started = 0;
    uint8_t done = 0;
    Url url{std::string()};
    std::shared_ptr<Texture> texture;
    uint64_t requestHandle = 0;
};

// One loaded map style: the parsed YAML scene and what is built from it (tile sources, styles,
// layer trees, textures, the scene camera). Threads: the main thread builds and changes it; once
// it is handed to the tile workers, they only read styles, layers, names and sources, which no
// longer change. The YAML document is read on other threads only under getDocumentLock().
class Scene
{
public:
    enum State : int32_t
    {
        newScene = 0,
        reading = 1,
        waitingForTextures = 2,
        loaded = 3,
        ready = 4,
        cancelled = 5,
    };

    // yamlText is not copied: it must stay valid while the scene is read; null for a scene that
    // is never loaded.
    Scene(Platform& platform, const char* yamlText);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    int32_t getId() const { return id; }
    Platform& getPlatform() const { return platform; }
    const char* getYamlText() const { return yamlText; }
    int32_t getState() const { return state; }

    // The parsed document; readers on the main thread take the mutable form while loading.
    YAML::Node& getConfig() { return config; }
    const YAML::Node& getConfig() const { return config; }
    // Held while any thread other than the loading one reads the document.
    std::mutex& getDocumentLock() const { return documentLock; }

    SceneCamera& getCamera() { return camera; }
    const SceneCamera& getCamera() const { return camera; }
    std::vector<DataLayer>& getLayers() { return layers; }
    const std::vector<DataLayer>& getLayers() const { return layers; }
    std::vector<std::shared_ptr<TileSource>>& getSources() { return sources; }
    const std::vector<std::shared_ptr<TileSource>>& getSources() const { return sources; }
    // In drawing order; a style's id is its index here.
    std::vector<std::unique_ptr<Style>>& getStyles() { return styles; }
    const std::vector<std::unique_ptr<Style>>& getStyles() const { return styles; }
    std::unordered_map<std::string, std::shared_ptr<Texture>>& getTextures() { return textures; }
    const std::unordered_map<std::string, std::shared_ptr<Texture>>& getTextures() const { return textures; }
    std::forward_list<SceneTextureTask>& getTextureTasks() { return textureTasks; }
    // Draw-rule names: a rule's id is the index of its name.
    std::vector<std::string>& getNames() { return names; }
    const std::vector<std::string>& getNames() const { return names; }
    std::vector<std::string>& getFunctions() { return functions; }
    const std::vector<std::string>& getFunctions() const { return functions; }
    // Elements never move: parameters point at them.
    std::list<Stops>& getStops() { return stops; }
    const std::list<Stops>& getStops() const { return stops; }
    uint32_t getBackgroundColor() const { return backgroundColor; }
    const Stops& getBackgroundStops() const { return backgroundStops; }
    // 0 true, 1 false, 2 not given.
    int32_t getAnimated() const { return animated; }
    void setAnimated(int32_t value) { animated = value; }
    float getPixelScale() const { return pixelScale; }
    float getTime() const { return time; }

    // The number of sources that deliver raster images, as the styles' build wants it.
    int32_t countRasterSources() const;

protected:
    int32_t id;
    Platform& platform;
    const char* yamlText;
    int32_t state = newScene;
    YAML::Node config;
    SceneCamera camera;
    std::vector<DataLayer> layers;
    std::vector<std::shared_ptr<TileSource>> sources;
    std::vector<std::unique_ptr<Style>> styles;
    std::unordered_map<std::string, std::shared_ptr<Texture>> textures;
    std::forward_list<SceneTextureTask> textureTasks;
    std::vector<std::string> names;
    std::vector<std::string> functions;
    std::list<Stops> stops;
    uint32_t backgroundColor = 0;
    Stops backgroundStops;
    int32_t animated = 2;
    float pixelScale = 1.0f;
    float time = 0.0f;
    std::mutex textureMutex;
    std::atomic<int32_t> pendingDownloads{0};
    std::condition_variable textureCondition;
    mutable std::mutex documentLock;
};

} // namespace MapEngine
