#include "render/gl/tiled_renderer.h"

#include "core/log.h"
#include "core/memory.h"
#include "core/numeric.h"
#include "render/denoise.h"
#include "render/gl/max_image_size.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

namespace
{
// A tile traced whole has its cost measured at least once in this many tiles.
constexpr int32_t kTilesBetweenMeasures = 8;

struct QuadVertex
{
    glm::vec2 position;
    glm::vec2 texCoords;
};

const std::vector<QuadVertex> kQuadVertices = {
    {{-1.0f, 1.0f}, {0.0f, 1.0f}}, {{-1.0f, -1.0f}, {0.0f, 0.0f}}, {{1.0f, -1.0f}, {1.0f, 0.0f}},
    {{-1.0f, 1.0f}, {0.0f, 1.0f}}, {{1.0f, -1.0f}, {1.0f, 0.0f}},  {{1.0f, 1.0f}, {1.0f, 1.0f}},
};

// A data texture of that size, its texels uploaded later (UploadScene); false when the GL refused it.
bool CreateDataTexture(RenderState& renderState, Texture& texture, int32_t width, int32_t height, ETextureFormat format)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.sampling = ETextureSampling::Nearest;
    return texture.Create(renderState, desc);
}

// Bytes of rows one upload piece copies: the texels of some hundred thousand triangles.
constexpr size_t kUploadPieceBytes = size_t{8} << 20;

// Bytes of the denoise's images one frame reads into their pixel buffers: the GL may convert
// them in the call, and a large image read at once would stall its frame.
constexpr size_t kReadbackBandBytes = size_t{4} << 20;

// A block for a read-back of that many bytes (a whole number of T), or null (logged) when the size
// does not fit MemAlloc's count.
template <typename T>
MemBlock<T[]> AllocateReadback(size_t bytes)
{
    if (bytes == 0 || bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    {
        LOG_ERROR("Image read-back of %zu bytes refused\n", bytes);
        return nullptr;
    }
    MemBlock<T[]> block = MemNewArray<T>(static_cast<int64_t>(bytes / sizeof(T)));
    if (!block)
        LOG_ERROR("Out of memory for an image read-back of %zu bytes\n", bytes);
    return block;
}
} // namespace

// What one denoise needs, copied out of the GL images, and what it gives back. The images reach
// it through pixel buffers, read into them a band of rows a frame: the main thread copies one out
// per frame once its fence says it is filled (the band read in the same frame, where the GL has
// filled it already), then starts the filter's thread, which reads and writes only this. The main
// thread reads the result once the thread is done.
struct TiledRenderer::DenoiseJob
{
    // The completed passes' sums, the albedo and the normal guide.
    static constexpr int32_t kImages = 3;

    ~DenoiseJob()
    {
        cancel.store(true);
        if (thread.joinable())
            thread.join();
    }

    void Run()
    {
        const std::vector<float> variance = SampleMeanVariance(pixels.get(), pixelCount, samples);
        for (size_t i = 0; i < pixelCount; ++i)
        {
            for (size_t c = 0; c < 3; ++c)
                pixels[4 * i + c] *= scale;
            pixels[4 * i + 3] = 1.0f;
        }
        for (size_t i = 0; i < 4 * pixelCount; ++i)
            normal[i] = 2.0f * normal[i] - 1.0f;
        DenoiseGuides guides;
        guides.variance = variance.empty() ? nullptr : variance.data();
        guides.albedo = albedo.get();
        guides.normal = normal.get();
        result = MemBlock<float[]>(filter(pixels.get(), width, height, guides, &cancel));
        if (!cancel.load())
        {
            // Without a filtered image the unfiltered mean is shown and exported instead.
            shown = result ? result.get() : pixels.get();
            for (size_t i = 0; i < pixelCount; ++i)
                for (size_t c = 0; c < 3; ++c)
                    shown[4 * i + c] = ToneMapChannel(shown[4 * i + c]);
        }
        done.store(true, std::memory_order_release);
    }

    // Main thread: the pixel buffers, their fences and the framebuffer they are read through,
    // deleted once copied out or when dropped.
    void ReleaseBuffers()
    {
        if (readFramebuffer != 0)
            GL_CHECK(glDeleteFramebuffers(1, &readFramebuffer));
        readFramebuffer = 0;
        for (Band& band : bands)
            ReleaseBand(band);
        bands.clear();
    }

