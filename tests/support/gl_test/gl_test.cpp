/*
 * Sets up and tears down each test's context, log capture and render state, and finds OpenGL
 * errors by reading the captured log.
 */
#include "support/gl_test/gl_test.h"

void GlTest::SetUp()
{
    ASSERT_TRUE(context.Create()) << context.GetError();
    log = std::make_unique<LogCapture>();
    renderState.Reset();
    renderState.SetCaching(true);
}

void GlTest::TearDown()
{
    context.Destroy();
    log.reset();
}

std::vector<std::string> GlTest::GlErrorLines() const
{
    std::vector<std::string> lines;
    // Null when SetUp stopped at its failed assertion, before the capture was made, and again
    // after TearDown.
    if (!log)
        return lines;
    for (const LogCapture::Entry& entry : log->entries)
    {
        if (entry.text.rfind("OpenGL error", 0) == 0)
            lines.push_back(entry.text);
    }
    return lines;
}

void GlTest::ExpectNoGlErrors() const
{
    std::vector<std::string> lines = GlErrorLines();
    std::string all;
    for (const std::string& line : lines)
        all += line;
    EXPECT_TRUE(lines.empty()) << all;
}
