#include "ui/widgets/ui_window.h"

#include <imgui.h>

bool UIWindow::Begin(int extraFlags)
{
    begun = false;
    if (!placement.visible)
        return false;
    ImGui::SetNextWindowPos(ImVec2(placement.x, placement.y));
    ImGui::SetNextWindowSize(ImVec2(placement.width, placement.height));
    // Laid-out windows stay behind the overlays and progress bars drawn over them, as docked ones do.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | extraFlags;
    ImGui::Begin(name, nullptr, flags);
    begun = true;
    return true;
}

void UIWindow::End()
{
    if (!begun)
        return;
    ImGui::End();
    begun = false;
}
