#pragma once

#include <string>

class FrameContext;

// The user interface's own state and the actions of the menus and shortcuts that work on the scene
// description: the scene-file actions and the undo history. Main thread only; the file actions
// wait for their dialog, during which no frame is drawn.
class UIContext
{
public:
    UIContext();

    // Empties the layer list (selection, terrain, sky and render settings stay), forgets the path
    // and re-tiles.
    void NewScene(FrameContext& frame);
    // Asks for a file and reads it; a cancelled dialog changes nothing. A file that does not read
    // as a scene, or is refused (see LoadSceneFile), leaves the current scene as it was and is
    // reported. False unless a scene was opened.
    bool OpenScene(FrameContext& frame);
    // Writes to the remembered path, or asks for one first (and remembers it once written). The
    // unsaved mark is cleared only by a successful write; a cancelled dialog or a failed write
    // keeps it and is reported. True only when the file was written.
    bool SaveScene(FrameContext& frame);
    // Asks for a path and writes a copy there; the remembered path stays as it was.
    bool SaveSceneAs(FrameContext& frame);
    // The first of the dropped files, read as OpenScene reads its file; on success the path tracer
    // restarts and fits its targets to the new render size (once they exist). A file that is not a
    // scene file changes nothing.
    bool OpenDroppedFiles(FrameContext& frame, int count, const char** paths);

    // Once a frame, after every window, shortcut and menu: records the scene when it differs from
    // the last recorded state, and then updates the unsaved mark (the actions here update it
    // themselves, so windows need not set it).
    void PushUndoHistory(FrameContext& frame);
    void Undo(FrameContext& frame);
    void Redo(FrameContext& frame);

    // The dialog program the file actions run (see ResolveDialogProgram); from the settings.
    std::string dialogProgram;
    // Why the last file action failed or was cancelled, for the user; empty after a success.
    std::string fileActionMessage;

private:
    bool OpenSceneFile(FrameContext& frame, const std::string& path);
    bool WriteScene(FrameContext& frame, const std::string& path);
    // The save dialog; a cancelled one is reported and keeps the unsaved mark.
    bool AskForSavePath(FrameContext& frame, std::string& path);
};
