#pragma once

#include "map/engine/tile_id.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace MapEngine
{

class Tile;

struct TileCacheKey
{
    int32_t sourceId;
    TileID tileId;

    bool operator==(const TileCacheKey& other) const { return sourceId == other.sourceId && tileId == other.tileId; }
};

struct TileCacheKeyHash
{
    // s is compared by the key but not hashed: tiles of one data tile share a bucket.
    size_t operator()(const TileCacheKey& key) const;
};

// Built tiles that left every tile set, least recently stored dropped first once their memory
// passes the limit. A tile larger than the whole limit evicts itself. Main thread only.
class TileCache
{
public:
    explicit TileCache(int32_t maxUsage);
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    // A key already stored is replaced (one node per key).
    void put(const TileCacheKey& key, std::shared_ptr<Tile> tile);
    // The tile stored under the key, removed from the cache; empty when none is.
    std::shared_ptr<Tile> take(const TileCacheKey& key);
    void clear();

    int64_t getUsage() const { return usage; }
    int32_t getMaxUsage() const { return maxUsage; }
    size_t size() const { return cacheList.size(); }

private:
    using Node = std::pair<TileCacheKey, std::shared_ptr<Tile>>;

    void drop(std::list<Node>::iterator node);

    std::list<Node> cacheList;
    std::unordered_map<TileCacheKey, std::list<Node>::iterator, TileCacheKeyHash> cacheMap;
    // 64 bits: tiles sizes are size_t and a few of them may pass 2 GiB together.
    int64_t usage = 0;
    int32_t maxUsage;
};

} // namespace MapEngine
