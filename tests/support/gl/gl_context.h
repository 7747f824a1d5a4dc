#pragma once

#include "render/gl/gl.h"
#include "render/gl/render_state.h"
#include "render/gl/texture.h"

#include <cstdint>
#include <string>
#include <vector>

// A headless OpenGL core-profile context (forward-compatible, 3.3, else 3.2) on EGL without any
// window system: the surfaceless platform, or the default display with surfaceless contexts.
// Create makes it current on the calling thread and resolves the loader's entry points. One at
// a time, besides contexts of its share group made with CreateShared for other threads. Destroy leaves the EGL display initialised for the next context: terminating it
// unloads the driver, whose exit-time allocations would then show up as leaks of unknown origin.
class HeadlessGlContext
{
public:
    HeadlessGlContext() = default;
    ~HeadlessGlContext() { Destroy(); }
    HeadlessGlContext(const HeadlessGlContext&) = delete;
    HeadlessGlContext& operator=(const HeadlessGlContext&) = delete;

    // False with the reason in GetError when no context could be made.
    [[nodiscard]] bool Create();
    // A context of share's share group (share made with Create), current nowhere yet: for another
    // thread, which makes it current there (MakeCurrent) and lets it go (ReleaseCurrent) before
    // it is destroyed on any thread.
    [[nodiscard]] bool CreateShared(const HeadlessGlContext& share);
    bool MakeCurrent();
    void ReleaseCurrent();
    void Destroy();
    bool IsCreated() const { return context != nullptr; }
    const std::string& GetError() const { return error; }
    // GL_RENDERER and GL_VERSION of the context, for failure messages.
    std::string Describe() const;

private:
    bool Fail(const std::string& reason);

    void* display = nullptr;
    void* context = nullptr;
    void* configuration = nullptr;
    // Made by CreateShared.
    bool shared = false;
    std::string error;
};

// KeepGlDriversLoaded (render/gl/gl.h) keeps the GL drivers loaded until the process exits.

// Level 0 of a texture read back as RGBA, bottom row first (GL's row order).
std::vector<float> ReadTextureFloats(RenderState& renderState, const Texture& texture);
std::vector<uint8_t> ReadTextureBytes(RenderState& renderState, const Texture& texture);
