#include "ui/input_queue.h"
#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"

#include "imgui_frame.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

namespace
{
InputEvent Move(float x, float y) { return InputEvent{EInputEvent::Move, 0, false, x, y}; }
InputEvent Button(bool down) { return InputEvent{EInputEvent::Button, 0, down}; }
InputEvent Key(int key, bool down) { return InputEvent{EInputEvent::Key, key, down}; }
InputEvent Character(char c) { return InputEvent{EInputEvent::Character, c}; }
InputEvent Wheel(float y) { return InputEvent{EInputEvent::Wheel, 0, false, 0.0f, y}; }

// What a frame sees: the pointer, the left button, keys A and Enter, the wheel and the text.
std::string Describe(const InputState& state)
{
    std::string text =
        std::to_string(static_cast<int>(state.mouseX)) + "," + std::to_string(static_cast<int>(state.mouseY));
    text += state.buttons[0] ? " B" : " b";
    text += state.keys[GLFW_KEY_A] ? "A" : "a";
    text += state.keys[GLFW_KEY_ENTER] ? "E" : "e";
    if (state.wheelY != 0.0f)
        text += " w" + std::to_string(static_cast<int>(state.wheelY));
    if (!state.characters.empty())
    {
        text += " '";
        for (unsigned c : state.characters)
            text += static_cast<char>(c);
        text += "'";
    }
    return text;
}
} // namespace

// Each frame takes the events up to the first that must wait: every press is down in one frame
// and up in a later one, a press comes a frame after the move that brought the pointer there, the
// moves of a drag come between its press and release, and characters keep their order.
TEST(InputQueue, EachFrameTakesWhatItCanAndLeavesTheRestInOrder)
{
    struct Case
    {
        const char* label;
        std::vector<InputEvent> events;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"click where the pointer rests", {Button(true), Button(false)}, {"5,5 Bae", "5,5 bae"}},
        {"tap where the pointer was not", {Move(9, 9), Button(true), Button(false)}, {"9,9 bae", "9,9 Bae", "9,9 bae"}},
        {"flick", {Button(true), Move(6, 6), Move(7, 7), Move(8, 8), Button(false)}, {"5,5 Bae", "8,8 Bae", "8,8 bae"}},
        {"two clicks",
         {Button(true), Button(false), Button(true), Button(false)},
         {"5,5 Bae", "5,5 bae", "5,5 Bae", "5,5 bae"}},
        {"key tap", {Key(GLFW_KEY_ENTER, true), Key(GLFW_KEY_ENTER, false)}, {"5,5 baE", "5,5 bae"}},
        {"two keys at once",
         {Key(GLFW_KEY_A, true), Key(GLFW_KEY_ENTER, true), Key(GLFW_KEY_A, false), Key(GLFW_KEY_ENTER, false)},
         {"5,5 bAE", "5,5 bae"}},
        {"typed then Enter",
         {Character('0'), Character('.'), Character('3'), Key(GLFW_KEY_ENTER, true), Key(GLFW_KEY_ENTER, false)},
         {"5,5 bae '0.3'", "5,5 baE", "5,5 bae"}},
        {"a held key's repeats",
         {Key(GLFW_KEY_A, true), Key(GLFW_KEY_A, true), Key(GLFW_KEY_A, false)},
         {"5,5 bAe", "5,5 bae"}},
        {"wheel then move", {Wheel(2), Wheel(1), Move(6, 6)}, {"5,5 bae w3", "6,6 bae"}},
        {"focus lost",
         {Button(true), Key(GLFW_KEY_A, true), InputEvent{EInputEvent::FocusLost}},
         {"5,5 Bae", "5,5 bae"}},
    };
    for (const Case& c : cases)
    {
        InputQueue queue;
        InputState state;
        queue.Push(Move(5, 5));
        queue.TakeFrame(state);
        for (const InputEvent& event : c.events)
            queue.Push(event);
        std::vector<std::string> frames;
        for (size_t i = 0; i < 2 * c.events.size() && queue.HasPending(); ++i)
        {
            queue.TakeFrame(state);
            frames.push_back(Describe(state));
        }
        EXPECT_FALSE(queue.HasPending()) << c.label;
        EXPECT_EQ(frames, c.frames) << c.label;
    }
}

