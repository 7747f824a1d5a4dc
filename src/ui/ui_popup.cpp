/*
 * Shows a modal dialog that is declared anew for each drawing: the caller sets the text and adds
 * buttons, then Draw lays them out, runs the callback of a clicked one and empties the button
 * list. The open flag decides whether the dialog is up, and Dear ImGui's own popup state is made
 * to follow it.
 */
#include "ui/ui_popup.h"

#include "ui/ui_style.h"

#include <imgui.h>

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
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (open)
        ImGui::OpenPopup(title.c_str());
    if (ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize))
    {
        ImGui::Text("%s", message.c_str());
        if (!buttons.empty())
        {
            ImGui::Separator();
            // With 408 available, two buttons get 200 each.
            const float width = (ImGui::GetContentRegionAvail().x - 8.0f) / static_cast<float>(buttons.size());
            for (size_t i = 0; i < buttons.size(); ++i)
            {
                const bool clicked = ImGui::Button(buttons[i].label.c_str(), ImVec2(width, 0.0f));
                if (i == 0)
                    ImGui::SetItemDefaultFocus();
                if (clicked)
                {
                    // Cleared before the callback runs, so a callback that opens this popup again
                    // wins and the check below leaves it up.
                    open = false;
                    // A copy: the callback may declare buttons of its own.
                    const std::function<void()> callback = buttons[i].callback;
                    if (callback)
                        callback();
                }
                ImGui::SameLine();
            }
        }
        // A popup whose flag was cleared outside Draw must still be drawn once for ImGui to drop
        // it.
        if (!open)
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    PopDialogStyle();
    buttons.clear();
}
