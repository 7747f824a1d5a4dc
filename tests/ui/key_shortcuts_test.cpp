/*
 * Follows key events from queue to effect. One test maps single events to shortcuts through a
 * table, and two others feed events into a WindowContext, call HandleShortcuts and read the first
 * layer's name to tell which undo snapshot is in place. Those two need the Edit calls first, since
 * undo has nothing to step back to without recorded states. The last test fills a bare
 * KeyEventQueue past its bound.
 */
#include "ui/key_shortcuts.h"
#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"

#include "support/capture.h"
#include "support/ui/window_context_peer.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
constexpr int kCtrl = GLFW_MOD_CONTROL;
constexpr int kCtrlShift = GLFW_MOD_CONTROL | GLFW_MOD_SHIFT;

// A scene without layers gives an empty string, so an undo that goes too far fails the comparison
// instead of reading past the end of the vector.
std::string LayerName(const FrameContext& frame)
{
    return frame.sceneDesc.layers.empty() ? "" : frame.sceneDesc.layers[0].name;
}

// The state is recorded after the rename, so each call leaves one snapshot under its own name:
// after "first", "second" and "third", one undo shows "second".
void Edit(WindowContext& context, const std::string& name)
{
    FrameContext& frame = context.frame;
    frame.sceneDesc.layers.resize(1);
    frame.sceneDesc.layers[0].name = name;
    context.ui.PushUndoHistory(frame);
}

// Pushes straight into keyEvents, so the next HandleShortcuts sees the event without any TakeFrame
// on the input queue. Tests of the order between mouse and keys must use the peer's Route calls
// instead.
void Key(WindowContext& context, int key, int action, int mods)
{
    context.ui.keyEvents.Push(KeyEvent{key, action, mods});
}
} // namespace

TEST(KeyShortcuts, EventsChooseTheirShortcut)
{
    struct Case
    {
        int key;
        int action;
        int mods;
        EShortcut shortcut;
    };
    const Case cases[] = {
        {GLFW_KEY_N, GLFW_PRESS, kCtrl, EShortcut::NewScene},
        {GLFW_KEY_O, GLFW_PRESS, kCtrl, EShortcut::OpenScene},
        {GLFW_KEY_S, GLFW_PRESS, kCtrl, EShortcut::SaveScene},
        {GLFW_KEY_S, GLFW_PRESS, kCtrlShift, EShortcut::SaveSceneAs},
        {GLFW_KEY_E, GLFW_PRESS, kCtrl, EShortcut::ExportPng},
        {GLFW_KEY_E, GLFW_PRESS, kCtrlShift, EShortcut::ExportGltf},
        {GLFW_KEY_Z, GLFW_PRESS, kCtrl, EShortcut::Undo},
        {GLFW_KEY_Z, GLFW_PRESS, kCtrlShift, EShortcut::Redo},
        // Held keys repeat undo and redo, never a file dialog.
        {GLFW_KEY_Z, GLFW_REPEAT, kCtrl, EShortcut::Undo},
        {GLFW_KEY_Z, GLFW_REPEAT, kCtrlShift, EShortcut::Redo},
        {GLFW_KEY_N, GLFW_REPEAT, kCtrl, EShortcut::None},
        {GLFW_KEY_O, GLFW_REPEAT, kCtrl, EShortcut::None},
        {GLFW_KEY_S, GLFW_REPEAT, kCtrl, EShortcut::None},
        {GLFW_KEY_S, GLFW_REPEAT, kCtrlShift, EShortcut::None},
        {GLFW_KEY_E, GLFW_REPEAT, kCtrl, EShortcut::None},
        {GLFW_KEY_E, GLFW_REPEAT, kCtrlShift, EShortcut::None},
        // Releases, keys without Ctrl and other keys do nothing.
        {GLFW_KEY_S, GLFW_RELEASE, kCtrl, EShortcut::None},
        {GLFW_KEY_S, GLFW_PRESS, 0, EShortcut::None},
        {GLFW_KEY_Z, GLFW_PRESS, GLFW_MOD_SHIFT, EShortcut::None},
        {GLFW_KEY_X, GLFW_PRESS, kCtrl, EShortcut::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutFor(KeyEvent{c.key, c.action, c.mods}), c.shortcut)
            << c.key << " " << c.action << " " << c.mods;
}

// However long the frame, each press that happened in it runs its shortcut once, in order, and the
// modifiers count as they were at that press.
TEST(KeyShortcuts, EveryPressOfALongFrameRunsOnceInOrder)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    Edit(context, "first");
    Edit(context, "second");
    Edit(context, "third");

    // A tap: press and release between two frames.
    Key(context, GLFW_KEY_Z, GLFW_PRESS, kCtrl);
    Key(context, GLFW_KEY_Z, GLFW_RELEASE, kCtrl);
    context.ui.HandleShortcuts(frame);
    EXPECT_EQ(LayerName(frame), "second");
    // Nothing was pushed since the last call, so the name must stay: a press left in the queue
    // would undo again and show "first".
    context.ui.HandleShortcuts(frame);
    EXPECT_EQ(LayerName(frame), "second");

    // Undo, redo, redo inside one frame.
    for (const int mods : {kCtrl, kCtrlShift, kCtrlShift})
    {
        Key(context, GLFW_KEY_Z, GLFW_PRESS, mods);
        Key(context, GLFW_KEY_Z, GLFW_RELEASE, mods);
    }
    // Starting at "second", the undo gives "first", the first redo "second" and the second redo
    // "third". All three run in this one call, each with the modifiers stored in its own event.
    context.ui.HandleShortcuts(frame);
    EXPECT_EQ(LayerName(frame), "third");
}