    float* Image(int32_t index) const
    {
        MemBlock<float[]> const* images[kImages] = {&pixels, &albedo, &normal};
        return images[index]->get();
    }

    int32_t width = 0;
    int32_t height = 0;
    size_t pixelCount = 0;
    int32_t samples = 0;
    float scale = 1.0f;
    MemBlock<float[]> pixels; // the completed passes' sums
    MemBlock<float[]> albedo;
    MemBlock<float[]> normal;
    std::function<float*(const float*, int, int, const DenoiseGuides&, const std::atomic<bool>*)> filter;
    // A band of rows of one image in a pixel buffer of its own, made as it is read: a buffer of a
    // whole large image would cost a frame to make.
    struct Band
    {
        GLuint buffer = 0;
        GLsync fence = nullptr;
        int32_t image = 0;
        int32_t row = 0;
        int32_t rows = 0;
    };
    static void ReleaseBand(Band& band)
    {
        if (band.fence)
            GL_CHECK(glDeleteSync(band.fence));
        band.fence = nullptr;
        if (band.buffer != 0)
            GL_CHECK(glDeleteBuffers(1, &band.buffer));
        band.buffer = 0;
    }
    std::vector<Band> bands;
    // The images read (the pipeline keeps them while the denoise runs) and the rows of all of
    // them read so far, image after image.
    GLuint sources[kImages] = {};
    GLuint readFramebuffer = 0;
    int32_t rowsRead = 0;
    // The bands copied out of their buffers so far, in the order they were read.
    size_t bandsCopied = 0;
    bool InputCopied() const { return rowsRead >= kImages * height && bandsCopied >= bands.size(); }
    MemBlock<float[]> result;
    float* shown = nullptr; // result, or pixels when the filter gave none
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

std::vector<VertexAttribute>& QuadVertexLayout()
{
    static std::vector<VertexAttribute> layout = {
        VertexAttribute("position", 0, 2, EVertexAttributeType::Float, false),
        VertexAttribute("texCoords", 1, 2, EVertexAttributeType::Float, false),
    };
    return layout;
}

TiledRenderer::TiledRenderer(Scene* renderScene, Camera* renderCamera) : scene(renderScene), camera(renderCamera) {}

TiledRenderer::~TiledRenderer() = default;

void TiledRenderer::Init(RenderState& renderState, const RenderSettings& settings, bool inPieces)
{
    maxImageSize = QueryMaxImageSize();
    uploadFailed = !quad.Create(kQuadVertices, QuadVertexLayout());

    // The textures are made by UploadScene too, each in a piece of its own: making a large one
    // costs as much as filling it.
    const BvhTranslator& bvh = scene->bvhTranslator;
    uploads.clear();
    if (!arraysInBuffers)
        uploads = {
            {&bvhTexture, bvh.nodes.empty() ? nullptr : bvh.nodes.data(), sizeof(glm::ivec4),
             kNodeRecordTexels * bvh.width, bvh.rows, ETextureFormat::RGBA32I},
            {&verticesTexture, scene->vertices.empty() ? nullptr : scene->vertices.data(), sizeof(glm::vec4),
             scene->verticesWidth, scene->verticesHeight, ETextureFormat::RGBA32F},
            {&normalsTexture, scene->normals.empty() ? nullptr : scene->normals.data(), sizeof(glm::vec3),
             scene->verticesWidth, scene->verticesHeight, ETextureFormat::RGB32F},
        };
    uploads.push_back({&materialsTexture, scene->materials.empty() ? nullptr : scene->materials.data(),
                       3 * sizeof(float), 3 * static_cast<int32_t>(scene->materials.size()), 1,
                       ETextureFormat::RGB32F});
    uploadIndex = 0;
    uploadRow = 0;
    if (!inPieces || arraysInBuffers)
        while (UploadScene(renderState) == ESceneUpload::Uploading)
        {
        }
    if (arraysInBuffers && !inPieces)
    {
        // Small scenes (the ground plane, tests) go up here, on this context.
        std::vector<GLuint> buffers;
        bool filled = true;
        for (const BufferUploadWorker::Block& block : SceneArrayBlocks())
        {
            GLuint name = 0;
            GL_CHECK(glGenBuffers(1, &name));
            GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, name));
            filled = GL_CHECKED(glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(block.bytes), block.data,
                                             GL_STATIC_DRAW)) &&
                     filled;
            buffers.push_back(name);
        }
        GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, 0));
        if (!AdoptSceneBuffers(renderState, buffers) || !filled)
            uploadFailed = true;
    }
    if (uploadFailed)
        LOG_ERROR("The GL could not hold the scene's arrays\n");

    Reset(settings);
}

