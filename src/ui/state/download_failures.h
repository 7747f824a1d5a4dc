#pragma once

#include "tiler/task_desc.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// The failures of the latest tiling request, gathered for "Download Failed": per data source the
// tiles that failed (each counted once, whatever steps of it failed) and the first reason, or the
// refusal of the whole request. Each failure names its request, and only the latest request's are
// kept: a superseded request's workers may still report. Add runs on any worker; the rest on the
// main thread. Bounded by the request's tiles (at most the mesh pool's size per source, as larger
// grids are refused).
class DownloadFailures
{
public:
    // Forgets what was gathered; from now on only the failures of request id are kept. Before
    // that request is scheduled.
    void Begin(int32_t id);
    // Keeps the failure of request id; false (nothing kept) when id is not the latest.
    bool Add(int32_t id, const TileFailure& failure);
    // Whether the latest request failed in any way, refused or not.
    bool Any() const;
    // Why request id was refused as a whole; empty when it was not, or is not the latest.
    std::string Refusal(int32_t id) const;
    // The popup's text for request id of tileCount tiles per source; empty when none of its tiles
    // failed or it is not the latest.
    std::string Describe(int32_t id, int64_t tileCount) const;

private:
    struct SourceFailures
    {
        std::string name;
        std::set<std::tuple<uint32_t, uint32_t, uint32_t>> tiles;
        TileFailure first;
    };

    mutable std::mutex mutex;
    int32_t latest = 0;
    std::vector<SourceFailures> sources;
    std::string refusal;
};
