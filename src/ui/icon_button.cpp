/*
 * Draws one icon's texture as a Dear ImGui image button; the overload with a string id wraps the
 * sized one in an id scope of its own.
 */
#include "ui/icon_button.h"

#include "ui/frame_context.h"

namespace
{
constexpr float kIconButtonSize = 20.0f;
} // namespace

bool IconButton(const FrameContext& frame, EIcon icon, float side)
{
    const size_t index = static_cast<size_t>(icon);
    // An index past the vector draws with texture name 0; a negative icon becomes a huge size_t
    // and ends there too.
    const unsigned int handle = index < frame.icons.size() ? frame.icons[index].GetHandle() : 0;
    // Icons that share handle 0 still get different ids.
    ImGui::PushID(static_cast<int>(icon));
    const bool clicked = ImGui::ImageButton(TextureId(handle), ImVec2(side, side), ImVec2(0, 0), ImVec2(1, 1), -1,
                                            ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
    ImGui::PopID();
    return clicked;
}

bool IconButton(const char* id, const FrameContext& frame, EIcon icon)
{
    ImGui::PushID(id);
    const bool clicked = IconButton(frame, icon, kIconButtonSize);
    ImGui::PopID();
    return clicked;
}
