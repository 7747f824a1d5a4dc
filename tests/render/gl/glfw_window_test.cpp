/*
 * Opens a real window, loads the GL functions, draws off-screen and then to the window, and reads
 * a pixel back before the swap. The log is captured from the start, so a GL error logged at any
 * step fails the test at its end.
 */
#include "render/gl/framebuffer.h"
#include "render/gl/gl.h"
#include "render/gl/render_state.h"
#include "support/capture.h"
#include "support/gl/gl_context.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>

// The program's own context path: a GLFW window with an OpenGL 3.2 forward-compatible core
// context, entry points resolved through GLFW. Runs under a virtual X server.
TEST(RenderWindow, GlfwWindowClearsAndSwaps)
{
    LogCapture log;
    ASSERT_EQ(glfwInit(), GLFW_TRUE) << "no X display (run under xvfb-run)";
    // Hints affect only windows created after them, so they all come before glfwCreateWindow.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SAMPLES, 1);
    GLFWwindow* window = glfwCreateWindow(64, 64, "quillmarsh window test", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The context must be current before the functions are loaded and before the first GL call.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ASSERT_TRUE(LoadGlFunctions(glfwGetProcAddress));
    KeepGlDriversLoaded();

    RenderState state;
    state.Reset();
    state.SetCaching(true);

    // Off-screen first, then the window's own framebuffer.
    RenderTargetDesc desc;
    desc.eightBit = 1;
    desc.width = 64;
    desc.height = 64;
    RenderTarget target;
    target.Create(state, desc);
    EXPECT_EQ(target.Bind(state), GLenum(GL_FRAMEBUFFER_COMPLETE));
    target.Destroy(state);

    int width = 0, height = 0;
    // The size in pixels can differ from the 64 by 64 asked for on a scaled display, so the
    // viewport and the pixel read use this one.
    glfwGetFramebufferSize(window, &width, &height);
    state.BindFramebuffer(0);
    state.Viewport(0, 0, width, height);
    state.ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    state.Clear(EClearBuffer::Color);
    uint8_t pixel[4] = {};
    // Read before the swap, because the back buffer's content is undefined after it.
    GL_CHECK(glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel));
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    glfwSwapBuffers(window);
    glfwPollEvents();

    bool glErrors = log.Text().find("OpenGL error") != std::string::npos;
    EXPECT_FALSE(glErrors) << log.Text();
    glfwDestroyWindow(window);
    glfwTerminate();
}
