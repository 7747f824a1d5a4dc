#pragma once

#include "render/gl/render_state.h"

struct GLFWwindow;

// The GL context the path tracer draws with. Where the window system gives one, it is a context of
// its own on another display (a hidden window whose context comes from EGL, beside the window's
// from GLX): a software rasteriser then traces on threads of its own, so that the window's drawing
// never waits behind a piece of the render, nor the render behind the window. Elsewhere it is the
// window's own context. The tracer's calls run while its context is current (Scope); the window's
// is current otherwise. Neither context sees the other's objects: the window shows the render
// through ViewportImage. Main thread only.
//
//     tracer.Open(window);     // once the window's context is current
//     { TracerContext::Scope scope(tracer); renderer.Step(pipeline, tracer.State(), input); }
//     tracer.Close();          // once every object of the tracer's context is released
class TracerContext
{
public:
    // windowState is the state cache of the window's context, the tracer's own until Open finds it
    // a context of its own.
    explicit TracerContext(RenderState& windowState) : windowState(windowState) {}
    TracerContext(const TracerContext&) = delete;
    TracerContext& operator=(const TracerContext&) = delete;

    // Makes the tracer a context of its own beside the window's; false, logged, when the window
    // system has none to give (the window's context serves then). The window's context stays
    // current.
    bool Open(GLFWwindow* window);
    // A hidden window whose context shares the tracer's objects, for another thread (the scene
    // uploader); null when none can be made. The caller destroys it before Close.
    GLFWwindow* OpenShared() const;
    void Close();

    // The tracer has a context of its own.
    bool Separate() const { return own != nullptr; }
    // The state cache of the tracer's context.
    RenderState& State() { return own ? ownState : windowState; }

    // Makes the tracer's context current for its life, then the window's again. Scopes nest; with
    // no context of its own they do nothing.
    class Scope
    {
    public:
        explicit Scope(TracerContext& context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TracerContext& context;
    };

private:
    RenderState& windowState;
    GLFWwindow* window = nullptr;
    GLFWwindow* own = nullptr;
    RenderState ownState;
    int depth = 0;
};
