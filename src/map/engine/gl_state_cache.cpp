/*
 * Each setter passes the wanted value to its Cached record and calls GL only when the record is
 * unknown or differs, so a state changed behind the cache must be followed by invalidate. Names
 * released elsewhere gather in queues under one mutex until flushDeletions empties them on the
 * thread that owns the context. Loss of a context takes another path: resetForNewContext forgets
 * states, shaders and queued names without deleting anything. The off-screen target is built and
 * destroyed with direct GL calls.
 */
#include "map/engine/gl_state_cache.h"

namespace MapEngine
{

namespace
{
// Called only after a record has reported a change, so it does no comparison of its own.
void setCapability(GLenum capability, bool enabled)
{
    if (enabled)
        glEnable(capability);
    else
        glDisable(capability);
}
} // namespace

GLStateCache::~GLStateCache()
{
    // Names queued since the last flush get their final chance here, while the context is still
    // current.
    flushDeletions();
    for (auto& entry : vertexShaders)
        glDeleteShader(entry.second);
    // A source that failed to compile is stored as 0, which glDeleteShader ignores, so the loops
    // need no test.
    for (auto& entry : fragmentShaders)
        glDeleteShader(entry.second);
    deleteOffscreenTarget();
}

void GLStateCache::setBlending(bool enabled)
{
    if (blending.change(enabled))
        setCapability(GL_BLEND, enabled);
}

void GLStateCache::setCulling(bool enabled)
{
    if (culling.change(enabled))
        setCapability(GL_CULL_FACE, enabled);
}

// The mask also governs glClear: with depth writes off, clearing the depth buffer has no effect.
void GLStateCache::setDepthMask(bool enabled)
{
    if (depthMask.change(enabled))
        glDepthMask(enabled ? GL_TRUE : GL_FALSE);
}

void GLStateCache::setDepthTest(bool enabled)
{
    if (depthTest.change(enabled))
        setCapability(GL_DEPTH_TEST, enabled);
}

// The two factors are compared as a pair, so a change in either one sends both again.
void GLStateCache::setBlendFunc(GLenum source, GLenum destination)
{
    if (blendFunc.change(source, destination))
        glBlendFunc(source, destination);
}

// Like the depth mask, this also limits which channels glClear writes.
void GLStateCache::setColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a)
{
    if (colorMask.change(r, g, b, a))
        glColorMask(r, g, b, a);
}

void GLStateCache::setCullFace(GLenum mode)
{
    if (cullFace.change(mode))
        glCullFace(mode);
}

void GLStateCache::bindVertexBuffer(GLuint buffer)
{
    if (vertexBuffer.change(buffer))
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
}

void GLStateCache::bindIndexBuffer(GLuint buffer)
{
    if (indexBuffer.change(buffer))
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
}

void GLStateCache::useProgram(GLuint name)
{
    if (program.change(name))
        glUseProgram(name);
}

void GLStateCache::setClearColor(float r, float g, float b, float a)
{
    // NaN never compares equal, so such a colour always reaches GL.
    if (clearColor.change(r, g, b, a))
        glClearColor(r, g, b, a);
}

// Only one (target, texture) pair is remembered, that of the active unit. Binding texture 5 to
// unit 0 and then to unit 1 must reach GL twice; the pair alone would look unchanged the second
// time.
void GLStateCache::bindTexture(GLuint texture, GLuint unit, GLenum target)
{
    if (activeUnit.change(unit))
    {
        // This has to precede the comparison below, which would otherwise judge the new unit by
        // what the previous one held.
        textureBinding.known = false;
        glActiveTexture(GL_TEXTURE0 + unit);
    }
    if (textureBinding.change(target, texture))
        glBindTexture(target, texture);
}

// GL_FRAMEBUFFER sets the draw and the read binding together, so one record covers both.
void GLStateCache::bindFramebuffer(GLuint name)
{
    if (framebuffer.change(name))
        glBindFramebuffer(GL_FRAMEBUFFER, name);
}

void GLStateCache::setViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    if (viewport.change(x, y, width, height))
        glViewport(x, y, width, height);
}

// In GL the index buffer binding belongs to the bound vertex array, so it can change without
// bindIndexBuffer being called.
void GLStateCache::forgetIndexBuffer(GLuint buffer)
{
    // The known flag is tested first because an unset record also holds 0, which says nothing
    // about GL.
    if (indexBuffer.known && std::get<0>(indexBuffer.value) == buffer)
        indexBuffer.known = false;
}

// Only the flags are cleared; the old values stay but are ignored, so the next call of each setter
// reaches GL even with the same value.
void GLStateCache::invalidate()
{
    blending.known = false;
    culling.known = false;
    depthMask.known = false;
    depthTest.known = false;
    blendFunc.known = false;
    colorMask.known = false;
    cullFace.known = false;
    vertexBuffer.known = false;
    indexBuffer.known = false;
    program.known = false;
    clearColor.known = false;
    textureBinding.known = false;
    activeUnit.known = false;
    framebuffer.known = false;
    viewport.known = false;
    // These three states have no record and no setter here, so they are put in force at once
    // instead of at a next use.
    glDepthFunc(GL_LESS);
    glClearDepth(1.0);
    glDepthRange(0.0, 1.0);
}

