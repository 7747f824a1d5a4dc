#pragma once

#include "render/camera.h"
#include "render/gl/mesh.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_state.h"
#include "render/gl/texture.h"
#include "render/render_settings.h"
#include "render/scene.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <vector>

// A read-back image for the PNG writer: 8-bit RGBA, top row first, rows without gaps (stride 0).
// The receiver releases pixels with MemFree.
struct ExportImage
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 4;
    int32_t stride = 0;
    uint8_t* pixels = nullptr;
};

// The two triangles over the clip square, "position" at location 0 and "texCoords" at 1.
std::vector<VertexAttribute>& QuadVertexLayout();

// Progressive path tracing of one scene: one tile of one sample per pixel per RenderTile, summed
// into the pipeline's accumulation, shown tone-mapped as the mean of the completed passes and
// denoised once at the end. With a trace budget, a tile that would cost more than the budget is
// traced in pieces, one per RenderTile, so that no call blocks the frame for long; the image is
// the same, sample for sample. The first pass also draws the denoiser's guides, piece by piece,
// and the denoise filters on a thread of its own, so that the end of a render costs no frame
// more than a piece. The scene and camera are not owned. Main thread only (the filter's thread
// touches only the copies it was given); the owner calls Destroy before releasing it.
class TiledRenderer
{
public:
    TiledRenderer(Scene* scene, Camera* camera);
    ~TiledRenderer();
    TiledRenderer(const TiledRenderer&) = delete;
    TiledRenderer& operator=(const TiledRenderer&) = delete;

    // Uploads the scene's arrays and the quad; the cursor starts as after Reset.
    void Init(RenderState& renderState, const RenderSettings& settings);
    void Destroy(RenderState& renderState);
    // Back before the first tile of the first pass. Clears no image: pair it with
    // RenderPipeline::Clear.
    void Reset(const RenderSettings& settings);
    // Depth test and blending off; once a frame before drawing.
    void PrepareState(RenderState& renderState);

    // Path-traces the next piece of the current tile, or the first of the next tile once the
    // current one is done, into the accumulation, and copies what changed into this pass's
    // ping-pong texture. In the first pass it draws the same pixels of the denoiser's guides.
    void RenderTile(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings,
                    const SkyParameters& sky);
    // The quarter-resolution albedo preview, shown in the viewport target.
    void RenderPreview(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                       const RenderSettings& settings);
    // The completed passes, tone-mapped, in the viewport target.
    void ShowAccumulation(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect);
    // 1 or more once the last complete pass is the final image.
    float GetProgress(const RenderSettings& settings) const;
    // Tone-maps the completed passes into the output target and starts denoising them, guided
    // by their per-pixel variance and the first-hit albedo and normal, on a thread of its own;
    // the result reaches the pipeline's denoised texture through FinishDenoise. Guides the
    // first pass did not draw in full are drawn here.
    void Denoise(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings);
    // Puts a finished denoise into the denoised texture, waiting for it when asked to. True when
    // the denoised texture holds this render's image.
    bool FinishDenoise(RenderPipeline& pipeline, RenderState& renderState, bool wait);
    // A denoise was started and its image is not in the denoised texture yet.
    bool DenoisePending() const;
    // Such a denoise has finished: FinishDenoise takes its image without waiting.
    bool DenoiseReady() const;
    // The denoised image in the viewport target, once it is there (the tone-mapped passes before).
    void ShowDenoised(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect);
    // The image as shown: denoised once Denoise has run for this render (a denoise still running
    // is waited for), the tone-mapped completed passes before that.
    ExportImage ReadImage(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings);
    // Re-uploads the materials and the top-level rows of the BVH texture.
    void UpdateTopLevelData(RenderState& renderState);

    TileCursor GetCursor() const;
    void SetCursor(const TileCursor& cursor);

    Scene* scene = nullptr;
    Camera* camera = nullptr;
    Mesh quad;
    Texture bvhTexture;
    Texture verticesTexture;
    Texture normalsTexture;
    Texture materialsTexture;
    int32_t tileX = -1;
    int32_t tileY = 0;
    int32_t pingPongIndex = 0;
    float sampleCounter = 1.0f;
    // Denoise has filled the pipeline's denoised texture since the last Reset or tile.
    bool denoised = false;
    // The context's limit on image sizes, read by Init.
    int32_t maxImageSize = kMaxRenderSize;
    // Called on the filter's thread when a denoise finishes, so that a loop waiting for events
    // shows it; null for none.
    void (*wakeFunction)() = nullptr;
    // Seconds of tracing one RenderTile may take; 0 traces a whole tile in every call.
    double traceBudgetSeconds = 0.0;
    // What tracing cost per pixel when last measured (only with a budget); 0 before that.
    double secondsPerPixel = 0.0;
    // Where the current tile stands: the band being traced (its first row and its rows, in the
    // tile), how many pieces that band is cut into and how many are traced.
    int32_t bandTop = 0;
    int32_t bandRows = 1;
    // The band's blocks before this one are traced already (by the piece that measured the cost).
    int32_t bandFirstBlock = 0;
    int32_t pieceCount = 1;
    int32_t piecesTraced = 1;
    // Tiles started since the cost was last measured: a tile traced whole is measured only now
    // and then, since the measure stalls the GL queue.
    int32_t tilesSinceMeasure = 0;
    // The albedo preview of this view is in the preview target; a Reset draws it again.
    bool previewDrawn = false;
    // Every piece of the current tile is traced (also before the first tile).
    bool TileDone(const RenderLayout& layout) const;
    // Tiles whose guides the first pass drew in full since the last Reset or cursor jump.
    int32_t guidedTiles = 0;

private:
    struct DenoiseJob;

    void StartTile(const PixelRect& rect);
    void StartBand(const PixelRect& rect, int32_t top);
    // After the first block of a band measured the cost: pieces for the band's other blocks.
    void PlanRestOfBand(const PixelRect& band);
    void TracePiece(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout,
                    const SkyParameters& sky);
    // Stops a running filter and drops its result.
    void CancelDenoise();
    // The layout of the settings, with the pipeline re-made (and the render restarted) when its
    // images were made for another one.
    RenderLayout FitPipeline(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings);
    void SetSceneUniforms(RenderState& renderState, Shader& shader, const RenderLayout& layout);
    // A copy of the texture over the triangles of the mesh (the quad, or a piece's blocks): texel for
    // texel, shifted by the offset, when exact; filtered and scaled for display otherwise.
    void Blit(RenderPipeline& pipeline, RenderState& renderState, Mesh& mesh, const Texture& source, bool exact,
              int32_t offsetX, int32_t offsetY);
    void ToneMap(RenderPipeline& pipeline, RenderState& renderState, const Texture& source, float scale);
    void BindViewport(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect);
    const Texture& CompletedPasses(const RenderPipeline& pipeline) const;
    // Both guides into the guide images, over the rectangle (pixels of the image) with that mesh:
    // the quad for all of it, the piece mesh for a piece.
    void DrawGuides(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout,
                    const PixelRect& rect, Mesh& mesh);
    // The piece's blocks as triangles over a viewport on the band, made anew for every piece.
    void MakePieceMesh(RenderState& renderState, const PixelRect& band);

    // The random vector of the current tile: every piece of a tile traces with the same one.
    glm::vec3 tileRandom{0.0f};
    Mesh pieceMesh;
    std::unique_ptr<DenoiseJob> denoiseJob;
};
