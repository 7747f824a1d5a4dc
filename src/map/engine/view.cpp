/*
 * Holds the map's camera state and turns it into matrices, and converts between screen pixels,
 * ground offsets in metres and longitude/latitude. Setters store values and raise dirty flags
 * instead of rebuilding; update() then clamps the tilt, rebuilds through updateMatrices() and
 * records whether the frame changed. The conversions that may modify the view rebuild stale
 * matrices themselves, while the const ones use whatever was built last. The matrices treat the
 * position as their origin, so world coordinates stay in double and only small offsets pass
 * through float.
 */
#include "map/engine/view.h"

#include "core/numeric.h"
#include "map/engine/stops.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

namespace MapEngine
{

namespace
{
using MapProjection::kCircumference;
using MapProjection::kHalfCircumference;

constexpr float kTwoPi = 6.2831855f;
constexpr float kMaxZoomLimit = 20.5f;
// The ground reported for a ray reaches at most this many tile widths from the camera.
constexpr double kMaxGroundTiles = 127.0;
} // namespace

// Keeps the interval value ± r within the limits. With limits 0 to 10 and r = 2, 9 becomes 8 and 1
// becomes 2. If both ends stick out at once, the middle is returned: 4.5 with r = 6 gives 5.
// Infinite limits never trigger, so the value passes through.
double ViewConstraint::constrain(double value, double minimum, double maximum, double r)
{
    if (value + r > maximum)
    {
        if (value - r < minimum)
            return (maximum + minimum) / 2.0;
        return maximum - r;
    }
    if (value - r < minimum)
        return minimum + r;
    return value;
}

View::View(int width, int height)
{
    // Only y gets finite limits; x keeps its infinite defaults because setPosition() wraps it
    // around the world.
    MapProjection::BoundingBox bounds = MapProjection::mapProjectedMetersBounds();
    constraint.minY = bounds.min.y;
    constraint.maxY = bounds.max.y;
    // The size comes first: setZoom() and setPosition() apply the world bounds, whose lowest zoom
    // is derived from the viewport.
    setSize(width, height);
    setZoom(zoomLevel);
    setPosition(0.0, 0.0);
    markDirty();
}

void View::update()
{
    changedThisFrame = false;
    float maxTiltRadians = (maxTiltStops ? maxTiltStops->evalFloat(zoomLevel) : maxTilt) * kDegreesToRadiansFloat;
    // In a parallel projection the ground at the bottom edge is tan(tilt) * height / 2 nearer than
    // the centre. Beyond this angle it would fall behind the camera. An effective field of view of
    // 45 degrees gives 90 - 22.5 = 67.5 degrees.
    if (cameraType != CameraType::perspective)
        maxTiltRadians = std::min(maxTiltRadians, static_cast<float>(std::atan2(cameraDistance, heightMeters * 0.5)));
    // The inner max keeps the upper bound from dropping below 0, which std::clamp does not allow.
    tilt = std::clamp(tilt, 0.0f, std::max(maxTiltRadians, 0.0f));
    if (matricesDirty)
    {
        updateMatrices();
        changedThisFrame = true;
    }
    // A move sets this flag alone, so the frame counts as changed without a matrix rebuild.
    if (tilesDirty)
    {
        changedThisFrame = true;
        tilesDirty = false;
    }
}

ViewState View::getState() const
{
    // At zoom 3.25 the scale is about 9.51 and the fraction 0.25. A tile is 256 logical pixels,
    // multiplied here into physical ones.
    return ViewState{changedThisFrame,
                     position,
                     zoomLevel,
                     static_cast<double>(std::exp2(zoomLevel)),
                     zoomLevel - std::floor(zoomLevel),
                     glm::vec2(static_cast<float>(viewportWidth), static_cast<float>(viewportHeight)),
                     256.0f * pixelScale};
}

void View::setSize(int width, int height)
{
    // At least one pixel each way, since the aspect and the pixel conversions divide by these.
    viewportWidth = std::max(width, 1);
    viewportHeight = std::max(height, 1);
    aspect = static_cast<float>(viewportWidth) / static_cast<float>(viewportHeight);
    // y grows downward on screen.
    orthoViewportMatrix =
        glm::ortho(0.0f, static_cast<float>(viewportWidth), static_cast<float>(viewportHeight), 0.0f, -1.0f, 1.0f);
    markDirty();
    // The lowest zoom that fits the world depends on the size; applyWorldBoundsConstraint()
    // recomputes it on its next call.
    worldBoundsMinZoomDirty = true;
}

void View::setPixelScale(float scale)
{
    if (!std::isfinite(scale) || scale <= 0.0f)
        return;
    pixelScale = scale;
    markDirty();
    worldBoundsMinZoomDirty = true;
}

void View::setPosition(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    // Wraps x to within half a world of 0: 0.6 circumferences becomes -0.4. Latitude has no such
    // wrap, so y is clamped.
    position.x = x - std::round(x / kCircumference) * kCircumference;
    position.y = std::clamp(y, -kHalfCircumference, kHalfCircumference);
    // The matrices are relative to the position and stay valid after a move; only the set of tiles
    // changes.
    tilesDirty = true;
    if (constrainToWorldBounds)
        applyWorldBoundsConstraint();
}

void View::setCenterLngLat(double longitude, double latitude)
{
    glm::dvec2 meters = MapProjection::lngLatToMeters(longitude, latitude);
    setPosition(meters.x, meters.y);
}

glm::dvec2 View::getCenterLngLat() const { return MapProjection::metersToLngLat(position.x, position.y); }

void View::setZoom(float zoom)
{
    // Only NaN is turned away; an infinite zoom goes on to the clamp and ends at a limit.
    if (std::isnan(zoom))
        return;
    zoomLevel = std::clamp(zoom, minZoom, maxZoom);
    markDirty();
    if (constrainToWorldBounds)
        applyWorldBoundsConstraint();
}

void View::setRoll(float radians)
{
    if (!std::isfinite(radians))
        return;
    // Reduces to one turn counted from 0; floor also handles negative angles, so -0.25 turns
    // becomes 0.75.
    rollAngle = radians - std::floor(radians / kTwoPi) * kTwoPi;
    markDirty();
}

void View::setPitch(float radians)
{
    if (std::isnan(radians))
        return;
    // Stored without a limit, because the largest tilt may depend on the zoom; update() clamps it.
    tilt = radians;
    markDirty();
}

void View::pitch(float delta) { setPitch(tilt + delta); }

void View::setMinZoom(float zoom)
{
    if (std::isnan(zoom))
        return;
    minZoom = std::max(0.0f, zoom);
    // A minimum above the current maximum pulls the maximum up: 5 against a maximum of 3 gives 5
    // for both. setZoom() then fits the current zoom into the new range.
    maxZoom = std::max(maxZoom, zoom);
    setZoom(zoomLevel);
}

void View::setMaxZoom(float zoom)
{
    if (std::isnan(zoom))
        return;
    maxZoom = std::min(zoom, kMaxZoomLimit);
    minZoom = std::min(minZoom, zoom);
    setZoom(zoomLevel);
}

void View::setConstrainToWorldBounds(bool constrain)
{
    worldBoundsMinZoom = 0.0f;
    constrainToWorldBounds = constrain;
    if (constrain)
        applyWorldBoundsConstraint();
}

void View::setCameraType(CameraType type)
{
    cameraType = type;
    markDirty();
}

// Takes over only what the camera's type uses: the oblique axis for isometric, the vanishing point
// and field of view for perspective. Other types leave those values as they were, while the tilt
// limit is always replaced.
void View::setCamera(const SceneCamera& camera)
{
    cameraType = camera.type;
    if (camera.type == CameraType::isometric)
        obliqueAxis = camera.obliqueAxis;
    if (camera.type == CameraType::perspective)
    {
        vanishingPoint = camera.vanishingPoint;
        if (camera.fieldOfViewStops)
        {
            fieldOfViewStops = camera.fieldOfViewStops;
        }
        else
        {
            // Stops take precedence over the constant wherever both are read, so old ones must go
            // or the new constant would have no effect.
            fieldOfViewStops.reset();
            fieldOfView = camera.fieldOfView;
        }
    }
    if (camera.maxTiltStops)
    {
        maxTiltStops = camera.maxTiltStops;
    }
    else
    {
        maxTiltStops.reset();
        maxTilt = camera.maxTilt;
    }
    markDirty();
}

float View::pixelsPerMeter() const
{
    // Counts logical pixels, without the pixel scale, and doubles with each zoom level.
    return static_cast<float>(256.0 / (kCircumference * std::exp2(-static_cast<double>(zoomLevel))));
}

glm::dvec2 View::getRelativeMeters(double x, double y) const
{
    // Takes the shorter way around the world: from 0.45 circumferences to -0.45 the difference
    // -0.9 becomes 0.1. The single correction is enough as long as x itself lies within the world.
    double dx = x - position.x;
    if (dx > kHalfCircumference)
        dx -= kCircumference;
    else if (dx < -kHalfCircumference)
        dx += kCircumference;
    return {dx, y - position.y};
}

void View::applyWorldBoundsConstraint()
{
    float size = static_cast<float>(std::max(viewportWidth, viewportHeight)) / pixelScale;
    if (worldBoundsMinZoomDirty)
    {
        // Solves 256 * 2^zoom = size + 512, so the world is at least two tiles wider than the
        // longer side. For 800 pixels this is log2(5.125), about 2.36.
        worldBoundsMinZoom = std::log2(size / 256.0f + 2.0f);
        worldBoundsMinZoomDirty = false;
    }
    if (zoomLevel < worldBoundsMinZoom)
    {
        // Assigned directly, as setZoom() would call back into this method.
        zoomLevel = worldBoundsMinZoom;
        markDirty();
    }
    // Half the longer side in metres: 400 pixels at zoom 3, where the world is 2048 pixels wide,
    // is about 0.195 circumferences. It must follow the zoom correction above.
    constraint.radius = (size * 0.5) / (256.0 / (std::exp2(-static_cast<double>(zoomLevel)) * kCircumference));
    position.x = constraint.constrainedX(position.x);
    position.y = constraint.constrainedY(position.y);
}

void View::updateMatrices()
{
    const double metersPerTile = kCircumference * std::exp2(-static_cast<double>(zoomLevel));
    heightMeters = static_cast<float>(viewportHeight * metersPerTile / (pixelScale * 256.0));
    widthMeters = aspect * heightMeters;

    float fov = fieldOfViewStops ? fieldOfViewStops->evalFloat(zoomLevel) : fieldOfView;
    // The projection takes a vertical angle, so a landscape view divides the angle by the aspect:
    // 45 degrees at 800 x 600 becomes 33.75.
    if (widthMeters > heightMeters)
        fov /= aspect;

    // At this distance the untilted ground fills the viewport height exactly; a 90 degree angle
    // puts the camera half the height away.
    cameraDistance = (heightMeters / 2.0) / std::tan(fov / 2.0);
    const double d = cameraDistance;
    const double sinTilt = std::sin(tilt), cosTilt = std::cos(tilt);
    const double sinRoll = std::sin(rollAngle), cosRoll = std::cos(rollAngle);
    // The eye circles the origin at distance d: straight above at tilt 0, moving towards negative
    // y as the tilt grows at roll 0.
    eye = glm::vec3(static_cast<float>(d * sinTilt * sinRoll), static_cast<float>(-d * sinTilt * cosRoll),
                    static_cast<float>(d * cosTilt));
    // Perpendicular to the line of sight at every tilt. A fixed z axis would be parallel to it at
    // tilt 0, and lookAt could not build a basis.
    glm::vec3 up(static_cast<float>(-sinRoll * cosTilt), static_cast<float>(cosRoll * cosTilt),
                 static_cast<float>(sinTilt));
    viewMatrix = glm::lookAt(eye, glm::vec3(0.0f), up);

    double far = kMaxGroundTiles * metersPerTile;
    const double near = d / 50.0;

    if (cameraType == CameraType::perspective)
    {
        // Angle between the topmost ray and the vertical. That ray meets the ground within d / c,
        // and doubling leaves a margin: tilt 30 and field of view 60 degrees give 4d. At c <= 0 it
        // never lands, so the tile limit stands.
        double c = std::cos(tilt + fov / 2.0);
        if (c > 0.0)
            far = std::min(far, 2.0 * d / c);
        projectionMatrix = glm::perspective(fov, aspect, static_cast<float>(near), static_cast<float>(far));
        // This column is multiplied by view depth and then divided by it, so the shift is equal at
        // all depths: 80 in an 800 pixel wide viewport moves the image by 0.1 in NDC.
        projectionMatrix[2][0] -= vanishingPoint.x / static_cast<float>(viewportWidth);
        projectionMatrix[2][1] -= vanishingPoint.y / static_cast<float>(viewportHeight);
    }
    else
    {
        const double w = widthMeters / 2.0;
        const double h = heightMeters / 2.0;
        // The ground at the top edge is tan(tilt) * h deeper than the centre. Unless the tile
        // limit is smaller, doubling also puts mid-depth below the visible ground, where
        // screenToGroundPlane() starts its orthographic rays.
        far = std::min(far, 2.0 * (d + std::abs(std::tan(tilt)) * h));
        projectionMatrix = glm::ortho(static_cast<float>(-w), static_cast<float>(w), static_cast<float>(-h),
                                      static_cast<float>(h), static_cast<float>(near), static_cast<float>(far));
        if (cameraType == CameraType::isometric)
        {
            // A point at height z shifts by z times the oblique axis.
            glm::mat4 oblique = viewMatrix;
            oblique[2][0] += obliqueAxis.x;
            oblique[2][1] += obliqueAxis.y;
            // The inverse cancels the view matrix multiplied on below, leaving projection *
            // oblique.
            projectionMatrix = projectionMatrix * oblique * glm::inverse(viewMatrix);
        }
    }

    viewProjectionMatrix = projectionMatrix * viewMatrix;
    inverseViewProjectionMatrix = glm::inverse(viewProjectionMatrix);
    // The view matrix only rotates and translates, so its upper 3x3 serves for normals without an
    // inverse transpose.
    normalMatrix = glm::mat3(viewMatrix);
    inverseNormalMatrix = glm::inverse(normalMatrix);
    // tilesDirty stays set, so a rebuild made early by a conversion is still reported by the next
    // update().
    matricesDirty = false;
}

double View::screenToGroundPlane(double& x, double& y) const
{
    const glm::dmat4 inverse(inverseViewProjectionMatrix);
    const double ndcX = 2.0 * x / viewportWidth - 1.0;
    const double ndcY = 1.0 - 2.0 * y / viewportHeight;

    glm::dvec4 nearPoint = inverse * glm::dvec4(ndcX, ndcY, -1.0, 1.0);
    nearPoint /= nearPoint.w;
    glm::dvec3 origin;
    // Perspective rays leave the eye; parallel ones start at mid-depth under the pixel, where w is
    // 1 and needs no division.
    if (cameraType == CameraType::perspective)
        origin = glm::dvec3(eye);
    else
        origin = glm::dvec3(inverse * glm::dvec4(ndcX, ndcY, 0.0, 1.0));
    glm::dvec3 direction = glm::dvec3(nearPoint) - origin;

    double t = 0.0;
    glm::dvec2 offset;
    if (direction.z == 0.0)
    {
        offset = glm::dvec2(origin.x, origin.y);
        t = 0.0;
    }
    else
    {
        t = -origin.z / direction.z;
        // A negative t means the ray points away from the ground. The absolute value keeps the
        // offset in the ray's own direction instead of mirroring it behind.
        offset = std::abs(t) * glm::dvec2(direction.x, direction.y);
    }

    const double maxDistance = kMaxGroundTiles * kCircumference * std::exp2(-static_cast<double>(zoomLevel));
    const double length = std::sqrt(offset.x * offset.x + offset.y * offset.y);
    // Far hits are pulled in to the limit and misses pushed out to it. The length test avoids
    // dividing by zero for a vertical ray.
    if ((length > maxDistance || t < 0.0) && length > 0.0)
        offset *= maxDistance / length;

    x = offset.x + origin.x;
    y = offset.y + origin.y;
    return t;
}

float View::screenToGroundPlane(float& x, float& y)
{
    if (matricesDirty)
        updateMatrices();
    double dx = x, dy = y;
    double t = screenToGroundPlane(dx, dy);
    x = static_cast<float>(dx);
    y = static_cast<float>(dy);
    return static_cast<float>(t);
}

glm::dvec2 View::screenPositionToLngLat(float x, float y, bool& intersection)
{
    if (matricesDirty)
        updateMatrices();
    double dx = x, dy = y;
    double t = screenToGroundPlane(dx, dy);
    intersection = t >= 0.0;
    glm::dvec2 lngLat = MapProjection::metersToLngLat(dx + position.x, dy + position.y);
    // Brings the result back into one world: 190 becomes -170, and -180 becomes 180.
    if (lngLat.x > 180.0)
        lngLat.x -= 360.0 * std::trunc((lngLat.x + 180.0) / 360.0);
    else if (lngLat.x <= -180.0)
        lngLat.x -= 360.0 * std::trunc((lngLat.x - 180.0) / 360.0);
    return lngLat;
}

glm::vec2 View::lngLatToScreenPosition(double longitude, double latitude, bool& outside, bool clipToViewport)
{
    if (matricesDirty)
        updateMatrices();
    glm::dvec2 meters = MapProjection::lngLatToMeters(longitude, latitude);
    glm::dvec2 offset = getRelativeMeters(meters.x, meters.y);
    glm::vec4 clip =
        viewProjectionMatrix * glm::vec4(static_cast<float>(offset.x), static_cast<float>(offset.y), 0.0f, 1.0f);
    glm::vec2 ndc = glm::vec2(clip) / clip.w;
    // Behind the camera w is negative and the division mirrors the point, so it could seem to be
    // on screen; hence the separate test.
    outside = clip.w < 0.0f || std::abs(ndc.x) > 1.0f || std::abs(ndc.y) > 1.0f;
    if (outside && clipToViewport)
    {
        // With w = 0 the translation drops out, leaving the direction from the position to the
        // point, unmirrored. Dividing by the larger component places it on the viewport's edge:
        // (0.5, -2) becomes (0.25, -1).
        glm::vec2 direction = glm::vec2(
            viewProjectionMatrix * glm::vec4(static_cast<float>(offset.x), static_cast<float>(offset.y), 0.0f, 0.0f));
        float largest = std::max(std::abs(direction.x), std::abs(direction.y));
        if (largest > 0.0f)
            ndc = direction / largest;
    }
    return {(1.0f + ndc.x) * viewportWidth / 2.0f, (1.0f - ndc.y) * viewportHeight / 2.0f};
}

MapProjection::BoundingBox View::getBoundsRect() const
{
    // Ground extent as seen from straight above, ignoring roll and tilt, with the sizes of the
    // last updateMatrices().
    const glm::dvec2 half(widthMeters / 2.0, heightMeters / 2.0);
    return {position - half, position + half};
}

// Focal length in units of half the image height, angle in radians: 1 gives a right angle.
// fieldOfViewToFocalLength() is the inverse.
float focalLengthToFieldOfView(float focalLength) { return 2.0f * std::atan(1.0f / focalLength); }

float fieldOfViewToFocalLength(float fieldOfView) { return 1.0f / std::tan(fieldOfView / 2.0f); }

} // namespace MapEngine
