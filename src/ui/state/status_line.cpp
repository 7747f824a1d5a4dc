/*
 * Logs and holds one message, drawn until its button clears it.
 */
#include "ui/state/status_line.h"

#include "core/log.h"

#include <imgui.h>

void StatusLine::Show(const std::string& shown)
{
    LOG_WARNING("%s\n", shown.c_str());
    text = shown;
}

void StatusLine::Draw()
{
    if (text.empty())
        return;
    ImGui::Separator();
    // Passed as an argument, so percent signs in the text print literally.
    ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.4f, 1.0f), "%s", text.c_str());
    if (ImGui::MenuItem("\uF00D##dismiss_status"))
        Clear();
}
