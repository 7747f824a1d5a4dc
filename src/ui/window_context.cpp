#include "ui/window_context.h"

#include <GLFW/glfw3.h>

void WindowContext::OnFileDrop(GLFWwindow* window, int count, const char** paths)
{
    auto* context = static_cast<WindowContext*>(glfwGetWindowUserPointer(window));
    if (context)
        context->frame.ui.OpenDroppedFiles(context->frame, count, paths);
}
