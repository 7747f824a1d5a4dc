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
#include "ui/tile_range.h"
#include "ui/tiling_requests.h"
#include "ui/ui_context.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The one record of application state. It owns every long-lived object; windows talk to the main
// loop only through its members, editing sceneDesc directly and raising the request flags that the
// loop consumes. Only the main thread touches it, except downloadFailed and pendingScene, which
// tile-loader workers write (sequentially consistent). The members that need the GL context
// (textures, scenes, renderer, pipeline, map view) are filled once the window exists and released before it
// closes; constructing and destroying the record itself makes no GL call.
class FrameContext
{
public:
    // The tile loader gets one thread fewer than the hardware has (at least one).
    FrameContext();
    FrameContext(const FrameContext&) = delete;
    FrameContext& operator=(const FrameContext&) = delete;

    // Makes the current scene the saved one (after a write, an open or loading the start-up scene)
    // and clears the unsaved mark.
    void MarkSceneSaved();
    // hasUnsavedChanges = the saved fields of the scene differ from the last saved or opened state,
    // whoever edited them and whether or not the scene has a path.
    void RefreshUnsavedChanges();

    RenderState renderState;
    ViewportRect viewportRect;
    TileRange currentTileRange;
    TileRange scheduledTileRange;
    // Before the loader, so that they are destroyed after it, whose workers may still use them
    // while it stops: the requests it still held are released, a late failure report or scene
    // publication finds them in place.
    TilingRequests requests;
    std::atomic<bool> downloadFailed{false};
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
    std::vector<SceneDesc> undoHistory;
    int undoIndex = -1;
    SceneDesc sceneSnapshot;
    // The scene as last written, opened or loaded at start-up: what the unsaved mark compares with.
    SceneDesc savedSceneDesc;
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
