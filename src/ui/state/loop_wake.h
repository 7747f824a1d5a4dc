#pragma once

// Wakes the main loop while it waits for events: the window library's empty event. Any thread.
// Wakes post only while enabled: the window enables them once the library is up and disables them
// before it ends, so a worker that finishes late posts nothing.
void EnableLoopWake(bool enabled);
void WakeLoop();
