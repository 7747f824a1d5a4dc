/*
 * Collects jobs under a mutex and swaps the whole list out to run it, so a running job can add
 * another without deadlock.
 */
#include "map/scene/job_queue.h"

#include <utility>

namespace MapEngine
{

JobQueue::~JobQueue()
{
    // Catches a job whose add saw the queue unstopped but stored it after stop had run the list.
    if (pendingCount() > 0)
        runJobs();
}

void JobQueue::add(Job job)
{
    if (stopped.load())
    {
        job();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    jobs.push_back(std::move(job));
}

void JobQueue::runJobs()
{
    std::vector<Job> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(jobs);
    }
    for (Job& job : taken)
    {
        job();
        // Releases what the job captured before the next one runs.
        job = nullptr;
    }
    taken.clear();
    // A steady flow of jobs reuses one list's storage instead of allocating every frame.
    std::lock_guard<std::mutex> lock(mutex);
    if (jobs.empty() && jobs.capacity() < taken.capacity())
        jobs.swap(taken);
}

void JobQueue::stop()
{
    stopped.store(true);
    runJobs();
}

size_t JobQueue::pendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return jobs.size();
}

} // namespace MapEngine
