/*
 * Projects gesture pixels to ground offsets in metres and moves the view by the difference between
 * such offsets. Flings and fast pinches also leave a pan or zoom velocity behind. The per-frame
 * update damps and applies these velocities until both are down to their stop speeds, and the next
 * gesture clears them.
 */
#include "map/scene/input_handler.h"

#include "core/numeric.h"

#include <algorithm>
#include <cmath>

namespace MapEngine
{

namespace
{
// Factor from a natural to a base-2 logarithm.
constexpr float kLog2E = 1.442695f;

// One minus rate times dt, never below 0: a long frame stops the motion instead of reversing it.
float DampingFactor(float rate, float dt) { return std::max(0.0f, 1.0f - rate * dt); }
} // namespace

glm::dvec2 InputHandler::ground(float x, float y)
{
    view->screenToGroundPlane(x, y);
    return glm::dvec2(x, y);
}

bool InputHandler::update(float dt)
{
    if (!std::isfinite(dt) || dt < 0.0f)
        dt = 0.0f;
    // Converts metres per second to pixels per second with the pixel scale divided out, the unit
    // of the stop speed.
    const float ppm = view->pixelsPerMeter() / view->getPixelScale();
    const float speed = std::sqrt(panVelocity.x * panVelocity.x + panVelocity.y * panVelocity.y) * ppm;
    if (speed <= kPanStopSpeed && std::fabs(zoomVelocity) <= kZoomStopSpeed)
        return false;

    // Damped before use: a frame of 0.016 s keeps 0.936 of the pan velocity, one of 0.25 s or more
    // none.
    panVelocity *= DampingFactor(kPanDamping, dt);
    view->translate(panVelocity.x * dt, panVelocity.y * dt);
    zoomVelocity *= DampingFactor(kZoomDamping, dt);
    view->zoom(zoomVelocity * dt);
    return true;
}

void InputHandler::keepPointAfterZoom(float x, float y, float z0)
{
    const glm::dvec2 t = ground(x, y);
    // The offset t is measured after the zoom; before it, the same pixel lay 2^(zoom change) times
    // as far out. One level closer gives f = 1, so the view moves by t once more.
    const double f = std::exp2(static_cast<double>(view->getZoom()) - static_cast<double>(z0)) - 1.0;
    view->translate(t.x * f, t.y * f);
}

void InputHandler::handleTapGesture(float x, float y)
{
    cancelFling();
    const glm::dvec2 c =
        ground(static_cast<float>(view->getWidth()) / 2.0f, static_cast<float>(view->getHeight()) / 2.0f);
    const glm::dvec2 t = ground(x, y);
    view->translate(t.x - c.x, t.y - c.y);
}

void InputHandler::handleDoubleTapGesture(float x, float y)
{
    cancelFling();
    const float z0 = view->getZoom();
    view->zoom(1.0f);
    keepPointAfterZoom(x, y, z0);
}

void InputHandler::handlePanGesture(float startX, float startY, float endX, float endY)
{
    cancelFling();
    // Both points are projected before the view moves, so their offsets share one origin.
    const glm::dvec2 s = ground(startX, startY);
    const glm::dvec2 e = ground(endX, endY);
    view->translate(s.x - e.x, s.y - e.y);
}

void InputHandler::handleFlingGesture(float x, float y, float velocityX, float velocityY)
{
    // The negated comparison also turns away NaN; an infinite velocity passes it and is caught by
    // the next test.
    if (!(std::sqrt(velocityX * velocityX + velocityY * velocityY) / view->getPixelScale() > kFlingStartSpeed))
        return;
    if (!std::isfinite(velocityX) || !std::isfinite(velocityY))
        return;
    cancelFling();
    const glm::dvec2 s = ground(x, y);
    // Projects where the finger would be one interval later: 1000 pixels per second is 16.7 pixels
    // on. Start minus end makes the camera move against the finger, so the ground follows it.
    const glm::dvec2 e = ground(x + kFlingSampleInterval * velocityX, y + kFlingSampleInterval * velocityY);
    panVelocity = glm::vec2((s.x - e.x) / kFlingSampleInterval, (s.y - e.y) / kFlingSampleInterval);
}

void InputHandler::handlePinchGesture(float x, float y, float scale, float velocity)
{
    cancelFling();
    // log2 of a scale at or below zero, or of no number, is not a zoom change.
    if (!std::isfinite(scale) || !(scale > 0.0f))
        return;
    const float z0 = view->getZoom();
    // A scale of 2 is one level closer, 0.5 one level farther.
    view->zoom(std::log(scale) * kLog2E);
    keepPointAfterZoom(x, y, z0);

    // The rate of change of log2(scale), in levels per second.
    const float zv = velocity / scale * kLog2E;
    if (std::isfinite(zv) && std::fabs(zv) >= kPinchFlingSpeed)
        zoomVelocity = zv;
}

void InputHandler::handleRotateGesture(float x, float y, float angle)
{
    cancelFling();
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const glm::dvec2 t = ground(x, y);
    // Moves the view by t minus t rotated, which keeps the point fixed once the roll follows. For
    // t = (10, 0) and a quarter turn this is (10, -10).
    view->translate(t.x - (c * t.x - s * t.y), t.y - (s * t.x + c * t.y));
    view->roll(angle);
}

void InputHandler::handleShoveGesture(float distance)
{
    cancelFling();
    view->pitch(static_cast<float>(distance * -kPi / view->getHeight()));
}

void InputHandler::cancelFling()
{
    panVelocity = glm::vec2(0.0f, 0.0f);
    zoomVelocity = 0.0f;
}

void InputHandler::setVelocity(float zoom, glm::vec2 pan)
{
    zoomVelocity = zoom;
    panVelocity = pan;
}

} // namespace MapEngine
