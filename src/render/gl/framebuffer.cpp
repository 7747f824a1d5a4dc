#include "render/gl/framebuffer.h"

void Framebuffer::Create() { GL_CHECK(glGenFramebuffers(1, &handle)); }

void Framebuffer::Attach(RenderState& renderState, GLenum attachment, const Texture& texture, EClearBuffer clear)
{
    renderState.BindFramebuffer(handle);
    GL_CHECK(glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture.GetHandle(), 0));
    renderState.Clear(clear);
}

void Framebuffer::AttachColorTexture(RenderState& renderState, int32_t index, const Texture& texture)
{
    Attach(renderState, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(index), texture, EClearBuffer::Color);
}

void Framebuffer::AttachDepthTexture(RenderState& renderState, const Texture& texture)
{
    Attach(renderState, GL_DEPTH_ATTACHMENT, texture, EClearBuffer::Depth);
}

void Framebuffer::AttachStencilTexture(RenderState& renderState, const Texture& texture)
{
    Attach(renderState, GL_STENCIL_ATTACHMENT, texture, EClearBuffer::Stencil);
}

void Framebuffer::CreateRenderbuffer(GLuint& name, GLenum internalFormat, GLenum attachment)
{
    GL_CHECK(glGenRenderbuffers(1, &name));
    GL_CHECK(glBindRenderbuffer(GL_RENDERBUFFER, name));
    GL_CHECK(glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, 1024, 1024));
    GL_CHECK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, name));
}

void Framebuffer::CreateDepthRenderbuffer()
{
    CreateRenderbuffer(depthRenderbuffer, GL_DEPTH_COMPONENT, GL_DEPTH_ATTACHMENT);
}

void Framebuffer::CreateStencilRenderbuffer()
{
    CreateRenderbuffer(stencilRenderbuffer, GL_STENCIL_INDEX8, GL_STENCIL_ATTACHMENT);
}

GLenum Framebuffer::Bind(RenderState& renderState, int32_t x, int32_t y, int32_t width, int32_t height)
{
    renderState.BindFramebuffer(handle);
    renderState.Viewport(x, y, width, height);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

void Framebuffer::Clear(RenderState& renderState, float r, float g, float b, float a)
{
    renderState.ClearColor(r, g, b, a);
    renderState.BindFramebuffer(handle);
    renderState.Clear(EClearBuffer::ColorDepthStencil);
}

void Framebuffer::Destroy(RenderState& renderState)
{
    if (handle != 0)
    {
        GL_CHECK(glDeleteFramebuffers(1, &handle));
        renderState.OnFramebufferDeleted(handle);
    }
    if (depthRenderbuffer != 0)
        GL_CHECK(glDeleteRenderbuffers(1, &depthRenderbuffer));
    if (stencilRenderbuffer != 0)
        GL_CHECK(glDeleteRenderbuffers(1, &stencilRenderbuffer));
    handle = 0;
    depthRenderbuffer = 0;
    stencilRenderbuffer = 0;
}

TextureDesc RenderTarget::ColorDesc() const
{
    TextureDesc colour;
    colour.width = desc.width;
    colour.height = desc.height;
    colour.format = desc.eightBit == 0 ? ETextureFormat::RGBA32F : ETextureFormat::RGBA8;
    colour.sampling = desc.sampling;
    return colour;
}

void RenderTarget::Create(RenderState& renderState, const RenderTargetDesc& newDesc)
{
    desc = newDesc;
    texture.Create(renderState, ColorDesc());
    framebuffer.Create();
    framebuffer.AttachColorTexture(renderState, 0, texture);
    framebuffer.Clear(renderState, 0.0f, 0.0f, 0.0f, 1.0f);
}

void RenderTarget::Resize(RenderState& renderState, int32_t width, int32_t height)
{
    if (width == texture.desc.width && height == texture.desc.height)
        return;
    desc.width = width;
    desc.height = height;
    texture.Destroy(renderState);
    texture.Create(renderState, ColorDesc());
    framebuffer.Destroy(renderState);
    framebuffer.Create();
    framebuffer.AttachColorTexture(renderState, 0, texture);
    framebuffer.Clear(renderState, 0.0f, 0.0f, 0.0f, 1.0f);
}

void RenderTarget::Destroy(RenderState& renderState)
{
    framebuffer.Destroy(renderState);
    texture.Destroy(renderState);
}

GLenum RenderTarget::Bind(RenderState& renderState)
{
    return framebuffer.Bind(renderState, 0, 0, texture.desc.width, texture.desc.height);
}

GLenum RenderTarget::BindSized(RenderState& renderState, int32_t width, int32_t height)
{
    return framebuffer.Bind(renderState, 0, 0, width, height);
}

GLenum RenderTarget::BindRect(RenderState& renderState, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return framebuffer.Bind(renderState, x, y, width, height);
}

void RenderTarget::Clear(RenderState& renderState, float r, float g, float b, float a)
{
    framebuffer.Clear(renderState, r, g, b, a);
}
