#include "tiler/task_desc.h"

#include "core/memory.h"

#include <new>

TaskDesc* TaskDesc::Create() { return Create(GetSettings()); }

TaskDesc* TaskDesc::Create(const Settings& settings)
{
    void* block = MemAlloc(static_cast<int32_t>(sizeof(TaskDesc)));
    if (!block)
        return nullptr;
    return new (block) TaskDesc(settings);
}

void TaskDesc::Release(TaskDesc* request)
{
    if (!request)
        return;
    request->~TaskDesc();
    MemFree(request);
}
