/*
 * Wraps a GL framebuffer with its attachments, and pairs one with a colour texture as a render
 * target. A framebuffer is named by Create, given its attachments, checked by Complete and then
 * bound for drawing. Framebuffer binds, viewports and clears go through the RenderState passed in,
 * which is also told when a framebuffer is deleted. GL objects are let go by an explicit Destroy,
 * since that needs the same RenderState.
 */
#include "render/gl/framebuffer.h"

#include "core/log.h"

#include <utility>

// Forgets any name already held without deleting it, so a framebuffer in use must be destroyed
// first.
bool Framebuffer::Create()
{
    handle = 0;
    // Framebuffer 0 is the window's: a refused name must not send the draws there.
    if (GL_CHECKED(glGenFramebuffers(1, &handle)) && handle != 0)
        return true;
    LOG_ERROR("The GL could not name a framebuffer\n");
    handle = 0;
    return false;
}

// Leaves this framebuffer bound. The clear gives the new attachment defined content, in whatever
// clear values are set at the time; a refused attachment is not cleared.
bool Framebuffer::Attach(RenderState& renderState, GLenum attachment, const Texture& texture, EClearBuffer clear)
{
    renderState.BindFramebuffer(handle);
    if (!GL_CHECKED(glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture.GetHandle(), 0)))
        return false;
    renderState.Clear(clear);
    return true;
}

bool Framebuffer::AttachColorTexture(RenderState& renderState, int32_t index, const Texture& texture)
{
    // The attachment points are consecutive values, so index 2 gives GL_COLOR_ATTACHMENT2.
    return Attach(renderState, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(index), texture, EClearBuffer::Color);
}

bool Framebuffer::AttachDepthTexture(RenderState& renderState, const Texture& texture)
{
    return Attach(renderState, GL_DEPTH_ATTACHMENT, texture, EClearBuffer::Depth);
}

bool Framebuffer::AttachStencilTexture(RenderState& renderState, const Texture& texture)
{
    return Attach(renderState, GL_STENCIL_ATTACHMENT, texture, EClearBuffer::Stencil);
}

bool Framebuffer::Complete(RenderState& renderState)
{
    renderState.BindFramebuffer(handle);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // With handle 0 the check would describe the window's framebuffer, which can be complete, so
    // the name is tested as well.
    if (status == GL_FRAMEBUFFER_COMPLETE && handle != 0)
        return true;
    LOG_ERROR("Framebuffer %u is incomplete (status 0x%x)\n", handle, status);
    return false;
}

// Attaches to the framebuffer bound at the time of the call and binds none itself, so this one
// must be bound beforehand, as Attach and Bind leave it.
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
    // An incomplete framebuffer stays bound; the caller has to look at the status before drawing.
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
        // Needs the old name, so handle is zeroed only further down. The GL falls back to
        // framebuffer 0 when the bound one is deleted.
        renderState.OnFramebufferDeleted(handle);
    }
    if (depthRenderbuffer != 0)
        GL_CHECK(glDeleteRenderbuffers(1, &depthRenderbuffer));
    if (stencilRenderbuffer != 0)
        GL_CHECK(glDeleteRenderbuffers(1, &stencilRenderbuffer));
    // Zeroed names make a repeated Destroy skip the deletes.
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

bool RenderTarget::Create(RenderState& renderState, const RenderTargetDesc& newDesc)
{
    desc = newDesc;
    // Stops at the first step that fails; each step relies on the one before it, and Destroy then
    // clears up a half-made target.
    const bool made = texture.Create(renderState, ColorDesc()) && framebuffer.Create() &&
                      framebuffer.AttachColorTexture(renderState, 0, texture) && framebuffer.Complete(renderState);
    if (!made)
    {
        LOG_ERROR("The GL could not make a render target of %d x %d\n", desc.width, desc.height);
        Destroy(renderState);
        return false;
    }
    // The clear on attaching used whatever colour was set; this one makes a new target opaque
    // black.
    framebuffer.Clear(renderState, 0.0f, 0.0f, 0.0f, 1.0f);
    return true;
}

// Builds the new target beside the old one, so a failure leaves the old one and its image usable.
// On success the image is not carried over: the target starts out black.
bool RenderTarget::Resize(RenderState& renderState, int32_t width, int32_t height)
{
    if (width == texture.desc.width && height == texture.desc.height)
        return true;
    // Starting from desc keeps the format and the sampling.
    RenderTargetDesc resized = desc;
    resized.width = width;
    resized.height = height;
    RenderTarget made;
    if (!made.Create(renderState, resized))
        return false;
    // After the swap, made holds the old target, which is what gets destroyed next.
    std::swap(*this, made);
    made.Destroy(renderState);
    return true;
}

void RenderTarget::Destroy(RenderState& renderState)
{
    // The framebuffer goes before the texture attached to it.
    framebuffer.Destroy(renderState);
    texture.Destroy(renderState);
}

GLenum RenderTarget::Bind(RenderState& renderState)
{
    // Uses the texture's size, so the viewport covers the whole target; the two variants below
    // draw into a part of it.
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
    // The viewport does not limit a GL clear, so this reaches beyond the rectangle of an earlier
    // BindRect.
    framebuffer.Clear(renderState, r, g, b, a);
}
