#pragma once

#include "ui/widgets/ui_window.h"

// "settings": the scene-wide sky and sun, camera optics, terrain and render settings. Sky, sun and
// camera edits restart the path tracer (resetRenderRequested is assigned every frame); terrain
// edits re-tile; a render-size edit refits the path tracer's targets. Typed values are held to the
// controls' ranges (the render size and the samples to the bounds a loaded scene file is held to), and
// every edit is compared with the saved scene for the unsaved mark.
class UISettingsWindow : public UIWindow
{
public:
    UISettingsWindow();
    void Draw(WindowFrame& frame) override;
};
