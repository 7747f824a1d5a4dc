#pragma once

#include "core/log.h"

#include <glad/gl.h>

// Name of a GL error code as logged by GL_CHECK ("unknown error" for codes without one).
const char* GlErrorName(GLenum error);

// Resolves the GL entry points through the given address lookup (glfwGetProcAddress,
// eglGetProcAddress); needs a current context. Logs and returns false when that fails.
[[nodiscard]] bool LoadGlFunctions(GLADloadfunc loader);

// Keeps Mesa's driver and dispatch libraries loaded until the process exits, once a context has
// loaded them. Closing the last display unloads them, and the state they hold then looks leaked to
// the leak checker with no module to name; kept loaded, it stays reachable. Marks what is loaded;
// loads nothing.
void KeepGlDriversLoaded();

// A broken context can report the same error for ever; the drain gives up after this many.
constexpr int kMaxGlErrorsPerCheck = 64;

// Drains the error queue after the call at file:line whose source text is callText; true when it
// was empty.
inline bool GlCheckErrors(const char* file, int line, const char* callText)
{
    for (int i = 0; i < kMaxGlErrorsPerCheck; ++i)
    {
        GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            return i == 0;
        LOG_ERROR("OpenGL error %s, at %s:%i - for %s\n", GlErrorName(error), file, line, callText);
    }
    return false;
}

// Empties the error queue unlogged, so that the next check sees only the errors of what follows.
inline void DiscardGlErrors()
{
    for (int i = 0; i < kMaxGlErrorsPerCheck && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

// Runs one GL call, then logs every error GL has queued, whoever caused it; work goes on.
#define GL_CHECK(call)                            \
    do                                            \
    {                                             \
        call;                                     \
        GlCheckErrors(__FILE__, __LINE__, #call); \
    } while (0)

// GL_CHECK as an expression: true when no error was queued, for a call whose failure the caller
// must see (an upload the GL cannot hold answers GL_OUT_OF_MEMORY).
#define GL_CHECKED(call) ((call), GlCheckErrors(__FILE__, __LINE__, #call))
