/*
 * Draws the renderer's images with the pipeline's shaders: a source texture copied or tone mapped,
 * and the guide images used by the denoiser. Show is the path to the viewport, and it skips the
 * draw when the remembered image is still there. Blit and ToneMap bind a shader but no render
 * target, so the caller must bind one first, as Show does. DrawGuides binds its own framebuffer
 * after PrepareGuides has set the shader up.
 */
#include "render/gl/tiled_renderer.h"

#include "core/numeric.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

// ---- 6. Drawing ---------------------------------------------------------------------------------

void TiledRenderer::SetSceneUniforms(RenderState& renderState, Shader& shader, const RenderLayout& layout)
{
    // The camera is dereferenced unchecked below, so it must be set before this is called.
    arrays.SetUniforms(renderState, shader);
    shader.SetUniform(renderState, "screenResolution",
                      glm::vec2(static_cast<float>(layout.width), static_cast<float>(layout.height)));
    shader.SetUniform(renderState, "camera.position", camera->position);
    shader.SetUniform(renderState, "camera.right", camera->right);
    shader.SetUniform(renderState, "camera.up", camera->up);
    shader.SetUniform(renderState, "camera.forward", camera->forward);
    shader.SetUniform(renderState, "camera.fov", camera->fov);
    shader.SetUniform(renderState, "camera.focalDist", camera->focalDist);
    shader.SetUniform(renderState, "camera.aperture", camera->aperture);
}

void TiledRenderer::Blit(RenderPipeline& pipeline, RenderState& renderState, Mesh& mesh, const Texture& source,
                         bool exact, int32_t offsetX, int32_t offsetY)
{
    Shader& shader = pipeline.blitShader;
    shader.Bind(renderState);
    shader.SetUniform(renderState, "pathTraceTexture", source);
    shader.SetUniform(renderState, "exactTexels", exact ? 1 : 0);
    shader.SetUniform(renderState, "texelOffset", glm::vec2(static_cast<float>(offsetX), static_cast<float>(offsetY)));
    mesh.Draw(renderState, shader, EDrawMode::Triangles);
}

void TiledRenderer::ToneMap(RenderPipeline& pipeline, RenderState& renderState, const Texture& source, float scale)
{
    Shader& shader = pipeline.toneMapShader;
    shader.Bind(renderState);
    shader.SetUniform(renderState, "invSampleCounter", scale);
    shader.SetUniform(renderState, "pathTraceTexture", source);
    quad.Draw(renderState, shader, EDrawMode::Triangles);
}

void TiledRenderer::Show(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                         const Texture& source, bool toneMapped, float scale)
{
    // The handle alone can't tell that a texture's contents changed, so imagesVersion is part of
    // the key. The scale counts even for a plain blit, which doesn't use it.
    ShownImage image{source.GetHandle(), toneMapped, scale, rect, pipeline.viewportVersion, imagesVersion};
    if (image.Same(shown))
        return;
    const int32_t limit = pipeline.maxImageSize;
    pipeline.viewportTarget.Clear(renderState, 0.0f, 0.0f, 0.0f, 1.0f);
    // The position may be negative, down to -limit, but the size stops at 0.
    pipeline.viewportTarget.BindRect(renderState, TruncateInto(rect.x, -limit, limit),
                                     TruncateInto(rect.y, -limit, limit), TruncateInto(rect.width, 0, limit),
                                     TruncateInto(rect.height, 0, limit));
    if (toneMapped)
        ToneMap(pipeline, renderState, source, scale);
    else
        Blit(pipeline, renderState, quad, source, false, 0, 0);
    // The draw raises the shared count, and the raised value is what gets remembered. From 7 it
    // becomes 8, so an identical next call compares 8 with 8 and returns early; if something else
    // has raised it to 9 meanwhile, the image is drawn again.
    image.viewportVersion = ++pipeline.viewportVersion;
    shown = image;
}

bool TiledRenderer::ShownImage::Same(const ShownImage& other) const
{
    // Scales are compared exactly, so the smallest change causes a redraw.
    return texture == other.texture && toneMapped == other.toneMapped && scale == other.scale && rect == other.rect &&
           viewportVersion == other.viewportVersion && imagesVersion == other.imagesVersion;
}

const Texture& TiledRenderer::CompletedPasses(const RenderPipeline& pipeline) const
{
    // The index must be 0 or 1: with 0 this gives texture 1, and with 1 texture 0.
    return pipeline.pingPongTextures[1 - pingPongIndex];
}

Shader& TiledRenderer::PrepareGuides(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout)
{
    Shader& shader = pipeline.guideShader;
    shader.Bind(renderState);
    SetSceneUniforms(renderState, shader, layout);
    // Any fixed non-zero vector: the guides are the same for every denoise of a view.
    shader.SetUniform(renderState, "randomVector", glm::vec3(0.5f, 0.25f, 0.0f));
    shader.SetUniform(renderState, "cancelFlag", pipeline.cancelFlag);
    return shader;
}

void TiledRenderer::DrawGuides(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout,
                               const PixelRect& rect, Mesh& mesh)
{
    // This leaves the guide shader bound with its uniforms set; only the target and the mesh
    // remain to be chosen.
    Shader& shader = PrepareGuides(pipeline, renderState, layout);
    pipeline.guideFramebuffer.Bind(renderState, rect.x, rect.y, rect.width, rect.height);
    mesh.Draw(renderState, shader, EDrawMode::Triangles);
}
