/*
 * Builds a material from four given values, which it stores as given, with no clamping.
 */
#include "scene/scene_desc.h"

SceneDesc::MaterialDesc::MaterialDesc(const glm::vec3& albedo, const glm::vec3& emission, float metallic,
                                      float roughness)
{
    this->albedo = albedo;
    this->emission = emission;
    this->metallic = metallic;
    this->roughness = roughness;
}
