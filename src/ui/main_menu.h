#pragma once

#include "core/async_worker.h"
#include "ui/key_shortcuts.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FileActions;
class FrameContext;
class StatusLine;
class UIPopups;
class UndoHistory;

// The main menu bar (File, Edit and Help, the status line at its end) and the keyboard shortcuts
// of the same actions. An action runs in the frame its item is clicked or its key is taken. Main
// thread only.
//
//     menu.HandleShortcuts(frame, keyEvents.Take(input.Taken()));  // once a frame
//     menu.Draw(frame);                                             // shows a failed launch too
class MainMenu
{
public:
    // The actions the items run, the status line shown at the bar's end and the popups a failure is
    // shown in; all outlive this.
    MainMenu(FileActions& fileActions, UndoHistory& undo, StatusLine& statusLine, UIPopups& popups);
    // Waits for a documentation launch still under way.
    ~MainMenu();
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    // Runs the shortcuts of the key events in their order (see ShortcutFor); while a file dialog is
    // open they are dropped, not replayed once it ends: they would act behind its modal popup.
    void HandleShortcuts(FrameContext& frame, const std::vector<KeyEvent>& events);
    // Draws the menu bar and runs the chosen action. Escape closes an open menu. First shows a
    // failed documentation launch (ShowLaunchFailure).
    void Draw(FrameContext& frame);
    // Opens the documentation in the browser on a thread of its own, so the frame does not wait. The
    // launch's end wakes the loop; when it failed (the opener missing, not starting or ending with a
    // failure status), the next frame says so in the notice popup, with the address to open by hand.
    void OpenDocumentation();
    // Shows the failure of a documentation launch that has ended, once.
    void ShowLaunchFailure();
    // What a launch's end calls to wake the waiting loop (on the launch's thread); before a launch.
    void SetWakeFunction(void (*function)()) { wake = function; }

private:
    FileActions& fileActions;
    UndoHistory& undo;
    StatusLine& statusLine;
    UIPopups& popups;
    void (*wake)() = nullptr;
    // Why the last launch failed, until shown; written by the launch's thread.
    std::mutex launchMutex;
    std::string launchFailure;
    // Runs the browser launcher; created on first use. Last, so that its thread ends first.
    std::unique_ptr<AsyncWorker> linkWorker;
};

// The documentation page the Help menu opens.
constexpr const char* kDocumentationUrl = "https://quillmarsh.app/documentation.html";
