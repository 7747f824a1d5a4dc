#include "ui/loop/window_context.h"

#include "window_in_process.h"

#include "render/gl/shader.h"
#include "support/http_server.h"
#include "support/ui/window_context_peer.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
// A draw whose every pixel loops long enough that the GL takes a good part of a second over the
// target on a machine of many cores, seconds on one of two.
const char* kLongFragmentShader = R"(#version 330 core
out vec4 color;
void main()
{
    vec2 at = gl_FragCoord.xy;
    float sum = 0.0;
    for (int i = 0; i < 4000; i++)
        sum += sin(at.x * 0.01 + float(i)) * cos(at.y * 0.01 + sum);
    color = vec4(sum);
}
)";

// A texture's level 0 as bytes, from the context current now; empty unless it is of that size.
std::vector<uint8_t> TextureBytes(GLuint texture, int width, int height)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint actualWidth = 0;
    GLint actualHeight = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &actualWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &actualHeight);
    if (actualWidth != width || actualHeight != height)
    {
        glBindTexture(GL_TEXTURE_2D, 0);
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

// The program's window in this process on loopback services, under the virtual X server, its path
// tracer paused and drawing with a context of its own, whose work the window's drawing never waits
// behind; the window shows the tracer's image through a texture of its own, which keeps its name
// when the viewport's size changes.
class TracerWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        UseLoopbackServices(server);
        ASSERT_TRUE(context.Init(kWindowWidth, kWindowHeight));
        initialised = true;
        ASSERT_TRUE(frame.tracer.Separate()) << "the window system gave the tracer no context of its own";
        frame.renderingEnabled = false;
    }

    void TearDown() override
    {
        if (initialised)
            context.Shutdown();
    }

    HttpTestServer server;
    WindowContext context;
    FrameContext& frame = context.frame;
    bool initialised = false;
};
} // namespace

// Scopes nest: the tracer's context stays current until the outer one ends.
TEST_F(TracerWindow, ScopesNestAndTheOuterOneEndsTheTracersContext)
{
    {
        TracerContext::Scope outer(frame.tracer);
        GLFWwindow* tracers = glfwGetCurrentContext();
        EXPECT_NE(tracers, context.window);
        {
            TracerContext::Scope inner(frame.tracer);
            EXPECT_EQ(glfwGetCurrentContext(), tracers);
        }
        EXPECT_EQ(glfwGetCurrentContext(), tracers) << "the inner scope's end kept the tracer's context";
    }
    EXPECT_EQ(glfwGetCurrentContext(), context.window);
}

// A long draw queued on the tracer's context: the window's context draws and finishes while it
// still runs.
TEST_F(TracerWindow, TheWindowsFinishNeverWaitsForTheTracersDraw)
{
    Shader longDraw;
    GLsync tracerWork = nullptr;
    {
        TracerContext::Scope scope(frame.tracer);
        RenderState& state = frame.tracer.State();
        longDraw.Load("#version 330 core\nlayout(location = 0) in vec2 position;\n"
                      "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n",
                      kLongFragmentShader);
        longDraw.Bind(state);
        frame.pathTracer.accumulationTarget.Bind(state);
        state.SetBlending(false);
        GLuint vertexArray = 0;
        GLuint buffer = 0;
        const float corners[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        tracerWork = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        glBindVertexArray(0);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &vertexArray);
        state.Reset();
    }
    frame.renderState.BindFramebuffer(0);
    frame.renderState.ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    frame.renderState.Clear(EClearBuffer::Color);
    glFinish();
    {
        TracerContext::Scope scope(frame.tracer);
        EXPECT_EQ(glClientWaitSync(tracerWork, 0, 0), GLenum(GL_TIMEOUT_EXPIRED))
            << "the window's finish waited for the tracer's draw";
        EXPECT_NE(glClientWaitSync(tracerWork, 0, GLuint64{600} * 1000000000), GLenum(GL_TIMEOUT_EXPIRED));
        glDeleteSync(tracerWork);
        longDraw.Destroy(frame.tracer.State());
    }
}

// A restart's preview reaches the window's texture as the tracer drew it, and a new size keeps the
// texture's name.
TEST_F(TracerWindow, ARestartsPreviewReachesTheWindowsTextureWhoseNameASizeKeeps)
{
    const GLuint shown = frame.viewportImage.TextureName(frame.pathTracer);
    ASSERT_NE(shown, 0u);
    for (const float width : {400.0f, 240.0f})
    {
        SCOPED_TRACE(width);
        frame.FitViewport(ViewportRect{0.0f, 0.0f, width, 150.0f, width, 150.0f});
        frame.resetRenderRequested = true;
        {
            TracerContext::Scope scope(frame.tracer);
            ASSERT_TRUE(frame.tiledRenderer->WaitIdle(frame.pathTracer, 600.0));
        }
        WindowContextTestPeer::StepPathTracer(context);
        EXPECT_FALSE(frame.resetRenderRequested) << "the tracer took the restart";
        // As the window's drawing does, after the test's own calls behind the cache's back.
        frame.renderState.Reset();
        frame.viewportImage.Present(frame.renderState);
        EXPECT_EQ(frame.viewportImage.TextureName(frame.pathTracer), shown);
        std::vector<uint8_t> drawn;
        {
            TracerContext::Scope scope(frame.tracer);
            const Texture& target = frame.pathTracer.viewportTarget.GetTexture();
            ASSERT_EQ(target.desc.width, static_cast<int>(width));
            drawn = TextureBytes(target.GetHandle(), target.desc.width, target.desc.height);
        }
        ASSERT_FALSE(drawn.empty());
        const std::vector<uint8_t> copy = TextureBytes(shown, static_cast<int>(width), 150);
        EXPECT_EQ(copy.size(), drawn.size());
        EXPECT_TRUE(copy == drawn);
        int lit = 0;
        for (size_t i = 0; i < drawn.size(); i += 4)
            lit += drawn[i] + drawn[i + 1] + drawn[i + 2] > 0 ? 1 : 0;
        EXPECT_GT(lit, 0) << "the preview is not black";
    }
}

// The scene uploader's hidden window shares the tracer's objects, not the window's: a buffer it
// fills is the one the tracer's context reads under that name.
TEST_F(TracerWindow, TheUploadersContextSharesTheTracersObjects)
{
    GLFWwindow* uploader = frame.tracer.OpenShared();
    ASSERT_NE(uploader, nullptr);
    const std::vector<uint8_t> filled = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    glfwMakeContextCurrent(uploader);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(filled.size()), filled.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFinish();
    glfwMakeContextCurrent(context.window);
    {
        TracerContext::Scope scope(frame.tracer);
        std::vector<uint8_t> read(filled.size());
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(read.size()), read.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(read, filled);
        glDeleteBuffers(1, &buffer);
        frame.tracer.State().Reset();
    }
    glfwDestroyWindow(uploader);
    glfwMakeContextCurrent(context.window);
}
