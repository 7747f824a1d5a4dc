#pragma once

#include "map/engine/properties.h"

#include <glm/common.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace MapEngine
{

using LinePoints = std::vector<glm::vec2>;
// Rings of points in tile units, the outer ring first.
using Polygon = std::vector<LinePoints>;

// Turns polygons into wall quads and top faces: vertices through addVertex, 16-bit indices
// counted from the current polygon's first vertex. Belongs to one tile-worker thread. Empty rings
// and short input are skipped; a polygon never emits more vertices than 16-bit indices can name
// (the rest of it is left out).
struct PolygonBuilder
{
    using AddVertex = std::function<void(const glm::vec3& position, const glm::vec3& normal, const glm::vec2& uv)>;

    std::vector<uint16_t> indices;
    std::vector<int32_t> used;
    AddVertex addVertex;
    size_t numVertices = 0;
    bool keepTileEdges = false;
    bool useTexCoords = false;

    explicit PolygonBuilder(
        AddVertex addVertex = [](const glm::vec3&, const glm::vec3&, const glm::vec2&) {}, bool keepTileEdges = false,
        bool useTexCoords = false);
};

// Cap codes: 0 butt, 2 "square", 6 "round"; join codes: 0 miter, 1 "bevel", 5 "round".
uint32_t capFromName(const std::string& name);
uint32_t joinFromName(const std::string& name);

void buildPolygonWalls(const Polygon& polygon, PolygonBuilder& builder, float minHeight, float height);
// The two triangles over the first four points (the only polygons drawn are tile squares).
void buildPolygonTop(const Polygon& polygon, PolygonBuilder& builder, float height);

// Extrusion heights in metres: the rule's value unless NaN, else "min_height" / "height".
float minExtrusionHeight(const glm::vec2& extrude, const Properties& properties);
float maxExtrusionHeight(const glm::vec2& extrude, const Properties& properties);
// true (NaN, NaN), false (0, 0), [low, high], or a height h as (0, h). Invalid nodes raise.
glm::vec2 parseExtrude(const YAML::Node& node);

float mapValue(float value, float inMin, float inMax, float outMin, float outMax);
bool isPowerOfTwo(int32_t n);

} // namespace MapEngine