namespace
{
// The kinds of event by their letters, in EInputEvent's order: move, button, wheel, key, character,
// focus lost.
constexpr char kKindLetters[] = "MBWKCF";
constexpr EInputEvent kKinds[] = {EInputEvent::Move, EInputEvent::Button,    EInputEvent::Wheel,
                                  EInputEvent::Key,  EInputEvent::Character, EInputEvent::FocusLost};

// "B/M": a button waits behind a move; "B/B=": behind a change of the same button.
std::string Rule(EInputEvent event, EInputEvent behind, bool sameCode)
{
    return std::string(1, kKindLetters[static_cast<int>(event)]) + "/" + kKindLetters[static_cast<int>(behind)] +
           (sameCode ? "=" : "");
}

// A change of the kind after the first frame (the pointer at 5,5, nothing held); the second of a
// frame is of the same key or button as the first, or of another.
InputEvent Change(EInputEvent kind, bool second, bool sameCode)
{
    switch (kind)
    {
    case EInputEvent::Move:
        return second ? Move(12, 12) : Move(9, 9);
    case EInputEvent::Button:
        return !second ? Button(true) : sameCode ? Button(false) : InputEvent{EInputEvent::Button, 1, true};
    case EInputEvent::Wheel:
        return Wheel(1);
    case EInputEvent::Key:
        return !second ? Key(GLFW_KEY_A, true) : sameCode ? Key(GLFW_KEY_A, false) : Key(GLFW_KEY_ENTER, true);
    case EInputEvent::Character:
        return Character('x');
    case EInputEvent::FocusLost:
        break;
    }
    return InputEvent{EInputEvent::FocusLost};
}
} // namespace

// Each rule as a user meets it: the event before the "/" goes to the next frame when the frame took
// a change of the kind after it. The header's table holds these rules and no other, and every other
// pair of changes goes in one frame.
TEST(InputQueue, AnEventWaitsBehindTheChangesOfItsRulesAlone)
{
    const std::set<std::string> waits = {
        "M/B",  "M/W", "M/K", "M/C", // a move
        "B/B=", "B/M", "B/W",        // a button
        "W/M",  "W/B",               // a wheel turn
        "K/K=", "K/B", "K/C",        // a key
        "C/M",  "C/W", "C/B",        // a character
    };
    std::set<std::string> table;
    for (const InputWait& wait : kInputWaits)
        table.insert(Rule(wait.event, wait.behind, wait.sameCode));
    EXPECT_EQ(table, waits);

    for (const EInputEvent earlier : kKinds)
    {
        for (const EInputEvent later : kKinds)
        {
            const bool codes = earlier == later && (later == EInputEvent::Button || later == EInputEvent::Key);
            for (const bool sameCode : {false, true})
            {
                if (sameCode && !codes)
                    continue;
                InputQueue queue;
                InputState state;
                queue.Push(Move(5, 5));
                queue.TakeFrame(state);
                queue.Push(Change(earlier, false, sameCode));
                queue.Push(Change(later, true, sameCode));
                queue.TakeFrame(state);
                const std::string rule = Rule(later, earlier, sameCode);
                EXPECT_EQ(queue.HasPending(), waits.count(rule) == 1) << rule;
            }
        }
    }
}

// A burst past the bound keeps its first events, in order, and the queue takes new ones once a
// frame has taken some.
TEST(InputQueue, AFloodIsBounded)
{
    InputQueue queue;
    InputState state;
    for (size_t i = 0; i < InputQueue::kMaxEvents + 100; ++i)
        queue.Push(Character('a'));
    queue.TakeFrame(state);
    EXPECT_EQ(state.characters.size(), InputQueue::kMaxEvents);
    EXPECT_FALSE(queue.HasPending());
    queue.Push(Character('b'));
    queue.TakeFrame(state);
    EXPECT_EQ(state.characters, std::vector<unsigned>{'b'});
}

