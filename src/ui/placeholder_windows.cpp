/*
 * Each draw opens and closes the window with nothing in between.
 */
#include "ui/placeholder_windows.h"

void UIPlaceholderWindow::Draw(FrameContext&)
{
    Begin();
    End();
}
