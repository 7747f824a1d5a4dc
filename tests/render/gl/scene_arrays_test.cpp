#include "core/memory.h"
#include "render/bvh_translator.h"
#include "render/camera.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_shaders.h"
#include "render/gl/tiled_renderer.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "scene/scene_desc.h"
#include "scene_render/render_desc.h"
#include "support/gate.h"
#include "support/gl/render_scenes.h"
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
    renderer->Init(renderState, settings, true);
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
