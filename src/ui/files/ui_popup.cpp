/*
 * Shows a modal popup from what the caller declares in each frame. Title, message and buttons are
 * set first, then Draw lays them out, runs the callback of a clicked button and empties the button
 * list. The open flag outlasts the frame: while it is set Draw asks ImGui for the popup, and once
 * a click or Close has cleared it Draw closes ImGui's side as well.
 */
#include "ui/files/ui_popup.h"

#include "ui/look/ui_style.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

void UIPopup::SetMessage(const char* text)
{
    message = text;
    message += "\n\n";
}

void UIPopup::AddButton(const char* label, std::function<void()> callback)
{
    buttons.push_back(Button{label, std::move(callback)});
}

void UIPopup::SetButton(const char* label)
{
    AddButton(label, [] {});
}

void UIPopup::Draw()
{
    PushDialogStyle();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Centred every frame: a popup that grows stays on the screen.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (open)
        ImGui::OpenPopup(title.c_str());
    if (ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize))
    {
        // Sized from the text and the labels, never from the window itself, so it neither cuts the
        // text nor widens frame by frame.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float spacing = style.ItemSpacing.x;
        float buttonsWidth = 0.0f;
        for (const Button& button : buttons)
            buttonsWidth += ImGui::CalcTextSize(button.label.c_str(), nullptr, true).x + 2.0f * style.FramePadding.x;
        // The guard matters: size() is unsigned, so 0 - 1 would wrap to a huge gap count.
        if (!buttons.empty())
            buttonsWidth += spacing * static_cast<float>(buttons.size() - 1);
        const float titleWidth = ImGui::CalcTextSize(title.c_str(), nullptr, true).x;
        // A display 1280 wide with a window padding of 8 gives 1200. On a very narrow one the
        // minimum holds, so the clamp below never gets a low bound above its high one.
        const float wrap = std::max(kPopupMinWidth, viewport->Size.x - kPopupMargin - 2.0f * style.WindowPadding.x);
        const ImVec2 text = ImGui::CalcTextSize(message.c_str(), nullptr, false, wrap);
        const float width = std::clamp(std::max({text.x, titleWidth, buttonsWidth}), kPopupMinWidth, wrap);
        // A text taller than its share scrolls; the buttons stay below it.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        ImGui::BeginChild("##message", ImVec2(width, std::min(text.y, viewport->Size.y * kPopupMaxTextShare)));
        ImGui::TextWrapped("%s", message.c_str());
        ImGui::EndChild();
        ImGui::PopStyleColor();
        if (!buttons.empty())
        {
            ImGui::Separator();
            // Equal shares of the row: width 280, spacing 8 and two buttons give 136 each.
            const float buttonWidth =
                (width - spacing * static_cast<float>(buttons.size() - 1)) / static_cast<float>(buttons.size());
            for (size_t i = 0; i < buttons.size(); ++i)
            {
                if (i > 0)
                    ImGui::SameLine();
                const bool clicked = ImGui::Button(buttons[i].label.c_str(), ImVec2(buttonWidth, 0.0f));
                if (i == 0)
                    ImGui::SetItemDefaultFocus();
                if (clicked)
                {
                    open = false;
                    // A copy: the callback may declare buttons of its own.
                    const std::function<void()> callback = buttons[i].callback;
                    if (callback)
                        callback();
                }
            }
        }
        // Tested after the callbacks, so one that calls Open keeps the popup up. A Close from
        // outside takes effect here too, after a last drawn frame.
        if (!open)
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    PopDialogStyle();
    // Without this the next frame's declarations would be added to the old row.
    buttons.clear();
}
