#pragma once

#include <cstdint>

// The largest width and height the context allows for a texture and a viewport, at most
// kMaxRenderSize. Needs a current context.
int32_t QueryMaxImageSize();

// The largest width and height of a data texture (the scene's arrays), which the render's own
// image bound does not limit. Needs a current context.
int32_t QueryMaxTextureSize();
// The most texels of one buffer texture when the arrays are buffer textures. 0 when the context's
// buffer textures cannot hold the arrays' three-float texels or would hold fewer than 2D textures
// of 8,192 a side (or of the texture limit, when that is less). Needs a current context.
int64_t QueryBufferTexels();
