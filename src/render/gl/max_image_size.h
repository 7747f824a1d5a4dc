#pragma once

#include <cstdint>

// The largest width and height the context allows for a texture and a viewport, at most
// kMaxRenderSize. Needs a current context.
int32_t QueryMaxImageSize();
