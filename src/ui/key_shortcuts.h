#pragma once

#include <cstddef>
#include <cstdint>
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
// inside one long frame are both seen. Each one waits behind the input that came before it: it is
// given the count of events the window had queued for the interface by then (see InputQueue), and
// is taken only once the interface has taken that many, so that Ctrl+S right after a click saves
// what the click changed. Main thread (the key callback runs inside the event poll). Holds at most
// kMaxEvents; later ones are dropped, with a log line, until some are taken.
class KeyEventQueue
{
public:
    static constexpr size_t kMaxEvents = 256;

    // The event, to be taken once the interface's input has taken `after` events.
    void Push(const KeyEvent& event, uint64_t after = 0);
    // The events due once the interface's input has taken that many, oldest first; the later ones
    // stay.
    std::vector<KeyEvent> Take(uint64_t taken = UINT64_MAX);

private:
    struct Waiting
    {
        KeyEvent event;
        uint64_t after = 0;
    };

    std::vector<Waiting> events;
    bool overflowLogged = false;
};
