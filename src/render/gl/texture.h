#pragma once

#include "render/gl/render_state.h"

#include <cstdint>
#include <utility>

enum class ETextureFormat : int32_t
{
    R8 = 0,
    RG8 = 1,
    RGB8 = 2,
    RGBA8 = 3,
    SRGB8 = 4,
    SRGB8_ALPHA8 = 5,
    R32F = 6,
    RG32F = 7,
    RGB32F = 8,
    RGBA32F = 9,
    R32I = 10,
    RG32I = 11,
    RGB32I = 12,
    RGBA32I = 13,
};

enum class ETextureSampling : int32_t
{
    Linear = 0,
    Nearest = 1,
};

// A format outside the enumeration is specified as RGBA8.
GLint TextureFormatToGlInternalFormat(ETextureFormat format);
GLenum TextureFormatToGlFormat(ETextureFormat format);
GLenum TextureFormatToGlType(ETextureFormat format);
// Nearest only for Nearest; every other value samples linearly.
GLint TextureSamplingToGl(ETextureSampling sampling);

struct TextureDesc
{
    int32_t width = 0;
    int32_t height = 0;
    // Initial texels, not owned; read again by Texture::Resize, so null or valid for the new size.
    const void* data = nullptr;
    ETextureFormat format = ETextureFormat::RGBA8;
    ETextureSampling sampling = ETextureSampling::Nearest;
};

// One GL_TEXTURE_2D, clamped to its edges, without mipmaps, or a buffer texture that views a
// buffer the owner keeps (CreateBufferView). The destructor releases nothing: the owner calls
// Destroy on the GL thread.
class Texture
{
public:
    // Move-only: a copy would delete the same GL name a second time, when the driver may have
    // given it out again. A move hands the name over and leaves the source without one; a move
    // assignment swaps, so the name the target held stays with the source for its Destroy.
    Texture() = default;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    Texture(Texture&& other) noexcept : desc(other.desc), handle(std::exchange(other.handle, 0)), target(other.target)
    {
    }
    Texture& operator=(Texture&& other) noexcept
    {
        std::swap(desc, other.desc);
        std::swap(handle, other.handle);
        std::swap(target, other.target);
        return *this;
    }

    // Create, CreateBufferView, Resize, Upload and UploadSub return false when the GL refused the
    // texels (logged), as a GL without the memory for them answers. A refused Create leaves no
    // texture (handle 0); a refused Resize leaves the texture as it was, desc included.
    bool Create(RenderState& renderState, const TextureDesc& desc);
    // The buffer's texels in that format, texel i at index i; width is their count. The buffer is
    // not owned and must outlive the view.
    bool CreateBufferView(RenderState& renderState, ETextureFormat format, GLuint buffer, int32_t texels);
    bool Resize(RenderState& renderState, int32_t width, int32_t height);
    // Re-specifies the whole image from data; the desc keeps its own data pointer.
    bool Upload(RenderState& renderState, const void* data);
    bool UploadSub(RenderState& renderState, int32_t x, int32_t y, int32_t width, int32_t height, const void* data);
    void Bind(RenderState& renderState, int32_t unit) const;
    void Destroy(RenderState& renderState);

    GLuint GetHandle() const { return handle; }
    const TextureDesc& GetDesc() const { return desc; }

    TextureDesc desc;
    GLuint handle = 0;
    ETextureTarget target = ETextureTarget::Texture2D;

private:
    bool Specify(const void* data);
};
