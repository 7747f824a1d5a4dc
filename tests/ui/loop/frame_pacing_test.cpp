#include "ui/loop/frame_pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace
{
// Plays a timeline on the pacing, "input 0.1, wake 0.3": what the loop told it and when, in seconds
// from a start at 100 on the loop's clock. "woken" is a wait of five seconds that ended after one,
// "timed out" one that ran its whole five seconds; "frame" is the end of a frame that changed
// nothing, "drawn" of one that drew something new or that the interface asked to follow.
void Play(FramePacing& pacing, const std::string& timeline, double start)
{
    std::istringstream events(timeline);
    std::string event;
    while (std::getline(events, event, ','))
    {
        const size_t at = event.find_last_of(' ');
        ASSERT_NE(at, std::string::npos) << event;
        const std::string kind = event.substr(event.find_first_not_of(' '), at - event.find_first_not_of(' '));
        const double now = start + std::stod(event.substr(at + 1));
        if (kind == "input")
            pacing.SettleAfterInput(now);
        else if (kind == "wake")
            pacing.SettleAfterWake(now);
        else if (kind == "woken")
            pacing.Waited(1.0, 5.0, now);
        else if (kind == "timed out")
            pacing.Waited(5.0, 5.0, now);
        else if (kind == "frame")
            pacing.FrameEnded(false);
        else if (kind == "drawn")
            pacing.FrameEnded(true);
        else
            FAIL() << "unknown event " << event;
    }
}

// What the pacing answers at that time: whether frames settle, and the trace budget in whole
// milliseconds with the tracer on the window's context and on one of its own.
std::string Describe(const std::string& timeline, double ask)
{
    std::string text;
    for (const bool apart : {false, true})
    {
        FramePacing pacing;
        pacing.SetTracerApart(apart);
        Play(pacing, timeline, 100.0);
        if (!apart)
            text = pacing.Settling(100.0 + ask) ? "settles" : "rests";
        text += ", " + std::to_string(static_cast<int>(std::lround(pacing.TraceBudget(100.0 + ask) * 1000.0))) + " ms";
    }
    return text;
}
} // namespace

// Each timeline as the loop lives it: an input settles the frames, the one that takes it and the
// one after it however long they take, each frame that drew something new is followed by another,
// and the loop rests only after a frame that changed nothing, a quarter second after the input at
// the earliest. Its budget stays at 25 ms for that quarter second; then it grows by the time
// rested, up to a step at rest: 50 ms on the window's context, 200 ms on the tracer's own. A wake
// settles frames too, but leaves the budget where the last input put it.
TEST(FramePacing, TimelinesOfInputsAndWakes)
{
    struct Case
    {
        const char* label;
        const char* timeline;
        double ask;
        const char* answer;
    };
    const Case cases[] = {
        {"nothing yet", "", 0.0, "rests, 50 ms, 200 ms"},
        {"an input", "input 0", 0.1, "settles, 25 ms, 25 ms"},
        {"its frames done, the quarter second not", "input 0, frame 0.01, frame 0.02", 0.249, "settles, 25 ms, 25 ms"},
        {"its settling ended", "input 0, frame 0.01, frame 0.02", 0.25, "rests, 25 ms, 25 ms"},
        {"the budget grows by the time rested", "input 0, frame 0.01, frame 0.02", 0.26, "rests, 35 ms, 35 ms"},
        {"grown in full on the window's context", "input 0, frame 0.01, frame 0.02", 0.3, "rests, 50 ms, 75 ms"},
        {"grown in full", "input 0, frame 0.01, frame 0.02", 0.5, "rests, 50 ms, 200 ms"},
        {"long after", "input 0, frame 0.01, frame 0.02", 60.0, "rests, 50 ms, 200 ms"},
        {"its frames are owed past the quarter second", "input 0", 60.0, "settles, 50 ms, 200 ms"},
        {"the frame that took it changed nothing", "input 0, frame 0.9", 1.0, "settles, 50 ms, 200 ms"},
        {"a frame outlasts the settling and changes what is drawn", "input 0, frame 0.01, drawn 0.9", 1.0,
         "settles, 50 ms, 200 ms"},
        {"its follow-up changed nothing", "input 0, frame 0.01, drawn 0.9, frame 1", 1.1, "rests, 50 ms, 200 ms"},
        {"every changed frame is followed", "input 0, drawn 1, drawn 2, drawn 3", 4.0, "settles, 50 ms, 200 ms"},
        {"a wake", "wake 0", 0.1, "settles, 50 ms, 200 ms"},
        {"a wake's frames owed", "wake 0, frame 0.3", 0.4, "settles, 50 ms, 200 ms"},
        {"a wake's settling ended", "wake 0, frame 0.01, frame 0.02", 0.3, "rests, 50 ms, 200 ms"},
        {"a wake while the budget grows", "input 0, frame 0.01, frame 0.02, wake 0.255", 0.26, "settles, 35 ms, 35 ms"},
        {"an input after a wake", "wake 0, input 0.1", 0.2, "settles, 25 ms, 25 ms"},
        {"a later input starts again", "input 0, frame 0.01, frame 0.02, input 1", 1.1, "settles, 25 ms, 25 ms"},
        {"a wait woken early", "woken 0", 0.1, "settles, 50 ms, 200 ms"},
        {"a wait that timed out", "timed out 0", 0.1, "rests, 50 ms, 200 ms"},
        {"a frame after it that drew something new", "timed out 0, drawn 0.01", 0.1, "settles, 50 ms, 200 ms"},
        {"a wait woken while an input settles", "input 0, frame 0.01, frame 0.02, woken 0.1", 0.26,
         "settles, 35 ms, 35 ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(c.timeline, c.ask), c.answer) << c.label;
}

// How long the loop waits: five seconds for an event at rest, 0.4 s while a caret blinks; the tracer
// is stepped between frames for a second at rest, up to the next frame while frames are due, and
// waited for 2 ms between looks for events; after a frame whose swap did not wait for the display,
// the rest of the display's period.
TEST(FramePacing, WaitsAndSleeps)
{
    const FramePacing pacing;
    EXPECT_EQ(pacing.WaitTimeout(false), 5.0);
    EXPECT_EQ(pacing.WaitTimeout(true), 0.4);
    EXPECT_EQ(pacing.StepsUntil(10.0, false, 0.016), 11.0);
    EXPECT_EQ(pacing.StepsUntil(10.0, true, 0.016), 10.016);
    EXPECT_EQ(pacing.TracerWaitSeconds(), 0.002);

    struct Case
    {
        const char* label;
        double frameMs;
        double swapMs;
        double sleepMs;
    };
    const double period = 0.020;
    const Case cases[] = {
        {"a virtual display's swap", 5.0, 0.1, 15.0},
        {"a swap that waited", 5.0, 5.0, 0.0},
        {"a swap just short of waiting", 5.0, 4.9, 15.0},
        {"a frame as long as the period", 20.0, 0.1, 0.0},
        {"a longer frame", 35.0, 0.1, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(pacing.SleepAfterFrame(c.frameMs / 1000.0, c.swapMs / 1000.0, period) * 1000.0, c.sleepMs, 1e-9)
            << c.label;
}