std::vector<BufferUploadWorker::Block> TiledRenderer::SceneArrayBlocks() const
{
    const BvhTranslator& bvh = scene->bvhTranslator;
    return {
        {bvh.nodes.empty() ? nullptr : bvh.nodes.data(), bvh.nodes.size() * sizeof(bvh.nodes[0])},
        {scene->vertices.empty() ? nullptr : scene->vertices.data(), scene->vertices.size() * sizeof(glm::vec4)},
        {scene->normals.empty() ? nullptr : scene->normals.data(), scene->normals.size() * sizeof(glm::vec3)},
    };
}

bool TiledRenderer::AdoptSceneBuffers(RenderState& renderState, const std::vector<GLuint>& buffers)
{
    arrayBuffers = buffers;
    arrayBuffers.resize(3, 0);
    const BvhTranslator& bvh = scene->bvhTranslator;
    auto texels = [](size_t count) {
        return static_cast<int32_t>(std::min<size_t>(count, std::numeric_limits<int32_t>::max()));
    };
    bool viewed =
        bvhTexture.CreateBufferView(renderState, ETextureFormat::RGBA32I, arrayBuffers[0], texels(bvh.nodes.size()));
    viewed = verticesTexture.CreateBufferView(renderState, ETextureFormat::RGBA32F, arrayBuffers[1],
                                              texels(scene->vertices.size())) &&
             viewed;
    viewed = normalsTexture.CreateBufferView(renderState, ETextureFormat::RGB32F, arrayBuffers[2],
                                             texels(scene->normals.size())) &&
             viewed;
    if (!viewed)
    {
        LOG_ERROR("The GL could not view the scene's array buffers\n");
        uploadFailed = true;
    }
    return viewed;
}

ESceneUpload TiledRenderer::UploadScene(RenderState& renderState)
{
    if (uploadFailed)
        return ESceneUpload::Failed;
    size_t budget = kUploadPieceBytes;
    while (uploadIndex < uploads.size())
    {
        const PendingUpload& upload = uploads[uploadIndex];
        if (upload.texture->GetHandle() == 0)
        {
            if (budget == 0)
                return ESceneUpload::Uploading;
            if (!CreateDataTexture(renderState, *upload.texture, upload.width, upload.height, upload.format))
            {
                LOG_ERROR("The GL could not make a scene texture of %d x %d texels\n", upload.width, upload.height);
                uploadFailed = true;
                return ESceneUpload::Failed;
            }
            budget -= std::min(budget, static_cast<size_t>(std::max(upload.width, 0)) *
                                           static_cast<size_t>(std::max(upload.height, 0)) * upload.texelBytes);
        }
        const TextureDesc& desc = upload.texture->GetDesc();
        if (!upload.texels || uploadRow >= desc.height || desc.width <= 0)
        {
            ++uploadIndex;
            uploadRow = 0;
            continue;
        }
        if (budget == 0)
            return ESceneUpload::Uploading;
        const size_t rowBytes = static_cast<size_t>(desc.width) * upload.texelBytes;
        const int32_t rows =
            std::min(desc.height - uploadRow, static_cast<int32_t>(std::max<size_t>(1, budget / rowBytes)));
        if (!upload.texture->UploadSub(renderState, 0, uploadRow, desc.width, rows,
                                       static_cast<const char*>(upload.texels) +
                                           static_cast<size_t>(uploadRow) * rowBytes))
        {
            LOG_ERROR("The GL could not fill rows %d to %d of a scene texture\n", uploadRow, uploadRow + rows - 1);
            uploadFailed = true;
            return ESceneUpload::Failed;
        }
        uploadRow += rows;
        budget -= std::min(budget, static_cast<size_t>(rows) * rowBytes);
    }
    return ESceneUpload::Uploaded;
}

