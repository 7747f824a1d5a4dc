#include "ui/scene_arrival.h"
#include "ui/window_context.h"

#include "support/gl/render_scenes.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include "core/memory.h"

#include <functional>
#include <string>
#include <utility>

namespace
{
// A window context without a window whose new scenes go up as buffers the uploader fills on a
// context of its own.
class SceneArrivalFromTheUploader : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(uploadContext.CreateShared(GlTest::context)) << uploadContext.GetError();
        ASSERT_TRUE(context.arrival.StartUploader([this] { return uploadContext.MakeCurrent(); },
                                                  [this] { uploadContext.ReleaseCurrent(); }));
        frame.sceneDesc.renderSettings.resolution = glm::vec2(64.0f, 48.0f);
        frame.renderState.Reset();
        frame.renderState.SetCaching(true);
        context.InitPathTracer();
        ASSERT_TRUE(frame.arraysInBuffers);
    }

    void TearDown() override
    {
        context.ReleaseRenderObjects();
        GlTest::TearDown();
    }

    MemBlock<Scene> City()
    {
        MemBlock<Scene> city = MemNew<Scene>();
        AddGroundPlane(*city);
        AddCityBoxes(*city, 12, 1.0f, 0.02f, 0.3f);
        EXPECT_TRUE(city->Build(frame.SceneArrayLimit()));
        return city;
    }

    WindowContext context;
    FrameContext& frame = context.frame;
    // Destroyed after the tear-down has stopped the uploader.
    HeadlessGlContext uploadContext;
};
} // namespace

// An upload job that ends without a word (dropped, or its worker gone) brought no buffers: the
// scene did not arrive, and the scene shown stays with its renderer.
TEST_F(SceneArrivalFromTheUploader, AJobThatEndsWithoutAWordIsNoArrival)
{
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"cancelled", [this] { context.arrival.uploader.Cancel(); }},
        {"stopped", [this] { context.arrival.uploader.Stop(); }},
    };
    for (const auto& [ending, end] : endings)
    {
        Scene* shown = frame.scene.get();
        TiledRenderer* renderer = frame.tiledRenderer.get();
        context.arrival.BeginSceneUpload(frame, City());
        end();
        const SceneUploadStep step = context.arrival.StepSceneUpload(frame);
        EXPECT_TRUE(step.refused) << ending;
        EXPECT_EQ(context.arrival.incomingScene.get(), nullptr) << ending;
        EXPECT_EQ(frame.scene.get(), shown) << ending;
        EXPECT_EQ(frame.tiledRenderer.get(), renderer) << ending;
        EXPECT_TRUE(frame.tiledRenderer->SceneUploaded()) << ending;
    }
}
