/*
 * Decodes PNG and JPEG images into bottom-up pixel blocks and uploads them to GL on demand.
 * Loading and setPixelData() touch only memory and set needsUpload; the next bind() creates the GL
 * texture if necessary and sends the pixels. The first such bind also records the state cache,
 * through which the destructor later queues the texture's deletion.
 */
#include "map/engine/texture.h"

#include "core/png_decode.h"
#include "map/engine/gl_state_cache.h"

#include <turbojpeg.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace MapEngine
{

namespace
{
enum class ImageFormat
{
    unknown,
    png,
    jpeg
};

// Decides by the leading bytes alone, so a file name or declared type plays no part. Null data and
// sizes beyond INT_MAX count as unknown, which makes the callers fail.
ImageFormat formatOf(const uint8_t* bytes, size_t count)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes == nullptr || count > size_t(INT_MAX))
        return ImageFormat::unknown;
    if (count >= sizeof(png) && std::memcmp(bytes, png, sizeof(png)) == 0)
        return ImageFormat::png;
    if (count >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return ImageFormat::jpeg;
    return ImageFormat::unknown;
}

bool sidesFit(int width, int height)
{
    return width > 0 && height > 0 && width <= Texture::kMaxImageSide && height <= Texture::kMaxImageSide;
}

// JPEG goes to TurboJPEG, whose decoder is fuzzed continuously upstream; it keeps all its state in
// the handle, so decodes on several threads need no lock.
class JpegDecoder
{
public:
    // Initialisation can fail and leave a null handle; readSize() then reports failure, and so
    // decodeFlipped() stops before using it.
    JpegDecoder() : handle(tjInitDecompress()) {}
    ~JpegDecoder()
    {
        if (handle != nullptr)
            tjDestroy(handle);
    }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    bool readSize(const uint8_t* bytes, size_t count, int& width, int& height)
    {
        int subsampling = 0;
        int colourSpace = 0;
        return handle != nullptr && tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(count), &width,
                                                        &height, &subsampling, &colourSpace) == 0;
    }

    // Bottom row first, in the given channels: grey for 1 and 2 (then with opaque alpha), RGB, RGBA.
    Texture::PixelBlock decodeFlipped(const uint8_t* bytes, size_t count, int channels, int& width, int& height)
    {
        // The header is checked before memory is reserved, so the side limit also bounds the
        // allocation. width and height may have been written even when null is returned.
        if (!readSize(bytes, count, width, height) || !sidesFit(width, height))
            return nullptr;
        const size_t pixelCount = size_t(width) * size_t(height);
        Texture::PixelBlock block(static_cast<uint8_t*>(std::malloc(pixelCount * size_t(channels))));
        if (block == nullptr)
            return nullptr;
        uint8_t* pixels = block.get();
        // Two channels are decoded as grey too, filling only the first half of the block; the loop
        // below widens them. The pitch of 0 passed to the decoder means tightly packed rows.
        const int format = channels == 4 ? TJPF_RGBA : (channels == 3 ? TJPF_RGB : TJPF_GRAY);
        // Any warning fails the decode: the library may report a fatal error as a warning with
        // no pixel written, and a progressive file of endless scans is refused too.
        const int flags = TJFLAG_BOTTOMUP | TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING;
        if (tjDecompress2(handle, bytes, static_cast<unsigned long>(count), pixels, width, 0, height, format, flags) !=
            0)
            return nullptr;
        if (channels == 2)
        {
            // Spread the grey bytes out from the back, so none is overwritten before it is read.
            for (size_t i = pixelCount; i-- > 0;)
            {
                // With three pixels, i = 2 moves byte 2 to byte 4, i = 1 moves byte 1 to byte 2,
                // and i = 0 leaves byte 0 in place; the odd bytes become alpha.
                pixels[i * 2 + 1] = 0xff;
                pixels[i * 2] = pixels[i];
            }
        }
        return block;
    }

private:
    tjhandle handle;
};

Texture::PixelBlock decodePngFlipped(const uint8_t* bytes, size_t count, int channels, int& width, int& height)
{
    if (!ReadPngSize(bytes, count, width, height) || !sidesFit(width, height))
        return nullptr;
    Texture::PixelBlock block(static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * size_t(channels))));
    // The block owns the memory, so a failed decode releases it on return.
    if (block == nullptr || !DecodePng(bytes, count, width, height, channels, true, block.get()))
        return nullptr;
    return block;
}

Texture::PixelBlock decodeFlipped(const uint8_t* bytes, size_t count, int channels, int& width, int& height)
{
    switch (formatOf(bytes, count))
    {
    case ImageFormat::png:
        return decodePngFlipped(bytes, count, channels, width, height);
    case ImageFormat::jpeg:
        return JpegDecoder().decodeFlipped(bytes, count, channels, width, height);
    default:
        return nullptr;
    }
}
} // namespace

