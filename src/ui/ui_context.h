#pragma once

#include "core/async_worker.h"
#include "ui/file_dialog.h"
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

// The user interface: Dear ImGui with its GLFW and OpenGL 3 back ends, the window layout, fonts and
// style, the popups, the nine windows, the menu bar and shortcuts with the file actions, the undo
// history and the updater. Main thread only; the file actions wait for their dialog, during which
// no frame is drawn.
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
    // One interface frame: popups, updater status, windows, shortcuts, menu bar, undo recording and
    // the close request. Needs Init.
    void Update(FrameContext& frame);
    // Draws the frame's interface into the bound framebuffer.
    void Render();
    // Ends what Init set up; nothing when Init did not run.
    void Shutdown();
    // Whether the interface needs frames although nothing else changes: a progress bar fading
    // out, a mouse button or key held (drags, key repeat). False before Init.
    bool NeedsFrames(const FrameContext& frame) const;
    // Whether a text field has the keyboard (its caret blinks).
    bool WantsTextInput() const;

    // Declares every popup of the program for this frame and draws them.
    void Popups(FrameContext& frame);
    // A left press at (x, y), window units, from the window's callback: the next frame sees the
    // mouse there, so its click is hit-tested where the button went down, however far the mouse
    // moved before the frame began.
    void NoteLeftPress(float x, float y);
    // Between the back end's new frame and Dear ImGui's: moves the mouse to the noted press.
    void ApplyPendingPress();
    // Runs the shortcuts of the key events queued since the last frame, in their order.
    void HandleShortcuts(FrameContext& frame);
    void MainMenuBar(FrameContext& frame);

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
    // Asks for a path and writes the current render scene there as glTF (the ground left out).
    // False, logged and kept in fileActionMessage, when cancelled or the write failed.
    bool ExportSceneGltf(FrameContext& frame);
    // Asks for a path and writes the image as shown (denoised once finished) as a PNG at the
    // render resolution. False as for ExportSceneGltf.
    bool ExportRenderPng(FrameContext& frame);
    // Opens the documentation in the browser on a thread of its own, so the frame does not wait.
    void OpenDocumentation();

    // Once a frame, after every window, shortcut and menu: records the scene when it differs from
    // the last recorded state, and then updates the unsaved mark (the actions here update it
    // themselves, so windows need not set it).
    void PushUndoHistory(FrameContext& frame);
    void Undo(FrameContext& frame);
    void Redo(FrameContext& frame);

    // The close request of this frame: "Save changes?" with unsaved changes, else quit.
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
    // The updater's status, taken once: the popup it asks for, if any.
    void HandleUpdaterStatus(EUpdaterStatus status);

    UIPopup saveChangesPopup;
    UIPopup downloadFailedPopup;
    UIPopup updateFailedPopup;
    UIPopup noInternetPopup;
    UIPopup updateInProgressPopup;
    UIPopup newUpdatePopup;
    UIPopup updateSuccessfulPopup;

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
    // Why the last file action failed or was cancelled, for the user; empty after a success.
    std::string fileActionMessage;
    // Filled by the window's key callback, emptied by HandleShortcuts.
    KeyEventQueue keyEvents;
    // The tab chosen in the layer node's tab bar: 0 layer, 1 material, 2 matchers.
    int layerTab = 0;

private:
    bool OpenSceneFile(FrameContext& frame, const std::string& path);
    bool WriteScene(FrameContext& frame, const std::string& path);
    // The save dialog; a cancelled one is reported and keeps the unsaved mark.
    bool AskForSavePath(FrameContext& frame, std::string& path);
    // An export's save dialog; a cancelled one is reported.
    bool AskForExportPath(const FileDialogRequest& request, std::string& path);
    // Places the windows for this frame and draws the layer node's tab bar.
    void LayOutWindows();

    bool pressPending = false;
    float pressX = 0.0f;
    float pressY = 0.0f;
    bool imguiReady = false;
    bool glfwBackendReady = false;
    bool glBackendReady = false;
    // Runs the browser launcher; created on first use.
    std::unique_ptr<AsyncWorker> linkWorker;
};

// A combo box of the items with the current text as preview; picking an item assigns it. True
// when the choice changed.
bool StringCombo(const char* label, const std::vector<std::string>* items, std::string* current);
