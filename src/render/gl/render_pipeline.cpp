/*
 * Holds the path tracer's programs, images and fence, and keeps the images matched to the render
 * layout. Init loads the programs, reads the size limit and goes through Resize, which builds a
 * whole new image set in a temporary pipeline and swaps it in only when complete. BindPingPong
 * directs drawing at one of two textures that share a framebuffer. MarkQueuedWork puts a fence
 * behind the submitted commands, CancelQueuedWork raises a flag for the programs, and QueuedWork
 * polls the fence and lowers the flag once the work is over.
 */
#include "render/gl/render_pipeline.h"

#include "core/log.h"
#include "render/gl/max_image_size.h"
#include "render/gl/render_shaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace
{
RenderTargetDesc TargetDesc(int32_t eightBit, ETextureSampling sampling, int32_t width, int32_t height)
{
    RenderTargetDesc desc;
    desc.eightBit = eightBit;
    desc.sampling = sampling;
    desc.width = width;
    desc.height = height;
    return desc;
}

TextureDesc ImageDesc(ETextureSampling sampling, int32_t width, int32_t height)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = ETextureFormat::RGBA32F;
    desc.sampling = sampling;
    return desc;
}
} // namespace

// The size limit must be read before Resize, which hands it to MakeRenderLayout. The result speaks
// for the images only: a missing cancel flag does not make Init fail.
bool RenderPipeline::Init(RenderState& renderState, const RenderSettings& settings, bool arraysInBuffers)
{
    auto tracing = [arraysInBuffers](const char* text) {
        std::string program = text;
        // GLSL wants #version ahead of any other directive, so the define goes in right after the
        // first line break. In a text without one, npos + 1 wraps to 0 and the define lands at the
        // front.
        if (arraysInBuffers)
            program.insert(program.find('\n') + 1, "#define SCENE_BUFFERS\n");
        return program;
    };
    pathTraceShader.Load(kQuadVertexShaderText, tracing(kPathTraceFragmentShaderText).c_str());
    albedoShader.Load(kQuadVertexShaderText, tracing(kAlbedoFragmentShaderText).c_str());
    blitShader.Load(kQuadVertexShaderText, kBlitFragmentShaderText);
    toneMapShader.Load(kQuadVertexShaderText, kToneMapFragmentShaderText);
    guideShader.Load(kQuadVertexShaderText, tracing(kGuideFragmentShaderText).c_str());
    maxImageSize = QueryMaxImageSize();
    const bool made = Resize(renderState, settings);
    MakeCancelFlag(renderState);
    return made;
}

bool RenderPipeline::IsMadeFor(const RenderLayout& layout) const
{
    return resolution == glm::uvec2(static_cast<uint32_t>(layout.width), static_cast<uint32_t>(layout.height)) &&
           tiles == glm::ivec2(layout.tilesX, layout.tilesY);
}

// Compares the size alone, so a layout with other tile counts but the refused size is refused too.
// A stored (0, 0) means nothing is refused.
bool RenderPipeline::Refuses(const RenderLayout& layout) const
{
    return refused == glm::ivec2(layout.width, layout.height);
}

bool RenderPipeline::Resize(RenderState& renderState, const RenderSettings& settings)
{
    return Resize(renderState, MakeRenderLayout(settings, maxImageSize));
}

bool RenderPipeline::Resize(RenderState& renderState, const RenderLayout& layout)
{
    const glm::uvec2 newResolution(static_cast<uint32_t>(layout.width), static_cast<uint32_t>(layout.height));
    if (IsMadeFor(layout))
        return true;

    if (newResolution != resolution)
    {
        // Made beside the images they replace, so that a size the GL cannot hold leaves those.
        RenderPipeline made;
        // Going out of scope frees no GL objects, so the temporary pipeline needs DestroyImages on
        // both paths. It is cleared before the swap, so the new accumulation images start out
        // black.
        if (!made.MakeImages(renderState, layout.width, layout.height) || !made.Clear(renderState))
        {
            made.DestroyImages(renderState);
            refused = glm::ivec2(layout.width, layout.height);
            LOG_ERROR("The GL could not hold the render's images at %d x %d; they stay at %u x %u\n", layout.width,
                      layout.height, resolution.x, resolution.y);
            return false;
        }
        // After the swap the temporary holds the old images, and the next line deletes those. Both
        // sets exist until then, so a resize needs memory for the two at once.
        SwapImages(made);
        made.DestroyImages(renderState);
        resolution = newResolution;
        // The new viewport target was made at the render size, so the recorded size follows it
        // until ResizeViewport fits it to the window's rectangle again.
        viewportSize = glm::ivec2(layout.width, layout.height);
        ++viewportVersion;
    }
    else
    {
        // The tile rectangles follow the tile counts: the passes of the old ones go.
        Clear(renderState);
    }
    refused = glm::ivec2(0, 0);
    tiles = glm::ivec2(layout.tilesX, layout.tilesY);
    return true;
}

