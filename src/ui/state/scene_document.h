#pragma once

#include "scene/scene_desc.h"

#include <cstddef>
#include <deque>
#include <string>

// One recorded scene state with the file it belongs to (empty for a scene without one), so that
// restoring it never puts one file's scene under another file's name.
struct UndoState
{
    SceneDesc scene;
    std::string path;
    // What the state holds (the object, its scene's heap, its path), counted against
    // kMaxUndoHistoryBytes.
    size_t bytes = 0;
};

// The undo history's bound: past it the oldest states go, but never the newest step (the newest
// state and the one before it), whatever their size.
constexpr size_t kMaxUndoHistoryBytes = size_t{32} << 20;

// The scene being edited and what belongs to it alone: its file, its undo states and the state it
// was last saved in. The windows edit sceneDesc; the file actions and the undo history change the
// rest. It knows nothing of the loader or the renderer, so what works on the document alone
// compiles without them. Main thread only.
class SceneDocument
{
public:
    // Makes the current scene and path the saved ones (after a write, an open or loading the
    // start-up scene) and clears the unsaved mark.
    void MarkSceneSaved();
    // hasUnsavedChanges = the path differs from the file last saved or opened, or the saved fields
    // of the scene differ from its state then, whoever edited them.
    void RefreshUnsavedChanges();
    // The working file becomes the path (a save under a new name): the recorded states of the old
    // one follow it, so undoing and saving afterwards writes the new file, never the old one.
    void RenameSceneFile(const std::string& path);

    SceneDesc sceneDesc;
    bool hasUnsavedChanges = false;
    std::string scenePath;
    // Oldest first; bounded by kMaxUndoHistoryBytes.
    std::deque<UndoState> undoHistory;
    size_t undoHistoryBytes = 0;
    int undoIndex = -1;
    // The last recorded or restored state, and its file.
    SceneDesc sceneSnapshot;
    std::string sceneSnapshotPath;
    // The scene as last written, opened or loaded at start-up, and its file: what the unsaved mark
    // compares with.
    SceneDesc savedSceneDesc;
    std::string savedScenePath;
};
