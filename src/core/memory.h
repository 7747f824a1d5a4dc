#pragma once

#include <cstdint>

// Raw blocks with signed 32-bit byte counts. A negative count does nothing and reports failure
// (a null result). The copy functions take the source first.
void* MemAlloc(int32_t size);
void MemFree(void* block);
void* MemRealloc(void* block, int32_t size);
void* MemSet(void* block, int32_t size, int value);
void* MemCopy(const void* source, void* destination, int32_t size);
void* MemMove(const void* source, void* destination, int32_t size);
