#pragma once

#include "render/camera.h"
#include "render/gl/buffer_upload_worker.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_state.h"
#include "render/gl/tiled_renderer.h"
#include "render/scene.h"
#include "support/gl/gl_context.h"

#include <algorithm>
#include <chrono>

// What a scene's arrival in the renderer cost the main thread, as the window's frames meet it.
struct ArrivalCost
{
    bool ok = false;
    // From the renderer's Init to the frame that has all of the scene.
    double seconds = 0.0;
    // The main thread's longest frame meanwhile, its upload step and a piece of the previous
    // scene's render included, the GL waited for.
    double longestFrameSeconds = 0.0;
    int frames = 0;
};

// The scene arrives in renderer (Init not yet called, arraysInBuffers set as the pipeline was
// made) while previous (a small scene's renderer, its programs used once) goes on rendering a piece
// a frame: with uploader, the arrays are buffers the worker fills and the frames poll; without, the
// textures are made and filled a piece a frame on this context.
inline ArrivalCost MeasureSceneArrival(TiledRenderer& renderer, TiledRenderer& previous, BufferUploadWorker* uploader,
                                       RenderPipeline& pipeline, RenderState& renderState,
                                       const RenderSettings& settings, const SkyParameters& sky)
{
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    ArrivalCost arrival;
    const Clock::time_point start = Clock::now();
    renderer.Init(pipeline, renderState, settings, true);
    if (uploader)
        uploader->Submit(renderer.SceneArrayBlocks());
    arrival.longestFrameSeconds = since(start);
    for (bool done = false; !done; ++arrival.frames)
    {
        const Clock::time_point frame = Clock::now();
        if (uploader)
        {
            std::vector<GLuint> buffers;
            const EBufferUpload upload = uploader->Poll(buffers);
            if (upload == EBufferUpload::Failed || upload == EBufferUpload::None)
                return arrival;
            if (upload == EBufferUpload::Done && !renderer.AdoptSceneBuffers(renderState, buffers))
                return arrival;
            done = renderer.SceneUploaded();
        }
        else
        {
            const ESceneUpload upload = renderer.UploadScene(renderState);
            if (upload == ESceneUpload::Failed)
                return arrival;
            done = upload == ESceneUpload::Uploaded;
        }
        if (previous.Stage() != RenderStage::Preview)
            previous.Reset(settings);
        previous.PrepareState(renderState);
        previous.RenderTile(pipeline, renderState, settings, sky);
        glFinish();
        arrival.longestFrameSeconds = std::max(arrival.longestFrameSeconds, since(frame));
    }
    arrival.seconds = since(start);
    arrival.ok = true;
    return arrival;
}

// Traces the previous renderer's first pass whole, so that its programs' first draws (which
// compile them) fall before an arrival, as the window's start does.
inline void WarmUp(TiledRenderer& previous, RenderPipeline& pipeline, RenderState& renderState,
                   const RenderSettings& settings, const SkyParameters& sky)
{
    pipeline.Clear(renderState);
    previous.PrepareState(renderState);
    while (previous.Stage() == RenderStage::Preview)
        previous.RenderTile(pipeline, renderState, settings, sky);
    glFinish();
}
