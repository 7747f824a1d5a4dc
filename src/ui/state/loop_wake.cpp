/*
 * A wake leaves a flag as well as an event, so it is still seen after the event is polled away.
 */
#include "ui/state/loop_wake.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <mutex>

namespace
{
std::mutex wakeMutex;
bool wakeEnabled = false;
std::atomic<bool> wakePending{false};
} // namespace

void EnableLoopWake(bool enabled)
{
    std::lock_guard<std::mutex> lock(wakeMutex);
    wakeEnabled = enabled;
}

void WakeLoop()
{
    // Held while posting: the library cannot end in between.
    wakePending.store(true);
    std::lock_guard<std::mutex> lock(wakeMutex);
    // While disabled, only the event is skipped; the flag is already set.
    if (wakeEnabled)
        glfwPostEmptyEvent();
}

bool LoopWakePending() { return wakePending.load(); }

void TakeLoopWake() { wakePending.store(false); }
