#pragma once

#include "render/scene.h"
#include "tiler/task_desc.h"
#include "ui/loop/frame_pacing.h"
#include "ui/state/frame_context.h"
#include "ui/state/scene_arrival.h"
#include "ui/ui_context.h"

#include <cstdint>
#include <string>

struct GLFWwindow;

constexpr int kWindowWidth = 1400;
constexpr int kWindowHeight = 800;
// "quillmarsh pro - " and the program's version.
std::string WindowTitle();

// The one window of the program, living on main's stack for the whole run: the application state
// (frame) and the interface (ui) side by side, the scene's arrival beside them, and the loop that
// steps them. The interface reads and edits the state and raises its request flags; the loop alone
// turns the flags into work for the engines and tells the interface what came of it (a failed
// request's popup, a refused scene). The window's user pointer is this context; the GLFW callbacks
// find it through it. Main thread only, but for the request callbacks that the tile loader's
// workers run (see ScheduleTiling).
//
// Its calls stand in three files, as the sections say: window_context.cpp (set-up, tear-down, the
// render objects, the settling calls and the requests' answers), window_input.cpp (the window's
// callbacks) and main_loop.cpp (the loop and its steps). Of the three, the last two call into the
// first only, and the first into neither.
struct WindowContext
{
    // ---- The parts --------------------------------------------------------------------------
    // Before the state, so that it goes last: the tile loader's workers, which the state stops
    // when it goes, publish their scenes into it until then.
    SceneArrival arrival;
    GLFWwindow* window = nullptr;
    // Invisible, sharing the tracer's objects (FrameContext::tracer): the scene uploader's context.
    // Destroyed before the tracer's and the window's.
    GLFWwindow* uploadWindow = nullptr;
    FrameContext frame;
    // After the state, so that it goes first: nothing of the state uses it.
    UIContext ui;

    // ---- What the program calls (window_context.cpp, main_loop.cpp) -------------------------
    // Opens the window and creates everything that needs the GL context. False, at the first step
    // that fails, when the window cannot be set up (no display, no OpenGL 3.2 core context, no
    // entry points); Shutdown then releases what was made.
    bool Init(int width, int height);
    // Releases, in order, what exists of what Init made, closes the window and ends GLFW.
    void Shutdown();
    // Runs loop steps until a quit is requested at the end of a frame.
    void MainLoop();

    // ---- The loop's hooks ----------------------------------------------------------------------
    // The loop's clock, wait and poll for events, swap and sleep, the window library's and the
    // thread's unless set (tests).
    double (*clock)() = nullptr;
    void (*waitEvents)(double timeout) = nullptr;
    void (*pollEvents)() = nullptr;
    void (*swapBuffers)(GLFWwindow* window) = nullptr;
    void (*sleepFor)(double seconds) = nullptr;
    // Seconds between the display's refreshes, from its mode at Init (60 Hz when unknown).
    double displayPeriod = 1.0 / 60.0;

private:
    // The calls only the class, its tests and its benchmarks make; the tests reach them, and the
    // window's callbacks, through their peer.
    friend struct WindowContextTestPeer;

    // ---- Set-up and tear-down (window_context.cpp) ------------------------------------------
    // What Init made once the window's context is current: the default scene, the render state,
    // the map view, camera, first scene, pipeline, renderer and icons. Also for a headless context.
    void InitRenderObjects(float windowWidth, float windowHeight);
    // The map view on the built-in base map, or on another scene text, a tile that arrives waking
    // the loop.
    void InitMapView(unsigned windowWidth, unsigned windowHeight, const std::string& sceneText = {});

    // The path tracer's part of it, for the current scene's render settings: the GL texture limit,
    // the camera, the first scene (the ground plane alone), the pipeline and the renderer. Before
    // it, Init starts the scene uploader (SceneArrival::StartUploader) when it can.
    void InitPathTracer();
    // A renderer of the current scene and camera for the settings (none when out of memory), and
    // its end; destroying without a renderer does nothing.
    void CreateTiledRenderer(const RenderSettings& settings);
    void DestroyTiledRenderer();
    // The GL objects of InitRenderObjects, and the scenes.
    void ReleaseRenderObjects();

    static void OnGlfwError(int code, const char* description);

    // ---- The loop and its frame (main_loop.cpp) ---------------------------------------------
    // One step of it: waits while nothing is due (see HasWork), runs a frame, steps the path tracer
    // until the next frame is due (TraceBetweenFrames) and paces the frame to the display when the
    // swap did not wait (PaceFrame). False once a quit was requested.
    bool LoopStep(double& previousTime);
    // One frame; previousTime is the time of the last frame (glfwGetTime), advanced here. False
    // once a quit was requested. The window is drawn and swapped only when the frame changed
    // what it shows: the interface's draw data, the viewport's image or the map's.
    bool RunFrame(double& previousTime);

    // The frame's interface over the viewport's and the map's images into the window, and the
    // swap.
    void DrawWindow();

    // After the interface's frame: the request flags it raised for the engines become their calls
    // (a refit of the path tracer's targets, a PNG export's dialog). In window_context.cpp.
    void TakeRequests();
    // The tiling step of a frame: the progress for the interface, then the loader's update and
    // the next step of a scene's upload.
    void StepTiling();
    // Whether a tiling request, current or superseded, is still running.
    bool TilingRunning() const;
    // One step of the path tracer into the viewport target (TiledRenderer::Step), with the
    // tracer's context current: a restart on a reset request or a camera move, else (while
    // rendering is enabled) the next piece with the preview or accumulation, and the single
    // denoise once the samples are done; its new image goes to the window (ViewportImage). None
    // while the GL still works on the last step: a restart asked for meanwhile waits for it.
    void StepPathTracer();
    // Whether StepPathTracer has anything to do (TiledRenderer::StepDue): a restart, a denoise to
    // move on, or, while rendering is enabled, a tile or the denoise of an unfinished image.
    bool RenderStepDue() const;

