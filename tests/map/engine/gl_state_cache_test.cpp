/*
 * Pins down the GL calls of GLStateCache by comparing the fake's record with expected calls, often
 * the whole list, so that order counts too. Setters and binds go to GL only when the value is not
 * known to be in force; the queue functions only store names, and flushDeletions or the destructor
 * turns them into delete calls. Tests clear the record before the step they measure, since steps
 * such as invalidate and resizing make calls of their own. For deletions that take an array, the
 * record holds the count and the first name.
 */
#include "fake_gl_engine.h"
#include "support/gate.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using MapEngine::GLStateCache;

namespace
{
using CacheStateTest = EngineFakeGlTest;

// set and other give the same piece of state two different values. call names what set reaches;
// switching a capability off goes through glDisable instead.
struct SetterCase
{
    const char* call;
    std::function<void(GLStateCache&)> set;
    std::function<void(GLStateCache&)> other;
};

std::vector<SetterCase> SetterCases()
{
    // Where a setter takes several arguments, the two values differ only in the last, so a
    // comparison that missed it would fail the test.
    return {
        {"glEnable", [](GLStateCache& c) { c.setBlending(true); }, [](GLStateCache& c) { c.setBlending(false); }},
        {"glEnable", [](GLStateCache& c) { c.setCulling(true); }, [](GLStateCache& c) { c.setCulling(false); }},
        {"glDepthMask", [](GLStateCache& c) { c.setDepthMask(true); }, [](GLStateCache& c) { c.setDepthMask(false); }},
        {"glEnable", [](GLStateCache& c) { c.setDepthTest(true); }, [](GLStateCache& c) { c.setDepthTest(false); }},
        {"glBlendFunc", [](GLStateCache& c) { c.setBlendFunc(GL_ONE, GL_ZERO); },
         [](GLStateCache& c) { c.setBlendFunc(GL_ONE, GL_ONE); }},
        {"glColorMask", [](GLStateCache& c) { c.setColorMask(1, 1, 1, 1); },
         [](GLStateCache& c) { c.setColorMask(1, 1, 1, 0); }},
        {"glCullFace", [](GLStateCache& c) { c.setCullFace(GL_BACK); },
         [](GLStateCache& c) { c.setCullFace(GL_FRONT); }},
        {"glBindBuffer", [](GLStateCache& c) { c.bindVertexBuffer(3); },
         [](GLStateCache& c) { c.bindVertexBuffer(4); }},
        {"glBindBuffer", [](GLStateCache& c) { c.bindIndexBuffer(3); }, [](GLStateCache& c) { c.bindIndexBuffer(4); }},
        {"glUseProgram", [](GLStateCache& c) { c.useProgram(7); }, [](GLStateCache& c) { c.useProgram(8); }},
        {"glClearColor", [](GLStateCache& c) { c.setClearColor(0.1f, 0.2f, 0.3f, 1.0f); },
         [](GLStateCache& c) { c.setClearColor(0.1f, 0.2f, 0.3f, 0.5f); }},
        {"glBindFramebuffer", [](GLStateCache& c) { c.bindFramebuffer(2); },
         [](GLStateCache& c) { c.bindFramebuffer(0); }},
        {"glViewport", [](GLStateCache& c) { c.setViewport(0, 0, 64, 32); },
         [](GLStateCache& c) { c.setViewport(0, 0, 64, 33); }},
    };
}
} // namespace

// Every setter reaches GL on its first call, skips the value in force, reaches GL for a changed
// value, and reaches GL again after invalidate.
TEST_F(CacheStateTest, SettersSkipOnlyKnownEqualValues)
{
    for (const SetterCase& c : SetterCases())
    {
        // A new cache knows nothing about GL, so the first set must go out even where it repeats a
        // GL default, such as the colour mask with all channels on.
        GLStateCache fresh;
        gl.ClearCalls();
        c.set(fresh);
        c.set(fresh);
        EXPECT_EQ(gl.calls.size(), 1u) << c.call;
        c.other(fresh);
        EXPECT_EQ(gl.calls.size(), 2u) << c.call;
        // Puts the first value back in force. Without this step the value would differ from the
        // last one set, and the call after invalidate would prove nothing.
        c.set(fresh);
        fresh.invalidate();
        // invalidate has just made its own depth calls, which must not be counted.
        gl.ClearCalls();
        c.set(fresh);
        ASSERT_EQ(gl.calls.size(), 1u) << c.call;
        EXPECT_EQ(gl.calls[0].name, c.call);
        gl.ClearCalls();
    }
}

