#include "ui/look/icons.h"
#include "ui/loop/window_context.h"
#include "ui/windows/map_window.h"
#include "ui/windows/viewport_window.h"

#include "imgui_frame.h"
#include "path_tracer_shell.h"

#include "map/scene/base_map_scene.h"
#include "support/http_server.h"
#include "support/ui/window_context_peer.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <string>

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
        LoadIconTextures(frame.icons, frame.renderState);
    }

    void TearDown() override
    {
        ImGui_ImplOpenGL3_Shutdown();
        screen.Destroy(frame.renderState);
        DestroyIconTextures(frame.icons, frame.renderState);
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
        frames.Frame(context, windows);
        frame.renderState.Reset();
        frame.pathTracer.ResizeViewport(frame.renderState, frame.viewportRect);
        screen.Bind(frame.renderState);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        return glGetError();
    }

    RenderTarget screen;
    ImGuiFrames frames;
    UIViewportWindow viewport;
    UIViewportActionWindow actions;
    std::vector<UIWindow*> windows{&viewport, &actions};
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
        LoadIconTextures(frame.icons, frame.renderState);
        // The first draw flies to the selection; the map's update lands it.
        for (int i = 0; i < 3; ++i)
            Frame();
        ASSERT_TRUE(map.handlesShown);
    }

    void TearDown() override
    {
        frame.mapView.Destroy();
        DestroyIconTextures(frame.icons, frame.renderState);
        GlTest::TearDown();
    }

    // One frame of the queued input; whether it asked for re-tiling.
    bool Frame()
    {
        context.ui.FeedInput();
        frames.Frame(context, windows);
        frame.mapView.Update(0.0);
        const bool requested = frame.rescheduleRequested;
        frame.rescheduleRequested = false;
        return requested;
    }

    // The pointer moves there, as the window's cursor callback reports it.
    void MoveTo(float x, float y) { context.ui.input.Push(InputEvent{EInputEvent::Move, 0, false, x, y}); }

    // A left press at the point, as the window's callback gives it, and the frames until the
    // interface holds it (one that finds the pointer where the last frame did not see it first
    // gets a frame without the button).
    void Press(float x, float y)
    {
        frame.mapHovered = true;
        WindowContextTestPeer::RouteMouseButton(context, nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, x, y);
        for (int i = 0; i < 3 && !ImGui::GetIO().MouseDown[0]; ++i)
            Frame();
    }

    void Release()
    {
        float x = 0.0f;
        float y = 0.0f;
        context.ui.input.LastPointer(x, y);
        WindowContextTestPeer::RouteMouseButton(context, nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, x, y);
    }

    // Frames until the queued input is taken, and the one after; whether any asked for re-tiling.
    bool FramesUntilTheInputIsTaken()
    {
        bool requested = false;
        for (int i = 0; i < 100 && context.ui.input.HasPending(); ++i)
            requested = Frame() || requested;
        return Frame() || requested;
    }

    float SelectionWidth() const { return map.cornerX[kTopRight] - map.cornerX[kTopLeft]; }
    float SelectionHeight() const { return map.cornerY[kBottomRight] - map.cornerY[kTopRight]; }

    HttpTestServer server;
    WindowContext context;
    FrameContext& frame = context.frame;
    UIMapWindow& map = context.ui.mapWindow;
    ImGuiFrames frames;
    UIMapActionWindow actions;
    std::vector<UIWindow*> windows{&actions, &map};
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

