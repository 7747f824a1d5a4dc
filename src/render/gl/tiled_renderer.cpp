#include "render/gl/tiled_renderer.h"

#include "core/log.h"
#include "core/numeric.h"
#include "render/gl/quad_mesh.h"
#include "render/gl/render_shaders.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

// The renderer in the order of its header:
//   1. Life and scene upload: the quad, Init and Destroy (the arrays are SceneArrays').
//   2. The loop's calls: Step and StepDue, the stage and progress, ReadImage for an export.
//   3. The steps of a Step: Reset, RenderTile (a draw's next band or piece), the preview and the
//      passes shown, the denoise started and finished (its run is DenoiseRun's), its image shown,
//      the pipeline fitted to the settings.
//   4. Where the plan stands: the denoise's state, the cursor, the guided tiles, the budget.
//   5. Tracing: the draw's rectangle, its bands and pieces, a piece traced and its cost measured.
//   6. Drawing (tiled_renderer_drawing.cpp): the scene's uniforms, blits, tone-mapping and the
//      guides; it calls nothing of the other sections.

// ---- 1. Life and scene upload -----------------------------------------------------------------

TiledRenderer::TiledRenderer(Scene* renderScene, Camera* renderCamera) : scene(renderScene), camera(renderCamera) {}

TiledRenderer::~TiledRenderer() = default;

void TiledRenderer::Init(const RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings,
                         bool inPieces)
{
    sizing = &pipeline;
    arrays.Begin(*scene, arraysInBuffers);
    if (!CreateQuadMesh(quad))
        arrays.Refuse();
    if (!inPieces || arraysInBuffers)
        while (arrays.Upload(renderState) == ESceneUpload::Uploading)
        {
        }
    // Small scenes (the ground plane, tests) go up here, on this context.
    if (arraysInBuffers && !inPieces)
        arrays.FillBuffers(renderState);
    if (arrays.Failed())
        LOG_ERROR("The GL could not hold the scene's arrays\n");

    Reset(settings);
}

void TiledRenderer::Destroy(RenderState& renderState)
{
    denoiseRun.Cancel();
    denoiseRun.Reap(true);
    pieceMesh.Destroy(renderState);
    arrays.Destroy(renderState);
    quad.Destroy(renderState);
}

// ---- 2. The loop's calls ------------------------------------------------------------------------

void TiledRenderer::Step(RenderPipeline& pipeline, RenderState& renderState, const RenderStepInput& input)
{
    FinishMeasure();
    EndCancelledWork(pipeline);
    const RenderLayout layout = FitPipeline(pipeline, renderState, input.settings);
    if (!Fits(pipeline, layout))
        return;
    PrepareState(renderState);
    if (input.restart || restartOwed)
    {
        pipeline.Clear(renderState);
        Reset(layout);
        DrawPreview(pipeline, renderState, input.viewport, layout);
    }
    else if (!input.tracing)
    {
        // Paused: nothing moves on but a denoise that was running, which still shows once it ends.
        // The image stays shown, drawn again only when the target lost it (a resize).
        if (stage == RenderStage::Preview)
            DrawPreview(pipeline, renderState, input.viewport, layout);
        else
            ShowDenoised(pipeline, renderState, input.viewport);
    }
    else if (SamplesMissing(layout))
    {
        traceBudgetSeconds = input.budgetSeconds;
        CopyFinishedDraw(pipeline, renderState);
        AdvanceDraw(layout);
        // The image of the stage the cursor is in now: the pass that just ended shows at once.
        const uint64_t shown = pipeline.viewportVersion;
        if (stage == RenderStage::Preview)
            DrawPreview(pipeline, renderState, input.viewport, layout);
        else
            ShowAccumulation(pipeline, renderState, input.viewport);
        // A new image is copied out before work queues behind it.
        if (pipeline.viewportVersion == shown && SamplesMissing(layout))
            TracePiece(pipeline, renderState, layout, input.sky);
    }
    else
    {
        if (stage == RenderStage::Tracing)
            StartDenoise(pipeline, renderState, layout);
        ShowDenoised(pipeline, renderState, input.viewport);
    }
    pipeline.MarkQueuedWork();
}

