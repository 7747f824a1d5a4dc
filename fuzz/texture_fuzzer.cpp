#include "map/engine/texture.h"

#include <cstddef>
#include <cstdint>

// A base-map tile's bytes (PNG or JPEG) decoded into a texture, every pixel then read as the
// upload reads it. The input's length picks the texture format.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const GLenum formats[] = {GL_RGBA, GL_RGB, GL_LUMINANCE_ALPHA, GL_ALPHA};
    MapEngine::TextureSettings settings;
    settings.format = formats[size % 4];
    MapEngine::Texture texture(data, size, settings);
    int width = 0;
    int height = 0;
    (void)MapEngine::Texture::readImageSize(data, size, width, height);
    const uint8_t* pixels = texture.getPixels();
    volatile unsigned sum = 0;
    for (uint64_t i = 0; pixels != nullptr && i < texture.getPixelSize(); ++i)
        sum = sum + pixels[i];
    return 0;
}
