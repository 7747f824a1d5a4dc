#pragma once

#include "render/gl/buffer_upload_worker.h"
#include "render/gl/gl.h"
#include "render/gl/render_state.h"
#include "render/gl/shader.h"
#include "render/gl/texture.h"
#include "render/scene.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Where the upload of a scene's arrays stands. Failed: the GL could not hold them (logged); the
// renderer then has no scene to trace, and its owner drops it.
enum class ESceneUpload
{
    Uploading,
    Uploaded,
    Failed,
};

// A scene's arrays on the GL, as the path tracer's programs read them: the BVH records, the
// vertices, the normals and the materials in data textures. A large scene goes up over several
// frames: making a large texture costs as much as filling it, so each Upload makes the next
// texture or fills the next few MiB of rows. With buffers (the programs made for buffer
// textures) the first three arrays are buffer textures over buffers that another context filled
// from Blocks (Adopt), or that FillBuffers fills here; only the materials go up in pieces then.
//
//     arrays.Begin(scene, inBuffers);
//     while (arrays.Upload(renderState) == ESceneUpload::Uploading) {} // a call a frame
//     arrays.SetUniforms(renderState, shader);                          // before each draw
//     arrays.Destroy(renderState);
//
// Main thread, the GL context current. The scene is not owned; its arrays do not change while
// they go up. The destructor releases nothing: the owner calls Destroy.
class SceneArrays
{
public:
    // Lists the arrays to go up, in place of what an earlier Begin listed (Destroy that first).
    void Begin(const Scene& scene, bool inBuffers);
    // Makes the next texture or uploads the next piece of the arrays. Every piece's GL errors are
    // read: once one is refused the upload has failed for good. Trace nothing before Uploaded.
    ESceneUpload Upload(RenderState& renderState);
    bool Uploaded() const;
    bool Failed() const { return failed; }
    // The upload fails for a reason of the owner's (the GL refused something else it needs).
    void Refuse() { failed = true; }
    // With buffers: the memory of the BVH records, vertices and normals, in the order Adopt takes
    // their buffers.
    std::vector<BufferUploadWorker::Block> Blocks() const;
    // With buffers: takes buffers filled with Blocks (another context's, once its fence has
    // passed) and views them; Destroy deletes them. False when the GL refused a view (logged):
    // the upload has then failed.
    bool Adopt(RenderState& renderState, const std::vector<GLuint>& buffers);
    // With buffers: fills buffers with Blocks on this context and adopts them (a small scene).
    void FillBuffers(RenderState& renderState);
    // Re-uploads the materials and the top-level rows of the BVH.
    void UpdateTopLevel(RenderState& renderState);
    // The arrays and the scene's constants the programs need, into the shader (bound).
    void SetUniforms(RenderState& renderState, Shader& shader) const;
    void Destroy(RenderState& renderState);

private:
    // One texture to make and fill, row by row, from the scene's array.
    struct PendingUpload
    {
        Texture* texture;
        const void* texels;
        size_t texelBytes;
        int32_t width;
        int32_t height;
        ETextureFormat format;
    };

    const Scene* scene = nullptr;
    bool inBuffers = false;
    Texture bvhTexture;
    Texture verticesTexture;
    Texture normalsTexture;
    Texture materialsTexture;
    std::vector<PendingUpload> uploads;
    size_t uploadIndex = 0;
    int32_t uploadRow = 0;
    bool failed = false;
    // With buffers: the buffers the BVH, vertex and normal textures view.
    std::vector<GLuint> arrayBuffers;
};
