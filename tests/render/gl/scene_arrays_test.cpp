#include "core/memory.h"
#include "render/bvh_translator.h"
#include "render/camera.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_shaders.h"
#include "render/gl/scene_arrays.h"
#include "render/gl/tiled_renderer.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "scene/scene_desc.h"
#include "scene_render/render_desc.h"
#include "support/gate.h"
#include "support/gl/render_scenes.h"
#include "support/gl/upload_stand_in.h"
#include "support/gl_test/gl_test.h"
#include "support/gl_test/renderer_fixture.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
class SceneArraysRefusal : public GlTest
{
protected:
    // Uploads the arrays as the frames do, a piece a call, until they are up or refused.
    ESceneUpload UploadAll()
    {
        ESceneUpload upload = ESceneUpload::Uploading;
        for (int piece = 0; piece < 1000 && upload == ESceneUpload::Uploading; ++piece)
            upload = arrays.Upload(renderState);
        return upload;
    }

    std::unique_ptr<Scene> city = CityScene(12);
    SceneArrays arrays;
};
} // namespace

// Each upload call of a scene's arrays that the GL refuses, in textures or in buffers filled on
// this thread, fails the upload there and then: nothing more goes to the GL after it (a texture the
// GL did not make would take the next rows on the name 0), and the arrays are not taken as up.
TEST_F(SceneArraysRefusal, EachRefusedUploadFailsTheArraysAtOnce)
{
    ASSERT_NE(city, nullptr);
    GlUploadStandIn gl;
    for (const bool inBuffers : {false, true})
    {
        int n = 1;
        for (;; ++n)
        {
            gl.uploads = 0;
            gl.failAt = n;
            arrays.Begin(*city, inBuffers);
            ESceneUpload upload = UploadAll();
            if (inBuffers && upload == ESceneUpload::Uploaded)
            {
                arrays.FillBuffers(renderState);
                upload = arrays.Failed() ? ESceneUpload::Failed : ESceneUpload::Uploaded;
            }
            const int calls = gl.uploads.load();
            gl.failAt = 0;
            // Failed for good: a later call sends nothing more.
            if (upload == ESceneUpload::Failed)
            {
                EXPECT_EQ(arrays.Upload(renderState), ESceneUpload::Failed) << n;
                EXPECT_EQ(gl.uploads.load(), calls) << "a failed upload went on at " << n;
            }
            arrays.Destroy(renderState);
            if (calls < n)
            {
                EXPECT_EQ(upload, ESceneUpload::Uploaded) << inBuffers;
                break;
            }
            EXPECT_EQ(upload, ESceneUpload::Failed) << "upload " << n << " refused unseen, in buffers " << inBuffers;
            EXPECT_FALSE(arrays.Uploaded()) << n;
            if (!inBuffers)
            {
                EXPECT_EQ(calls, n) << "the upload went on after the refused call";
            }
            const std::string text = log->Text();
            EXPECT_NE(text.find("GL_OUT_OF_MEMORY"), std::string::npos) << text;
            EXPECT_EQ(text.find("GL_INVALID"), std::string::npos) << "upload " << n << ": " << text;
            log->entries.clear();
        }
        // Textures: four made and filled; buffers: the materials' texture, three buffers, three views.
        EXPECT_EQ(n - 1, inBuffers ? 2 + 3 + 3 : 4 * 2) << inBuffers;
    }
}

TEST_F(TiledRendererTest, SceneUploadedInPiecesRendersAsOneUploadedWhole)
{
    // Arrays of several upload pieces: 100 x 100 boxes of 12 triangles take 7 MiB of BVH records
    // and 9 MiB of vertices and normals.
    auto scene = CityScene(100);
    ASSERT_NE(scene, nullptr);
    const RenderSettings settings = Settings(64, 48, 2, 2, 1);
    Start(*scene, settings);
    UsePrimaryHitProgram();
    RenderTiles(settings, 4);
    const std::vector<float> whole = Accumulation();

    renderer->Destroy(renderState);
    renderer = std::make_unique<TiledRenderer>(scene.get(), &camera);
    renderer->drawPixels = 0;
    renderer->Init(pipeline, renderState, settings, true);
    EXPECT_FALSE(renderer->SceneUploaded());
    int pieces = 1;
    while (renderer->UploadScene(renderState) == ESceneUpload::Uploading)
    {
        ASSERT_LT(++pieces, 1000);
    }
    EXPECT_TRUE(renderer->SceneUploaded());
    EXPECT_GE(pieces, 3) << "a large scene goes up over several frames";
    pipeline.Clear(renderState);
    RenderTiles(settings, 4);
    EXPECT_EQ(Accumulation(), whole);
    ExpectNoGlErrors();
}

TEST_F(TiledRendererTest, SceneInBufferTexturesRendersAsInTextures)
{
    // Rows of at most 256 texels, so that a record or a triangle's address wraps onto later rows
    // in the textures and runs on in the buffers; each corner's normal bent its own way, so that
    // a corner read for another shows.
    auto scene = std::make_unique<Scene>();
    AddGroundPlane(*scene);
    AddCityBoxes(*scene, 30, 1.0f, 0.02f, 0.3f);
    for (const MemBlock<SceneMesh>& mesh : scene->meshes)
        for (size_t i = 0; i < mesh->normals.size(); ++i)
        {
            const float corner = static_cast<float>(i % 3);
            mesh->normals[i] =
                glm::normalize(mesh->normals[i] + 0.4f * glm::vec3(corner == 0.0f, corner == 1.0f, 0.0f));
        }
    ASSERT_TRUE(scene->Build(256));
    ASSERT_GT(scene->bvhTranslator.rows, 1);
    ASSERT_GT(scene->verticesHeight, 1);
    const RenderSettings settings = Settings(64, 48, 2, 2, 1);
    const Material first = scene->materials[0];
    // Per way of holding the arrays: the shaded pass (normals and materials), the same after a
    // change of the materials and top level in place, and the primary hits (records, vertices).
    std::vector<float> images[2][3];
    for (int buffers = 0; buffers < 2; ++buffers)
    {
        arraysInBuffers = buffers == 1;
        scene->materials[0] = first;
        if (renderer)
            renderer->Destroy(renderState);
        renderer.reset();
        pipeline.Destroy(renderState);
        // The same random vectors for both.
        std::srand(11);
        Start(*scene, settings);
        RenderTiles(settings, 4);
        images[buffers][0] = Accumulation();

        scene->materials[0].albedo = glm::vec3(0.1f, 0.9f, 0.2f);
        renderer->UpdateTopLevelData(renderState);
        pipeline.Clear(renderState);
        renderer->Reset(settings);
        std::srand(12);
        RenderTiles(settings, 4);
        images[buffers][1] = Accumulation();

        UsePrimaryHitProgram();
        pipeline.Clear(renderState);
        renderer->Reset(settings);
        RenderTiles(settings, 4);
        images[buffers][2] = Accumulation();
    }
    for (int image = 0; image < 3; ++image)
        EXPECT_EQ(images[1][image], images[0][image]) << "image " << image;
    EXPECT_NE(images[1][1], images[1][0]) << "the changed material shows";
    size_t hits = 0;
    for (size_t p = 0; p < images[1][2].size() / 4; ++p)
        hits += images[1][2][4 * p + 1] > 1.0f ? 1 : 0;
    EXPECT_GT(hits, images[1][2].size() / 16) << "the boxes are in view";
    ExpectNoGlErrors();
}
