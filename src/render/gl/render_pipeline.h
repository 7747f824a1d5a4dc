#pragma once

#include "render/gl/framebuffer.h"
#include "render/gl/render_state.h"
#include "render/gl/shader.h"
#include "render/gl/texture.h"
#include "render/render_settings.h"

#include <glm/vec2.hpp>

#include <cstdint>

// Where the viewport window shows the image, in pixels of the viewport target: the rectangle of
// the image, then the size of the window's content (the size of the viewport target).
struct ViewportRect
{
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float contentWidth = 0.0f;
    float contentHeight = 0.0f;

    bool operator==(const ViewportRect& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height && contentWidth == o.contentWidth &&
               contentHeight == o.contentHeight;
    }
};

// Where the GL stands with the work marked last (RenderPipeline::QueuedWork): ended before the
// look, ended while the look waited, or not ended yet.
enum class EQueuedWork
{
    Done,
    Ended,
    Pending,
};

// The path tracer's GPU resources that outlive a scene: its four programs, the images it renders
// into and the denoised image, and a mark of the work queued on them, so that the loop queues no
// more before it is done. One for the whole run, on the GL thread; Destroy releases it.
class RenderPipeline
{
public:
    // Compiles the four programs, then makes the images for the settings (as Resize, false when
    // the GL refused them: the pipeline then has none). With arraysInBuffers the programs that
    // trace read the scene's BVH, vertices and normals from buffer textures
    // (TiledRenderer::arraysInBuffers), else from 2D textures.
    bool Init(RenderState& renderState, const RenderSettings& settings, bool arraysInBuffers = false);
    // Re-creates the images when the resolution changed and clears them, only clears them when
    // only the tile counts did. Does nothing when neither changed. The new images are made before
    // the old ones go: false, logged, when the GL refused any of them (its memory cannot hold the
    // size); the images, their resolution, tiles and content then stay as they were, and the
    // refused size is kept (Refuses) until a later Resize succeeds.
    bool Resize(RenderState& renderState, const RenderSettings& settings);
    // The same for the settings' layout under maxImageSize, made by the caller.
    bool Resize(RenderState& renderState, const RenderLayout& layout);
    // Whether the layout's size was refused by the last Resize that made images.
    bool Refuses(const RenderLayout& layout) const;
    // Opaque black in the accumulation and both ping-pong textures; false when the GL refused to
    // attach a ping-pong texture for its clear (logged).
    bool Clear(RenderState& renderState);
    // Binds the ping-pong framebuffer with texture `index` attached and that rectangle as the
    // viewport. Attaching clears the texture, so it is attached only when the index changes
    // (between passes), never for each copy into it.
    void BindPingPong(RenderState& renderState, int32_t index, const PixelRect& rect);
    // Fits the viewport target to the viewport window's content (kept when the size is unchanged).
    // A size the GL refused leaves the target as it was (logged) and is not tried again until
    // another size was asked for.
    void ResizeViewport(RenderState& renderState, const ViewportRect& rect);
    void Destroy(RenderState& renderState);

    // Marks the end of the work queued so far and hands it to the GL.
    void MarkQueuedWork();
    // Whether the marked work is done: looked at without waiting (0 seconds), or waiting up to
    // that long. Done when nothing was marked. Once it is, a cancel is lifted.
    EQueuedWork QueuedWork(double waitSeconds);
    // Makes the tracing programs skip every pixel they have yet to reach of the marked work, the
    // draw that runs included, where the GL sees the flag's write while it draws (a software
    // rasteriser reads the buffer's memory itself); elsewhere the work may end as traced. The
    // work then ends soon, and what it leaves in the accumulation and guides is partial. True
    // when work was marked and not known to be done; nothing happens otherwise.
    bool CancelQueuedWork();
    // A cancel holds: the marked work is not known to be done since it.
    bool Cancelled() const { return cancelled; }

    // True when the images were made for this layout's resolution and tile counts.
    bool IsMadeFor(const RenderLayout& layout) const;

    Shader pathTraceShader;
    Shader albedoShader;
    Shader blitShader;
    Shader toneMapShader;
    // Draws the first-hit albedo and normal images that guide the denoiser.
    Shader guideShader;
    RenderTarget previewTarget;
    RenderTarget accumulationTarget;
    RenderTarget outputTarget;
    RenderTarget viewportTarget;
    Framebuffer pingPongFramebuffer;
    Texture pingPongTextures[2];
    // The ping-pong texture attached to its framebuffer; -1 for none.
    int32_t pingPongAttached = -1;
    // The denoiser's guides at full resolution, drawn by the guide program in one draw: albedo at
    // colour attachment 0, the encoded normal at 1. Eight bits a channel, as the guides have
    // always been read.
    Framebuffer guideFramebuffer;
    Texture guideTextures[2];
    Texture denoisedTexture;
    glm::uvec2 resolution{0u, 0u};
    glm::ivec2 viewportSize{0, 0};
    // Counts the changes of the viewport target's image (each draw into it, a resize, a re-make):
    // while it stays, the window need not draw it again.
    uint64_t viewportVersion = 0;
    // The tile counts the images were last cleared for.
    glm::ivec2 tiles{0, 0};
    // The context's limit on image sizes, read by Init.
    int32_t maxImageSize = kMaxRenderSize;
    // One texel the tracing programs read as cancelFlag: 0, or 1 while a cancel holds.
    Texture cancelFlag;

private:
    // The fence after the work marked last; null once it has passed.
    GLsync queuedWork = nullptr;
    // The buffer under cancelFlag, and whether it holds a cancel.
    GLuint cancelBuffer = 0;
    bool cancelled = false;

    // The size refused by the last Resize, and the viewport target's; 0 x 0 for none.
    glm::ivec2 refused{0, 0};
    glm::ivec2 refusedViewport{0, 0};

    // Every image at that size, into this pipeline's empty members; false at the first the GL
    // refuses, with what was made left for DestroyImages.
    bool MakeImages(RenderState& renderState, int32_t width, int32_t height);
    bool CreateGuides(RenderState& renderState, int32_t width, int32_t height);
    // Exchanges every image (and the ping-pong attachment) with the other pipeline's.
    void SwapImages(RenderPipeline& other);
    void ReleaseMark();
    void MakeCancelFlag(RenderState& renderState);
    // Writes the flag without waiting for the GL: the draws that read it see the change as they run.
    void WriteCancelFlag(float value);
    // Every image and target; the programs stay.
    void DestroyImages(RenderState& renderState);
};
