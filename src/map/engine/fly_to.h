#pragma once

#include "map/engine/view.h"

#include <glm/vec3.hpp>

#include <functional>

namespace MapEngine
{

// The camera path of a fly-to between (x, y, zoom) triples: zoom out, pan, zoom in, at an even
// apparent speed (the optimal smooth zoom-and-pan path, curvature 1.414). length receives the
// path length (seconds at speed 1). The function maps progress t to (x, y, zoom); t >= 1 gives
// exactly the end. Pure.
std::function<glm::dvec3(float)> getFlyToFunction(const View& view, const glm::dvec3& start, const glm::dvec3& end,
                                                  double& length);

} // namespace MapEngine
