/*
 * Brings up the GLFW window, its OpenGL context, the interface and the render objects, and takes
 * them down again in an order that keeps the context alive while GL objects are released. Started
 * flags record how far the start got, so shutting down after a failed start undoes only what was
 * begun. The window callbacks are static: they find their object through the window's user
 * pointer, call Settle before touching any state, and queue the event for the interface. Mouse and
 * wheel events also go to the map when the pointer is over it or a drag began there.
 */
#include "ui/window_context.h"

#include "core/log.h"
#include "core/memory.h"
#include "render/gl/gl.h"
#include "render/gl/max_image_size.h"
#include "scene_render/render_desc.h"
#include "ui/default_scene.h"
#include "ui/icons.h"
#include "ui/loop_wake.h"

#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// GLFW returns null until Init has set the user pointer, so callers must test the result.
WindowContext* ContextOf(GLFWwindow* window)
{
    return window ? static_cast<WindowContext*>(glfwGetWindowUserPointer(window)) : nullptr;
}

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
    // The final 4 makes stb_image return RGBA whatever the file holds, which is the layout
    // GLFWimage requires.
    stbi_uc* pixels =
        stbi_load_from_memory(found->second.png, static_cast<int>(found->second.size), &width, &height, &channels, 4);
    if (!pixels)
        return;
    GLFWimage image{width, height, pixels};
    glfwSetWindowIcon(window, 1, &image);
    // GLFW has copied the image by the time glfwSetWindowIcon returns, so the pixels can go.
    stbi_image_free(pixels);
}
} // namespace

std::string WindowTitle() { return std::string("quillmarsh pro - ") + kProgramVersion; }

// A false result may leave things half started; Shutdown reads the flags and cleans up from any of
// these points.
bool WindowContext::Init(int width, int height)
{
    if (!glfwInit())
        return false;
    glfwStarted = true;
    EnableLoopWake(true);
    // Hints affect only windows created after them. macOS grants a 3.2 context only as a
    // forward-compatible core profile.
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

    // Loading the GL functions and setting the swap interval both need a current context, so this
    // comes before them.
    glfwMakeContextCurrent(window);
    // Set before the callbacks are registered, so that they find this object from their first
    // call.
    glfwSetWindowUserPointer(window, this);
    glfwSetErrorCallback(OnGlfwError);
    glfwSetMouseButtonCallback(window, OnMouseButton);
    glfwSetCursorPosCallback(window, OnCursorPos);
    glfwSetScrollCallback(window, OnScroll);
    glfwSetKeyCallback(window, OnKey);
    glfwSetCharCallback(window, OnChar);
    glfwSetWindowFocusCallback(window, OnFocus);
    glfwSetFramebufferSizeCallback(window, OnFramebufferSize);
    glfwSetDropCallback(window, OnFileDrop);

    if (!LoadGlFunctions(glfwGetProcAddress))
        return false;
    // So that a leak check of the program reports only the program's own leaks.
    KeepGlDriversLoaded();
    glfwSwapInterval(1);
    SetWindowIcon(window);
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    // A 60 Hz display gives about 0.0167 seconds; without a known rate displayPeriod keeps its
    // earlier value.
    if (mode && mode->refreshRate > 0)
        displayPeriod = 1.0 / mode->refreshRate;

    int windowWidth = 0;
    int windowHeight = 0;
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    // Framebuffer pixels per window unit: 2560 pixels over a width of 1280 give 2.0. A window
    // without width counts as 1.
    frame.pixelRatio = windowWidth > 0 ? static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth) : 1.0f;

    // Set before the attempt, so that Shutdown also closes an interface whose Init failed.
    uiStarted = true;
    if (!frame.ui.Init(window))
        return false;
    InitRenderObjects(static_cast<float>(windowWidth), static_cast<float>(windowHeight));
    return true;
}

// The scene description has to be read first, because InitPathTracer takes the camera and render
// settings from it.
void WindowContext::InitRenderObjects(float windowWidth, float windowHeight)
{
    // The built-in text always reads; it is the saved state a fresh start compares with.
    if (!frame.sceneDesc.LoadFromString(DefaultSceneJson))
        LOG_ERROR("The built-in default scene does not read\n");
    frame.MarkSceneSaved();

    frame.renderState.Reset();
    frame.renderState.SetCaching(true);

    frame.mapView.Init(static_cast<unsigned>(windowWidth), static_cast<unsigned>(windowHeight), frame.pixelRatio);
    mapViewStarted = true;
    frame.mapView.SetWakeFunction(WakeLoop);
    // The map leaves its own GL state behind.
    frame.renderState.Reset();

    InitPathTracer();
    LoadIconTextures(frame.icons, frame.renderState);
}

