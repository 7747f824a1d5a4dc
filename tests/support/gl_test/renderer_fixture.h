#pragma once

#include "render/camera.h"
#include "render/gl/render_pipeline.h"
#include "render/gl/render_shaders.h"
#include "render/gl/tiled_renderer.h"
#include "render/scene.h"
#include "scene/scene_desc.h"
#include "scene_render/render_desc.h"
#include "support/gl/render_scenes.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// The path tracer on a headless context for tests: a pipeline and a renderer over a scene, with
// programs that can be rebuilt with extra definitions. Shader compile errors fail the test.

inline SceneDesc::RenderSettingsDesc SettingsDesc(float width, float height, float tilesX, float tilesY, int samples,
                                                  int maxDepth = 2)
{
    SceneDesc::RenderSettingsDesc settings;
    settings.resolution = glm::vec2(width, height);
    settings.tiles = glm::vec2(tilesX, tilesY);
    settings.sampleCount = samples;
    settings.maxDepth = maxDepth;
    return settings;
}

// The same settings as the renderer takes them from the shell.
inline RenderSettings Settings(float width, float height, float tilesX, float tilesY, int samples, int maxDepth = 2)
{
    return ToRenderSettings(SettingsDesc(width, height, tilesX, tilesY, samples, maxDepth));
}

inline void AddBox(Scene& scene, const Material& material, const glm::vec3& lo, const glm::vec3& hi)
{
    AddBox(*scene.GetMeshForMaterial(material), lo, hi);
}

// The ground plane and three boxes of three materials around the origin.
inline std::unique_ptr<Scene> BoxScene()
{
    auto scene = std::make_unique<Scene>();
    AddGroundPlane(*scene);
    AddBox(*scene, MakeMaterial({0.8f, 0.2f, 0.2f}), {-0.6f, 0.0f, -0.4f}, {-0.2f, 0.5f, 0.0f});
    AddBox(*scene, MakeMaterial({0.2f, 0.8f, 0.2f}, 1.0f, 0.3f), {0.1f, 0.0f, -0.2f}, {0.4f, 0.3f, 0.1f});
    AddBox(*scene, MakeMaterial({0.2f, 0.2f, 0.8f}), {-0.1f, 0.0f, 0.3f}, {0.2f, 0.2f, 0.6f});
    EXPECT_TRUE(scene->Build());
    return scene;
}

// The sRGB decoding the shaders apply to the sky and sun colours.
inline float SrgbToLinear(float c)
{
    c = std::clamp(c, 0.0f, 1.0f);
    return c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

class TiledRendererTest : public GlTest
{
protected:
    void TearDown() override
    {
        for (const LogCapture::Entry& entry : log->entries)
            EXPECT_EQ(entry.text.find("Shader compilation error"), std::string::npos) << entry.text;
        if (renderer)
            renderer->Destroy(renderState);
        pipeline.Destroy(renderState);
        GlTest::TearDown();
    }

    // Makes the pipeline and a renderer over the scene for the settings.
    void Start(Scene& scene, const RenderSettings& settings)
    {
        pipeline.Init(renderState, settings, arraysInBuffers);
        NewRenderer(scene, settings);
    }

    void NewRenderer(Scene& scene, const RenderSettings& settings)
    {
        if (renderer)
            renderer->Destroy(renderState);
        renderer = std::make_unique<TiledRenderer>(&scene, &camera);
        // One tile a call, which the tests count; the renderer's own choice joins tiles.
        renderer->drawPixels = 0;
        renderer->arraysInBuffers = arraysInBuffers;
        renderer->Init(pipeline, renderState, settings);
        pipeline.Clear(renderState);
    }

    // The path-trace program rebuilt with extra definitions in front of its text.
    void UsePathTraceProgramWith(const std::string& definitions)
    {
        std::string text = kPathTraceFragmentShaderText;
        text.insert(text.find('\n') + 1, definitions + (arraysInBuffers ? "#define SCENE_BUFFERS\n" : ""));
        pipeline.pathTraceShader.Destroy(renderState);
        pipeline.pathTraceShader.Load(kQuadVertexShaderText, text.c_str());
    }

    // The path-trace program rebuilt to add, per sample, (primary hit distance, material + 1, 1)
    // for a ray through the pixel centre, or (0, 0, 1) for a miss.
    void UsePrimaryHitProgram() { UsePathTraceProgramWith("#define DEBUG_PRIMARY_HIT\n"); }

    void RenderTiles(const RenderSettings& settings, int count)
    {
        for (int i = 0; i < count; ++i)
            renderer->RenderTile(pipeline, renderState, settings, sky);
    }

    std::vector<float> Accumulation()
    {
        return ReadTextureFloats(renderState, pipeline.accumulationTarget.GetTexture());
    }

    Camera camera{glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f};
    SkyParameters sky = ToSkyParameters(SceneDesc::SkyDesc());
    RenderPipeline pipeline;
    std::unique_ptr<TiledRenderer> renderer;
    // The scene's arrays as buffer textures, for Start and NewRenderer.
    bool arraysInBuffers = false;
};
