#pragma once

#include "map/engine/tile_id.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace MapEngine
{

class RasterSource;
class TileTask;
struct TileData;

// Hands a task back to the tile manager; a data source may call it on another thread.
using TileTaskCb = std::function<void(std::shared_ptr<TileTask>)>;

struct ZoomOptions
{
    int32_t minDisplayZoom = -1;
    // -1: no maximum.
    int32_t maxDisplayZoom = -1;
    int32_t maxZoom = 18;
    int32_t zoomBias = 0;
};

// One named source of map tiles in the scene: its zoom range, identity and generation, the tasks
// that load and build its tiles, and the chain of data sources its bytes come from. Always held by
// a shared pointer (tasks keep it weakly). Main thread, except what a data source answers on its
// own threads.
class TileSource : public std::enable_shared_from_this<TileSource>
{
public:
    // A link of the chain the bytes come from; destroying a link destroys the rest of the chain.
    class DataSource
    {
    public:
        virtual ~DataSource() = default;

        // True when a load was started; the base starts none.
        virtual bool loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback);
        virtual void cancelLoadingTile(TileTask& task);
        virtual void clear();

        std::unique_ptr<DataSource> next;
        int32_t level = 0;
    };

    // Draws the next id from a process-wide counter that starts at 0; generation 1.
    TileSource(std::string name, std::unique_ptr<DataSource> dataSource, ZoomOptions zoomOptions);
    virtual ~TileSource();
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    virtual const char* mimeType() const { return "application/vnd.mapbox-vector-tile"; }
    // Starts the chain's load while the task needs one, hands a task that already has data to the
    // callback at once, then passes the sub-tasks to their own sources. Without a chain the task
    // itself is neither loaded nor answered.
    virtual void loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback);
    virtual void cancelLoadingTile(TileTask& task);
    // None: the engine decodes no vector tiles, so such tasks end cancelled.
    virtual std::shared_ptr<TileData> parse(const TileTask& task) const;
    // Clears the chain's data and starts a new generation.
    virtual void clearData();
    virtual std::shared_ptr<TileTask> createTask(TileID tileId);
    virtual void generateGeometry(bool generate) { generatesGeometry = generate; }
    virtual bool isRaster() const { return false; }

    // log2(tileSize / 256) truncated; 0 for 0 and sizes that are not powers of two.
    static int32_t zoomBiasFromTileSize(int tileSize);
    // Attaches a raster source's images to this source's tiles and narrows the display range to
    // what both show. Anything but a raster source is ignored; the caller keeps it alive.
    void addRasterSource(const std::shared_ptr<TileSource>& source);
    // One sub-task per raster source, in order.
    void createSubTasks(TileTask& task);

    const std::string& getName() const { return name; }
    int32_t getId() const { return id; }
    int64_t getGeneration() const { return generation; }
    const ZoomOptions& getZoomOptions() const { return zoomOptions; }
    bool getGeneratesGeometry() const { return generatesGeometry; }
    const std::vector<RasterSource*>& getRasterSources() const { return rasterSources; }
    DataSource* getDataSource() const { return dataSource.get(); }

protected:
    bool generatesGeometry = false;
    std::string name;
    ZoomOptions zoomOptions;
    int32_t id;
    int64_t generation = 1;
    std::vector<RasterSource*> rasterSources;
    std::unique_ptr<DataSource> dataSource;
};

} // namespace MapEngine
