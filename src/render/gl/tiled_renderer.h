#pragma once

#include "render/camera.h"
#include "render/gl/buffer_upload_worker.h"
#include "render/gl/denoise_run.h"
#include "render/gl/mesh.h"
#include "render/gl/quad_mesh.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_state.h"
#include "render/gl/render_utils.h"
#include "render/gl/scene_arrays.h"
#include "render/gl/texture.h"
#include "render/render_settings.h"
#include "render/scene.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <vector>

// Where a render stands. Preview: the first pass is traced while the albedo preview is shown.
// Tracing: the later passes, shown as the mean of the completed ones. Denoising: the samples are
// done and the denoise runs beside the frames. Done: the denoised image is shown, or the mean of
// the passes when the denoise gave none.
enum class RenderStage
{
    Preview,
    Tracing,
    Denoising,
    Done,
};

// What the loop hands one Step: the settings and the view, whether the render starts again (a
// camera move or a changed setting), whether tracing is enabled (a paused render only finishes a
// denoise it started) and the seconds of tracing the step may spend.
struct RenderStepInput
{
    RenderSettings settings;
    SkyParameters sky;
    ViewportRect viewport;
    bool restart = false;
    bool tracing = true;
    double budgetSeconds = 0.0;
};

// Progressive path tracing of one scene: tiles of one sample per pixel per RenderTile, summed
// into the pipeline's accumulation, shown tone-mapped as the mean of the completed passes and
// denoised once at the end. A call traces as many whole tiles of the current row in one draw as
// keep the rasteriser's threads busy (drawPixels); with a budget, a draw that would cost more is
// traced in pieces spread over all its tiles, one per RenderTile, so that no call blocks the frame
// for long and each piece still keeps every thread busy. The image is the same, sample for
// sample, however the tiles are cut into draws.
// The first pass also draws the denoiser's guides, piece by piece; the denoise reads its images
// back beside the frames and filters them on a thread of its own (DenoiseRun), and a restart drops
// it without waiting for it, so that the end of a render costs no frame more than a piece. The
// scene's arrays go up as SceneArrays says. The scene and camera are not owned. Main thread only
// (the filter's thread touches only the copies it was given); the owner calls Destroy before
// releasing it.
//
// A Step never waits for the piece it traces: the piece is the last work it queues, and what reads
// the piece's pixels (the copy of a finished draw into its pass's texture) comes in a later call,
// which the loop makes once the GL is done (Idle, WaitIdle), so that the thread stays free while
// the GL traces. A Step that draws a new image into the viewport target traces nothing after it:
// whoever copies the image out waits for nothing else.
//
// A restart that finds the GL still at work cancels the rest of it (CancelStep): the restart then
// waits for no more than the cancelled step's end, however long the step was.
//
// A frame of the loop:
//     if (restart && !renderer.Idle(pipeline))
//         renderer.CancelStep(pipeline);
//     if (renderer.StepDue(restart, tracing, settings) && renderer.Idle(pipeline))
//         renderer.Step(pipeline, renderState, input); // the viewport target shows the stage's image
//     ... renderer.WaitIdle(pipeline, seconds) between frames, before the next Step
// Tests and benchmarks may drive the steps Step is made of one at a time instead (RenderTile, then
// Denoise and FinishDenoise once GetProgress reaches 1); the stage follows them the same way, and
// each call waits for what it reads.
class TiledRenderer
{
public:
    // ---- Life and scene upload
    TiledRenderer(Scene* scene, Camera* camera);
    ~TiledRenderer();
    TiledRenderer(const TiledRenderer&) = delete;
    TiledRenderer& operator=(const TiledRenderer&) = delete;

    // Makes the quad and the scene's textures and uploads the scene's arrays, or with inPieces
    // leaves both to UploadScene (to AdoptSceneBuffers with arraysInBuffers); the cursor starts as
    // after Reset. An upload the GL refused leaves SceneUploadFailed. The pipeline's image-size
    // limit sizes the layout of the calls that take settings alone (Reset, GetProgress): it must
    // outlive them.
    void Init(const RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings,
              bool inPieces = false);
    // Makes the next texture or uploads the next piece of the scene's arrays (a few MiB of rows),
    // so that a large scene goes up over several frames. Every piece's GL errors are read: once one
    // is refused the upload has failed for good. Trace nothing before Uploaded. With arraysInBuffers
    // only the materials go up here: the other arrays come whole (AdoptSceneBuffers).
    ESceneUpload UploadScene(RenderState& renderState) { return arrays.Upload(renderState); }
    bool SceneUploaded() const { return arrays.Uploaded(); }
    bool SceneUploadFailed() const { return arrays.Failed(); }
    // With arraysInBuffers: the memory of the scene's BVH records, vertices and normals, in the
    // order AdoptSceneBuffers takes their buffers.
    std::vector<BufferUploadWorker::Block> SceneArrayBlocks() const { return arrays.Blocks(); }
    // With arraysInBuffers: takes buffers filled with SceneArrayBlocks (another context's, once its
    // fence has passed) and views them; the renderer deletes them. False when the GL refused a
    // view (logged): the upload has then failed.
    bool AdoptSceneBuffers(RenderState& renderState, const std::vector<GLuint>& buffers)
    {
        return arrays.Adopt(renderState, buffers);
    }
    void Destroy(RenderState& renderState);
    // Re-uploads the materials and the top-level rows of the BVH texture.
    void UpdateTopLevelData(RenderState& renderState) { arrays.UpdateTopLevel(renderState); }

