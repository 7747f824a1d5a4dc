#pragma once

#include <functional>
#include <string>
#include <vector>

// The popups' bounds: the narrowest popup, what is kept free of the display's width, and the
// share of the display's height the text may take before it scrolls.
constexpr float kPopupMinWidth = 280.0f;
constexpr float kPopupMargin = 64.0f;
constexpr float kPopupMaxTextShare = 0.6f;

// A small modal popup: a title that is also its Dear ImGui identifier, a message and a row of
// buttons. Title, message and buttons are declared anew every frame; only the open request stays.
// Main thread only.
class UIPopup
{
public:
    struct Button
    {
        std::string label;
        std::function<void()> callback;
    };

    void SetTitle(const char* text) { title = text; }
    // The message followed by two line feeds.
    void SetMessage(const char* text);
    void AddButton(const char* label, std::function<void()> callback);
    // A button without action.
    void SetButton(const char* label);
    void Open() { open = true; }
    void Close() { open = false; }
    bool IsOpen() const { return open; }

    // Shows the popup while it is open (modal, centred, the first button focused), grown to its
    // text, which wraps to the display's width, and its buttons, which share one row inside it. A
    // clicked button closes the popup before its callback runs, so the callback may open it again.
    // The buttons are dropped afterwards, whether shown or not.
    void Draw();

    std::string title;
    std::string message;
    std::vector<Button> buttons;
    bool open = false;
};