bool TiledRenderer::StepDue(bool restart, bool tracing, const RenderSettings& settings) const
{
    if (restart || restartOwed)
        return true;
    // Without images nothing moves on until the owner makes them and resets the render.
    if (unfitted)
        return false;
    // A denoise copies its read-back out over frames, then wakes the loop when its filter ends,
    // paused or not; the next step shows it.
    if (DenoiseCopying() || DenoiseReady())
        return true;
    if (!tracing)
        return false;
    switch (stage)
    {
    case RenderStage::Preview:
    case RenderStage::Tracing:
        return true;
    case RenderStage::Denoising:
        return false;
    case RenderStage::Done:
        break;
    }
    return GetProgress(settings) < 1.0f;
}

// A look cannot see the work end: it was done before, or is not yet.
bool TiledRenderer::Idle(RenderPipeline& pipeline) { return WaitIdle(pipeline, 0.0); }

bool TiledRenderer::WaitIdle(RenderPipeline& pipeline, double seconds)
{
    const EQueuedWork work = pipeline.QueuedWork(seconds);
    if (work == EQueuedWork::Pending)
        return false;
    if (work == EQueuedWork::Ended && measure.pending)
        RecordCost(SteadySeconds() - measure.start, measure.pixels);
    measure.pending = false;
    return true;
}

void TiledRenderer::EndCancelledWork(RenderPipeline& pipeline)
{
    // The loop has waited for it already; a caller that has not (or a renderer new on the
    // pipeline) would trace under the cancel.
    if (pipeline.Cancelled())
        pipeline.QueuedWork(3600.0);
}

void TiledRenderer::CancelStep(RenderPipeline& pipeline)
{
    if (!pipeline.CancelQueuedWork())
        return;
    restartOwed = true;
    // Cut short, it would be measured as cheap, and the next pieces sized too large.
    measure.pending = false;
}

bool TiledRenderer::SamplesMissing(const RenderLayout& layout) const
{
    // The first pass is traced whole whatever the count; the pass that starts once the samples
    // are done only ends the render, and nothing of it is traced.
    return stage == RenderStage::Preview || GetTileProgress(GetCursor(), layout) < 1.0f;
}

RenderLayout TiledRenderer::LayoutOf(const RenderSettings& settings) const
{
    return MakeRenderLayout(settings, sizing ? sizing->maxImageSize : kMaxRenderSize);
}

RenderStage TiledRenderer::Stage() const { return stage; }

bool TiledRenderer::Denoised() const { return denoised; }

float TiledRenderer::GetProgress(const RenderSettings& settings) const
{
    return GetTileProgress(GetCursor(), LayoutOf(settings));
}

ExportImage TiledRenderer::ReadImage(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings)
{
    // A pipeline without images (a size the GL refused from the start) has nothing to export.
    if (pipeline.outputTarget.framebuffer.handle == 0)
        return {};
    CopyFinishedDraw(pipeline, renderState);
    // An export at the end of a render takes the denoised image, even while its filter runs.
    if (DenoisePending())
        FinishDenoise(pipeline, renderState, true);
    pipeline.outputTarget.Bind(renderState);
    // Until Denoise has run for this render (it runs a frame after the last pass) the denoised
    // texture holds an older image or none.
    if (denoised && GetProgress(settings) >= 1.0f)
        Blit(pipeline, renderState, quad, pipeline.denoisedTexture, false, 0, 0);
    else
        ToneMap(pipeline, renderState, CompletedPasses(pipeline), GetDisplayScale(sampleCounter));
    return ReadExportImage(renderState, pipeline.outputTarget);
}

// ---- 3. The steps of a Step ---------------------------------------------------------------------

void TiledRenderer::Reset(const RenderSettings& settings) { Reset(LayoutOf(settings)); }

void TiledRenderer::Reset(const RenderLayout& layout)
{
    SetCursor(ResetTileCursor(layout));
    unfitted = false;
    restartOwed = false;
    // The passes start again: what the last draw traced is not theirs.
    finishedDraw.pending = false;
    denoiseRun.Cancel();
    denoised = false;
    previewDrawn = false;
    ++imagesVersion;
}

void TiledRenderer::PrepareState(RenderState& renderState)
{
    renderState.SetDepthTest(false);
    renderState.SetBlending(false);
}

