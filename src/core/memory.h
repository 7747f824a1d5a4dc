#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// Raw blocks with signed 32-bit byte counts. A negative count does nothing and reports failure
// (a null result). The copy functions take the source first.
void* MemAlloc(int32_t size);
void MemFree(void* block);
void* MemRealloc(void* block, int32_t size);
void* MemSet(void* block, int32_t size, int value);
void* MemCopy(const void* source, void* destination, int32_t size);
void* MemMove(const void* source, void* destination, int32_t size);

// Destroys the object built in a MemAlloc block, then frees the block. An array's elements must
// need no destructor: the block does not record how many it holds.
template <typename T>
struct MemDeleter
{
    void operator()(T* object) const
    {
        object->~T();
        MemFree(object);
    }
};

template <typename T>
struct MemDeleter<T[]>
{
    static_assert(std::is_trivially_destructible_v<T>, "a MemAlloc array holds elements without destructors");
    void operator()(T* block) const { MemFree(block); }
};

// The one owner of a MemAlloc block: move-only, it frees the block (destroying its object) when it
// goes. A block someone else allocated is adopted by constructing a MemBlock from its pointer.
template <typename T>
using MemBlock = std::unique_ptr<T, MemDeleter<T>>;

// A T built in a new zero-filled block; null when the block cannot be had.
template <typename T, typename... Args>
MemBlock<T> MemNew(Args&&... args)
{
    static_assert(sizeof(T) <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    void* block = MemAlloc(static_cast<int32_t>(sizeof(T)));
    if (block == nullptr)
        return nullptr;
    try
    {
        return MemBlock<T>(new (block) T(std::forward<Args>(args)...));
    }
    catch (...)
    {
        MemFree(block);
        throw;
    }
}

// A zero-filled array of count elements in one block; null when the count is negative, when the
// bytes pass the signed 32-bit count of MemAlloc, or when the block cannot be had.
template <typename T>
MemBlock<T[]> MemNewArray(int64_t count)
{
    static_assert(std::is_trivially_destructible_v<T>, "a MemAlloc array holds elements without destructors");
    if (count < 0 || count > std::numeric_limits<int32_t>::max() / static_cast<int64_t>(sizeof(T)))
        return nullptr;
    return MemBlock<T[]>(static_cast<T*>(MemAlloc(static_cast<int32_t>(count * static_cast<int64_t>(sizeof(T))))));
}
