#pragma once

#include "core/async_worker.h"
#include "ui/file_dialog.h"
#include "ui/input_queue.h"
#include "ui/key_shortcuts.h"
#include "ui/layer_window.h"
#include "ui/layers_window.h"
#include "ui/map_window.h"
#include "ui/matcher_window.h"
#include "ui/material_window.h"
#include "ui/settings_window.h"
#include "ui/ui_popup.h"
#include "ui/updater.h"
#include "ui/viewport_window.h"
#include "ui/window_layout.h"

#include <memory>
#include <string>
#include <vector>

class FrameContext;
struct GLFWwindow;

// The program's version, as the update server names its releases.
constexpr const char* kProgramVersion = "v2.3.1";
// The documentation page the Help menu opens.
constexpr const char* kDocumentationUrl = "https://quillmarsh.app/documentation.html";

// What a file dialog was opened for: applied when the dialog ends.
enum class EFileAction : int
{
    Open = 0,
    Save = 1,
    SaveAndQuit = 2,
    ExportGltf = 3,
    ExportPng = 4,
};

// The user interface: Dear ImGui with its GLFW and OpenGL 3 back ends, the window layout, fonts and
// style, the popups, the nine windows, the menu bar and shortcuts with the file actions, the undo
// history and the updater. It sits beside the application state (WindowContext holds both): every
// call takes the FrameContext it reads and edits, and the state never calls back. Main thread only.
// A file action's dialog runs beside the frames, one at a time: the window keeps drawing behind a
// modal "waiting" popup, and the action goes on in the frame in which the dialog ends (see
// PollFileDialog).
//
// Its calls stand in files, each calling only those listed before it: ui_context.cpp (notices,
// the modal order, close answers), undo_history.cpp, file_actions.cpp, ui_popups.cpp,
// main_menu.cpp (menus and shortcuts), ui_frame.cpp (set-up and the frame).
class UIContext
{
public:
    UIContext();
    ~UIContext();
    UIContext(const UIContext&) = delete;
    UIContext& operator=(const UIContext&) = delete;

    // Sets up Dear ImGui over the window (the GL context current), its fonts and style, and starts
    // the first update check. False, with a log line, when a back end cannot be set up.
    bool Init(GLFWwindow* window);
    // One interface frame: the file dialog's end, popups, updater status, windows, shortcuts, menu
    // bar, undo recording and the close request. Needs Init.
    void Update(FrameContext& frame);
    // Draws the frame's interface into the bound framebuffer.
    void Render();
    // What the updater's tasks and a file dialog's end call to wake the waiting loop (any thread);
    // Init sets the window's. Not while a dialog runs.
    void SetWakeFunction(void (*wake)());
    // Ends what Init set up; nothing when Init did not run.
    void Shutdown();
    // Whether the interface needs frames although nothing else changes: a progress bar fading
    // out, input queued for later frames, a mouse button or key held (drags, key repeat), a file
    // dialog that ended. False before Init, but for the dialog's end.
    bool NeedsFrames() const;
    // Whether a text field has the keyboard (its caret blinks).
    bool WantsTextInput() const;

    // Declares every popup of the program for this frame and draws them.
    void Popups(FrameContext& frame);
    // Between the back end's new frame and Dear ImGui's: gives Dear ImGui this frame's share of the
    // queued input (see InputQueue), in place of the state the back end read at the frame's start.
    void FeedInput();
    // Runs the shortcuts of the key events whose input this frame's share took (see FeedInput),
    // in their order; while a file dialog is open they are dropped.
    void HandleShortcuts(FrameContext& frame);
    void MainMenuBar(FrameContext& frame);

    // The file actions. Those that need a path open a dialog and return false at once; the rest of
    // the action runs when the dialog ends. A cancelled dialog does nothing and shows nothing; every
    // failure is shown in the notice popup, naming the file and the reason. While a dialog is open
    // no other action starts (false, logged).
    //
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
    // The first of the dropped files, read as OpenScene reads its file; on success the path tracer
    // restarts and its targets are to fit the new render size (refitRenderRequested, which the loop
    // takes). A file that is not a scene file changes nothing. While a popup or a file dialog is
    // open the file waits (false), the latest drop replacing an earlier one, until OpenPendingDrop
    // finds none open.
    bool OpenDroppedFiles(FrameContext& frame, int count, const char** paths);
    // Once a frame: opens the waiting drop when no popup or dialog is open any more. True when it
    // was opened.
    bool OpenPendingDrop(FrameContext& frame);
    // Whether a popup or a file dialog waits for the user.
    bool IsModalOpen() const;
    // Asks for a path and writes the current render scene there as glTF (the ground left out).
    bool ExportSceneGltf(FrameContext& frame);
    // Asks for a path and writes the image as shown (denoised once finished) as a PNG at the
    // render resolution.
    bool ExportRenderPng(FrameContext& frame);
    // Opens the documentation in the browser on a thread of its own, so the frame does not wait.
    void OpenDocumentation();

    // Whether a file dialog is open (the main loop keeps drawing frames for it).
    bool IsFileDialogOpen() const { return fileDialog.IsRunning(); }
    // Once a frame: when the open dialog has ended, runs the rest of its action. True when an
    // action ended in this call and succeeded.
    bool PollFileDialog(FrameContext& frame);
    // Shows a failure to the user until dismissed (the notice popup), and logs it. Notices that
    // arrive while one is shown are added below it. A failure of tiling request requestId (0 for
    // one of no request) is taken back once a newer request supersedes it.
    void ShowFailure(const std::string& title, const std::string& message, int requestId = 0);
    // Request requestId supersedes every earlier one: "Download Failed" and the notices of those
    // close (a notice of other failures stays, without them).
    void DropSupersededNotices(int requestId);
    // What the user should know of without being stopped (a failed update check, which the user
    // did not start; undo states dropped): shown at the end of the menu bar until dismissed, and
    // logged.
    void ShowStatus(const std::string& text);

