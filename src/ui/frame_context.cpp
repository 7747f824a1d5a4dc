/*
 * Sets up the shared application record and keeps its scene, file path and unsaved mark
 * consistent: saving copies the current pair, and refreshing compares against that copy.
 */
#include "ui/frame_context.h"

#include "core/async_worker.h"
#include "core/settings.h"
#include "ui/file_dialog.h"
#include "ui/icons.h"

#include <thread>

FrameContext::FrameContext() : tileLoader(LoaderThreadCount(std::thread::hardware_concurrency()))
{
    CreateIconTextures(icons);
    ui.dialogProgram = ResolveDialogProgram(GetSettings().dialogProgram);
}

void FrameContext::MarkSceneSaved()
{
    savedSceneDesc = sceneDesc;
    savedScenePath = scenePath;
    hasUnsavedChanges = false;
}

void FrameContext::RefreshUnsavedChanges()
{
    hasUnsavedChanges = scenePath != savedScenePath || sceneDesc != savedSceneDesc;
}

void FrameContext::RenameSceneFile(const std::string& path)
{
    for (UndoState& state : undoHistory)
    {
        // Compares with the old scenePath, so the member itself is overwritten last; states of
        // other files keep theirs.
        if (state.path == scenePath)
            state.path = path;
    }
    if (sceneSnapshotPath == scenePath)
        sceneSnapshotPath = path;
    scenePath = path;
}
