/*
 * Draws an icon's texture as a Dear ImGui image button; the overload taking an id wraps the other
 * in an outer id scope.
 */
#include "ui/widgets/icon_button.h"

#include "ui/state/window_frame.h"

namespace
{
constexpr float kIconButtonSize = 20.0f;
} // namespace

bool IconButton(const WindowFrame& frame, EIcon icon, float side)
{
    const unsigned int handle = frame.IconTexture(icon);
    ImGui::PushID(static_cast<int>(icon));
    // A frame padding of -1 takes the style's padding, which is added around the given side.
    const bool clicked = ImGui::ImageButton(TextureId(handle), ImVec2(side, side), ImVec2(0, 0), ImVec2(1, 1), -1,
                                            ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
    ImGui::PopID();
    return clicked;
}

bool IconButton(const char* id, const WindowFrame& frame, EIcon icon)
{
    ImGui::PushID(id);
    const bool clicked = IconButton(frame, icon, kIconButtonSize);
    ImGui::PopID();
    return clicked;
}
