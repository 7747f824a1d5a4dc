#include "ui/loop/frame_pacing.h"

#include <algorithm>

namespace
{
// After an input or a wake, frames go on this long so that the interface settles (hover, a
// button's new icon, a modal's dimming) before the loop rests again.
constexpr double kSettleSeconds = 0.25;
// The frames an input or a wake is owed whatever they take: the one that takes it, and the one
// that shows what it did (a button's new icon, a popup its action opened).
constexpr int kFramesAfterEvent = 2;
// Tracing per step while the user works the window: a camera move restarts the render within it,
// and a large tile goes in few pieces.
constexpr double kWorkStepSeconds = 0.025;
// Tracing per step at rest, on the window's context: the window's drawing waits behind the step,
// so it is short enough that an input's frame comes within 100 ms, long enough that the GL's
// threads waiting for each other at the end of each step cost the render little.
constexpr double kSharedRestStepSeconds = 0.05;
// The same on a context of the tracer's own, which no frame waits for and a restart cuts short
// (the tracer skips what it has yet to trace): long, since a software rasteriser's threads wait
// for each other at the end of each step about as long whatever its length, the longer the busier
// the machine.
constexpr double kApartRestStepSeconds = 0.2;
// How long the tracer is stepped between frames at rest; the progress bar moves once a frame.
constexpr double kStepsAtRestSeconds = 1.0;
// The wait for the tracer's GL between two looks for events: an input waits at most this long.
constexpr double kTracerWaitSeconds = 0.002;
// The longest rest without a frame, and the shorter one while a text field's caret blinks. Work
// beside the loop (a file dialog, downloads, the updater, the denoise) wakes it when it ends.
constexpr double kRestSeconds = 5.0;
constexpr double kCaretBlinkSeconds = 0.4;
// A swap that took at least this share of the display's period waited for it.
constexpr double kBlockingSwapShare = 0.25;
} // namespace

void FramePacing::SettleAfterInput(double now)
{
    SettleAfterWake(now);
    inputSettleUntil = settleUntil;
}

void FramePacing::SettleAfterWake(double now)
{
    settleUntil = now + kSettleSeconds;
    framesOwed = kFramesAfterEvent;
}

bool FramePacing::Settling(double now) const { return framesOwed > 0 || now < settleUntil; }

void FramePacing::FrameEnded(bool follow) { framesOwed = std::max(framesOwed - 1, follow ? 1 : 0); }

double FramePacing::TraceBudget(double now) const
{
    const double rested = std::max(now - inputSettleUntil, 0.0);
    const double restStep = tracerApart ? kApartRestStepSeconds : kSharedRestStepSeconds;
    return std::min(kWorkStepSeconds + rested, restStep);
}

double FramePacing::StepsUntil(double start, bool framesDue, double displayPeriod) const
{
    return start + (framesDue ? displayPeriod : kStepsAtRestSeconds);
}

double FramePacing::TracerWaitSeconds() const { return kTracerWaitSeconds; }

double FramePacing::WaitTimeout(bool caretBlinks) const { return caretBlinks ? kCaretBlinkSeconds : kRestSeconds; }

void FramePacing::Waited(double waited, double timeout, double now)
{
    if (waited < timeout)
        SettleAfterWake(now);
}

double FramePacing::SleepAfterFrame(double frameSeconds, double swapSeconds, double displayPeriod) const
{
    if (swapSeconds >= displayPeriod * kBlockingSwapShare || frameSeconds >= displayPeriod)
        return 0.0;
    return displayPeriod - frameSeconds;
}