bool TiledRenderer::SceneUploaded() const
{
    return !uploadFailed && uploadIndex >= uploads.size() && (!arraysInBuffers || !arrayBuffers.empty());
}

void TiledRenderer::Destroy(RenderState& renderState)
{
    CancelDenoise();
    ReapRetiredDenoises(true);
    pieceMesh.Destroy(renderState);
    bvhTexture.Destroy(renderState);
    verticesTexture.Destroy(renderState);
    normalsTexture.Destroy(renderState);
    if (!arrayBuffers.empty())
        GL_CHECK(glDeleteBuffers(static_cast<GLsizei>(arrayBuffers.size()), arrayBuffers.data()));
    arrayBuffers.clear();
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
    // The next RenderTile starts a tile; the guides drawn so far belong to where it stood.
    bandTop = 0;
    bandRows = std::numeric_limits<int32_t>::max() / 2;
    pieceCount = 1;
    piecesTraced = 1;
    drawTiles = 1;
    guidedTiles = 0;
    stage = sampleCounter > 1.0f ? RenderStage::Tracing : RenderStage::Preview;
}

void TiledRenderer::Reset(const RenderSettings& settings)
{
    SetCursor(ResetTileCursor(MakeRenderLayout(settings, maxImageSize)));
    CancelDenoise();
    denoised = false;
    previewDrawn = false;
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
        CancelDenoise();
        denoised = false;
        previewDrawn = false;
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
    shader.SetUniform(renderState, "recordRowShift", scene->bvhTranslator.rowShift);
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

void TiledRenderer::Blit(RenderPipeline& pipeline, RenderState& renderState, Mesh& mesh, const Texture& source,
                         bool exact, int32_t offsetX, int32_t offsetY)
{
    Shader& shader = pipeline.blitShader;
    shader.Bind(renderState);
    shader.SetUniform(renderState, "pathTraceTexture", source);
    shader.SetUniform(renderState, "exactTexels", exact ? 1 : 0);
    shader.SetUniform(renderState, "texelOffset", glm::vec2(static_cast<float>(offsetX), static_cast<float>(offsetY)));
    mesh.Draw(renderState, shader, EDrawMode::Triangles);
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

bool TiledRenderer::TileDone(const RenderLayout& layout) const
{
    if (piecesTraced < pieceCount)
        return false;
    if (tileX < 0)
        return true;
    return bandTop + bandRows >= GetTileRect(layout, tileX, tileY).height;
}

void TiledRenderer::RenderTile(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings,
                               const SkyParameters& sky)
{
    const RenderLayout layout = FitPipeline(pipeline, renderState, settings);
    // More samples after the end (a raised count): the image of the denoise is no longer the last.
    if (stage == RenderStage::Denoising || stage == RenderStage::Done)
        CancelDenoise();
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
    denoised = false;
    TracePiece(pipeline, renderState, layout, sky);
    stage = sampleCounter > 1.0f ? RenderStage::Tracing : RenderStage::Preview;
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

void TiledRenderer::MakePieceMesh(RenderState& renderState, const PixelRect& band)
{
    const float width = static_cast<float>(band.width);
    const float height = static_cast<float>(band.height);
    std::vector<QuadVertex> vertices;
    for (const PixelRect& block : TracePieceRects(band, pieceCount, piecesTraced))
    {
        const glm::vec2 lo(static_cast<float>(block.x) / width, static_cast<float>(block.y) / height);
        const glm::vec2 hi(static_cast<float>(block.x + block.width) / width,
                           static_cast<float>(block.y + block.height) / height);
        const glm::vec2 corners[6] = {{lo.x, hi.y}, {lo.x, lo.y}, {hi.x, lo.y},
                                      {lo.x, hi.y}, {hi.x, lo.y}, {hi.x, hi.y}};
        for (const glm::vec2& corner : corners)
            vertices.push_back({corner * 2.0f - 1.0f, corner});
    }
    pieceMesh.Destroy(renderState);
    pieceMesh.Create(vertices, QuadVertexLayout());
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
    const bool firstPass = sampleCounter == 1.0f;
    // The cost is measured where it sizes the pieces: while it is unknown, while a band goes in
    // pieces, and now and then for a tile traced whole. The wait it needs stalls the GL queue.
    const bool costKnown = secondsPerPixel > 0.0;
    const bool measure =
        traceBudgetSeconds > 0.0 && (!costKnown || pieceCount > 1 || tilesSinceMeasure >= kTilesBetweenMeasures);
    if (measure)
        GL_CHECK(glFinish());
    const auto start = std::chrono::steady_clock::now();

    // A whole band is the quad; a piece is the triangles of its blocks, so that no draw touches
    // a pixel of another piece.
    const bool whole = pieceCount == 1;
    if (!whole)
        MakePieceMesh(renderState, band);
    Mesh& mesh = whole ? quad : pieceMesh;

    const SkyParameters bounded = BoundSky(sky);
    Shader& shader = pipeline.pathTraceShader;
    shader.Bind(renderState);
    shader.SetUniform(renderState, "accumTexture", pipeline.accumulationTarget.GetTexture());
    SetSceneUniforms(renderState, shader, layout);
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
    shader.SetUniform(renderState, "traceOrigin", glm::vec2(0.0f, static_cast<float>(rect.y)));
    shader.SetUniform(renderState, "skyColor0", bounded.skyColor0);
    shader.SetUniform(renderState, "skyColor1", bounded.skyColor1);
    shader.SetUniform(renderState, "sunColor", bounded.sunColor);
    shader.SetUniform(renderState, "skyIntensity", bounded.skyIntensity);
    shader.SetUniform(renderState, "skyHorizonBlend", bounded.skyHorizonBlend);
    shader.SetUniform(renderState, "sunIntensity", bounded.sunIntensity);
    shader.SetUniform(renderState, "sunAltitude", bounded.sunAltitude);
    shader.SetUniform(renderState, "sunAzimuth", bounded.sunAzimuth);
    shader.SetUniform(renderState, "sunRadii", bounded.sunRadii);

    // The tile target holds the draw's row of tiles at its bottom, where they lie across the
    // image; the viewport is the band.
    pipeline.tileTarget.BindRect(renderState, inImage.x, band.y, band.width, band.height);
    mesh.Draw(renderState, shader, EDrawMode::Triangles);

    pipeline.accumulationTarget.BindRect(renderState, inImage.x, inImage.y, inImage.width, inImage.height);
    Blit(pipeline, renderState, mesh, pipeline.tileTarget.GetTexture(), true, 0, rect.y);

    // Only the piece changed: the rest of this pass's ping-pong texture gets its pieces when they
    // are traced, and nothing reads it before the pass is complete.
    pipeline.BindPingPong(renderState, pingPongIndex, inImage);
    Blit(pipeline, renderState, mesh, pipeline.accumulationTarget.GetTexture(), true, 0, 0);

    if (firstPass)
        DrawGuides(pipeline, renderState, layout, inImage, mesh);

    ++piecesTraced;
    if (firstPass && TileDone(layout))
        guidedTiles += drawTiles;
    if (measure)
    {
        GL_CHECK(glFinish());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double pixels = 0.0;
        for (const PixelRect& block : TracePieceRects(band, pieceCount, piecesTraced - 1))
            pixels += static_cast<double>(block.width) * static_cast<double>(block.height);
        if (pixels > 0.0)
            secondsPerPixel = seconds / pixels;
        tilesSinceMeasure = 0;
    }
}

void TiledRenderer::RenderPreview(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect,
                                  const RenderSettings& settings)
{
    const RenderLayout layout = FitPipeline(pipeline, renderState, settings);
    // The preview depends on the view alone: drawn once after a Reset, shown every frame.
    if (!previewDrawn)
    {
        Shader& shader = pipeline.albedoShader;
        shader.Bind(renderState);
        SetSceneUniforms(renderState, shader, layout);
        pipeline.previewTarget.Bind(renderState);
        quad.Draw(renderState, shader, EDrawMode::Triangles);
        previewDrawn = true;
    }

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

void TiledRenderer::DrawGuides(RenderPipeline& pipeline, RenderState& renderState, const RenderLayout& layout,
                               const PixelRect& rect, Mesh& mesh)
{
    Shader& shader = pipeline.guideShader;
    shader.Bind(renderState);
    SetSceneUniforms(renderState, shader, layout);
    // Any fixed non-zero vector: the guides are the same for every denoise of a view.
    shader.SetUniform(renderState, "randomVector", glm::vec3(0.5f, 0.25f, 0.0f));
    pipeline.guideFramebuffer.Bind(renderState, rect.x, rect.y, rect.width, rect.height);
    mesh.Draw(renderState, shader, EDrawMode::Triangles);
}

void TiledRenderer::Denoise(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings)
{
    CancelDenoise();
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
    const RenderLayout layout = MakeRenderLayout(settings, pipeline.maxImageSize);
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
    // pixel's mean is.
    auto job = std::make_unique<DenoiseJob>();
    job->pixels = AllocateReadback<float>(floatBytes);
    job->albedo = AllocateReadback<float>(floatBytes);
    job->normal = AllocateReadback<float>(floatBytes);
    if (!job->pixels || !job->albedo || !job->normal)
        return;
    job->width = width;
    job->height = height;
    job->pixelCount = ReadbackBytes(width, height, 1);
    job->samples = static_cast<int32_t>(sampleCounter) - 1;
    job->scale = scale;
    job->filter = denoiseFilter;

    // Read into pixel buffers, a band of rows a frame from this one on (ReadDenoiseBands): no
    // frame waits for all of the images to be finished and converted.
    const Texture* sources[DenoiseJob::kImages] = {&passes, &pipeline.guideTextures[0], &pipeline.guideTextures[1]};
    for (int32_t i = 0; i < DenoiseJob::kImages; ++i)
        job->sources[i] = sources[i]->GetHandle();
    GL_CHECK(glGenFramebuffers(1, &job->readFramebuffer));
    denoiseJob = std::move(job);
    stage = RenderStage::Denoising;
    ReadDenoiseBands(false);
}

bool TiledRenderer::ReadDenoiseBands(bool all)
{
    DenoiseJob& job = *denoiseJob;
    const int32_t totalRows = DenoiseJob::kImages * job.height;
    if (job.rowsRead >= totalRows)
        return true;
    const size_t rowBytes = ReadbackBytes(job.width, 1, 4 * sizeof(float));
    const int32_t bandRows = static_cast<int32_t>(std::max<size_t>(1, kReadbackBandBytes / rowBytes));
    int32_t budget = all ? totalRows : bandRows;
    // The read binding is put back: the state cache knows only the framebuffer bound for both.
    GLint previous = 0;
    GL_CHECK(glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous));
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, job.readFramebuffer));
    GL_CHECK(glReadBuffer(GL_COLOR_ATTACHMENT0));
    while (budget > 0 && job.rowsRead < totalRows)
    {
        const int32_t image = job.rowsRead / job.height;
        const int32_t row = job.rowsRead % job.height;
        const int32_t rows = std::min(std::min(budget, bandRows), job.height - row);
        GL_CHECK(
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, job.sources[image], 0));
        DenoiseJob::Band band;
        band.image = image;
        band.row = row;
        band.rows = rows;
        GL_CHECK(glGenBuffers(1, &band.buffer));
        job.bands.push_back(band);
        GL_CHECK(glBindBuffer(GL_PIXEL_PACK_BUFFER, band.buffer));
        GL_CHECK(glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(rowBytes * static_cast<size_t>(rows)),
                              nullptr, GL_STREAM_READ));
        GL_CHECK(glReadPixels(0, row, job.width, rows, GL_RGBA, GL_FLOAT, nullptr));
        job.bands.back().fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        job.rowsRead += rows;
        budget -= rows;
    }
    GL_CHECK(glBindBuffer(GL_PIXEL_PACK_BUFFER, 0));
    GL_CHECK(glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0));
    GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous)));
    GL_CHECK(glFlush());
    return job.rowsRead >= totalRows;
}