// A press on a selection corner is the corner's: the map gets neither it nor its release. A flick
// whose press, moves and release all arrive before the next frame still moves the corner to where
// the pointer let go, and re-tiles once.
TEST_F(MapFrames, AFlickOfACornerMovesTheCornerAndNotTheMap)
{
    const float x = map.cornerX[kTopLeft];
    const float y = map.cornerY[kTopLeft];
    MoveTo(x, y);
    Frame();
    frame.mapHovered = true;
    WindowContextTestPeer::RouteMouseButton(context, nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, x, y);
    EXPECT_FALSE(frame.mouseDragging);
    for (int step = 1; step <= 4; ++step)
        MoveTo(x - 10.0f * static_cast<float>(step), y - 7.5f * static_cast<float>(step));
    WindowContextTestPeer::RouteMouseButton(context, nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, x - 40.0f,
                                            y - 30.0f);
    EXPECT_FALSE(frame.mouseDragging);

    EXPECT_TRUE(FramesUntilTheInputIsTaken());
    EXPECT_FALSE(map.cornerDrag[kTopLeft]);
    EXPECT_NEAR(map.cornerX[kTopLeft], x - 40.0f, 1.0f);
    EXPECT_NEAR(map.cornerY[kTopLeft], y - 30.0f, 1.0f);
    EXPECT_FALSE(Frame());

    // A press on the map away from the corners is the map's, and so is its release.
    frame.mapHovered = true;
    WindowContextTestPeer::RouteMouseButton(context, nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, x + 60.0f,
                                            y + 60.0f);
    EXPECT_TRUE(frame.mouseDragging);
    WindowContextTestPeer::RouteMouseButton(context, nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, x + 60.0f,
                                            y + 60.0f);
    EXPECT_FALSE(frame.mouseDragging);
}

// A drag over the image moves the camera and flags the change that restarts the render.
TEST_F(ViewportFrames, DraggingMovesTheCameraAndRestartsTheRender)
{
    ImGuiIO& io = ImGui::GetIO();
    DrawFrame();
    io.MousePos = ImVec2(300.0f, 400.0f);
    DrawFrame();
    io.MouseDown[0] = true;
    DrawFrame();
    EXPECT_FALSE(camera.HasChanged());

    const glm::vec3 before = camera.position;
    io.MousePos = ImVec2(310.0f, 404.0f);
    DrawFrame();
    EXPECT_TRUE(camera.HasChanged());
    EXPECT_NE(camera.position, before);

    // Held still: no move, no restart.
    const glm::vec3 moved = camera.position;
    DrawFrame();
    EXPECT_FALSE(camera.HasChanged());
    EXPECT_EQ(camera.position, moved);

    // Out of the viewport the drag goes on while held; released there, it ends.
    const ImGuiWindow* window = ImGui::FindWindowByName("viewport");
    ASSERT_NE(window, nullptr);
    const ImVec2 outside(window->Pos.x + window->Size.x + 20.0f, 404.0f);
    ASSERT_LT(outside.x, io.DisplaySize.x);
    io.MousePos = outside;
    DrawFrame();
    EXPECT_TRUE(camera.HasChanged()) << "the drag went on out of the viewport";
    io.MouseDown[0] = false;
    DrawFrame();
    EXPECT_FALSE(camera.HasChanged());
    const glm::vec3 released = camera.position;
    io.MousePos = ImVec2(300.0f, 404.0f);
    DrawFrame();
    EXPECT_FALSE(camera.HasChanged());
    EXPECT_EQ(camera.position, released) << "no drag without a button";
}

TEST_F(ViewportFrames, PauseAndPlaySwitchTheRendering)
{
    DrawFrame();
    frames.Click(context, windows,
                 ImGuiFrames::IconButtonId("viewport_actions", {"pause"}, frame, static_cast<int>(EIcon::Pause)));
    EXPECT_FALSE(frame.renderingEnabled);
    DrawFrame();
    EXPECT_FALSE(frame.renderingEnabled);
    // Paused, the bar still shows how far the render got.
    ASSERT_LT(frame.RenderProgress().value_or(1.0f), 1.0f);
    EXPECT_TRUE(ImGuiFrames::IsShown("viewport_progress_bar"));
    frames.Click(context, windows,
                 ImGuiFrames::IconButtonId("viewport_actions", {"play"}, frame, static_cast<int>(EIcon::Play)));
    EXPECT_TRUE(frame.renderingEnabled);
}

