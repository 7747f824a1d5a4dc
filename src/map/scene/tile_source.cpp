#include "map/scene/tile_source.h"

#include <atomic>

namespace MapEngine
{

namespace
{
std::atomic<int32_t> nextSourceId{0};
} // namespace

TileSource::TileSource(std::string sourceName, std::unique_ptr<DataSource> chain, ZoomOptions options)
    : name(std::move(sourceName)), zoomOptions(options), id(nextSourceId.fetch_add(1)), dataSource(std::move(chain))
{
}

TileSource::~TileSource() = default;

} // namespace MapEngine
