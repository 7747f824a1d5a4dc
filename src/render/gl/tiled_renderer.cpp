#include "render/gl/tiled_renderer.h"

#include "core/log.h"
#include "core/memory.h"
#include "core/numeric.h"
#include "render/denoise.h"
#include "render/gl/max_image_size.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstring>
#include <limits>

namespace
{
struct QuadVertex
{
    glm::vec2 position;
    glm::vec2 texCoords;
};

const std::vector<QuadVertex> kQuadVertices = {
    {{-1.0f, 1.0f}, {0.0f, 1.0f}}, {{-1.0f, -1.0f}, {0.0f, 0.0f}}, {{1.0f, -1.0f}, {1.0f, 0.0f}},
    {{-1.0f, 1.0f}, {0.0f, 1.0f}}, {{1.0f, -1.0f}, {1.0f, 0.0f}},  {{1.0f, 1.0f}, {1.0f, 1.0f}},
};

template <typename T>
void CreateDataTexture(RenderState& renderState, Texture& texture, const std::vector<T>& data, int32_t width,
                       int32_t height, ETextureFormat format)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.data = data.empty() ? nullptr : data.data();
    desc.format = format;
    desc.sampling = ETextureSampling::Nearest;
    texture.Create(renderState, desc);
}

// A block from MemAlloc for a read-back, or null (logged) when the size does not fit its count.
void* AllocateReadback(size_t bytes)
{
    if (bytes == 0 || bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    {
        LOG_ERROR("Image read-back of %zu bytes refused\n", bytes);
        return nullptr;
    }
    void* block = MemAlloc(static_cast<int32_t>(bytes));
    if (!block)
        LOG_ERROR("Out of memory for an image read-back of %zu bytes\n", bytes);
    return block;
}
// The bound framebuffer's pixels as RGBA floats, bottom row first.
std::vector<float> ReadFloats(int32_t width, int32_t height)
{
    std::vector<float> pixels(ReadbackBytes(width, height, 4));
    GL_CHECK(glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data()));
    return pixels;
}
} // namespace

std::vector<VertexAttribute>& QuadVertexLayout()
{
    static std::vector<VertexAttribute> layout = {
        VertexAttribute("position", 0, 2, EVertexAttributeType::Float, false),
        VertexAttribute("texCoords", 1, 2, EVertexAttributeType::Float, false),
    };
    return layout;
}

TiledRenderer::TiledRenderer(Scene* renderScene, Camera* renderCamera) : scene(renderScene), camera(renderCamera) {}

void TiledRenderer::Init(RenderState& renderState, const RenderSettings& settings)
{
    maxImageSize = QueryMaxImageSize();
    quad.Create(kQuadVertices, QuadVertexLayout());

    const BvhTranslator& bvh = scene->bvhTranslator;
    CreateDataTexture(renderState, bvhTexture, bvh.nodes, kNodeRecordTexels * bvh.width, bvh.rows,
                      ETextureFormat::RGBA32I);
    CreateDataTexture(renderState, verticesTexture, scene->vertices, scene->verticesWidth, scene->verticesHeight,
                      ETextureFormat::RGBA32F);
    CreateDataTexture(renderState, normalsTexture, scene->normals, scene->verticesWidth, scene->verticesHeight,
                      ETextureFormat::RGB32F);
    CreateDataTexture(renderState, materialsTexture, scene->materials,
                      3 * static_cast<int32_t>(scene->materials.size()), 1, ETextureFormat::RGB32F);

    Reset(settings);
}

void TiledRenderer::Destroy(RenderState& renderState)
{
    bvhTexture.Destroy(renderState);
    verticesTexture.Destroy(renderState);
    normalsTexture.Destroy(renderState);
    materialsTexture.Destroy(renderState);
    quad.Destroy(renderState);
}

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
}

void TiledRenderer::Reset(const RenderSettings& settings)
{
    SetCursor(ResetTileCursor(MakeRenderLayout(settings, maxImageSize)));
    denoised = false;
}

void TiledRenderer::PrepareState(RenderState& renderState)
{
    renderState.SetDepthTest(false);
    renderState.SetBlending(false);
}

RenderLayout TiledRenderer::FitPipeline(RenderPipeline& pipeline, RenderState& renderState,
                                        const RenderSettings& settings)
{
    const RenderLayout layout = MakeRenderLayout(settings, pipeline.maxImageSize);
    if (!pipeline.IsMadeFor(layout))
    {
        // Settings that changed without a resize (a scene opened from a file) would otherwise
        // put tiles where the images do not expect them.
        pipeline.Resize(renderState, settings);
        SetCursor(ResetTileCursor(layout));
        denoised = false;
    }
    return layout;
}

