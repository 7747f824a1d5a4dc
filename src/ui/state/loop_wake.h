#pragma once

// Wakes the main loop while it waits for events: the window library's empty event. Any thread.
// Wakes post only while enabled: the window enables them once the library is up and disables them
// before it ends, so a worker that finishes late posts nothing.
void EnableLoopWake(bool enabled);
void WakeLoop();
// Whether a wake came since the last TakeLoopWake: a poll of the window's events between frames
// takes the empty event with the rest, and the work that woke the loop would then wait for the
// next input or the end of a rest.
bool LoopWakePending();
// Called as a frame begins, before it looks at what the wakes' sources left for it.
void TakeLoopWake();
