/*
 * Sets the lasting look of the interface and offers a roomier one for dialogs. ApplyUiStyle writes
 * straight into the current context's style, while PushDialogStyle lays temporary values over it
 * that PopDialogStyle takes off again.
 */
#include "ui/look/ui_style.h"

#include <imgui.h>

namespace
{
// Has to equal the number of PushStyleVar calls in PushDialogStyle: a smaller count leaves values
// on the stack, a larger one pops somebody else's.
constexpr int kDialogStyleVars = 7;
} // namespace

void ApplyUiStyle()
{
    // Needs a current Dear ImGui context. The values stay until something overwrites them.
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(1.0f, 1.0f);
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 0.0f;
    style.ChildRounding = 3.0f;
    style.ChildBorderSize = 1.0f;
    style.PopupRounding = 0.0f;
    style.PopupBorderSize = 1.0f;
    style.FramePadding = ImVec2(6.0f, 4.0f);
    style.FrameRounding = 3.0f;
    style.FrameBorderSize = 0.0f;
    style.ItemSpacing = ImVec2(6.0f, 1.0f);
    style.ItemInnerSpacing = ImVec2(6.0f, 0.0f);
    style.ScrollbarSize = 7.0f;
    style.ScrollbarRounding = 2.0f;
    style.GrabRounding = 3.0f;
    style.TabRounding = 2.0f;
    style.TabBorderSize = 0.0f;

    // Points into the style itself, so each assignment takes effect directly. Colours not assigned
    // below keep the values they had.
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    c[ImGuiCol_TextDisabled] = ImVec4(0.4f, 0.4f, 0.4f, 1.0f);
    // Uses the shared constant so that windows and the cleared gaps between them look alike.
    // ChildBg below repeats 0.18 as a literal and doesn't follow a change of the constant.
    c[ImGuiCol_WindowBg] = ImVec4(kWindowBackgroundGrey, kWindowBackgroundGrey, kWindowBackgroundGrey, 1.0f);
    c[ImGuiCol_ChildBg] = ImVec4(0.18f, 0.18f, 0.18f, 1.0f);
    c[ImGuiCol_PopupBg] = ImVec4(0.25f, 0.25f, 0.25f, 1.0f);
    c[ImGuiCol_Border] = ImVec4(0.18f, 0.18f, 0.18f, 0.71f);
    c[ImGuiCol_BorderShadow] = ImVec4(1.0f, 1.0f, 1.0f, 0.06f);
    // Blended over the window's 0.18, this gives 0.25 * 0.54 + 0.18 * 0.46, about 0.22: a field
    // only slightly lighter than its window.
    c[ImGuiCol_FrameBg] = ImVec4(0.25f, 0.25f, 0.25f, 0.54f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.28f, 0.28f, 0.28f, 1.0f);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.56f, 0.56f, 0.56f, 0.67f);
    c[ImGuiCol_TitleBg] = ImVec4(0.19f, 0.19f, 0.19f, 1.0f);
    c[ImGuiCol_TitleBgActive] = ImVec4(0.18f, 0.18f, 0.18f, 1.0f);
    c[ImGuiCol_TitleBgCollapsed] = ImVec4(0.18f, 0.18f, 0.18f, 0.9f);
    c[ImGuiCol_MenuBarBg] = ImVec4(0.15f, 0.15f, 0.15f, 1.0f);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0.24f, 0.24f, 0.24f, 0.53f);
    c[ImGuiCol_ScrollbarGrab] = ImVec4(0.18f, 0.18f, 0.18f, 1.0f);
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.52f, 0.52f, 0.52f, 1.0f);
    c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.76f, 0.76f, 0.76f, 1.0f);
    c[ImGuiCol_CheckMark] = ImVec4(0.65f, 0.65f, 0.65f, 1.0f);
    c[ImGuiCol_SliderGrab] = ImVec4(0.72f, 0.72f, 0.72f, 1.0f);
    c[ImGuiCol_SliderGrabActive] = ImVec4(0.84f, 0.84f, 0.84f, 1.0f);
    // The same grey as the window's background, so a button at rest doesn't show there until it is
    // hovered; over the menu bar's 0.15 it comes to about 0.16.
    c[ImGuiCol_Button] = ImVec4(0.18f, 0.18f, 0.18f, 0.35f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.35f, 0.35f, 0.35f, 1.0f);
    c[ImGuiCol_ButtonActive] = ImVec4(0.76f, 0.76f, 0.76f, 1.0f);
    c[ImGuiCol_Header] = ImVec4(0.2f, 0.2f, 0.2f, 1.0f);
    // Equal to Header, so hovering a row that is already selected doesn't change its colour.
    c[ImGuiCol_HeaderHovered] = ImVec4(0.2f, 0.2f, 0.2f, 1.0f);
    c[ImGuiCol_HeaderActive] = ImVec4(0.25f, 0.25f, 0.25f, 0.77f);
    c[ImGuiCol_Separator] = ImVec4(0.0f, 0.0f, 0.0f, 0.137f);
    c[ImGuiCol_SeparatorHovered] = ImVec4(0.7f, 0.671f, 0.6f, 0.29f);
    c[ImGuiCol_SeparatorActive] = ImVec4(0.702f, 0.671f, 0.6f, 0.674f);
    // The chosen tab in blue, the others grey, whether or not the tab bar's window has the focus
    // (it seldom has: the tab's own window below it takes the clicks).
    c[ImGuiCol_Tab] = ImVec4(0.25f, 0.25f, 0.25f, 1.0f);
    c[ImGuiCol_TabUnfocused] = ImVec4(0.25f, 0.25f, 0.25f, 1.0f);
    c[ImGuiCol_TabHovered] = ImVec4(0.21f, 0.42f, 1.0f, 1.0f);
    c[ImGuiCol_TabActive] = ImVec4(0.11f, 0.32f, 1.0f, 1.0f);
    c[ImGuiCol_TabUnfocusedActive] = ImVec4(0.11f, 0.32f, 1.0f, 1.0f);
    c[ImGuiCol_TextSelectedBg] = ImVec4(0.73f, 0.73f, 0.73f, 0.35f);
    c[ImGuiCol_DragDropTarget] = ImVec4(1.0f, 1.0f, 0.0f, 0.9f);
    c[ImGuiCol_NavHighlight] = ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    c[ImGuiCol_NavWindowingHighlight] = ImVec4(1.0f, 1.0f, 1.0f, 0.7f);
    c[ImGuiCol_NavWindowingDimBg] = ImVec4(0.8f, 0.8f, 0.8f, 0.2f);
    // A light grey, so the dimming brightens what lies behind a modal: 0.18 becomes 0.8 * 0.35 +
    // 0.18 * 0.65, about 0.40.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.8f, 0.8f, 0.8f, 0.35f);
}

// Call it before the Begin of the popup or bar it is meant for, since Dear ImGui reads the window
// padding, rounding and border there. Adding or removing a push means changing kDialogStyleVars.
void PushDialogStyle()
{
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(4.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 2.0f);
    // Modals take their corners from WindowRounding, plain popups from PopupRounding, so both are
    // set.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f);
}

// Pops by count from the top of the stack, so style variables pushed in between have to be popped
// first.
void PopDialogStyle() { ImGui::PopStyleVar(kDialogStyleVars); }