void TiledRenderer::SetSceneUniforms(RenderState& renderState, Shader& shader, const RenderLayout& layout)
{
    shader.SetUniform(renderState, "BVH", bvhTexture);
    shader.SetUniform(renderState, "verticesTex", verticesTexture);
    shader.SetUniform(renderState, "normalsTex", normalsTexture);
    shader.SetUniform(renderState, "materialsTex", materialsTexture);
    // An empty scene has no root to start from: every ray misses.
    const int32_t top = scene->bvhTranslator.nodes.empty() ? -1 : scene->bvhTranslator.topBVHIndex;
    shader.SetUniform(renderState, "topBVHIndex", top);
    shader.SetUniform(renderState, "triangleRowShift", scene->triangleRowShift);
    shader.SetUniform(renderState, "screenResolution",
                      glm::vec2(static_cast<float>(layout.width), static_cast<float>(layout.height)));
    shader.SetUniform(renderState, "camera.position", camera->position);
    shader.SetUniform(renderState, "camera.right", camera->right);
    shader.SetUniform(renderState, "camera.up", camera->up);
    shader.SetUniform(renderState, "camera.forward", camera->forward);
    shader.SetUniform(renderState, "camera.fov", camera->fov);
    shader.SetUniform(renderState, "camera.focalDist", camera->focalDist);
    shader.SetUniform(renderState, "camera.aperture", camera->aperture);
}

void TiledRenderer::Blit(RenderPipeline& pipeline, RenderState& renderState, const Texture& source, bool exact,
                         int32_t offsetX, int32_t offsetY)
{
    Shader& shader = pipeline.blitShader;
    shader.Bind(renderState);
    shader.SetUniform(renderState, "pathTraceTexture", source);
    shader.SetUniform(renderState, "exactTexels", exact ? 1 : 0);
    shader.SetUniform(renderState, "texelOffset", glm::vec2(static_cast<float>(offsetX), static_cast<float>(offsetY)));
    quad.Draw(renderState, shader, EDrawMode::Triangles);
}

void TiledRenderer::ToneMap(RenderPipeline& pipeline, RenderState& renderState, const Texture& source, float scale)
{
    Shader& shader = pipeline.toneMapShader;
    shader.Bind(renderState);
    shader.SetUniform(renderState, "invSampleCounter", scale);
    shader.SetUniform(renderState, "pathTraceTexture", source);
    quad.Draw(renderState, shader, EDrawMode::Triangles);
}

void TiledRenderer::BindViewport(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect)
{
    const int32_t limit = pipeline.maxImageSize;
    pipeline.viewportTarget.Clear(renderState, 0.0f, 0.0f, 0.0f, 1.0f);
    pipeline.viewportTarget.BindRect(renderState, TruncateInto(rect.x, -limit, limit),
                                     TruncateInto(rect.y, -limit, limit), TruncateInto(rect.width, 0, limit),
                                     TruncateInto(rect.height, 0, limit));
}

const Texture& TiledRenderer::CompletedPasses(const RenderPipeline& pipeline) const
{
    return pipeline.pingPongTextures[1 - pingPongIndex];
}