// The chain stops at the first refusal and leaves the images made so far for the caller's
// DestroyImages. The preview is 480 x 270 for a render of 1920 x 1080, and 1 x 1 for one of 3 x 2.
bool RenderPipeline::MakeImages(RenderState& renderState, int32_t w, int32_t h)
{
    // A quarter of each side, but never an empty image for the smallest resolutions.
    const bool targets = denoisedTexture.Create(renderState, ImageDesc(ETextureSampling::Nearest, w, h)) &&
                         previewTarget.Create(renderState, TargetDesc(0, ETextureSampling::Linear, std::max(w >> 2, 1),
                                                                      std::max(h >> 2, 1))) &&
                         accumulationTarget.Create(renderState, TargetDesc(0, ETextureSampling::Linear, w, h)) &&
                         outputTarget.Create(renderState, TargetDesc(1, ETextureSampling::Nearest, w, h)) &&
                         viewportTarget.Create(renderState, TargetDesc(1, ETextureSampling::Linear, w, h));
    // Both textures are attached in turn to the same attachment point, so a refusal of either
    // shows up here and not in the middle of a render. Texture 1 is the one left attached.
    const bool pingPong =
        targets && pingPongTextures[0].Create(renderState, ImageDesc(ETextureSampling::Linear, w, h)) &&
        pingPongTextures[1].Create(renderState, ImageDesc(ETextureSampling::Linear, w, h)) &&
        pingPongFramebuffer.Create() && pingPongFramebuffer.AttachColorTexture(renderState, 0, pingPongTextures[0]) &&
        pingPongFramebuffer.AttachColorTexture(renderState, 0, pingPongTextures[1]) &&
        pingPongFramebuffer.Complete(renderState);
    // -1 matches neither index, so the next BindPingPong would attach its texture whatever it asks
    // for.
    pingPongAttached = pingPong ? 1 : -1;
    return pingPong && CreateGuides(renderState, w, h);
}

bool RenderPipeline::CreateGuides(RenderState& renderState, int32_t width, int32_t height)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = ETextureFormat::RGBA8;
    desc.sampling = ETextureSampling::Nearest;
    if (!guideTextures[0].Create(renderState, desc) || !guideTextures[1].Create(renderState, desc) ||
        !guideFramebuffer.Create() || !guideFramebuffer.AttachColorTexture(renderState, 0, guideTextures[0]) ||
        !guideFramebuffer.AttachColorTexture(renderState, 1, guideTextures[1]))
        return false;
    // Kept by the framebuffer object: both outputs of the guide program land from now on.
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // The draw buffer list belongs to the framebuffer bound at this moment, so guideFramebuffer
    // has to be bound here. By default only attachment 0 would be written.
    return GL_CHECKED(glDrawBuffers(2, buffers)) && guideFramebuffer.Complete(renderState);
}

// Exchanges the images and what describes them, but not the programs, the fence, the cancel flag
// or the recorded sizes, which the caller updates. A new image member has to be added here as well
// as in MakeImages and DestroyImages; otherwise Resize would lose it with the temporary pipeline.
void RenderPipeline::SwapImages(RenderPipeline& other)
{
    std::swap(denoisedTexture, other.denoisedTexture);
    std::swap(previewTarget, other.previewTarget);
    std::swap(accumulationTarget, other.accumulationTarget);
    std::swap(outputTarget, other.outputTarget);
    std::swap(viewportTarget, other.viewportTarget);
    std::swap(pingPongTextures[0], other.pingPongTextures[0]);
    std::swap(pingPongTextures[1], other.pingPongTextures[1]);
    std::swap(pingPongFramebuffer, other.pingPongFramebuffer);
    std::swap(pingPongAttached, other.pingPongAttached);
    std::swap(guideTextures[0], other.guideTextures[0]);
    std::swap(guideTextures[1], other.guideTextures[1]);
    std::swap(guideFramebuffer, other.guideFramebuffer);
}

