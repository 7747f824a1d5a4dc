#pragma once

#include "core/async_worker.h"
#include "ui/key_shortcuts.h"

#include <memory>
#include <vector>

class FileActions;
class FrameContext;
class StatusLine;
class UndoHistory;

// The main menu bar (File, Edit and Help, the status line at its end) and the keyboard shortcuts
// of the same actions. An action runs in the frame its item is clicked or its key is taken. Main
// thread only.
//
//     menu.HandleShortcuts(frame, keyEvents.Take(input.Taken()));  // once a frame
//     menu.Draw(frame);
class MainMenu
{
public:
    // The actions the items run and the status line shown at the bar's end; all outlive this.
    MainMenu(FileActions& fileActions, UndoHistory& undo, StatusLine& statusLine);
    // Waits for a documentation launch still under way.
    ~MainMenu();
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    // Runs the shortcuts of the key events in their order (see ShortcutFor); while a file dialog is
    // open they are dropped, not replayed once it ends: they would act behind its modal popup.
    void HandleShortcuts(FrameContext& frame, const std::vector<KeyEvent>& events);
    // Draws the menu bar and runs the chosen action. Escape closes an open menu.
    void Draw(FrameContext& frame);
    // Opens the documentation in the browser on a thread of its own, so the frame does not wait.
    void OpenDocumentation();

private:
    FileActions& fileActions;
    UndoHistory& undo;
    StatusLine& statusLine;
    // Runs the browser launcher; created on first use.
    std::unique_ptr<AsyncWorker> linkWorker;
};

// The documentation page the Help menu opens.
constexpr const char* kDocumentationUrl = "https://quillmarsh.app/documentation.html";
