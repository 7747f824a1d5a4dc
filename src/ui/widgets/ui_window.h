#pragma once

class WindowFrame;

// Where the layout puts a window this frame: its top-left corner and size in screen units, and
// whether it is shown at all (a tab that is not the chosen one of its tab bar is not).
struct WindowPlacement
{
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool visible = true;
    // The layout draws a tab bar above it, so it has no title bar of its own either way.
    bool tabbed = false;
};

// One of the nine windows of the interface. The UI context sets each window's placement before
// drawing it; windows open their Dear ImGui window with Begin and close it with End, which keep it
// where the layout says, without a title bar, behind the overlays. Main thread only.
class UIWindow
{
public:
    explicit UIWindow(const char* name) : name(name) {}
    virtual ~UIWindow() = default;
    virtual void Draw(WindowFrame& frame) = 0;

    // ImGui::Begin at the placement, with the given extra window flags. False, without a Dear
    // ImGui window, when the window is hidden this frame; End is then a no-op. Pairs must not nest.
    bool Begin(int extraFlags = 0);
    void End();

    // The Dear ImGui window name.
    const char* name;
    WindowPlacement placement;

private:
    bool begun = false;
};
