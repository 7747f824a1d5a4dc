#pragma once

#include "ui/loop/window_context.h"

#include <cstdint>
#include <string>

// The window's own calls, for the tests and benchmarks that drive its loop a step at a time (each
// as WindowContext declares it), and its callbacks as the window system calls them.
struct WindowContextTestPeer
{
    // ---- Set-up and tear-down
    static void InitPathTracer(WindowContext& context);
    static void CreateTiledRenderer(WindowContext& context, const RenderSettings& settings);
    static void DestroyTiledRenderer(WindowContext& context);
    static void ReleaseRenderObjects(WindowContext& context);
    // The map view started again as Init starts it, on another scene text, at the size the map
    // window last gave it.
    static void RestartMapView(WindowContext& context, const std::string& sceneText);

    // ---- The loop and its frame
    static bool LoopStep(WindowContext& context, double& previousTime);
    static bool RunFrame(WindowContext& context, double& previousTime);
    static void TakeRequests(WindowContext& context);
    static void StepTiling(WindowContext& context);
    static bool TilingRunning(const WindowContext& context);
    static void StepPathTracer(WindowContext& context);
    static bool RenderStepDue(const WindowContext& context);
    // The map view's state bits of the last frame (MapViewState).
    static uint32_t MapState(const WindowContext& context);
    // A status the updater's worker stores, as it stores it.
    static void SetUpdaterStatus(WindowContext& context, EUpdaterStatus status);

    // ---- Pacing
    static bool HasWork(const WindowContext& context);
    static bool HasWorkBesideTheRender(const WindowContext& context);
    static void WaitForWork(WindowContext& context);
    static void SettleAfterInput(WindowContext& context);
    static void FrameEnded(WindowContext& context, bool follow);
    static void TraceBetweenFrames(WindowContext& context, double frameStart);
    static void PaceFrame(WindowContext& context, double frameStart);
    static RenderStepInput MakeStepInput(const WindowContext& context);

    // ---- Requests and their scenes
    static void ScheduleTiling(WindowContext& context);
    static void BeginSceneUpload(WindowContext& context, MemBlock<Scene> scene);
    static void StepSceneUpload(WindowContext& context);

    // ---- The window's events
    static void RouteMouseButton(WindowContext& context, GLFWwindow* window, int button, int action, int mods, double x,
                                 double y);
    static void RouteKey(WindowContext& context, int key, int action, int mods);
    static bool DropFiles(WindowContext& context, int count, const char** paths);
    // The window system's callbacks: the pointer moved, the window's pixels lost.
    static void MoveCursor(WindowContext& context, double x, double y);
    // The time the last drawn frame's swap took.
    static void SetSwapSeconds(WindowContext& context, double seconds);
    static void OnRefresh(GLFWwindow* window);
};
