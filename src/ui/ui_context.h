#pragma once

#include "ui/draw_data_record.h"
#include "ui/files/file_actions.h"
#include "ui/files/ui_popups.h"
#include "ui/files/undo_history.h"
#include "ui/input_queue.h"
#include "ui/key_shortcuts.h"
#include "ui/main_menu.h"
#include "ui/state/status_line.h"
#include "ui/updater/updater.h"
#include "ui/windows/layer_window.h"
#include "ui/windows/layers_window.h"
#include "ui/windows/map_window.h"
#include "ui/windows/matcher_window.h"
#include "ui/windows/material_window.h"
#include "ui/windows/settings_window.h"
#include "ui/windows/viewport_window.h"

#include <string>

class FrameContext;
struct GLFWwindow;

// The user interface: Dear ImGui with its GLFW and OpenGL 3 back ends, the window layout, fonts and
// style, the nine windows, the updater, and the rooms that do the rest. It sits beside the
// application state (WindowContext holds both): every call takes the FrameContext it reads and
// edits, and the state never calls back. Main thread only.
//
// The rooms stand in files of their own, each using only those before it: StatusLine, UIPopups
// (the popups, their texts and their order), UndoHistory, FileActions (the dialog, its action, the
// waiting drop) and MainMenu (the menu bar and the shortcuts). UIContext owns them, runs the frame
// (Update) and keeps the calls that the shell makes of them as short forwards.
//
//     ui.Init(window);
//     ui.Update(frame);  // once a frame, after the window's events
//     if (ui.EndFrame() || an image it shows changed)
//         ui.Draw();
//     ui.Shutdown();
class UIContext
{
public:
    UIContext();
    ~UIContext();
    UIContext(const UIContext&) = delete;
    UIContext& operator=(const UIContext&) = delete;

    // ---- The frame -----------------------------------------------------------------------
    // Sets up Dear ImGui over the window (the GL context current), its fonts and style, and starts
    // the first update check. False, with a log line, when a back end cannot be set up.
    bool Init(GLFWwindow* window);
    // One interface frame: the file dialog's end, popups, updater status, windows, shortcuts, menu
    // bar, undo recording and the close request. Needs Init.
    void Update(FrameContext& frame);
    // Ends the frame's interface; true when its draw data differ from those of the last frame
    // drawn (see DrawDataRecord), or none was drawn since ForgetDrawn.
    bool EndFrame();
    // Whether the next frame shows what the ended one did: it took input, or Dear ImGui opened or
    // closed a popup, took or let go of an item, or laid out a window it showed not yet, or a popup
    // opened or closed that the screen does not show yet.
    bool AsksToFollow() const { return asksToFollow; }
    // Draws the ended frame's interface into the bound framebuffer.
    void Draw();
    // The window's pixels were lost: the next EndFrame tells of a change.
    void ForgetDrawn() { drawn.Forget(); }
    // What the updater's tasks, a file dialog's end and a failed documentation launch call to wake
    // the waiting loop (any thread);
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

    // ---- The frame's steps, in Update's order ----------------------------------------------
    // Between the back end's new frame and Dear ImGui's: gives Dear ImGui this frame's share of the
    // queued input (see InputQueue), in place of the state the back end read at the frame's start.
    void FeedInput();
    // Declares every popup of the program for this frame and draws the open one (see UIPopups).
    void Popups(FrameContext& frame);
    // Runs the shortcuts of the key events whose input this frame's share took (see FeedInput),
    // in their order (see MainMenu).
    void HandleShortcuts(FrameContext& frame);
    void MainMenuBar(FrameContext& frame) { mainMenu.Draw(frame); }
    // After every window, shortcut and menu: the undo history records the scene, unless an edit is
    // in progress (a field being typed into, a slider or a selection corner held).
    void PushUndoHistory(FrameContext& frame);
    // The close request of this frame: "Save changes?" with unsaved changes, else quit. While a
    // file dialog is open the request waits for it (the window's close flag stays set).
    void HandleCloseRequest(FrameContext& frame);
    // "Update successful" Ok: the restart closes the program as the close button does, so unsaved
    // work is asked about first.
    void RequestRestart(FrameContext& frame);

    // ---- Forwards: what the shell asks of the rooms -----------------------------------------
    // The file actions (see FileActions).
    void NewScene(FrameContext& frame) { fileActions.NewScene(frame); }
    bool OpenScene(FrameContext& frame) { return fileActions.OpenScene(frame); }
    bool SaveScene(FrameContext& frame) { return fileActions.SaveScene(frame); }
    bool SaveSceneAs(FrameContext& frame) { return fileActions.SaveSceneAs(frame); }
    bool ExportSceneGltf(FrameContext& frame) { return fileActions.ExportSceneGltf(frame); }
    bool ExportRenderPng(FrameContext& frame) { return fileActions.ExportRenderPng(frame); }
    bool OpenDroppedFiles(FrameContext& frame, int count, const char** paths)
    {
        return fileActions.OpenDroppedFiles(frame, count, paths);
    }
    // The undo history (see UndoHistory).
    void Undo(FrameContext& frame);
    void Redo(FrameContext& frame);
    // What the loop tells the user (see UIPopups).
    void ShowFailure(const std::string& title, const std::string& message, int requestId = 0)
    {
        popups.ShowFailure(title, message, requestId);
    }
    void DropSupersededNotices(int requestId) { popups.DropSupersededNotices(requestId); }
    void ShowDownloadFailure(const std::string& failures) { popups.ShowDownloadFailure(failures); }

    // ---- The windows ---------------------------------------------------------------------
    UIMapWindow mapWindow;
    UIViewportWindow viewportWindow;
    UIViewportActionWindow viewportActionWindow;
    UIMapActionWindow mapActionWindow;
    UISettingsWindow settingsWindow;
    UILayerWindow layerWindow;
    UILayersWindow layersWindow;
    UIMaterialWindow materialWindow;
    UIMatcherWindow matcherWindow;
    // The tab chosen in the layer node's tab bar: 0 layer, 1 material, 2 matchers.
    int layerTab = 0;

    // ---- The rooms, each using only those above it --------------------------------------
    Updater updater;
    StatusLine statusLine;
    UIPopups popups{updater, statusLine};
    UndoHistory undo{statusLine};
    FileActions fileActions{popups, undo};
    MainMenu mainMenu{fileActions, undo, statusLine, popups};

    // ---- The input, as the window's callbacks give it ----------------------------------
    // Taken a frame's share at a time by FeedInput.
    InputQueue input;
    // Taken by HandleShortcuts as the input's share reaches each event.
    KeyEventQueue keyEvents;

private:
    // Places the windows for this frame and draws the layer node's tab bar.
    void LayOutWindows();
    // A value being typed, a slider or colour being dragged, a selection corner being moved.
    bool EditInProgress() const;

    // The input as Dear ImGui saw it in the last frame.
    InputState inputState;
    // The draw data of the last frame drawn.
    DrawDataRecord drawn;
    // What EndFrame saw, and FeedInput's share: for AsksToFollow.
    bool asksToFollow = false;
    bool tookInput = false;
    unsigned activeId = 0;
    int popupCount = 0;
    // What Init set up, for Shutdown.
    bool imguiReady = false;
    bool glfwBackendReady = false;
    bool glBackendReady = false;
};

// The program's version, as the update server names its releases.
constexpr const char* kProgramVersion = "v2.3.1";