void WindowContext::InitPathTracer()
{
    // Queried before the scene is built, which needs the limit.
    frame.maxTextureSize = QueryMaxImageSize();
    const SceneDesc::RenderSettingsDesc& render = frame.sceneDesc.renderSettings;
    frame.camera =
        MemNew<Camera>(glm::vec3(0.0f, 1.5f, 1.5f), glm::vec3(0.0f), render.fov, render.aperture, render.focalDistance);

    frame.scene = MemNew<Scene>();
    if (frame.scene)
    {
        AddGroundPlane(*frame.scene);
        // A failed build is only logged; the start goes on.
        if (!frame.scene->Build(frame.maxTextureSize))
            LOG_ERROR("The ground plane's scene did not build\n");
    }

    // Converted once, so the path tracer and the tiled renderer start with the same settings.
    const RenderSettings settings = ToRenderSettings(render);
    frame.pathTracer.Init(frame.renderState, settings);
    pipelineStarted = true;

    // Comes last because the renderer is handed pointers to the scene and the camera made above.
    CreateTiledRenderer(settings);
}

void WindowContext::CreateTiledRenderer(const RenderSettings& settings)
{
    frame.tiledRenderer = NewTiledRenderer(frame.scene.get(), settings, false);
}

MemBlock<TiledRenderer> WindowContext::NewTiledRenderer(Scene* scene, const RenderSettings& settings, bool inPieces)
{
    // The result is empty when the allocation fails, so callers have to test it.
    MemBlock<TiledRenderer> renderer = MemNew<TiledRenderer>(scene, frame.camera.get());
    if (!renderer)
        return renderer;
    // In place before Init, so the renderer can already wake the loop from there.
    renderer->wakeFunction = WakeLoop;
    renderer->Init(frame.renderState, settings, inPieces);
    return renderer;
}

void WindowContext::DestroyTiledRenderer()
{
    if (!frame.tiledRenderer)
        return;
    // Destroy is a separate step before the reset because it needs the render state passed to it.
    frame.tiledRenderer->Destroy(frame.renderState);
    frame.tiledRenderer.reset();
}

// Needs the GL context, so it must run before the window is destroyed. The renderers go before the
// scene and the camera, to which the tiled renderer was given plain pointers.
void WindowContext::ReleaseRenderObjects()
{
    if (mapViewStarted)
        frame.mapView.Destroy();
    mapViewStarted = false;
    if (pipelineStarted)
        frame.pathTracer.Destroy(frame.renderState);
    pipelineStarted = false;
    DestroyIncomingScene();
    DestroyTiledRenderer();
    DestroyIconTextures(frame.icons, frame.renderState);
    frame.scene.reset();
    {
        // Builds still running on the loader's workers release their scenes from now on.
        std::lock_guard<std::mutex> lock(frame.sceneHandOver);
        // Both steps share one lock, so a thread that takes it sees either the state before
        // closing or the flag set and the pending scene already gone.
        frame.closing = true;
        frame.SwapPendingScene(nullptr);
    }
    frame.camera.reset();
}

void WindowContext::Shutdown()
{
    // The interface closes while its window still exists, and the window outlives the render
    // objects because its context is needed to release them. Each flag is cleared afterwards, so a
    // second call does nothing for that part.
    if (uiStarted)
        frame.ui.Shutdown();
    uiStarted = false;
    ReleaseRenderObjects();
    if (window)
        glfwDestroyWindow(window);
    window = nullptr;
    if (glfwStarted)
    {
        // Waking is switched off before GLFW ends, mirroring Init, which switches it on after
        // glfwInit.
        EnableLoopWake(false);
        glfwTerminate();
    }
    glfwStarted = false;
}

void WindowContext::OnGlfwError(int, const char* description)
{
    LOG_ERROR("Error: %s\n", description ? description : "");
}