// A shortcut waits behind the input that came before it: Ctrl+Z right after a click, all between
// two frames, undoes once, in a frame that has taken the click's press and release.
TEST(KeyShortcuts, AShortcutWaitsBehindTheInputBeforeIt)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    Edit(context, "first");
    Edit(context, "second");
    Edit(context, "third");
    // These events go through the context's input queue, in the order a user would cause them:
    // click, Ctrl down, Z, Ctrl up. The Ctrl release carries no modifiers, yet Z must still count
    // as Ctrl+Z because its own press stored kCtrl.
    WindowContextTestPeer::RouteMouseButton(context, nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, 5.0, 5.0);
    WindowContextTestPeer::RouteMouseButton(context, nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, 5.0, 5.0);
    WindowContextTestPeer::RouteKey(context, GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, kCtrl);
    WindowContextTestPeer::RouteKey(context, GLFW_KEY_Z, GLFW_PRESS, kCtrl);
    WindowContextTestPeer::RouteKey(context, GLFW_KEY_Z, GLFW_RELEASE, kCtrl);
    WindowContextTestPeer::RouteKey(context, GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, 0);
    InputState state;
    bool pressed = false;
    bool clicked = false;
    // Each pass stands for one frame: take input, then handle shortcuts. The limit of 20 ends the
    // test with a failure rather than a hang if the queue never drains.
    for (int i = 0; i < 20 && context.ui.input.HasPending(); ++i)
    {
        context.ui.input.TakeFrame(state);
        pressed = pressed || state.buttons[0];
        // Turns true only in a pass where the button is up after an earlier pass saw it down, so a
        // press and release merged into one frame would not count as a click.
        clicked = clicked || (pressed && !state.buttons[0]);
        context.ui.HandleShortcuts(frame);
        EXPECT_TRUE(clicked || LayerName(frame) == "third") << "undone before the click ended, frame " << i;
    }
    // One more call with no new input shows that the undo ran once: a repeat would leave "first".
    context.ui.HandleShortcuts(frame);
    EXPECT_EQ(LayerName(frame), "second");
}

TEST(KeyShortcuts, QueueKeepsItsBound)
{
    LogCapture log;
    KeyEventQueue queue;
    // The index travels in mods, so the survivors can be told apart. With ten pushes too many, the
    // front must be 0 and the back kMaxEvents - 1: the newest events are dropped and the oldest
    // kept.
    for (size_t i = 0; i < KeyEventQueue::kMaxEvents + 10; ++i)
        queue.Push(KeyEvent{GLFW_KEY_A, GLFW_PRESS, static_cast<int>(i)});
    const std::vector<KeyEvent> events = queue.Take();
    ASSERT_EQ(events.size(), KeyEventQueue::kMaxEvents);
    EXPECT_EQ(events.front().mods, 0);
    EXPECT_EQ(events.back().mods, static_cast<int>(KeyEventQueue::kMaxEvents) - 1);
    EXPECT_NE(log.Text().find("key events"), std::string::npos) << log.Text();
    // Taking the events also empties the queue, so none of them is handed out twice.
    EXPECT_TRUE(queue.Take().empty());
}
