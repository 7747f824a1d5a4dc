/*
 * Moves a scene's arrays into GL textures piece by piece. Begin turns the scene into a list of
 * pending textures, and Upload walks it with two cursors, uploadIndex for the texture and
 * uploadRow for its next row, so each call resumes where the last one stopped. With buffers the
 * list holds just the materials; the other arrays travel as Blocks and end in Adopt, and both
 * routes must finish before Uploaded answers true. A failure on either route sets failed, which
 * stays set until the next Begin.
 */
#include "render/gl/scene_arrays.h"

#include "core/log.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <limits>

namespace
{
// Bytes of rows one upload piece copies: the texels of some hundred thousand triangles.
constexpr size_t kUploadPieceBytes = size_t{8} << 20;

// A data texture of that size, its texels uploaded later (Upload); false when the GL refused it.
bool CreateDataTexture(RenderState& renderState, Texture& texture, int32_t width, int32_t height, ETextureFormat format)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    // Shaders need the stored values themselves, not a blend of neighbours, and GL treats an
    // integer texture such as the RGBA32I one as incomplete under linear filtering.
    desc.sampling = ETextureSampling::Nearest;
    // desc.data is still null here, so Create reserves the storage and copies no texels.
    return texture.Create(renderState, desc);
}
} // namespace

void SceneArrays::Begin(const Scene& arraysScene, bool arraysInBuffers)
{
    scene = &arraysScene;
    inBuffers = arraysInBuffers;
    failed = false;
    // The textures are made by Upload too, each in a piece of its own: making a large one costs
    // as much as filling it.
    const BvhTranslator& bvh = scene->bvhTranslator;
    // Entries point at this object's own textures and at the scene's vectors, so neither may move
    // while the list is in use. Upload skips making a texture that already has a handle, which is
    // why textures of an earlier scene must be destroyed first: they would be filled at their old
    // size.
    uploads.clear();
    if (!inBuffers)
        uploads = {
            {&bvhTexture, bvh.nodes.empty() ? nullptr : bvh.nodes.data(), sizeof(glm::ivec4),
             kNodeRecordTexels * bvh.width, bvh.rows, ETextureFormat::RGBA32I},
            {&verticesTexture, scene->vertices.empty() ? nullptr : scene->vertices.data(), sizeof(glm::vec4),
             scene->verticesWidth, scene->verticesHeight, ETextureFormat::RGBA32F},
            {&normalsTexture, scene->normals.empty() ? nullptr : scene->normals.data(), sizeof(glm::vec3),
             scene->verticesWidth, scene->verticesHeight, ETextureFormat::RGB32F},
        };
    // Each material is read as three RGB32F texels, nine floats in a row: 10 materials make a
    // texture of 30 x 1 texels from 360 bytes. The material type must keep exactly that layout,
    // without padding.
    uploads.push_back({&materialsTexture, scene->materials.empty() ? nullptr : scene->materials.data(),
                       3 * sizeof(float), 3 * static_cast<int32_t>(scene->materials.size()), 1,
                       ETextureFormat::RGB32F});
    uploadIndex = 0;
    uploadRow = 0;
}

ESceneUpload SceneArrays::Upload(RenderState& renderState)
{
    if (failed)
        return ESceneUpload::Failed;
    // The budget is per call, and both making and filling draw on it. A 4096 x 300 RGBA32F texture
    // takes 19,660,800 bytes, more than the 8,388,608 allowed, so making it ends the call. The
    // next calls fill 128, 128 and 44 rows of 65,536 bytes, and the last has budget left for the
    // next texture.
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
                failed = true;
                return ESceneUpload::Failed;
            }
            // Clamped to what is left, since the size_t budget would otherwise wrap around to a
            // huge value.
            budget -= std::min(budget, static_cast<size_t>(std::max(upload.width, 0)) *
                                           static_cast<size_t>(std::max(upload.height, 0)) * upload.texelBytes);
        }
        const TextureDesc& desc = upload.texture->GetDesc();
        // A texture with no source, no rows left or no width is finished. The width test also
        // keeps rowBytes above zero for the division below.
        if (!upload.texels || uploadRow >= desc.height || desc.width <= 0)
        {
            ++uploadIndex;
            uploadRow = 0;
            continue;
        }
        if (budget == 0)
            return ESceneUpload::Uploading;
        const size_t rowBytes = static_cast<size_t>(desc.width) * upload.texelBytes;
        // At least one row goes up even when it is larger than the remaining budget; otherwise a
        // very wide texture would never advance.
        const int32_t rows =
            std::min(desc.height - uploadRow, static_cast<int32_t>(std::max<size_t>(1, budget / rowBytes)));
        if (!upload.texture->UploadSub(renderState, 0, uploadRow, desc.width, rows,
                                       static_cast<const char*>(upload.texels) +
                                           static_cast<size_t>(uploadRow) * rowBytes))
        {
            LOG_ERROR("The GL could not fill rows %d to %d of a scene texture\n", uploadRow, uploadRow + rows - 1);
            failed = true;
            return ESceneUpload::Failed;
        }
        uploadRow += rows;
        budget -= std::min(budget, static_cast<size_t>(rows) * rowBytes);
    }
    return ESceneUpload::Uploaded;
}

bool SceneArrays::Uploaded() const
{
    // With buffers, Upload may answer Uploaded once the materials are up while the other arrays
    // are still being filled elsewhere. The test on arrayBuffers holds the answer back until Adopt
    // has run.
    return !failed && uploadIndex >= uploads.size() && (!inBuffers || !arrayBuffers.empty());
}

