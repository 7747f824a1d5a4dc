#pragma once

#include "ui/loop/window_context.h"

#include "scene_render/render_desc.h"
#include "ui/files/default_scene.h"
#include "ui/state/loop_wake.h"

#include "support/city_tiles.h"
#include "support/gate.h"
#include "support/gl/fence_stand_in.h"
#include "support/gl/render_scenes.h"
#include "support/gl/upload_stand_in.h"
#include "support/gl_test/gl_test.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/ui/window_context_peer.h"

#include <gtest/gtest.h>

#include "core/memory.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A window context without a window, its path tracer on the test's headless context, tiles from a
// loopback server.
class MainLoopTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // No frame of these tests begins, and a wake an earlier test left would ask for one.
        TakeLoopWake();
        ASSERT_TRUE(server.IsRunning());
        CityTiles::Serve(server);
        UseServer(server);
        ASSERT_TRUE(frame.sceneDesc.LoadFromString(DefaultSceneJson));
        SceneDesc::RenderSettingsDesc& render = frame.sceneDesc.renderSettings;
        render.resolution = glm::vec2(64.0f, 48.0f);
        render.tiles = glm::vec2(2.0f, 1.0f);
        render.sampleCount = 3;
        frame.renderState.Reset();
        frame.renderState.SetCaching(true);
        BeforePathTracer();
        WindowContextTestPeer::InitPathTracer(context);
        frame.viewportRect = ViewportRect{0.0f, 0.0f, 64.0f, 48.0f, 64.0f, 48.0f};
        groundScene = frame.scene.get();
    }

    void TearDown() override
    {
        WaitIdle();
        WindowContextTestPeer::ReleaseRenderObjects(context);
        ExpectNoGlErrors();
        GlTest::TearDown();
    }

    virtual void BeforePathTracer() {}

    void UseServer(const HttpTestServer& tiles)
    {
        ::Settings settings;
        settings.vectorTileUrl = tiles.Url("");
        settings.streetsUrl = tiles.Url("");
        frame.tilerState = TilerState(settings);
    }

    // The frame step that turns a raised request flag into a request of the selection's tiles.
    void Request()
    {
        frame.scheduledTileRange = ComputeTileRange(frame.sceneDesc.selection);
        frame.rescheduleRequested = true;
        WindowContextTestPeer::ScheduleTiling(context);
        frame.tileLoader.Update();
    }

    // Steps the loader and the scene upload, as the frames do, until no request and no upload is
    // left. A request that never ends fails the test after a generous bound instead of hanging it.
    bool WaitIdle()
    {
        return PollUntil([this] {
            frame.tileLoader.Update();
            WindowContextTestPeer::StepSceneUpload(context);
            return frame.tileLoader.IsIdle() && !context.arrival.incomingScene;
        });
    }

    // One step of the path tracer as the loop takes it, once the GL has done the last one.
    void StepTracer()
    {
        if (frame.tiledRenderer)
            frame.tiledRenderer->WaitIdle(frame.pathTracer, 60.0);
        WindowContextTestPeer::StepPathTracer(context);
    }

    // Path-tracer frames until the state is reached, each one checked before it runs.
    template <class Reached, class Check>
    bool TraceUntil(Reached reached, Check check)
    {
        return StepUntil(reached, [&] {
            check();
            StepTracer();
        });
    }

    RenderSettings Settings() const { return ToRenderSettings(frame.sceneDesc.renderSettings); }

    // Refuses each upload call of a small city's arrival in turn, as a GL without the memory for it
    // answers: each time the city is refused in words, and the scene shown before stays and renders.
    void ExpectEachRefusedUploadRefusesTheScene()
    {
        auto city = [this] {
            MemBlock<Scene> scene = MemNew<Scene>();
            AddGroundPlane(*scene);
            AddCityBoxes(*scene, 12, 1.0f, 0.02f, 0.3f);
            EXPECT_TRUE(scene->Build(ArrayLimit(frame.maxTextureSize, frame.maxBufferTexels)));
            return scene;
        };
        auto arrive = [this](MemBlock<Scene> scene) {
            WindowContextTestPeer::BeginSceneUpload(context, std::move(scene));
            return StepUntil([this] { return !context.arrival.incomingScene; },
                             [this] { WindowContextTestPeer::StepSceneUpload(context); });
        };
        GlUploadStandIn gl;
        ASSERT_TRUE(arrive(city()));
        Scene* shown = frame.scene.get();
        ASSERT_NE(shown, groundScene);
        const int calls = gl.uploads.load();
        ASSERT_GE(calls, 8) << "the quad and the arrays with the materials";
        for (int n = 1; n <= calls; ++n)
        {
            gl.uploads = 0;
            gl.failAt = n;
            MemBlock<Scene> refused = city();
            const int64_t triangles = refused->TriangleCount();
            ASSERT_TRUE(arrive(std::move(refused)));
            EXPECT_EQ(frame.scene.get(), shown) << "upload " << n;
            EXPECT_EQ(frame.tiledRenderer->scene, shown) << "upload " << n;
            EXPECT_TRUE(frame.tiledRenderer->SceneUploaded());
            ASSERT_TRUE(context.ui.popups.notice.IsOpen()) << "upload " << n << " went by unseen";
            EXPECT_EQ(context.ui.popups.NoticeTitle(), "Scene too large");
            EXPECT_EQ(context.ui.popups.NoticeText(), SceneNotHeldText(triangles));
            context.ui.popups.notice.Close();
            EXPECT_NE(log->Text().find("GL_OUT_OF_MEMORY"), std::string::npos) << log->Text();
            log->entries.clear();
        }
        gl.failAt = 0;
        frame.resetRenderRequested = true;
        ASSERT_TRUE(TraceUntil([this] { return frame.tiledRenderer->Stage() != RenderStage::Preview; }, [] {}));
        const std::vector<float> image =
            ReadTextureFloats(frame.renderState, frame.pathTracer.accumulationTarget.GetTexture());
        EXPECT_GT(*std::max_element(image.begin(), image.end()), 0.0f) << "the scene shown renders";
    }

    // Renders until the last pass is done, as the frames do, and starts the denoise.
    void RenderToTheDenoise()
    {
        TiledRenderer& renderer = *frame.tiledRenderer;
        frame.resetRenderRequested = true;
        ASSERT_TRUE(StepUntil([&] { return renderer.GetProgress(Settings()) >= 1.0f; }, [&] { StepTracer(); }));
        StepTracer();
        ASSERT_TRUE(renderer.DenoisePending());
    }

    // Steps the frames that copy the read-back out, then waits, a minute at most, until the
    // renderer's denoise has ended.
    bool WaitForTheDenoise()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!frame.tiledRenderer->DenoiseReady() && std::chrono::steady_clock::now() < deadline)
        {
            if (frame.tiledRenderer->DenoiseCopying())
                StepTracer();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return frame.tiledRenderer->DenoiseReady();
    }

    static std::set<std::vector<float>> Materials(const Scene& scene)
    {
        std::set<std::vector<float>> materials;
        for (const auto& mesh : scene.meshes)
        {
            if (mesh->isGround)
                continue;
            const Material& m = mesh->material;
            materials.insert({m.albedo.x, m.albedo.y, m.albedo.z, m.param.x, m.param.y});
        }
        return materials;
    }

    HttpTestServer server;
    WindowContext context;
    FrameContext& frame = context.frame;
    Scene* groundScene = nullptr;
};
