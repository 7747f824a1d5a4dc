#include "map/scene/async_worker.h"

#include "core/log.h"

#include <exception>
#include <utility>

namespace MapEngine
{

void AsyncWorker::enqueue(Job job)
{
    // An exception must not leave the pool's thread. A job refused by a stopping pool is dropped.
    (void)pool.Enqueue([job = std::move(job)] {
        try
        {
            job();
        }
        catch (const std::exception& error)
        {
            LOG_ERROR("A map background job failed: %s\n", error.what());
        }
        catch (...)
        {
            LOG_ERROR("A map background job failed\n");
        }
    });
}

bool AsyncWorker::isStopping() const { return pool.IsStopping(); }

} // namespace MapEngine
