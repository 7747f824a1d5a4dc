/*
 * Brings the window, its GL contexts, the interface and the render objects up, takes them down
 * again, and answers the requests the interface raises for the render. Init works in dependency
 * order: GLFW, the window and its GL functions, the interface, the tracer's context with the
 * uploader's beside it, then the map, the camera, the first scene and the renderer. Steps that can
 * fail leave a flag or pointer behind, and Shutdown reads these to release only what was reached.
 * The settling calls pass the loop's clock on to the pacing, so the code around them needs no time
 * of its own.
 */
#include "ui/loop/window_context.h"

#include "core/log.h"
#include "core/memory.h"
#include "render/gl/gl.h"
#include "render/gl/max_image_size.h"
#include "ui/files/default_scene.h"
#include "ui/look/icons.h"
#include "ui/state/loop_wake.h"

#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The window shows the map-pin icon of the image buttons; one that does not decode leaves the
// window without an icon.
void SetWindowIcon(GLFWwindow* window)
{
    const auto found = IconTable.find(EIcon::MapPinEdit);
    if (found == IconTable.end())
        return;
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 forces four channels whatever the PNG holds, because GLFW takes icons as 32-bit
    // RGBA only.
    stbi_uc* pixels =
        stbi_load_from_memory(found->second.png, static_cast<int>(found->second.size), &width, &height, &channels, 4);
    if (!pixels)
        return;
    GLFWimage image{width, height, pixels};
    // GLFW copies the image before it returns, so the pixels can be freed straight after.
    glfwSetWindowIcon(window, 1, &image);
    stbi_image_free(pixels);
}
} // namespace

std::string WindowTitle() { return std::string("quillmarsh pro - ") + kProgramVersion; }

bool WindowContext::Init(int width, int height)
{
    if (!glfwInit())
        return false;
    // Set only once glfwInit succeeded: any later failure returns false, and Shutdown then still
    // ends GLFW.
    glfwStarted = true;
    EnableLoopWake(true);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_SAMPLES, 1);
    const std::string title = WindowTitle();
    window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    if (!window)
        return false;
    LOG_INFO("%s\n", title.c_str());

    // GL functions can only be loaded with a context current on this thread, so this comes before
    // LoadGlFunctions and everything that makes GL objects.
    glfwMakeContextCurrent(window);
    // Set before the callbacks are registered, since they find this context through the pointer.
    glfwSetWindowUserPointer(window, this);
    glfwSetErrorCallback(OnGlfwError);
    glfwSetMouseButtonCallback(window, OnMouseButton);
    glfwSetCursorPosCallback(window, OnCursorPos);
    glfwSetScrollCallback(window, OnScroll);
    glfwSetKeyCallback(window, OnKey);
    glfwSetCharCallback(window, OnChar);
    glfwSetWindowFocusCallback(window, OnFocus);
    glfwSetFramebufferSizeCallback(window, OnFramebufferSize);
    glfwSetWindowRefreshCallback(window, OnRefresh);
    glfwSetDropCallback(window, OnFileDrop);

    if (!LoadGlFunctions(glfwGetProcAddress))
        return false;
    // So that a leak check of the program reports only the program's own leaks.
    KeepGlDriversLoaded();
    // The swap should wait for one refresh; where it does not, PaceFrame sleeps out the rest of
    // displayPeriod.
    glfwSwapInterval(1);
    SetWindowIcon(window);
    // A 144 Hz mode gives a period of about 6.9 ms; an unknown rate, reported as 0, keeps the 1/60
    // s default.
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    if (mode && mode->refreshRate > 0)
        displayPeriod = 1.0 / mode->refreshRate;

    int windowWidth = 0;
    int windowHeight = 0;
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    // Framebuffer pixels per window unit: 2800 pixels across a 1400 unit window give 2. A width of
    // zero would divide by zero, so it counts as 1.
    frame.pixelRatio = windowWidth > 0 ? static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth) : 1.0f;

    // Raised before ui.Init, so that Shutdown also runs the interface's shutdown when that call
    // fails halfway.
    uiStarted = true;
    if (!ui.Init(window))
        return false;
    frame.tracer.Open(window);
    uploadWindow = frame.tracer.OpenShared();
    if (uploadWindow)
    {
        GLFWwindow* shared = uploadWindow;
        // A GL context is current on one thread at a time, so the uploader gets one call to take
        // the shared context and one to let it go. The first reports whether the context really
        // became current.
        arrival.StartUploader(
            [shared] {
                glfwMakeContextCurrent(shared);
                return glfwGetCurrentContext() == shared;
            },
            [] { glfwMakeContextCurrent(nullptr); });
    }
    else
        LOG_WARNING("No second GL context for uploads: a new scene goes up a piece a frame\n");
    InitRenderObjects(static_cast<float>(windowWidth), static_cast<float>(windowHeight));
    return true;
}

void WindowContext::InitRenderObjects(float windowWidth, float windowHeight)
{
    // The built-in text always reads; it is the saved state a fresh start compares with.
    if (!frame.sceneDesc.LoadFromString(DefaultSceneJson))
        LOG_ERROR("The built-in default scene does not read\n");
    frame.MarkSceneSaved();

    frame.renderState.Reset();
    frame.renderState.SetCaching(true);

    InitMapView(static_cast<unsigned>(windowWidth), static_cast<unsigned>(windowHeight));
    mapViewStarted = true;

    InitPathTracer();
    LoadIconTextures(frame.icons, frame.renderState);
}

void WindowContext::InitMapView(unsigned windowWidth, unsigned windowHeight, const std::string& sceneText)
{
    if (sceneText.empty())
        frame.mapView.Init(windowWidth, windowHeight, frame.pixelRatio);
    else
        frame.mapView.Init(windowWidth, windowHeight, frame.pixelRatio, sceneText);
    frame.mapView.SetWakeFunction(WakeLoop);
    // The map leaves its own GL state behind.
    frame.renderState.Reset();
}