    // Once a frame, after every window, shortcut and menu: records the scene when it differs from
    // the last recorded state and no edit is in progress (a field being typed into, a slider or a
    // selection corner held), so a finished edit is one state. Then updates the unsaved mark (the
    // actions here update it themselves, so windows need not set it).
    void PushUndoHistory(FrameContext& frame);
    // Before Open, New or a drop replaces the scene: the scene on screen becomes the newest state,
    // so that one Undo after the replacement brings back exactly it and its file.
    void RecordBeforeReplacing(FrameContext& frame);
    // A restored state brings back the file it belongs to as the remembered path, and is tiled
    // whole (see FrameContext::RetileWholeScene). An edit not yet recorded is recorded first, so
    // Undo takes it back. The history keeps kMaxUndoHistoryBytes of states, but always the newest
    // step, however large; the first time older states go, the status line says so.
    void Undo(FrameContext& frame);
    void Redo(FrameContext& frame);
    // Whether Undo or Redo would restore a state (the Edit menu greys them otherwise).
    bool CanUndo(const FrameContext& frame) const;
    bool CanRedo(const FrameContext& frame) const;

    // The close request of this frame: "Save changes?" with unsaved changes, else quit. While a
    // file dialog is open the request waits for it (the window's close flag stays set).
    void HandleCloseRequest(FrameContext& frame);
    // "Save changes?" Yes: quits only once the scene is written; a cancelled dialog or a failed
    // write keeps the program running with the work in it, as Cancel does.
    void SaveAndQuit(FrameContext& frame);
    // "Save changes?" Cancel: back to work; the window's close flag is cleared too, so the next
    // frame does not ask again, and a pending restart is dropped.
    void CancelClose(FrameContext& frame);
    // "Update successful" Ok: the restart closes the program as the close button does, so unsaved
    // work is asked about first.
    void RequestRestart(FrameContext& frame);
    // The updater's status, taken once: the popup it asks for, if any; a failed update check is
    // shown in the status line.
    void HandleUpdaterStatus(EUpdaterStatus status);

    UIPopup saveChangesPopup;
    UIPopup downloadFailedPopup;
    UIPopup updateFailedPopup;
    UIPopup noInternetPopup;
    UIPopup updateInProgressPopup;
    UIPopup newUpdatePopup;
    UIPopup updateSuccessfulPopup;
    UIPopup noticePopup;
    UIPopup waitingForDialogPopup;

    UIMapWindow mapWindow;
    UIViewportWindow viewportWindow;
    UIViewportActionWindow viewportActionWindow;
    UIMapActionWindow mapActionWindow;
    UISettingsWindow settingsWindow;
    UILayerWindow layerWindow;
    UILayersWindow layersWindow;
    UIMaterialWindow materialWindow;
    UIMatcherWindow matcherWindow;

    Updater updater;
    GLFWwindow* window = nullptr;

    // The dialog program the file actions run (see ResolveDialogProgram); from the settings.
    std::string dialogProgram;
    // The notice popup's title and text: failures shown until the user dismisses them (the first
    // one's title, their messages a line each).
    std::string noticeTitle;
    std::string noticeText;
    // What failed in the last failed tiling request (see DownloadFailures), for "Download Failed".
    std::string downloadFailureText;
    // The menu bar's status line; empty for none.
    std::string statusLine;
    // Why the last update install failed, for "Downloading Update Failed".
    std::string updateFailureReason;
    // Filled by the window's key callback, taken by HandleShortcuts as the input's share reaches
    // each event.
    KeyEventQueue keyEvents;
    // Filled by the window's input callbacks, taken a frame's share at a time by FeedInput.
    InputQueue input;
    // The tab chosen in the layer node's tab bar: 0 layer, 1 material, 2 matchers.
    int layerTab = 0;

private:
    // One failure of the notice popup, and the tiling request it is about (0 for none).
    struct Notice
    {
        std::string title;
        std::string message;
        int requestId = 0;
    };

    // The order in which open popups are shown, one at a time.
    static constexpr int kModalCount = 9;
    static UIPopup UIContext::*const kModalOrder[kModalCount];

    // noticeTitle and noticeText from the notices; the popup closes when none is left.
    void ComposeNotices();
    // Records the scene as the newest state (see PushUndoHistory) and says the first time the
    // byte bound drops older states.
    void RecordScene(FrameContext& frame);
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
    // Popups' steps: the scene's questions (save changes, download failed), the updater's, the
    // notice and the file dialog's wait, each declared with its text and buttons for this frame;
    // then the one open modal drawn.
    void DeclareScenePopups(FrameContext& frame);
    void DeclareUpdatePopups(FrameContext& frame);
    void DeclareNoticePopups();
    void DrawModalPopups();
    // An update install started; its progress popup opens.
    void StartUpdateInstall();
    // Places the windows for this frame and draws the layer node's tab bar.
    void LayOutWindows();

    // The input as Dear ImGui saw it in the last frame.
    InputState inputState;
    bool imguiReady = false;
    bool glfwBackendReady = false;
    bool glBackendReady = false;
    // Runs the browser launcher; created on first use.
    std::unique_ptr<AsyncWorker> linkWorker;
    FileDialogProcess fileDialog;
    EFileAction dialogAction = EFileAction::Open;
    // A dropped file waiting for the popup or dialog on screen to be answered; empty for none.
    std::string pendingDrop;
    // What the notice popup shows, oldest first.
    std::vector<Notice> notices;
    // The status line has said that the undo history dropped states.
    bool undoDropSaid = false;
};
