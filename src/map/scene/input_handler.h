#pragma once

#include "map/engine/view.h"

#include <glm/vec2.hpp>

namespace MapEngine
{

// Turns touch-style gestures into camera changes on a view, each anchored on the ground (the
// ground point under a gesture's pixel stays under it), and keeps a fling going after a gesture
// by damping a pan and a zoom velocity frame by frame. Every gesture but a fling first stops any
// fling. Main thread only; the view outlives the handler.
//
// Bounds: a frame longer than the damping time stops a fling instead of reversing it, and a pinch
// scale or velocity that is not a positive finite number (or finite, for the velocity) changes
// nothing, so no input makes the camera's zoom or position non-finite.
class InputHandler
{
public:
    // Below these speeds a fling has ended.
    static constexpr float kPanStopSpeed = 24.0f; // pixels per second
    static constexpr float kZoomStopSpeed = 0.3f; // zoom levels per second
    static constexpr float kPanDamping = 4.0f;    // per second
    static constexpr float kZoomDamping = 6.0f;   // per second
    // A fling gesture slower than this starts nothing.
    static constexpr float kFlingStartSpeed = 350.0f; // pixels per second
    static constexpr float kFlingSampleInterval = 0.0167f;
    // A pinch whose zoom velocity reaches this keeps zooming after it.
    static constexpr float kPinchFlingSpeed = 1.0f;

    explicit InputHandler(View& view) : view(&view) {}

    // Advances a fling by dt seconds; true when it moved the camera.
    bool update(float dt);

    // Moves the tapped point to the centre.
    void handleTapGesture(float x, float y);
    // One level closer, the tapped point kept in place.
    void handleDoubleTapGesture(float x, float y);
    // Moves the ground point under the start under the end.
    void handlePanGesture(float startX, float startY, float endX, float endY);
    // Velocity in pixels per second.
    void handleFlingGesture(float x, float y, float velocityX, float velocityY);
    // Zooms by log2(scale) about (x, y); velocity is scale change per second.
    void handlePinchGesture(float x, float y, float scale, float velocity);
    // Turns the map by angle radians about (x, y).
    void handleRotateGesture(float x, float y, float angle);
    // Tilts by -pi per viewport height of distance.
    void handleShoveGesture(float distance);

    void cancelFling();
    void setVelocity(float zoom, glm::vec2 pan);
    // Metres per second (x east, y north).
    glm::vec2 getPanVelocity() const { return panVelocity; }
    // Zoom levels per second.
    float getZoomVelocity() const { return zoomVelocity; }

private:
    // The offset in metres from the view position of the ground point under pixel (x, y).
    glm::dvec2 ground(float x, float y);
    // Translates so the ground point under (x, y) stays put after the zoom went from z0.
    void keepPointAfterZoom(float x, float y, float z0);

    View* view;
    glm::vec2 panVelocity{0.0f, 0.0f};
    float zoomVelocity = 0.0f;
};

} // namespace MapEngine