Texture::Texture(TextureSettings settings) : settings(settings) {}

Texture::Texture(const uint8_t* bytes, size_t count, TextureSettings settings) : settings(settings)
{
    loadImage(bytes, count);
}

Texture::~Texture()
{
    // A null cache means bind() never created a GL texture, so there is nothing to delete.
    if (stateCache != nullptr)
        stateCache->queueTextureDeletion(glTexture);
}

int Texture::bytesPerPixel() const
{
    // This number must agree with the upload format: it sets the decoder's channel count and the
    // size setPixelData() demands.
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

bool Texture::readImageSize(const uint8_t* bytes, size_t count, int& width, int& height)
{
    switch (formatOf(bytes, count))
    {
    case ImageFormat::png:
        return ReadPngSize(bytes, count, width, height);
    case ImageFormat::jpeg:
        return JpegDecoder().readSize(bytes, count, width, height);
    default:
        return false;
    }
}

// Computed from the dimensions, so it stays the same after the pixels are released and leaves
// mipmap levels out.
size_t Texture::getMemoryUsage() const { return size_t(width) * size_t(height) * size_t(bytesPerPixel()); }

bool Texture::loadImage(const uint8_t* bytes, size_t count)
{
    const int bpp = bytesPerPixel();
    int decodedWidth = 0;
    int decodedHeight = 0;
    PixelBlock decoded = decodeFlipped(bytes, count, bpp, decodedWidth, decodedHeight);
    // Set for failures as well, since the placeholder below has to replace whatever was uploaded
    // before.
    needsUpload = true;
    if (decoded != nullptr)
    {
        pixels = std::move(decoded);
        width = decodedWidth;
        height = decodedHeight;
        pixelSize = uint64_t(width) * uint64_t(height) * uint64_t(bpp);
        return true;
    }
    static const uint8_t opaqueBlack[4] = {0x00, 0x00, 0x00, 0xff};
    // A failed decode still leaves a 1 x 1 image that can be bound; the false result is what tells
    // the caller.
    pixels.reset(static_cast<uint8_t*>(std::malloc(size_t(bpp))));
    if (pixels == nullptr)
    {
        width = 0;
        height = 0;
        pixelSize = 0;
        return false;
    }
    std::memcpy(pixels.get(), opaqueBlack, size_t(bpp));
    width = 1;
    height = 1;
    pixelSize = uint64_t(bpp);
    return false;
}

bool Texture::setPixelData(int newWidth, int newHeight, int bpp, const uint8_t* data, size_t size)
{
    const int formatBpp = bytesPerPixel();
    // The product is taken in 64 bits and must match exactly: 2 x 3 pixels of GL_RGB need 18
    // bytes. A rejected call leaves the texture unchanged.
    if (newWidth < 0 || newHeight < 0 || bpp != formatBpp || data == nullptr ||
        uint64_t(size) != uint64_t(newWidth) * uint64_t(newHeight) * uint64_t(formatBpp))
        return false;
    // A block of the same byte size is reused, even if the sides differ.
    if (uint64_t(size) != pixelSize)
        pixels.reset();
    // Also reached with an unchanged size, when bind() has released the pixels after an upload.
    if (pixels == nullptr)
    {
        // malloc(0) may return null, which would look like a failure, so an empty image gets one
        // byte.
        pixels.reset(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)));
        if (pixels == nullptr)
            return false;
    }
    std::memcpy(pixels.get(), data, size);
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
        // Nothing is waiting and no GL texture exists, so there is nothing to bind.
        if (glTexture == 0)
            return false;
        cache.bindTexture(glTexture, unit, GL_TEXTURE_2D);
        return true;
    }
    needsUpload = false;
    if (glTexture == 0)
    {
        glGenTextures(1, &glTexture);
        // Filter and wrap settings apply to the bound texture, so binding comes first; they are
        // stored in it and need setting only once.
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
    // Null pixels make GL reserve storage with undefined contents.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(settings.format), width, height, 0, settings.format, GL_UNSIGNED_BYTE,
                 pixels.get());
    // A texture of no pixels (no data, or 0 x 0) has no levels to make.
    if (pixels != nullptr && width > 0 && height > 0 && settings.mipmaps)
        glGenerateMipmap(GL_TEXTURE_2D);
    // glTexImage2D has copied the data by the time it returns, so the block is no longer needed.
    if (releaseAfterUpload)
        pixels.reset();
    return true;
}

} // namespace MapEngine