// Also runs on a set that MakeImages left half made, so every Destroy here has to cope with an
// object that was never created.
void RenderPipeline::DestroyImages(RenderState& renderState)
{
    pingPongTextures[0].Destroy(renderState);
    pingPongTextures[1].Destroy(renderState);
    denoisedTexture.Destroy(renderState);
    previewTarget.Destroy(renderState);
    accumulationTarget.Destroy(renderState);
    pingPongFramebuffer.Destroy(renderState);
    pingPongAttached = -1;
    guideTextures[0].Destroy(renderState);
    guideTextures[1].Destroy(renderState);
    guideFramebuffer.Destroy(renderState);
    viewportTarget.Destroy(renderState);
    outputTarget.Destroy(renderState);
}

// Blackens the accumulation target and both ping-pong textures, which takes two rounds because
// they share one framebuffer. The result tells only whether both attachments were accepted.
bool RenderPipeline::Clear(RenderState& renderState)
{
    accumulationTarget.Clear(renderState, 0.0f, 0.0f, 0.0f, 1.0f);
    bool cleared = pingPongFramebuffer.AttachColorTexture(renderState, 0, pingPongTextures[0]);
    pingPongFramebuffer.Clear(renderState, 0.0f, 0.0f, 0.0f, 1.0f);
    // The attachment stands before && so that the second texture is attached even when the first
    // was refused.
    cleared = pingPongFramebuffer.AttachColorTexture(renderState, 0, pingPongTextures[1]) && cleared;
    pingPongFramebuffer.Clear(renderState, 0.0f, 0.0f, 0.0f, 1.0f);
    // Must name the texture attached last; otherwise BindPingPong would skip a needed switch and
    // draw into the wrong texture.
    pingPongAttached = 1;
    return cleared;
}

// The index must be 0 or 1, as it goes unchecked into pingPongTextures. The attachment changes
// only when the other texture was used last, which spares GL work when several tiles go to the
// same one.
void RenderPipeline::BindPingPong(RenderState& renderState, int32_t index, const PixelRect& rect)
{
    pingPongFramebuffer.Bind(renderState, rect.x, rect.y, rect.width, rect.height);
    if (index != pingPongAttached)
    {
        pingPongFramebuffer.AttachColorTexture(renderState, 0, pingPongTextures[index]);
        pingPongAttached = index;
    }
}

void RenderPipeline::ResizeViewport(RenderState& renderState, const ViewportRect& rect)
{
    // Compared after the limits are applied, so that a rectangle beyond them does not look like a
    // new size at every call. A handle of 0 means there is no target to resize, as after Destroy.
    const glm::ivec2 size(TruncateInto(rect.contentWidth, 1, maxImageSize),
                          TruncateInto(rect.contentHeight, 1, maxImageSize));
    // A size refused once is not asked for again at every frame: the target keeps its image.
    if (size == viewportSize || size == refusedViewport || viewportTarget.GetTexture().GetHandle() == 0)
        return;
    if (!viewportTarget.Resize(renderState, size.x, size.y))
    {
        LOG_ERROR("The GL could not hold the viewport's image at %d x %d; it stays at %d x %d\n", size.x, size.y,
                  viewportSize.x, viewportSize.y);
        refusedViewport = size;
        return;
    }
    // A success forgets the refusal: if 4000 x 3000 was refused and 800 x 600 then worked, 4000 x
    // 3000 is tried again when next asked for.
    refusedViewport = glm::ivec2(0, 0);
    viewportSize = size;
    ++viewportVersion;
}

// Only one fence is kept. Replacing an unfinished one loses nothing, since the new fence signals
// after all commands issued before it, the earlier ones included. If the GL gives no fence,
// queuedWork is null and QueuedWork answers Done.
void RenderPipeline::MarkQueuedWork()
{
    ReleaseMark();
    queuedWork = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    GlCheckErrors(__FILE__, __LINE__, "glFenceSync");
    // Without the flush the work would wait for a later call to reach the GL.
    GL_CHECK(glFlush());
}

// The flag is a buffer of a single float, seen by the programs as a one-texel R32F buffer texture.
// The copy-write target is used because no draw reads from that binding.
void RenderPipeline::MakeCancelFlag(RenderState& renderState)
{
    const float zero = 0.0f;
    GL_CHECK(glGenBuffers(1, &cancelBuffer));
    GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, cancelBuffer));
    const bool stored = GL_CHECKED(glBufferData(GL_COPY_WRITE_BUFFER, sizeof(zero), &zero, GL_DYNAMIC_DRAW));
    GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, 0));
    if (stored && cancelBuffer != 0 && cancelFlag.CreateBufferView(renderState, ETextureFormat::R32F, cancelBuffer, 1))
        return;
    // The programs then read 0 and skip nothing: the render is whole, a restart waits for the step.
    LOG_WARNING("No cancel flag for the path tracer: a restart waits for the step in flight\n");
    // The texture view goes before the buffer it looks into. The zero in cancelBuffer afterwards
    // is what makes WriteCancelFlag do nothing.
    cancelFlag.Destroy(renderState);
    if (cancelBuffer != 0)
        GL_CHECK(glDeleteBuffers(1, &cancelBuffer));
    cancelBuffer = 0;
}

