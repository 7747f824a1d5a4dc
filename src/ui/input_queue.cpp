#include "ui/input_queue.h"

#include "core/log.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

void InputQueue::Push(const InputEvent& event)
{
    if (event.type == EInputEvent::Move)
    {
        pointerKnown = true;
        pointerX = event.x;
        pointerY = event.y;
    }
    if (events.size() - first >= kMaxEvents)
    {
        if (!overflowLogged)
            LOG_WARNING("More than %zu input events wait for a frame; the later ones are dropped\n", kMaxEvents);
        overflowLogged = true;
        return;
    }
    events.push_back(event);
    ++pushed;
}

bool InputQueue::LastPointer(float& x, float& y) const
{
    x = pointerX;
    y = pointerY;
    return pointerKnown;
}

void InputQueue::TakeFrame(InputState& state)
{
    state.wheelX = 0.0f;
    state.wheelY = 0.0f;
    state.characters.clear();
    unsigned buttonsChanged = 0;
    std::vector<int> keysChanged;
    bool moved = false;
    bool wheeled = false;
    bool typed = false;
    const size_t start = first;
    for (; first < events.size(); ++first)
    {
        const InputEvent& event = events[first];
        if (event.type == EInputEvent::Move)
        {
            if (event.x == state.mouseX && event.y == state.mouseY)
                continue;
            if (buttonsChanged != 0 || wheeled || !keysChanged.empty() || typed)
                break;
            state.mouseX = event.x;
            state.mouseY = event.y;
            moved = true;
        }
        else if (event.type == EInputEvent::Button)
        {
            if (event.code < 0 || event.code >= InputState::kButtons || state.buttons[event.code] == event.down)
                continue;
            const unsigned bit = 1u << event.code;
            if ((buttonsChanged & bit) != 0 || moved || wheeled)
                break;
            state.buttons[event.code] = event.down;
            buttonsChanged |= bit;
        }
        else if (event.type == EInputEvent::Wheel)
        {
            if (moved || buttonsChanged != 0)
                break;
            state.wheelX += event.x;
            state.wheelY += event.y;
            wheeled = true;
        }
        else if (event.type == EInputEvent::Key)
        {
            if (event.code < 0 || event.code >= InputState::kKeys || state.keys[event.code] == event.down)
                continue;
            if (typed || buttonsChanged != 0 ||
                std::find(keysChanged.begin(), keysChanged.end(), event.code) != keysChanged.end())
                break;
            state.keys[event.code] = event.down;
            keysChanged.push_back(event.code);
        }
        else if (event.type == EInputEvent::Character)
        {
            if (moved || wheeled || buttonsChanged != 0)
                break;
            state.characters.push_back(static_cast<unsigned>(event.code));
            typed = true;
        }
        else
        {
            std::fill(std::begin(state.buttons), std::end(state.buttons), false);
            std::fill(std::begin(state.keys), std::end(state.keys), false);
        }
    }
    taken += first - start;
    if (first == events.size())
    {
        events.clear();
        first = 0;
        overflowLogged = false;
    }
    else if (first >= kMaxEvents)
    {
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(first));
        first = 0;
    }
}
