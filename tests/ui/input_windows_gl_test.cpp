#include "ui/map_window.h"
#include "ui/viewport_window.h"
#include "ui/window_context.h"

#include "imgui_frame.h"
#include "path_tracer_shell.h"

#include "map/scene/base_map_scene.h"
#include "support/http_server.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int kBottomRight = 1;
constexpr int kTopLeft = 2;
constexpr int kTopRight = 3;

// The viewport window over a shell whose path tracer exists, its frames drawn by Dear ImGui's
// OpenGL back end as the program draws them.
class ViewportFrames : public ShellWithPathTracer
{
protected:
    void SetUp() override
    {
        SceneDesc::RenderSettingsDesc settings;
        settings.resolution = glm::vec2(64.0f, 48.0f);
        settings.tiles = glm::vec2(1.0f, 1.0f);
        settings.sampleCount = 2;
        SetUpWith(settings);
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 150"));
        // The headless context has no window: the interface draws into a target of its own.
        screen.Resize(frame.renderState, 1400, 800);
    }

    void TearDown() override
    {
        ImGui_ImplOpenGL3_Shutdown();
        screen.Destroy(frame.renderState);
        ShellWithPathTracer::TearDown();
    }

    // One program frame: the interface, the path tracer's step (which fits its target to the
    // viewport window) and the interface's draw. The GL error the frame left.
    GLenum DrawFrame()
    {
        while (glGetError() != GL_NO_ERROR)
        {
        }
        ImGui_ImplOpenGL3_NewFrame();
        frames.Frame(frame, windows);
        frame.renderState.Reset();
        frame.pathTracer.ResizeViewport(frame.renderState, frame.viewportRect);
        screen.Bind(frame.renderState);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        return glGetError();
    }

    RenderTarget screen;
    ImGuiFrames frames;
    UIViewportWindow viewport;
    std::vector<UIWindow*> windows{&viewport};
};

// The map window of a window context over the headless context, its base map from a loopback
// server that has no tiles.
class MapFrames : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        context.clock = [] { return 0.0; };
        ASSERT_TRUE(server.IsRunning());
        frame.mapView.Init(700, 790, 1.0f, BaseMapSceneText(server.Url(""), "pk.test"));
        // The first draw flies to the selection; the map's update lands it.
        for (int i = 0; i < 3; ++i)
            Frame();
        ASSERT_TRUE(map.handlesShown);
    }

    void TearDown() override
    {
        frame.mapView.Destroy();
        GlTest::TearDown();
    }

    void Frame()
    {
        frames.Frame(frame, windows);
        frame.mapView.Update(0.0);
        frame.rescheduleRequested = false;
    }

    HttpTestServer server;
    WindowContext context;
    FrameContext& frame = context.frame;
    UIMapWindow& map = frame.ui.mapWindow;
    ImGuiFrames frames;
    std::vector<UIWindow*> windows{&map};
};
} // namespace

// Resizing the viewport window fits the target before the frame draws its image, so the draw never
// names the texture the resize deleted.
TEST_F(ViewportFrames, AResizeFrameDrawsWithoutAnError)
{
    for (const float height : {790.0f, 600.0f, 320.0f})
    {
        frames.windowSize = ImVec2(700.0f, height);
        EXPECT_EQ(DrawFrame(), static_cast<GLenum>(GL_NO_ERROR)) << height;
        EXPECT_EQ(frame.pathTracer.viewportSize, glm::ivec2(700, static_cast<int>(height))) << height;
        EXPECT_EQ(DrawFrame(), static_cast<GLenum>(GL_NO_ERROR)) << height;
    }
}

// A press on a selection corner is the corner's: the map gets neither it nor its release, and a
// quick flick, whose frame begins with the mouse far from the corner, still moves the corner.
TEST_F(MapFrames, APressOnACornerMovesTheCornerAndNotTheMap)
{
    ImGuiIO& io = ImGui::GetIO();
    const float x = map.cornerX[kTopLeft];
    const float y = map.cornerY[kTopLeft];
    frame.mapHovered = true;
    context.RouteMouseButton(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, x, y);
    EXPECT_FALSE(frame.mouseDragging);

    io.MousePos = ImVec2(x - 40.0f, y - 30.0f);
    io.MouseDown[0] = true;
    frame.ui.ApplyPendingPress();
    Frame();
    EXPECT_TRUE(map.cornerDrag[kTopLeft]);
    EXPECT_FALSE(frame.mapHovered);
    io.MousePos = ImVec2(x - 40.0f, y - 30.0f);
    Frame();
    Frame();
    EXPECT_NEAR(map.cornerX[kTopLeft], x - 40.0f, 1.0f);
    EXPECT_NEAR(map.cornerY[kTopLeft], y - 30.0f, 1.0f);

    io.MouseDown[0] = false;
    context.RouteMouseButton(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, x - 40.0f, y - 30.0f);
    EXPECT_FALSE(frame.mouseDragging);
    Frame();
    EXPECT_FALSE(map.cornerDrag[kTopLeft]);

    // A press on the map away from the corners is the map's, and so is its release.
    frame.mapHovered = true;
    context.RouteMouseButton(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, x + 60.0f, y + 60.0f);
    EXPECT_TRUE(frame.mouseDragging);
    context.RouteMouseButton(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, x + 60.0f, y + 60.0f);
    EXPECT_FALSE(frame.mouseDragging);
}
