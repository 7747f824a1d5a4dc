#pragma once

#include "core/memory.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <string>

struct GLFWwindow;

namespace MapEngine
{
class Map;
}

// The 2D base map as the shell sees it: owns the one map, loads the built-in base-map scene,
// turns mouse and scroll input into map gestures, converts between map-window pixels and
// longitude/latitude, and draws the map into its own off-screen colour texture when it changed.
// No map-engine type leaves this class.
//
//     MapView map;                          // no GL call yet
//     map.Init(width, height, pixelRatio);  // the context current; the base-map scene loads
//     map.SetWakeFunction(WakeLoop);        // a tile that arrives wakes the waiting loop
//     each frame:
//         map.Resize(...);                  // when the map window's size changed
//         map.SetCursorPosition(x, y);      // then OnMouseButton / OnCursorMove / OnScroll
//         const uint32_t state = map.Update(dt);
//         if (map.NeedsRender())
//             map.Render();                 // then reset the caller's GL state cache
//         ... draw map.GetTexture() ...
//     map.Destroy();                        // before the context goes
//
// Threads: main thread only, with the program's GL context current from Init to Destroy.
// Lifetime: construct, Init once the context exists, then input and Update every frame and Render
// when NeedsRender, Destroy once (a second call does nothing; the destructor calls it too). Init
// never fails: when the base-map scene cannot be loaded the failure is logged and the map stays
// blank.
// GL state: Render gives back the caller's framebuffer binding and viewport; blending, depth test,
// culling, depth mask, colour mask, program, buffers, vertex array, texture units and bindings and
// the clear colour it leaves as the map's styles left them, so a caller that caches GL state must
// reset that cache after Render.
class MapView
{
public:
    MapView();
    ~MapView();
    MapView(const MapView&) = delete;
    MapView& operator=(const MapView&) = delete;

    // width and height are window pixels; the off-screen target is their product with pixelScale.
    void Init(unsigned width, unsigned height, float pixelScale);
    // The same with another scene text than the built-in base map (tests and benchmarks).
    void Init(unsigned width, unsigned height, float pixelScale, const std::string& sceneText);
    // Leaves promptly even while transfers stall: pending requests are answered with errors.
    void Destroy();

    void Resize(int width, int height, float pixelScale);
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

    // Map-window pixels; every gesture uses the last position given here.
    void SetCursorPosition(float x, float y) { cursorPosition = glm::vec2(x, y); }
    void OnMouseButton(GLFWwindow* window, int button, int action, int mods);
    void OnCursorMove(GLFWwindow* window);
    void OnScroll(GLFWwindow* window, double xOffset, double yOffset);

    // dt in seconds. Returns the map's state bits (see MapViewState).
    uint32_t Update(double dt);
    // Whether Render would draw anything new (camera, tiles, size or an animated style changed
    // since the last one); false before Init and after Destroy. The texture keeps the last render.
    bool NeedsRender() const;
    void Render();
    // Called from any thread, the map's own included, whenever the map asks for a new frame, so
    // that a loop waiting for events wakes; null for none. Needs Init; lasts until Destroy.
    void SetWakeFunction(void (*wake)());
    // GL name of the off-screen colour texture (0 before Init and after Destroy); row 0 is the
    // bottom of the map.
    unsigned GetTexture() const;

    // True when the view ray through the pixel meets the ground.
    bool ScreenToLngLat(double x, double y, double& longitude, double& latitude) const;
    // True when the point lies inside the viewport; with clipToViewport a point outside is moved
    // onto the viewport's edge in its direction.
    bool LngLatToScreen(double longitude, double latitude, double& x, double& y, bool clipToViewport) const;
    // The zoom truncated toward zero.
    int GetZoom() const;
    // Keeps rotation and tilt; the whole move is applied on the next Update.
    void FlyTo(double longitude, double latitude, float zoom);

    // What the input handlers read of the window: the timer (seconds) and whether the left button
    // is down. The window library's by default; tests give their own. Null keeps the current one.
    using ClockFunction = double (*)();
    using ButtonFunction = bool (*)(GLFWwindow* window);
    void SetInputSource(ClockFunction clock, ButtonFunction leftButtonDown);

private:
    ClockFunction clock = nullptr;
    ButtonFunction leftButtonDown = nullptr;
    glm::vec2 cursorPosition{0.0f, 0.0f};
    // Its storage is the one pointer of the map's implementation record.
    MemBlock<MapEngine::Map> map;
    bool dragging = false;
    double doubleClickInterval = 0.5;
    double scrollZoomFactor = static_cast<double>(0.2f);
    double lastClickTime = -0.5;
    glm::dvec2 lastDragPosition{0.0, 0.0};
    int width = 0;
    int height = 0;
};

// The bits of MapView::Update.
namespace MapViewState
{
constexpr uint32_t kCameraMoving = 0x01;
constexpr uint32_t kTilesLoading = 0x08;
constexpr uint32_t kSceneLoading = 0x10;
constexpr uint32_t kViewChanging = 0x20;
} // namespace MapViewState