bool TiledRenderer::CopyDenoiseInput(bool wait)
{
    DenoiseJob& job = *denoiseJob;
    if (job.InputCopied())
        return true;
    // A frame reads the next band and copies out the oldest one the GL has filled (on a software
    // rasteriser the one just read): a copy of a large image takes a good part of a frame.
    if (job.rowsRead < DenoiseJob::kImages * job.height)
        ReadDenoiseBands(wait);
    const size_t rowBytes = ReadbackBytes(job.width, 1, 4 * sizeof(float));
    while (job.bandsCopied < job.bands.size())
    {
        DenoiseJob::Band& band = job.bands[job.bandsCopied];
        if (band.fence)
        {
            // Waited for only by an export or a test; a frame looks once and goes on.
            const GLuint64 timeout = wait ? std::numeric_limits<GLuint64>::max() : 0;
            const GLenum status = glClientWaitSync(band.fence, GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
            if (status == GL_TIMEOUT_EXPIRED)
                return false;
            if (status == GL_WAIT_FAILED)
                LOG_ERROR("Denoise: the wait for the read-back failed; the images are read as they are\n");
        }
        const size_t length = rowBytes * static_cast<size_t>(band.rows);
        GL_CHECK(glBindBuffer(GL_PIXEL_PACK_BUFFER, band.buffer));
        const void* mapped =
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(length), GL_MAP_READ_BIT);
        GlCheckErrors(__FILE__, __LINE__, "glMapBufferRange");
        if (mapped)
            std::memcpy(job.Image(band.image) + static_cast<size_t>(band.row) * rowBytes / sizeof(float), mapped,
                        length);
        else
            LOG_ERROR("Denoise: a read-back buffer could not be mapped; its image is left black in part\n");
        if (mapped)
            GL_CHECK(glUnmapBuffer(GL_PIXEL_PACK_BUFFER));
        GL_CHECK(glBindBuffer(GL_PIXEL_PACK_BUFFER, 0));
        DenoiseJob::ReleaseBand(band);
        ++job.bandsCopied;
        if (!wait)
            break;
    }
    if (!job.InputCopied())
        return false;
    job.ReleaseBuffers();
    try
    {
        job.thread = std::thread([filter = &job, wake = wakeFunction] {
            filter->Run();
            if (wake)
                wake();
        });
    }
    catch (const std::system_error&)
    {
        LOG_WARNING("Denoise: no thread for the filter; it runs in this frame\n");
        job.Run();
    }
    return true;
}