void TiledRenderer::RenderTile(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings,
                               const SkyParameters& sky)
{
    FinishMeasure();
    const RenderLayout layout = FitPipeline(pipeline, renderState, settings);
    if (!Fits(pipeline, layout))
        return;
    EndCancelledWork(pipeline);
    if (restartOwed)
    {
        pipeline.Clear(renderState);
        Reset(layout);
    }
    CopyFinishedDraw(pipeline, renderState);
    AdvanceDraw(layout);
    if (SamplesMissing(layout))
        TracePiece(pipeline, renderState, layout, sky);
}

void TiledRenderer::AdvanceDraw(const RenderLayout& layout)
{
    // More samples after the end (a raised count): the image of the denoise is no longer the last.
    if (stage == RenderStage::Denoising || stage == RenderStage::Done)
        denoiseRun.Cancel();
    if (TileDone(layout))
    {
        TileCursor cursor = GetCursor();
        AdvanceTileCursor(cursor, layout);
        drawTiles = DrawTileCount(layout, cursor, drawPixels);
        ++tilesSinceMeasure;
        // Each tile draws its random vector in the order the tiles would be traced one by one.
        for (int32_t i = 0; i < drawTiles; ++i)
        {
            if (i > 0)
                AdvanceTileCursor(cursor, layout);
            glm::vec3& random = tileRandoms[static_cast<size_t>(i)];
            random.x = RandomFloat();
            random.y = RandomFloat();
            random.z = RandomFloat();
        }
        tileX = cursor.tileX;
        tileY = cursor.tileY;
        pingPongIndex = cursor.pingPongIndex;
        sampleCounter = cursor.sampleCounter;
        StartBand(DrawRect(layout), 0);
    }
    else if (piecesTraced >= pieceCount)
    {
        StartBand(DrawRect(layout), bandTop + bandRows);
    }
    stage = sampleCounter > 1.0f ? RenderStage::Tracing : RenderStage::Preview;
    denoised = false;
}

void TiledRenderer::RenderPreview(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                                  const RenderSettings& settings)
{
    DrawPreview(pipeline, renderState, rect, FitPipeline(pipeline, renderState, settings));
}

void TiledRenderer::DrawPreview(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                                const RenderLayout& layout)
{
    // The preview depends on the view alone: drawn once after a Reset, shown every frame.
    if (!previewDrawn)
    {
        Shader& shader = pipeline.albedoShader;
        shader.Bind(renderState);
        SetSceneUniforms(renderState, shader, layout);
        pipeline.previewTarget.Bind(renderState);
        quad.Draw(renderState, shader, EDrawMode::Triangles);
        previewDrawn = true;
        ++imagesVersion;
    }
    Show(pipeline, renderState, rect, pipeline.previewTarget.GetTexture(), true, 1.0f);
}

void TiledRenderer::ShowAccumulation(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect)
{
    CopyFinishedDraw(pipeline, renderState);
    Show(pipeline, renderState, rect, CompletedPasses(pipeline), true, GetDisplayScale(sampleCounter));
}

void TiledRenderer::Denoise(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings)
{
    StartDenoise(pipeline, renderState, MakeRenderLayout(settings, pipeline.maxImageSize));
}

