/*
 * Tracks whether the edited scene differs from its saved copy, and keeps recorded undo states with
 * their file when it is renamed.
 */
#include "ui/state/scene_document.h"

void SceneDocument::MarkSceneSaved()
{
    savedSceneDesc = sceneDesc;
    savedScenePath = scenePath;
    hasUnsavedChanges = false;
}

void SceneDocument::RefreshUnsavedChanges()
{
    hasUnsavedChanges = scenePath != savedScenePath || sceneDesc != savedSceneDesc;
}

void SceneDocument::RenameSceneFile(const std::string& path)
{
    for (UndoState& state : undoHistory)
    {
        if (state.path == scenePath)
            state.path = path;
    }
    if (sceneSnapshotPath == scenePath)
        sceneSnapshotPath = path;
    // Assigned last, since the comparisons above need the old path.
    scenePath = path;
}
