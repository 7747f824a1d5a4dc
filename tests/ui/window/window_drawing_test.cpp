#include "ui/loop/window_context.h"

#include "window_in_process.h"

#include "support/gate.h"
#include "support/http_server.h"
#include "support/ui/window_context_peer.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
int swaps = 0;

void CountSwap(GLFWwindow* window)
{
    ++swaps;
    glfwSwapBuffers(window);
}
} // namespace

// The program's window in this process, under the virtual X server: a frame is drawn and swapped
// when it changes what the window shows (the interface, the viewport's image, the map's) or the
// window system lost the pixels, and not otherwise.
TEST(WindowDrawing, OnlyAFrameThatChangesWhatTheWindowShowsIsDrawn)
{
    // Before anything reads the settings: the services on a loopback server without tiles, no
    // update check.
    HttpTestServer server;
    ASSERT_TRUE(server.IsRunning());
    UseLoopbackServices(server);

    WindowContext context;
    ASSERT_TRUE(context.Init(kWindowWidth, kWindowHeight));
    context.swapBuffers = CountSwap;
    FrameContext& frame = context.frame;
    // The render's images change only when the test changes them.
    frame.renderingEnabled = false;
    double previousTime = glfwGetTime();
    const auto framesDrawn = [&](int frames) {
        const int before = swaps;
        for (int i = 0; i < frames; ++i)
            WindowContextTestPeer::RunFrame(context, previousTime);
        return swaps - before;
    };

    // The start settles: its request fails and says so (the popup's dimming fades in), the map
    // shows what it has.
    int drawn = 1;
    ASSERT_TRUE(StepUntil([&] { return drawn == 0 && frame.tileLoader.IsIdle(); }, [&] { drawn = framesDrawn(3); }));

    struct Change
    {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"the interface changed", [&] { context.ui.statusLine.Show("A line of the test"); }},
        // A restart shows the preview in the viewport target (the settings window sets the flag
        // from its own edits each frame, so the step is taken here).
        {"the viewport's image changed",
         [&] {
             frame.resetRenderRequested = true;
             WindowContextTestPeer::StepPathTracer(context);
         }},
        {"the window's pixels were lost", [&] { WindowContextTestPeer::OnRefresh(context.window); }},
    };
    for (const Change& change : changes)
    {
        change.make();
        EXPECT_EQ(framesDrawn(1), 1) << change.what;
        EXPECT_EQ(framesDrawn(3), 0) << "after " << change.what;
    }

    // The map's flight draws every frame until it lands.
    frame.mapView.FlyTo(2.35, 48.86, 12.0f);
    EXPECT_EQ(framesDrawn(1), 1) << "the map moved";
    context.Shutdown();
}
