#pragma once

#include "tiler/task_desc.h"

#include <cstddef>
#include <vector>

// The tiling requests the main loop handed to the tile loader and that have not ended yet. A
// request ends through its completion or cancel callback, which releases it here; requests still
// held when the program closes (the loader is destroyed without running their callbacks) are
// released by the destructor, which must therefore run after the loader's. Main thread only.
class TilingRequests
{
public:
    TilingRequests() = default;
    ~TilingRequests();
    TilingRequests(const TilingRequests&) = delete;
    TilingRequests& operator=(const TilingRequests&) = delete;

    void Add(TaskDesc* request);
    // Forgets the request and releases it; one not held here is ignored.
    void Release(TaskDesc* request);
    size_t Count() const { return live.size(); }

private:
    std::vector<TaskDesc*> live;
};