void WindowContext::InitPathTracer()
{
    // Apart from the window's, the tracer's rasteriser keeps no frame waiting, and its image
    // reaches the window as a copy.
    pacing.SetTracerApart(frame.tracer.Separate());
    frame.viewportImage.SetSeparate(frame.tracer.Separate(), frame.renderState);
    // The limits below are asked of, and the pipeline built in, the tracer's context, which may
    // not be the window's.
    TracerContext::Scope scope(frame.tracer);
    frame.maxTextureSize = QueryMaxTextureSize();
    frame.arraysInBuffers = false;
    frame.maxBufferTexels = 0;
    // Scene arrays go into buffer textures only while the uploader runs and the GL reports a
    // usable size. Otherwise the flag stays false and the texel count 0, and ArrayLimit and the
    // pipeline below are given those values.
    if (arrival.uploader.Running())
    {
        const int64_t texels = QueryBufferTexels();
        if (texels > 0)
        {
            frame.arraysInBuffers = true;
            frame.maxBufferTexels = texels;
        }
        else
        {
            LOG_WARNING("Buffer textures too small for the scene: a new scene goes up a piece a frame\n");
            arrival.uploader.Stop();
        }
    }
    const SceneDesc::RenderSettingsDesc& render = frame.sceneDesc.renderSettings;
    frame.camera =
        MemNew<Camera>(glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), render.fov, render.aperture, render.focalDistance);

    frame.scene = MemNew<Scene>();
    if (frame.scene)
    {
        SceneArrival::AddGroundPlane(*frame.scene);
        if (!frame.scene->Build(ArrayLimit(frame.maxTextureSize, frame.maxBufferTexels)))
            LOG_ERROR("The ground plane's scene did not build\n");
    }

    const RenderSettings settings = frame.SceneRenderSettings();
    // A refused size does not fail Init: the user gets a popup, and the set-up goes on.
    // pipelineStarted is raised either way, so the pipeline is destroyed at the end even then.
    if (!frame.pathTracer.Init(frame.tracer.State(), settings, frame.arraysInBuffers))
        ui.ShowFailure("Render size too large", frame.RenderSizeRefusal(settings));
    pipelineStarted = true;

    CreateTiledRenderer(settings);
}

void WindowContext::CreateTiledRenderer(const RenderSettings& settings)
{
    // Opened here although InitPathTracer already holds a scope, so the call also works on its
    // own.
    TracerContext::Scope scope(frame.tracer);
    frame.tiledRenderer = SceneArrival::NewTiledRenderer(frame, frame.scene.get(), settings, false);
}

void WindowContext::DestroyTiledRenderer()
{
    if (!frame.tiledRenderer)
        return;
    TracerContext::Scope scope(frame.tracer);
    frame.tiledRenderer->Destroy(frame.tracer.State());
    frame.tiledRenderer.reset();
}

// Clears each flag and pointer as it goes, so what was never made, or is already released, is
// passed over. The renderer was given a bare pointer to frame.scene, so it is destroyed before the
// scene is reset.
void WindowContext::ReleaseRenderObjects()
{
    if (mapViewStarted)
        frame.mapView.Destroy();
    mapViewStarted = false;
    {
        TracerContext::Scope scope(frame.tracer);
        if (pipelineStarted)
            frame.pathTracer.Destroy(frame.tracer.State());
        pipelineStarted = false;
        arrival.DestroyIncomingScene(frame.tracer.State());
        // Must stop before Shutdown destroys uploadWindow: GLFW forbids destroying a window whose
        // context is current on another thread.
        arrival.uploader.Stop();
        DestroyTiledRenderer();
    }
    // These two were set up with the window's render state, so they wait until the tracer's scope
    // has closed.
    frame.viewportImage.Destroy(frame.renderState);
    DestroyIconTextures(frame.icons, frame.renderState);
    frame.scene.reset();
    arrival.Close();
    frame.camera.reset();
}

// The interface goes first and the window last, as the GL objects released between them need their
// contexts alive. glfwTerminate ends it all, after loop wakes are switched off.
void WindowContext::Shutdown()
{
    if (uiStarted)
        ui.Shutdown();
    uiStarted = false;
    ReleaseRenderObjects();
    if (uploadWindow)
        glfwDestroyWindow(uploadWindow);
    uploadWindow = nullptr;
    frame.tracer.Close();
    if (window)
        glfwDestroyWindow(window);
    window = nullptr;
    if (glfwStarted)
    {
        EnableLoopWake(false);
        glfwTerminate();
    }
    glfwStarted = false;
}

void WindowContext::OnGlfwError(int, const char* description)
{
    LOG_ERROR("Error: %s\n", description ? description : "");
}

double WindowContext::Now() const { return clock ? clock() : glfwGetTime(); }

void WindowContext::SettleAfterInput() { pacing.SettleAfterInput(Now()); }

void WindowContext::SettleAfterWake() { pacing.SettleAfterWake(Now()); }

void WindowContext::FrameEnded(bool follow) { pacing.FrameEnded(follow); }

// Each flag is lowered before its work starts, so one request runs once. The refit comes first, so
// an export asked for in the same frame follows it.
void WindowContext::TakeRequests()
{
    if (frame.refitRenderRequested)
    {
        frame.refitRenderRequested = false;
        const std::string refusal = frame.RefitRender();
        if (!refusal.empty())
            ui.ShowFailure("Render size too large", refusal);
    }
    if (frame.exportPngRequested)
    {
        frame.exportPngRequested = false;
        ui.ExportRenderPng(frame);
    }
}