// Names from a lost context must not be deleted in its successor, where the same numbers may
// denote new objects.
void GLStateCache::forgetResources()
{
    fragmentShaders.clear();
    vertexShaders.clear();
    // The shader maps belong to the main thread, but other threads may be appending to the queues
    // at this moment.
    std::lock_guard<std::mutex> lock(deletionLock);
    vertexArrayQueue.clear();
    bufferQueue.clear();
    textureQueue.clear();
    programQueue.clear();
    framebufferQueue.clear();
}

void GLStateCache::resetForNewContext()
{
    invalidate();
    forgetResources();
}

// The lock is held through the GL calls, so a thread that queues a name meanwhile waits until the
// flush ends. Empty queues cost no GL call.
void GLStateCache::flushDeletions()
{
    std::lock_guard<std::mutex> lock(deletionLock);
    if (!vertexArrayQueue.empty())
    {
        glDeleteVertexArrays(GLsizei(vertexArrayQueue.size()), vertexArrayQueue.data());
        vertexArrayQueue.clear();
    }
    if (!textureQueue.empty())
    {
        glDeleteTextures(GLsizei(textureQueue.size()), textureQueue.data());
        textureQueue.clear();
    }
    if (!bufferQueue.empty())
    {
        // Zeros in the list are ignored by GL; a mesh without indices queues one for its index
        // buffer.
        glDeleteBuffers(GLsizei(bufferQueue.size()), bufferQueue.data());
        bufferQueue.clear();
    }
    if (!framebufferQueue.empty())
    {
        glDeleteFramebuffers(GLsizei(framebufferQueue.size()), framebufferQueue.data());
        framebufferQueue.clear();
    }
    if (!programQueue.empty())
    {
        // A program deleted while in use lives on until unbound, and whoever restores the binding
        // afterwards (the interface's drawing does) would name a program that is gone.
        glUseProgram(0);
        // Called for its store alone: the record must agree with the direct call above, or a later
        // useProgram could be skipped wrongly.
        program.change(0u);
        for (GLuint name : programQueue)
            glDeleteProgram(name);
        programQueue.clear();
    }
}

// The names are copied, so the caller's array may be a local one. A count of 0 adds nothing.
void GLStateCache::queueVertexArrayDeletion(size_t count, const GLuint* names)
{
    std::lock_guard<std::mutex> lock(deletionLock);
    vertexArrayQueue.insert(vertexArrayQueue.end(), names, names + count);
}

void GLStateCache::queueBufferDeletion(size_t count, const GLuint* names)
{
    std::lock_guard<std::mutex> lock(deletionLock);
    bufferQueue.insert(bufferQueue.end(), names, names + count);
}

void GLStateCache::queueTextureDeletion(GLuint name)
{
    std::lock_guard<std::mutex> lock(deletionLock);
    textureQueue.push_back(name);
}

void GLStateCache::queueProgramDeletion(GLuint name)
{
    std::lock_guard<std::mutex> lock(deletionLock);
    programQueue.push_back(name);
}

// A zero name means the object was not created. Resetting the names afterwards makes a second call
// do nothing, which the destructor relies on when no target was ever made.
void GLStateCache::deleteOffscreenTarget()
{
    if (targetFramebuffer != 0)
        glDeleteFramebuffers(1, &targetFramebuffer);
    if (targetColorTexture != 0)
        glDeleteTextures(1, &targetColorTexture);
    if (targetDepthBuffer != 0)
        glDeleteRenderbuffers(1, &targetDepthBuffer);
    targetFramebuffer = 0;
    targetColorTexture = 0;
    targetDepthBuffer = 0;
}

void GLStateCache::resizeOffscreenTarget(int width, int height)
{
    // The fraction is dropped: a width of 333 at scale 1.5 gives 499.5 and so 499 pixels.
    const int targetWidth = int(float(width) * pixelScale);
    const int targetHeight = int(float(height) * pixelScale);

    deleteOffscreenTarget();

    glGenFramebuffers(1, &targetFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);

    glGenTextures(1, &targetColorTexture);
    glBindTexture(GL_TEXTURE_2D, targetColorTexture);
    // The null pointer reserves storage without filling it; the clear below gives it defined
    // contents.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, targetWidth, targetHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // GL's default minifying filter reads mipmaps. Only level 0 exists here, so without this line
    // the texture would be incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetColorTexture, 0);

    glGenRenderbuffers(1, &targetDepthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, targetDepthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, targetWidth, targetHeight);
    // Colour and depth storage share one size, computed once above, so both attachments cover the
    // same pixels.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, targetDepthBuffer);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace MapEngine
