#include "map/engine/texture.h"

#include "map/engine/gl_state_cache.h"

#include <stb/stb_image.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace MapEngine
{

namespace
{
// Serialises the engine's decodes; the flip is stb's per-thread switch, so it never reaches the
// program's other decodes, which run on other threads without this mutex.
std::mutex g_imageMutex;

bool isPngOrJpeg(const uint8_t* bytes, size_t count)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (count >= sizeof(png) && std::memcmp(bytes, png, sizeof(png)) == 0)
        return true;
    return count >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

uint8_t* decodeFlipped(const uint8_t* bytes, size_t count, int channels, int& width, int& height)
{
    if (bytes == nullptr || count > size_t(INT_MAX) || !isPngOrJpeg(bytes, count))
        return nullptr;
    const int length = int(count);
    int components = 0;
    std::lock_guard<std::mutex> lock(g_imageMutex);
    if (!stbi_info_from_memory(bytes, length, &width, &height, &components) || width <= 0 || height <= 0 ||
        width > Texture::kMaxImageSide || height > Texture::kMaxImageSide)
        return nullptr;
    stbi_set_flip_vertically_on_load_thread(1);
    stbi_uc* decoded = stbi_load_from_memory(bytes, length, &width, &height, &components, channels);
    stbi_set_flip_vertically_on_load_thread(0);
    return decoded;
}
} // namespace

Texture::Texture(TextureSettings settings) : settings(settings) {}

Texture::Texture(const uint8_t* bytes, size_t count, TextureSettings settings) : settings(settings)
{
    loadImage(bytes, count);
}

Texture::~Texture()
{
    if (stateCache != nullptr)
        stateCache->queueTextureDeletion(glTexture);
    releasePixels();
}

void Texture::releasePixels()
{
    std::free(pixels);
    pixels = nullptr;
}

int Texture::bytesPerPixel() const
{
    switch (settings.format)
    {
    case GL_ALPHA:
    case GL_LUMINANCE:
        return 1;
    case GL_LUMINANCE_ALPHA:
        return 2;
    case GL_RGB:
        return 3;
    default:
        return 4;
    }
}

size_t Texture::getMemoryUsage() const { return size_t(width) * size_t(height) * size_t(bytesPerPixel()); }

bool Texture::loadImage(const uint8_t* bytes, size_t count)
{
    const int bpp = bytesPerPixel();
    int decodedWidth = 0;
    int decodedHeight = 0;
    uint8_t* decoded = decodeFlipped(bytes, count, bpp, decodedWidth, decodedHeight);
    releasePixels();
    needsUpload = true;
    if (decoded != nullptr)
    {
        // stb allocates with the C allocator, as this texture releases.
        pixels = decoded;
        width = decodedWidth;
        height = decodedHeight;
        pixelSize = uint64_t(width) * uint64_t(height) * uint64_t(bpp);
        return true;
    }
    static const uint8_t opaqueBlack[4] = {0x00, 0x00, 0x00, 0xff};
    pixels = static_cast<uint8_t*>(std::malloc(size_t(bpp)));
    if (pixels == nullptr)
    {
        width = 0;
        height = 0;
        pixelSize = 0;
        return false;
    }
    std::memcpy(pixels, opaqueBlack, size_t(bpp));
    width = 1;
    height = 1;
    pixelSize = uint64_t(bpp);
    return false;
}

bool Texture::setPixelData(int newWidth, int newHeight, int bpp, const uint8_t* data, size_t size)
{
    const int formatBpp = bytesPerPixel();
    if (newWidth < 0 || newHeight < 0 || bpp != formatBpp || data == nullptr ||
        uint64_t(size) != uint64_t(newWidth) * uint64_t(newHeight) * uint64_t(formatBpp))
        return false;
    if (uint64_t(size) != pixelSize)
        releasePixels();
    if (pixels == nullptr)
    {
        pixels = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
        if (pixels == nullptr)
            return false;
    }
    std::memcpy(pixels, data, size);
    pixelSize = size;
    width = newWidth;
    height = newHeight;
    needsUpload = true;
    return true;
}

bool Texture::bind(GLStateCache& cache, GLuint unit)
{
    if (!needsUpload)
    {
        if (glTexture == 0)
            return false;
        cache.bindTexture(glTexture, unit, GL_TEXTURE_2D);
        return true;
    }
    needsUpload = false;
    if (glTexture == 0)
    {
        glGenTextures(1, &glTexture);
        cache.bindTexture(glTexture, unit, GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, settings.minFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, settings.magFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, settings.wrapS);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, settings.wrapT);
        stateCache = &cache;
    }
    else
    {
        cache.bindTexture(glTexture, unit, GL_TEXTURE_2D);
    }
    // Rows of 1-, 2- and 3-byte pixels are not 4-byte aligned: read them packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(settings.format), width, height, 0, settings.format, GL_UNSIGNED_BYTE, pixels);
    if (pixels != nullptr && settings.mipmaps)
        glGenerateMipmap(GL_TEXTURE_2D);
    if (releaseAfterUpload)
        releasePixels();
    return true;
}

} // namespace MapEngine
