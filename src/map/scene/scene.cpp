/*
 * Takes a scene from YAML text to drawn frames and guards each step with one atomic state. load
 * parses the document, starts texture downloads along the way, hands the finished scene to the
 * tile worker and then blocks until the downloads are answered; activate, update and draw follow
 * on from there. State moves forward by compare-and-exchange during loading, so a cancel from
 * another thread is never overwritten by load. The mutex in textureWait covers the download list
 * and the state change that wakes a waiting load.
 */
#include "map/scene/scene.h"

#include "core/log.h"
#include "map/engine/gl_state_cache.h"
#include "map/engine/platform.h"
#include "map/engine/tile.h"
#include "map/engine/view.h"
#include "map/scene/scene_reader.h"
#include "map/scene/tile_manager.h"
#include "map/scene/tile_source.h"
#include "map/scene/tile_worker.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace MapEngine
{

namespace
{
// Shared by all scenes in the process; the first one gets 0.
std::atomic<int32_t> nextSceneId{0};
} // namespace

// The tile manager takes a reference to the tile worker, so the worker must be constructed first;
// the member order in the class ensures it.
Scene::Scene(Platform& scenePlatform, const char* text)
    : id(nextSceneId.fetch_add(1)), platform(scenePlatform), yamlText(text),
      textureWait(std::make_shared<TextureWait>()), tileWorker(std::make_unique<TileWorker>(scenePlatform, 2)),
      tileManager(std::make_unique<TileManager>(scenePlatform, *tileWorker))
{
    textures.max_load_factor(1.0f);
}

Scene::~Scene()
{
    setState(cancelled);
    cancelTextureRequests();
    tileManager->cancelTileTasks();
    // Goes before the worker, to which it was given a reference.
    tileManager.reset();
    // Joins the worker threads, which read the styles and layers, before those go.
    tileWorker.reset();
}

void Scene::setState(State next)
{
    int32_t previous = 0;
    {
        // The waiting load tests the state under this mutex. Changing it without the lock could
        // fall between that test and the sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> lock(textureWait->mutex);
        previous = state.exchange(next);
    }
    if (previous == waitingForTextures)
        textureWait->condition.notify_all();
}

bool Scene::load()
{
    int32_t expected = newScene;
    // Lets one call through. A failed load never returns the state to newScene, so a second call
    // gives false instead of trying again.
    if (!state.compare_exchange_strong(expected, reading))
        return false;
    bool read = false;
    try
    {
        read = readDocument();
    }
    catch (const std::exception& error)
    {
        LOG_ERROR("Map scene %d does not load: %s\n", id, error.what());
    }
    catch (...)
    {
        LOG_ERROR("Map scene %d does not load: unknown error\n", id);
    }
    // A cancel while the document was read also ends here, after its downloads have started.
    if (!read)
    {
        // Textures may already be downloading when a later section fails. The state is left as it
        // is, and activate refuses it because it is not loaded.
        cancelTextureRequests();
        return false;
    }
    return waitForTextures();
}

bool Scene::readDocument()
{
    if (!yamlText)
    {
        LOG_ERROR("Map scene %d has no text\n", id);
        return false;
    }
    // Looks at no more than one byte past the limit, so an overlong text is not scanned to its
    // end: 262144 bytes pass, 262145 are refused.
    if (strnlen(yamlText, kMaxTextBytes + 1) > kMaxTextBytes)
    {
        LOG_ERROR("Map scene %d is longer than %zu bytes\n", id, kMaxTextBytes);
        return false;
    }
    // Malformed text throws here; load catches it and logs the message.
    config = YAML::Load(yamlText);
    if (state.load() != reading || !config.IsDefined())
        return false;
    // Aliases may share nodes, and global references may make cycles: walk what the readers
    // would see, up to the limits, before they see it.
    if (!SceneReader::documentWithinBounds(config))
    {
        LOG_ERROR("Map scene %d is too large or too deep\n", id);
        return false;
    }
    SceneReader::readGlobals(config);
    if (!SceneReader::documentWithinBounds(config))
    {
        LOG_ERROR("Map scene %d is too large or too deep once its global references are followed\n", id);
        return false;
    }
    if (SceneReader::hasReferenceCycle(config))
    {
        LOG_ERROR("Map scene %d has a cycle of global references\n", id);
        return false;
    }

    // Lookups through a const node do not add missing keys to the document; an absent section
    // reads as an undefined node.
    const YAML::Node& document = config;
    sources = SceneReader::readSources(document, platform);
    SceneReader::readCameras(document, camera);
    SceneReader::readSceneBlock(document["scene"], background, backgroundStops, animated);
    tileManager->setTileSources(sources);
    SceneReader::readTextures(document["textures"], *this);
    // Starts the downloads queued so far, so they run while the styles are read. The second call
    // below picks up only what the styles added, as started tasks are skipped.
    runTextureTasks();

    styles = SceneReader::readStyles(document["styles"], *this);
    std::sort(styles.begin(), styles.end(), [](const std::unique_ptr<Style>& a, const std::unique_ptr<Style>& b) {
        return styleComesBefore(*a, *b);
    });
    // Ids are given after the sort because they must equal the drawing position: the first style
    // gets 0, the next 1.
    for (size_t i = 0; i < styles.size(); ++i)
        styles[i]->setId(static_cast<uint32_t>(i));
    runTextureTasks();

    layers = SceneReader::readLayers(document["layers"], functions, stops, names);
    const int32_t rasterSources = countRasterSources();
    for (const std::unique_ptr<Style>& style : styles)
        style->build(styles, rasterSources);

    if (state.load() != reading)
        return false;
    tileWorker->setScene(*this);
    int32_t expected = reading;
    // Fails if a cancel arrived after the check above, which leaves the cancelled state in place.
    return state.compare_exchange_strong(expected, waitingForTextures);
}

bool Scene::waitForTextures()
{
    TextureWait& wait = *textureWait;
    {
        std::unique_lock<std::mutex> lock(wait.mutex);
        auto allAnswered = [&]() {
            return std::all_of(wait.tasks.begin(), wait.tasks.end(),
                               [](const std::shared_ptr<SceneTextureTask>& task) { return task->done != 0; });
        };
        // With no tasks all_of is true at once, so a scene without textures does not wait. A
        // failed download counts as answered too.
        wait.condition.wait(lock, [&]() { return state.load() != waitingForTextures || allAnswered(); });
        wait.tasks.remove_if([](const std::shared_ptr<SceneTextureTask>& task) { return task->done != 0; });
        int32_t expected = waitingForTextures;
        // Still under the mutex that setState takes, so a cancel comes either before this and
        // wins, or after it and finds a loaded scene.
        if (state.compare_exchange_strong(expected, loaded))
            return true;
    }
    // Called after the lock's scope has ended, since it locks the same mutex again.
    cancelTextureRequests();
    return false;
}

void Scene::cancelTextureRequests()
{
    std::vector<uint64_t> handles;
    {
        std::lock_guard<std::mutex> lock(textureWait->mutex);
        for (const std::shared_ptr<SceneTextureTask>& task : textureWait->tasks)
        {
            if (task->requestHandle != 0 && !task->done)
                handles.push_back(task->requestHandle);
        }
    }
    // Outside the lock: a cancelled request is answered on this thread.
    for (uint64_t handle : handles)
        platform.cancelUrlRequest(handle);
}

bool Scene::activate(View& view)
{
    if (state.load() == ready)
        return true;
    if (state.load() != loaded)
        return false;
    view.setCamera(camera);
    // Replaces any scale set earlier through setPixelScale, which only stores the value until the
    // scene is ready.
    pixelScale = view.getPixelScale();
    for (const std::unique_ptr<Style>& style : styles)
        style->setPixelScale(pixelScale);
    // Only 0 asks for continuous rendering; 1 and the default 2 both turn it off.
    const bool continuous = animated == 0;
    if (platform.isContinuousRendering() != continuous)
        platform.setContinuousRendering(continuous);
    state.store(ready);
    tileWorker->startProcessing();
    return true;
}

bool Scene::update(const View& view, float dt)
{
    time += dt;
    for (const std::unique_ptr<Style>& style : styles)
        style->update(dt);
    tileManager->updateTileSets(view);
    // Runs after updateTileSets so that the visible tiles are the current ones; with an unchanged
    // view and tile set they keep their last update.
    if (view.changedOnLastUpdate() || tileManager->hasTileSetChanged())
    {
        for (const std::shared_ptr<Tile>& tile : tileManager->getVisibleTiles())
            tile->update(view);
    }
    return tileManager->hasLoadingTiles();
}

void Scene::setPixelScale(float scale)
{
    if (scale == pixelScale)
        return;
    pixelScale = scale;
    if (state.load() != ready)
        return;
    // The styles take the new scale before the tile sets built with the old one are cleared.
    for (const std::unique_ptr<Style>& style : styles)
        style->setPixelScale(scale);
    tileManager->clearTileSets(false);
}

void Scene::beginFrame(GLStateCache& state)
{
    // The parameter hides the scene's own state member, here and in draw.
    state.sceneTime = time;
    for (const std::unique_ptr<Style>& style : styles)
        style->beginFrame(state);
}

bool Scene::draw(GLStateCache& state, const View& view)
{
    bool animating = false;
    const std::vector<std::shared_ptr<Tile>>& tiles = tileManager->getVisibleTiles();
    for (const std::unique_ptr<Style>& style : styles)
    {
        // Drawn before the flag is combined, so an animated style does not short-circuit the
        // drawing of later ones.
        const bool drew = style->draw(state, view, tiles);
        animating = animating || (drew && style->isAnimated());
    }
    return animating;
}

uint32_t Scene::backgroundColor(int32_t zoom) const
{
    // Stops, when there are any, take precedence over the plain colour.
    if (!backgroundStops.frames.empty())
        return backgroundStops.evalColor(static_cast<float>(zoom));
    return background;
}

void Scene::cancel()
{
    setState(cancelled);
    tileManager->cancelTileTasks();
}

std::shared_ptr<Texture> Scene::addTexture(const std::string& name, const Url& url, const TextureSettings& settings)
{
    auto texture = std::make_shared<Texture>(settings);
    // emplace keeps an existing entry. For a taken name the new texture is still downloaded and
    // returned, but getTexture goes on giving the old one.
    textures.emplace(name, texture);
    auto task = std::make_shared<SceneTextureTask>();
    task->url = url;
    task->texture = texture;
    std::lock_guard<std::mutex> lock(textureWait->mutex);
    textureWait->tasks.push_front(std::move(task));
    return texture;
}

// A name used by several styles is found after its first use, so it is queued once.
std::shared_ptr<Texture> Scene::getTexture(const std::string& name)
{
    auto found = textures.find(name);
    if (found != textures.end())
        return found->second;
    return addTexture(name, Url(name), TextureSettings());
}

void Scene::runTextureTasks()
{
    // Requests are started after the lock is released, because an answer given during
    // startUrlRequest would lock the same mutex.
    std::vector<std::shared_ptr<SceneTextureTask>> toStart;
    {
        std::lock_guard<std::mutex> lock(textureWait->mutex);
        for (const std::shared_ptr<SceneTextureTask>& task : textureWait->tasks)
        {
            if (task->started)
                continue;
            task->started = 1;
            if (!(task->url.flags() & Url::HasHttpScheme))
            {
                task->done = 1;
                LOG_WARNING("Map scene %d: a texture URL that is not http or https is not fetched\n", id);
                continue;
            }
            // Counted before the request starts, so even an immediate answer has something to
            // subtract.
            textureWait->pendingDownloads.fetch_add(1);
            toStart.push_back(task);
        }
    }
    for (const std::shared_ptr<SceneTextureTask>& task : toStart)
    {
        // The answer holds the wait and the task, never the scene.
        std::shared_ptr<TextureWait> wait = textureWait;
        const uint64_t handle = platform.startUrlRequest(task->url, [wait, task](UrlResponse&& response) {
            // The image is loaded before done is set under the lock, so a load that sees done also
            // sees the pixels. On an error the texture stays without them.
            if (!response.error)
                task->texture->loadImage(reinterpret_cast<const uint8_t*>(response.content.data()),
                                         response.content.size());
            {
                std::lock_guard<std::mutex> lock(wait->mutex);
                task->done = 1;
                wait->pendingDownloads.fetch_sub(1);
            }
            wait->condition.notify_all();
        });
        std::lock_guard<std::mutex> lock(textureWait->mutex);
        // The answer may already have come; done is then set and cancelTextureRequests ignores the
        // handle.
        task->requestHandle = handle;
    }
}

size_t Scene::textureTaskCount() const
{
    std::lock_guard<std::mutex> lock(textureWait->mutex);
    return static_cast<size_t>(std::distance(textureWait->tasks.begin(), textureWait->tasks.end()));
}

int32_t Scene::countRasterSources() const
{
    int32_t count = 0;
    for (const auto& source : sources)
    {
        if (source && source->isRaster())
            ++count;
    }
    return count;
}

bool Scene::styleComesBefore(const Style& a, const Style& b)
{
    const BlendMode modeA = a.getBlendMode();
    const BlendMode modeB = b.getBlendMode();
    // Blend order counts only between two non-opaque styles: orders 1 and 5 sort that way whatever
    // their modes. If either is opaque the modes decide, and equal modes fall back to the name.
    if (modeA != BlendMode::opaque && modeB != BlendMode::opaque && a.getBlendOrder() != b.getBlendOrder())
        return a.getBlendOrder() < b.getBlendOrder();
    if (modeA != modeB)
        return static_cast<uint8_t>(modeA) < static_cast<uint8_t>(modeB);
    return a.getName() < b.getName();
}

} // namespace MapEngine
