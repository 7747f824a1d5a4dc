#include "ui/loop/window_context.h"

#include <GLFW/glfw3.h>

namespace
{
WindowContext* ContextOf(GLFWwindow* window)
{
    return window ? static_cast<WindowContext*>(glfwGetWindowUserPointer(window)) : nullptr;
}
} // namespace

void WindowContext::OnMouseButton(GLFWwindow* window, int button, int action, int mods)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    // Where the pointer was when the button went down: the last move reported before it. Asking the
    // window system now would give where it is, which a quick flick has left already.
    float lastX = 0.0f;
    float lastY = 0.0f;
    double x = 0.0;
    double y = 0.0;
    if (context->ui.input.LastPointer(lastX, lastY))
    {
        x = lastX;
        y = lastY;
    }
    else
    {
        glfwGetCursorPos(window, &x, &y);
    }
    context->RouteMouseButton(window, button, action, mods, x, y);
}

void WindowContext::RouteMouseButton(GLFWwindow* window, int button, int action, int mods, double x, double y)
{
    SettleAfterInput();
    InputQueue& input = ui.input;
    input.Push(InputEvent{EInputEvent::Move, 0, false, static_cast<float>(x), static_cast<float>(y)});
    input.Push(InputEvent{EInputEvent::Button, button, action == GLFW_PRESS});
    if (button != GLFW_MOUSE_BUTTON_LEFT)
    {
        if (frame.mapHovered)
            frame.mapView.OnMouseButton(window, button, action, mods);
        return;
    }
    if (action == GLFW_PRESS)
    {
        // A press on a selection corner is the corner's alone: the map gets neither it nor its
        // release, so the drag does not pan it.
        frame.mouseDragging =
            frame.mapHovered && ui.mapWindow.CornerAt(static_cast<float>(x), static_cast<float>(y)) < 0;
        if (frame.mouseDragging)
            frame.mapView.OnMouseButton(window, button, action, mods);
        return;
    }
    if (frame.mouseDragging)
        frame.mapView.OnMouseButton(window, button, action, mods);
    frame.mouseDragging = false;
}

void WindowContext::OnCursorPos(GLFWwindow* window, double x, double y)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->SettleAfterInput();
    FrameContext& frame = context->frame;
    context->ui.input.Push(InputEvent{EInputEvent::Move, 0, false, static_cast<float>(x), static_cast<float>(y)});
    if (frame.mapHovered && frame.mouseDragging)
        frame.mapView.OnCursorMove(window);
}

void WindowContext::OnScroll(GLFWwindow* window, double xOffset, double yOffset)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->SettleAfterInput();
    context->ui.input.Push(
        InputEvent{EInputEvent::Wheel, 0, false, static_cast<float>(xOffset), static_cast<float>(yOffset)});
    if (context->frame.mapHovered)
        context->frame.mapView.OnScroll(window, xOffset, yOffset);
}

void WindowContext::OnKey(GLFWwindow* window, int key, int, int action, int mods)
{
    WindowContext* context = ContextOf(window);
    if (context)
        context->RouteKey(key, action, mods);
}

void WindowContext::RouteKey(int key, int action, int mods)
{
    SettleAfterInput();
    // Dear ImGui repeats a held key itself.
    if (action != GLFW_REPEAT)
        ui.input.Push(InputEvent{EInputEvent::Key, key, action == GLFW_PRESS});
    // Its shortcut runs in the frame that takes the key, after the input that came before it.
    ui.keyEvents.Push(KeyEvent{key, action, mods}, ui.input.Pushed());
}

void WindowContext::OnChar(GLFWwindow* window, unsigned int codepoint)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->SettleAfterInput();
    context->ui.input.Push(InputEvent{EInputEvent::Character, static_cast<int>(codepoint)});
}

void WindowContext::OnFocus(GLFWwindow* window, int focused)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->SettleAfterInput();
    // Releases that happen elsewhere never reach this window.
    if (!focused)
        context->ui.input.Push(InputEvent{EInputEvent::FocusLost});
}

void WindowContext::OnFramebufferSize(GLFWwindow* window, int width, int)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->SettleAfterInput();
    int windowWidth = 0;
    int windowHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    if (windowWidth > 0)
        context->frame.pixelRatio = static_cast<float>(width) / static_cast<float>(windowWidth);
}

void WindowContext::OnRefresh(GLFWwindow* window)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    // The window's pixels were lost (uncovered, say): the next frame draws them all again.
    context->ui.ForgetDrawn();
    context->SettleAfterWake();
}

void WindowContext::OnFileDrop(GLFWwindow* window, int count, const char** paths)
{
    WindowContext* context = ContextOf(window);
    if (!context)
        return;
    context->SettleAfterInput();
    context->DropFiles(count, paths);
}

bool WindowContext::DropFiles(int count, const char** paths)
{
    const bool opened = ui.OpenDroppedFiles(frame, count, paths);
    TakeRequests();
    return opened;
}
