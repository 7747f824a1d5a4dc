#include "ui/frame_context.h"
#include "ui/ui_context.h"

namespace
{
void Restore(FrameContext& frame)
{
    if (frame.undoIndex < 0 || static_cast<size_t>(frame.undoIndex) >= frame.undoHistory.size())
        return;
    frame.sceneDesc = frame.undoHistory[static_cast<size_t>(frame.undoIndex)];
    frame.sceneSnapshot = frame.sceneDesc;
    frame.rescheduleRequested = true;
    frame.RefreshUnsavedChanges();
}
} // namespace

// The history is never truncated: a state recorded after undos goes after all states already
// there, the undone ones included, and undoing from it steps back through them in recording order.
void UIContext::PushUndoHistory(FrameContext& frame)
{
    if (frame.sceneSnapshot != frame.sceneDesc)
    {
        frame.undoIndex = static_cast<int>(frame.undoHistory.size());
        frame.sceneSnapshot = frame.sceneDesc;
        frame.undoHistory.push_back(frame.sceneDesc);
        // Every other change of the scene or of its saved state refreshes the mark itself, so a
        // frame without edits costs one comparison, not two.
        frame.RefreshUnsavedChanges();
    }
}

void UIContext::Undo(FrameContext& frame)
{
    if (frame.undoIndex <= 0)
        return;
    --frame.undoIndex;
    Restore(frame);
}

void UIContext::Redo(FrameContext& frame)
{
    if (frame.undoIndex >= static_cast<int>(frame.undoHistory.size()) - 1)
        return;
    ++frame.undoIndex;
    Restore(frame);
}
