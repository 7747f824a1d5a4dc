/*
 * Records the GL calls of interest made while a watcher object is in scope, by replacing glad's
 * global function pointers with small functions that note the call and then forward it to the
 * saved original. The replacements have no object of their own, so they find the watcher and its
 * lists through one static pointer. The destructor puts the originals back. The names are kept in
 * call order, so a test can compare the whole sequence once it is joined into one string.
 */
#pragma once

#include "render/gl/render_pipeline.h"

#include <glad/gl.h>

#include <cstddef>
#include <string>
#include <vector>

// While it lives, notes the GL calls by which a step could make its thread wait for the GL: each
// draw, by the program it draws with ("trace", "guides", else "draw"), reads of pixels ("read"),
// maps of a buffer ("map"), finishes ("finish"), waits for a fence longer than a look ("wait"),
// and the fences set ("fence"); and counts the bytes of float RGBA pixels read and the maps.
class GlCalls
{
public:
    explicit GlCalls(const RenderPipeline& watched)
    {
        // Set before any pointer is replaced, since each replacement reaches its object through
        // Self(). Only one watcher may live at a time: a second would save the first one's
        // replacements as its originals, and these would then call themselves without end.
        Self() = this;
        pipeline = &watched;
        drawArrays = glad_glDrawArrays;
        readPixels = glad_glReadPixels;
        mapBufferRange = glad_glMapBufferRange;
        finish = glad_glFinish;
        clientWaitSync = glad_glClientWaitSync;
        fenceSync = glad_glFenceSync;
        // The unary plus turns a lambda without captures into the plain function pointer that
        // glad's variable holds.
        glad_glDrawArrays = +[](GLenum mode, GLint first, GLsizei count) {
            GLint program = 0;
            glad_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            const GLuint used = static_cast<GLuint>(program);
            const RenderPipeline& watched = *Self()->pipeline;
            // The handles are read from the pipeline at each draw, so shaders built again after
            // the watcher was made are still told apart.
            Self()->calls.push_back(used == watched.pathTraceShader.program ? "trace"
                                    : used == watched.guideShader.program   ? "guides"
                                                                            : "draw");
            Self()->drawArrays(mode, first, count);
        };
        glad_glReadPixels =
            +[](GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels) {
                Self()->calls.push_back("read");
                // A 32 by 32 read adds 32 * 32 * 4 * 4 = 16384 bytes. Reads in other formats are
                // noted in the list but add nothing here.
                if (format == GL_RGBA && type == GL_FLOAT)
                    Self()->bytesRead += static_cast<size_t>(width) * static_cast<size_t>(height) * 4 * sizeof(float);
                Self()->readPixels(x, y, width, height, format, type, pixels);
            };
        glad_glMapBufferRange = +[](GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
            Self()->calls.push_back("map");
            ++Self()->maps;
            return Self()->mapBufferRange(target, offset, length, access);
        };
        glad_glFinish = +[] {
            Self()->calls.push_back("finish");
            Self()->finish();
        };
        glad_glClientWaitSync = +[](GLsync sync, GLbitfield flags, GLuint64 timeout) {
            // A zero timeout returns at once and cannot hold up the thread, so it leaves no entry.
            if (timeout > 0)
                Self()->calls.push_back("wait");
            return Self()->clientWaitSync(sync, flags, timeout);
        };
        glad_glFenceSync = +[](GLenum condition, GLbitfield flags) {
            Self()->calls.push_back("fence");
            return Self()->fenceSync(condition, flags);
        };
    }
    ~GlCalls()
    {
        glad_glDrawArrays = drawArrays;
        glad_glReadPixels = readPixels;
        glad_glMapBufferRange = mapBufferRange;
        glad_glFinish = finish;
        glad_glClientWaitSync = clientWaitSync;
        glad_glFenceSync = fenceSync;
        Self() = nullptr;
    }
    // A copy's destructor would restore the pointers and clear Self() while the first object still
    // expects to be watching.
    GlCalls(const GlCalls&) = delete;
    GlCalls& operator=(const GlCalls&) = delete;

    std::vector<std::string> calls;
    size_t bytesRead = 0;
    int maps = 0;

private:
    static GlCalls*& Self()
    {
        static GlCalls* self = nullptr;
        return self;
    }
    // Not owned: the pipeline must outlive the watcher's last draw.
    const RenderPipeline* pipeline = nullptr;
    PFNGLDRAWARRAYSPROC drawArrays = nullptr;
    PFNGLREADPIXELSPROC readPixels = nullptr;
    PFNGLMAPBUFFERRANGEPROC mapBufferRange = nullptr;
    PFNGLFINISHPROC finish = nullptr;
    PFNGLCLIENTWAITSYNCPROC clientWaitSync = nullptr;
    PFNGLFENCESYNCPROC fenceSync = nullptr;
};

// Puts a space before each entry but the first: "trace" and "fence" give "trace fence", and an
// empty list gives an empty string.
inline std::string Joined(const std::vector<std::string>& calls)
{
    std::string text;
    for (const std::string& call : calls)
        text += (text.empty() ? "" : " ") + call;
    return text;
}
