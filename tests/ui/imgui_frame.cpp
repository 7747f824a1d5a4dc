#include "imgui_frame.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
// Key indices the frames use for Dear ImGui's key map (any distinct values below 512).
constexpr int kEnterKey = 257;
constexpr int kSelectAllKey = 65;

ImGuiID Hash(ImGuiID seed, const ImGuiFrames::IdPart& part)
{
    if (const int* number = std::get_if<int>(&part))
        return ImHashData(number, sizeof(int), seed);
    return ImHashStr(std::get<const char*>(part), 0, seed);
}
} // namespace

ImGuiFrames::ImGuiFrames()
{
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1400.0f, 800.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    io.KeyMap[ImGuiKey_A] = kSelectAllKey;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

ImGuiFrames::~ImGuiFrames() { ImGui::DestroyContext(context); }

ImGuiID ImGuiFrames::ItemId(const char* window, std::initializer_list<IdPart> parts)
{
    ImGuiID id = ImHashStr(window, 0, 0);
    for (const IdPart& part : parts)
        id = Hash(id, part);
    return id;
}

ImGuiID ImGuiFrames::IconButtonId(const char* window, std::initializer_list<IdPart> parts, const FrameContext& frame,
                                  int icon)
{
    ImGuiID id = Hash(ItemId(window, parts), icon);
    const void* texture =
        reinterpret_cast<void*>(static_cast<intptr_t>(frame.icons[static_cast<size_t>(icon)].GetHandle()));
    id = ImHashData(&texture, sizeof(texture), id);
    return ImHashStr("#image", 0, id);
}

ImGuiID ImGuiFrames::ComboItemId(int index, const char* label)
{
    // The open list of a combo is the popup window "##Combo_00" when no other popup is open.
    return ItemId("##Combo_00", {index, label});
}

void ImGuiFrames::Frame(FrameContext& frame, const std::vector<UIWindow*>& windows)
{
    ImGui::NewFrame();
    float x = 0.0f;
    for (UIWindow* window : windows)
    {
        window->placement = WindowPlacement{x, 0.0f, 700.0f, 790.0f, true, false};
        window->Draw(frame);
        x += 700.0f;
    }
    ImGui::Render();
    // Every window pops what it pushes (a mismatch inside a window is one of Dear ImGui's own
    // assertions, which abort the test program).
    EXPECT_EQ(context->StyleVarStack.Size, 0);
    EXPECT_EQ(context->ColorStack.Size, 0);
    frame.ui.PushUndoHistory(frame);
}

void ImGuiFrames::Click(FrameContext& frame, const std::vector<UIWindow*>& windows, ImGuiID id)
{
    context->NavNextActivateId = id;
    context->NavNextActivateFlags = ImGuiActivateFlags_None;
    Frame(frame, windows);
}

void ImGuiFrames::Pick(FrameContext& frame, const std::vector<UIWindow*>& windows, ImGuiID combo, int index,
                       const char* label)
{
    Click(frame, windows, combo);
    Click(frame, windows, ComboItemId(index, label));
}

void ImGuiFrames::Type(FrameContext& frame, const std::vector<UIWindow*>& windows, ImGuiID id,
                       const std::string& text)
{
    ImGuiIO& io = ImGui::GetIO();
    context->NavNextActivateId = id;
    context->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    Frame(frame, windows);
    EXPECT_EQ(context->ActiveId, id) << "the text field did not take the focus";
    io.KeyCtrl = true;
    io.KeysDown[kSelectAllKey] = true;
    Frame(frame, windows);
    io.KeysDown[kSelectAllKey] = false;
    io.KeyCtrl = false;
    io.AddInputCharactersUTF8(text.c_str());
    Frame(frame, windows);
    io.KeysDown[kEnterKey] = true;
    Frame(frame, windows);
    io.KeysDown[kEnterKey] = false;
    Frame(frame, windows);
}

void ImGuiFrames::SetHeaderOpen(const char* window, const char* header, bool open)
{
    ImGuiWindow* imguiWindow = ImGui::FindWindowByName(window);
    ASSERT_NE(imguiWindow, nullptr) << window;
    imguiWindow->StateStorage.SetInt(ItemId(window, {header}), open ? 1 : 0);
}
