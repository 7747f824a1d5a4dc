#include "render/gl/max_image_size.h"

#include "render/gl/gl.h"
#include "render/render_settings.h"

#include <algorithm>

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
