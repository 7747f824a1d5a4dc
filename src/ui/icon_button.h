#pragma once

#include "ui/icons.h"

#include <imgui.h>

#include <cstdint>

class FrameContext;

// A GL texture name as Dear ImGui's texture id.
inline ImTextureID TextureId(unsigned int handle)
{
    return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(handle));
}

// An image button of the icon, 20 x 20, transparent background, white tint; the id keeps buttons of
// the same icon apart. True when clicked. Inside a Dear ImGui window.
bool IconButton(const char* id, const FrameContext& frame, EIcon icon);
