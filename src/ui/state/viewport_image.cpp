/*
 * Carries the render between two GL contexts by way of main memory: Capture reads the target into
 * pixels, and Present uploads them to the window's texture. capturedVersion keeps an unchanged
 * image from being read twice, and presentDue keeps one capture from being uploaded twice. When
 * the image is not separate, both return at once and the queries answer from the pipeline.
 */
#include "ui/state/viewport_image.h"

#include "core/log.h"

#include <new>

void ViewportImage::SetSeparate(bool fromOtherContext, RenderState& windowState)
{
    separate = fromOtherContext;
    if (!separate || shown.GetHandle() != 0)
        return;
    const uint8_t black[4] = {0, 0, 0, 255};
    TextureDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.format = ETextureFormat::RGBA8;
    desc.sampling = ETextureSampling::Linear;
    desc.data = black;
    if (!shown.Create(windowState, desc))
        LOG_ERROR("The window could not make the viewport's texture: the render is not shown\n");
    // The pixel is a local array, so the kept description must not point at it after the return.
    shown.desc.data = nullptr;
}

void ViewportImage::Capture(RenderPipeline& pipeline, RenderState& tracerState)
{
    if (!separate || pipeline.viewportVersion == capturedVersion)
        return;
    const Texture& target = pipeline.viewportTarget.GetTexture();
    const int32_t targetWidth = target.desc.width;
    const int32_t targetHeight = target.desc.height;
    // Noted before the checks and the read, so a target that fails is not tried again until its
    // version changes.
    capturedVersion = pipeline.viewportVersion;
    if (target.GetHandle() == 0 || targetWidth <= 0 || targetHeight <= 0)
        return;
    try
    {
        // Four bytes a pixel, widened before multiplying: 1920 x 1080 takes 8294400 bytes.
        pixels.resize(static_cast<size_t>(targetWidth) * static_cast<size_t>(targetHeight) * 4);
    }
    catch (const std::bad_alloc&)
    {
        LOG_ERROR("Out of memory for the viewport's image of %d x %d\n", targetWidth, targetHeight);
        pixels.clear();
        return;
    }
    tracerState.BindFramebuffer(pipeline.viewportTarget.framebuffer.handle);
    // Rows follow each other without padding, as the size of pixels assumes.
    GL_CHECK(glPixelStorei(GL_PACK_ALIGNMENT, 1));
    if (!GL_CHECKED(glReadPixels(0, 0, targetWidth, targetHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data())))
    {
        // The window keeps the image it shows rather than one the read left unfinished.
        LOG_ERROR("The GL refused the read-back of the viewport's image of %d x %d\n", targetWidth, targetHeight);
        return;
    }
    width = targetWidth;
    height = targetHeight;
    presentDue = true;
}

void ViewportImage::Present(RenderState& windowState)
{
    if (!separate || !presentDue || pixels.empty())
        return;
    // Cleared before the GL calls, so a refused image is not retried every frame; the next good
    // capture sets it again.
    presentDue = false;
    // A size the window's GL refused keeps the texture and the image it had.
    if ((shown.desc.width != width || shown.desc.height != height) && !shown.Resize(windowState, width, height))
    {
        LOG_ERROR("The window could not hold the viewport's image at %d x %d; the last one stays\n", width, height);
        return;
    }
    if (!shown.UploadSub(windowState, 0, 0, width, height, pixels.data()))
        LOG_ERROR("The window could not take the viewport's image of %d x %d\n", width, height);
}

unsigned int ViewportImage::TextureName(const RenderPipeline& pipeline) const
{
    return separate ? shown.GetHandle() : pipeline.viewportTarget.GetTexture().GetHandle();
}

uint64_t ViewportImage::Version(const RenderPipeline& pipeline) const
{
    return separate ? capturedVersion : pipeline.viewportVersion;
}

void ViewportImage::Destroy(RenderState& windowState)
{
    shown.Destroy(windowState);
    pixels.clear();
    // clear alone would keep the memory of the last image.
    pixels.shrink_to_fit();
    presentDue = false;
}
