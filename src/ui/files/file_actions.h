#pragma once

#include "ui/files/file_dialog.h"

#include <string>

class FrameContext;
class UIPopups;
class UndoHistory;
struct GLFWwindow;

// The scene-file actions: New, Open, Save, Save as, the glTF and PNG exports, a dropped file, and
// "Save changes?" Yes with the close it ends. Those that need a path open a dialog and return false
// at once; the dialog runs beside the frames, one at a time (the window keeps drawing behind a modal
// "waiting" popup), and the rest of the action runs in the frame in which the dialog ends
// (PollFileDialog). A cancelled dialog does nothing and shows nothing; every failure is shown in
// the notice popup, naming the file and the reason. While a dialog is open no other action starts
// (false, logged). Main thread only.
//
//     fileActions.SaveScene(frame);       // a menu item: the dialog opens, false
//     fileActions.PollFileDialog(frame);  // once a frame: true in the frame the scene is written
class FileActions
{
public:
    // The popups that show failures and hold a drop back, and the undo history that records the
    // scene before it is replaced; both outlive this. The dialog program is the settings'.
    FileActions(UIPopups& popups, UndoHistory& undo);

    // The window whose close flag a cancelled close clears; none before the interface's Init.
    void SetWindow(GLFWwindow* closing) { window = closing; }
    // What a dialog's end calls to wake the waiting loop (its watcher thread); before a dialog.
    void SetWakeFunction(void (*wake)()) { dialog.SetWakeFunction(wake); }

    // ---- The actions ----------------------------------------------------------------------
    // Empties the layer list (selection, terrain, sky and render settings stay), forgets the path
    // and re-tiles. Undo brings the layers back with the path they had.
    void NewScene(FrameContext& frame);
    // Asks for a file and reads it. A file that does not read as a scene, or is refused (see
    // LoadSceneFile), leaves the current scene as it was.
    bool OpenScene(FrameContext& frame);
    // Writes to the remembered path, or asks for one first. True only when the file was written
    // in this call; the unsaved mark is cleared only by a successful write.
    bool SaveScene(FrameContext& frame);
    // Asks for a path and writes the scene there; once written, that file is the working one (the
    // remembered path, later saves and the unsaved mark follow it). A failed or cancelled Save as
    // changes nothing.
    bool SaveSceneAs(FrameContext& frame);
    // Asks for a path and writes the current render scene there as glTF (the ground left out).
    bool ExportSceneGltf(FrameContext& frame);
    // Asks for a path and writes the image as shown (denoised once finished) as a PNG at the
    // render resolution.
    bool ExportRenderPng(FrameContext& frame);

    // ---- The close --------------------------------------------------------------------------
    // "Save changes?" Yes: quits only once the scene is written; a cancelled dialog or a failed
    // write keeps the program running with the work in it, as Cancel does.
    void SaveAndQuit(FrameContext& frame);
    // "Save changes?" Cancel: back to work; the window's close flag is cleared too, so the next
    // frame does not ask again, and a pending restart is dropped.
    void CancelClose(FrameContext& frame);

    // ---- The drop ---------------------------------------------------------------------------
    // The first of the dropped files, read as OpenScene reads its file; on success the path tracer
    // restarts and its targets are to fit the new render size (refitRenderRequested, which the loop
    // takes). A file that is not a scene file changes nothing. While a popup or a file dialog is
    // open the file waits (false), the latest drop replacing an earlier one, until OpenPendingDrop
    // finds none open.
    bool OpenDroppedFiles(FrameContext& frame, int count, const char** paths);
    // Once a frame: opens the waiting drop when no popup or dialog is open any more. True when it
    // was opened.
    bool OpenPendingDrop(FrameContext& frame);

    // ---- The dialog -------------------------------------------------------------------------
    // Whether a file dialog is open (the main loop keeps drawing frames for it).
    bool IsDialogOpen() const { return dialog.IsRunning(); }
    // Whether the open dialog has ended, so that the next PollFileDialog runs the rest of its
    // action.
    bool DialogEnded() const { return dialog.IsRunning() && dialog.HasEnded(); }
    // Once a frame: when the open dialog has ended, runs the rest of its action. True when an
    // action ended in this call and succeeded.
    bool PollFileDialog(FrameContext& frame);
    // The user gave up waiting: the dialog program ends (see FileDialogProcess::Stop).
    void StopDialog() { dialog.Stop(); }

    // The dialog program the actions run (see ResolveDialogProgram).
    std::string dialogProgram;

private:
    // What a file dialog was opened for: applied when the dialog ends.
    enum class EFileAction : int
    {
        Open = 0,
        Save = 1,
        SaveAndQuit = 2,
        ExportGltf = 3,
        ExportPng = 4,
    };

    // Whether a popup or a file dialog waits for the user.
    bool IsModalOpen() const;
    bool OpenSceneFile(FrameContext& frame, const std::string& path);
    // Writes the scene to the path; once written, the path is the working file.
    bool WriteScene(FrameContext& frame, const std::string& path);
    bool WritePng(FrameContext& frame, const std::string& path);
    bool WriteGltf(FrameContext& frame, const std::string& path);
    // Opens the dialog for the action; false (a failure shown) when it cannot start.
    bool AskForPath(EFileAction action, const FileDialogRequest& request);
    // The rest of the action once its dialog ended: with the chosen path, or (chosen false) after
    // a cancelled or failed dialog.
    bool FinishFileAction(FrameContext& frame, EFileAction action, bool chosen, const std::string& path);

    UIPopups& popups;
    UndoHistory& undo;
    GLFWwindow* window = nullptr;
    FileDialogProcess dialog;
    EFileAction dialogAction = EFileAction::Open;
    // A dropped file waiting for the popup or dialog on screen to be answered; empty for none.
    std::string pendingDrop;
};
