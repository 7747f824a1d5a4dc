#pragma once

#include "ui/widgets/ui_window.h"

// The thin progress bars under the map and the viewport: shown while work runs and faded out over
// kProgressFadeSeconds once it is done. Timed, not counted in frames: a fade must not keep a
// slow machine drawing frames for long beside other work.
constexpr double kProgressFadeSeconds = 1.0;

// The bar's opacity at the time now (seconds), advancing its fade timer: doneTime is negative
// while progress is below 1 and the time the progress reached 1 afterwards. Within [0, 1].
float UpdateProgressFade(double& doneTime, float progress, double now);
// Whether the bar is still fading out, so that frames must go on.
bool IsProgressFading(double doneTime, double now);

// A window of that name, the width of the placement and 10 units high at its bottom edge, with the
// background line across the whole width and the foreground line over the progress part, in
// whole pixels (the window is drawn again only when the bar visibly grows). failed draws the bar
// red.
void DrawProgressBar(const char* windowName, const WindowPlacement& under, float progress, float alpha, bool failed);
