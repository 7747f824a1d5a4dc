#include "ui/state/loop_wake.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace
{
int notInitialised = 0;
void CountNotInitialised(int code, const char*) { notInitialised += code == GLFW_NOT_INITIALIZED ? 1 : 0; }
} // namespace

// A wake posts only while enabled: without the window library running, a post is the library's
// "not initialised" error, so a worker that ends after the window sees none while wakes are off.
TEST(LoopWake, PostsOnlyWhileEnabled)
{
    GLFWerrorfun previous = glfwSetErrorCallback(CountNotInitialised);
    notInitialised = 0;
    glfwGetTime();
    if (notInitialised == 0)
    {
        glfwSetErrorCallback(previous);
        GTEST_SKIP() << "the window library runs in this process";
    }
    notInitialised = 0;
    EnableLoopWake(false);
    WakeLoop();
    EXPECT_EQ(notInitialised, 0) << "a wake posted while disabled";
    EnableLoopWake(true);
    WakeLoop();
    EXPECT_EQ(notInitialised, 1) << "a wake did not post while enabled";
    EnableLoopWake(false);
    WakeLoop();
    EXPECT_EQ(notInitialised, 1) << "a wake posted once disabled again";
    glfwSetErrorCallback(previous);
}
