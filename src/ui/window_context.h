#pragma once

#include "ui/frame_context.h"

struct GLFWwindow;

// The one window of the program and the application state, living on main's stack for the whole
// run. The window's user pointer is this context; the GLFW callbacks find it through it.
struct WindowContext
{
    GLFWwindow* window = nullptr;
    FrameContext frame;

    // Drop callback (main thread, inside glfwPollEvents): opens the first dropped file as a scene.
    static void OnFileDrop(GLFWwindow* window, int count, const char** paths);
};
