#include "ui/frame_pacing.h"

#include <algorithm>

namespace
{
// After an input or a wake, frames go on this long so that the interface settles (hover, a
// button's new icon, a modal's dimming) before the loop rests again.
constexpr double kSettleSeconds = 0.25;
// Tracing per step while the user works the window: small enough that a frame with its interface
// (about 15 ms on a software rasteriser, several times that on a loaded machine) stays under
// 100 ms when a piece costs more than its estimate, large enough that a large tile goes in few
// pieces.
constexpr double kWorkStepSeconds = 0.025;
// Tracing per step at rest: short enough that an input arriving during a step gets its frame
// within 100 ms, long enough that the GL's wait between steps costs the render little.
constexpr double kRestStepSeconds = 0.05;
// How long steps at rest follow a frame without an interface of their own.
constexpr double kStepsAtRestSeconds = 1.0;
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

void FramePacing::SettleAfterWake(double now) { settleUntil = now + kSettleSeconds; }

bool FramePacing::Settling(double now) const { return now < settleUntil; }

double FramePacing::TraceBudget(double now) const
{
    const double rested = std::max(now - inputSettleUntil, 0.0);
    return std::min(kWorkStepSeconds + rested, kRestStepSeconds);
}

bool FramePacing::TracesAtRest(double now) const { return !Settling(now) && TraceBudget(now) >= kRestStepSeconds; }

double FramePacing::StepsAtRestUntil(double start) const { return start + kStepsAtRestSeconds; }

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
