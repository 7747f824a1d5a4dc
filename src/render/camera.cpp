/*
 * Keeps an eye in orbit round a target and turns that state into view and projection matrices and
 * pixel rays. Target, distance, yaw and pitch are the primary state: rotating, panning and zooming
 * change one or more of them, then UpdateBasis derives the eye position and the three axes.
 * SetViewMatrix goes the other way, reading the axes from a matrix and working back to the angles.
 * The matrix and ray getters only read the result.
 */
#include "render/camera.h"

#include "core/numeric.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr float kHalfPi = 1.5707964f;
constexpr float kMinPitch = -89.0f;
constexpr float kMaxPitch = -0.5f;
const glm::vec3 kWorldUp(0.0f, 1.0f, 0.0f);
// Below this length cross(forward, world up) gives no usable right vector.
constexpr float kVerticalTolerance = 1e-4f;

// The right vector of a level view towards yaw degrees: cross(forward, world up), normalised.
glm::vec3 RightFromYaw(float yawDegrees)
{
    const double radians = static_cast<double>(yawDegrees * kDegreesToRadiansFloat);
    return glm::vec3(static_cast<float>(-std::sin(radians)), 0.0f, static_cast<float>(std::cos(radians)));
}

// The upper limit stays below zero, so an eye placed by UpdateBasis is above its target.
float ClampPitch(double degrees)
{
    return static_cast<float>(std::clamp(degrees, double{kMinPitch}, double{kMaxPitch}));
}
} // namespace

Camera::Camera(const glm::vec3& eye, const glm::vec3& centre, float fovDegrees, float lensAperture, float focalDistance)
    : position(eye), target(centre)
{
    fov = fovDegrees * kDegreesToRadiansFloat;
    aperture = lensAperture / 1000.0f;
    focalDist = focalDistance;
    const glm::vec3 d = glm::normalize(target - position);
    // The clamp can move the eye: from (10, 0, 0) towards the origin the pitch is 0, becomes -0.5,
    // and UpdateBasis lifts the eye to about y = 0.087.
    pitch = ClampPitch(std::asin(static_cast<double>(d.y)) * kRadiansToDegrees);
    yaw = static_cast<float>(std::atan2(static_cast<double>(d.z), static_cast<double>(d.x)) * kRadiansToDegrees);
    distance = glm::length(target - position);
    near = 0.1f;
    far = 1000.0f;
    UpdateBasis();
}

void Camera::UpdateBasis()
{
    const double yawRadians = static_cast<double>(yaw * kDegreesToRadiansFloat);
    const double pitchRadians = static_cast<double>(pitch * kDegreesToRadiansFloat);
    const glm::vec3 direction(static_cast<float>(std::cos(yawRadians) * std::cos(pitchRadians)),
                              static_cast<float>(std::sin(pitchRadians)),
                              static_cast<float>(std::sin(yawRadians) * std::cos(pitchRadians)));
    forward = glm::normalize(direction);
    position = target - forward * distance;
    // Pitch stops at -89 degrees, where the cross product still has length cos 89, about 0.017, so
    // it can be normalised.
    right = glm::normalize(glm::cross(forward, kWorldUp));
    up = glm::normalize(glm::cross(right, forward));
}

void Camera::Rotate(float deltaYaw, float deltaPitch)
{
    // A positive deltaPitch steepens the view: -30 with 10 gives -40. Yaw is left unwrapped, as
    // only its sine and cosine are used.
    pitch = std::clamp(pitch - deltaPitch, kMinPitch, kMaxPitch);
    yaw = yaw + deltaYaw;
    UpdateBasis();
}

void Camera::Pan(float dx, float dy)
{
    // Moves along the axes of the current view; angles and distance stay, so the eye shifts with
    // the target.
    target = target - right * dx + up * dy;
    UpdateBasis();
}

