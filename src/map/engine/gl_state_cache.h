#pragma once

#include "map/engine/gl.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace MapEngine
{

// The map engine's single keeper of GL state: remembers the last value of each listed state and
// skips calls that would set the value already in force; collects GL names released on any
// thread and deletes them on the main thread at the next flushDeletions; holds the compiled-shader
// caches; owns the off-screen target (framebuffer, RGBA colour texture, 16-bit depth buffer).
// Threads: everything runs on the main thread with the engine's context current, except the four
// queue operations, which any thread may call (they lock the deletion queues for the append only).
// The destructor needs the context current and must run after every object that can still queue
// into this cache is gone.
class GLStateCache
{
public:
    GLStateCache() = default;
    ~GLStateCache();
    GLStateCache(const GLStateCache&) = delete;
    GLStateCache& operator=(const GLStateCache&) = delete;

    // Source text to shader name; 0 records a source that failed to compile.
    std::unordered_map<std::string, GLuint> fragmentShaders;
    std::unordered_map<std::string, GLuint> vertexShaders;
    // Seconds of the scene's clock, written before each frame; never read by the cache itself.
    float sceneTime = 0.0f;

    void setBlending(bool enabled);
    void setCulling(bool enabled);
    void setDepthMask(bool enabled);
    void setDepthTest(bool enabled);
    void setBlendFunc(GLenum source, GLenum destination);
    void setColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a);
    void setCullFace(GLenum mode);
    void bindVertexBuffer(GLuint buffer);
    void bindIndexBuffer(GLuint buffer);
    void useProgram(GLuint program);
    void setClearColor(float r, float g, float b, float a);
    // Activates the unit first (which forgets the binding), then binds texture to target on it.
    void bindTexture(GLuint texture, GLuint unit, GLenum target);
    void bindFramebuffer(GLuint framebuffer);
    void setViewport(GLint x, GLint y, GLsizei width, GLsizei height);
    // Forgets the remembered index buffer when it is this one, so the next bind is issued again.
    void forgetIndexBuffer(GLuint buffer);

    // Units for the styles' textures: after resetTextureUnit the first unit handed out is 1.
    int nextTextureUnit() { return ++textureUnit; }
    void releaseTextureUnit() { --textureUnit; }
    void resetTextureUnit() { textureUnit = 0; }
    int currentTextureUnit() const { return textureUnit; }

    // Marks every state unknown and sets depth function, clear depth and depth range directly.
    void invalidate();
    // Drops the shader caches and the queued names without GL calls (their context is gone).
    void forgetResources();
    void resetForNewContext();
    // Deletes every queued name: one call per kind, programs one call each.
    void flushDeletions();

    // Any thread.
    void queueVertexArrayDeletion(size_t count, const GLuint* names);
    void queueBufferDeletion(size_t count, const GLuint* names);
    void queueTextureDeletion(GLuint name);
    void queueProgramDeletion(GLuint name);

    // Takes effect at the next resizeOffscreenTarget.
    void setPixelScale(float scale) { pixelScale = scale; }
    float getPixelScale() const { return pixelScale; }
    // Re-creates the target at width x height times the pixel scale (truncated), every call.
    void resizeOffscreenTarget(int width, int height);
    GLuint offscreenFramebuffer() const { return targetFramebuffer; }
    GLuint offscreenColorTexture() const { return targetColorTexture; }

private:
    template <typename... T>
    struct Cached
    {
        bool known = false;
        std::tuple<T...> value{};

        // True (and stored) when the call must reach GL.
        bool change(T... next)
        {
            std::tuple<T...> candidate(next...);
            if (known && value == candidate)
                return false;
            value = candidate;
            known = true;
            return true;
        }
    };

    void deleteOffscreenTarget();

    std::mutex deletionLock;
    std::vector<GLuint> vertexArrayQueue;
    std::vector<GLuint> bufferQueue;
    std::vector<GLuint> textureQueue;
    std::vector<GLuint> programQueue;
    std::vector<GLuint> framebufferQueue;

    int textureUnit = 0;

    Cached<bool> blending;
    Cached<bool> culling;
    Cached<bool> depthMask;
    Cached<bool> depthTest;
    Cached<GLenum, GLenum> blendFunc;
    Cached<GLboolean, GLboolean, GLboolean, GLboolean> colorMask;
    Cached<GLenum> cullFace;
    Cached<GLuint> vertexBuffer;
    Cached<GLuint> indexBuffer;
    Cached<GLuint> program;
    Cached<float, float, float, float> clearColor;
    Cached<GLenum, GLuint> textureBinding;
    Cached<GLuint> activeUnit;
    Cached<GLuint> framebuffer;
    Cached<GLint, GLint, GLsizei, GLsizei> viewport;

    float pixelScale = 1.0f;
    GLuint targetFramebuffer = 0;
    GLuint targetColorTexture = 0;
    GLuint targetDepthBuffer = 0;
};

} // namespace MapEngine