// Two keys typed in turn for longer than the bound holds, arriving while the frames take them (a
// key at a time, slower than they are taken, so nothing overflows): every press is down in a frame
// of its own and every character comes once, in order, however often the queue makes room.
TEST(InputQueue, ALongBurstOfAlternatingKeysIsTakenWhole)
{
    constexpr size_t kPresses = 3 * InputQueue::kMaxEvents;
    std::vector<InputEvent> burst;
    std::string expected;
    for (size_t i = 0; i < kPresses; ++i)
    {
        const bool a = i % 2 == 0;
        const int key = a ? GLFW_KEY_A : GLFW_KEY_B;
        burst.push_back(Key(key, true));
        burst.push_back(Character(a ? 'a' : 'b'));
        burst.push_back(Key(key, false));
        expected += a ? 'a' : 'b';
    }
    InputQueue queue;
    InputState state;
    size_t pushed = 0;
    for (; pushed + 1 < InputQueue::kMaxEvents; ++pushed)
        queue.Push(burst[pushed]);
    std::string typed;
    size_t pressesA = 0;
    size_t pressesB = 0;
    bool downA = false;
    bool downB = false;
    for (size_t frame = 0; frame < 2 * burst.size() && (pushed < burst.size() || queue.HasPending()); ++frame)
    {
        if (pushed < burst.size())
            queue.Push(burst[pushed++]);
        queue.TakeFrame(state);
        pressesA += state.keys[GLFW_KEY_A] && !downA;
        pressesB += state.keys[GLFW_KEY_B] && !downB;
        downA = state.keys[GLFW_KEY_A];
        downB = state.keys[GLFW_KEY_B];
        for (unsigned c : state.characters)
            typed += static_cast<char>(c);
    }
    EXPECT_FALSE(queue.HasPending());
    EXPECT_EQ(pressesA, kPresses / 2);
    EXPECT_EQ(pressesB, kPresses / 2);
    EXPECT_EQ(typed.size(), expected.size());
    EXPECT_TRUE(typed == expected) << "the typed text differs from the " << expected.size() << " characters typed";
}

namespace
{
// Frames of a slider and the program's menu bar, with Dear ImGui fed from the interface's queue
// as the program feeds it: the window system's key numbers, the program's key map.
class QueuedFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
        Push({Move(1.0f, 700.0f)});
        Frame();
    }

    void Push(const std::vector<InputEvent>& events)
    {
        for (const InputEvent& event : events)
            context.ui.input.Push(event);
    }

    void Frame()
    {
        context.ui.FeedInput();
        ImGui::NewFrame();
        context.ui.MainMenuBar(frame);
        ImGui::SetNextWindowPos(ImVec2(0.0f, 100.0f));
        ImGui::SetNextWindowSize(ImVec2(400.0f, 200.0f));
        ImGui::Begin("values");
        ImGui::SliderFloat("aperture", &value, 0.0f, 1.0f);
        sliderCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2.0f,
                              (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2.0f);
        ImGui::End();
        ImGui::Render();
    }

    // Frames until the queue is taken, and one more.
    void Settle()
    {
        for (int i = 0; i < 100 && context.ui.input.HasPending(); ++i)
            Frame();
        Frame();
    }

    ImGuiFrames frames;
    WindowContext context;
    FrameContext& frame = context.frame;
    float value = 0.5f;
    ImVec2 sliderCentre;
};
} // namespace

// Ctrl+click on a slider, Ctrl+A, a typed value and Return, each press and its release arriving
// between two frames: the slider takes the typed value, not the one under the pointer.
TEST_F(QueuedFrames, AValueTypedIntoASliderIsCommittedByAReturnTap)
{
    Push({Move(sliderCentre.x + 90.0f, sliderCentre.y)});
    Frame();
    Push({Key(GLFW_KEY_LEFT_CONTROL, true), Button(true), Button(false), Key(GLFW_KEY_LEFT_CONTROL, false)});
    Settle();
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    EXPECT_FLOAT_EQ(value, 0.5f);
    for (const float typed : {0.1f, 0.3f})
    {
        Push({Key(GLFW_KEY_LEFT_CONTROL, true), Key(GLFW_KEY_A, true), Key(GLFW_KEY_A, false),
              Key(GLFW_KEY_LEFT_CONTROL, false)});
        for (const char c : std::to_string(typed).substr(0, 3))
            Push({Key(GLFW_KEY_0, true), Character(c), Key(GLFW_KEY_0, false)});
        Settle();
        // The field takes the text as it is typed: a lost Ctrl+A would make it "0.10.3".
        EXPECT_FLOAT_EQ(value, typed) << typed;
    }
    Push({Key(GLFW_KEY_ENTER, true), Key(GLFW_KEY_ENTER, false)});
    Settle();
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    EXPECT_FLOAT_EQ(value, 0.3f);
}

