#pragma once

// How the main loop paces its frames, as one plain policy with no GL: when frames go on though
// nothing else is due, how long a render step may trace, when steps at rest follow a frame, and
// how long the loop waits for events or sleeps after a frame. The loop tells it of inputs and
// wakes and asks it; every time is the loop's clock, in seconds, handed in.
//
//     pacing.SettleAfterInput(now);                 // an event's callback
//     if (!pacing.Settling(now) && nothing else)   // before a frame
//         wait(pacing.WaitTimeout(caretBlinks)), pacing.Waited(waited, timeout, now);
//     input.budgetSeconds = pacing.TraceBudget(now);
//     if (pacing.TracesAtRest(now))                 // after the frame: steps without interface
//         while (now < pacing.StepsAtRestUntil(start) && nothing came) step;
//     sleep(pacing.SleepAfterFrame(frameSeconds, swapSeconds, displayPeriod));
//
// The rules, each a constant of frame_pacing.cpp:
// - After an input or a wake, frames settle for a quarter of a second (hover, a popup, a new
//   scene show in the frames after it), then the loop rests.
// - Only an input shortens the trace budget: a step traces 25 ms while the user works (a frame
//   stays short), and the budget grows by the time rested since the input's settling ended, up to
//   the length of a step at rest. A wake keeps frames going with the render at full speed.
// - Once the budget has grown in full, steps of that length follow the frame without an interface
//   of their own for up to a second: the drawing and the swap, done once for many steps, then cost
//   the render little, and the loop takes events between the steps, so an input that arrives
//   during them waits at most one step for its frame.
// - At rest the loop waits for events five seconds at most, or 0.4 s while a text field's caret
//   blinks; a wait that ends early (an event or a wake) settles frames.
// - A frame whose swap did not wait for the display (a virtual display) sleeps out the rest of
//   the display's period, so the loop does not run faster than the display shows.
class FramePacing
{
public:
    // An input arrived (a key, the pointer, a resize, a drop): frames settle, and the budget is
    // short while they do.
    void SettleAfterInput(double now);
    // Another thread's wake (a finished download, the denoise's end) or the end of a request:
    // frames settle, the budget stays as it is.
    void SettleAfterWake(double now);
    // Whether frames still settle after the last input or wake.
    bool Settling(double now) const;

    // Seconds of tracing a render step may spend now.
    double TraceBudget(double now) const;
    // Whether no frames settle and the budget has grown in full, so that steps at rest follow a
    // frame.
    bool TracesAtRest(double now) const;
    // Until when steps at rest that follow a frame at `start` may go on.
    double StepsAtRestUntil(double start) const;

    // The longest wait for an event while nothing is due.
    double WaitTimeout(bool caretBlinks) const;
    // Tells of a wait for events that took `waited` seconds of its `timeout`: one that ended early
    // was woken, and frames settle after it.
    void Waited(double waited, double timeout, double now);
    // Seconds to sleep after a frame that took frameSeconds, its swap swapSeconds, on a display
    // that refreshes every displayPeriod seconds.
    double SleepAfterFrame(double frameSeconds, double swapSeconds, double displayPeriod) const;

private:
    // Frames settle until this time, and those after the last input until the other.
    double settleUntil = 0.0;
    double inputSettleUntil = 0.0;
};
