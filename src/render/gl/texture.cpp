/*
 * Creates, fills and deletes GL textures, with desc as the record of their size and format. The
 * format table turns an ETextureFormat into the three values GL wants, and Specify combines them
 * with desc, so the methods update desc before calling it. Calls that change an image bind the
 * texture to unit 0 through RenderState and so displace what was bound there. The target field
 * tells Bind and Destroy whether the handle is a 2D image or a view of a buffer.
 */
#include "render/gl/texture.h"

#include "core/log.h"

namespace
{
// The rows below are indexed by the value of ETextureFormat, so both must keep the same order:
// RGBA32I is 13 and finds the fourteenth row. Integer formats need the _INTEGER pixel formats, or
// GL rejects the upload.
struct FormatRow
{
    GLint internalFormat;
    GLenum format;
    GLenum type;
};

// clang-format off
const FormatRow kFormats[] = {
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_R32F, GL_RED, GL_FLOAT},
    {GL_RG32F, GL_RG, GL_FLOAT},
    {GL_RGB32F, GL_RGB, GL_FLOAT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_R32I, GL_RED_INTEGER, GL_INT},
    {GL_RG32I, GL_RG_INTEGER, GL_INT},
    {GL_RGB32I, GL_RGB_INTEGER, GL_INT},
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT},
};
// clang-format on

const FormatRow& FormatOf(ETextureFormat format)
{
    auto index = static_cast<int32_t>(format);
    // Guards the table access: a value of 14 or -1 falls back to row 3.
    if (index < 0 || index >= static_cast<int32_t>(sizeof(kFormats) / sizeof(kFormats[0])))
        return kFormats[static_cast<int32_t>(ETextureFormat::RGBA8)];
    return kFormats[index];
}
} // namespace

GLint TextureFormatToGlInternalFormat(ETextureFormat format) { return FormatOf(format).internalFormat; }
GLenum TextureFormatToGlFormat(ETextureFormat format) { return FormatOf(format).format; }
GLenum TextureFormatToGlType(ETextureFormat format) { return FormatOf(format).type; }

GLint TextureSamplingToGl(ETextureSampling sampling)
{
    return sampling == ETextureSampling::Nearest ? GL_NEAREST : GL_LINEAR;
}

// Acts on whichever 2D texture is bound, so callers bind first. Null data reserves storage with
// undefined texels; otherwise data must cover width * height texels of desc.
bool Texture::Specify(const void* data)
{
    const FormatRow& row = FormatOf(desc.format);
    return GL_CHECKED(
        glTexImage2D(GL_TEXTURE_2D, 0, row.internalFormat, desc.width, desc.height, 0, row.format, row.type, data));
}

bool Texture::Create(RenderState& renderState, const TextureDesc& newDesc)
{
    desc = newDesc;
    // An old handle is dropped without being deleted, so an object in use needs Destroy before
    // another Create.
    handle = 0;
    // A refused name would leave the calls below on texture 0, which every context has.
    if (!GL_CHECKED(glGenTextures(1, &handle)) || handle == 0)
    {
        LOG_ERROR("The GL could not name a texture of %d x %d\n", desc.width, desc.height);
        handle = 0;
        return false;
    }
    renderState.BindTexture(ETextureTarget::Texture2D, 0, handle);
    bool made = Specify(desc.data);
    const GLint filter = TextureSamplingToGl(desc.sampling);
    made = GL_CHECKED(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter)) && made;
    // GL's default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete.
    made = GL_CHECKED(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter)) && made;
    made = GL_CHECKED(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE)) && made;
    made = GL_CHECKED(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE)) && made;
    renderState.BindTexture(ETextureTarget::Texture2D, 0, 0);
    if (made)
        return true;
    LOG_ERROR("The GL could not make a texture of %d x %d\n", desc.width, desc.height);
    // Deletes the half-made texture and sets handle back to 0, which is how SceneArrays recognises
    // a texture still to be made.
    Destroy(renderState);
    return false;
}

bool Texture::CreateBufferView(RenderState& renderState, ETextureFormat format, GLuint buffer, int32_t texels)
{
    desc = TextureDesc();
    desc.width = texels;
    desc.height = 1;
    desc.format = format;
    // Set before binding, since a name takes its kind from its first bind, and Bind and Destroy
    // need it later.
    target = ETextureTarget::TextureBuffer;
    handle = 0;
    // A refused name would leave the view on texture 0, which every context has.
    if (!GL_CHECKED(glGenTextures(1, &handle)) || handle == 0)
    {
        handle = 0;
        return false;
    }
    renderState.BindTexture(target, 0, handle);
    // No filter or wrap settings follow because buffer textures have none. If the view is refused
    // the handle remains, so Destroy is still needed.
    const bool viewed =
        GL_CHECKED(glTexBuffer(GL_TEXTURE_BUFFER, static_cast<GLenum>(FormatOf(format).internalFormat), buffer));
    renderState.BindTexture(target, 0, 0);
    return viewed;
}

bool Texture::Resize(RenderState& renderState, int32_t width, int32_t height)
{
    const TextureDesc kept = desc;
    desc.width = width;
    desc.height = height;
    renderState.BindTexture(ETextureTarget::Texture2D, 0, handle);
    // Replaces the whole image from desc.data and keeps none of the old texels; with null data
    // they are undefined afterwards.
    const bool resized = Specify(desc.data);
    renderState.BindTexture(ETextureTarget::Texture2D, 0, 0);
    // A refused call changes nothing: the texture keeps its size and texels.
    if (!resized)
        desc = kept;
    return resized;
}

bool Texture::Upload(RenderState& renderState, const void* data)
{
    // The size comes from desc, so data must hold a full image. The texture stays bound to unit 0
    // afterwards, as it does after UploadSub.
    renderState.BindTexture(ETextureTarget::Texture2D, 0, handle);
    return Specify(data);
}

bool Texture::UploadSub(RenderState& renderState, int32_t x, int32_t y, int32_t width, int32_t height, const void* data)
{
    const FormatRow& row = FormatOf(desc.format);
    renderState.BindTexture(ETextureTarget::Texture2D, 0, handle);
    // Writes into existing storage, so the rectangle must lie inside desc's size. Data starts at
    // the rectangle's first texel, not at the image's.
    return GL_CHECKED(glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, row.format, row.type, data));
}

void Texture::Bind(RenderState& renderState, int32_t unit) const { renderState.BindTexture(target, unit, handle); }

void Texture::Destroy(RenderState& renderState)
{
    // Makes a second Destroy, or one on a moved-from texture, do nothing.
    if (handle == 0)
        return;
    GL_CHECK(glDeleteTextures(1, &handle));
    renderState.OnTextureDeleted(target, handle);
    handle = 0;
    // Create does not set the target, so a former buffer view has to return to Texture2D here
    // before it can become an image.
    target = ETextureTarget::Texture2D;
}