void TiledRenderer::RenderTile(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings,
                               const SkyParameters& sky)
{
    const RenderLayout layout = FitPipeline(pipeline, renderState, settings);
    TileCursor cursor = GetCursor();
    AdvanceTileCursor(cursor, layout);
    SetCursor(cursor);
    denoised = false;

    glm::vec3 randomVector;
    randomVector.x = RandomFloat();
    randomVector.y = RandomFloat();
    randomVector.z = RandomFloat();

    const SkyParameters bounded = BoundSky(sky);
    Shader& shader = pipeline.pathTraceShader;
    shader.Bind(renderState);
    shader.SetUniform(renderState, "accumTexture", pipeline.accumulationTarget.GetTexture());
    SetSceneUniforms(renderState, shader, layout);
    shader.SetUniform(renderState, "tileSize",
                      glm::vec2(static_cast<float>(layout.tileWidth), static_cast<float>(layout.tileHeight)));
    shader.SetUniform(renderState, "randomVector", randomVector);
    shader.SetUniform(renderState, "maxDepth", layout.maxDepth);
    shader.SetUniform(renderState, "tileX", tileX);
    shader.SetUniform(renderState, "tileY", tileY);
    shader.SetUniform(renderState, "skyColor0", bounded.skyColor0);
    shader.SetUniform(renderState, "skyColor1", bounded.skyColor1);
    shader.SetUniform(renderState, "sunColor", bounded.sunColor);
    shader.SetUniform(renderState, "skyIntensity", bounded.skyIntensity);
    shader.SetUniform(renderState, "skyHorizonBlend", bounded.skyHorizonBlend);
    shader.SetUniform(renderState, "sunIntensity", bounded.sunIntensity);
    shader.SetUniform(renderState, "sunAltitude", bounded.sunAltitude);
    shader.SetUniform(renderState, "sunAzimuth", bounded.sunAzimuth);
    shader.SetUniform(renderState, "sunRadii", bounded.sunRadii);

    const PixelRect rect = GetTileRect(layout, tileX, tileY);
    pipeline.tileTarget.BindSized(renderState, rect.width, rect.height);
    quad.Draw(renderState, shader, EDrawMode::Triangles);

    pipeline.accumulationTarget.BindRect(renderState, rect.x, rect.y, rect.width, rect.height);
    Blit(pipeline, renderState, pipeline.tileTarget.GetTexture(), true, rect.x, rect.y);

    // Every tile is traced once a pass, so copying only the traced rectangle leaves the whole
    // accumulation in this ping-pong texture by the end of the pass, which is when it is read.
    // Attaching clears the texture: only the first tile of a pass attaches it.
    Framebuffer& pingPong = pipeline.pingPongFramebuffer;
    const Texture& passTexture = pipeline.pingPongTextures[pingPongIndex];
    pingPong.Bind(renderState, rect.x, rect.y, rect.width, rect.height);
    GLint attached = 0;
    GL_CHECK(glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                   GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached));
    if (static_cast<GLuint>(attached) != passTexture.GetHandle())
        pingPong.AttachColorTexture(renderState, 0, passTexture);
    Blit(pipeline, renderState, pipeline.accumulationTarget.GetTexture(), true, 0, 0);
}

void TiledRenderer::RenderPreview(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                                  const RenderSettings& settings)
{
    const RenderLayout layout = FitPipeline(pipeline, renderState, settings);
    Shader& shader = pipeline.albedoShader;
    shader.Bind(renderState);
    SetSceneUniforms(renderState, shader, layout);
    pipeline.previewTarget.Bind(renderState);
    quad.Draw(renderState, shader, EDrawMode::Triangles);

    BindViewport(pipeline, renderState, rect);
    ToneMap(pipeline, renderState, pipeline.previewTarget.GetTexture(), 1.0f);
}

void TiledRenderer::ShowAccumulation(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect)
{
    BindViewport(pipeline, renderState, rect);
    ToneMap(pipeline, renderState, CompletedPasses(pipeline), GetDisplayScale(sampleCounter));
}

float TiledRenderer::GetProgress(const RenderSettings& settings) const
{
    return GetTileProgress(GetCursor(), MakeRenderLayout(settings, maxImageSize));
}

void TiledRenderer::DrawGuide(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout, int32_t kind)
{
    Shader& shader = pipeline.guideShader;
    shader.Bind(renderState);
    SetSceneUniforms(renderState, shader, layout);
    // Any fixed non-zero vector: the guides are the same for every denoise of a view.
    shader.SetUniform(renderState, "randomVector", glm::vec3(0.5f, 0.25f, 0.0f));
    shader.SetUniform(renderState, "guideKind", kind);
    pipeline.outputTarget.Bind(renderState);
    quad.Draw(renderState, shader, EDrawMode::Triangles);
}

