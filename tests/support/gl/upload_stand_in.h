#pragma once

#include "render/gl/gl.h"

#include <atomic>
#include <functional>

// While it lives, the GL's upload calls (glTexImage2D, glTexSubImage2D, glTexBuffer, glBufferData
// and glBufferSubData) go through it, on every thread and context, numbered from 1 in the order
// they are made. The call numbered failAt does not reach the GL: the next glGetError on that thread
// answers GL_OUT_OF_MEMORY instead, as a GL without the memory for the call does. beforeCopy, when
// set, runs on the copying thread before each glBufferSubData reaches the GL, with the bytes it
// reads. One at a time; set beforeCopy before the calls it should see.
class GlUploadStandIn
{
public:
    GlUploadStandIn()
    {
        Self() = this;
        Swap(
            glad_glGetError, original.getError, +[]() -> GLenum {
                if (OutOfMemory())
                {
                    OutOfMemory() = false;
                    return GL_OUT_OF_MEMORY;
                }
                return Self()->original.getError();
            });
        Swap(
            glad_glTexImage2D, original.texImage2D,
            +[](GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
                GLenum format, GLenum type, const void* data) {
                if (!Refused())
                    Self()->original.texImage2D(target, level, internalFormat, width, height, border, format, type,
                                                data);
            });
        Swap(
            glad_glTexSubImage2D, original.texSubImage2D,
            +[](GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                const void* data) {
                if (!Refused())
                    Self()->original.texSubImage2D(target, level, x, y, width, height, format, type, data);
            });
        Swap(
            glad_glTexBuffer, original.texBuffer, +[](GLenum target, GLenum internalFormat, GLuint buffer) {
                if (!Refused())
                    Self()->original.texBuffer(target, internalFormat, buffer);
            });
        Swap(
            glad_glBufferData, original.bufferData,
            +[](GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
                if (!Refused())
                    Self()->original.bufferData(target, size, data, usage);
            });
        Swap(
            glad_glBufferSubData, original.bufferSubData,
            +[](GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
                if (Self()->beforeCopy)
                    Self()->beforeCopy(data, static_cast<size_t>(size));
                if (!Refused())
                    Self()->original.bufferSubData(target, offset, size, data);
            });
    }

    ~GlUploadStandIn()
    {
        glad_glGetError = original.getError;
        glad_glTexImage2D = original.texImage2D;
        glad_glTexSubImage2D = original.texSubImage2D;
        glad_glTexBuffer = original.texBuffer;
        glad_glBufferData = original.bufferData;
        glad_glBufferSubData = original.bufferSubData;
        Self() = nullptr;
    }

    GlUploadStandIn(const GlUploadStandIn&) = delete;
    GlUploadStandIn& operator=(const GlUploadStandIn&) = delete;

    // The call that fails; 0 for none.
    std::atomic<int> failAt{0};
    // Upload calls made so far.
    std::atomic<int> uploads{0};
    std::function<void(const void* data, size_t bytes)> beforeCopy;

private:
    template <typename F>
    static void Swap(F& slot, F& saved, F standIn)
    {
        saved = slot;
        slot = standIn;
    }

    static GlUploadStandIn*& Self()
    {
        static GlUploadStandIn* self = nullptr;
        return self;
    }

    // The error the GL would have queued on this thread's context.
    static bool& OutOfMemory()
    {
        static thread_local bool pending = false;
        return pending;
    }

    static bool Refused()
    {
        if (++Self()->uploads != Self()->failAt.load())
            return false;
        OutOfMemory() = true;
        return true;
    }

    struct
    {
        PFNGLGETERRORPROC getError = nullptr;
        PFNGLTEXIMAGE2DPROC texImage2D = nullptr;
        PFNGLTEXSUBIMAGE2DPROC texSubImage2D = nullptr;
        PFNGLTEXBUFFERPROC texBuffer = nullptr;
        PFNGLBUFFERDATAPROC bufferData = nullptr;
        PFNGLBUFFERSUBDATAPROC bufferSubData = nullptr;
    } original;
};
