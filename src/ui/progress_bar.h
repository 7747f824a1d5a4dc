#pragma once

#include "ui/ui_window.h"

// The thin progress bars under the map and the viewport: shown while work runs and faded out over
// kProgressFadeFrames frames once it is done.
constexpr int kProgressFadeFrames = 150;

// The bar's opacity this frame, advancing its fade timer: doneFrame is -1 while progress is below
// 1 and the frame the progress reached 1 afterwards. Within [0, 1].
float UpdateProgressFade(int& doneFrame, float progress, int frameCounter);
// Whether the bar is still fading out, so that frames must go on.
bool IsProgressFading(int doneFrame, int frameCounter);

// A window of that name, the width of the placement and 10 units high at its bottom edge, with the
// background line across the whole width and the foreground line over the progress part. failed
// draws the bar red.
void DrawProgressBar(const char* windowName, const WindowPlacement& under, float progress, float alpha, bool failed);
