#pragma once

#include "render/camera.h"
#include "render/gl/mesh.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_state.h"
#include "render/gl/texture.h"
#include "render/render_settings.h"
#include "render/scene.h"

#include <cstdint>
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
// denoised once at the end. The scene and camera are not owned. Main thread only; the owner
// calls Destroy before releasing it.
class TiledRenderer
{
public:
    TiledRenderer(Scene* scene, Camera* camera);

    // Uploads the scene's arrays and the quad; the cursor starts as after Reset.
    void Init(RenderState& renderState, const RenderSettings& settings);
    void Destroy(RenderState& renderState);
    // Back before the first tile of the first pass. Clears no image: pair it with
    // RenderPipeline::Clear.
    void Reset(const RenderSettings& settings);
    // Depth test and blending off; once a frame before drawing.
    void PrepareState(RenderState& renderState);

    // Path-traces the next tile into the accumulation and copies the accumulation into this
    // pass's ping-pong texture.
    void RenderTile(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings,
                    const SkyParameters& sky);
    // The quarter-resolution albedo preview, shown in the viewport target.
    void RenderPreview(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                       const RenderSettings& settings);
    // The completed passes, tone-mapped, in the viewport target.
    void ShowAccumulation(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect);
    // 1 or more once the last complete pass is the final image.
    float GetProgress(const RenderSettings& settings) const;
    // Tone-maps the completed passes, denoises them guided by their per-pixel variance and the
    // first-hit albedo and normal, and keeps the result in the pipeline's denoised texture.
    void Denoise(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings);
    // The denoised image in the viewport target (the tone-mapped passes before any denoise).
    void ShowDenoised(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect);
    // The image as shown: denoised once Denoise has run for this render, the tone-mapped
    // completed passes before that.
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

private:
    // The layout of the settings, with the pipeline re-made (and the render restarted) when its
    // images were made for another one.
    RenderLayout FitPipeline(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings);
    void SetSceneUniforms(RenderState& renderState, Shader& shader, const RenderLayout& layout);
    void Blit(RenderPipeline& pipeline, RenderState& renderState, const Texture& source, bool exact, int32_t offsetX,
              int32_t offsetY);
    void ToneMap(RenderPipeline& pipeline, RenderState& renderState, const Texture& source, float scale);
    void BindViewport(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect);
    const Texture& CompletedPasses(const RenderPipeline& pipeline) const;
    // One guide image (0 albedo, 1 normal) into the output target.
    void DrawGuide(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout, int32_t kind);
};
