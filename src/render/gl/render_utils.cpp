/*
 * Reads rendered images back from the GL into memory, either as pixels for an export or straight
 * into a PNG file. The GL delivers rows from the bottom up while image files start at the top, so
 * both paths flip them: the export swaps rows itself, the PNG writer is told to.
 */
#include "render/gl/render_utils.h"

#include "core/memory.h"
#include "render/render_settings.h"

#include <stb_image_write.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

ExportImage ReadExportImage(RenderState& renderState, RenderTarget& target)
{
    ExportImage image;
    const int32_t width = target.GetTexture().desc.width;
    const int32_t height = target.GetTexture().desc.height;
    MemBlock<uint8_t[]> block = AllocateReadback<uint8_t>(ReadbackBytes(width, height, 4));
    // An image without pixels is the sign of failure here and after a refused read.
    if (!block || target.framebuffer.handle == 0)
        return image;
    uint8_t* pixels = block.get();
    target.Bind(renderState);
    // The target holds bytes: reading them as bytes keeps every value exact.
    GL_CHECK(glPixelStorei(GL_PACK_ALIGNMENT, 1));
    if (!GL_CHECKED(glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels)))
    {
        LOG_ERROR("The GL refused the read-back of a render of %d x %d\n", width, height);
        return image;
    }

    const size_t rowBytes = ReadbackBytes(width, 1, 4);
    std::vector<uint8_t> row(rowBytes);
    // Swaps rows from both ends inwards. With a height of 5, rows 0 and 4 then 1 and 3 change
    // places, and the middle row 2 stays.
    for (int32_t r = 0; r < height / 2; ++r)
    {
        uint8_t* bottom = pixels + static_cast<size_t>(r) * rowBytes;
        uint8_t* top = pixels + static_cast<size_t>(height - 1 - r) * rowBytes;
        std::memcpy(row.data(), bottom, rowBytes);
        std::memcpy(bottom, top, rowBytes);
        std::memcpy(top, row.data(), rowBytes);
    }
    const size_t pixelCount = ReadbackBytes(width, height, 1);
    // Every fourth byte is alpha; the export is made fully opaque whatever the target held.
    for (size_t i = 0; i < pixelCount; ++i)
        pixels[4 * i + 3] = 255;

    image.width = width;
    image.height = height;
    // The image takes the memory over; on the earlier returns the block still owns it.
    image.pixels = block.release();
    return image;
}

bool SaveTexturePNG(RenderState& renderState, const Texture& texture, const char* path)
{
    const int32_t width = texture.desc.width;
    const int32_t height = texture.desc.height;
    // Negative sizes count as 0 before the cast, which would otherwise make them huge.
    const size_t bytes = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) * 4;
    // Keeps the byte count, and with it the row stride width * 4 passed below, within int32_t:
    // 16384 x 16384 needs 1073741824 bytes and passes, 32768 x 16384 needs 2147483648 and is
    // refused.
    if (bytes == 0 || bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    {
        LOG_ERROR("Texture of %d x %d cannot be saved as %s\n", width, height, path);
        return false;
    }
    MemBlock<unsigned char[]> pixels = MemNewArray<unsigned char>(static_cast<int64_t>(bytes));
    if (!pixels)
        return false;
    texture.Bind(renderState, 0);
    GL_CHECK(glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.get()));
    stbi_flip_vertically_on_write(1);
    int written = stbi_write_png(path, width, height, 4, pixels.get(), width * 4);
    // The flip is a global setting of stb, so it is put back for other writers.
    stbi_flip_vertically_on_write(0);
    if (!written)
        LOG_ERROR("Could not write %s\n", path);
    return written != 0;
}
