#include "ui/key_shortcuts.h"

#include "core/log.h"

#include <GLFW/glfw3.h>

#include <utility>

EShortcut ShortcutFor(const KeyEvent& event)
{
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

void KeyEventQueue::Push(const KeyEvent& event)
{
    if (events.size() >= kMaxEvents)
    {
        if (!overflowLogged)
            LOG_WARNING("More than %zu key events in one frame; the later ones are dropped\n", kMaxEvents);
        overflowLogged = true;
        return;
    }
    events.push_back(event);
}

std::vector<KeyEvent> KeyEventQueue::Take()
{
    overflowLogged = false;
    return std::exchange(events, {});
}
