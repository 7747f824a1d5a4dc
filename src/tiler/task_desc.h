#pragma once

#include "scene/tiler_state.h"

#include <cstdint>
#include <functional>
#include <string>

// Why a request lacks a tile, or why it was refused as a whole, as the user is told.
struct TileFailure
{
    // A refusal builds nothing: the grid needs more tile meshes than the pool holds.
    bool refused = false;
    // The data source's name (empty for a refusal) and the tile.
    std::string source;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t zoom = 0;
    // "HTTP status 404", a transfer error, "the tile does not decode", or the refusal's text.
    std::string reason;
};

// One tiling request: a snapshot of the tiler's state, the tile range of the selection, the
// request's id and the callbacks through which the loader reports back. Read-only for the loader
// and its tasks, which hold pointers to it: it stays at its address until exactly one of onComplete
// and onCancel has released it.
struct TaskDesc : public TilerState
{
    using Callback = std::function<void()>;
    using FailureCallback = std::function<void(const TileFailure&)>;

    TaskDesc() = default;
    explicit TaskDesc(const Settings& settings) : TilerState(settings) {}

    // A zero-filled MemAlloc block with the TilerState part constructed from the settings of the
    // process (or the given ones); null when out of memory.
    static TaskDesc* Create();
    static TaskDesc* Create(const Settings& settings);
    // Destroys and frees a request made by Create; null is ignored.
    static void Release(TaskDesc* request);

    // First column and row of the grid.
    int32_t tileX = 0;
    int32_t tileY = 0;
    int32_t zoom = 0;
    // Columns and rows of the grid.
    int32_t tilesX = 0;
    int32_t tilesY = 0;
    int32_t id = 0;

    // Any worker thread (or Schedule's, for a refusal), any number of times per request, also more
    // than once for one tile.
    FailureCallback onDownloadFailed;
    // A worker thread, from the request's scene build, only while the request is the loader's
    // current one. It must test TileLoader::IsCurrent again before publishing what it built: a
    // newer request may have been scheduled meanwhile.
    Callback onBuildScene;
    // The main thread, inside TileLoader::Update; one of these two ends every request and must
    // release it.
    Callback onComplete;
    Callback onCancel;
};
