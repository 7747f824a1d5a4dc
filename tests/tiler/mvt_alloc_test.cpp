#include "support/mvt_corpus.h"
#include "tiler/tile_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

// This program replaces the allocation functions, so that a test can count what the thread it
// watches allocates and frees; the decoder's other tests keep the sanitizers' own.
namespace
{
thread_local bool counting = false;
thread_local size_t allocations = 0;
thread_local size_t frees = 0;
} // namespace

void* operator new(size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    allocations += counting ? 1 : 0;
    return block;
}

namespace
{
void Free(void* block)
{
    frees += counting && block ? 1 : 0;
    std::free(block);
}
} // namespace

void operator delete(void* block) noexcept { Free(block); }

void operator delete(void* block, size_t) noexcept { Free(block); }

namespace
{
template <typename T>
size_t Held(const std::vector<T>& list)
{
    return list.capacity() > 0 ? 1 : 0;
}

// A text beyond the room a string holds in itself (libstdc++'s 15 bytes) lies on the heap.
size_t Held(const std::string& text) { return text.capacity() > 15 ? 1 : 0; }

// The blocks the decoded layers hold: the list of layers, and each layer's name, store and lists.
size_t HeldBlocks(const std::vector<TileLayer>& layers)
{
    size_t blocks = Held(layers);
    for (const TileLayer& layer : layers)
    {
        const TileFeatureStore& store = layer.features.Store();
        blocks += Held(layer.name) + 1 + Held(store.records) + Held(store.properties) + Held(store.parts) +
                  Held(store.points) + Held(store.gridPoints) + Held(store.keys) + Held(store.sortedKeys) +
                  Held(store.keyRanks) + Held(store.characters) + Held(store.values) + Held(store.valueBytes);
    }
    return blocks;
}
} // namespace

// A worker decoding one tile after another keeps its scratch space: once it has decoded tiles of
// every kind, a tile allocates only what its decoded layers keep, each once, and frees nothing.
TEST(MvtAllocations, AWorkerAllocatesOnlyWhatTheDecodedLayersKeep)
{
    std::vector<std::vector<uint8_t>> tiles;
    for (size_t family = 0; family < MvtFamilies().size(); ++family)
        if (!MvtFamilies()[family].ofOtherFamilies)
            for (size_t i = 0; i < 2; ++i)
                tiles.push_back(MvtFamilyTile(family, i));
    std::thread([&] {
        for (const std::vector<uint8_t>& tile : tiles)
        {
            ParsedTile warm;
            ASSERT_TRUE(ParseMvtTile(tile, TileDesc(), warm));
        }
        for (size_t i = 0; i < tiles.size(); ++i)
        {
            SCOPED_TRACE(i);
            ParsedTile parsed;
            allocations = 0;
            frees = 0;
            counting = true;
            const bool decoded = ParseMvtTile(tiles[i], TileDesc(), parsed);
            counting = false;
            ASSERT_TRUE(decoded);
            EXPECT_EQ(frees, 0u);
            EXPECT_EQ(allocations, HeldBlocks(parsed.layers));
        }
    }).join();
}
