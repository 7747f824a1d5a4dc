#pragma once

#include "render/gl/render_pipeline.h"

#include <glm/vec2.hpp>

// The image of the render's aspect ratio fitted into a window of windowWidth x windowHeight and
// centred in it, in whole pixels (stored as floats), followed by the window's size. A window
// without area gives an empty rectangle; a resolution without area (or not finite) fills the
// window.
ViewportRect ComputeViewportRect(float windowWidth, float windowHeight, const glm::vec2& resolution);
