/*
 * Feeds window input, frame updates and coordinate queries to one map that lives from Init to
 * Destroy. Calls that need the map do nothing or give zeros and false while there is none, so a
 * failed start needs no handling by the caller. Button and cursor events share the drag flag:
 * moves with the left button down pan the map, and the release then either ends the drag or counts
 * as a click. Two clicks close together zoom in towards the cursor.
 */
#include "map/scene/map_view.h"

#include "core/log.h"
#include "core/memory.h"
#include "map/engine/gl.h"
#include "map/scene/base_map_scene.h"
#include "map/scene/map.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

// Both headers spell these bits out on their own, so a value changed in one of them stops the
// build here.
static_assert(MapViewState::kCameraMoving == MapEngine::MapState::cameraMoving &&
                  MapViewState::kTilesLoading == MapEngine::MapState::tilesLoading &&
                  MapViewState::kSceneLoading == MapEngine::MapState::sceneLoading &&
                  MapViewState::kViewChanging == MapEngine::MapState::viewChanging,
              "MapView::Update passes the map's state bits on as they are");

namespace
{
// Init applies these after the scene load, whether or not it succeeded, so they replace a camera
// position set during the load.
constexpr double kStartLongitude = -74.00076419448854;
constexpr double kStartLatitude = 40.70732700869127;
constexpr float kStartZoom = 15.0f;
// Equal to GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE and GLFW_PRESS.
constexpr int kLeftButton = 0;
constexpr int kRelease = 0;
constexpr int kPress = 1;
// A wheel turned back by 5 steps or more would give a pinch scale of 0 or below; it zooms out as
// far as 4 steps do.
constexpr double kSmallestScrollScale = 0.2;

double WindowClock() { return glfwGetTime(); }

// A null window counts as button up, so OnCursorMove then ignores the move unless SetInputSource
// gave another button function.
bool WindowLeftButtonDown(GLFWwindow* window)
{
    return window && glfwGetMouseButton(window, kLeftButton) == GLFW_PRESS;
}
} // namespace

MapView::MapView() = default;

MapView::~MapView() { Destroy(); }

void MapView::Init(unsigned initWidth, unsigned initHeight, float pixelScale)
{
    Init(initWidth, initHeight, pixelScale, BaseMapSceneText());
}

void MapView::Init(unsigned initWidth, unsigned initHeight, float pixelScale, const std::string& sceneText)
{
    // Init on a running map is ignored; loading another scene needs Destroy first.
    if (map)
        return;
    // A view that is started again begins without a drag or a pending click.
    dragging = false;
    // Half a second before the clock's zero: a first click at 0.1 s comes 0.6 s later, too late to
    // count as the second of a pair.
    lastClickTime = -0.5;
    lastDragPosition = glm::dvec2(0.0, 0.0);
    try
    {
        map = MemNew<MapEngine::Map>();
    }
    catch (const std::exception& error)
    {
        LOG_ERROR("The base map could not start (%s); the map stays blank\n", error.what());
        return;
    }
    if (!map)
    {
        LOG_ERROR("Out of memory for the base map; the map stays blank\n");
        return;
    }
    map->setupGL();
    map->setPixelScale(pixelScale);
    map->resize(static_cast<int>(static_cast<float>(initWidth) * pixelScale),
                static_cast<int>(static_cast<float>(initHeight) * pixelScale));
    try
    {
        map->loadSceneYaml(sceneText.c_str());
    }
    catch (const std::exception& error)
    {
        // The scene stays current and never becomes ready: renders only clear the target.
        LOG_ERROR("The base-map scene could not be loaded (%s); the map stays blank\n", error.what());
    }
    catch (...)
    {
        LOG_ERROR("The base-map scene could not be loaded; the map stays blank\n");
    }
    map->setPosition(kStartLongitude, kStartLatitude);
    map->setZoom(kStartZoom);
}

void MapView::Destroy()
{
    // reset clears the pointer before the map goes, so nothing reaches a map being destroyed.
    map.reset();
}

void MapView::Resize(int newWidth, int newHeight, float pixelScale)
{
    if (map)
    {
        // Scale before size, since the off-screen target is sized from the product of the two.
        map->setPixelScale(pixelScale);
        map->resize(newWidth, newHeight);
    }
    // Kept even without a map, so the getters report the last size given here.
    width = newWidth;
    height = newHeight;
}

