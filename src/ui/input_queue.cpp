/*
 * Buffers the window's input events and replays them into an InputState one frame at a time. Push
 * appends at the back, and TakeFrame advances the index first over the vector, applying events
 * until one has to wait. The waiting rules are folded at compile time from kInputWaits into bit
 * masks, so that the test per event is one AND and, for keys and buttons, a look at the codes
 * already changed. TakeFrame needs the same InputState each frame, because it compares events with
 * what earlier frames left there.
 */
#include "ui/input_queue.h"

#include "core/log.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace
{
// FocusLost has to stay the last enumerator, since it sizes the arrays of Waits.
constexpr size_t kEventKinds = static_cast<size_t>(EInputEvent::FocusLost) + 1;

constexpr size_t KindOf(EInputEvent type) { return static_cast<size_t>(type); }
constexpr unsigned Bit(EInputEvent type) { return 1u << KindOf(type); }

// kInputWaits by the kind of the later event: the kinds of change it waits behind, and whether a
// change of its own key or button holds it back.
struct Waits
{
    // Bit k stands for the kind numbered k. Move waits behind Button, Wheel, Key and Character, so
    // its mask is 2 + 4 + 8 + 16 = 30.
    unsigned behind[kEventKinds] = {};
    bool behindSameCode[kEventKinds] = {};
};

constexpr Waits WaitsOfTheTable()
{
    Waits waits;
    for (const InputWait& wait : kInputWaits)
    {
        if (wait.sameCode)
            waits.behindSameCode[KindOf(wait.event)] = true;
        else
            waits.behind[KindOf(wait.event)] |= Bit(wait.behind);
    }
    return waits;
}

// behindSameCode keeps no kind to wait behind, so a sameCode row naming two different kinds would
// lose one; codeChanged knows only buttons and keys.
constexpr bool SameCodeRowsNameOneKind()
{
    for (const InputWait& wait : kInputWaits)
    {
        if (wait.sameCode &&
            (wait.event != wait.behind || (wait.event != EInputEvent::Button && wait.event != EInputEvent::Key)))
            return false;
    }
    return true;
}
static_assert(SameCodeRowsNameOneKind(), "a key or a button waits behind its own code only");

constexpr Waits kWaits = WaitsOfTheTable();

// A repeat of a held key, a button already in that state, a move to where the pointer is: taken,
// and never waiting.
bool ChangesNothing(const InputEvent& event, const InputState& state)
{
    switch (event.type)
    {
    case EInputEvent::Move:
        return event.x == state.mouseX && event.y == state.mouseY;
    case EInputEvent::Button:
        // A code out of range counts as no change, which keeps it from reaching the array writes
        // in Apply and the shift by code in TakeFrame.
        return event.code < 0 || event.code >= InputState::kButtons || state.buttons[event.code] == event.down;
    case EInputEvent::Key:
        return event.code < 0 || event.code >= InputState::kKeys || state.keys[event.code] == event.down;
    default:
        return false;
    }
}

void Apply(const InputEvent& event, InputState& state)
{
    switch (event.type)
    {
    case EInputEvent::Move:
        state.mouseX = event.x;
        state.mouseY = event.y;
        break;
    case EInputEvent::Button:
        state.buttons[event.code] = event.down;
        break;
    case EInputEvent::Wheel:
        // Turns add up, because several wheel events can fall in one frame.
        state.wheelX += event.x;
        state.wheelY += event.y;
        break;
    case EInputEvent::Key:
        state.keys[event.code] = event.down;
        break;
    case EInputEvent::Character:
        state.characters.push_back(static_cast<unsigned>(event.code));
        break;
    case EInputEvent::FocusLost:
        // The pointer, the wheel and the characters stay as they are.
        std::fill(std::begin(state.buttons), std::end(state.buttons), false);
        std::fill(std::begin(state.keys), std::end(state.keys), false);
        break;
    }
}
} // namespace

void InputQueue::Push(const InputEvent& event)
{
    // Recorded ahead of the capacity check, so LastPointer is right even when the move itself is
    // dropped.
    if (event.type == EInputEvent::Move)
    {
        pointerKnown = true;
        pointerX = event.x;
        pointerY = event.y;
    }
    // Entries before first are already taken but not yet erased, so they don't count against the
    // limit.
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
    // Wheel and characters belong to one frame and start empty; the pointer, buttons and keys
    // carry over.
    state.wheelX = 0.0f;
    state.wheelY = 0.0f;
    state.characters.clear();
    // What this frame has taken: the kinds of change, and which buttons and keys changed.
    unsigned changed = 0;
    unsigned buttonsChanged = 0;
    std::vector<int> keysChanged;
    const auto codeChanged = [&](const InputEvent& event) {
        if (event.type == EInputEvent::Button)
            return (buttonsChanged & (1u << event.code)) != 0;
        return event.type == EInputEvent::Key &&
               std::find(keysChanged.begin(), keysChanged.end(), event.code) != keysChanged.end();
    };
    const size_t start = first;
    for (; first < events.size(); ++first)
    {
        const InputEvent& event = events[first];
        // The state already holds this frame's earlier changes, so a repeat right after its press
        // is passed over here.
        if (ChangesNothing(event, state))
            continue;
        const size_t kind = KindOf(event.type);
        // For a press and release of one button in the queue, the press is applied and the release
        // stops the loop; the next call starts with empty masks and takes the release.
        if ((changed & kWaits.behind[kind]) != 0 || (kWaits.behindSameCode[kind] && codeChanged(event)))
            break;
        Apply(event, state);
        changed |= Bit(event.type);
        if (event.type == EInputEvent::Button)
            buttonsChanged |= 1u << event.code;
        else if (event.type == EInputEvent::Key)
            keysChanged.push_back(event.code);
    }
    // Events passed over count as taken too, otherwise Taken() would never catch up with Pushed().
    taken += first - start;
    if (first == events.size())
    {
        events.clear();
        first = 0;
        overflowLogged = false;
    }
    else if (first >= kMaxEvents)
    {
        // Erasing only after 4096 taken entries spares moving the rest each frame and keeps the
        // vector at 8191 entries or fewer.
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(first));
        first = 0;
    }
}
