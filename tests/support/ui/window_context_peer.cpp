/*
 * Lets tests drive a WindowContext one step at a time instead of through its whole loop. Nearly
 * all functions forward to a single member and keep no state, so order and preconditions are those
 * of the context itself. RestartMapView is the exception, with a sequence of its own, and a few
 * others read or set a field directly.
 */
#include "support/ui/window_context_peer.h"

#include <utility>

void WindowContextTestPeer::InitPathTracer(WindowContext& context) { context.InitPathTracer(); }

void WindowContextTestPeer::CreateTiledRenderer(WindowContext& context, const RenderSettings& settings)
{
    context.CreateTiledRenderer(settings);
}

void WindowContextTestPeer::DestroyTiledRenderer(WindowContext& context) { context.DestroyTiledRenderer(); }

void WindowContextTestPeer::ReleaseRenderObjects(WindowContext& context) { context.ReleaseRenderObjects(); }

// Replaces the map view with a new one showing the given scene, at the size the old one had.
void WindowContextTestPeer::RestartMapView(WindowContext& context, const std::string& sceneText)
{
    MapView& map = context.frame.mapView;
    // The size is read before Destroy, while the view still has it.
    const int width = map.GetWidth();
    const int height = map.GetHeight();
    map.Destroy();
    context.InitMapView(kWindowWidth, kWindowHeight, sceneText);
    // InitMapView was given the default window size, so the former size is put back here. A view
    // that had no size yet, with a width or height of 0, keeps what InitMapView set up.
    if (width > 0 && height > 0)
        map.Resize(width, height, 1.0f);
}

bool WindowContextTestPeer::LoopStep(WindowContext& context, double& previousTime)
{
    // The time is passed by reference, so a test keeps one variable across calls and hands it in
    // again for the next step.
    return context.LoopStep(previousTime);
}

bool WindowContextTestPeer::RunFrame(WindowContext& context, double& previousTime)
{
    return context.RunFrame(previousTime);
}

void WindowContextTestPeer::TakeRequests(WindowContext& context) { context.TakeRequests(); }

void WindowContextTestPeer::StepTiling(WindowContext& context) { context.StepTiling(); }

bool WindowContextTestPeer::TilingRunning(const WindowContext& context) { return context.TilingRunning(); }

uint32_t WindowContextTestPeer::MapState(const WindowContext& context) { return context.mapState; }

void WindowContextTestPeer::SetUpdaterStatus(WindowContext& context, EUpdaterStatus status)
{
    // Sets the status straight on the updater, so a test can put it in a given state without an
    // update running.
    context.ui.updater.SetStatus(status);
}

void WindowContextTestPeer::StepPathTracer(WindowContext& context) { context.StepPathTracer(); }

bool WindowContextTestPeer::RenderStepDue(const WindowContext& context) { return context.RenderStepDue(); }

bool WindowContextTestPeer::HasWork(const WindowContext& context) { return context.HasWork(); }

bool WindowContextTestPeer::HasWorkBesideTheRender(const WindowContext& context)
{
    return context.HasWorkBesideTheRender();
}

void WindowContextTestPeer::WaitForWork(WindowContext& context) { context.WaitForWork(); }

void WindowContextTestPeer::SettleAfterInput(WindowContext& context) { context.SettleAfterInput(); }

void WindowContextTestPeer::FrameEnded(WindowContext& context, bool follow) { context.FrameEnded(follow); }

void WindowContextTestPeer::TraceBetweenFrames(WindowContext& context, double frameStart)
{
    context.TraceBetweenFrames(frameStart);
}

void WindowContextTestPeer::PaceFrame(WindowContext& context, double frameStart) { context.PaceFrame(frameStart); }

RenderStepInput WindowContextTestPeer::MakeStepInput(const WindowContext& context) { return context.MakeStepInput(); }

void WindowContextTestPeer::ScheduleTiling(WindowContext& context) { context.ScheduleTiling(); }

void WindowContextTestPeer::BeginSceneUpload(WindowContext& context, MemBlock<Scene> scene)
{
    // The block arrives by value and is moved on, so the context receives the scene itself rather
    // than a second copy.
    context.BeginSceneUpload(std::move(scene));
}

void WindowContextTestPeer::StepSceneUpload(WindowContext& context) { context.StepSceneUpload(); }

void WindowContextTestPeer::RouteMouseButton(WindowContext& context, GLFWwindow* window, int button, int action,
                                             int mods, double x, double y)
{
    context.RouteMouseButton(window, button, action, mods, x, y);
}

void WindowContextTestPeer::RouteKey(WindowContext& context, int key, int action, int mods)
{
    context.RouteKey(key, action, mods);
}

bool WindowContextTestPeer::DropFiles(WindowContext& context, int count, const char** paths)
{
    return context.DropFiles(count, paths);
}

void WindowContextTestPeer::MoveCursor(WindowContext& context, double x, double y)
{
    // Goes through the static cursor callback with the context's own window, as GLFW would call
    // it, so a test covers the callback as well as what it leads to.
    WindowContext::OnCursorPos(context.window, x, y);
}

// Takes just the window, as the callback does; no context is handed over.
void WindowContextTestPeer::OnRefresh(GLFWwindow* window) { WindowContext::OnRefresh(window); }

// Writes the field directly, so a test can choose the swap time instead of depending on a measured
// one.
void WindowContextTestPeer::SetSwapSeconds(WindowContext& context, double seconds) { context.swapSeconds = seconds; }
