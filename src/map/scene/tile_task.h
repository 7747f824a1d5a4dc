#pragma once

#include "map/engine/tile_id.h"
#include "map/engine/url_response.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace MapEngine
{

class Tile;
class TileSource;
class TileStyler;

// The load and build of one tile of one tile source. A source creates it, its data-source chain
// fills it on a download thread, a tile worker builds the tile into it, and the tile manager
// takes the tile out on the main thread. Held by shared pointers on all of these threads; the
// source is held weakly, so a task that outlives its source does nothing.
//
// Threads: ready, cancelled, needsLoading, priority, proxyState and the queued mark are atomics
// (sequentially consistent). Everything else is touched by one thread at a time in the calling
// order: created and loaded (main), data stored (download thread), processed (one worker, after
// the hand-over through the worker's queue), completed and emptied (main, after isReady).
class TileTask
{
public:
    TileTask(TileID tileId, const std::shared_ptr<TileSource>& source);
    virtual ~TileTask();
    TileTask(const TileTask&) = delete;
    TileTask& operator=(const TileTask&) = delete;

    virtual bool hasData() const { return true; }
    // False while the load has not started, then whether the tile is built.
    virtual bool isReady() const;
    // On a worker: parse through the source and build; no tile data cancels the task. A task
    // whose source is gone is left as it is.
    virtual void process(TileStyler& styler);
    // On the main thread, once the task and its sub-tasks are ready: each sub-task completes
    // against this one, in order.
    virtual void complete();
    virtual void complete(TileTask& mainTask);

    // The built tile, once; later calls return an empty pointer.
    std::unique_ptr<Tile> getTile();
    // The tile being completed (main thread, after isReady).
    Tile* peekTile() const { return tile.get(); }

    TileID getId() const { return tileId; }
    std::shared_ptr<TileSource> getSource() const { return source.lock(); }
    int64_t getSourceId() const { return sourceId; }
    int64_t getSourceGeneration() const { return sourceGeneration; }
    std::vector<std::shared_ptr<TileTask>>& getSubTasks() { return subTasks; }
    const std::vector<std::shared_ptr<TileTask>>& getSubTasks() const { return subTasks; }

    bool isCancelled() const { return cancelled.load(); }
    void cancel() { cancelled.store(true); }
    bool needsLoading() const { return loadPending.load(); }
    void startedLoading() { loadPending.store(false); }
    float getPriority() const { return priority.load(); }
    void setPriority(float value) { priority.store(value); }
    bool isProxy() const { return proxyState.load(); }
    void setProxy(bool value) { proxyState.store(value); }
    bool isBuilt() const { return ready.load(); }

    // True for the first caller only: a task goes to the tile workers once, so no two workers
    // ever build it and a manager that asks again every frame queues nothing more.
    bool markQueued() { return !queued.exchange(true); }

    int32_t sourceLevel = 0;

protected:
    // Stores the tile, then publishes it.
    void setTile(std::unique_ptr<Tile> built);
    void setReady() { ready.store(true); }

    TileID tileId;
    std::weak_ptr<TileSource> source;
    std::vector<std::shared_ptr<TileTask>> subTasks;
    int64_t sourceId;
    int64_t sourceGeneration;
    std::unique_ptr<Tile> tile;

private:
    std::atomic<bool> ready{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> loadPending{true};
    std::atomic<float> priority{0.0f};
    std::atomic<bool> proxyState{false};
    std::atomic<bool> queued{false};
};

// A task whose data are downloaded bytes: the task of every tile source.
class BinaryTileTask : public TileTask
{
public:
    using TileTask::TileTask;

    // At least one byte stored.
    bool hasData() const override;

    // On the download thread, once: the bytes, then the mark that they are there.
    void setRawTileData(std::shared_ptr<std::vector<char>> bytes);
    // The bytes, or null; only after hasData or on the thread that stored them.
    const std::shared_ptr<std::vector<char>>& getRawTileData() const { return rawTileData; }
    bool hasRawTileData() const { return rawDataStored.load(); }

    // Main thread only: the request the network data source started for this task.
    bool urlRequestStarted = false;
    UrlRequestHandle urlRequestHandle = 0;

private:
    std::shared_ptr<std::vector<char>> rawTileData;
    std::atomic<bool> rawDataStored{false};
};

} // namespace MapEngine
