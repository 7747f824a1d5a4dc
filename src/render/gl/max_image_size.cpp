/*
 * Asks the current context for its limits and turns them into the sizes the renderer can work
 * with. Each result variable starts at zero, so a query that writes nothing is seen as no answer
 * and falls back to a constant or to 0. QueryBufferTexels builds on the other two steps: the
 * support test first, then a comparison with what a 2D texture would hold.
 */
#include "render/gl/max_image_size.h"

#include "render/bvh_translator.h"
#include "render/gl/gl.h"
#include "render/render_settings.h"

#include <algorithm>
#include <cstring>

int32_t QueryMaxImageSize()
{
    GLint textureSize = 0;
    GLint viewportDims[2] = {0, 0};
    GL_CHECK(glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSize));
    GL_CHECK(glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportDims));
    int32_t limit = kMaxRenderSize;
    for (GLint value : {textureSize, viewportDims[0], viewportDims[1]})
    {
        // A context that answers nothing leaves the limit to the renderer's own bound.
        if (value > 0)
            limit = std::min(limit, static_cast<int32_t>(value));
    }
    return limit;
}

namespace
{
// Three-float buffer texels are core from GL 4.0; an older context has to list the extension.
// Names are fetched one by one, as core profiles have no single extension string.
bool HasThreeFloatBufferTextures()
{
    GLint major = 0;
    GL_CHECK(glGetIntegerv(GL_MAJOR_VERSION, &major));
    if (major >= 4)
        return true;
    GLint count = 0;
    GL_CHECK(glGetIntegerv(GL_NUM_EXTENSIONS, &count));
    for (GLint i = 0; i < count; ++i)
    {
        const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (name && std::strcmp(reinterpret_cast<const char*>(name), "GL_ARB_texture_buffer_object_rgb32") == 0)
            return true;
    }
    return false;
}
} // namespace

int32_t QueryMaxTextureSize()
{
    GLint textureSize = 0;
    GL_CHECK(glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSize));
    // A context that answers nothing gets the limit every context has.
    return textureSize > 0 ? static_cast<int32_t>(textureSize) : kDefaultMaxTextureSize;
}

int64_t QueryBufferTexels()
{
    if (!HasThreeFloatBufferTextures())
        return 0;
    GLint texels = 0;
    GL_CHECK(glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels));
    // With a texture limit of 16384 the side is 8192, so fewer than 67,108,864 texels give 0; with
    // a limit of 4096, 16,777,216 are enough.
    const int64_t side = std::min(QueryMaxTextureSize(), 8192);
    return texels >= side * side ? int64_t{texels} : 0;
}
