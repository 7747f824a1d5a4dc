#pragma once

#include "ui/widgets/ui_window.h"

class Camera;

// The path-traced image with its progress bar and the view cube; mouse input over it moves the
// camera. Every frame it writes FrameContext::viewportRect, where the path tracer draws, and fits
// the viewport target to it before showing the target.
class UIViewportWindow : public UIWindow
{
public:
    UIViewportWindow() : UIWindow("viewport") {}
    void Draw(WindowFrame& frame) override;

    // Left drag pans, right drag orbits, the wheel (over the viewport only) zooms; true when the
    // camera moved by a whole pixel or a wheel step (a smaller move turns it without restarting the
    // render).
    static bool HandleCameraInput(Camera& camera, bool wheel = true);

    // When the render progress reached 1 (Dear ImGui's time); negative while below.
    double progressDoneTime = -1.0;

private:
    // A drag that began over the viewport goes on while its button is held, wherever the pointer.
    bool dragging = false;
};

// The play/pause button of the path tracer and the PNG export button.
class UIViewportActionWindow : public UIWindow
{
public:
    UIViewportActionWindow() : UIWindow("viewport_actions") {}
    void Draw(WindowFrame& frame) override;
};
