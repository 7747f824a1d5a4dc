#pragma once

#include "render/gl/render_state.h"
#include "render/gl/texture.h"

#include <cstdint>
#include <utility>

// A framebuffer object with optional depth and stencil renderbuffers. A plain value like Texture.
class Framebuffer
{
public:
    // Move-only: a copy would delete the same GL names a second time, when the driver may have
    // given them out again. A move hands the names over and leaves the source without any; a move
    // assignment swaps, so the names the target held stay with the source for its Destroy.
    Framebuffer() = default;
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    Framebuffer(Framebuffer&& other) noexcept
        : handle(std::exchange(other.handle, 0)), depthRenderbuffer(std::exchange(other.depthRenderbuffer, 0)),
          stencilRenderbuffer(std::exchange(other.stencilRenderbuffer, 0))
    {
    }
    Framebuffer& operator=(Framebuffer&& other) noexcept
    {
        std::swap(handle, other.handle);
        std::swap(depthRenderbuffer, other.depthRenderbuffer);
        std::swap(stencilRenderbuffer, other.stencilRenderbuffer);
        return *this;
    }

    // Create and the attachments return false when the GL refused them (logged).
    bool Create();
    bool AttachColorTexture(RenderState& renderState, int32_t index, const Texture& texture);
    bool AttachDepthTexture(RenderState& renderState, const Texture& texture);
    bool AttachStencilTexture(RenderState& renderState, const Texture& texture);
    // 1024 x 1024 whatever the colour size, attached to the framebuffer bound at the time.
    void CreateDepthRenderbuffer();
    void CreateStencilRenderbuffer();
    // Binds with that viewport; returns the completeness status.
    GLenum Bind(RenderState& renderState, int32_t x, int32_t y, int32_t width, int32_t height);
    // Bound, whether it can be drawn into; an incomplete one is logged with its status.
    bool Complete(RenderState& renderState);
    void Clear(RenderState& renderState, float r, float g, float b, float a);
    void Destroy(RenderState& renderState);

    GLuint handle = 0;
    GLuint depthRenderbuffer = 0;
    GLuint stencilRenderbuffer = 0;

private:
    bool Attach(RenderState& renderState, GLenum attachment, const Texture& texture, EClearBuffer clear);
    void CreateRenderbuffer(GLuint& name, GLenum internalFormat, GLenum attachment);
};

struct RenderTargetDesc
{
    // 0 gives an RGBA32F colour texture, any other value RGBA8.
    int32_t eightBit = 0;
    ETextureSampling sampling = ETextureSampling::Linear;
    int32_t width = 0;
    int32_t height = 0;
};

// A framebuffer with one colour texture, cleared to opaque black whenever it is (re)made.
// Move-only, as its framebuffer and texture are. Create and Resize return false when the GL refused
// the texture, the framebuffer or its completeness (logged): a refused Create leaves no GL objects,
// a refused Resize the target as it was, at its old size with its image.
class RenderTarget
{
public:
    RenderTarget() = default;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;
    RenderTarget(RenderTarget&&) noexcept = default;
    RenderTarget& operator=(RenderTarget&&) noexcept = default;

    bool Create(RenderState& renderState, const RenderTargetDesc& desc);
    // Keeps the GL objects when the size is unchanged; else makes the new ones before the old go.
    bool Resize(RenderState& renderState, int32_t width, int32_t height);
    void Destroy(RenderState& renderState);
    GLenum Bind(RenderState& renderState);
    GLenum BindSized(RenderState& renderState, int32_t width, int32_t height);
    GLenum BindRect(RenderState& renderState, int32_t x, int32_t y, int32_t width, int32_t height);
    void Clear(RenderState& renderState, float r, float g, float b, float a);

    Texture& GetTexture() { return texture; }
    const Texture& GetTexture() const { return texture; }

    RenderTargetDesc desc;
    Framebuffer framebuffer;
    Texture texture;

private:
    TextureDesc ColorDesc() const;
};
