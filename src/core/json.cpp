/*
 * Backs the JSON pools with the 32-bit block functions, refusing sizes those cannot count, and
 * gives parsing two text helpers.
 */
#include "core/json.h"

#include <rapidjson/error/en.h>

#include <cstring>
#include <limits>

void* JsonBaseAllocator::Malloc(size_t size)
{
    if (size == 0 || size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return nullptr;
    return MemAlloc(static_cast<int32_t>(size));
}

void* JsonBaseAllocator::Realloc(void* block, size_t oldSize, size_t newSize)
{
    // A new size of zero frees the block, so null is the normal result here.
    if (newSize == 0)
    {
        MemFree(block);
        return nullptr;
    }
    // Refusing here leaves the old block allocated and unchanged.
    if (newSize > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return nullptr;
    void* grown = MemRealloc(block, static_cast<int32_t>(newSize));
    (void)oldSize;
    return grown;
}

void JsonBaseAllocator::Free(void* block) { MemFree(block); }

const char* SkipByteOrderMark(const char* text)
{
    // The chain stops at the first mismatch, so a shorter text is not read past its NUL.
    return text && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF' ? text + 3 : text;
}

const char* JsonParseErrorText(rapidjson::ParseErrorCode code) { return rapidjson::GetParseError_En(code); }