void MapView::OnMouseButton(GLFWwindow*, int button, int action, int)
{
    if (!map || button != kLeftButton)
        return;
    // The release that ends a drag returns before the click time is stored, so a drag is never
    // half of a double click.
    if (action == kRelease && dragging)
    {
        dragging = false;
        return;
    }
    if (action == kPress)
    {
        // Stops a fling or a running move.
        map->handlePanGesture(0.0f, 0.0f, 0.0f, 0.0f);
        lastDragPosition = glm::dvec2(cursorPosition);
        return;
    }
    const double now = (clock ? clock : WindowClock)();
    if (now - lastClickTime < doubleClickInterval)
    {
        double longitude = 0.0;
        double latitude = 0.0;
        map->screenPositionToLngLat(cursorPosition.x, cursorPosition.y, longitude, latitude);
        double centerLongitude = 0.0;
        double centerLatitude = 0.0;
        map->getPosition(centerLongitude, centerLatitude);
        MapEngine::CameraPosition target = map->getCameraPosition();
        target.zoom += 1.0f;
        // Halfway between centre and cursor, because one zoom level doubles the scale. In a flat
        // view a point 0.02 degrees east of the centre ends 0.01 degrees from the new one, which
        // is the same distance on screen, so it stays under the cursor.
        target.longitude = (longitude + centerLongitude) / 2.0;
        target.latitude = (latitude + centerLatitude) / 2.0;
        map->setCameraPositionEased(target, 0.5f, MapEngine::EaseType::quintic);
    }
    // Stored after a double click too, so a third click within the interval zooms in once more.
    lastClickTime = now;
}

void MapView::OnCursorMove(GLFWwindow* window)
{
    if (!map || !(leftButtonDown ? leftButtonDown : WindowLeftButtonDown)(window))
        return;
    if (dragging)
        map->handlePanGesture(static_cast<float>(lastDragPosition.x), static_cast<float>(lastDragPosition.y),
                              cursorPosition.x, cursorPosition.y);
    // The first move of a drag just records where it starts; later ones pan from the previous
    // position. Cursor x values of 100, 104 and 110 give the pans 100 to 104 and 104 to 110.
    dragging = true;
    lastDragPosition = glm::dvec2(cursorPosition);
}

void MapView::OnScroll(GLFWwindow*, double, double yOffset)
{
    // A NaN would pass through std::max below and reach the camera as the pinch scale.
    if (!map || !std::isfinite(yOffset))
        return;
    // One wheel step up gives a scale of about 1.2, one step down about 0.8.
    const double scale = std::max(yOffset * scrollZoomFactor + 1.0, kSmallestScrollScale);
    map->handlePinchGesture(cursorPosition.x, cursorPosition.y, static_cast<float>(scale), 0.0f);
}

uint32_t MapView::Update(double dt)
{
    if (!map)
        return 0;
    return map->update(static_cast<float>(dt));
}

bool MapView::NeedsRender() const { return map && map->needsRender(); }

void MapView::SetWakeFunction(void (*wake)())
{
    // Without a map the function is dropped, not remembered, so it has to be set again after each
    // Init.
    if (map)
        map->setWakeFunction(wake);
}

void MapView::Render()
{
    if (!map)
        return;
    // The caller's target and viewport come back; the rest is declared in the header.
    GLint framebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    // Read before the map renders, because its render leaves the off-screen framebuffer bound.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    map->render();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

unsigned MapView::GetTexture() const { return map ? map->getTexture() : 0; }

bool MapView::ScreenToLngLat(double x, double y, double& longitude, double& latitude) const
{
    if (!map)
    {
        // The outputs are set even on failure, so a caller that ignores the result reads zeros.
        longitude = 0.0;
        latitude = 0.0;
        return false;
    }
    return map->screenPositionToLngLat(x, y, longitude, latitude);
}

bool MapView::LngLatToScreen(double longitude, double latitude, double& x, double& y, bool clipToViewport) const
{
    if (!map)
    {
        x = 0.0;
        y = 0.0;
        return false;
    }
    return map->lngLatToScreenPosition(longitude, latitude, x, y, clipToViewport);
}

int MapView::GetZoom() const { return map ? static_cast<int>(map->getZoom()) : 0; }

void MapView::FlyTo(double longitude, double latitude, float zoom)
{
    if (!map)
        return;
    MapEngine::CameraPosition target;
    target.longitude = longitude;
    target.latitude = latitude;
    target.zoom = zoom;
    // flyTo takes a whole camera position, so the angles to be kept must be copied in.
    target.rotation = map->getRotation();
    target.tilt = map->getTilt();
    map->flyTo(target, 0.0f, 1.0f);
}

void MapView::SetInputSource(ClockFunction newClock, ButtonFunction newLeftButtonDown)
{
    // Until a function is given here, the handlers fall back to the GLFW ones. Since null keeps
    // the current function, passing null does not bring the GLFW one back.
    if (newClock)
        clock = newClock;
    if (newLeftButtonDown)
        leftButtonDown = newLeftButtonDown;
}