    // ---- The loop's calls
    // One frame's share of the render into the viewport target: on a restart the pipeline is
    // cleared and the preview drawn; else, while tracing, the next piece with the preview or the
    // mean of the passes; once the samples are done the denoise, then its image.
    void Step(RenderPipeline& pipeline, RenderState& renderState, const RenderStepInput& input);
    // Whether Step has anything to do: a restart; a denoise that copies its read-back or has
    // ended (paused or not); while tracing, a stage before the denoise or samples still missing.
    // Nothing while the pipeline has no images for the settings (a size the GL refused) until a
    // restart or a Reset.
    bool StepDue(bool restart, bool tracing, const RenderSettings& settings) const;
    // Whether the GL has done the work of the last Step, looked at without waiting. A piece whose
    // cost was due to be measured is not measured when its end is found only so: when it ended is
    // not known.
    bool Idle(RenderPipeline& pipeline);
    // Waits up to that many seconds for the same; true once done. A piece that ends during the
    // wait has its cost measured by it.
    bool WaitIdle(RenderPipeline& pipeline, double seconds);
    // Drops what the GL has yet to trace of the last Step's work (RenderPipeline::CancelQueuedWork),
    // for a restart that would throw it away: the wait for the GL then ends soon. What the work
    // left is partial, so the next Step or RenderTile restarts the render, asked to or not, and
    // the cancelled piece's cost is not measured. Nothing when the GL is done.
    void CancelStep(RenderPipeline& pipeline);
    RenderStage Stage() const;
    // The pipeline's denoised texture holds this render's denoised image.
    bool Denoised() const;
    // 1 or more once the last complete pass is the final image.
    float GetProgress(const RenderSettings& settings) const;
    // The image as shown: denoised once Denoise has run for this render (a denoise still running
    // is waited for), the tone-mapped completed passes before that. No pixels when the pipeline
    // has no images or the GL refused the read (logged): an export then writes nothing.
    ExportImage ReadImage(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings);

    // ---- The steps of a Step
    // Back before the first tile of the first pass, in the preview stage. Clears no image: pair
    // it with RenderPipeline::Clear.
    void Reset(const RenderSettings& settings);
    // The same for a layout the owner made already (MakeRenderLayout with the pipeline's limit).
    void Reset(const RenderLayout& layout);
    // Depth test and blending off; once a frame before drawing.
    void PrepareState(RenderState& renderState);
    // Path-traces the next piece of the current tile, or the first of the next tile once the
    // current one is done, into the accumulation; a draw's tiles go into this pass's ping-pong
    // texture once all its pieces are traced, by the next call that needs them (this one, the
    // shows, the denoise, ReadImage). In the first pass it draws the same pixels of the
    // denoiser's guides.
    void RenderTile(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings,
                    const SkyParameters& sky);
    // The copy of a draw whose pieces are all traced into its pass's ping-pong texture, when one
    // is due: the calls that read those textures make it first. It reads the accumulation, so the
    // GL finishes the draw before it.
    void CopyFinishedDraw(RenderPipeline& pipeline, RenderState& renderState);
    // The quarter-resolution albedo preview, shown in the viewport target.
    void RenderPreview(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                       const RenderSettings& settings);
    // The completed passes, tone-mapped, in the viewport target.
    void ShowAccumulation(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect);
    // Tone-maps the completed passes into the output target and starts denoising them, guided
    // by their per-pixel variance and the first-hit albedo and normal: the images are read into
    // pixel buffers, which FinishDenoise moves on once the GL has filled them, and filtered on a
    // thread of its own; the result reaches the pipeline's denoised texture through FinishDenoise.
    // Guides the first pass did not draw in full are drawn here.
    void Denoise(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings);
    // Puts a finished denoise into the denoised texture, waiting for it when asked to. True when
    // the denoised texture holds this render's image; a denoise without an image, or whose image
    // the GL refused, leaves the mean of the passes as the final image.
    bool FinishDenoise(RenderPipeline& pipeline, RenderState& renderState, bool wait);
    // The denoised image in the viewport target, once it is there (the tone-mapped passes before).
    void ShowDenoised(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect);

