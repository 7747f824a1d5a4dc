#include "render/gl/render_utils.h"

#include "core/memory.h"

#include <stb_image_write.h>

#include <cstddef>
#include <cstdint>
#include <limits>

bool SaveTexturePNG(RenderState& renderState, const Texture& texture, const char* path)
{
    const int32_t width = texture.desc.width;
    const int32_t height = texture.desc.height;
    const size_t bytes = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) * 4;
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
    stbi_flip_vertically_on_write(0);
    if (!written)
        LOG_ERROR("Could not write %s\n", path);
    return written != 0;
}
