/*
 * Draws a progress bar as a borderless window over the bottom edge of another window and works out
 * how it fades after the work ends. The caller keeps doneTime between frames: the fade update
 * writes it and returns the opacity to draw with, and the fading test only reads it, so the update
 * has to come first in a frame. A negative doneTime means the work is still running.
 */
#include "ui/widgets/progress_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kBarHeight = 10.0f;
constexpr float kLineThickness = 10.0f;
constexpr float kInset = 2.5f;

ImU32 Colour(int r, int g, int b, float alpha)
{
    return IM_COL32(r, g, b, static_cast<int>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
}
} // namespace

float UpdateProgressFade(double& doneTime, float progress, double now)
{
    if (progress >= 1.0f)
    {
        // Only the first call at full progress stores the time; storing it on each call would
        // restart the fade every frame.
        if (doneTime < 0.0)
            doneTime = now;
    }
    else
    {
        doneTime = -1.0;
    }
    if (doneTime < 0.0)
        return 1.0f;
    // With doneTime 10.0 and now 10.25 the opacity is 0.75; from 11.0 on it is 0.
    return static_cast<float>(std::clamp(1.0 - (now - doneTime) / kProgressFadeSeconds, 0.0, 1.0));
}

bool IsProgressFading(double doneTime, double now) { return doneTime >= 0.0 && now - doneTime < kProgressFadeSeconds; }

void DrawProgressBar(const char* windowName, const WindowPlacement& under, float progress, float alpha, bool failed)
{
    if (!under.visible || alpha <= 0.0f)
        return;
    // The bar lies inside the placement, over its last 10 units, not below it.
    const float bottom = under.y + under.height;
    ImGui::SetNextWindowPos(ImVec2(under.x, bottom - kBarHeight));
    ImGui::SetNextWindowSize(ImVec2(under.width, kBarHeight));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMouseInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin(windowName, nullptr, flags);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float y = bottom - kInset;
    // std::clamp would let a NaN through, so a progress that is not finite counts as 0.
    const float done = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
    const ImU32 background = failed ? Colour(34, 0, 0, alpha) : Colour(34, 34, 85, alpha);
    const ImU32 foreground = failed ? Colour(255, 0, 0, alpha) : Colour(56, 108, 255, alpha);
    draw->AddLine(ImVec2(under.x - kInset, y), ImVec2(under.x + under.width + kInset, y), background, kLineThickness);
    // In whole pixels: a bar that grows by a fraction of one each frame would make every frame's
    // interface new, and the window is drawn again only when something in it changes.
    draw->AddLine(ImVec2(under.x - kInset, y), ImVec2(under.x + std::round(done * under.width) + kInset, y), foreground,
                  kLineThickness);
    // Dear ImGui wants End after Begin whatever Begin returned, which is why its result is not
    // tested.
    ImGui::End();
}
