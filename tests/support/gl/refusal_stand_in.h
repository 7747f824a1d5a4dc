#pragma once

#include "render/gl/gl.h"

#include <set>
#include <string>
#include <vector>

// While it lives, the GL calls that make and read images go through it, numbered from 1 in the
// order they are made: names (glGenTextures, glGenFramebuffers), storage and texels (glTexImage2D,
// glTexSubImage2D, glBufferData), parameters (glTexParameteri), attachments (glFramebufferTexture2D,
// glDrawBuffers), completeness (glCheckFramebufferStatus) and reads (glReadPixels, glMapBufferRange,
// which answers null when refused). With only set,
// the calls of other names go by uncounted. The call numbered failAt is refused as a GL without the
// memory for it refuses: it does not reach the GL, a name it should give is 0, and the next
// glGetError answers GL_OUT_OF_MEMORY; a refused completeness check answers
// GL_FRAMEBUFFER_UNSUPPORTED. refusedCall names the call refused last. Main thread, one at a time.
class GlRefusalStandIn
{
public:
    GlRefusalStandIn()
    {
        Self() = this;
        Swap(
            glad_glGetError, original.getError, +[]() -> GLenum {
                if (Self()->outOfMemory)
                {
                    Self()->outOfMemory = false;
                    return GL_OUT_OF_MEMORY;
                }
                return Self()->original.getError();
            });
        Swap(
            glad_glGenTextures, original.genTextures, +[](GLsizei n, GLuint* names) {
                if (Refused("glGenTextures"))
                    Unnamed(n, names);
                else
                {
                    Self()->original.genTextures(n, names);
                    Self()->madeTextures.insert(Self()->madeTextures.end(), names, names + n);
                }
            });
        Swap(
            glad_glGenFramebuffers, original.genFramebuffers, +[](GLsizei n, GLuint* names) {
                if (Refused("glGenFramebuffers"))
                    Unnamed(n, names);
                else
                {
                    Self()->original.genFramebuffers(n, names);
                    Self()->madeFramebuffers.insert(Self()->madeFramebuffers.end(), names, names + n);
                }
            });
        Swap(
            glad_glTexImage2D, original.texImage2D,
            +[](GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
                GLenum format, GLenum type, const void* data) {
                if (!Refused("glTexImage2D"))
                    Self()->original.texImage2D(target, level, internalFormat, width, height, border, format, type,
                                                data);
            });
        Swap(
            glad_glTexSubImage2D, original.texSubImage2D,
            +[](GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                const void* data) {
                if (!Refused("glTexSubImage2D"))
                    Self()->original.texSubImage2D(target, level, x, y, width, height, format, type, data);
            });
        Swap(
            glad_glBufferData, original.bufferData,
            +[](GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
                if (!Refused("glBufferData"))
                    Self()->original.bufferData(target, size, data, usage);
            });
        Swap(
            glad_glTexParameteri, original.texParameteri, +[](GLenum target, GLenum name, GLint value) {
                if (!Refused("glTexParameteri"))
                    Self()->original.texParameteri(target, name, value);
            });
        Swap(
            glad_glFramebufferTexture2D, original.framebufferTexture2D,
            +[](GLenum target, GLenum attachment, GLenum textureTarget, GLuint texture, GLint level) {
                if (!Refused("glFramebufferTexture2D"))
                    Self()->original.framebufferTexture2D(target, attachment, textureTarget, texture, level);
            });
        Swap(
            glad_glDrawBuffers, original.drawBuffers, +[](GLsizei n, const GLenum* buffers) {
                if (!Refused("glDrawBuffers"))
                    Self()->original.drawBuffers(n, buffers);
            });
        Swap(
            glad_glCheckFramebufferStatus, original.checkFramebufferStatus, +[](GLenum target) -> GLenum {
                if (Refused("glCheckFramebufferStatus"))
                {
                    // An incomplete framebuffer is a status, not an error.
                    Self()->outOfMemory = false;
                    return GL_FRAMEBUFFER_UNSUPPORTED;
                }
                return Self()->original.checkFramebufferStatus(target);
            });
        Swap(
            glad_glMapBufferRange, original.mapBufferRange,
            +[](GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) -> void* {
                if (Refused("glMapBufferRange"))
                    return nullptr;
                return Self()->original.mapBufferRange(target, offset, length, access);
            });
        Swap(
            glad_glReadPixels, original.readPixels,
            +[](GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* data) {
                if (!Refused("glReadPixels"))
                    Self()->original.readPixels(x, y, width, height, format, type, data);
            });
    }