    // ---- Where the plan stands
    // A denoise was started and its image is not in the denoised texture yet.
    bool DenoisePending() const;
    // Such a denoise has finished: FinishDenoise takes its image without waiting.
    bool DenoiseReady() const;
    // Such a denoise still copies its read-back out, a piece a frame: it needs frames to go on.
    bool DenoiseCopying() const;
    TileCursor GetCursor() const;
    // Moves the cursor (the stage follows its pass); the next RenderTile starts a tile.
    void SetCursor(const TileCursor& cursor);
    // Every piece of the current tile is traced (also before the first tile).
    bool TileDone(const RenderLayout& layout) const;
    // Tiles whose guides the first pass drew in full since the last Reset or cursor jump.
    int32_t GuidedTiles() const;
    // Seconds of tracing one RenderTile may take; 0 traces whole tiles in every call.
    void SetTraceBudget(double seconds);
    // The cost per pixel, as if measured (0: unknown), which sizes the draws and pieces that follow.
    void SetTraceCost(double secondsPerPixel);
    // The cost as measured or set last.
    double TraceCost() const { return secondsPerPixel; }

    // ---- The scene and the knobs
    Scene* scene = nullptr;
    Camera* camera = nullptr;
    Mesh quad;
    // The BVH, vertex and normal arrays are buffer textures (the pipeline's programs were made
    // with buffers, see RenderPipeline::Init), set before Init.
    bool arraysInBuffers = false;
    // Called on the filter's thread when a denoise finishes, so that a loop waiting for events
    // shows it; null for none.
    void (*wakeFunction)() = nullptr;
    // Pixels one draw should cover (DrawTileCount): whole tiles of a row join a draw up to it;
    // 0 traces one tile a call.
    int64_t drawPixels = kDrawPixels;
    // The filter a denoise runs, on its thread (tests put one there that they hold).
    DenoiseRun::Filter denoiseFilter = DenoiseGuided;

private:
    // The settings' layout under the limit of Init's pipeline (kMaxRenderSize before Init).
    RenderLayout LayoutOf(const RenderSettings& settings) const;
    // The first pass, or a later one whose samples the image still misses.
    bool SamplesMissing(const RenderLayout& layout) const;
    // What RenderPreview and Denoise do once the layout is fitted: a Step makes it once.
    void DrawPreview(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                     const RenderLayout& layout);
    void StartDenoise(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout);

    // ---- Tracing: the current draw's rectangle, its bands and pieces
    // The pixels of the current draw's tiles: tileX is its last, drawTiles its count.
    PixelRect DrawRect(const RenderLayout& layout) const;
    void StartBand(const PixelRect& rect, int32_t top);
    // RenderTile's first half, on a fitted pipeline: the next draw or band started when the
    // current one is done; the stage follows the cursor.
    void AdvanceDraw(const RenderLayout& layout);
    // Traces the current piece of the band into the accumulation, with the guides in the first
    // pass, and counts it; after the draw's last piece its tiles are due to be copied into this
    // pass's ping-pong texture (CopyFinishedDraw).
    void TracePiece(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout,
                    const SkyParameters& sky);
    // A measured piece whose end no wait has seen yet: waited for now, and measured.
    void FinishMeasure();
    // Waits for cancelled work on the pipeline not seen to end yet, which lifts the cancel before
    // anything is traced.
    void EndCancelledWork(RenderPipeline& pipeline);
    static double SteadySeconds();
    // The tracing program's uniforms of the current draw beside the scene's.
    void SetTraceUniforms(RenderState& renderState, Shader& shader, const RenderLayout& layout,
                          const SkyParameters& sky);
    // Whether the next piece's cost is measured: while it is unknown, while a band goes in pieces,
    // and now and then for a tile traced whole.
    bool CostMeasureDue() const;
    // The cost per pixel of a piece of that many pixels traced in that many seconds.
    void RecordCost(double seconds, double pixels);
    // The piece's blocks as points (their centres) over the band's BlocksRect, made anew for every
    // piece; returns the pixels the blocks hold within the band.
    double MakePieceMesh(RenderState& renderState, const PixelRect& band);
    // The rectangle grown to whole blocks: a piece's viewport, which its points fill.
    static PixelRect BlocksRect(const PixelRect& rect);
    // How a piece is drawn: the mesh, the viewport it is drawn over, the band it keeps to, and
    // whether the mesh is the blocks' points (else triangles).
    struct PieceDraw
    {
        Mesh& mesh;
        PixelRect viewport;
        PixelRect scissor;
        bool points;
    };
    // The draw with the shader, into the framebuffer bound over draw.viewport.
    static void Draw(RenderState& renderState, Shader& shader, const PieceDraw& draw);

