#pragma once

#include "ui/loop/window_context.h"

#include "support/gate.h"

// The frames' part of a file action whose dialog is open, without drawing: polls until the dialog
// has ended and its action ran. True when that action succeeded; false also when no dialog was
// open, or when it did not end within the guard's bound.
inline bool FinishFileDialog(WindowContext& context)
{
    FrameContext& frame = context.frame;
    bool succeeded = false;
    PollUntil([&] {
        return !context.ui.fileActions.IsDialogOpen() || (succeeded = context.ui.fileActions.PollFileDialog(frame));
    });
    return succeeded;
}