    ~GlRefusalStandIn()
    {
        glad_glGetError = original.getError;
        glad_glGenTextures = original.genTextures;
        glad_glGenFramebuffers = original.genFramebuffers;
        glad_glTexImage2D = original.texImage2D;
        glad_glTexSubImage2D = original.texSubImage2D;
        glad_glBufferData = original.bufferData;
        glad_glTexParameteri = original.texParameteri;
        glad_glFramebufferTexture2D = original.framebufferTexture2D;
        glad_glDrawBuffers = original.drawBuffers;
        glad_glCheckFramebufferStatus = original.checkFramebufferStatus;
        glad_glReadPixels = original.readPixels;
        glad_glMapBufferRange = original.mapBufferRange;
        Self() = nullptr;
    }

    GlRefusalStandIn(const GlRefusalStandIn&) = delete;
    GlRefusalStandIn& operator=(const GlRefusalStandIn&) = delete;

    // Starts the numbering again with that call to refuse (0: none).
    void RefuseCall(int n)
    {
        calls = 0;
        failAt = n;
        refusedCall.clear();
        madeTextures.clear();
        madeFramebuffers.clear();
    }

    // The names made since RefuseCall that the GL still holds.
    std::vector<GLuint> Kept() const
    {
        std::vector<GLuint> kept;
        for (GLuint name : madeTextures)
            if (glIsTexture(name))
                kept.push_back(name);
        for (GLuint name : madeFramebuffers)
            if (glIsFramebuffer(name))
                kept.push_back(name);
        return kept;
    }

    // The call that fails; 0 for none.
    int failAt = 0;
    // Calls counted so far.
    int calls = 0;
    std::set<std::string> only;
    std::string refusedCall;
    // The texture and framebuffer names the GL gave since RefuseCall.
    std::vector<GLuint> madeTextures;
    std::vector<GLuint> madeFramebuffers;

private:
    template <typename F>
    static void Swap(F& slot, F& saved, F standIn)
    {
        saved = slot;
        slot = standIn;
    }

    static GlRefusalStandIn*& Self()
    {
        static GlRefusalStandIn* self = nullptr;
        return self;
    }

    static void Unnamed(GLsizei n, GLuint* names)
    {
        for (GLsizei i = 0; i < n; ++i)
            names[i] = 0;
    }

    static bool Refused(const char* call)
    {
        GlRefusalStandIn& self = *Self();
        if (!self.only.empty() && self.only.count(call) == 0)
            return false;
        if (++self.calls != self.failAt)
            return false;
        self.outOfMemory = true;
        self.refusedCall = call;
        return true;
    }

    bool outOfMemory = false;
    struct
    {
        PFNGLGETERRORPROC getError = nullptr;
        PFNGLGENTEXTURESPROC genTextures = nullptr;
        PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
        PFNGLTEXIMAGE2DPROC texImage2D = nullptr;
        PFNGLTEXSUBIMAGE2DPROC texSubImage2D = nullptr;
        PFNGLBUFFERDATAPROC bufferData = nullptr;
        PFNGLTEXPARAMETERIPROC texParameteri = nullptr;
        PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = nullptr;
        PFNGLDRAWBUFFERSPROC drawBuffers = nullptr;
        PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
        PFNGLREADPIXELSPROC readPixels = nullptr;
        PFNGLMAPBUFFERRANGEPROC mapBufferRange = nullptr;
    } original;
};
