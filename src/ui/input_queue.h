#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The window's input as its callbacks give it, kept in order between frames and handed to the
// interface a frame at a time, so that nothing quick is lost in a long frame: a key or button
// pressed and released between two frames is down in one frame and up in a later one, a press is
// seen where the pointer was when it went down, the moves of a drag come between its press and its
// release, and typed characters keep their order.
//
// Use: the window's callbacks Push events; once a frame, before the interface's frame, TakeFrame
// moves what one frame can take into the state the interface reads: every event up to the first
// that waits behind a change this frame has taken already (kInputWaits). Events left over wait for
// the next frame (HasPending keeps the loop running for them). Main thread only.

enum class EInputEvent : uint8_t
{
    // The pointer moved to (x, y), window units; a pointer that left the window is at kNoPointer.
    Move,
    // A mouse button (code) went down or up.
    Button,
    // A wheel turned by (x, y).
    Wheel,
    // A key (code, the window library's key number) went down or up.
    Key,
    // A character (code, a Unicode code point) was typed.
    Character,
    // The window lost the keyboard: every key and button is up.
    FocusLost,
};

// One rule of the frames: an event of this kind waits for the next frame when this frame has taken
// a change of the kind behind before it (with sameCode, a change of its own key or button only).
struct InputWait
{
    EInputEvent event;
    EInputEvent behind;
    bool sameCode = false;
};

// Every rule, and TakeFrame applies no other; the rows without a note keep the pointer, the wheel
// and the text in their order. An event that changes nothing (a key's repeat, a press of a button
// already down, a move to where the pointer is) is passed over and never waits; a lost focus never
// waits, and nothing waits behind it.
constexpr InputWait kInputWaits[] = {
    {EInputEvent::Move, EInputEvent::Button}, // a drag's moves come between its press and release
    {EInputEvent::Move, EInputEvent::Wheel},  // the wheel turns where the pointer was
    {EInputEvent::Move, EInputEvent::Key},
    {EInputEvent::Move, EInputEvent::Character},
    {EInputEvent::Button, EInputEvent::Button, true}, // a press is down in one frame and up in a later one
    {EInputEvent::Button, EInputEvent::Move},         // a press is seen where the pointer went down
    {EInputEvent::Button, EInputEvent::Wheel},
    {EInputEvent::Wheel, EInputEvent::Move},
    {EInputEvent::Wheel, EInputEvent::Button},
    {EInputEvent::Key, EInputEvent::Key, true}, // as a button's; two keys may change together
    {EInputEvent::Key, EInputEvent::Button},    // the field a click chose gets it (Ctrl goes with a click)
    {EInputEvent::Key, EInputEvent::Character}, // the text is in before Enter acts on it
    {EInputEvent::Character, EInputEvent::Move},
    {EInputEvent::Character, EInputEvent::Wheel},
    {EInputEvent::Character, EInputEvent::Button}, // it goes to the field a click chose
};

struct InputEvent
{
    EInputEvent type = EInputEvent::Move;
    int code = 0;
    bool down = false;
    float x = 0.0f;
    float y = 0.0f;
};

// What the interface reads of the input in one frame.
struct InputState
{
    static constexpr int kButtons = 5;
    static constexpr int kKeys = 512;
    // Far outside any window: no pointer.
    static constexpr float kNoPointer = -3.0e38f;

    float mouseX = kNoPointer;
    float mouseY = kNoPointer;
    bool buttons[kButtons] = {};
    bool keys[kKeys] = {};
    // This frame's only: the wheel's turn and the characters typed.
    float wheelX = 0.0f;
    float wheelY = 0.0f;
    std::vector<unsigned> characters;
};

class InputQueue
{
public:
    // A burst past this waits in the window system's own queue no longer: later events are dropped,
    // with a log line, until a frame takes some.
    static constexpr size_t kMaxEvents = 4096;

    void Push(const InputEvent& event);
    // Moves this frame's events into the state: every event up to the first that waits behind a
    // change taken before it (kInputWaits).
    void TakeFrame(InputState& state);
    bool HasPending() const { return first < events.size(); }
    // How many events were pushed and how many taken so far (a dropped one counts in neither): the
    // n-th event pushed has been taken once Taken() is n or more.
    uint64_t Pushed() const { return pushed; }
    uint64_t Taken() const { return taken; }
    // Where the last Move put the pointer; false before any.
    bool LastPointer(float& x, float& y) const;

private:
    std::vector<InputEvent> events;
    size_t first = 0;
    uint64_t pushed = 0;
    uint64_t taken = 0;
    bool overflowLogged = false;
    bool pointerKnown = false;
    float pointerX = 0.0f;
    float pointerY = 0.0f;
};
