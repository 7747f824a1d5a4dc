/*
 * Places an orbit camera around a target and compares its angles, basis vectors, matrices and rays
 * with values worked out by hand. Orbit moves go through yaw, pitch and distance, from which the
 * camera derives its position and axes; a view matrix set from outside supplies the direction
 * itself, while target and distance stay. Pitch is held between -89 and -0.5 degrees, so the orbit
 * stays above the target and off the vertical. The tests rely on that difference between a
 * direction taken from a matrix and one rebuilt from clamped angles.
 */
#include "render/camera.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <cmath>

namespace
{
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The eye is as far above the target as it is behind it, which gives a pitch of -45 degrees, a yaw
// of -90 and a right vector of exactly +x.
Camera StartCamera(float fovDegrees = 90.0f) { return Camera({0, 1.5f, 1.5f}, {0, 0, 0}, fovDegrees, 20.0f, 3.0f); }
} // namespace

TEST(Camera, ConstructionFromEyeAndTarget)
{
    const Camera camera = StartCamera(45.0f);
    // Angles are in degrees and follow the forward vector: its y of -0.7071 is the sine of the
    // pitch, and with x = 0 and negative z the yaw is -90. The distance is sqrt(1.5^2 + 1.5^2) =
    // 2.1213.
    EXPECT_NEAR(camera.pitch, -45.0f, 1e-4f);
    EXPECT_NEAR(camera.yaw, -90.0f, 1e-4f);
    EXPECT_NEAR(camera.distance, 2.1213f, 1e-4f);
    ExpectNear(camera.forward, {0, -0.7071f, -0.7071f});
    ExpectNear(camera.position, {0, 1.5f, 1.5f});
    ExpectNear(camera.right, {1, 0, 0});
    // The field of view is given in degrees and kept in radians; the aperture is kept as a
    // thousandth of the argument, 20 becoming 0.02.
    EXPECT_FLOAT_EQ(camera.fov, 45.0f * 0.017453292f);
    EXPECT_FLOAT_EQ(camera.aperture, 0.02f);
    EXPECT_FLOAT_EQ(camera.focalDist, 3.0f);
    EXPECT_FALSE(camera.HasChanged());

    struct Case
    {
        const char* name;
        glm::vec3 eye;
    };
    // Level with or below the target: the pitch clamps to -0.5 and the eye moves onto that orbit.
    for (const Case& c : {Case{"level", {0, 0, 2}}, Case{"below", {0, -1, 2}}})
    {
        const Camera clamped(c.eye, {0, 0, 0}, 60.0f, 0.0f, 1.0f);
        EXPECT_FLOAT_EQ(clamped.pitch, -0.5f) << c.name;
        // Clamping changes the angle but not the radius: the level eye stays 2 away and rises to 2
        // * sin(0.5 degrees), about 0.017.
        EXPECT_FLOAT_EQ(clamped.distance, glm::length(c.eye)) << c.name;
        EXPECT_GT(clamped.position.y, 0.0f) << c.name;
        EXPECT_NEAR(glm::length(clamped.position), clamped.distance, 1e-5f) << c.name;
    }
}

TEST(Camera, RotatePanZoom)
{
    Camera up = StartCamera();
    // The second argument is subtracted from the pitch: -45 - 100 = -145 stops at -89, and below
    // -45 + 100 = 55 stops at -0.5. The first is added to the yaw, -90 + 30 = -60.
    up.Rotate(0, 100);
    EXPECT_FLOAT_EQ(up.pitch, -89.0f);
    Camera down = StartCamera();
    down.Rotate(30, -100);
    EXPECT_FLOAT_EQ(down.pitch, -0.5f);
    EXPECT_FLOAT_EQ(down.yaw, -60.0f);
    EXPECT_NEAR(glm::length(down.position - down.target), down.distance, 1e-5f);

    Camera pan = StartCamera();
    const glm::vec3 eye = pan.position;
    // A positive amount moves the target against the right vector, and the eye goes with it, so
    // distance and direction stay.
    pan.Pan(1, 0);
    ExpectNear(pan.target, {-1, 0, 0});
    ExpectNear(pan.position, eye - glm::vec3(1, 0, 0));

    struct Case
    {
        float fovDegrees;
        float amount;
        float change;
    };
    // A positive amount backs away. The step grows as the view narrows: at 90 degrees it is the
    // amount itself, at 45 it is doubled.
    for (const Case& c : {Case{90, 0.5f, 0.5f}, Case{90, -0.3f, -0.3f}, Case{45, 0.5f, 1.0f}})
    {
        Camera zoom = StartCamera(c.fovDegrees);
        const float before = zoom.distance;
        zoom.Zoom(c.amount);
        EXPECT_NEAR(zoom.distance - before, c.change, 1e-5f) << c.fovDegrees << " " << c.amount;
    }
}

