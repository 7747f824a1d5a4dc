#pragma once

#include "core/memory.h"
#include "scene/scene_desc.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

// Growable array on MemAlloc storage with 64-bit element counts. It grows to 2 x capacity + 1
// elements, and only by appending; it shrinks only by Clear, which keeps the storage. Blocks are
// limited to the signed 32-bit byte counts of MemAlloc: an append that needs more fails.
template <typename T>
class TileMeshArray
{
public:
    TileMeshArray() = default;
    TileMeshArray(const TileMeshArray&) = delete;
    TileMeshArray& operator=(const TileMeshArray&) = delete;
    ~TileMeshArray() { Release(); }

    // False, with nothing appended, when the array cannot grow.
    bool Append(const T& value);
    // Destroys the elements and sets the count to 0; the storage stays.
    void Clear();
    // Destroys the elements and frees the storage.
    void Release();

    int64_t Count() const { return count; }
    int64_t Capacity() const { return capacity; }
    T* Data() { return data; }
    const T* Data() const { return data; }
    T& operator[](int64_t i) { return data[i]; }
    const T& operator[](int64_t i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }

    static constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max() / static_cast<int64_t>(sizeof(T));
    // The capacity an append grows a full array of this capacity to: 2 x capacity + 1, cut to the
    // byte limit; 0 when the array is already at the limit.
    static int64_t GrownCapacity(int64_t capacity);

private:
    bool Grow();

    T* data = nullptr;
    int64_t capacity = 0;
    int64_t count = 0;
};

// The range of one layer's (or the terrain's) triangles in a TileMesh, with its material.
struct TileMeshPart
{
    SceneDesc::MaterialDesc material;
    uint32_t firstIndex = 0;
    uint32_t endIndex = 0;
    uint32_t firstVertex = 0;
    uint32_t endVertex = 0;
};

// The triangles one build step produced for one tile. Positions are (x, height, y) in tile-local
// units, the second axis up; indices address positions of the whole mesh; there is one normal per
// position; parts cover disjoint, increasing ranges.
class TileMesh
{
public:
    TileMesh() = default;
    TileMesh(const TileMesh&) = delete;
    TileMesh& operator=(const TileMesh&) = delete;

    TileMeshArray<uint32_t> indices;
    TileMeshArray<glm::vec3> positions;
    TileMeshArray<glm::vec3> normals;
    TileMeshArray<TileMeshPart> parts;

    // Set by the first append that failed because an array would outgrow its byte limit; a build
    // that finds it set must discard the mesh. Cleared when the pool hands the mesh out again.
    bool overflowed = false;

    // Each false (and sets overflowed) when its array cannot grow.
    bool AppendIndex(uint32_t index);
    bool AppendPosition(const glm::vec3& position);
    bool AppendNormal(const glm::vec3& normal);
    bool AppendPart(const TileMeshPart& part);

    // Replaces every normal by the vertex normal of the positions and indices, first giving every
    // position a normal. False when the normal array cannot grow that far.
    bool ComputeNormals();

    // Empties the four arrays for reuse, destroying the parts and keeping the storage.
    void Reset();
    // Destroys the parts and frees the storage of all four arrays.
    void Release();
};

// A fixed set of meshes that circulate between builders, the loader and the scene build. Acquire
// and Release are lock-free and may run on any number of threads at once: the free list is a stack
// whose 64-bit head word carries the slot index and a 48-bit tag that every exchange advances, so
// a thread stalled between reading a link and its exchange cannot meet the same head word again
// (an 8-bit tag wraps within a stall and hands one mesh to two threads).
class TileMeshPool
{
public:
    static constexpr uint32_t kSlotCount = 1024;
    // Bits 0 to 15 of the head word: the slot index, or emptyIndex when every mesh is held.
    static constexpr uint64_t indexMask = 0xFFFFu;
    static constexpr uint64_t emptyIndex = 0xFFFFu;
    // Bits 16 to 63: the tag.
    static constexpr int tagShift = 16;

    TileMeshPool() = default;
    TileMeshPool(const TileMeshPool&) = delete;
    TileMeshPool& operator=(const TileMeshPool&) = delete;
    ~TileMeshPool();

    // Once, before any other thread uses the pool: every mesh empty, slots handed out 0, 1, 2, ...
    void Init();
    // An empty mesh (its storage kept from earlier use), or null when all meshes are held.
    TileMesh* Acquire();
    // Puts the mesh back; it is the next one Acquire returns. Null is ignored, and so is a pointer
    // that is not one of this pool's meshes.
    void Release(TileMesh* mesh);

    uint64_t Head() const { return head.load(); }
    static uint32_t HeadIndex(uint64_t head) { return static_cast<uint32_t>(head & indexMask); }
    static uint64_t HeadTag(uint64_t head) { return head >> tagShift; }

    // Tests only, set before other threads use the pool: called inside Acquire between reading the
    // next link and the exchange, so a test can stall a thread exactly there.
    using StallHook = void (*)(void* user);
    void SetAcquireStallHook(StallHook hook, void* user)
    {
        stallHook = hook;
        stallUser = user;
    }

private:
    struct Slot
    {
        // Read by other threads while the slot's holder writes it on release.
        std::atomic<Slot*> link{nullptr};
        TileMesh mesh;
    };

    // The head word of slot index with the tag after the one in previous.
    static uint64_t NextHead(uint64_t previous, uint64_t index);
    uint32_t SlotIndex(const TileMesh* mesh) const;

    std::atomic<uint64_t> head{emptyIndex};
    StallHook stallHook = nullptr;
    void* stallUser = nullptr;
    Slot slots[kSlotCount];
};

template <typename T>
int64_t TileMeshArray<T>::GrownCapacity(int64_t capacity)
{
    if (capacity >= kMaxCount)
        return 0;
    return capacity > (kMaxCount - 1) / 2 ? kMaxCount : 2 * capacity + 1;
}

template <typename T>
bool TileMeshArray<T>::Grow()
{
    int64_t newCapacity = GrownCapacity(capacity);
    if (newCapacity == 0)
        return false;
    T* block = static_cast<T*>(MemAlloc(static_cast<int32_t>(newCapacity * static_cast<int64_t>(sizeof(T)))));
    if (block == nullptr)
        return false;
    for (int64_t i = 0; i < count; ++i)
    {
        new (block + i) T(data[i]);
        data[i].~T();
    }
    MemFree(data);
    data = block;
    capacity = newCapacity;
    return true;
}

template <typename T>
bool TileMeshArray<T>::Append(const T& value)
{
    if (count == capacity)
    {
        // The value may live in the block that growing frees.
        if (&value >= data && &value < data + count)
        {
            T copy(value);
            return Append(copy);
        }
        if (!Grow())
            return false;
    }
    new (data + count) T(value);
    ++count;
    return true;
}

template <typename T>
void TileMeshArray<T>::Clear()
{
    if constexpr (!std::is_trivially_destructible_v<T>)
    {
        for (int64_t i = 0; i < count; ++i)
            data[i].~T();
    }
    count = 0;
}

template <typename T>
void TileMeshArray<T>::Release()
{
    Clear();
    MemFree(data);
    data = nullptr;
    capacity = 0;
}