std::vector<BufferUploadWorker::Block> SceneArrays::Blocks() const
{
    const BvhTranslator& bvh = scene->bvhTranslator;
    // The order is fixed: Adopt views index 0 as BVH records, 1 as vertices and 2 as normals. An
    // empty array gives a null pointer with 0 bytes but keeps its place.
    return {
        {bvh.nodes.empty() ? nullptr : bvh.nodes.data(), bvh.nodes.size() * sizeof(bvh.nodes[0])},
        {scene->vertices.empty() ? nullptr : scene->vertices.data(), scene->vertices.size() * sizeof(glm::vec4)},
        {scene->normals.empty() ? nullptr : scene->normals.data(), scene->normals.size() * sizeof(glm::vec3)},
    };
}

bool SceneArrays::Adopt(RenderState& renderState, const std::vector<GLuint>& buffers)
{
    arrayBuffers = buffers;
    // Pads a short list with 0, so that the three indexes below exist; glDeleteBuffers ignores
    // zeros in Destroy.
    arrayBuffers.resize(3, 0);
    const BvhTranslator& bvh = scene->bvhTranslator;
    // The count only fills the view's desc, whose width is 32-bit, so a larger one is capped
    // instead of turning negative.
    auto texels = [](size_t count) {
        return static_cast<int32_t>(std::min<size_t>(count, std::numeric_limits<int32_t>::max()));
    };
    bool viewed =
        bvhTexture.CreateBufferView(renderState, ETextureFormat::RGBA32I, arrayBuffers[0], texels(bvh.nodes.size()));
    // The call stands left of && so that it runs even after an earlier view was refused.
    viewed = verticesTexture.CreateBufferView(renderState, ETextureFormat::RGBA32F, arrayBuffers[1],
                                              texels(scene->vertices.size())) &&
             viewed;
    viewed = normalsTexture.CreateBufferView(renderState, ETextureFormat::RGB32F, arrayBuffers[2],
                                             texels(scene->normals.size())) &&
             viewed;
    if (!viewed)
    {
        LOG_ERROR("The GL could not view the scene's array buffers\n");
        failed = true;
    }
    return viewed;
}

void SceneArrays::FillBuffers(RenderState& renderState)
{
    std::vector<GLuint> buffers;
    bool filled = true;
    for (const BufferUploadWorker::Block& block : Blocks())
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
    // Adopt comes first in the condition so that it runs even when a fill was refused: it takes
    // ownership of the names, and Destroy can then delete them.
    if (!Adopt(renderState, buffers) || !filled)
        failed = true;
}

void SceneArrays::UpdateTopLevel(RenderState& renderState)
{
    // Upload specifies the image at the size Begin recorded, so the number of materials must be
    // the same as then.
    if (!scene->materials.empty())
        materialsTexture.Upload(renderState, scene->materials.data());
    const BvhTranslator& bvh = scene->bvhTranslator;
    // The top level's records fill the rows from the one of its first record on.
    const int32_t row = bvh.topLevelIndex >> bvh.rowShift;
    const int32_t texels = kNodeRecordTexels * bvh.width;
    if (bvh.nodes.empty() || row >= bvh.rows)
        return;
    // The offset in texels, not records: row 2 with 1024 records a row starts at 2 * 1024 *
    // kNodeRecordTexels.
    const size_t first = static_cast<size_t>(row) * static_cast<size_t>(texels);
    if (inBuffers)
    {
        if (arrayBuffers.empty() || arrayBuffers[0] == 0)
            return;
        GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, arrayBuffers[0]));
        // The buffer has no rows, so the copy runs from that offset to the end of nodes. It writes
        // into the existing storage, which must be as large as nodes is now.
        GL_CHECK(glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(first * sizeof(bvh.nodes[0])),
                                 static_cast<GLsizeiptr>((bvh.nodes.size() - first) * sizeof(bvh.nodes[0])),
                                 bvh.nodes.data() + first));
        GL_CHECK(glBindBuffer(GL_COPY_WRITE_BUFFER, 0));
        return;
    }
    // GL reads whole rows here, so nodes must be filled up to bvh.rows full rows.
    bvhTexture.UploadSub(renderState, 0, row, texels, bvh.rows - row, bvh.nodes.data() + first);
}

void SceneArrays::SetUniforms(RenderState& renderState, Shader& shader) const
{
    // Textures are only queued in the shader and reach their units in BindTextures, while the
    // integers below go straight to the program in use. The shader must therefore be bound before
    // this call.
    shader.SetUniform(renderState, "BVH", bvhTexture);
    shader.SetUniform(renderState, "verticesTex", verticesTexture);
    shader.SetUniform(renderState, "normalsTex", normalsTexture);
    shader.SetUniform(renderState, "materialsTex", materialsTexture);
    // An empty scene has no root to start from: every ray misses.
    const int32_t top = scene->bvhTranslator.nodes.empty() ? -1 : scene->bvhTranslator.topBVHIndex;
    shader.SetUniform(renderState, "topBVHIndex", top);
    shader.SetUniform(renderState, "triangleRowShift", scene->triangleRowShift);
    shader.SetUniform(renderState, "recordRowShift", scene->bvhTranslator.rowShift);
}

void SceneArrays::Destroy(RenderState& renderState)
{
    // The views go before the buffers they read from. The upload list and its cursors stay as they
    // are, so a new upload has to start with Begin.
    bvhTexture.Destroy(renderState);
    verticesTexture.Destroy(renderState);
    normalsTexture.Destroy(renderState);
    if (!arrayBuffers.empty())
        GL_CHECK(glDeleteBuffers(static_cast<GLsizei>(arrayBuffers.size()), arrayBuffers.data()));
    arrayBuffers.clear();
    materialsTexture.Destroy(renderState);
}