    // ---- Drawing
    // The layout of the settings, with the pipeline re-made (and the render restarted) when its
    // images were made for another one.
    RenderLayout FitPipeline(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings);
    // Whether the pipeline has images for FitPipeline's layout: without them (a size the GL
    // refused) Step and RenderTile draw nothing, and StepDue waits for a restart or Reset.
    bool Fits(const RenderPipeline& pipeline, const RenderLayout& layout);
    void SetSceneUniforms(RenderState& renderState, Shader& shader, const RenderLayout& layout);
    // A copy of the texture over the triangles of the mesh (the quad): texel for texel, shifted by
    // the offset, when exact; filtered and scaled for display otherwise.
    void Blit(RenderPipeline& pipeline, RenderState& renderState, Mesh& mesh, const Texture& source, bool exact,
              int32_t offsetX, int32_t offsetY);
    void ToneMap(RenderPipeline& pipeline, RenderState& renderState, const Texture& source, float scale);
    // The source in the viewport target over the rectangle, tone-mapped by the scale or (the
    // denoised image) copied, unless the target shows just that already.
    void Show(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect, const Texture& source,
              bool toneMapped, float scale);
    const Texture& CompletedPasses(const RenderPipeline& pipeline) const;
    // The guide program with the scene's uniforms, bound.
    Shader& PrepareGuides(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout);
    // Both guides into the guide images, over the rectangle (pixels of the image) with the mesh's
    // triangles (the quad for all of it).
    void DrawGuides(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout,
                    const PixelRect& rect, Mesh& mesh);

    // ---- The plan: the stage, the cursor, the budget and the pieces of the current draw
    RenderStage stage = RenderStage::Preview;
    int32_t tileX = -1;
    int32_t tileY = 0;
    int32_t pingPongIndex = 0;
    float sampleCounter = 1.0f;
    // Denoise has filled the pipeline's denoised texture since the last Reset or tile.
    bool denoised = false;
    double traceBudgetSeconds = 0.0;
    // Tiles of the current draw, which ends at tileX.
    int32_t drawTiles = 1;
    // What tracing cost per pixel when last measured (only with a budget); 0 before that.
    double secondsPerPixel = 0.0;
    // Where the current tile stands: the band being traced (its first row and its rows, in the
    // tile), how many pieces that band is cut into and how many are traced.
    int32_t bandTop = 0;
    int32_t bandRows = 1;
    int32_t pieceCount = 1;
    int32_t piecesTraced = 1;
    // Tiles started since the cost was last measured: a tile traced whole is measured only now
    // and then.
    int32_t tilesSinceMeasure = 0;
    // A piece whose cost is measured when its end is seen: when it was queued and its pixels.
    struct PendingMeasure
    {
        bool pending = false;
        double start = 0.0;
        double pixels = 0.0;
    };
    PendingMeasure measure;
    // A draw whose pieces are all traced and whose tiles its pass's ping-pong texture has yet to
    // get: its rectangle and that texture.
    struct FinishedDraw
    {
        bool pending = false;
        PixelRect rect;
        int32_t pingPongIndex = 0;
    };
    FinishedDraw finishedDraw;
    // The last Step or RenderTile found no images for its settings (Fits); a Reset forgets it.
    bool unfitted = false;
    // A cancelled step left the images partial: the render restarts before anything is traced.
    bool restartOwed = false;
    // The albedo preview of this view is in the preview target; a Reset draws it again.
    bool previewDrawn = false;
    // What the viewport target shows, as Show last drew it.
    struct ShownImage
    {
        GLuint texture = 0;
        bool toneMapped = false;
        float scale = 0.0f;
        ViewportRect rect;
        // The pipeline's viewportVersion after the draw, and imagesVersion at it.
        uint64_t viewportVersion = 0;
        uint64_t imagesVersion = 0;
        bool Same(const ShownImage& other) const;
    };
    ShownImage shown;
    // Counts the changes to the images Show draws from that their names and scale do not tell: a
    // Reset, the images re-made, the preview drawn, a denoise's image put in.
    uint64_t imagesVersion = 1;
    // Tiles whose guides the first pass drew in full since the last Reset or cursor jump.
    int32_t guidedTiles = 0;
    // The random vectors of the current draw's tiles, in order: every piece of a tile traces
    // with the same one.
    std::array<glm::vec3, kMaxDrawTiles> tileRandoms{};
    Mesh pieceMesh;

    // Init's pipeline, whose image-size limit LayoutOf reads; not owned.
    const RenderPipeline* sizing = nullptr;

    // ---- The scene's arrays and the denoise
    SceneArrays arrays;
    DenoiseRun denoiseRun;
};
