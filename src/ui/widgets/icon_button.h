#pragma once

#include "ui/look/icon_id.h"

#include <imgui.h>

#include <cstdint>

class WindowFrame;

// A GL texture name as Dear ImGui's texture id.
inline ImTextureID TextureId(unsigned int handle)
{
    return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(handle));
}

// An image button of the given side showing the icon's texture (transparent background, white
// tint). It has an id of its own in the current scope, so buttons whose textures failed to load
// (all name 0) never act for each other. True when clicked. Inside a Dear ImGui window.
bool IconButton(const WindowFrame& frame, EIcon icon, float side);
// The same, 20 x 20, under the id, which keeps buttons of the same icon apart.
bool IconButton(const char* id, const WindowFrame& frame, EIcon icon);
