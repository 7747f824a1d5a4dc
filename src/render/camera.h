#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>

struct Ray
{
    glm::vec3 origin;
    glm::vec3 direction;
};

// Orbit camera: the eye circles target at distance, looking down by pitch degrees (always within
// [-89, -0.5]) from yaw degrees around the vertical; a thin lens gives depth of field.
class Camera
{
public:
    // fovDegrees is the horizontal field of view; aperture is in thousandths of the lens term.
    Camera(const glm::vec3& position, const glm::vec3& target, float fovDegrees, float aperture, float focalDistance);

    void UpdateBasis();
    void Rotate(float deltaYaw, float deltaPitch);
    void Pan(float dx, float dy);
    // Zooming in stops at kMinDistance from the target rather than passing through it.
    void Zoom(float amount);
    // Takes the orientation of a view matrix, keeping target and distance.
    void SetViewMatrix(const glm::mat4& view);
    glm::mat4 GetViewMatrix() const;
    glm::mat4 GetProjectionMatrix(float aspect) const;
    // Pinhole ray through the centre of a pixel; pixel rows count downwards.
    Ray GetRay(float aspect, float width, float height, float pixelX, float pixelY) const;
    bool HasChanged() const { return changed != 0; }

    static constexpr float kMinDistance = 0.01f;

    glm::vec3 position;
    glm::vec3 target;
    glm::vec3 up{0.0f};
    glm::vec3 right{0.0f};
    glm::vec3 forward{0.0f};
    float near = 0.1f;
    float far = 1000.0f;
    float pitch = 0.0f;
    float yaw = 0.0f;
    float fov = 0.0f;
    float focalDist = 0.0f;
    float aperture = 0.0f;
    float distance = 0.0f;
    uint8_t changed = 0;
};