// Without a cancel buffer this does nothing, so callers need not ask whether the flag exists. When
// the mapping fails the old value stays, and the error is logged below.
void RenderPipeline::WriteCancelFlag(float value)
{
    if (cancelBuffer == 0)
        return;
    GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, cancelBuffer));
    // Unsynchronized: a synchronized map would wait for the very draws the flag is to cut short.
    void* mapped =
        glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, sizeof(value), GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (mapped)
    {
        std::memcpy(mapped, &value, sizeof(value));
        GL_CHECK(glUnmapBuffer(GL_COPY_WRITE_BUFFER));
    }
    GlCheckErrors(__FILE__, __LINE__, "glMapBufferRange");
    GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, 0));
}

// Only asks the programs to stop early: the fence stays, and the caller still has to poll
// QueuedWork until the work is over. False means nothing was queued. The cancelled member limits
// the write to once, however often this is called for the same work.
bool RenderPipeline::CancelQueuedWork()
{
    if (!queuedWork)
        return false;
    if (!cancelled)
        WriteCancelFlag(1.0f);
    cancelled = true;
    return true;
}

// Ended means the fence signalled during this wait; Done means it had signalled before, the wait
// failed or nothing was queued. With a wait of 0 the GL only tests the fence, so the answer is
// Pending or Done.
EQueuedWork RenderPipeline::QueuedWork(double waitSeconds)
{
    if (!queuedWork)
        return EQueuedWork::Done;
    // Converts to whole nanoseconds: 0.016 s becomes 16,000,000. The clamp turns a negative wait
    // into a plain test and caps a long one at an hour, so the conversion cannot overflow.
    const long long nanoseconds = std::llround(std::clamp(waitSeconds, 0.0, 3600.0) * 1e9);
    // No flush flag is needed here, because MarkQueuedWork has already flushed behind the fence.
    const GLenum status = glClientWaitSync(queuedWork, 0, static_cast<GLuint64>(nanoseconds));
    if (status == GL_TIMEOUT_EXPIRED)
        return EQueuedWork::Pending;
    // A failed wait is taken for done: a fence that cannot be waited for would hold the render for
    // ever.
    if (status == GL_WAIT_FAILED)
        LOG_ERROR("The wait for the path tracer's work failed; it is taken as done\n");
    // Reached only when the work is over. While it is pending, the early return above keeps both
    // the fence and a raised flag, so the remaining draws can still be cut short.
    ReleaseMark();
    // No draw reads the flag any more: the next work traces whole.
    if (cancelled)
        WriteCancelFlag(0.0f);
    cancelled = false;
    return status == GL_CONDITION_SATISFIED ? EQueuedWork::Ended : EQueuedWork::Done;
}

// Deletes the fence without waiting for it. The null pointer is how the other methods know that no
// work is marked.
void RenderPipeline::ReleaseMark()
{
    if (queuedWork)
        GL_CHECK(glDeleteSync(queuedWork));
    queuedWork = nullptr;
}

// Zeroing the recorded sizes makes a later Resize see a difference and build the images anew. The
// viewport version is raised and not reset, so a number handed out earlier does not come back for
// another image. The programs are gone too, so Init has to run before the next render.
void RenderPipeline::Destroy(RenderState& renderState)
{
    ReleaseMark();
    cancelled = false;
    cancelFlag.Destroy(renderState);
    if (cancelBuffer != 0)
        GL_CHECK(glDeleteBuffers(1, &cancelBuffer));
    cancelBuffer = 0;
    pathTraceShader.Destroy(renderState);
    albedoShader.Destroy(renderState);
    blitShader.Destroy(renderState);
    toneMapShader.Destroy(renderState);
    guideShader.Destroy(renderState);
    DestroyImages(renderState);
    resolution = glm::uvec2(0u, 0u);
    viewportSize = glm::ivec2(0, 0);
    ++viewportVersion;
    tiles = glm::ivec2(0, 0);
    refused = glm::ivec2(0, 0);
    refusedViewport = glm::ivec2(0, 0);
}
