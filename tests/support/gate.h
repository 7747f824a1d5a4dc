#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Long enough never to expire in a passing test; a test that would hang fails instead.
constexpr std::chrono::seconds kGateTimeout{30};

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
