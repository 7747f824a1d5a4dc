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

class GLStateCache;
class Platform;
class TileManager;
class TileSource;
class TileWorker;
class View;

// One queued texture download of a scene. started and done change under the scene's texture
// mutex.
struct SceneTextureTask
{
    uint8_t started = 0;
    uint8_t done = 0;
    Url url{std::string()};
    std::shared_ptr<Texture> texture;
    uint64_t requestHandle = 0;
};

// One loaded map style: the parsed YAML scene and what is built from it (tile sources, styles,
// layer trees, textures, the scene camera), with the tile worker and tile manager that make and
// keep its tiles.
//
// Life cycle: constructed (state new) -> load once (reading, waiting for textures, loaded) ->
// activate applies it to the view (ready) -> update and draw every frame. Only a ready scene
// draws; a new text always means a new scene.
// Threads: the main thread constructs, loads, activates, updates, draws and destroys it. Texture
// answers arrive on URL threads and touch only the texture wait (shared with them, so an answer
// that comes late never reaches a destroyed scene). Once load hands the scene to the tile
// workers, they only read styles, layers, names and sources, which no longer change; the YAML
// document is read on other threads only under getDocumentLock().
// Bounds: the text is refused beyond kMaxTextBytes before parsing; the parsed document, walked
// through its aliases and global references, must stay within SceneReader's node, depth and byte
// limits. Nothing thrown while reading leaves load: the scene fails with one log line.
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

    static constexpr size_t kMaxTextBytes = 256u << 10;

    // yamlText is not copied: it must stay valid while load runs; null for a scene that is never
    // loaded. Creates the tile worker (2 threads) and the tile manager.
    Scene(Platform& platform, const char* yamlText);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Reads the whole document and waits until every texture download is answered. True when the
    // scene is loaded; false when it was not new, the text is missing, malformed or too large (one
    // log line), or the scene was cancelled meanwhile.
    bool load();
    // True once ready; a loaded scene is first applied to the view and the platform.
    bool activate(View& view);
    // One frame: true while tiles are still loading.
    bool update(const View& view, float dt);
    void setPixelScale(float scale);
    void beginFrame(GLStateCache& state);
    // Draws every style over the tiles in view; true when an animated style drew something.
    bool draw(GLStateCache& state, const View& view);
    // Packed RGBA; 0 in this engine, which reads no colour texts.
    uint32_t backgroundColor(int32_t zoom) const;
    // Wakes a waiting load and cancels the tile tasks.
    void cancel();

    // Registers a texture under the name unless the name is taken, and always queues its download;
    // returns the new texture.
    std::shared_ptr<Texture> addTexture(const std::string& name, const Url& url, const TextureSettings& settings);
    // The texture of that name, else a new one downloaded from the name taken as a URL.
    std::shared_ptr<Texture> getTexture(const std::string& name);
    // Starts every queued download not yet started. Only http and https URLs are requested; any
    // other counts as answered at once, without pixels.
    void runTextureTasks();

    int32_t getId() const { return id; }
    Platform& getPlatform() const { return platform; }
    const char* getYamlText() const { return yamlText; }
    int32_t getState() const { return state.load(); }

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
    // Downloads not yet seen answered by load, newest first.
    size_t textureTaskCount() const;
    // Draw-rule names: a rule's id is the index of its name.
    std::vector<std::string>& getNames() { return names; }
    const std::vector<std::string>& getNames() const { return names; }
    std::vector<std::string>& getFunctions() { return functions; }
    const std::vector<std::string>& getFunctions() const { return functions; }
    // Elements never move: parameters point at them.
    std::list<Stops>& getStops() { return stops; }
    const std::list<Stops>& getStops() const { return stops; }
    uint32_t getBackgroundColor() const { return background; }
    const Stops& getBackgroundStops() const { return backgroundStops; }
    // 0 true, 1 false, 2 not given.
    int32_t getAnimated() const { return animated; }
    void setAnimated(int32_t value) { animated = value; }
    float getPixelScale() const { return pixelScale; }
    float getTime() const { return time; }
    TileManager& getTileManager() { return *tileManager; }
    const TileManager& getTileManager() const { return *tileManager; }
    TileWorker& getTileWorker() { return *tileWorker; }

    // The number of sources that deliver raster images, as the styles' build wants it.
    int32_t countRasterSources() const;

    // The style order: non-opaque styles by blend order, then by blend mode, then by name.
    static bool styleComesBefore(const Style& a, const Style& b);

protected:
    // What texture answers touch, shared with them.
    struct TextureWait
    {
        std::mutex mutex;
        std::condition_variable condition;
        std::atomic<int32_t> pendingDownloads{0};
        std::forward_list<std::shared_ptr<SceneTextureTask>> tasks;
    };

    bool readDocument();
    bool waitForTextures();
    void cancelTextureRequests();
    void setState(State next);

    int32_t id;
    Platform& platform;
    const char* yamlText;
    std::atomic<int32_t> state{newScene};
    YAML::Node config;
    SceneCamera camera;
    std::vector<DataLayer> layers;
    std::vector<std::shared_ptr<TileSource>> sources;
    std::vector<std::unique_ptr<Style>> styles;
    std::unordered_map<std::string, std::shared_ptr<Texture>> textures;
    std::vector<std::string> names;
    std::vector<std::string> functions;
    std::list<Stops> stops;
    uint32_t background = 0;
    Stops backgroundStops;
    int32_t animated = 2;
    float pixelScale = 1.0f;
    float time = 0.0f;
    std::shared_ptr<TextureWait> textureWait;
    mutable std::mutex documentLock;
    std::unique_ptr<TileWorker> tileWorker;
    std::unique_ptr<TileManager> tileManager;
};

} // namespace MapEngine