void TiledRenderer::Denoise(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings)
{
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
    const size_t pixelCount = ReadbackBytes(width, height, 1);

    // The first-hit albedo and normal, drawn through the output target.
    const RenderLayout layout = MakeRenderLayout(settings, pipeline.maxImageSize);
    DrawGuide(pipeline, renderState, layout, 0);
    const std::vector<float> albedo = ReadFloats(width, height);
    DrawGuide(pipeline, renderState, layout, 1);
    std::vector<float> normal = ReadFloats(width, height);
    for (float& value : normal)
        value = 2.0f * value - 1.0f;

    // The tone-mapped image stays in the output target, as shown before the denoise.
    const Texture& passes = CompletedPasses(pipeline);
    const float scale = GetDisplayScale(sampleCounter);
    pipeline.outputTarget.Bind(renderState);
    ToneMap(pipeline, renderState, passes, scale);

    // The filter works on the mean of the samples, before the tone curve: averaging tone-mapped
    // values would darken every noisy area (the curve bends), and the sums tell how noisy each
    // pixel's mean is.
    auto* pixels = static_cast<float*>(AllocateReadback(floatBytes));
    if (!pixels)
        return;
    passes.Bind(renderState, 0);
    GL_CHECK(glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels));
    const int32_t samples = static_cast<int32_t>(sampleCounter) - 1;
    const std::vector<float> variance = SampleMeanVariance(pixels, pixelCount, samples);
    for (size_t i = 0; i < pixelCount; ++i)
    {
        for (size_t c = 0; c < 3; ++c)
            pixels[4 * i + c] *= scale;
        pixels[4 * i + 3] = 1.0f;
    }

    DenoiseGuides guides;
    guides.variance = variance.empty() ? nullptr : variance.data();
    guides.albedo = albedo.data();
    guides.normal = normal.data();
    float* result = DenoiseGuided(pixels, width, height, guides);
    // Without a filtered image the unfiltered mean is shown and exported instead.
    float* shown = result ? result : pixels;
    for (size_t i = 0; i < pixelCount; ++i)
        for (size_t c = 0; c < 3; ++c)
            shown[4 * i + c] = ToneMapChannel(shown[4 * i + c]);
    pipeline.denoisedTexture.Upload(renderState, shown);
    MemFree(result);
    MemFree(pixels);
    denoised = true;
}

void TiledRenderer::ShowDenoised(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect)
{
    if (!denoised)
    {
        ShowAccumulation(pipeline, renderState, rect);
        return;
    }
    BindViewport(pipeline, renderState, rect);
    Blit(pipeline, renderState, pipeline.denoisedTexture, false, 0, 0);
}

ExportImage TiledRenderer::ReadImage(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings)
{
    ExportImage image;
    const int32_t width = static_cast<int32_t>(pipeline.resolution.x);
    const int32_t height = static_cast<int32_t>(pipeline.resolution.y);
    pipeline.outputTarget.Bind(renderState);
    // Until Denoise has run for this render (it runs a frame after the last pass) the denoised
    // texture holds an older image or none.
    if (denoised && GetProgress(settings) >= 1.0f)
        Blit(pipeline, renderState, pipeline.denoisedTexture, false, 0, 0);
    else
        ToneMap(pipeline, renderState, CompletedPasses(pipeline), GetDisplayScale(sampleCounter));

    const size_t rowBytes = ReadbackBytes(width, 1, 4);
    auto* pixels = static_cast<uint8_t*>(AllocateReadback(ReadbackBytes(width, height, 4)));
    if (!pixels)
        return image;
    // The output target holds bytes: reading them as bytes keeps every value exact.
    GL_CHECK(glPixelStorei(GL_PACK_ALIGNMENT, 1));
    GL_CHECK(glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels));

    std::vector<uint8_t> row(rowBytes);
    for (int32_t r = 0; r < height / 2; ++r)
    {
        uint8_t* bottom = pixels + static_cast<size_t>(r) * rowBytes;
        uint8_t* top = pixels + static_cast<size_t>(height - 1 - r) * rowBytes;
        std::memcpy(row.data(), bottom, rowBytes);
        std::memcpy(bottom, top, rowBytes);
        std::memcpy(top, row.data(), rowBytes);
    }
    const size_t pixelCount = ReadbackBytes(width, height, 1);
    for (size_t i = 0; i < pixelCount; ++i)
        pixels[4 * i + 3] = 255;

    image.width = width;
    image.height = height;
    image.channels = 4;
    image.stride = 0;
    image.pixels = pixels;
    return image;
}

void TiledRenderer::UpdateTopLevelData(RenderState& renderState)
{
    if (!scene->materials.empty())
        materialsTexture.Upload(renderState, scene->materials.data());
    const BvhTranslator& bvh = scene->bvhTranslator;
    // The top level's records fill the rows from the one of its first record on.
    const int32_t row = PackIndex(bvh.topLevelIndex, bvh.width) & 0xFFF;
    const int32_t texels = kNodeRecordTexels * bvh.width;
    if (bvh.nodes.empty() || row >= bvh.rows)
        return;
    const size_t first = static_cast<size_t>(row) * static_cast<size_t>(texels);
    bvhTexture.UploadSub(renderState, 0, row, texels, bvh.rows - row, bvh.nodes.data() + first);
}
