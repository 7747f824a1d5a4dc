#pragma once

#include "map/engine/tile_id.h"
#include "map/scene/tile_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MapEngine
{

class Platform;

struct UrlOptions
{
    std::vector<std::string> subdomains;
    // "{y}" counts rows from the south.
    bool isTms = false;
};

// The link of a source's data-source chain that downloads a tile's bytes: it expands the URL
// template for the tile, cycling through the subdomains one request at a time, starts the request
// through the platform and hands the task back through the callback with the bytes it got (or
// none). Start, cancel and the rotation run on the main thread; the response runs on a URL thread
// and touches only the task and the callback, and does nothing once the task's source is gone or
// the task is cancelled. The platform must outlive the link.
class NetworkDataSource : public TileSource::DataSource
{
public:
    NetworkDataSource(Platform& platform, std::string urlTemplate, UrlOptions urlOptions);
    ~NetworkDataSource() override;

    bool loadTileData(std::shared_ptr<TileTask> task, TileTaskCb callback) override;
    // Stops the task's request when one was started; the rest of the chain is not asked.
    void cancelLoadingTile(TileTask& task) override;

    // All of "{x}", "{y}" and "{z}", or "{q}".
    static bool urlHasTilePattern(const std::string& urlTemplate);
    // Each placeholder replaced at its first occurrence: {x}, {y} (from the south with isTms),
    // {z}, {s} (only with an index inside the list), {q}.
    static std::string buildUrlForTile(TileID tileId, const std::string& urlTemplate, const UrlOptions& options,
                                       int32_t subdomainIndex);
    // z digits, most significant level first; empty at zoom 0.
    static std::string quadkey(TileID tileId);

    const std::string& getUrlTemplate() const { return urlTemplate; }
    const UrlOptions& getUrlOptions() const { return urlOptions; }

private:
    Platform& platform;
    std::string urlTemplate;
    UrlOptions urlOptions;
    int32_t urlSubdomainIndex = 0;
};

} // namespace MapEngine
