#include "ui/state/tracer_context.h"

#include "core/log.h"
#include "render/gl/gl.h"

#include <GLFW/glfw3.h>

namespace
{
// A hidden window of its own whose context comes from that API (GLFW_EGL_CONTEXT_API: another
// display to the GL than the window's, and so, on a software rasteriser, threads of its own),
// sharing share's objects when given.
GLFWwindow* CreateHiddenWindow(GLFWwindow* share, int contextApi)
{
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, contextApi);
    GLFWwindow* created = glfwCreateWindow(1, 1, "", nullptr, share);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_NATIVE_CONTEXT_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    return created;
}
} // namespace

bool TracerContext::Open(GLFWwindow* mainWindow)
{
    window = mainWindow;
    // A window whose own context already comes from EGL would share a display with the tracer's.
    if (!window || glfwGetWindowAttrib(window, GLFW_CONTEXT_CREATION_API) == GLFW_EGL_CONTEXT_API)
        return false;
    own = CreateHiddenWindow(nullptr, GLFW_EGL_CONTEXT_API);
    if (!own)
    {
        LOG_WARNING("No GL context of the path tracer's own: it draws with the window's\n");
        return false;
    }
    // The context loaded the EGL driver, which a leak check at exit would otherwise find unloaded.
    KeepGlDriversLoaded();
    // Its state cache starts from the new context's defaults; the window's stays current.
    ownState.ExpectContext(own, [](const void* context) { return glfwGetCurrentContext() == context; });
    {
        Scope scope(*this);
        ownState.Reset();
    }
    ownState.SetCaching(true);
    return true;
}

GLFWwindow* TracerContext::OpenShared() const
{
    if (own)
        return CreateHiddenWindow(own, GLFW_EGL_CONTEXT_API);
    return window ? CreateHiddenWindow(window, GLFW_NATIVE_CONTEXT_API) : nullptr;
}

void TracerContext::Close()
{
    if (own)
    {
        glfwDestroyWindow(own);
        own = nullptr;
        ownState.ExpectContext(nullptr, nullptr);
        if (window)
            glfwMakeContextCurrent(window);
    }
    window = nullptr;
}

TracerContext::Scope::Scope(TracerContext& tracer) : context(tracer)
{
    if (context.own && context.depth++ == 0)
        glfwMakeContextCurrent(context.own);
}

TracerContext::Scope::~Scope()
{
    if (context.own && --context.depth == 0)
        glfwMakeContextCurrent(context.window);
}