void WindowContext::OnMouseButton(GLFWwindow* window, int button, int action, int mods)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    // Where the pointer was when the button went down: the last move reported before it. Asking the
    // window system now would give where it is, which a quick flick has left already.
    float lastX = 0.0f;
    float lastY = 0.0f;
    double x = 0.0;
    double y = 0.0;
    if (context->frame.ui.input.LastPointer(lastX, lastY))
    {
        x = lastX;
        y = lastY;
    }
    else
    {
        // Used only when the input queue has no pointer position to offer.
        glfwGetCursorPos(window, &x, &y);
    }
    context->RouteMouseButton(window, button, action, mods, x, y);
}

void WindowContext::RouteMouseButton(GLFWwindow* window, int button, int action, int mods, double x, double y)
{
    Settle();
    InputQueue& input = frame.ui.input;
    // The move is queued ahead of the button, so the interface handles the click at the position
    // where it happened.
    input.Push(InputEvent{EInputEvent::Move, 0, false, static_cast<float>(x), static_cast<float>(y)});
    input.Push(InputEvent{EInputEvent::Button, button, action == GLFW_PRESS});
    // Other buttons reach the map only while it is hovered and leave the drag state alone.
    if (button != GLFW_MOUSE_BUTTON_LEFT)
    {
        if (frame.mapHovered)
            frame.mapView.OnMouseButton(window, button, action, mods);
        return;
    }
    if (action == GLFW_PRESS)
    {
        // A press on a selection corner is the corner's alone: the map gets neither it nor its
        // release, so the drag does not pan it.
        frame.mouseDragging =
            frame.mapHovered && frame.ui.mapWindow.CornerAt(static_cast<float>(x), static_cast<float>(y)) < 0;
        if (frame.mouseDragging)
            frame.mapView.OnMouseButton(window, button, action, mods);
        return;
    }
    // The release follows the drag flag and not the hover state: a map that got the press also
    // gets the release when the pointer has left it meanwhile.
    if (frame.mouseDragging)
        frame.mapView.OnMouseButton(window, button, action, mods);
    frame.mouseDragging = false;
}

void WindowContext::OnCursorPos(GLFWwindow* window, double x, double y)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->Settle();
    FrameContext& frame = context->frame;
    frame.ui.input.Push(InputEvent{EInputEvent::Move, 0, false, static_cast<float>(x), static_cast<float>(y)});
    // Both conditions are needed: a plain hover does not reach the map, and a drag that leaves it
    // pauses until the pointer returns.
    if (frame.mapHovered && frame.mouseDragging)
        frame.mapView.OnCursorMove(window);
}

void WindowContext::OnScroll(GLFWwindow* window, double xOffset, double yOffset)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->Settle();
    // A wheel event carries the scroll offsets in the fields that hold the position in a move
    // event.
    context->frame.ui.input.Push(
        InputEvent{EInputEvent::Wheel, 0, false, static_cast<float>(xOffset), static_cast<float>(yOffset)});
    if (context->frame.mapHovered)
        context->frame.mapView.OnScroll(window, xOffset, yOffset);
}

void WindowContext::OnKey(GLFWwindow* window, int key, int, int action, int mods)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->Settle();
    // This queue receives repeats as well, unlike the input queue below.
    context->frame.ui.keyEvents.Push(KeyEvent{key, action, mods});
    // Dear ImGui repeats a held key itself.
    if (action != GLFW_REPEAT)
        context->frame.ui.input.Push(InputEvent{EInputEvent::Key, key, action == GLFW_PRESS});
}

void WindowContext::OnChar(GLFWwindow* window, unsigned int codepoint)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->Settle();
    // The code point travels in the field that holds the button or key in other events.
    context->frame.ui.input.Push(InputEvent{EInputEvent::Character, static_cast<int>(codepoint)});
}

void WindowContext::OnFocus(GLFWwindow* window, int focused)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->Settle();
    // Releases that happen elsewhere never reach this window.
    if (!focused)
        context->frame.ui.input.Push(InputEvent{EInputEvent::FocusLost});
}

void WindowContext::OnFramebufferSize(GLFWwindow* window, int width, int)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->Settle();
    int windowWidth = 0;
    int windowHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    // The ratio comes from the width alone. A window reported without width, as when minimised,
    // keeps its last ratio, which also avoids a division by zero.
    if (windowWidth > 0)
        context->frame.pixelRatio = static_cast<float>(width) / static_cast<float>(windowWidth);
}

void WindowContext::OnFileDrop(GLFWwindow* window, int count, const char** paths)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->Settle();
    // GLFW owns the path strings and keeps them only until this callback returns, so they must be
    // read or copied during the call.
    context->frame.ui.OpenDroppedFiles(context->frame, count, paths);
}
