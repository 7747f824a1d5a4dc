#pragma once

#include <glm/vec2.hpp>

#include <functional>

namespace MapEngine
{
namespace Rasterize
{

// Every integer cell (column, row) that the triangle touches, rows limited to [minRow, maxRow),
// row by row. Triangles with a non-finite corner cover nothing.
void scanTriangle(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c, int minRow, int maxRow,
                  const std::function<void(int, int)>& visit);

} // namespace Rasterize
} // namespace MapEngine
