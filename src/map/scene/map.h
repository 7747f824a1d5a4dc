#pragma once

#include "map/scene/ease.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace MapEngine
{

// The bits of Map::update.
namespace MapState
{
constexpr uint32_t cameraMoving = 0x01;
constexpr uint32_t tilesLoading = 0x08;
constexpr uint32_t sceneLoading = 0x10;
// Always together with cameraMoving.
constexpr uint32_t viewChanging = 0x20;
} // namespace MapState

class Platform;
class View;

// Pixels kept free at each edge of the viewport.
struct EdgePadding
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// A camera change for Map::updateCameraPosition: the flags choose which fields apply, in the
// order of the flags below.
struct CameraUpdate
{
    enum Flags : uint32_t
    {
        setCamera = 1u << 0, // start from the current camera (else from all zeros)
        setBounds = 1u << 1, // enclose bounds with padding
        setLngLat = 1u << 2,
        setZoom = 1u << 3,
        setRotation = 1u << 4,
        setTilt = 1u << 5,
        setZoomBy = 1u << 6,
        setRotationBy = 1u << 7,
        setTiltBy = 1u << 8,
    };
    uint32_t set = 0;
    // Two corners, longitude and latitude each.
    double bounds[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    EdgePadding padding;
    double lngLat[2] = {0.0, 0.0};
    float zoom = 0.0f;
    float rotation = 0.0f;
    float tilt = 0.0f;
    float zoomBy = 0.0f;
    float rotationBy = 0.0f;
    float tiltBy = 0.0f;
};

// The one entry point of the map engine: owns its platform services (URL threads), GL state cache
// with the off-screen target, the camera, the input handler, the running camera animation and the
// current scene. Renders only into its off-screen colour texture (getTexture), never the window.
//
// Threads: main thread only; every call that touches GL (setupGL, resize, render, destruction)
// needs the map's context current. The map's own threads (URL workers, tile workers, one idle
// background worker) never call into it.
// Camera setters, both animated moves and the gestures first cancel a running animation and fling
// (the listener hears false); an eased move that reaches its end tells the listener true.
class Map
{
public:
    Map();
    // Shuts the platform down first (pending requests are answered with errors), then stops the
    // threads, then releases the scene and the GL objects.
    ~Map();
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    void setupGL();
    // Parses and loads text synchronously (including the scene's texture downloads) and makes it
    // the current scene; returns the scene's id. A text the scene reader rejects by throwing leaves
    // the exception to the caller; the new scene is then current and never becomes ready.
    int loadSceneYaml(const char* yaml);

    // Viewport pixels; the off-screen target gets this size times the pixel scale.
    void resize(int width, int height);
    void setPixelScale(float scale);
    float getPixelScale() const;

    // dt in seconds; returns MapState bits (0, 0x08, 0x10, 0x21, 0x29 or 0x31).
    uint32_t update(float dt);
    // Whether a render would show something new: the camera moved or was set, a tile arrived or
    // the tile set changed, the target was resized, or the scene animates. Until then the target
    // keeps the last render.
    bool needsRender() const;
    // Called, on the requesting thread, whenever anything asks for a new frame (camera changes
    // here, tiles arriving on the map's own threads), so that a host waiting for events can wake.
    // Null for none; it must be safe to call from any thread while set.
    void setWakeFunction(void (*wake)());
    // Clears the off-screen target to the background colour (opaque white until a scene is ready)
    // and draws the scene. Nothing happens before the first resize. Leaves the off-screen
    // framebuffer bound and the GL state as the cache and the styles left it.
    void render();
    // GL name of the off-screen colour texture; 0 before the first resize.
    unsigned getTexture() const;

    void setPosition(double longitude, double latitude);
    void getPosition(double& longitude, double& latitude) const;
    void setZoom(float zoom);
    float getZoom() const;
    void setRotation(float radians);
    float getRotation() const;
    void setTilt(float radians);
    float getTilt() const;
    void setMinZoom(float zoom);
    float getMinZoom() const;
    void setMaxZoom(float zoom);
    float getMaxZoom() const;
    // 0 perspective, 1 isometric, 2 flat.
    void setCameraType(int type);
    int getCameraType() const;

    CameraPosition getCameraPosition() const;
    void setCameraPosition(const CameraPosition& position);
    void setCameraPositionEased(const CameraPosition& position, float duration, EaseType type = EaseType::quintic);
    // A negative duration is taken from the path length and the speed.
    void flyTo(const CameraPosition& position, float duration, float speed = 1.0f);
    // Applies the update through an eased move when duration is not 0, else at once (the listener
    // then hears true).
    void updateCameraPosition(const CameraUpdate& update, float duration = 0.0f, EaseType type = EaseType::quintic);
    // The camera whose view holds both corners within the padding, rotation and tilt 0.
    CameraPosition getEnclosingCameraPosition(double lng0, double lat0, double lng1, double lat1,
                                              EdgePadding padding = EdgePadding()) const;
    void cancelCameraAnimation();
    void setCameraAnimationListener(std::function<void(bool finished)> listener);

    // True when the view ray through the pixel meets the ground; longitude in (-180, 180].
    bool screenPositionToLngLat(double x, double y, double& longitude, double& latitude);
    // True when the point lies inside the viewport; with clipToViewport a point outside is moved
    // onto the viewport's edge in its direction.
    bool lngLatToScreenPosition(double longitude, double latitude, double& x, double& y, bool clipToViewport = false);

    void handleTapGesture(float x, float y);
    void handleDoubleTapGesture(float x, float y);
    void handlePanGesture(float startX, float startY, float endX, float endY);
    void handleFlingGesture(float x, float y, float velocityX, float velocityY);
    void handlePinchGesture(float x, float y, float scale, float velocity);
    void handleRotateGesture(float x, float y, float angle);
    void handleShoveGesture(float distance);

    // When false (the default) every render first forgets the GL state the cache recorded.
    void setCacheGlState(bool cache);
    // The opaque colour the target is cleared to until a ready scene gives its own; 0 to 1 each.
    void setDefaultBackgroundColor(float r, float g, float b);

    // Read access for tests and diagnostics.
    const View& getView() const;
    Platform& getPlatform();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace MapEngine