bool TiledRenderer::FinishDenoise(RenderPipeline& pipeline, RenderState& renderState, bool wait)
{
    ReapRetiredDenoises(false);
    if (!denoiseJob)
        return denoised;
    const bool copying = !denoiseJob->InputCopied();
    if (copying && !CopyDenoiseInput(wait))
        return false;
    // The frame that starts the filter does not look for its end too: a frame sees it ready first.
    if (!wait && (copying || !denoiseJob->done.load(std::memory_order_acquire)))
        return false;
    if (denoiseJob->thread.joinable())
        denoiseJob->thread.join();
    // A resize since the start would make the upload overrun the texture; Reset drops the job
    // then, this keeps it so.
    if (denoiseJob->shown && denoiseJob->width == static_cast<int32_t>(pipeline.resolution.x) &&
        denoiseJob->height == static_cast<int32_t>(pipeline.resolution.y))
    {
        pipeline.denoisedTexture.Upload(renderState, denoiseJob->shown);
        denoised = true;
    }
    denoiseJob.reset();
    stage = RenderStage::Done;
    return denoised;
}

bool TiledRenderer::DenoisePending() const { return denoiseJob != nullptr; }

RenderStage TiledRenderer::Stage() const { return stage; }

bool TiledRenderer::Denoised() const { return denoised; }