void Camera::Zoom(float amount)
{
    // A narrower view takes larger steps: one unit of amount moves 1 at 90 degrees and 2 at 45.
    const float next = distance + (kHalfPi / fov) * amount;
    // A camera already closer than the minimum (it can be made so) is not pushed out by zooming in.
    if (next < kMinDistance && next < distance)
        distance = std::min(distance, kMinDistance);
    else
        distance = next;
    UpdateBasis();
}

void Camera::SetViewMatrix(const glm::mat4& view)
{
    const glm::mat4 inverse = glm::inverse(view);
    // The inverse's third column is the camera's backward axis in world space.
    const glm::vec4 direction = glm::normalize(-inverse[2]);
    forward = glm::vec3(direction);
    // Only pitch is clamped; forward keeps the matrix's exact direction until the next UpdateBasis
    // rebuilds it from the angles.
    pitch = ClampPitch(std::asin(static_cast<double>(forward.y)) * kRadiansToDegrees);
    position = target - forward * distance;

    const glm::vec3 level = glm::cross(forward, kWorldUp);
    if (glm::length(level) > kVerticalTolerance)
    {
        right = glm::normalize(level);
        yaw = static_cast<float>(std::atan2(static_cast<double>(forward.z), static_cast<double>(forward.x)) *
                                 kRadiansToDegrees);
    }
    else
    {
        // Straight down or up (a top or bottom face of the view cube) has no heading of its own:
        // the matrix's right row gives it, so the basis, the yaw and the next rotate keep it.
        const glm::vec3 row(inverse[0]);
        const glm::vec3 flat(row.x, 0.0f, row.z);
        right = glm::length(flat) > kVerticalTolerance ? glm::normalize(flat) : RightFromYaw(yaw);
        // Inverts RightFromYaw: right (-1, 0, 0) gives atan2(1, 0), a yaw of 90.
        yaw = static_cast<float>(std::atan2(-static_cast<double>(right.x), static_cast<double>(right.z)) *
                                 kRadiansToDegrees);
    }
    up = glm::normalize(glm::cross(right, forward));
}

glm::mat4 Camera::GetViewMatrix() const
{
    const glm::vec3 f = glm::normalize(forward);
    const glm::vec3 s = glm::normalize(glm::cross(f, up));
    const glm::vec3 u = glm::cross(s, f);
    glm::mat4 view(1.0f);
    // GLM indexes column first, so s, u and -f fill the rows.
    view[0][0] = s.x;
    view[1][0] = s.y;
    view[2][0] = s.z;
    view[0][1] = u.x;
    view[1][1] = u.y;
    view[2][1] = u.z;
    view[0][2] = -f.x;
    view[1][2] = -f.y;
    view[2][2] = -f.z;
    view[3][0] = -glm::dot(s, position);
    view[3][1] = -glm::dot(u, position);
    view[3][2] = glm::dot(f, position);
    return view;
}

glm::mat4 Camera::GetProjectionMatrix(float aspect) const
{
    // Half the near plane's width, since fov is horizontal; the height follows from aspect.
    const float rightEdge = near * std::tan(fov / 2.0f);
    const float topEdge = rightEdge / aspect;
    glm::mat4 projection(0.0f);
    projection[0][0] = near / rightEdge;
    projection[1][1] = near / topEdge;
    projection[2][2] = -(far + near) / (far - near);
    // Copies -z into w for the perspective divide, which maps near to depth -1 and far to 1.
    projection[2][3] = -1.0f;
    projection[3][2] = -2.0f * far * near / (far - near);
    return projection;
}

Ray Camera::GetRay(float aspect, float width, float height, float pixelX, float pixelY) const
{
    const float scale = std::tan(fov / 2.0f);
    // The half centres the sample: pixel 0 of 2 gives -0.5 times scale.
    const float x = (2.0f * (pixelX + 0.5f) / width - 1.0f) * scale;
    const float y = (2.0f * (pixelY + 0.5f) / height - 1.0f) * scale / aspect;
    // Rows count downwards, hence the minus on up.
    return Ray{position, glm::normalize(x * right - y * up + forward)};
}
