#pragma once

#include "map/engine/gl.h"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace MapEngine
{

class Texture;

// A uniform's name and its location in the one program it is used with: -2 until first asked.
struct UniformLocation
{
    explicit UniformLocation(std::string name) : name(std::move(name)) {}

    std::string name;
    GLint location = -2;
};

// An array-of-samplers value: only the units reach GL and only the units are compared.
struct UniformTextureList
{
    std::vector<std::shared_ptr<Texture>> textures;
    std::vector<int> units;

    bool operator==(const UniformTextureList& other) const { return units == other.units; }
};

// The last value sent to a uniform. Components compare with ==, so NaN never equals.
using UniformValue =
    std::variant<std::monostate, int, float, glm::vec2, glm::vec3, glm::vec4, glm::mat3, glm::mat4, std::vector<float>,
                 std::vector<glm::vec2>, std::vector<glm::vec3>, UniformTextureList>;

} // namespace MapEngine
