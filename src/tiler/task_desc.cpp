#include "tiler/task_desc.h"

#include "core/memory.h"

TaskDesc* TaskDesc::Create() { return Create(GetSettings()); }

// Handed out bare: the request stays at its address until its ending callback calls Release.
TaskDesc* TaskDesc::Create(const Settings& settings) { return MemNew<TaskDesc>(settings).release(); }

void TaskDesc::Release(TaskDesc* request) { MemBlock<TaskDesc> adopted(request); }
