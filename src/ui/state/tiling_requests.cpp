/*
 * Every added entry is released once: Release drops it from the list before TaskDesc::Release
 * runs, so the destructor no longer finds it.
 */
#include "ui/state/tiling_requests.h"

#include <algorithm>

TilingRequests::~TilingRequests()
{
    for (TaskDesc* request : live)
        TaskDesc::Release(request);
}

void TilingRequests::Add(TaskDesc* request)
{
    if (request)
        live.push_back(request);
}

void TilingRequests::Release(TaskDesc* request)
{
    const auto found = std::find(live.begin(), live.end(), request);
    if (found == live.end())
        return;
    live.erase(found);
    TaskDesc::Release(request);
}
