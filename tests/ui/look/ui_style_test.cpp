#include "ui/files/ui_popup.h"
#include "ui/look/ui_style.h"

#include "imgui_frame.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

namespace
{
constexpr const char* kTitle = "Could not open the scene";

bool SameColour(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
} // namespace

// A long reason (a path deep under a home folder) wraps to the display's width; the popup grows to
// its text, notices added after it appeared included, keeps its size from frame to frame, and holds
// all of its text and buttons.
TEST(PopupLayout, TextWrapsAndEverythingStaysInside)
{
    ImGuiFrames frames;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    UIPopup popup;
    popup.Open();
    std::string message = "Cannot open the scene file /home/" + std::string(120, 'u') + "/" + std::string(90, 's') +
                          "/city.json: No such file or directory";
    for (int notices = 1; notices <= 4; ++notices)
    {
        ImVec2 size;
        for (int i = 0; i < 4; ++i)
        {
            ImGui::NewFrame();
            popup.SetTitle(kTitle);
            popup.SetMessage(message.c_str());
            popup.AddButton("Yes", [] {});
            popup.AddButton("Skip this version", [] {});
            popup.SetButton("Cancel");
            popup.Draw();
            ImGui::EndFrame();
            const ImGuiWindow* window = ImGui::FindWindowByName(kTitle);
            ASSERT_NE(window, nullptr);
            if (i > 1)
            {
                EXPECT_EQ(window->Size.x, size.x) << notices << " grows frame by frame";
            }
            size = window->Size;
        }
        const ImGuiWindow* window = ImGui::FindWindowByName(kTitle);
        const ImVec2 padding = window->WindowPadding;
        EXPECT_GE(window->Pos.x, 0.0f) << notices;
        EXPECT_GE(window->Pos.y, 0.0f) << notices;
        EXPECT_LE(window->Pos.x + window->Size.x, display.x) << notices;
        EXPECT_LE(window->Pos.y + window->Size.y, display.y) << notices;
        // What it holds fits inside it: nothing cut at the right, no button below the edge.
        EXPECT_LE(window->ContentSize.x + 2.0f * padding.x, window->Size.x + 0.5f) << notices;
        EXPECT_LE(window->ContentSize.y + 2.0f * padding.y + window->TitleBarHeight(), window->Size.y + 0.5f)
            << notices;
        message += "\nCould not save the scene: the folder /home/user/" + std::to_string(notices) + " does not exist";
    }
}

// The chosen tab of the editor's tab bar stands out from the others, with or without the focus.
TEST(UiStyle, TheChosenTabStandsOut)
{
    ImGuiFrames frames;
    ApplyUiStyle();
    const ImVec4* colours = ImGui::GetStyle().Colors;
    EXPECT_FALSE(SameColour(colours[ImGuiCol_Tab], colours[ImGuiCol_TabActive]));
    EXPECT_FALSE(SameColour(colours[ImGuiCol_TabUnfocused], colours[ImGuiCol_TabUnfocusedActive]));
}
