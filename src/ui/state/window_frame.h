#pragma once

#include "ui/look/icon_id.h"
#include "ui/state/scene_document.h"
#include "ui/state/tile_range.h"

#include <optional>

class Camera;
class MapView;
class TilerState;
struct ViewportRect;

// What the windows see of the application state (FrameContext is the one implementation): the
// scene's document they edit, the selected layer, the request flags they raise for the main loop and what
// they show. The loader, the renderer and the undo history stay behind the calls below, which read
// them (FitViewport also sizes the viewport's target, which this frame's image needs at once); a
// window asks for other work on them by raising a flag, never by calling back into the loop. Main
// thread only.
class WindowFrame : public SceneDocument
{
public:
    WindowFrame(const WindowFrame&) = delete;
    WindowFrame& operator=(const WindowFrame&) = delete;

    // The data sources and layers of the scene last scheduled, which the editors offer.
    virtual const TilerState& Tiler() const = 0;
    // The base map the map window shows and flies.
    virtual MapView& Map() = 0;
    // The path tracer's camera, which the viewport moves and the settings' optics write; null
    // before the GL context exists.
    virtual Camera* ViewCamera() = 0;
    // The running request's progress as the loader has it now, 0 to 1.
    virtual float LoaderProgress() const = 0;
    // Whether anything of the running request failed so far.
    virtual bool RequestFailed() const = 0;
    // The GL name of the icon's texture; 0 when it has none.
    virtual unsigned int IconTexture(EIcon icon) const = 0;
    // Makes the rectangle FrameContext::viewportRect and fits the viewport target to it once the
    // target exists (the tracer's next step does, when it draws on a context of its own); the GL
    // name of the texture the window shows the render with (0 before there is one).
    virtual unsigned int FitViewport(const ViewportRect& rect) = 0;
    // The share of the render done, 0 to 1, and 1 only once it has ended (the denoise's image shown,
    // or none to come); none before the renderer exists.
    virtual std::optional<float> RenderProgress() const = 0;

    // The tiling progress as of this frame's tiling step, and the frames drawn so far.
    float TilingProgress() const { return tilingProgress; }
    int FrameCounter() const { return frameCounter; }
    // After the scene was replaced whole (undo, redo, open, new): the next request takes its
    // layers and its selection's tiles together, and the map window, which finds its grid already
    // the selection's, asks for no second one.
    void RetileWholeScene()
    {
        currentTileRange = scheduledTileRange = ComputeTileRange(sceneDesc.selection);
        rescheduleRequested = true;
    }

    // An index into sceneDesc.layers, or -1; an undo may leave it past a shorter list.
    int selectedLayer = -1;
    // The selection's tile grid as the map window last computed it, and the grid the next
    // request is scheduled for.
    TileRange currentTileRange;
    TileRange scheduledTileRange;
    // The play/pause state of the path tracer.
    bool renderingEnabled = true;
    // The map window holds the mouse: the window's input callbacks pass it to the map.
    bool mapHovered = false;
    // Requests for a later step. The main loop takes a new tiling request and a restart of the path
    // tracer in its own steps, and a refit of the path tracer's images and the renderer's tiles to
    // the render size (after a size edit) and a PNG export of the render (its path asked for first,
    // see UIContext::ExportRenderPng) once the interface's frame is done; the map window takes a
    // fit of the selection to the map.
    bool rescheduleRequested = false;
    bool fitSelectionRequested = false;
    bool resetRenderRequested = true;
    bool refitRenderRequested = false;
    bool exportPngRequested = false;

protected:
    WindowFrame() = default;
    ~WindowFrame() = default;

    // Written by the main loop only.
    float tilingProgress = 0.0f;
    int frameCounter = 0;
};