int32_t TiledRenderer::GuidedTiles() const { return guidedTiles; }

void TiledRenderer::SetTraceBudget(double seconds) { traceBudgetSeconds = seconds; }

void TiledRenderer::SetTraceCost(double cost) { secondsPerPixel = cost; }

bool TiledRenderer::StepDue(bool restart, bool tracing, const RenderSettings& settings) const
{
    if (restart)
        return true;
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

void TiledRenderer::Step(RenderPipeline& pipeline, RenderState& renderState, const RenderStepInput& input)
{
    PrepareState(renderState);
    if (input.restart)
    {
        pipeline.Clear(renderState);
        Reset(input.settings);
        RenderPreview(pipeline, renderState, input.viewport, input.settings);
        return;
    }
    if (!input.tracing)
    {
        // Paused: a denoise that was running still shows once it ends; nothing else moves on.
        if (DenoiseCopying() || DenoiseReady())
            ShowDenoised(pipeline, renderState, input.viewport);
        return;
    }
    traceBudgetSeconds = input.budgetSeconds;
    if (stage == RenderStage::Preview)
    {
        RenderTile(pipeline, renderState, input.settings, input.sky);
        RenderPreview(pipeline, renderState, input.viewport, input.settings);
    }
    else if (GetProgress(input.settings) < 1.0f)
    {
        RenderTile(pipeline, renderState, input.settings, input.sky);
        ShowAccumulation(pipeline, renderState, input.viewport);
    }
    else
    {
        if (stage == RenderStage::Tracing)
            Denoise(pipeline, renderState, input.settings);
        ShowDenoised(pipeline, renderState, input.viewport);
    }
    if (input.finish)
        GL_CHECK(glFinish());
}

void TiledRenderer::CancelDenoise()
{
    if (!denoiseJob)
        return;
    // The filter stops within a few rows; its thread is joined once it has, never waited for here.
    denoiseJob->cancel.store(true);
    denoiseJob->ReleaseBuffers();
    retiredDenoises.push_back(std::move(denoiseJob));
    ReapRetiredDenoises(false);
}

void TiledRenderer::ReapRetiredDenoises(bool wait)
{
    auto finished = [wait](const std::unique_ptr<DenoiseJob>& job) {
        return wait || !job->thread.joinable() || job->done.load(std::memory_order_acquire);
    };
    // The destructor joins: a done thread at once, the others (only when waiting) once they stop.
    retiredDenoises.erase(std::remove_if(retiredDenoises.begin(), retiredDenoises.end(), finished),
                          retiredDenoises.end());
}

bool TiledRenderer::DenoiseReady() const { return denoiseJob && denoiseJob->done.load(std::memory_order_acquire); }

bool TiledRenderer::DenoiseCopying() const { return denoiseJob && !denoiseJob->InputCopied(); }

void TiledRenderer::ShowDenoised(RenderPipeline& pipeline, RenderState& renderState, const ViewportRect& rect)
{
    if (!FinishDenoise(pipeline, renderState, false))
    {
        ShowAccumulation(pipeline, renderState, rect);
        return;
    }
    BindViewport(pipeline, renderState, rect);
    Blit(pipeline, renderState, quad, pipeline.denoisedTexture, false, 0, 0);
}

ExportImage TiledRenderer::ReadImage(RenderPipeline& pipeline, RenderState& renderState, const RenderSettings& settings)
{
    ExportImage image;
    const int32_t width = static_cast<int32_t>(pipeline.resolution.x);
    const int32_t height = static_cast<int32_t>(pipeline.resolution.y);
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

    const size_t rowBytes = ReadbackBytes(width, 1, 4);
    MemBlock<uint8_t[]> block = AllocateReadback<uint8_t>(ReadbackBytes(width, height, 4));
    if (!block)
        return image;
    uint8_t* pixels = block.get();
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
    image.pixels = block.release();
    return image;
}

void TiledRenderer::UpdateTopLevelData(RenderState& renderState)
{
    if (!scene->materials.empty())
        materialsTexture.Upload(renderState, scene->materials.data());
    const BvhTranslator& bvh = scene->bvhTranslator;
    // The top level's records fill the rows from the one of its first record on.
    const int32_t row = bvh.topLevelIndex >> bvh.rowShift;
    const int32_t texels = kNodeRecordTexels * bvh.width;
    if (bvh.nodes.empty() || row >= bvh.rows)
        return;
    const size_t first = static_cast<size_t>(row) * static_cast<size_t>(texels);
    if (arraysInBuffers)
    {
        if (arrayBuffers.empty() || arrayBuffers[0] == 0)
            return;
        GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, arrayBuffers[0]));
        GL_CHECK(glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(first * sizeof(bvh.nodes[0])),
                                 static_cast<GLsizeiptr>((bvh.nodes.size() - first) * sizeof(bvh.nodes[0])),
                                 bvh.nodes.data() + first));
        GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, 0));
        return;
    }
    bvhTexture.UploadSub(renderState, 0, row, texels, bvh.rows - row, bvh.nodes.data() + first);
}
