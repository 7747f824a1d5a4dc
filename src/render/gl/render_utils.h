#pragma once

#include "core/log.h"
#include "core/memory.h"
#include "render/gl/render_state.h"
#include "render/gl/texture.h"

#include <cstddef>
#include <cstdint>
#include <limits>

// Writes the texture's level 0 as an 8-bit RGBA PNG whose first row is the texture's top row.
// Returns false (and logs) when the image cannot be read back or written.
[[nodiscard]] bool SaveTexturePNG(RenderState& renderState, const Texture& texture, const char* path);

// A block for a read-back of that many bytes (a whole number of T), or null (logged) when the size
// does not fit MemAlloc's count.
template <typename T>
MemBlock<T[]> AllocateReadback(size_t bytes)
{
    if (bytes == 0 || bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    {
        LOG_ERROR("Image read-back of %zu bytes refused\n", bytes);
        return nullptr;
    }
    MemBlock<T[]> block = MemNewArray<T>(static_cast<int64_t>(bytes / sizeof(T)));
    if (!block)
        LOG_ERROR("Out of memory for an image read-back of %zu bytes\n", bytes);
    return block;
}
