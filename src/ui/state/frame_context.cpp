#include "ui/state/frame_context.h"

#include "scene_render/render_desc.h"
#include "ui/look/icons.h"

#include <cmath>
#include <thread>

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

void FrameContext::RefitRender()
{
    if (!tiledRenderer)
        return;
    const RenderSettings settings = SceneRenderSettings();
    TracerContext::Scope scope(tracer);
    pathTracer.Resize(tracer.State(), settings);
    tiledRenderer->Reset(settings);
}

ExportImage FrameContext::ReadRender()
{
    if (!tiledRenderer)
        return {};
    TracerContext::Scope scope(tracer);
    return tiledRenderer->ReadImage(pathTracer, tracer.State(), SceneRenderSettings());
}
