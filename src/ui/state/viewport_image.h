#pragma once

#include "render/gl/render_pipeline.h"
#include "render/gl/render_state.h"
#include "render/gl/texture.h"

#include <cstdint>
#include <vector>

// The render's image as the window shows it. When the tracer draws with a context of its own
// (TracerContext::Separate), the window cannot sample the pipeline's viewport target: the target
// is read back after each change of its image and the pixels go into a texture of the window's,
// whose name stays the same through a resize (a frame's draw data may hold it). Otherwise the
// window shows the target itself. Main thread only.
//
//     image.Capture(pipeline, tracerState);  // tracer's context current, after each Step
//     image.Present(windowState);            // window's context current, before the window draws
class ViewportImage
{
public:
    // Whether the image comes from another context than the window's; window's context current.
    // Its texture exists from then on (black until the first capture), so that the first frame's
    // draw data already names it.
    void SetSeparate(bool fromOtherContext, RenderState& windowState);
    bool Separate() const { return separate; }

    // Reads the target back when its image changed since the last capture. A Step that drew a new
    // image queued nothing behind it, so this waits for that image alone. A read the GL refused
    // (logged) leaves the image presented last.
    void Capture(RenderPipeline& pipeline, RenderState& tracerState);
    // The pixels captured last into the window's texture, sized to them; a size the window's GL
    // refused (logged) leaves the texture and its image as they were.
    void Present(RenderState& windowState);
    // The GL name of the texture the window shows (0 while there is none) and the version of the
    // viewport's image it holds, or will once presented (RenderPipeline::viewportVersion).
    unsigned int TextureName(const RenderPipeline& pipeline) const;
    uint64_t Version(const RenderPipeline& pipeline) const;
    // The window's texture; window's context current.
    void Destroy(RenderState& windowState);

private:
    bool separate = false;
    Texture shown;
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t capturedVersion = 0;
    bool presentDue = false;
};
