#pragma once

#include <string>

// What the user should know of without being stopped (a failed update check, which the user did
// not start; undo states dropped): one line at the end of the menu bar, shown until dismissed.
// Main thread only.
class StatusLine
{
public:
    // Shows the text in place of the one shown, and logs it.
    void Show(const std::string& text);
    // Inside the menu bar: the text and the button that dismisses it; nothing without a text.
    void Draw();
    // Empty for none.
    const std::string& Text() const { return text; }
    void Clear() { text.clear(); }

private:
    std::string text;
};