// A click opens the File menu; Escape pressed and released between two frames closes it.
TEST_F(QueuedFrames, AnEscapeTapClosesTheOpenMenu)
{
    const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    ASSERT_NE(bar, nullptr);
    Push({Move(bar->Pos.x + 20.0f, bar->Pos.y + bar->Size.y / 2.0f)});
    Frame();
    Push({Button(true), Button(false)});
    Settle();
    ASSERT_TRUE(ImGuiFrames::IsShown("##Menu_00"));
    Push({Key(GLFW_KEY_ESCAPE, true), Key(GLFW_KEY_ESCAPE, false)});
    Settle();
    EXPECT_FALSE(ImGuiFrames::IsShown("##Menu_00"));
}

// Undo and Redo are greyed while there is nothing to go back or forward to: a greyed item takes no
// click, so the menu stays open; one that can restore a state takes it and closes the menu.
TEST_F(QueuedFrames, UndoAndRedoAreGreyedWithNothingToRestore)
{
    const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    ASSERT_NE(bar, nullptr);
    const float barY = bar->Pos.y + bar->Size.y / 2.0f;
    const float barX = bar->Pos.x;
    // Clicks the Edit menu's first or second item (its rows halve the menu's content); whether the
    // click was taken. The pointer first goes along the bar until Dear ImGui has it over the menu
    // (the File menu's label changes with the unsaved mark).
    const auto clickInEditMenu = [&](int row) {
        const ImGuiID edit = ImGuiFrames::ItemId("##MainMenuBar", {"##menubar", "Edit"});
        bool over = false;
        for (float x = barX + 2.0f; x < barX + 400.0f && !over; x += 4.0f)
        {
            Push({Move(x, barY)});
            Frame();
            over = ImGui::GetCurrentContext()->HoveredId == edit;
        }
        EXPECT_TRUE(over);
        Push({Button(true), Button(false)});
        Settle();
        const ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
        EXPECT_TRUE(menu && menu->Active);
        if (!menu)
            return false;
        const float top = menu->Pos.y + menu->WindowPadding.y;
        Push({Move(menu->Pos.x + menu->Size.x / 2.0f, top + menu->ContentSize.y * (0.25f + 0.5f * row))});
        Frame();
        Push({Button(true), Button(false)});
        Settle();
        const bool taken = !ImGuiFrames::IsShown("##Menu_00");
        if (!taken)
        {
            Push({Key(GLFW_KEY_ESCAPE, true), Key(GLFW_KEY_ESCAPE, false)});
            Settle();
        }
        return taken;
    };
    constexpr int kUndo = 0;
    constexpr int kRedo = 1;
    frame.sceneDesc.layers.resize(1);
    context.ui.PushUndoHistory(frame);
    EXPECT_FALSE(clickInEditMenu(kUndo)) << "nothing to undo at the start";
    EXPECT_FALSE(clickInEditMenu(kRedo));
    frame.sceneDesc.layers[0].name = "edited";
    context.ui.PushUndoHistory(frame);
    EXPECT_FALSE(clickInEditMenu(kRedo)) << "nothing to redo after an edit";
    EXPECT_TRUE(clickInEditMenu(kUndo));
    EXPECT_EQ(frame.sceneDesc.layers[0].name, "layer");
    EXPECT_FALSE(clickInEditMenu(kUndo)) << "back at the start";
    EXPECT_TRUE(clickInEditMenu(kRedo));
    EXPECT_EQ(frame.sceneDesc.layers[0].name, "edited");
}
