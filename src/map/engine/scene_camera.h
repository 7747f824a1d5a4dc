#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

namespace MapEngine
{

class Stops;

enum class CameraType : uint8_t
{
    perspective = 0,
    isometric = 1,
    flat = 2,
};

// The camera a scene asks for; the view takes type, tilt, vanishing point, field of view and
// oblique axis from it.
struct SceneCamera
{
    CameraType type = CameraType::perspective;
    // Degrees.
    float maxTilt = 90.0f;
    // Used instead of maxTilt when set.
    std::shared_ptr<Stops> maxTiltStops;
    glm::vec2 vanishingPoint{0.0f, 0.0f};
    // Radians.
    float fieldOfView = 0.7853982f;
    // Radians by zoom; used instead of fieldOfView when set.
    std::shared_ptr<Stops> fieldOfViewStops;
    glm::vec2 obliqueAxis{0.0f, 1.0f};
    // Web Mercator x, y in metres and the zoom.
    glm::dvec3 startPosition{0.0, 0.0, 0.0};
};

} // namespace MapEngine