// A dragged corner follows the mouse but keeps the rectangle 30 units wide and high; re-tiling
// waits for the release.
TEST_F(MapFrames, CornerDragKeepsItsMinimumAndRetilesAfterTheRelease)
{
    Press(map.cornerX[kTopLeft], map.cornerY[kTopLeft]);
    EXPECT_FALSE(Frame());
    // Past the opposite corner.
    MoveTo(map.cornerX[kBottomRight] + 50.0f, map.cornerY[kBottomRight] + 50.0f);
    EXPECT_FALSE(Frame());
    EXPECT_FALSE(Frame());
    EXPECT_NEAR(SelectionWidth(), 30.0f, 1.0f);
    EXPECT_NEAR(SelectionHeight(), 30.0f, 1.0f);
    Release();
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(Frame());
    EXPECT_FALSE(Frame());
}

// The first draw shows the selection's grid inside the map; select-area makes the selection the
// middle 75 % of what the map shows.
TEST_F(MapFrames, FirstFocusAndSelectArea)
{
    const ImGuiWindow* window = ImGui::FindWindowByName("map_overlay");
    ASSERT_NE(window, nullptr);
    const ImVec2 origin = window->Pos;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GT(map.cornerX[i], origin.x) << i;
        EXPECT_LT(map.cornerX[i], origin.x + map.contentWidth) << i;
        EXPECT_GT(map.cornerY[i], origin.y) << i;
        EXPECT_LT(map.cornerY[i], origin.y + map.contentHeight) << i;
    }

    frames.Click(context, windows,
                 ImGuiFrames::IconButtonId("map_actions", {"select_area"}, frame, static_cast<int>(EIcon::SelectArea)));
    frame.mapView.Update(0.0);
    EXPECT_FALSE(frame.fitSelectionRequested);
    Frame();
    EXPECT_NEAR(SelectionWidth(), 0.75f * map.contentWidth, 2.0f);
    EXPECT_NEAR(SelectionHeight(), 0.75f * map.contentHeight, 2.0f);
    EXPECT_NEAR(map.cornerX[kTopLeft] - origin.x, 0.125f * map.contentWidth, 2.0f);
    EXPECT_NEAR(map.cornerY[kTopLeft] - origin.y, 0.125f * map.contentHeight, 2.0f);
    EXPECT_EQ(frame.sceneDesc.selection.zoom, frame.mapView.GetZoom());
}

// Any change of the selection's tile grid re-tiles: its origin, either count or its zoom.
TEST_F(MapFrames, EveryChangeOfTheTileGridRetiles)
{
    struct Case
    {
        const char* label;
        std::function<void(TileRange&)> change;
    };
    const Case cases[] = {
        {"columns", [](TileRange& range) { range.tilesX += 1; }},
        {"rows", [](TileRange& range) { range.tilesY += 1; }},
        {"origin", [](TileRange& range) { range.tileX += 1; }},
        {"zoom", [](TileRange& range) { range.zoom += 1; }},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(Frame()) << c.label;
        TileRange stale = frame.currentTileRange;
        c.change(stale);
        frame.currentTileRange = stale;
        EXPECT_TRUE(Frame()) << c.label;
        EXPECT_EQ(frame.scheduledTileRange, UIMapWindow::ComputeTileRange(frame.sceneDesc.selection)) << c.label;
    }
}

TEST_F(MapFrames, ZoomSliderRetilesAndMarksTheSceneUnsaved)
{
    EXPECT_FALSE(Frame());
    const int zoom = frame.sceneDesc.selection.zoom;
    ASSERT_TRUE(frames.Type(context, windows, ImGuiFrames::ItemId("map_actions", {"Zoom"}), std::to_string(zoom + 1)));
    EXPECT_EQ(frame.sceneDesc.selection.zoom, zoom + 1);
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_TRUE(frame.rescheduleRequested);
    EXPECT_EQ(frame.scheduledTileRange.zoom, zoom + 1);
}
