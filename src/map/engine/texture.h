#pragma once

#include "map/engine/gl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace MapEngine
{

class GLStateCache;

struct TextureSettings
{
    GLint minFilter = GL_LINEAR;
    GLint magFilter = GL_LINEAR;
    GLint wrapS = GL_CLAMP_TO_EDGE;
    GLint wrapT = GL_CLAMP_TO_EDGE;
    // Both the internal format and the format of the upload.
    GLenum format = GL_RGBA;
    // Kept for the scene's readers; the texture never reads it.
    float density = 1.0f;
    bool mipmaps = false;
};

// A 2D texture with its pixels in CPU memory until the first bind on the main thread uploads them
// (then the CPU copy is released). Decoded images are stored bottom row first; raw pixel data is
// stored as given; either way the first stored row becomes row 0 of the GL texture.
// Threads: construction, loadImage, setPixelData and destruction on any thread (one thread at a
// time per texture; PNG decoding is serialised engine-wide, JPEG decodes run side by side); bind on
// the main thread only. The destructor makes no GL call: it queues the name with the state cache
// the texture was created with, which must outlive it.
class Texture
{
public:
    // Decoded images are refused beyond this side, before any pixel memory is taken.
    static constexpr int kMaxImageSide = 8192;

    explicit Texture(TextureSettings settings);
    // Decodes like loadImage and keeps the outcome (the 1 x 1 fallback on failure).
    Texture(const uint8_t* bytes, size_t count, TextureSettings settings);
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Decodes a PNG or JPEG image into the format's channels, bottom row first. Anything else, or
    // an image over kMaxImageSide, gives one opaque black pixel and false.
    bool loadImage(const uint8_t* bytes, size_t count);
    // The size a PNG or JPEG header claims, read without decoding; false for anything else.
    static bool readImageSize(const uint8_t* bytes, size_t count, int& width, int& height);
    // Copies pixels of exactly width x height x the format's bytes per pixel; false changes nothing.
    bool setPixelData(int width, int height, int bytesPerPixel, const uint8_t* data, size_t size);
    // Uploads when needed, else binds; false without a GL texture and nothing to upload.
    virtual bool bind(GLStateCache& cache, GLuint unit);

    int bytesPerPixel() const;
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // Bytes the pixels take (GPU side once uploaded): width x height x bytes per pixel.
    size_t getMemoryUsage() const;
    GLuint getGlHandle() const { return glTexture; }
    const TextureSettings& getSettings() const { return settings; }
    // The CPU pixels, null once uploaded.
    const uint8_t* getPixels() const { return pixels.get(); }
    size_t getPixelSize() const { return pixelSize; }

    // Pixels from the C allocator, as both decoders give them.
    struct FreePixels
    {
        void operator()(uint8_t* block) const { std::free(block); }
    };
    using PixelBlock = std::unique_ptr<uint8_t[], FreePixels>;

private:
    TextureSettings settings;
    PixelBlock pixels;
    uint64_t pixelSize = 0;
    GLuint glTexture = 0;
    bool needsUpload = false;
    bool releaseAfterUpload = true;
    int width = 0;
    int height = 0;
    GLStateCache* stateCache = nullptr;
};

} // namespace MapEngine
