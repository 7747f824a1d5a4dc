#pragma once

#include "tiler/task_desc.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// The failures of the running tiling request, gathered for "Download Failed": per data source the
// tiles that failed (each counted once, whatever steps of it failed) and the first reason, or the
// refusal of the whole request. Add runs on any worker; the rest on the main thread. Bounded by the
// request's tiles (at most the mesh pool's size per source, as larger grids are refused).
class DownloadFailures
{
public:
    void Add(const TileFailure& failure);
    // Before the next request is scheduled.
    void Clear();
    // The popup's text for a request of tileCount tiles per source; empty when nothing failed.
    std::string Describe(int64_t tileCount) const;

private:
    struct SourceFailures
    {
        std::string name;
        std::set<std::tuple<uint32_t, uint32_t, uint32_t>> tiles;
        TileFailure first;
    };

    mutable std::mutex mutex;
    std::vector<SourceFailures> sources;
    std::string refusal;
};