    // ---- Pacing: when frames run, and how long a step may trace -----------------------------
    // Whether the next frame has anything to do: a render step due, or work beside the render.
    // Otherwise the loop waits for events.
    bool HasWork() const;
    // Frames settling (see SettleAfterInput), a request flag raised, tiling running or a scene
    // going up, the map moving or redrawing, or the interface animating or holding a key or button.
    bool HasWorkBesideTheRender() const;
    // While nothing is due: waits for an event or a wake (WakeLoop) as long as the pacing says;
    // an early end starts the settling frames.
    void WaitForWork();
    // Frames go on for a moment even when nothing else is due: after an input, a wake or the end
    // of a request, whose results (a popup, a new scene) show in the frames after it. Only an
    // input keeps the trace budget short (MakeStepInput): a wake leaves the render at full speed.
    // See FramePacing. In window_context.cpp.
    void SettleAfterInput();
    void SettleAfterWake();
    // A frame's end (RunFrame): one that drew something new or that the interface asks to follow
    // is followed by another, however long it took (FramePacing::FrameEnded).
    void FrameEnded(bool follow);
    // After a frame: further steps of the path tracer without an interface frame, each once the
    // GL has done the last one, until the next frame is due or, at rest, for a while (FramePacing).
    // Takes events while it waits for the GL, and ends at a new image for the window, at rest at
    // the first input or other work.
    void TraceBetweenFrames(double frameStart);
    // Sleeps out the rest of the display's period after a frame (started at frameStart, the loop's
    // clock) whose swap did not wait for it (a virtual display), so the loop does not run faster
    // than the display shows.
    void PaceFrame(double frameStart);
    // What the loop hands the renderer's step now: the scene's settings and sky, the viewport,
    // whether to restart, and the pacing's trace budget.
    RenderStepInput MakeStepInput() const;

    // ---- Requests and their scenes (main_loop.cpp) ------------------------------------------
    // A raised rescheduleRequested becomes a new tiling request of the scheduled tile range (none
    // for an empty range: no request is made then), whose workers build and publish its scene
    // (SceneArrival).
    void ScheduleTiling();

    // Says so when the last scene of the same layers and zoom leads to expect the range's scene
    // to be too large to render.
    void WarnOfTooLargeScene(const TileRange& range);
    // The completion of a request on the main thread: the scene it published begins its upload,
    // when the request is still the latest and nothing failed; a scene it cannot use is released.
    // A failed request opens "Download Failed" and keeps the current scene.
    void CompleteRequest(TaskDesc* request);

    // The scene arrival's calls of the loop (see SceneArrival): the scene handed over and its first
    // step taken, and a step of its upload a frame; each step tells the user of a scene the GL
    // refused.
    void BeginSceneUpload(MemBlock<Scene> scene);
    void StepSceneUpload();

    // ---- The window's callbacks (window_input.cpp) ------------------------------------------
    // The callbacks are the window's alone; the tests route events and drops as they do.
    static void OnMouseButton(GLFWwindow* window, int button, int action, int mods);

    // Where a mouse button event goes, with the cursor at (x, y) in window units: the interface
    // gets every one, in order after the moves before it; the map gets a left press over it that
    // is not on a selection corner, that press's release and the moves between; other buttons
    // while the map is hovered.
    void RouteMouseButton(GLFWwindow* window, int button, int action, int mods, double x, double y);

    static void OnCursorPos(GLFWwindow* window, double x, double y);
    static void OnScroll(GLFWwindow* window, double xOffset, double yOffset);
    // Queues every key event for the shortcuts and for the interface (see RouteKey).
    static void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods);

    // The interface gets the key's press or release, the shortcuts every event with its modifiers,
    // each one behind the input queued before it.
    void RouteKey(int key, int action, int mods);

    // Queue typed characters, and a lost focus that lets every key go, for the interface.
    static void OnChar(GLFWwindow* window, unsigned int codepoint);
    static void OnFocus(GLFWwindow* window, int focused);
    static void OnFramebufferSize(GLFWwindow* window, int width, int height);

    // The window system lost the window's pixels: the next frame draws it whole.
    static void OnRefresh(GLFWwindow* window);

    // Drop callback (main thread, inside glfwPollEvents): opens the first dropped file as a scene.
    static void OnFileDrop(GLFWwindow* window, int count, const char** paths);

    // What a drop does: the interface opens the file (see UIContext::OpenDroppedFiles), then the
    // requests it raised are taken. True when the file was opened.
    bool DropFiles(int count, const char** paths);

    // ---- Pacing's own ------------------------------------------------------------------------
    double Now() const;
    // Takes the window's events, whose callbacks queue them for the next frame.
    void PollEvents();
    // When frames settle, how long steps trace, when the loop rests.
    FramePacing pacing;
    // The last frame's map state bits and the time its swap took (0 when it drew nothing).
    uint32_t mapState = 0;
    double swapSeconds = 0.0;
    // The viewport image's version (ViewportImage::Version) the window last drew.
    uint64_t drawnViewportVersion = 0;
    // A restart the interface asked for that no step has taken yet.
    bool restartPending = false;
    // That one, or one the interface asks for in this frame.
    bool RestartDue() const;
    // The renderer's stage (the preview's without a renderer).
    RenderStage RenderStageNow() const;

    // ---- What exists, for Shutdown after a failed Init ----------------------------------------
    bool glfwStarted = false;
    bool uiStarted = false;
    bool mapViewStarted = false;
    bool pipelineStarted = false;
};
