#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace MapEngine
{

// Jobs that any thread hands to the main thread, run at the start of each map update. Once
// stopped (the map is going), a job added runs at once on the adding thread.
// Threads: add from any thread; runJobs, stop and destruction on the main thread.
class JobQueue
{
public:
    using Job = std::function<void()>;

    JobQueue() = default;
    // Runs what is still pending.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void add(Job job);
    // Runs the jobs queued before the call, in order, with no lock held; jobs added meanwhile
    // (also by a running job) wait for the next call.
    void runJobs();
    // From now on add runs its job at once; what is pending runs now.
    void stop();

    size_t pendingCount() const;

private:
    std::vector<Job> jobs;
    mutable std::mutex mutex;
    std::atomic<bool> stopped{false};
};

} // namespace MapEngine
