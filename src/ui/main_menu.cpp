/*
 * Menu clicks and keyboard shortcuts end in the same file and undo calls, so both routes to an
 * action behave alike. The bar is rebuilt on each Draw from the frame's state and the undo
 * history. Opening the documentation runs on a worker, which leaves a failure's reason in a string
 * under a mutex; a later Draw takes it from there and shows the popup on the interface's own
 * thread.
 */
#include "ui/main_menu.h"

#include "core/log.h"
#include "core/platform.h"
#include "ui/files/file_actions.h"
#include "ui/files/ui_popups.h"
#include "ui/files/undo_history.h"
#include "ui/look/ui_style.h"
#include "ui/state/frame_context.h"
#include "ui/state/status_line.h"

#include <imgui.h>

#include <string>

namespace
{
// Escape closes the open menu: keyboard navigation, which would, is off.
void CloseMenuOnEscape()
{
    // The false turns key repeat off, so a held Escape counts once. The close applies to the popup
    // being built, hence the call between BeginMenu and EndMenu.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        ImGui::CloseCurrentPopup();
}
} // namespace

MainMenu::MainMenu(FileActions& fileActions, UndoHistory& undo, StatusLine& statusLine, UIPopups& popups)
    : fileActions(fileActions), undo(undo), statusLine(statusLine), popups(popups)
{
}

MainMenu::~MainMenu() = default;

void MainMenu::HandleShortcuts(FrameContext& frame, const std::vector<KeyEvent>& events)
{
    if (fileActions.IsDialogOpen())
        return;
    // Events run in list order: an undo followed by a save stores the scene as it is after the
    // undo.
    for (const KeyEvent& event : events)
    {
        switch (ShortcutFor(event))
        {
        case EShortcut::NewScene:
            fileActions.NewScene(frame);
            break;
        case EShortcut::OpenScene:
            fileActions.OpenScene(frame);
            break;
        case EShortcut::SaveScene:
            fileActions.SaveScene(frame);
            break;
        case EShortcut::SaveSceneAs:
            fileActions.SaveSceneAs(frame);
            break;
        case EShortcut::ExportPng:
            fileActions.ExportRenderPng(frame);
            break;
        case EShortcut::ExportGltf:
            fileActions.ExportSceneGltf(frame);
            break;
        case EShortcut::Undo:
            undo.Undo(frame);
            break;
        case EShortcut::Redo:
            undo.Redo(frame);
            break;
        case EShortcut::None:
            break;
        }
    }
}

void MainMenu::Draw(FrameContext& frame)
{
    // Asked before the bar and outside any menu, so a failure appears even when the Help menu has
    // closed since the click.
    ShowLaunchFailure();
    PushDialogStyle();
    if (ImGui::BeginMainMenuBar())
    {
        // Read once, so both labels agree within a frame even if an item chosen below changes the
        // flag.
        const bool unsaved = frame.hasUnsavedChanges;
        // The label changes with the mark; the id after "###" keeps the menu one menu.
        if (ImGui::BeginMenu(unsaved ? "\uF0C9 File*###file" : "\uF0C9 File###file"))
        {
            CloseMenuOnEscape();
            // Dear ImGui only displays the key text and does not act on it. The keys arrive
            // through HandleShortcuts, so a changed binding needs its label changed here too.
            if (ImGui::MenuItem("\uF15B New scene...", "Ctrl+N"))
                fileActions.NewScene(frame);
            if (ImGui::MenuItem("\uF07C Open scene...", "Ctrl+O"))
                fileActions.OpenScene(frame);
            ImGui::Separator();
            if (ImGui::MenuItem(unsaved ? "\uF0C7 Save Scene*###save" : "\uF0C7 Save Scene###save", "Ctrl+S"))
                fileActions.SaveScene(frame);
            if (ImGui::MenuItem("\uF35D Save scene as...", "Ctrl+Shift+S"))
                fileActions.SaveSceneAs(frame);
            if (ImGui::MenuItem("\uF1B2 Export scene as GLTF...", "Ctrl+Shift+E"))
                fileActions.ExportSceneGltf(frame);
            if (ImGui::MenuItem("\uF03E Export render as PNG...", "Ctrl+E"))
                fileActions.ExportRenderPng(frame);
            ImGui::Separator();
            // Only raises a flag: the rest of the bar is still drawn and each Begin gets its End.
            if (ImGui::MenuItem("\uF00D Exit"))
                frame.closeRequested = true;
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Edit"))
        {
            CloseMenuOnEscape();
            // Greyed when there is nothing to go back or forward to.
            if (ImGui::MenuItem("\uF060 Undo", "Ctrl+Z", false, undo.CanUndo(frame)))
                undo.Undo(frame);
            if (ImGui::MenuItem("\uF061 Redo", "Ctrl+Shift+Z", false, undo.CanRedo(frame)))
                undo.Redo(frame);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Help"))
        {
            CloseMenuOnEscape();
            if (ImGui::MenuItem("\uF02D Documentation"))
                OpenDocumentation();
            ImGui::EndMenu();
        }
        statusLine.Draw();
        ImGui::EndMainMenuBar();
    }
    // Outside the if, since the style was pushed whether or not the bar opened.
    PopDialogStyle();
}

namespace
{
constexpr const char* kLaunchFailureTitle = "The documentation could not be opened";

// The reason comes without a closing full stop: "No browser" becomes "No browser. Open ... in a
// browser".
std::string LaunchFailureText(const std::string& why) { return why + ". Open " + kDocumentationUrl + " in a browser"; }
} // namespace

void MainMenu::OpenDocumentation()
{
    // Made at the first request and kept for later ones.
    if (!linkWorker)
        linkWorker = std::make_unique<AsyncWorker>(1);
    const std::string url = kDocumentationUrl;
    if (!linkWorker->Enqueue([this, url] {
            std::string why;
            if (!OpenUrl(url, &why))
            {
                std::lock_guard<std::mutex> lock(launchMutex);
                launchFailure = why;
            }
            // Called after success too, and with the lock already released. The main loop may be
            // asleep in its wait, and the reason is not read until Draw runs again.
            if (wake)
                wake();
        }))
        popups.ShowFailure(kLaunchFailureTitle, LaunchFailureText("no thread could be had for the browser"));
}

void MainMenu::ShowLaunchFailure()
{
    std::string why;
    {
        std::lock_guard<std::mutex> lock(launchMutex);
        // Swapping takes the reason and empties the shared string in one locked step, so a failure
        // is shown once. Of two failures between draws, the later one remains.
        why.swap(launchFailure);
    }
    if (!why.empty())
        popups.ShowFailure(kLaunchFailureTitle, LaunchFailureText(why));
}
