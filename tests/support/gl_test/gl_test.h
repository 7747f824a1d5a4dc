#pragma once

#include "support/capture.h"
#include "support/gl/gl_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A fresh headless context per test, made current, with a RenderState reset and caching on and
// the log captured. A test fails (never skips) when the context cannot be made.
class GlTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Log lines reporting an OpenGL error so far.
    std::vector<std::string> GlErrorLines() const;
    // Fails the test with the lines when any OpenGL error was logged.
    void ExpectNoGlErrors() const;

    HeadlessGlContext context;
    RenderState renderState;
    std::unique_ptr<LogCapture> log;
};
