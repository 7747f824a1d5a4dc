#pragma once

#include "render/gl/render_state.h"
#include "render/gl/texture.h"

// Writes the texture's level 0 as an 8-bit RGBA PNG whose first row is the texture's top row.
// Returns false (and logs) when the image cannot be read back or written.
[[nodiscard]] bool SaveTexturePNG(RenderState& renderState, const Texture& texture, const char* path);
