#pragma once

// How the main loop paces its frames and the path tracer's steps between them, as one plain policy
// with no GL: when frames go on though nothing else is due, how long a render step may trace, how
// long the tracer is stepped between frames, and how long the loop waits for events or sleeps after
// a frame. The loop tells it of inputs and wakes and asks it; every time is the loop's clock, in
// seconds, handed in.
//
//     pacing.SetTracerApart(tracerHasItsOwnContext);   // once, at the start
//     pacing.SettleAfterInput(now);                      // an event's callback
//     if (!pacing.Settling(now) && nothing else)        // before a frame
//         ...
//     pacing.FrameEnded(drewSomethingNew || askedToFollow);   // at a frame's end
//         wait(pacing.WaitTimeout(caretBlinks)), pacing.Waited(waited, timeout, now);
//     input.budgetSeconds = pacing.TraceBudget(now);
//     until = pacing.StepsUntil(start, framesDue, displayPeriod);   // after the frame
//     while (now < until && nothing came)                // steps without an interface frame
//         the tracer's GL done within pacing.TracerWaitSeconds() ? step : take events;
//     sleep(pacing.SleepAfterFrame(frameSeconds, swapSeconds, displayPeriod));
//
// The rules, each a constant of frame_pacing.cpp:
// - After an input or a wake, frames settle: the frame that takes it and the one after it run,
//   and every frame that drew something new or that the interface asks to follow (a popup opened
//   or closed, an item taken or let go) is followed by another, however long it took; the loop
//   rests only after a frame that changed nothing, and not within a quarter of a second of the
//   input or wake (hover, a new scene show in the frames after it).
// - Only an input shortens the trace budget: a step traces 25 ms while the user works (a camera
//   move restarts the render within that), and the budget grows by the time rested since the
//   input's settling ended, up to the length of a step at rest. A wake keeps frames going with the
//   render at full speed.
// - A step at rest traces 50 ms when the tracer shares the window's context (the window's drawing
//   waits behind the step, so an input's frame comes within 100 ms), 200 ms when it has one of its
//   own (the window never waits for it, and a restart cuts it short).
// - Between frames the tracer is stepped whenever its GL work is done, without an interface frame
//   of its own: until the next frame is due while frames are due (the user works the window), for
//   up to a second at rest. The loop waits for the GL's work in slices of 2 ms and takes events
//   between them, so an input waits at most a slice for its frame, whatever the tracer does.
// - At rest the loop waits for events five seconds at most, or 0.4 s while a text field's caret
//   blinks; a wait that ends early (an event or a wake) settles frames.
// - A frame whose swap did not wait for the display (a virtual display) sleeps out the rest of
//   the display's period, so the loop does not run faster than the display shows.
class FramePacing
{
public:
    // Whether the tracer has a GL context of its own, which the window's drawing never waits for.
    void SetTracerApart(bool apart) { tracerApart = apart; }

    // An input arrived (a key, the pointer, a resize, a drop): frames settle, and the budget is
    // short while they do.
    void SettleAfterInput(double now);
    // Another thread's wake (a finished download, the denoise's end) or the end of a request:
    // frames settle, the budget stays as it is.
    void SettleAfterWake(double now);
    // Whether frames still settle after the last input or wake: one is owed, or the quarter second
    // after it has not passed.
    bool Settling(double now) const;
    // A frame ended; follow when it drew something new or the interface asks for the next frame
    // to show what this one did.
    void FrameEnded(bool follow);

    // Seconds of tracing a render step may spend now.
    double TraceBudget(double now) const;
    // Until when the tracer is stepped after a frame that started at `start`: the next frame's
    // time while frames are due, else the end of a while at rest.
    double StepsUntil(double start, bool framesDue, double displayPeriod) const;
    // The longest wait for the tracer's GL work between two looks for events.
    double TracerWaitSeconds() const;

    // The longest wait for an event while nothing is due.
    double WaitTimeout(bool caretBlinks) const;
    // Tells of a wait for events that took `waited` seconds of its `timeout`: one that ended early
    // was woken, and frames settle after it.
    void Waited(double waited, double timeout, double now);
    // Seconds to sleep after a frame that took frameSeconds, its swap swapSeconds, on a display
    // that refreshes every displayPeriod seconds.
    double SleepAfterFrame(double frameSeconds, double swapSeconds, double displayPeriod) const;

private:
    bool tracerApart = false;
    // Frames settle until this time, and those after the last input until the other.
    double settleUntil = 0.0;
    double inputSettleUntil = 0.0;
    // Frames due whatever the time: those after an input or wake, and the follow-ups.
    int framesOwed = 0;
};