TEST_F(CacheStateTest, SetBlendingDisableAndEnable)
{
    cache.setBlending(false);
    cache.setBlending(true);
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glDisable", {GL_BLEND}}, {"glEnable", {GL_BLEND}}}));
}

TEST_F(CacheStateTest, InvalidateSetsDepthStateDirectly)
{
    // The values the setters manage are only forgotten, with no call; depth function, clear depth
    // and depth range are set at once.
    cache.invalidate();
    EXPECT_EQ(gl.calls,
              (std::vector<GlCall>{{"glDepthFunc", {GL_LESS}}, {"glClearDepth", {1.0}}, {"glDepthRange", {0.0, 1.0}}}));
}

TEST_F(CacheStateTest, NanClearColourAlwaysReachesGl)
{
    // NaN is unequal to itself, so the comparison with the remembered colour never succeeds and
    // both calls go out.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    cache.setClearColor(nan, 0, 0, 1);
    cache.setClearColor(nan, 0, 0, 1);
    EXPECT_EQ(gl.Count("glClearColor"), 2u);
}

TEST_F(CacheStateTest, BindTextureUnitThenBinding)
{
    // The arguments are texture name, unit and target. The unit is made active before the bind, as
    // glBindTexture acts on the active unit.
    cache.bindTexture(5, 1, GL_TEXTURE_2D);
    cache.bindTexture(5, 1, GL_TEXTURE_2D);
    EXPECT_EQ(gl.calls,
              (std::vector<GlCall>{{"glActiveTexture", {GL_TEXTURE0 + 1}}, {"glBindTexture", {GL_TEXTURE_2D, 5}}}));
    gl.ClearCalls();
    // Another unit forgets the binding: the same texture is bound again there.
    cache.bindTexture(5, 2, GL_TEXTURE_2D);
    EXPECT_EQ(gl.calls,
              (std::vector<GlCall>{{"glActiveTexture", {GL_TEXTURE0 + 2}}, {"glBindTexture", {GL_TEXTURE_2D, 5}}}));
    gl.ClearCalls();
    cache.bindTexture(6, 2, GL_TEXTURE_2D);
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glBindTexture", {GL_TEXTURE_2D, 6}}}));
}

TEST_F(CacheStateTest, ForgetIndexBufferOnlyForThatBuffer)
{
    cache.bindIndexBuffer(4);
    // Buffer 5 is not the remembered one, so this changes nothing and the second bind of 4 is
    // still skipped.
    cache.forgetIndexBuffer(5);
    cache.bindIndexBuffer(4);
    EXPECT_EQ(gl.Count("glBindBuffer"), 1u);
    cache.forgetIndexBuffer(4);
    EXPECT_EQ(gl.Count("glBindBuffer"), 1u);
    cache.bindIndexBuffer(4);
    EXPECT_EQ(gl.Count("glBindBuffer"), 2u);
}