void TiledRenderer::StartDenoise(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout)
{
    denoiseRun.Cancel();
    CopyFinishedDraw(pipeline, renderState);
    // A denoise that cannot start leaves the mean of the passes as the final image.
    stage = RenderStage::Done;
    renderState.SetDepthTest(false);
    renderState.SetBlending(false);

    const int32_t width = static_cast<int32_t>(pipeline.resolution.x);
    const int32_t height = static_cast<int32_t>(pipeline.resolution.y);
    const size_t floatBytes = ReadbackBytes(width, height, 4 * sizeof(float));
    if (floatBytes == 0 || floatBytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    {
        LOG_ERROR("Image read-back of %zu bytes refused\n", floatBytes);
        return;
    }

    // The first-hit albedo and normal; the first pass drew them unless the cursor jumped.
    if (guidedTiles < layout.tilesX * layout.tilesY)
    {
        PixelRect whole;
        whole.width = width;
        whole.height = height;
        DrawGuides(pipeline, renderState, layout, whole, quad);
    }

    // The tone-mapped image stays in the output target, as shown before the denoise.
    const Texture& passes = CompletedPasses(pipeline);
    const float scale = GetDisplayScale(sampleCounter);
    pipeline.outputTarget.Bind(renderState);
    ToneMap(pipeline, renderState, passes, scale);

    // The filter works on the mean of the samples, before the tone curve: averaging tone-mapped
    // values would darken every noisy area (the curve bends), and the sums tell how noisy each
    // pixel's mean is. The images are read a band of rows a frame from this one on: no frame
    // waits for all of them to be finished and converted.
    const std::array<GLuint, DenoiseRun::kImages> sources = {passes.GetHandle(), pipeline.guideTextures[0].GetHandle(),
                                                             pipeline.guideTextures[1].GetHandle()};
    if (denoiseRun.Start(sources, width, height, static_cast<int32_t>(sampleCounter) - 1, scale, denoiseFilter,
                         wakeFunction))
        stage = RenderStage::Denoising;
}

bool TiledRenderer::FinishDenoise(RenderPipeline& pipeline, RenderState& renderState, bool wait)
{
    denoiseRun.Reap(false);
    if (!denoiseRun.Pending())
        return denoised;
    if (!denoiseRun.Advance(wait))
        return false;
    // A resize since the start would make the upload overrun the texture; Reset drops the run
    // then, this keeps it so.
    // A denoised image the GL refused leaves the mean of the passes shown and exported.
    if (const float* image =
            denoiseRun.Image(static_cast<int32_t>(pipeline.resolution.x), static_cast<int32_t>(pipeline.resolution.y)))
    {
        denoised = pipeline.denoisedTexture.Upload(renderState, image);
        imagesVersion += denoised ? 1 : 0;
    }
    denoiseRun.End();
    stage = RenderStage::Done;
    return denoised;
}

void TiledRenderer::ShowDenoised(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect)
{
    if (!FinishDenoise(pipeline, renderState, false))
    {
        ShowAccumulation(pipeline, renderState, rect);
        return;
    }
    Show(pipeline, renderState, rect, pipeline.denoisedTexture, false, 0.0f);
}

RenderLayout TiledRenderer::FitPipeline(RenderPipeline& pipeline, RenderState& renderState,
                                        const RenderSettings& settings)
{
    const RenderLayout layout = MakeRenderLayout(settings, pipeline.maxImageSize);
    // A size the GL refused is not asked for again here: the owner asks (RenderPipeline::Resize).
    // Settings that changed without a resize (a scene opened from a file) would otherwise put
    // tiles where the images do not expect them.
    if (!pipeline.IsMadeFor(layout) && !pipeline.Refuses(layout) && pipeline.Resize(renderState, layout))
    {
        SetCursor(ResetTileCursor(layout));
        finishedDraw.pending = false;
        denoiseRun.Cancel();
        denoised = false;
        previewDrawn = false;
        ++imagesVersion;
    }
    return layout;
}

bool TiledRenderer::Fits(const RenderPipeline& pipeline, const RenderLayout& layout)
{
    unfitted = !pipeline.IsMadeFor(layout);
    return !unfitted;
}

// ---- 4. Where the plan stands -------------------------------------------------------------------

bool TiledRenderer::DenoisePending() const { return denoiseRun.Pending(); }

bool TiledRenderer::DenoiseReady() const { return denoiseRun.Ready(); }

bool TiledRenderer::DenoiseCopying() const { return denoiseRun.Copying(); }

TileCursor TiledRenderer::GetCursor() const
{
    TileCursor cursor;
    cursor.tileX = tileX;
    cursor.tileY = tileY;
    cursor.pingPongIndex = pingPongIndex;
    cursor.sampleCounter = sampleCounter;
    return cursor;
}

void TiledRenderer::SetCursor(const TileCursor& cursor)
{
    tileX = cursor.tileX;
    tileY = cursor.tileY;
    pingPongIndex = cursor.pingPongIndex;
    sampleCounter = cursor.sampleCounter;
    // The next RenderTile starts a tile; the guides drawn so far belong to where it stood.
    bandTop = 0;
    bandRows = std::numeric_limits<int32_t>::max() / 2;
    pieceCount = 1;
    piecesTraced = 1;
    drawTiles = 1;
    guidedTiles = 0;
    stage = sampleCounter > 1.0f ? RenderStage::Tracing : RenderStage::Preview;
}

bool TiledRenderer::TileDone(const RenderLayout& layout) const
{
    if (piecesTraced < pieceCount)
        return false;
    if (tileX < 0)
        return true;
    return bandTop + bandRows >= GetTileRect(layout, tileX, tileY).height;
}

int32_t TiledRenderer::GuidedTiles() const { return guidedTiles; }

void TiledRenderer::SetTraceBudget(double seconds) { traceBudgetSeconds = seconds; }

void TiledRenderer::SetTraceCost(double cost) { secondsPerPixel = cost; }

// ---- 5. Tracing ---------------------------------------------------------------------------------

namespace
{
// A tile traced whole has its cost measured at least once in this many tiles.
constexpr int32_t kTilesBetweenMeasures = 8;
} // namespace

double TiledRenderer::SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PixelRect TiledRenderer::DrawRect(const RenderLayout& layout) const
{
    const PixelRect first = GetTileRect(layout, tileX - drawTiles + 1, tileY);
    const PixelRect last = GetTileRect(layout, tileX, tileY);
    PixelRect rect = first;
    rect.width = last.x + last.width - first.x;
    return rect;
}

void TiledRenderer::StartBand(const PixelRect& rect, int32_t top)
{
    bandTop = top;
    piecesTraced = 0;
    bandRows = TraceBandRows(rect, top, secondsPerPixel, traceBudgetSeconds);
    PixelRect band;
    band.width = rect.width;
    band.height = bandRows;
    pieceCount = TracePieceCount(band, secondsPerPixel, traceBudgetSeconds);
}

void TiledRenderer::TracePiece(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout,
                               const SkyParameters& sky)
{
    const PixelRect rect = DrawRect(layout);
    PixelRect band;
    band.y = bandTop;
    band.width = rect.width;
    band.height = bandRows;
    PixelRect inImage = band;
    inImage.x += rect.x;
    inImage.y += rect.y;
    const bool firstPass = stage == RenderStage::Preview;
    const double start = SteadySeconds();

    // A whole band is the quad; a piece is its blocks, so that no draw touches a pixel of another
    // piece. A block is one square point, not two triangles: the rasteriser would shade the small
    // squares its diagonal crosses once for each triangle.
    const bool whole = pieceCount == 1;
    const double pixels =
        whole ? static_cast<double>(band.width) * static_cast<double>(band.height) : MakePieceMesh(renderState, band);
    const PieceDraw draw{whole ? quad : pieceMesh, whole ? inImage : BlocksRect(inImage), inImage, !whole};

    Shader& shader = pipeline.pathTraceShader;
    shader.Bind(renderState);
    SetSceneUniforms(renderState, shader, layout);
    SetTraceUniforms(renderState, shader, layout, sky);
    shader.SetUniform(renderState, "cancelFlag", pipeline.cancelFlag);

    // The samples are added into the accumulation where the piece lies, by the blending: one draw
    // into one target, since a software rasteriser's threads wait for each other at every change of
    // target, and a loaded machine makes them wait long.
    pipeline.accumulationTarget.BindRect(renderState, draw.viewport.x, draw.viewport.y, draw.viewport.width,
                                         draw.viewport.height);
    renderState.SetBlending(true);
    renderState.BlendEquation(EBlendEquation::Add);
    renderState.BlendFunc(EBlendFunction::One, EBlendFunction::One);
    Draw(renderState, shader, draw);
    renderState.SetBlending(false);

    if (firstPass)
    {
        Shader& guides = PrepareGuides(pipeline, renderState, layout);
        pipeline.guideFramebuffer.Bind(renderState, draw.viewport.x, draw.viewport.y, draw.viewport.width,
                                       draw.viewport.height);
        Draw(renderState, guides, draw);
    }

    // Measured once its end is seen (WaitIdle, or the next call that traces).
    if (CostMeasureDue())
        measure = PendingMeasure{true, start, pixels};
    ++piecesTraced;
    if (TileDone(layout))
    {
        // Nothing reads this pass's ping-pong texture before the pass is complete: it gets the
        // draw's tiles once they are traced.
        finishedDraw = FinishedDraw{true, rect, pingPongIndex};
        if (firstPass)
            guidedTiles += drawTiles;
    }
}

void TiledRenderer::CopyFinishedDraw(RenderPipeline& pipeline, RenderState& renderState)
{
    if (!finishedDraw.pending)
        return;
    finishedDraw.pending = false;
    renderState.SetBlending(false);
    pipeline.BindPingPong(renderState, finishedDraw.pingPongIndex, finishedDraw.rect);
    Blit(pipeline, renderState, quad, pipeline.accumulationTarget.GetTexture(), true, 0, 0);
}

void TiledRenderer::FinishMeasure()
{
    if (!measure.pending)
        return;
    GL_CHECK(glFinish());
    RecordCost(SteadySeconds() - measure.start, measure.pixels);
    measure.pending = false;
}

void TiledRenderer::SetTraceUniforms(RenderState& renderState, Shader& shader, const RenderLayout& layout,
                                     const SkyParameters& sky)
{
    shader.SetUniform(renderState, "tileSize",
                      glm::vec2(static_cast<float>(layout.tileWidth), static_cast<float>(layout.tileHeight)));
    for (int32_t pair = 0; pair < (drawTiles + 1) / 2; ++pair)
    {
        const glm::vec3& even = tileRandoms[static_cast<size_t>(2 * pair)];
        const glm::vec3& odd = tileRandoms[static_cast<size_t>(2 * pair + 1)];
        const std::string name = "tileRandoms[" + std::to_string(pair) + "]";
        shader.SetUniform(renderState, name.c_str(), glm::vec4(even.x, even.y, odd.x, odd.y));
    }
    shader.SetUniform(renderState, "maxDepth", layout.maxDepth);
    shader.SetUniform(renderState, "tileX", tileX - drawTiles + 1);
    shader.SetUniform(renderState, "tileY", tileY);
    shader.SetUniform(renderState, "lastTileX", layout.tilesX - 1);
    SetSkyUniforms(renderState, shader, sky);
}

bool TiledRenderer::CostMeasureDue() const
{
    // The cost is measured where it sizes the pieces.
    const bool costKnown = secondsPerPixel > 0.0;
    return traceBudgetSeconds > 0.0 && (!costKnown || pieceCount > 1 || tilesSinceMeasure >= kTilesBetweenMeasures);
}

void TiledRenderer::RecordCost(double seconds, double pixels)
{
    if (pixels > 0.0)
        secondsPerPixel = seconds / pixels;
    tilesSinceMeasure = 0;
}

double TiledRenderer::MakePieceMesh(RenderState& renderState, const PixelRect& band)
{
    // The blocks' centres over the band's whole blocks (BlocksRect), where the draw's viewport is.
    const PixelRect blocks = BlocksRect(band);
    const float width = static_cast<float>(blocks.width);
    const float height = static_cast<float>(blocks.height);
    const float half = 0.5f * static_cast<float>(kTracePieceBlock);
    std::vector<QuadVertex> vertices;
    double pixels = 0.0;
    for (const PixelRect& block : TracePieceRects(band, pieceCount, piecesTraced))
    {
        const glm::vec2 centre((static_cast<float>(block.x) + half) / width,
                               (static_cast<float>(block.y) + half) / height);
        vertices.push_back({centre * 2.0f - 1.0f, centre});
        pixels += static_cast<double>(block.width) * static_cast<double>(block.height);
    }
    pieceMesh.Destroy(renderState);
    pieceMesh.Create(vertices, QuadVertexLayout());
    return pixels;
}

PixelRect TiledRenderer::BlocksRect(const PixelRect& rect)
{
    PixelRect blocks = rect;
    blocks.width = (rect.width + kTracePieceBlock - 1) / kTracePieceBlock * kTracePieceBlock;
    blocks.height = (rect.height + kTracePieceBlock - 1) / kTracePieceBlock * kTracePieceBlock;
    return blocks;
}

void TiledRenderer::Draw(RenderState& renderState, Shader& shader, const PieceDraw& draw)
{
    if (!draw.points)
    {
        draw.mesh.Draw(renderState, shader, EDrawMode::Triangles);
        return;
    }
    // A block at the band's edge reaches past it: the scissor keeps its pixels to the band.
    renderState.SetScissorTest(true);
    renderState.Scissor(draw.scissor.x, draw.scissor.y, draw.scissor.width, draw.scissor.height);
    GL_CHECK(glDisable(GL_PROGRAM_POINT_SIZE));
    GL_CHECK(glPointSize(static_cast<float>(kTracePieceBlock)));
    draw.mesh.Draw(renderState, shader, EDrawMode::Points);
    renderState.SetScissorTest(false);
}
