/*
 * Wraps the C heap and block functions behind signed 32-bit counts, rejecting a negative one
 * before the cast to size_t would turn it into a huge size.
 */
#include "core/memory.h"

#include <cstdlib>
#include <cstring>

void* MemAlloc(int32_t size)
{
    if (size < 0)
        return nullptr;
    return std::calloc(1, static_cast<size_t>(size));
}

void MemFree(void* block) { std::free(block); }

// Bytes gained by growing are not zeroed, unlike those of MemAlloc.
void* MemRealloc(void* block, int32_t size)
{
    if (size < 0)
        return nullptr;
    return std::realloc(block, static_cast<size_t>(size));
}

void* MemSet(void* block, int32_t size, int value)
{
    if (size < 0)
        return nullptr;
    return std::memset(block, value & 0xFF, static_cast<size_t>(size));
}

// The two blocks must not overlap; MemMove is the one that allows it.
void* MemCopy(const void* source, void* destination, int32_t size)
{
    if (size < 0)
        return nullptr;
    return std::memcpy(destination, source, static_cast<size_t>(size));
}

void* MemMove(const void* source, void* destination, int32_t size)
{
    if (size < 0)
        return nullptr;
    return std::memmove(destination, source, static_cast<size_t>(size));
}
