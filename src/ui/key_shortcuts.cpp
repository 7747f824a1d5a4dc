/*
 * Maps Ctrl key events to shortcuts and holds key events until the interface's input has caught up
 * with them. Push stores each event with a count, and Take hands out those whose count has been
 * reached; ShortcutFor keeps no state and judges each event by itself.
 */
#include "ui/key_shortcuts.h"

#include "core/log.h"

#include <GLFW/glfw3.h>

#include <cstddef>

EShortcut ShortcutFor(const KeyEvent& event)
{
    // Only the Control bit is required, so further modifiers such as Alt don't stop a shortcut.
    // Releases give None.
    if ((event.mods & GLFW_MOD_CONTROL) == 0 || (event.action != GLFW_PRESS && event.action != GLFW_REPEAT))
        return EShortcut::None;
    const bool shift = (event.mods & GLFW_MOD_SHIFT) != 0;
    const bool press = event.action == GLFW_PRESS;
    switch (event.key)
    {
    case GLFW_KEY_N:
        return press ? EShortcut::NewScene : EShortcut::None;
    case GLFW_KEY_O:
        return press ? EShortcut::OpenScene : EShortcut::None;
    case GLFW_KEY_S:
        return !press ? EShortcut::None : shift ? EShortcut::SaveSceneAs : EShortcut::SaveScene;
    case GLFW_KEY_E:
        return !press ? EShortcut::None : shift ? EShortcut::ExportGltf : EShortcut::ExportPng;
    case GLFW_KEY_Z:
        return shift ? EShortcut::Redo : EShortcut::Undo;
    default:
        return EShortcut::None;
    }
}

void KeyEventQueue::Push(const KeyEvent& event, uint64_t after)
{
    if (events.size() >= kMaxEvents)
    {
        if (!overflowLogged)
            LOG_WARNING("More than %zu key events wait for a frame; the later ones are dropped\n", kMaxEvents);
        overflowLogged = true;
        return;
    }
    events.push_back(Waiting{event, after});
}

std::vector<KeyEvent> KeyEventQueue::Take(uint64_t taken)
{
    // Pushed in order of their counts, so the due ones come first.
    size_t due = 0;
    // With counts 3, 3, 7 and taken = 5, due ends at 2 and the third event stays. A smaller count
    // behind a larger one would wait with it.
    while (due < events.size() && events[due].after <= taken)
        ++due;
    std::vector<KeyEvent> out;
    out.reserve(due);
    for (size_t i = 0; i < due; ++i)
        out.push_back(events[i].event);
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(due));
    // Taking even one event makes room, so the next overflow is logged anew.
    if (due > 0)
        overflowLogged = false;
    return out;
}
