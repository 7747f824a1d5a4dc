#include "imgui_frame.h"
#include "support/ui/window_context_peer.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
// The window drawn with Dear ImGui's text log on. The end of a top-level window ends the log and
// closes its file, so each window logs into a memory stream of its own, opened as a log file.
std::string DrawLogged(UIWindow& window, FrameContext& frame)
{
    ImGuiContext& context = *ImGui::GetCurrentContext();
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream)
    {
        ADD_FAILURE() << "no memory stream";
        window.Draw(frame);
        return {};
    }
    // Depth 0: logging must not open the collapsing headers, which it does by default.
    ImGui::LogBegin(ImGuiLogType_File, 0);
    context.LogFile = stream;
    window.Draw(frame);
    if (context.LogEnabled)
        ImGui::LogFinish();
    std::string texts = text ? std::string(text, size) : std::string();
    std::free(text);
    return texts;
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

ImGuiID ImGuiFrames::ComboItemId(const char* label)
{
    // The open list of a combo is the popup window "##Combo_00" when no other popup is open.
    return ItemId("##Combo_00", {label});
}

ImGuiID ImGuiFrames::IndexedComboItemId(int index, const char* label) { return ItemId("##Combo_00", {index, label}); }

ImGuiID ImGuiFrames::ListBoxItemId(const char* window, std::initializer_list<IdPart> listBox, int index,
                                   const char* label)
{
    // A list box is a child window named after its parent and its own id.
    char child[256];
    std::snprintf(child, sizeof(child), "%s/%08X", window, ItemId(window, listBox));
    return ItemId(child, {index, label});
}

std::string ImGuiFrames::Frame(WindowContext& shell, const std::vector<UIWindow*>& windows)
{
    FrameContext& frame = shell.frame;
    ImGui::NewFrame();
    shell.ui.fileActions.PollFileDialog(frame);
    shell.ui.fileActions.OpenPendingDrop(frame);
    shell.ui.Popups(frame);
    std::string texts;
    float x = 0.0f;
    for (UIWindow* window : windows)
    {
        window->placement = WindowPlacement{x, 0.0f, windowSize.x, windowSize.y, true, false};
        texts += DrawLogged(*window, frame);
        x += windowSize.x;
    }
    ImGui::Render();
    // Every window pops what it pushes (a mismatch inside a window is one of Dear ImGui's own
    // assertions, which abort the test program).
    EXPECT_EQ(context->StyleVarStack.Size, 0);
    EXPECT_EQ(context->ColorStack.Size, 0);
    shell.ui.PushUndoHistory(frame);
    WindowContextTestPeer::TakeRequests(shell);
    resetRenderSeen = resetRenderSeen || frame.resetRenderRequested;
    return texts;
}

std::string ImGuiFrames::Click(WindowContext& shell, const std::vector<UIWindow*>& windows, ImGuiID id)
{
    context->NavNextActivateId = id;
    context->NavNextActivateFlags = ImGuiActivateFlags_None;
    const std::string texts = Frame(shell, windows);
    // A button activated this way stays active until the next frame, as one held by a key; the
    // click ends there, and with it the edit the undo history records.
    if (context->ActiveId == id)
        Frame(shell, windows);
    return texts;
}

void ImGuiFrames::Pick(WindowContext& shell, const std::vector<UIWindow*>& windows, ImGuiID combo, ImGuiID item)
{
    Click(shell, windows, combo);
    Click(shell, windows, item);
}

bool ImGuiFrames::Type(WindowContext& shell, const std::vector<UIWindow*>& windows, ImGuiID id, const std::string& text,
                       bool characterPerFrame)
{
    ImGuiIO& io = ImGui::GetIO();
    context->NavNextActivateId = id;
    context->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    Frame(shell, windows);
    if (context->ActiveId != id)
        return false;
    io.KeyCtrl = true;
    io.KeysDown[kSelectAllKey] = true;
    Frame(shell, windows);
    io.KeysDown[kSelectAllKey] = false;
    io.KeyCtrl = false;
    if (characterPerFrame)
    {
        for (char character : text)
        {
            io.AddInputCharacter(static_cast<unsigned char>(character));
            Frame(shell, windows);
        }
    }
    else
    {
        io.AddInputCharactersUTF8(text.c_str());
        Frame(shell, windows);
    }
    io.KeysDown[kEnterKey] = true;
    Frame(shell, windows);
    io.KeysDown[kEnterKey] = false;
    Frame(shell, windows);
    return true;
}

void ImGuiFrames::Drag(WindowContext& shell, const std::vector<UIWindow*>& windows, const char* window, ImGuiID id,
                       const std::vector<float>& mouseXs)
{
    ImGuiIO& io = ImGui::GetIO();
    // The press lands below the windows, on nothing; the item then takes it as its own, as a press
    // on it would (the drag reads only the mouse's x).
    io.MousePos = ImVec2(mouseXs.empty() ? 0.0f : mouseXs[0], 795.0f);
    io.MouseDown[0] = true;
    Frame(shell, windows);
    ImGui::SetActiveID(id, ImGui::FindWindowByName(window));
    context->ActiveIdSource = ImGuiInputSource_Mouse;
    for (float x : mouseXs)
    {
        io.MousePos.x = x;
        Frame(shell, windows);
    }
    io.MouseDown[0] = false;
    Frame(shell, windows);
    Frame(shell, windows);
}

void ImGuiFrames::SetHeaderOpen(const char* window, const char* header, bool open)
{
    ImGuiWindow* imguiWindow = ImGui::FindWindowByName(window);
    ASSERT_NE(imguiWindow, nullptr) << window;
    imguiWindow->StateStorage.SetInt(ItemId(window, {header}), open ? 1 : 0);
}

bool ImGuiFrames::IsShown(const char* window)
{
    const ImGuiWindow* imguiWindow = ImGui::FindWindowByName(window);
    return imguiWindow && imguiWindow->Active;
}
