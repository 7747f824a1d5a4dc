/*
 * Checks how GL_CHECK turns queued GL errors into log lines. Most tests fill the error queue of a
 * fake GL, make a checked call and compare the captured log; the last one raises a real error in a
 * real context to show that the same text comes out there.
 */
#include "render/gl/gl.h"
#include "support/capture.h"
#include "support/gl_fake/fake_gl.h"
#include "support/gl_test/gl_test.h"

#include <gtest/gtest.h>

#include <string>

TEST(GlCheck, LogsEachQueuedErrorByNameWithCallPlaceAndText)
{
    struct Case
    {
        GLenum error;
        const char* name;
    };
    // The last two rows hold a real GL code and a made-up number; both must come out under the
    // fallback name.
    const Case cases[] = {
        {GL_INVALID_ENUM, "GL_INVALID_ENUM"},
        {GL_INVALID_VALUE, "GL_INVALID_VALUE"},
        {GL_INVALID_OPERATION, "GL_INVALID_OPERATION"},
        {GL_OUT_OF_MEMORY, "GL_OUT_OF_MEMORY"},
        {GL_INVALID_FRAMEBUFFER_OPERATION, "unknown error"},
        {0x1234, "unknown error"},
    };
    for (const Case& c : cases)
    {
        // A new fake and a new log for each row, so that the count of one entry below is that
        // row's alone.
        FakeGl gl;
        LogCapture log;
        gl.pendingErrors = {c.error};
        // This takes the number of the next line, so the checked call must stay directly below it.
        int line = __LINE__ + 1;
        GL_CHECK(glEnable(GL_BLEND));
        ASSERT_EQ(log.entries.size(), 1u) << c.name;
        EXPECT_EQ(log.entries[0].level, static_cast<int>(ELogLevel::Error));
        EXPECT_EQ(log.entries[0].text, std::string("OpenGL error ") + c.name +
                                           ", at tests/render/gl/gl_check_test.cpp:" + std::to_string(line) +
                                           " - for glEnable(GL_BLEND)\n");
        // The line is logged from the check, not from the caller.
        EXPECT_EQ(log.entries[0].path, "src/render/gl/gl.h");
    }
}

TEST(GlCheck, DrainsErrorsLeftByUncheckedCodeIntoTheNextCheckedCall)
{
    FakeGl gl;
    LogCapture log;
    // Two errors raised before this call, by code that does not check (the UI, the map engine).
    gl.pendingErrors = {GL_INVALID_VALUE, GL_INVALID_OPERATION};
    GL_CHECK(glDisable(GL_DEPTH_TEST));
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_NE(log.entries[0].text.find("GL_INVALID_VALUE"), std::string::npos);
    EXPECT_NE(log.entries[1].text.find("GL_INVALID_OPERATION"), std::string::npos);
    EXPECT_NE(log.entries[1].text.find("for glDisable(GL_DEPTH_TEST)"), std::string::npos);
    // Two calls fetch the two errors and the third finds the queue empty, which ends the loop.
    EXPECT_EQ(gl.getErrorCalls, 3);

    // Nothing queued: one glGetError, no line.
    GL_CHECK(glDisable(GL_DEPTH_TEST));
    EXPECT_EQ(log.entries.size(), 2u);
}

TEST(GlCheck, GivesUpOnAnErrorThatNeverClears)
{
    FakeGl gl;
    LogCapture log;
    // This error stays however often it is fetched, so draining until the queue is empty would
    // never end; the limit on errors for one check stops it.
    gl.stuckError = GL_OUT_OF_MEMORY;
    GL_CHECK(glEnable(GL_BLEND));
    EXPECT_EQ(log.entries.size(), static_cast<size_t>(kMaxGlErrorsPerCheck));
    // The limit applies to fetching errors only: the wrapped call itself is made once.
    EXPECT_EQ(gl.Count("glEnable"), 1u);
}

using GlCheckOnMesa = GlTest;

TEST_F(GlCheckOnMesa, RealInvalidEnumLogsOneLineAndWorkGoesOn)
{
    // Fixed-function texturing does not exist in a core profile.
    GL_CHECK(glEnable(GL_TEXTURE_2D));
    std::vector<std::string> lines = GlErrorLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("OpenGL error GL_INVALID_ENUM, at tests/render/gl/gl_check_test.cpp:"), std::string::npos);
    EXPECT_NE(lines[0].find(" - for glEnable(GL_TEXTURE_2D)\n"), std::string::npos);

    GL_CHECK(glEnable(GL_BLEND));
    // The lines add up over the test, so a size still at one means that the valid call logged
    // nothing.
    EXPECT_EQ(GlErrorLines().size(), 1u);
}
