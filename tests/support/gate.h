#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Long enough never to expire in a passing test, on a loaded machine of two cores under the
// sanitizers too; a test that would hang fails instead.
constexpr std::chrono::seconds kGateTimeout{120};

// Runs the step until the state is reached, looking before each step; false when it is not
// reached within the timeout. The steps are counted by the state they lead to, never by a number
// sized to what a machine manages in a while.
template <class Reached, class Step>
bool StepUntil(Reached reached, Step step, std::chrono::milliseconds timeout = kGateTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reached())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        step();
    }
    return true;
}

// Looks at the state every millisecond until it is reached, for state that other threads or
// processes change; false when it is not reached within the timeout.
template <class Reached>
bool PollUntil(Reached reached, std::chrono::milliseconds timeout = kGateTimeout)
{
    return StepUntil(
        reached, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, timeout);
}

// A one-shot gate for synchronising test threads: Wait blocks until some thread calls Open.
// Wait returns false when the gate did not open within the timeout.
class Gate
{
public:
    // Notifies under the lock: a waiter may destroy the gate as soon as it sees it open.
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        condition.notify_all();
    }

    bool Wait(std::chrono::milliseconds timeout = kGateTimeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, timeout, [this] { return open; });
    }

    bool IsOpen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return open;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;
};

// Opens once Arrive has been called the given number of times.
class CountGate
{
public:
    explicit CountGate(int count) : remaining(count) {}

    void Arrive()
    {
        std::lock_guard<std::mutex> lock(mutex);
        --remaining;
        condition.notify_all();
    }

    bool Wait(std::chrono::milliseconds timeout = kGateTimeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, timeout, [this] { return remaining <= 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    int remaining;
};
