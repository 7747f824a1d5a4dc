#pragma once

#include "ui/frame_context.h"

#include <chrono>
#include <thread>

// The frames' part of a file action whose dialog is open, without drawing: polls until the dialog
// has ended and its action ran (30 s at most). True when that action succeeded; false also when no
// dialog was open.
inline bool FinishFileDialog(FrameContext& frame)
{
    for (int i = 0; i < 30000 && frame.ui.IsFileDialogOpen(); ++i)
    {
        if (frame.ui.PollFileDialog(frame))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