TEST(Camera, ZoomNeverPassesTheTarget)
{
    Camera camera = StartCamera();
    // Far more than the 2.12 available. Without the stop the distance would turn negative and the
    // eye would come out on the other side of the target.
    camera.Zoom(-10.0f);
    EXPECT_FLOAT_EQ(camera.distance, Camera::kMinDistance);
    ExpectNear(camera.forward, {0, -0.7071f, -0.7071f});
    EXPECT_GT(camera.position.y, camera.target.y);
    camera.Zoom(-1.0f);
    EXPECT_FLOAT_EQ(camera.distance, Camera::kMinDistance);
    camera.Zoom(1.0f);
    EXPECT_NEAR(camera.distance, Camera::kMinDistance + 1.0f, 1e-6f);

    // An eye that starts closer than the minimum is left where it is, but can still back away.
    Camera close({0, 0.001f, 0.001f}, {0, 0, 0}, 90.0f, 0.0f, 1.0f);
    const float start = close.distance;
    close.Zoom(-1.0f);
    // Zooming in must not push the eye out to the minimum, which would be a move in the wrong
    // direction.
    EXPECT_FLOAT_EQ(close.distance, start);
    close.Zoom(0.5f);
    EXPECT_NEAR(close.distance, start + 0.5f, 1e-6f);
}

