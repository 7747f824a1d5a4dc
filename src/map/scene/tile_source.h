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

// Hands a task back to the tile manager; a data source may call it on another thread.
using TileTaskCb = std::function<void(std::shared_ptr<TileTask>)>;

struct ZoomOptions
{
    int32_t minDisplayZoom = -1;
    int32_t maxDisplayZoom = -1;
    int32_t maxZoom = 18;
    int32_t zoomBias = 0;
};

// One named source of map tiles in the scene: its zoom range, identity and generation, and the
// chain of data sources its bytes come from. Always held by a shared pointer (tasks keep it
// weakly). Main thread, except what a data source answers on its own threads.
class TileSource : public std::enable_shared_from_this<TileSource>
{
public:
    // A link of the chain the bytes come from; destroying a link destroys the rest of the chain.
    class DataSource
    {
    public:
        virtual ~DataSource() = default;

        std::unique_ptr<DataSource> next;
        int32_t level = 0;
    };

    // Draws the next id from a process-wide counter that starts at 0; generation 1.
    TileSource(std::string name, std::unique_ptr<DataSource> dataSource, ZoomOptions zoomOptions);
    virtual ~TileSource();
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    virtual bool isRaster() const { return false; }

    const std::string& getName() const { return name; }
    int32_t getId() const { return id; }
    int64_t getGeneration() const { return generation; }
    const ZoomOptions& getZoomOptions() const { return zoomOptions; }
    bool getGeneratesGeometry() const { return generatesGeometry; }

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
