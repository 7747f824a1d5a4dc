/*
 * Joins a view, a scene, gesture input and a camera animation into one map that is driven frame by
 * frame. Each update runs queued jobs, moves the camera, then updates the view and the scene's
 * tiles and reports the state as bits. Rendering draws the scene into an off-screen target whose
 * texture the caller can fetch. Camera commands first cancel the motion in progress and then ask
 * for a frame. A redraw flag gathers the reasons to draw during updates and is cleared by
 * rendering, so an idle map can skip frames.
 */
#include "map/scene/map.h"

#include "core/log.h"
#include "map/engine/gl_state_cache.h"
#include "map/engine/map_projection.h"
#include "map/engine/platform.h"
#include "map/engine/view.h"
#include "map/scene/async_worker.h"
#include "map/scene/input_handler.h"
#include "map/scene/job_queue.h"
#include "map/scene/scene.h"
#include "map/scene/tile_manager.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace MapEngine
{

// Members are built in declaration order and destroyed in reverse. The view must stay above the
// input handler and the animation, which refer to it, and the platform above the scene.
struct Map::Impl
{
    // The scene starts with a null text instead of being absent, because update and setPixelScale
    // use it without a null test.
    Impl()
        : asyncWorker(std::make_unique<AsyncWorker>()), inputHandler(view),
          scene(std::make_shared<Scene>(platform, nullptr))
    {
    }

    // The cancel step of every camera command: no fling, no animation, the listener told false.
    void cancelCameraMotion()
    {
        // The listener comes last, when the old motion is already gone, and is told false even if
        // nothing was moving. A camera command made inside the listener passes through here again.
        inputHandler.cancelFling();
        ease.reset();
        if (cameraAnimationListener)
            cameraAnimationListener(false);
    }

    // Every gesture stops the camera's motion first and asks for a frame after.
    template <typename Gesture>
    void gesture(Gesture&& apply)
    {
        cancelCameraMotion();
        apply(inputHandler);
        platform.requestRender();
    }

    // True while the animation goes on; the final step has been applied when it ends.
    bool advanceEase(float dt)
    {
        if (!ease)
            return false;
        if (ease->advance(dt))
            return true;
        // The listener may start a new move: this one goes first.
        std::unique_ptr<Ease> finished = std::move(ease);
        if (cameraAnimationListener)
            cameraAnimationListener(true);
        // Also false when the listener has just started a new move; that one takes its first step
        // in the next update.
        return false;
    }

    bool sceneReady() const { return scene && scene->getState() == Scene::ready; }

    // First in, last out: every other member may still use it while it goes.
    Platform platform;
    GLStateCache renderState;
    JobQueue jobQueue;
    // This size holds until the first resize.
    View view{800, 600};
    std::unique_ptr<AsyncWorker> asyncWorker;
    InputHandler inputHandler;
    std::unique_ptr<Ease> ease;
    std::shared_ptr<Scene> scene;
    // The scene reads its text in place while it loads; it lives as long as the scene is current.
    std::unique_ptr<std::string> sceneText;
    // When false, each render drops the cached GL state first, so GL calls made elsewhere between
    // frames cannot leave it stale.
    bool cacheGlState = false;
    // Something changed since the last render; the first render is always due.
    bool redrawDue = true;
    std::function<void(bool)> cameraAnimationListener;
    // Opaque white until a ready scene or setDefaultBackgroundColor replaces it.
    uint32_t backgroundColor = 0xffffffffu;
};

Map::Map() : impl(std::make_unique<Impl>()) {}

Map::~Map()
{
    // The order matters. Resetting the worker waits for its running job, so none of its jobs is
    // active while the map lets go of the scene. The queue stops last and runs what is still in it
    // on this thread; anything added later runs at once where it is added.
    impl->platform.shutdown();
    impl->asyncWorker.reset();
    impl->scene.reset();
    impl->jobQueue.stop();
}

// GL object names and state belong to one context, so what was cached for the previous one does
// not hold in the new one.
void Map::setupGL() { impl->renderState.resetForNewContext(); }

int Map::loadSceneYaml(const char* yaml)
{
    // Held through a pointer so that the characters keep their address when ownership moves to the
    // member below; moving a short std::string itself could relocate them. A null yaml counts as
    // empty text.
    auto text = std::make_unique<std::string>(yaml ? yaml : "");
    auto next = std::make_shared<Scene>(impl->platform, text->c_str());
    // The old scene is let go before the text it reads is replaced.
    impl->scene = next;
    impl->sceneText = std::move(text);
    // A scene that fails to load stays current, and its id is returned all the same.
    if (!next->load())
        LOG_ERROR("Map scene %d could not be loaded; the map stays blank\n", next->getId());
    return next->getId();
}

void Map::resize(int width, int height)
{
    impl->view.setSize(width, height);
    impl->renderState.resizeOffscreenTarget(width, height);
    impl->platform.requestRender();
}

void Map::setPixelScale(float scale)
{
    if (scale != impl->view.getPixelScale())
    {
        impl->view.setPixelScale(scale);
        impl->scene->setPixelScale(scale);
    }
    impl->renderState.setPixelScale(scale);
}

float Map::getPixelScale() const { return impl->view.getPixelScale(); }

uint32_t Map::update(float dt)
{
    // A clock that jumps back or yields no number moves nothing.
    if (!(dt >= 0.0f))
        dt = 0.0f;
    // Taken before the work below: a tile that arrives meanwhile asks again for the next frame.
    const bool requested = impl->platform.takeRenderRequest();
    // Jobs go first, so what they change is seen by the camera and scene steps of this same frame.
    impl->jobQueue.runJobs();
    const bool easing = impl->advanceEase(dt);
    // Called on its own line because joining the two calls with || would skip the fling while an
    // animation runs.
    const bool flinging = impl->inputHandler.update(dt);
    const uint32_t moving = (easing || flinging) ? (MapState::cameraMoving | MapState::viewChanging) : 0u;
    // Joined to the old value, so a reason to draw survives several updates until a render takes
    // place.
    impl->redrawDue = impl->redrawDue || requested || moving != 0;

    // Until the scene can be activated, the view and the tiles are not updated, but camera motion
    // already applied is still reported.
    if (!impl->scene->activate(impl->view))
        return MapState::sceneLoading | moving;
    // Comes before the scene's update, so tiles are chosen for the camera as moved in this frame,
    // and changedOnLastUpdate below refers to this call.
    impl->view.update();
    const bool loading = impl->scene->update(impl->view, dt);
    impl->redrawDue =
        impl->redrawDue || impl->view.changedOnLastUpdate() || impl->scene->getTileManager().hasTileSetChanged();
    return (loading ? MapState::tilesLoading : 0u) | moving;
}

bool Map::needsRender() const
{
    // A request made since the last update is seen here directly, before the next update moves it
    // into redrawDue.
    return impl->redrawDue || impl->platform.hasRenderRequest() || impl->platform.isContinuousRendering();
}

void Map::setWakeFunction(void (*wake)()) { impl->platform.setWakeFunction(wake); }

void Map::render()
{
    GLStateCache& state = impl->renderState;
    // With no target yet, the method returns before clearing redrawDue, so the frame stays due
    // until there is one.
    if (state.offscreenFramebuffer() == 0)
        return;
    impl->redrawDue = false;
    const View& view = impl->view;
    // The viewport is the view's size times the pixel scale: 800 by 600 at scale 2 gives 1600 by
    // 1200.
    const int width = static_cast<int>(static_cast<float>(view.getWidth()) * view.getPixelScale());
    const int height = static_cast<int>(static_cast<float>(view.getHeight()) * view.getPixelScale());

    state.flushDeletions();
    if (!impl->cacheGlState)
        state.invalidate();

    const bool ready = impl->sceneReady();
    if (ready)
    {
        impl->scene->beginFrame(state);
        // The cast drops the fraction, so zoom 14.9 asks for the colour at 14. The colour is
        // stored, and a scene that is still loading later is cleared with the last one.
        impl->backgroundColor = impl->scene->backgroundColor(static_cast<int>(view.getZoom()));
    }

    // Bytes red, green, blue, alpha in memory order.
    const uint32_t color = impl->backgroundColor;
    state.bindFramebuffer(state.offscreenFramebuffer());
    state.setViewport(0, 0, width, height);
    // Red sits in the lowest byte: 0xff0000ff unpacks to 1, 0, 0, 1, opaque red.
    state.setClearColor(static_cast<float>(color & 0xffu) / 255.0f, static_cast<float>((color >> 8) & 0xffu) / 255.0f,
                        static_cast<float>((color >> 16) & 0xffu) / 255.0f,
                        static_cast<float>((color >> 24) & 0xffu) / 255.0f);
    // glClear obeys the depth mask; with depth writes off, the last frame's depths would remain.
    state.setDepthMask(true);
    state.setCulling(true);
    state.setCullFace(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (ready)
    {
        const bool animated = impl->scene->draw(state, impl->view);
        // The platform is told only when the result of the draw differs from its present mode. A
        // getAnimated of 1 leaves the mode as it is.
        if (impl->scene->getAnimated() != 1 && impl->platform.isContinuousRendering() != animated)
            impl->platform.setContinuousRendering(animated);
    }
}

unsigned Map::getTexture() const { return impl->renderState.offscreenColorTexture(); }

void Map::setPosition(double longitude, double latitude)
{
    impl->cancelCameraMotion();
    const glm::dvec2 meters = MapProjection::lngLatToMeters(longitude, latitude);
    impl->view.setPosition(meters.x, meters.y);
    impl->platform.requestRender();
}

void Map::getPosition(double& longitude, double& latitude) const
{
    const glm::dvec2 lngLat = impl->view.getCenterLngLat();
    longitude = lngLat.x;
    latitude = lngLat.y;
}

void Map::setZoom(float zoom)
{
    impl->cancelCameraMotion();
    impl->view.setZoom(zoom);
    impl->platform.requestRender();
}

float Map::getZoom() const { return impl->view.getZoom(); }

void Map::setRotation(float radians)
{
    impl->cancelCameraMotion();
    impl->view.setRoll(radians);
    impl->platform.requestRender();
}

float Map::getRotation() const { return impl->view.getRoll(); }

void Map::setTilt(float radians)
{
    impl->cancelCameraMotion();
    impl->view.setPitch(radians);
    impl->platform.requestRender();
}

float Map::getTilt() const { return impl->view.getPitch(); }

void Map::setMinZoom(float zoom) { impl->view.setMinZoom(zoom); }

float Map::getMinZoom() const { return impl->view.getMinZoom(); }

void Map::setMaxZoom(float zoom) { impl->view.setMaxZoom(zoom); }

float Map::getMaxZoom() const { return impl->view.getMaxZoom(); }

void Map::setCameraType(int type)
{
    // Other numbers are ignored, as the cast would turn them into a CameraType outside the
    // accepted three.
    if (type >= 0 && type <= 2)
        impl->view.setCameraType(static_cast<CameraType>(type));
}

int Map::getCameraType() const { return static_cast<int>(impl->view.getCameraType()); }

CameraPosition Map::getCameraPosition() const
{
    CameraPosition camera;
    getPosition(camera.longitude, camera.latitude);
    camera.zoom = impl->view.getZoom();
    camera.rotation = impl->view.getRoll();
    camera.tilt = impl->view.getPitch();
    return camera;
}

void Map::setCameraPosition(const CameraPosition& position)
{
    impl->cancelCameraMotion();
    impl->view.setCenterLngLat(position.longitude, position.latitude);
    impl->view.setZoom(position.zoom);
    impl->view.setRoll(position.rotation);
    impl->view.setPitch(position.tilt);
    impl->platform.requestRender();
}

void Map::setCameraPositionEased(const CameraPosition& position, float duration, EaseType type)
{
    impl->cancelCameraMotion();
    // Stored after the cancel, which clears any animation. The first step, at progress 0, comes
    // with the next update.
    impl->ease = std::make_unique<Ease>(makeEasedMove(impl->view, position, duration, type));
    impl->platform.requestRender();
}

void Map::flyTo(const CameraPosition& position, float duration, float speed)
{
    // Built before the cancel, so the path starts from the camera as it was before the listener
    // could react; stored after it, because cancelling clears the animation.
    Ease move = makeFlyTo(impl->view, position, duration, speed);
    impl->cancelCameraMotion();
    impl->ease = std::make_unique<Ease>(std::move(move));
    impl->platform.requestRender();
}

void Map::updateCameraPosition(const CameraUpdate& update, float duration, EaseType type)
{
    // The target is built in layers: a base camera, then absolute values, then relative ones. Zoom
    // 10 with a zoomBy of 1 gives 11. Without setCamera or setBounds the base is all zeros, so a
    // relative change to the present camera needs setCamera as well.
    CameraPosition camera;
    if (update.set & CameraUpdate::setCamera)
        camera = getCameraPosition();
    // Replaces the whole base, including rotation and tilt, which become 0.
    if (update.set & CameraUpdate::setBounds)
        camera = getEnclosingCameraPosition(update.bounds[0][0], update.bounds[0][1], update.bounds[1][0],
                                            update.bounds[1][1], update.padding);
    if (update.set & CameraUpdate::setLngLat)
    {
        camera.longitude = update.lngLat[0];
        camera.latitude = update.lngLat[1];
    }
    if (update.set & CameraUpdate::setZoom)
        camera.zoom = update.zoom;
    if (update.set & CameraUpdate::setRotation)
        camera.rotation = update.rotation;
    if (update.set & CameraUpdate::setTilt)
        camera.tilt = update.tilt;
    if (update.set & CameraUpdate::setZoomBy)
        camera.zoom += update.zoomBy;
    if (update.set & CameraUpdate::setRotationBy)
        camera.rotation += update.rotationBy;
    if (update.set & CameraUpdate::setTiltBy)
        camera.tilt += update.tiltBy;

    // A negative duration also goes this way; the animation then applies its end in the next
    // update.
    if (duration != 0.0f)
    {
        setCameraPositionEased(camera, duration, type);
        return;
    }
    // The listener hears false from the cancel inside this call and then true for the finished
    // move.
    setCameraPosition(camera);
    if (impl->cameraAnimationListener)
        impl->cameraAnimationListener(true);
}

CameraPosition Map::getEnclosingCameraPosition(double lng0, double lat0, double lng1, double lat1,
                                               EdgePadding padding) const
{
    const View& view = impl->view;
    const glm::dvec2 a = MapProjection::lngLatToMeters(lng0, lat0);
    const glm::dvec2 b = MapProjection::lngLatToMeters(lng1, lat1);
    const double scale = view.getPixelScale();
    // At least one pixel remains, so padding wider than the view cannot make the divisor zero or
    // negative. A width of 800 with 50 on both sides at scale 2 leaves 600.
    const double availableWidth = std::max(1.0, view.getWidth() - (padding.left + padding.right) * scale);
    const double availableHeight = std::max(1.0, view.getHeight() - (padding.top + padding.bottom) * scale);
    // Metres per pixel of the view at scale 1.
    const double metersPerPixel =
        std::max(std::fabs(b.x - a.x) / availableWidth, std::fabs(b.y - a.y) / availableHeight) * scale;

    CameraPosition camera;
    // Two equal corners give 0 metres per pixel, which has no finite zoom, so the closest allowed
    // zoom is used.
    camera.zoom = metersPerPixel > 0.0 ? static_cast<float>(MapProjection::metersPerPixelToZoom(metersPerPixel))
                                       : view.getMaxZoom();
    camera.zoom = std::clamp(camera.zoom, view.getMinZoom(), view.getMaxZoom());
    // Computed again from the clamped zoom, which may differ from the fitted one, so the padding
    // shift matches what is shown.
    const double viewMetersPerPixel = MapProjection::zoomToMetersPerPixel(camera.zoom) / scale;
    // The corners' middle appears in the middle of the padded area.
    glm::dvec2 center = (a + b) * 0.5;
    // More padding on the left moves the centre west, and the box appears further right. Left 100
    // and right 0 at scale 1 shift it by 50 pixels' worth of metres. More padding at the top moves
    // it north, as y grows northwards.
    center.x -= (padding.left - padding.right) * 0.5 * scale * viewMetersPerPixel;
    center.y += (padding.top - padding.bottom) * 0.5 * scale * viewMetersPerPixel;
    const glm::dvec2 lngLat = MapProjection::metersToLngLat(center.x, center.y);
    camera.longitude = lngLat.x;
    camera.latitude = lngLat.y;
    return camera;
}

void Map::cancelCameraAnimation() { impl->cancelCameraMotion(); }

void Map::setCameraAnimationListener(std::function<void(bool finished)> listener)
{
    // An empty function switches the notices off, since each call tests it first.
    impl->cameraAnimationListener = std::move(listener);
}

bool Map::screenPositionToLngLat(double x, double y, double& longitude, double& latitude)
{
    bool intersection = false;
    const glm::dvec2 lngLat =
        impl->view.screenPositionToLngLat(static_cast<float>(x), static_cast<float>(y), intersection);
    // Written even when the result is false, so callers must check the return value before using
    // them.
    longitude = lngLat.x;
    latitude = lngLat.y;
    return intersection;
}

bool Map::lngLatToScreenPosition(double longitude, double latitude, double& x, double& y, bool clipToViewport)
{
    bool outside = false;
    const glm::vec2 screen = impl->view.lngLatToScreenPosition(longitude, latitude, outside, clipToViewport);
    x = screen.x;
    y = screen.y;
    // The view reports whether the point is outside; the result here is the opposite. x and y are
    // written either way.
    return !outside;
}

void Map::handleTapGesture(float x, float y)
{
    // Capturing by reference works because gesture calls the lambda before it returns.
    impl->gesture([&](InputHandler& input) { input.handleTapGesture(x, y); });
}

void Map::handleDoubleTapGesture(float x, float y)
{
    impl->gesture([&](InputHandler& input) { input.handleDoubleTapGesture(x, y); });
}

void Map::handlePanGesture(float startX, float startY, float endX, float endY)
{
    impl->gesture([&](InputHandler& input) { input.handlePanGesture(startX, startY, endX, endY); });
}

void Map::handleFlingGesture(float x, float y, float velocityX, float velocityY)
{
    impl->gesture([&](InputHandler& input) { input.handleFlingGesture(x, y, velocityX, velocityY); });
}

void Map::handlePinchGesture(float x, float y, float scale, float velocity)
{
    impl->gesture([&](InputHandler& input) { input.handlePinchGesture(x, y, scale, velocity); });
}

void Map::handleRotateGesture(float x, float y, float angle)
{
    impl->gesture([&](InputHandler& input) { input.handleRotateGesture(x, y, angle); });
}

void Map::handleShoveGesture(float distance)
{
    impl->gesture([&](InputHandler& input) { input.handleShoveGesture(distance); });
}

void Map::setCacheGlState(bool cache) { impl->cacheGlState = cache; }

void Map::setDefaultBackgroundColor(float r, float g, float b)
{
    auto toByte = [](float value) {
        // NaN is replaced first because clamp would let it through and lround has no defined
        // result for it. A value of 0.5 gives 127.5, rounded to 128.
        return static_cast<uint32_t>(std::lround(std::clamp(std::isnan(value) ? 0.0f : value, 0.0f, 1.0f) * 255.0f));
    };
    // Uses the byte order that render unpacks, with alpha full. A ready scene overwrites this
    // colour at the next render.
    impl->backgroundColor = toByte(r) | (toByte(g) << 8) | (toByte(b) << 16) | (0xffu << 24);
}

const View& Map::getView() const { return impl->view; }

Platform& Map::getPlatform() { return impl->platform; }

} // namespace MapEngine
