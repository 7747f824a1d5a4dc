#pragma once

#include <cstddef>
#include <vector>

// A key event as the window's key callback gives it: GLFW key, action and modifier bits.
struct KeyEvent
{
    int key = 0;
    int action = 0;
    int mods = 0;
};

enum class EShortcut
{
    None,
    NewScene,
    OpenScene,
    SaveScene,
    SaveSceneAs,
    ExportPng,
    ExportGltf,
    Undo,
    Redo,
};

// The shortcut of a key event: Ctrl with N, O, S, E or Z, Shift choosing Save As, glTF export and
// Redo, with the modifiers held at that event. Undo and Redo also repeat while their key is held;
// the file actions fire on the press alone, so that holding the keys opens one dialog.
EShortcut ShortcutFor(const KeyEvent& event);

// The window's key events from one frame to the next, in order, so that a press and its release
// inside one long frame are both seen. Main thread (the key callback runs inside the event poll).
// Holds at most kMaxEvents; later ones are dropped, with a log line, until the next Take.
class KeyEventQueue
{
public:
    static constexpr size_t kMaxEvents = 256;

    void Push(const KeyEvent& event);
    // The events since the last Take, oldest first; the queue is empty afterwards.
    std::vector<KeyEvent> Take();

private:
    std::vector<KeyEvent> events;
    bool overflowLogged = false;
};
