#pragma once

#include "core/memory.h"

#include <rapidjson/document.h>

#include <cstddef>

// Chunks of every JSON pool come from MemAlloc and go back through MemFree.
struct JsonBaseAllocator
{
    static const bool kNeedFree = true;
    void* Malloc(size_t size);
    void* Realloc(void* block, size_t oldSize, size_t newSize);
    static void Free(void* block);
    bool operator==(const JsonBaseAllocator&) const { return true; }
    bool operator!=(const JsonBaseAllocator&) const { return false; }
};

using JsonAllocator = rapidjson::MemoryPoolAllocator<JsonBaseAllocator>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, JsonBaseAllocator>;

// Outside input is parsed iteratively: deep nesting is a parse error, not a stack overflow.
constexpr unsigned kJsonParseFlags = rapidjson::kParseIterativeFlag;
constexpr size_t kJsonPoolChunkSize = 64 * 1024;

// Past a UTF-8 byte-order mark at the start of a NUL-ended text, which some editors begin a file
// with and JSON does not allow; the text itself otherwise (null stays null). Only one mark goes.
const char* SkipByteOrderMark(const char* text);

// The English text of a parse error, "Unknown error." for a code outside the table.
const char* JsonParseErrorText(rapidjson::ParseErrorCode code);