TEST(Camera, ViewProjectionAndRays)
{
    Camera camera = StartCamera(60.0f);
    const glm::mat4 view = camera.GetViewMatrix();
    const glm::vec4 eyeInView = view * glm::vec4(camera.position, 1.0f);
    ExpectNear(glm::vec3(eyeInView), {0, 0, 0});
    const glm::vec4 targetInView = view * glm::vec4(camera.target, 1.0f);
    // The camera looks down its own -z axis, so the target lies straight ahead at minus the
    // distance.
    ExpectNear(glm::vec3(targetInView), {0, 0, -camera.distance});

    // A view from another camera round-trips through SetViewMatrix, target and distance kept.
    Camera other({2, 3, -1}, {0, 0, 0}, 60.0f, 0.0f, 1.0f);
    // Only the direction is taken over, so the position is worked out again from the kept target
    // and distance and is not the other camera's eye.
    camera.SetViewMatrix(other.GetViewMatrix());
    ExpectNear(camera.forward, other.forward);
    EXPECT_NEAR(camera.pitch, other.pitch, 1e-3f);
    EXPECT_NEAR(camera.yaw, other.yaw, 1e-3f);
    ExpectNear(camera.target, {0, 0, 0});
    ExpectNear(camera.position, -camera.forward * camera.distance);

    Camera wide = StartCamera(90.0f);
    const glm::mat4 projection = wide.GetProjectionMatrix(2.0f);
    // The field of view is horizontal: x scales by 1 / tan(45 degrees) = 1, and y by that times
    // the aspect ratio of 2. The depth terms belong to a near plane of 0.1 and a far plane of
    // 1000, mapped to -1 to 1.
    EXPECT_NEAR(projection[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(projection[1][1], 2.0f, 1e-6f);
    EXPECT_NEAR(projection[2][2], -(1000.0f + 0.1f) / (1000.0f - 0.1f), 1e-6f);
    EXPECT_FLOAT_EQ(projection[2][3], -1.0f);
    EXPECT_NEAR(projection[3][2], -2.0f * 1000.0f * 0.1f / (1000.0f - 0.1f), 1e-6f);
    EXPECT_FLOAT_EQ(projection[3][3], 0.0f);

    // Pixel coordinates count from pixel centres, so the middle of a 200 by 100 image is 99.5,
    // 49.5.
    const Ray centre = wide.GetRay(2.0f, 200.0f, 100.0f, 99.5f, 49.5f);
    ExpectNear(centre.direction, wide.forward, 1e-6f);
    ExpectNear(centre.origin, wide.position, 1e-6f);
    // The top-left pixel looks left (against right) and up.
    const Ray corner = wide.GetRay(2.0f, 200.0f, 100.0f, 0.0f, 0.0f);
    EXPECT_LT(glm::dot(corner.direction, wide.right), 0.0f);
    EXPECT_GT(glm::dot(corner.direction, wide.up), 0.0f);
    EXPECT_NEAR(glm::length(corner.direction), 1.0f, 1e-6f);
}

TEST(Camera, VerticalViewMatricesKeepAFiniteBasisAndTheirHeading)
{
    // The top and bottom faces of a view cube: views straight down and straight up, headed by the
    // matrix's own up vector; and a view that looks upwards at a slant.
    struct Case
    {
        const char* name;
        glm::vec3 eye;
        glm::vec3 up;
        float yaw;   // expected heading, degrees
        float pitch; // expected (clamped) pitch
    };
    // Looking straight down, the matrix's up vector points along the heading, so up = +x gives yaw
    // 0. Looking straight up it points backwards, so up = -z means a heading of +z, yaw 90. The
    // last row looks along (0, 0.5, -0.866), a pitch of +30 degrees that clamps to -0.5.
    const Case cases[] = {
        {"down, towards -z", {0, 5, 0}, {0, 0, -1}, -90.0f, -89.0f},
        {"down, towards +x", {0, 5, 0}, {1, 0, 0}, 0.0f, -89.0f},
        {"down, towards +z", {0, 5, 0}, {0, 0, 1}, 90.0f, -89.0f},
        {"up, the screen top towards -z: heading +z", {0, -5, 0}, {0, 0, -1}, 90.0f, -0.5f},
        {"upwards at 30 degrees", {0, -1, 1.7320508f}, {0, 1, 0}, -90.0f, -0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Camera camera = StartCamera();
        // The start camera's distance of 2.1213 must survive, although the matrices are made from
        // eyes at other distances.
        const float distance = camera.distance;
        const glm::mat4 view = glm::lookAt(c.eye, glm::vec3(0.0f), c.up);
        camera.SetViewMatrix(view);
        // The direction is the matrix's own, not rebuilt from the clamped pitch.
        ExpectNear(camera.forward, glm::normalize(-c.eye));
        EXPECT_NEAR(camera.pitch, c.pitch, 1e-3f);
        EXPECT_NEAR(camera.yaw, c.yaw, 1e-3f);
        // Crossing a vertical direction with the world's up gives a zero vector, and normalizing
        // that gives NaN, which would fail these checks.
        EXPECT_NEAR(glm::length(camera.right), 1.0f, 1e-5f);
        EXPECT_NEAR(glm::length(camera.up), 1.0f, 1e-5f);
        EXPECT_NEAR(glm::dot(camera.right, camera.forward), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::dot(camera.up, camera.forward), 0.0f, 1e-5f);
        EXPECT_NEAR(camera.right.y, 0.0f, 1e-5f) << "level, no roll";
        ExpectNear(camera.position, -camera.forward * distance);
        const Ray corner = camera.GetRay(4.0f / 3.0f, 64.0f, 48.0f, 0.0f, 0.0f);
        EXPECT_TRUE(std::isfinite(corner.direction.x) && std::isfinite(corner.direction.y) &&
                    std::isfinite(corner.direction.z));

        // A pan moves the target within the view's plane; a rotate rebuilds from the clamped
        // angles and keeps the heading.
        const glm::vec3 right = camera.right;
        // The target was still at the origin, so after the pan it is the offset itself.
        camera.Pan(0.5f, 0.0f);
        ExpectNear(camera.target, -right * 0.5f);
        // A turn by nothing still changes the direction, from the matrix's own to the one of the
        // clamped angles: straight down becomes -89 degrees, or (0.017, -0.9998, 0) at yaw 0. The
        // right vector depends on the yaw alone, so it must come out as before.
        camera.Rotate(0.0f, 0.0f);
        EXPECT_NEAR(camera.yaw, c.yaw, 1e-3f);
        const float p = c.pitch * 0.017453292f, y = c.yaw * 0.017453292f;
        ExpectNear(camera.forward, {std::cos(y) * std::cos(p), std::sin(p), std::sin(y) * std::cos(p)});
        ExpectNear(camera.right, right);
    }
}
