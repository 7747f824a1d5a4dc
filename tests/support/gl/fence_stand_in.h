#pragma once

#include "render/gl/gl.h"

#include <algorithm>
#include <cstdint>

// While it lives, every wait for a fence (glClientWaitSync) goes through it: while busy is set it
// answers that the fence has not passed yet, as a GL still at work does, having told waited (when
// set) of the seconds the wait would have taken; else the GL answers. It counts the waits and keeps
// the longest timeout asked for. One at a time.
class GlFenceStandIn
{
public:
    GlFenceStandIn()
    {
        Self() = this;
        original = glad_glClientWaitSync;
        glad_glClientWaitSync = +[](GLsync sync, GLbitfield flags, GLuint64 timeout) -> GLenum {
            GlFenceStandIn& self = *Self();
            ++self.waits;
            self.longestTimeout = std::max(self.longestTimeout, timeout);
            if (self.busy)
            {
                if (self.waited)
                    self.waited(static_cast<double>(timeout) * 1e-9);
                return GL_TIMEOUT_EXPIRED;
            }
            return self.original(sync, flags, timeout);
        };
    }
    ~GlFenceStandIn()
    {
        glad_glClientWaitSync = original;
        Self() = nullptr;
    }
    GlFenceStandIn(const GlFenceStandIn&) = delete;
    GlFenceStandIn& operator=(const GlFenceStandIn&) = delete;

    bool busy = false;
    void (*waited)(double seconds) = nullptr;
    int waits = 0;
    GLuint64 longestTimeout = 0;

private:
    static GlFenceStandIn*& Self()
    {
        static GlFenceStandIn* self = nullptr;
        return self;
    }
    PFNGLCLIENTWAITSYNCPROC original = nullptr;
};
