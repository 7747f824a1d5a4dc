#pragma once

#include "core/log.h"
#include "core/memory.h"
#include "render/gl/framebuffer.h"
#include "render/gl/render_state.h"
#include "render/gl/texture.h"

#include <cstddef>
#include <cstdint>
#include <limits>

// A read-back image for the PNG writer: 8-bit RGBA, top row first, rows without gaps (stride 0).
// The receiver releases pixels with MemFree.
struct ExportImage
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 4;
    int32_t stride = 0;
    uint8_t* pixels = nullptr;
};

// The eight-bit target's image as an export, opaque; no pixels (logged) when the memory for them
// cannot be had or the GL refused the read.
ExportImage ReadExportImage(RenderState& renderState, RenderTarget& target);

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
