#pragma once

#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"
#include "ui/widgets/ui_window.h"

#include <imgui.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

// Dear ImGui frames without a GL back end: a context with the default font built in memory, a
// 1400 x 800 display, and the windows under test drawn each frame side by side at a fixed size
// (windowSize) large enough that every control is visible. Clicks and typing go through Dear
// ImGui's navigation requests, addressed by the item's id, so no pixel positions are involved.
class ImGuiFrames
{
public:
    ImGuiFrames();
    ~ImGuiFrames();
    ImGuiFrames(const ImGuiFrames&) = delete;
    ImGuiFrames& operator=(const ImGuiFrames&) = delete;

    // One part of an id path: a text label (or PushID text) or a PushID integer.
    using IdPart = std::variant<const char*, int>;
    // The id of the item reached from the window's name through the parts, as Dear ImGui hashes it.
    static ImGuiID ItemId(const char* window, std::initializer_list<IdPart> parts);
    // The id of an icon button (see IconButton) within the scope the parts reach.
    static ImGuiID IconButtonId(const char* window, std::initializer_list<IdPart> parts, const FrameContext& frame,
                                int icon);
    // The id of the item of a combo's open list: of a StringCombo by its text, of Dear ImGui's
    // own combo by its position and text.
    static ImGuiID ComboItemId(const char* label);
    static ImGuiID IndexedComboItemId(int index, const char* label);
    // The id of the entry of a list box, given the list box's id path within the window.
    static ImGuiID ListBoxItemId(const char* window, std::initializer_list<IdPart> listBox, int index,
                                 const char* label);

    // One frame: the file dialog's end, a waiting drop and the popups, every window drawn, then the frame's undo
    // recording, as the user interface's update does them, and the requests the loop takes after it. The request flags stay as the windows left them: tests clear them. Returns
    // the texts the frame showed (labels, previews, captions; not the hidden "##" ones), one item
    // a line, as Dear ImGui's text log gives them.
    std::string Frame(WindowContext& shell, const std::vector<UIWindow*>& windows);
    // The item is clicked in the next frame, which this call runs (with the frame after it, when the
    // item is still held). Returns the texts of the frame of the click.
    std::string Click(WindowContext& shell, const std::vector<UIWindow*>& windows, ImGuiID id);
    // Opens the combo and picks the item (nothing when it lists no such item).
    void Pick(WindowContext& shell, const std::vector<UIWindow*>& windows, ImGuiID combo, ImGuiID item);
    // Focuses the text field, replaces its text by the text, presses Enter and settles. False when
    // no such field took the focus (it was not drawn). The text arrives in one frame, or one
    // character a frame as a user types it.
    bool Type(WindowContext& shell, const std::vector<UIWindow*>& windows, ImGuiID id, const std::string& text,
              bool characterPerFrame = false);
    // Holds the left button on the item of the window and drags it: one frame per mouse x, then
    // the frame of the release.
    void Drag(WindowContext& shell, const std::vector<UIWindow*>& windows, const char* window, ImGuiID id,
              const std::vector<float>& mouseXs);
    // Opens (or closes) a collapsing header of the window for the coming frames.
    static void SetHeaderOpen(const char* window, const char* header, bool open);
    // Whether the window (a combo's list "##Combo_00" included) was drawn in the last frame.
    static bool IsShown(const char* window);

    // The size every window under test is drawn at.
    ImVec2 windowSize{700.0f, 790.0f};

    // Whether any frame since the last reset ended with the path tracer's restart requested; the
    // settings window assigns that flag every frame, so a typed edit shows it in one frame only.
    bool resetRenderSeen = false;

private:
    ImGuiContext* context = nullptr;
};