TEST_F(CacheStateTest, TextureUnitsStartAtOne)
{
    // Moves the counter off its start, so the reset has something to undo.
    cache.nextTextureUnit();
    cache.resetTextureUnit();
    EXPECT_EQ(cache.nextTextureUnit(), 1);
    EXPECT_EQ(cache.nextTextureUnit(), 2);
    cache.releaseTextureUnit();
    EXPECT_EQ(cache.currentTextureUnit(), 1);
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(CacheStateTest, ResizeRecreatesTheTargetAtTheScaledSize)
{
    cache.setPixelScale(1.5f);
    cache.resizeOffscreenTarget(101, 57);
    EXPECT_EQ(
        gl.Named("glTexImage2D"),
        (std::vector<GlCall>{{"glTexImage2D", {GL_TEXTURE_2D, 0, GL_RGBA, 151, 85, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0}}}));
    EXPECT_EQ(gl.Named("glRenderbufferStorage"),
              (std::vector<GlCall>{{"glRenderbufferStorage", {GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 151, 85}}}));
    EXPECT_EQ(gl.Count("glDeleteFramebuffers"), 0u);
    const GLuint firstFramebuffer = cache.offscreenFramebuffer();
    EXPECT_NE(firstFramebuffer, 0u);

    // A scale set afterwards waits for the next resize; the same size still re-creates all three.
    cache.setPixelScale(2.0f);
    gl.ClearCalls();
    cache.resizeOffscreenTarget(101, 57);
    EXPECT_EQ(gl.Count("glDeleteFramebuffers"), 1u);
    EXPECT_EQ(gl.Count("glDeleteTextures"), 1u);
    EXPECT_EQ(gl.Count("glDeleteRenderbuffers"), 1u);
    // Argument 2 is the width: 101 * 2 = 202 shows that the new scale is applied.
    EXPECT_EQ(gl.Named("glRenderbufferStorage")[0].args[2], 202);
    EXPECT_EQ(gl.calls.back(), (GlCall{"glBindFramebuffer", {GL_FRAMEBUFFER, 0}}));
}

TEST_F(CacheStateTest, FlushDeletesOneCallPerKindAndProgramsEach)
{
    cache.flushDeletions();
    EXPECT_TRUE(gl.calls.empty());

    const GLuint arrays[2] = {11, 12};
    // Name 0 is queued and counted like any other, so {2, 21} goes out; GL ignores it when
    // deleting.
    const GLuint buffers[2] = {21, 0};
    cache.queueVertexArrayDeletion(2, arrays);
    cache.queueBufferDeletion(2, buffers);
    cache.queueTextureDeletion(31);
    cache.queueTextureDeletion(32);
    cache.queueProgramDeletion(41);
    cache.queueProgramDeletion(42);
    EXPECT_TRUE(gl.calls.empty());
    cache.flushDeletions();
    // glUseProgram(0) comes before the programs because GL puts off deleting one that is still in
    // use.
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glDeleteVertexArrays", {2, 11}},
                                             {"glDeleteTextures", {2, 31}},
                                             {"glDeleteBuffers", {2, 21}},
                                             {"glUseProgram", {0}},
                                             {"glDeleteProgram", {41}},
                                             {"glDeleteProgram", {42}}}));
    gl.ClearCalls();
    cache.flushDeletions();
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(CacheStateTest, ForgetResourcesDropsQueuesWithoutGl)
{
    cache.queueTextureDeletion(3);
    cache.vertexShaders["text"] = 4;
    // Names of a lost context may belong to other objects in the new one, so the queued names and
    // the cached shaders are dropped without deleting.
    cache.resetForNewContext();
    gl.ClearCalls();
    cache.flushDeletions();
    EXPECT_TRUE(gl.calls.empty());
    EXPECT_TRUE(cache.vertexShaders.empty());
}

// Names released on other threads make no GL call there; the main thread deletes them all.
TEST_F(CacheStateTest, OtherThreadsOnlyQueue)
{
    constexpr int kThreads = 4;
    constexpr int kNamesEach = 100;
    // Holds the threads back until all have been started, so that their queueing can overlap.
    Gate start;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            start.Wait();
            for (int i = 0; i < kNamesEach; ++i)
            {
                // Names run from 1 to 400 with no repeats, four threads of 100 each; 0 is left
                // out.
                GLuint name = GLuint(t * kNamesEach + i + 1);
                cache.queueTextureDeletion(name);
                // The address is valid only in this pass of the loop, while the flush comes after
                // the threads have ended.
                cache.queueBufferDeletion(1, &name);
            }
        });
    }
    start.Open();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(gl.calls.empty());
    cache.flushDeletions();
    // Which thread queued first is not fixed, so the first name is taken from the record itself,
    // and only kinds, order and counts are checked.
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glDeleteTextures", {kThreads * kNamesEach, gl.calls[0].args[1]}},
                                             {"glDeleteBuffers", {kThreads * kNamesEach, gl.calls[1].args[1]}}}));
}

TEST_F(CacheStateTest, DestructionFlushesAndDeletesShadersAndTarget)
{
    {
        GLStateCache local;
        local.resizeOffscreenTarget(64, 64);
        local.vertexShaders["v"] = 5;
        local.fragmentShaders["f"] = 0;
        local.queueProgramDeletion(9);
        gl.ClearCalls();
    }
    // Queued names go first, then the cached shaders, name 0 included, then the off-screen target.
    EXPECT_EQ(gl.calls, (std::vector<GlCall>{{"glUseProgram", {0}},
                                             {"glDeleteProgram", {9}},
                                             {"glDeleteShader", {5}},
                                             {"glDeleteShader", {0}},
                                             {"glDeleteFramebuffers", {1, 1}},
                                             {"glDeleteTextures", {1, 1}},
                                             {"glDeleteRenderbuffers", {1, 1}}}));
}
