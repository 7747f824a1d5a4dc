/*
 * Gives test code an OpenGL core context on EGL with no window and reads textures back for
 * inspection. Create opens a display, picks a configuration, makes the context current and then
 * loads the GL entry points. CreateShared borrows the display and configuration of a context that
 * already exists, so that one must be created first. Failures of both go through Fail, which keeps
 * the reason and tears down what was set up. The texture readers at the end need a current context
 * with its entry points loaded.
 */
#include "support/gl/gl_context.h"

#include "render/gl/gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <vector>

namespace
{
// Matches whole names in the space-separated list, since one extension's name may begin another's.
// Looking for EGL_KHR_image in "EGL_KHR_image_base EGL_KHR_image", the first hit is followed by
// '_' and passed over, and the second ends the list and counts. A null list, which EGL gives when
// a query fails, holds nothing.
bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name))
    {
        bool starts = at == list || at[-1] == ' ';
        bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

// eglGetError reports on the thread's latest EGL call only, so this must run before any other EGL
// call, clean-up included.
std::string EglErrorText(const char* what)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%s failed with EGL error 0x%04X", what, static_cast<unsigned>(eglGetError()));
    return text;
}

// Tries the surfaceless platform first, then the default display. Each failure adds to why, joined
// by "; ", so the final message covers both attempts.
EGLDisplay OpenDisplay(std::string& why)
{
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
        {
            EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr))
                return display;
            why = EglErrorText("the surfaceless platform display");
        }
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    {
        why += (why.empty() ? "" : "; ") + EglErrorText("the default display");
        return EGL_NO_DISPLAY;
    }
    if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
    {
        eglTerminate(display);
        why += (why.empty() ? "" : "; ") + std::string("the default display has no surfaceless contexts");
        return EGL_NO_DISPLAY;
    }
    return display;
}
} // namespace

namespace
{
EGLContext CreateCoreContext(EGLDisplay display, EGLConfig config, EGLContext share)
{
    const EGLint minors[] = {3, 2};
    for (EGLint minor : minors)
    {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     3,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                                     EGL_TRUE,
                                     EGL_NONE};
        EGLContext context = eglCreateContext(display, config, share, attributes);
        if (context != EGL_NO_CONTEXT)
            return context;
    }
    return EGL_NO_CONTEXT;
}
} // namespace

bool HeadlessGlContext::CreateShared(const HeadlessGlContext& share)
{
    Destroy();
    error.clear();
    if (!share.context)
        return Fail("No context to share with");
    display = share.display;
    configuration = share.configuration;
    context = CreateCoreContext(display, configuration, static_cast<EGLContext>(share.context));
    if (context == EGL_NO_CONTEXT)
    {
        // IsCreated, MakeCurrent and Destroy test the member against null, so EGL's own "no
        // context" value is turned into null.
        context = nullptr;
        return Fail(EglErrorText("eglCreateContext sharing a context"));
    }
    shared = true;
    return true;
}

bool HeadlessGlContext::MakeCurrent()
{
    return context && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context));
}

void HeadlessGlContext::ReleaseCurrent()
{
    if (!display)
        return;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglReleaseThread();
}

bool HeadlessGlContext::Fail(const std::string& reason)
{
    // The reason is stored before Destroy, which leaves error alone, so GetError still has it
    // afterwards.
    error = reason;
    Destroy();
    return false;
}

bool HeadlessGlContext::Create()
{
    Destroy();
    error.clear();

    std::string why;
    EGLDisplay eglDisplay = OpenDisplay(why);
    if (eglDisplay == EGL_NO_DISPLAY)
        return Fail("No EGL display: " + why);
    display = eglDisplay;

    // The bound API is per thread and starts as OpenGL ES; eglCreateContext makes a context for
    // whichever is bound. CreateShared does not bind it, so it relies on a thread where this
    // binding holds.
    if (!eglBindAPI(EGL_OPENGL_API))
        return Fail(EglErrorText("eglBindAPI(EGL_OPENGL_API)"));

    const char* extensions = eglQueryString(eglDisplay, EGL_EXTENSIONS);
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!HasExtension(extensions, "EGL_KHR_no_config_context"))
    {
        const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                           EGL_NONE};
        EGLint found = 0;
        // eglChooseConfig can succeed with no match, hence the check of found as well.
        if (!eglChooseConfig(eglDisplay, configAttributes, &config, 1, &found) || found < 1)
            return Fail("No EGL configuration renders OpenGL");
    }

    configuration = config;
    context = CreateCoreContext(eglDisplay, config, EGL_NO_CONTEXT);
    if (context == EGL_NO_CONTEXT)
    {
        context = nullptr;
        return Fail(EglErrorText("eglCreateContext for OpenGL 3.2+ core"));
    }
    if (!eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context)))
        return Fail(EglErrorText("eglMakeCurrent without a surface"));
    if (!LoadGlFunctions(eglGetProcAddress))
        return Fail("The OpenGL entry points could not be loaded");
    return true;
}

// Does nothing without a display, so repeated calls are harmless. An unshared context is released
// before it is destroyed, because EGL puts off deleting a context that is still current.
void HeadlessGlContext::Destroy()
{
    if (!display)
        return;
    // A shared context is current on its own thread, if anywhere: this thread's stays.
    if (!shared)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context)
        eglDestroyContext(display, static_cast<EGLContext>(context));
    if (!shared)
        eglReleaseThread();
    context = nullptr;
    display = nullptr;
    shared = false;
}

std::string HeadlessGlContext::Describe() const
{
    if (!context || !glGetString)
        return "no context";
    auto text = [](GLenum name) {
        const GLubyte* value = glGetString(name);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string("?");
    };
    return text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION);
}

namespace
{
template <typename T>
std::vector<T> ReadTexture(RenderState& renderState, const Texture& texture, GLenum type)
{
    // Four components a pixel: a 4 by 4 texture gives 64 values. A negative size counts as 0
    // instead of wrapping to a huge unsigned number.
    size_t count = static_cast<size_t>(texture.desc.width > 0 ? texture.desc.width : 0) *
                   static_cast<size_t>(texture.desc.height > 0 ? texture.desc.height : 0) * 4;
    std::vector<T> pixels(count);
    if (count == 0)
        return pixels;
    // The software rasteriser's texture read does not wait for blended draws into the texture that
    // are still queued (the accumulation's): the GL's work is finished first.
    GL_CHECK(glFinish());
    texture.Bind(renderState, 0);
    // Rows must follow each other without padding to fit the vector: three RGBA byte pixels take
    // 12 bytes, which an alignment of 8 would stretch to 16. The setting stays at 1 afterwards.
    GL_CHECK(glPixelStorei(GL_PACK_ALIGNMENT, 1));
    GL_CHECK(glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, pixels.data()));
    return pixels;
}
} // namespace

std::vector<float> ReadTextureFloats(RenderState& renderState, const Texture& texture)
{
    return ReadTexture<float>(renderState, texture, GL_FLOAT);
}

std::vector<uint8_t> ReadTextureBytes(RenderState& renderState, const Texture& texture)
{
    // Reading as bytes clamps float texels to 0..1 and scales them to 0..255, so 2.0 and 1.0 both
    // come back as 255; ReadTextureFloats keeps them apart.
    return ReadTexture<uint8_t>(renderState, texture, GL_UNSIGNED_BYTE);
}
