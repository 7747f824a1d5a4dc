#pragma once

#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"

#include "scene_render/render_desc.h"

#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

// A shell whose path tracer exists, as after the window's set-up: a scene of one ground triangle,
// the pipeline and the tiled renderer made at the scene's render settings, the camera in place.
class ShellWithPathTracer : public GlTest
{
protected:
    // For the derived SetUp, in place of GlTest::SetUp.
    void SetUpWith(const SceneDesc::RenderSettingsDesc& settings)
    {
        GlTest::SetUp();
        frame.renderState.Reset();
        frame.renderState.SetCaching(true);
        frame.sceneDesc.renderSettings = settings;
        SceneMesh* ground = scene.AddMesh(Material());
        for (const glm::vec3& p : {glm::vec3(-1, 0, -1), glm::vec3(-1, 0, 1), glm::vec3(1, 0, 1)})
        {
            ground->vertices.push_back(p);
            ground->normals.push_back(glm::vec3(0, 1, 0));
        }
        ASSERT_TRUE(scene.Build());
        frame.pathTracer.Init(frame.renderState, Settings());
        renderer.Init(frame.pathTracer, frame.renderState, Settings());
    }

    void TearDown() override
    {
        renderer.Destroy(frame.renderState);
        frame.pathTracer.Destroy(frame.renderState);
        frame.tiledRenderer.reset();
        frame.camera.reset();
        frame.scene.reset();
        GlTest::TearDown();
    }

    // The renderer's view of the scene's settings, as the shell hands them over.
    RenderSettings Settings() const { return ToRenderSettings(frame.sceneDesc.renderSettings); }

    // The frame owns the three blocks, as the window's set-up leaves them.
    WindowContext context;
    FrameContext& frame = context.frame;
    Scene& scene = *(frame.scene = MemNew<Scene>());
    Camera& camera = *(frame.camera = MemNew<Camera>(glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), 60.0f, 0.0f, 0.1f));
    TiledRenderer& renderer = *(frame.tiledRenderer = MemNew<TiledRenderer>(&scene, &camera));
};
