#include "ui/state/frame_context.h"

#include "scene_render/render_desc.h"
#include "ui/look/icons.h"

#include <cmath>
#include <string>
#include <thread>

std::string RenderSizeNotHeldText(int32_t width, int32_t height, const glm::uvec2& kept)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (kept.x == 0 || kept.y == 0)
        return "Render size too large for this graphics card's memory: " + size +
               " pixels.\nChoose a smaller render size; until then nothing is rendered.";
    return "Render size too large for this graphics card's memory: " + size +
           " pixels.\nChoose a smaller render size. The previous size, " + std::to_string(kept.x) + " x " +
           std::to_string(kept.y) + ", stays.";
}

FrameContext::FrameContext() : tileLoader(LoaderThreadCount(std::thread::hardware_concurrency()))
{
    CreateIconTextures(icons);
}

RenderSettings FrameContext::SceneRenderSettings() const { return ToRenderSettings(sceneDesc.renderSettings); }

ArrayLimit FrameContext::SceneArrayLimit() const
{
    return ArrayLimit(maxTextureSize > 0 ? maxTextureSize : kDefaultMaxTextureSize,
                      arraysInBuffers ? maxBufferTexels : 0);
}

float FrameContext::LoaderProgress() const { return tileLoader.GetProgress(); }

unsigned int FrameContext::IconTexture(EIcon icon) const
{
    const size_t index = static_cast<size_t>(icon);
    return index < icons.size() ? icons[index].GetHandle() : 0;
}

unsigned int FrameContext::FitViewport(const ViewportRect& rect)
{
    viewportRect = rect;
    // Shown from the window's context, the target takes this frame's size before its image is
    // queued: resizing it later in the frame would leave the draw data naming a deleted texture.
    // A copy keeps its texture's name, and the tracer's next step resizes the target.
    if (!viewportImage.Separate() && pathTracer.viewportTarget.GetTexture().GetHandle() != 0)
    {
        renderState.Reset();
        pathTracer.ResizeViewport(renderState, viewportRect);
    }
    return viewportImage.TextureName(pathTracer);
}

std::optional<float> FrameContext::RenderProgress() const
{
    if (!tiledRenderer)
        return std::nullopt;
    const float progress = tiledRenderer->GetProgress(SceneRenderSettings());
    // The denoise is the render's last part: its bar fades once the image is final, not beside it.
    if (progress >= 1.0f && tiledRenderer->Stage() != RenderStage::Done)
        return std::nextafter(1.0f, 0.0f);
    return progress;
}

std::string FrameContext::RefitRender()
{
    if (!tiledRenderer)
        return {};
    const RenderLayout layout = MakeRenderLayout(SceneRenderSettings(), pathTracer.maxImageSize);
    TracerContext::Scope scope(tracer);
    if (!pathTracer.Resize(tracer.State(), layout))
    {
        const glm::uvec2 kept = pathTracer.resolution;
        // The render goes on at the size its images have, as the settings then say.
        if (kept.x > 0 && kept.y > 0)
        {
            sceneDesc.renderSettings.resolution = glm::vec2(kept);
            RefreshUnsavedChanges();
        }
        return RenderSizeNotHeldText(layout.width, layout.height, kept);
    }
    tiledRenderer->Reset(layout);
    return {};
}

std::string FrameContext::RenderSizeRefusal(const RenderSettings& settings) const
{
    const RenderLayout refused = MakeRenderLayout(settings, pathTracer.maxImageSize);
    return RenderSizeNotHeldText(refused.width, refused.height, pathTracer.resolution);
}

ExportImage FrameContext::ReadRender()
{
    if (!tiledRenderer)
        return {};
    TracerContext::Scope scope(tracer);
    return tiledRenderer->ReadImage(pathTracer, tracer.State(), SceneRenderSettings());
}
