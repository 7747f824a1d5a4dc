#pragma once

#include "map/scene/map_view.h"
#include "render/camera.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_state.h"
#include "render/gl/texture.h"
#include "render/gl/tiled_renderer.h"
#include "render/scene.h"
#include "scene/scene_desc.h"
#include "scene/tiler_state.h"
#include "tiler/tile_loader.h"
#include "ui/download_failures.h"
#include "ui/tile_range.h"
#include "ui/tiling_requests.h"
#include "ui/ui_context.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// One recorded scene state with the file it belongs to (empty for a scene without one), so that
// restoring it never puts one file's scene under another file's name.
struct UndoState
{
    SceneDesc scene;
    std::string path;
    // What the state is counted as against kMaxUndoHistoryBytes.
    size_t bytes = 0;
};

// The undo history's bound: past it the oldest states go (the current one always stays).
constexpr size_t kMaxUndoHistoryBytes = size_t{32} << 20;

// The bytes a copy of the scene holds, counted from its layers, conditions and texts (an upper
// estimate for the undo history's bound).
size_t EstimateSceneBytes(const SceneDesc& scene);

// The one record of application state. It owns every long-lived object; windows talk to the main
// loop only through its members, editing sceneDesc directly and raising the request flags that the
// loop consumes. Only the main thread touches it, except downloadFailed and pendingScene, which
// tile-loader workers write (sequentially consistent), and downloadFailures, which has its own
// lock. The members that need the GL context (textures, scenes, renderer, pipeline, map view) are
// filled once the window exists and released before it closes; constructing and destroying the
// record itself makes no GL call.
class FrameContext
{
public:
    // The tile loader gets one thread fewer than the hardware has (at least one).
    FrameContext();
    FrameContext(const FrameContext&) = delete;
    FrameContext& operator=(const FrameContext&) = delete;

    // Makes the current scene and path the saved ones (after a write, an open or loading the
    // start-up scene) and clears the unsaved mark.
    void MarkSceneSaved();
    // hasUnsavedChanges = the path differs from the file last saved or opened, or the saved fields
    // of the scene differ from its state then, whoever edited them.
    void RefreshUnsavedChanges();
    // The working file becomes the path (a save under a new name): the recorded states of the old
    // one follow it, so undoing and saving afterwards writes the new file, never the old one.
    void RenameSceneFile(const std::string& path);

    RenderState renderState;
    ViewportRect viewportRect;
    TileRange currentTileRange;
    TileRange scheduledTileRange;
    // Before the loader, so that they are destroyed after it, whose workers may still use them
    // while it stops: the requests it still held are released, a late failure report or scene
    // publication finds them in place.
    TilingRequests requests;
    std::atomic<bool> downloadFailed{false};
    // What failed in the current request, for "Download Failed".
    DownloadFailures downloadFailures;
    // Guards the publication of a request's scene against the shut-down: once closing is set, a
    // build that ends releases its scene instead of publishing it.
    std::mutex sceneHandOver;
    bool closing = false;
    TileLoader tileLoader;
    MapView mapView;
    UIContext ui;
    // Indexed by EIcon.
    std::vector<Texture> icons;
    std::atomic<Scene*> pendingScene{nullptr};
    // MemAlloc blocks, set once the GL context exists.
    Scene* scene = nullptr;
    SceneDesc sceneDesc;
    TilerState tilerState;
    Camera* camera = nullptr;
    TiledRenderer* tiledRenderer = nullptr;
    RenderPipeline pathTracer;
    std::string scenePath;
    // Oldest first; bounded by kMaxUndoHistoryBytes.
    std::deque<UndoState> undoHistory;
    size_t undoHistoryBytes = 0;
    int undoIndex = -1;
    // The last recorded or restored state, and its file.
    SceneDesc sceneSnapshot;
    std::string sceneSnapshotPath;
    // The scene as last written, opened or loaded at start-up, and its file: what the unsaved mark
    // compares with.
    SceneDesc savedSceneDesc;
    std::string savedScenePath;
    float tilingProgress = 0.0f;
    int selectedLayer = -1;
    int taskId = 0;
    int frameCounter = 0;
    float pixelRatio = 1.0f;
    bool hasUnsavedChanges = false;
    bool renderingEnabled = true;
    bool mapHovered = false;
    bool rescheduleRequested = false;
    bool closeRequested = false;
    bool restartRequested = false;
    bool quitRequested = false;
    bool fitSelectionRequested = false;
    bool resetRenderRequested = true;
    bool denoised = false;
    // The map has the left button's press (see WindowContext::RouteMouseButton).
    bool mouseDragging = false;
    int renderPhase = 1;
    // The GL context's limit on texture sizes, read once the context exists: render scenes are
    // built on workers, which cannot ask GL themselves.
    int32_t maxTextureSize = 0;
};
