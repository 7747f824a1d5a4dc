/*
 * Steps a graph of tasks from one thread while a worker pool runs the callables.
 * TaskBundle::Update queues the tasks whose prerequisite lists are empty, then collects done flags
 * and strikes finished ids from the other lists, which frees further tasks for the next step. The
 * executor drives its current bundle this way. It polls replaced bundles with UpdateDiscarded
 * until their started tasks have ended, since workers still hold pointers into their maps.
 */
#include "core/task_bundle.h"

#include "core/memory.h"

#include <algorithm>
#include <new>

TaskBundle* TaskBundle::Create()
{
    void* block = MemAlloc(static_cast<int32_t>(sizeof(TaskBundle)));
    if (!block)
        return nullptr;
    return new (block) TaskBundle();
}

// The object was built by placement new in a MemAlloc block, so its destructor and MemFree run as
// separate steps; a plain delete would not match.
void TaskBundle::Release(TaskBundle* bundle)
{
    if (!bundle)
        return;
    bundle->~TaskBundle();
    MemFree(bundle);
}

uint32_t TaskBundle::AddTask(Callable&& task)
{
    uint32_t id = ++lastId;
    prerequisites[id];
    tasks[id] = std::move(task);
    TaskFlags& record = flags[id];
    record.done.store(false);
    record.started = false;
    return id;
}

void TaskBundle::AddDependency(uint32_t task, uint32_t prerequisite)
{
    // An unknown task id would leave a list without a task behind.
    auto list = prerequisites.find(task);
    if (list != prerequisites.end())
        list->second.push_back(prerequisite);
}

void TaskBundle::SetOnComplete(const Callable& callback) { onComplete = callback; }

void TaskBundle::SetOnDiscard(const Callable& callback) { onDiscard = callback; }

void TaskBundle::Update(AsyncWorker& worker)
{
    // Keeps onComplete from running again on a step after the last task was retired. A bundle that
    // never had tasks also returns here, without the callback.
    if (tasks.empty())
        return;

    std::vector<uint32_t> ready;
    for (const auto& [id, task] : tasks)
    {
        auto list = prerequisites.find(id);
        if (!flags[id].started && (list == prerequisites.end() || list->second.empty()))
            ready.push_back(id);
    }

    for (uint32_t id : ready)
    {
        // The map nodes stay in place until the main thread has seen done, so the worker may
        // hold plain pointers and never search the maps.
        Callable* task = &tasks[id];
        TaskFlags* record = &flags[id];
        // A pool that refuses is stopping: the task then stays started and never ends.
        (void)worker.Enqueue([task, record] {
            (*task)();
            record->done.store(true);
        });
        record->started = true;
    }

    for (auto it = tasks.begin(); it != tasks.end();)
    {
        uint32_t id = it->first;
        TaskFlags& record = flags[id];
        if (!record.done.exchange(false))
        {
            ++it;
            continue;
        }
        for (auto& [other, list] : prerequisites)
        {
            auto found = std::find(list.begin(), list.end(), id);
            if (found != list.end())
                list.erase(found);
        }
        record.started = false;
        ++doneCount;
        // Erased only after the loop above, which walks this map. The flags entry stays, because
        // GetProgress counts it.
        prerequisites.erase(id);
        it = tasks.erase(it);
    }

    if (tasks.empty() && onComplete)
        onComplete();
}

bool TaskBundle::UpdateDiscarded()
{
    // With three tasks started and two newly done, running goes from 3 to 1 and the bundle stays.
    // Clearing started makes the next call begin at 1.
    int64_t running = 0;
    for (const auto& [id, record] : flags)
        running += record.started ? 1 : 0;
    for (auto& [id, record] : flags)
    {
        if (record.done.exchange(false))
        {
            record.started = false;
            --running;
        }
    }
    if (running != 0)
        return false;
    if (onDiscard)
        onDiscard();
    return true;
}

float TaskBundle::GetProgress() const
{
    if (tasks.empty())
        return 1.0f;
    // flags keeps an entry for each task ever added, so one retired out of four gives 1 / 4 =
    // 0.25.
    return static_cast<float>(doneCount) / static_cast<float>(flags.size());
}

std::vector<uint32_t> TaskBundle::TopologicalOrder() const
{
    std::map<uint32_t, size_t> inDegree;
    std::vector<uint32_t> stack;
    for (const auto& [id, list] : prerequisites)
    {
        inDegree[id] = list.size();
        if (list.empty())
            stack.push_back(id);
    }
    std::vector<uint32_t> order;
    // If task 3 needs 1 and 2, the stack starts as 1, 2. Popping 2 lowers the count of 3 to one,
    // popping 1 lowers it to zero, and the order is 2, 1, 3.
    while (!stack.empty())
    {
        uint32_t id = stack.back();
        stack.pop_back();
        order.push_back(id);
        for (const auto& [other, list] : prerequisites)
        {
            for (uint32_t prerequisite : list)
            {
                if (prerequisite == id && --inDegree[other] == 0)
                    stack.push_back(other);
            }
        }
    }
    return order;
}

TaskBundleExecutor::TaskBundleExecutor(uint64_t threadCount) : worker(threadCount) {}

void TaskBundleExecutor::Replace(TaskBundle* bundle)
{
    // Tasks that are left may be on workers, so the bundle is parked, not released. The move
    // leaves current null for the reset below.
    if (current && !current->tasks.empty())
        superseded.push_back(std::move(current));
    current.reset(bundle);
}

void TaskBundleExecutor::Update()
{
    if (current)
    {
        current->Update(worker);
        if (current->tasks.empty())
            current.reset();
    }
    for (auto it = superseded.begin(); it != superseded.end();)
    {
        if ((*it)->UpdateDiscarded())
            it = superseded.erase(it);
        else
            ++it;
    }
}

float TaskBundleExecutor::GetProgress() const { return current ? current->GetProgress() : 1.0f; }
