#pragma once

#include "core/memory.h"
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
#include "ui/state/download_failures.h"
#include "ui/state/tiling_requests.h"
#include "ui/state/tracer_context.h"
#include "ui/state/viewport_image.h"
#include "ui/state/window_frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the user is told when the GL could not hold the render's images at width x height: the size,
// and the size kept (0 x 0 when there were no images before, and none now).
std::string RenderSizeNotHeldText(int32_t width, int32_t height, const glm::uvec2& kept);

// The one record of application state below the interface: the document, the engines and the
// loop's state. It owns every long-lived object but the interface and the scene's arrival, which
// sit beside it in WindowContext and read and edit it; nothing here calls either. Windows see it
// as a WindowFrame: they edit sceneDesc directly and raise the request flags that the loop
// consumes. Only the main thread touches it, except the tile loader, whose workers read its
// meshes, and downloadFailures, which has its own lock. The members that need the GL context
// (textures, scenes, renderer, pipeline, map view) are filled once the window exists and released
// before it closes; constructing and destroying the record itself makes no GL call.
class FrameContext final : public WindowFrame
{
public:
    // The tile loader gets one thread fewer than the hardware has (at least one).
    FrameContext();

    // The GL context's limits on the scene's arrays once they are known, else the limit every
    // context has. Any thread once the context exists.
    ArrayLimit SceneArrayLimit() const;
    // The scene's render settings as the renderer takes them: the one conversion, so every step of
    // a frame traces, measures and resets with the same settings.
    RenderSettings SceneRenderSettings() const;
    // The loop's answer to refitRenderRequested: the path tracer's images and the renderer's tiles
    // follow the scene's render settings. A size the GL cannot hold leaves the images and the
    // render as they were and the settings' render size back at the images' own; the refusal to
    // tell the user is returned then (RenderSizeNotHeldText), else an empty text. Nothing before
    // the renderer exists.
    std::string RefitRender();
    // What the user is told when the pipeline refused the images of the settings.
    std::string RenderSizeRefusal(const RenderSettings& settings) const;
    // The render as an export writes it (TiledRenderer::ReadImage); no pixels before the renderer
    // exists.
    ExportImage ReadRender();

    const TilerState& Tiler() const override { return tilerState; }
    MapView& Map() override { return mapView; }
    Camera* ViewCamera() override { return camera.get(); }
    float LoaderProgress() const override;
    bool RequestFailed() const override { return downloadFailures.Any(); }
    unsigned int IconTexture(EIcon icon) const override;
    unsigned int FitViewport(const ViewportRect& rect) override;
    std::optional<float> RenderProgress() const override;

    using WindowFrame::frameCounter;
    using WindowFrame::tilingProgress;

    // The sections are declared in the order their destruction needs (see the notes).

    // ---- GL state: the caches of the contexts' state, and the viewport's rectangle and image --
    // First of all members, so that they outlive everything that draws. renderState is the
    // window's context's; the path tracer draws with the tracer's (tracer.State(), the same one
    // when the tracer has no context of its own), which is current only for the tracer's calls.
    // The viewport window sets the rectangle and shows the image (see FitViewport).
    RenderState renderState;
    TracerContext tracer{renderState};
    ViewportRect viewportRect;
    ViewportImage viewportImage;

    // ---- Tiling: the requests, their results and the loader --------------------------------
    // Written by the loop's tiling steps and the loader's workers (see the members' notes).
    // Before the loader, so that they are destroyed after it, whose workers may still use them
    // while it stops: the requests it still held are released, a late failure report finds them
    // in place. (A late scene finds the arrival, which outlives the whole record.)
    TilingRequests requests;
    // What failed in the latest request, for "Download Failed".
    DownloadFailures downloadFailures;
    TileLoader tileLoader;
    // The latest request's id.
    int taskId = 0;
    // The data sources and layers of the scene last scheduled.
    TilerState tilerState;

    // ---- The engines: the map, the icons and the path tracer ------------------------------
    // Made and released by the window's set-up; stepped by the loop.
    MapView mapView;
    // Indexed by EIcon.
    std::vector<Texture> icons;
    // MemAlloc blocks, set once the GL context exists. The renderer, which points to the scene
    // and the camera, goes first. A request's scene replaces scene and tiledRenderer once it has
    // arrived (SceneArrival), the current scene shown until then.
    MemBlock<Scene> scene;
    MemBlock<Camera> camera;
    MemBlock<TiledRenderer> tiledRenderer;
    RenderPipeline pathTracer;
    // The GL context's limit on the sides of the scene's arrays, read once the context exists:
    // render scenes are built on workers, which cannot ask GL themselves.
    int32_t maxTextureSize = 0;
    // The scene's arrays are buffer textures, filled by the scene arrival's uploader on a context
    // of its own (the pipeline's programs read them so), else 2D textures filled a piece a frame.
    bool arraysInBuffers = false;
    // With arraysInBuffers: the most texels of one buffer texture, which bounds each array.
    int64_t maxBufferTexels = 0;

    // ---- The loop and the window -------------------------------------------------------
    // The window's callbacks and the loop write these; the interface raises and answers the
    // close, restart and quit requests.
    float pixelRatio = 1.0f;
    bool closeRequested = false;
    bool restartRequested = false;
    bool quitRequested = false;
    // The map has the left button's press (see WindowContext::RouteMouseButton).
    bool mouseDragging = false;
};
