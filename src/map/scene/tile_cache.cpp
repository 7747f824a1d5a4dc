/*
 * Keeps tiles in a list, newest first, with a hash map from key to list node for direct access.
 * Storing, taking and dropping change the list, the map and the usage sum together, and the three
 * must agree.
 */
#include "map/scene/tile_cache.h"

#include "map/engine/tile.h"

namespace MapEngine
{

namespace
{
int64_t memoryOf(const std::shared_ptr<Tile>& tile) { return tile ? int64_t(tile->getMemoryUsage()) : 0; }
} // namespace

size_t TileCacheKeyHash::operator()(const TileCacheKey& key) const
{
    // The unsigned casts keep a negative number from spreading its sign bits over the upper half
    // of h.
    uint64_t h = uint32_t(key.sourceId);
    h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.tileId.x);
    h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.tileId.y);
    h = h * 0x9E3779B97F4A7C15ull ^ uint8_t(key.tileId.z);
    return size_t(h ^ (h >> 29));
}

TileCache::TileCache(int32_t maxUsage) : maxUsage(maxUsage) {}

void TileCache::drop(std::list<Node>::iterator node)
{
    usage -= memoryOf(node->second);
    // The map entry goes first, because its key is read from the node that the next line destroys.
    cacheMap.erase(node->first);
    cacheList.erase(node);
}

void TileCache::put(const TileCacheKey& key, std::shared_ptr<Tile> tile)
{
    auto found = cacheMap.find(key);
    if (found != cacheMap.end())
        drop(found->second);
    usage += memoryOf(tile);
    cacheList.emplace_front(key, std::move(tile));
    cacheMap[key] = cacheList.begin();
    while (usage > maxUsage)
    {
        // With no node left the sum restarts at zero, so the loop ends even if tiles reported less
        // memory on leaving than on entering.
        if (cacheList.empty())
        {
            usage = 0;
            break;
        }
        drop(std::prev(cacheList.end()));
    }
}

std::shared_ptr<Tile> TileCache::take(const TileCacheKey& key)
{
    auto found = cacheMap.find(key);
    if (found == cacheMap.end())
        return nullptr;
    std::shared_ptr<Tile> tile = std::move(found->second->second);
    usage -= memoryOf(tile);
    cacheList.erase(found->second);
    cacheMap.erase(found);
    return tile;
}

void TileCache::clear()
{
    cacheList.clear();
    cacheMap.clear();
    usage = 0;
}

} // namespace MapEngine
