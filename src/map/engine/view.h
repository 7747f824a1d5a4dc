#pragma once

#include "map/engine/map_projection.h"
#include "map/engine/scene_camera.h"
#include "map/engine/tile_id.h"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <functional>
#include <limits>
#include <memory>

namespace MapEngine
{

class Stops;

// Keeps a coordinate within limits widened by a radius; x is unlimited by default.
struct ViewConstraint
{
    double maxX = std::numeric_limits<double>::infinity();
    double maxY = MapProjection::kMaxProjectedY;
    double minX = -std::numeric_limits<double>::infinity();
    double minY = MapProjection::kMinProjectedY;
    double radius = 0.0;

    static double constrain(double value, double minimum, double maximum, double radius);
    double constrainedX(double x) const { return constrain(x, minX, maxX, radius); }
    double constrainedY(double y) const { return constrain(y, minY, maxY, radius); }
};

// What the tile manager reads of the view once a frame.
struct ViewState
{
    bool changedOnLastUpdate;
    glm::dvec2 center;
    float zoom;
    double zoomScale;
    float fractionalZoom;
    glm::vec2 viewportSize;
    float tileSize;
};

// The map's camera and viewport: position in Web Mercator metres, zoom, roll and tilt, viewport
// size and pixel scale, camera type, and the matrices derived from them (rebuilt lazily, relative
// to the position). Converts between screen pixels, the ground plane and longitude/latitude and
// lists the visible tiles. Main thread only. Non-finite positions and zooms are ignored.
class View
{
public:
    View(int width = 800, int height = 600);

    // Once a frame: clamps the tilt and rebuilds what is dirty.
    void update();
    ViewState getState() const;

    void setSize(int width, int height);
    void setPixelScale(float scale);
    void setPosition(double x, double y);
    void translate(double dx, double dy) { setPosition(position.x + dx, position.y + dy); }
    void setCenterLngLat(double longitude, double latitude);
    glm::dvec2 getCenterLngLat() const;
    void setZoom(float zoom);
    void zoom(float delta) { setZoom(zoomLevel + delta); }
    void setRoll(float radians);
    void roll(float delta) { setRoll(rollAngle + delta); }
    void setPitch(float radians);
    void pitch(float delta);
    void setMinZoom(float zoom);
    void setMaxZoom(float zoom);
    void setConstrainToWorldBounds(bool constrain);
    void setCameraType(CameraType type);
    void setCamera(const SceneCamera& camera);

    float pixelsPerMeter() const;
    glm::dvec2 getRelativeMeters(double x, double y) const;
    // Replaces the screen point by its ground offset in metres from the position; returns the
    // ray parameter (negative when the ray misses the ground in front of the camera, the offset
    // then is 127 tile widths in the ray's direction). The double form needs fresh matrices.
    double screenToGroundPlane(double& x, double& y) const;
    float screenToGroundPlane(float& x, float& y);
    glm::dvec2 screenPositionToLngLat(float x, float y, bool& intersection);
    glm::vec2 lngLatToScreenPosition(double longitude, double latitude, bool& outside, bool clipToViewport = false);
    MapProjection::BoundingBox getBoundsRect() const;

    // Each TileID that covers the visible ground, in scan order (only immediate repeats are
    // left out). Distant cells of a tilted perspective view come up to six levels coarser.
    void getVisibleTiles(const std::function<void(TileID)>& visit) const;

    glm::dvec2 getPosition() const { return position; }
    float getZoom() const { return zoomLevel; }
    float getRoll() const { return rollAngle; }
    float getPitch() const { return tilt; }
    float getPixelScale() const { return pixelScale; }
    float getMinZoom() const { return minZoom; }
    float getMaxZoom() const { return maxZoom; }
    float getAspect() const { return aspect; }
    int getWidth() const { return viewportWidth; }
    int getHeight() const { return viewportHeight; }
    float getFieldOfView() const { return fieldOfView; }
    float getMaxTilt() const { return maxTilt; }
    CameraType getCameraType() const { return cameraType; }
    glm::vec3 getEye() const { return eye; }
    double getCameraDistance() const { return cameraDistance; }
    glm::vec2 getViewportMeters() const { return {widthMeters, heightMeters}; }
    const glm::mat4& getViewMatrix() const { return viewMatrix; }
    const glm::mat4& getProjectionMatrix() const { return projectionMatrix; }
    const glm::mat4& getViewProjectionMatrix() const { return viewProjectionMatrix; }
    const glm::mat4& getOrthoViewportMatrix() const { return orthoViewportMatrix; }
    const glm::mat3& getNormalMatrix() const { return normalMatrix; }
    glm::vec2 getObliqueAxis() const { return obliqueAxis; }
    glm::vec2 getVanishingPoint() const { return vanishingPoint; }
    bool changedOnLastUpdate() const { return changedThisFrame; }
    bool matricesAreDirty() const { return matricesDirty; }

    void updateMatrices();

private:
    void applyWorldBoundsConstraint();
    void markDirty() { matricesDirty = tilesDirty = true; }

    std::shared_ptr<Stops> fieldOfViewStops;
    std::shared_ptr<Stops> maxTiltStops;
    ViewConstraint constraint;
    glm::dvec2 position{0.0, 0.0};
    double cameraDistance = 0.0;
    glm::vec3 eye{0.0f};
    glm::vec2 obliqueAxis{0.0f, 1.0f};
    glm::vec2 vanishingPoint{0.0f, 0.0f};
    glm::mat4 viewMatrix{1.0f};
    glm::mat4 orthoViewportMatrix{1.0f};
    glm::mat4 projectionMatrix{1.0f};
    glm::mat4 viewProjectionMatrix{1.0f};
    glm::mat4 inverseViewProjectionMatrix{1.0f};
    glm::mat3 normalMatrix{1.0f};
    glm::mat3 inverseNormalMatrix{1.0f};
    float rollAngle = 0.0f;
    float tilt = 0.0f;
    float zoomLevel = 0.0f;
    float worldBoundsMinZoom = 0.0f;
    float widthMeters = 0.0f;
    float heightMeters = 0.0f;
    int viewportWidth = 1;
    int viewportHeight = 1;
    float aspect = 1.0f;
    float pixelScale = 1.0f;
    float fieldOfView = 0.7853982f;
    float maxTilt = 90.0f;
    float minZoom = 0.0f;
    float maxZoom = 20.5f;
    CameraType cameraType = CameraType::perspective;
    bool matricesDirty = true;
    bool tilesDirty = true;
    bool worldBoundsMinZoomDirty = true;
    bool changedThisFrame = true;
    bool constrainToWorldBounds = true;
};

float focalLengthToFieldOfView(float focalLength);
float fieldOfViewToFocalLength(float fieldOfView);

} // namespace MapEngine
