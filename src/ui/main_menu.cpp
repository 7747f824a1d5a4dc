#include "core/log.h"
#include "core/platform.h"
#include "ui/frame_context.h"
#include "ui/ui_context.h"
#include "ui/ui_style.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

namespace
{
// Escape closes the open menu: keyboard navigation, which would, is off.
void CloseMenuOnEscape()
{
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        ImGui::CloseCurrentPopup();
}
} // namespace

void UIContext::HandleShortcuts(FrameContext& frame)
{
    // Shortcuts would act behind the dialog's modal popup: what is pressed meanwhile is dropped,
    // not replayed once the dialog ends.
    const std::vector<KeyEvent> events = keyEvents.Take(input.Taken());
    if (fileDialog.IsRunning())
        return;
    for (const KeyEvent& event : events)
    {
        switch (ShortcutFor(event))
        {
        case EShortcut::NewScene:
            NewScene(frame);
            break;
        case EShortcut::OpenScene:
            OpenScene(frame);
            break;
        case EShortcut::SaveScene:
            SaveScene(frame);
            break;
        case EShortcut::SaveSceneAs:
            SaveSceneAs(frame);
            break;
        case EShortcut::ExportPng:
            ExportRenderPng(frame);
            break;
        case EShortcut::ExportGltf:
            ExportSceneGltf(frame);
            break;
        case EShortcut::Undo:
            Undo(frame);
            break;
        case EShortcut::Redo:
            Redo(frame);
            break;
        case EShortcut::None:
            break;
        }
    }
}

void UIContext::MainMenuBar(FrameContext& frame)
{
    PushDialogStyle();
    if (ImGui::BeginMainMenuBar())
    {
        const bool unsaved = frame.hasUnsavedChanges;
        // The label changes with the mark; the id after "###" keeps the menu one menu.
        if (ImGui::BeginMenu(unsaved ? "\uF0C9 File*###file" : "\uF0C9 File###file"))
        {
            CloseMenuOnEscape();
            if (ImGui::MenuItem("\uF15B New scene...", "Ctrl+N"))
                NewScene(frame);
            if (ImGui::MenuItem("\uF07C Open scene...", "Ctrl+O"))
                OpenScene(frame);
            ImGui::Separator();
            if (ImGui::MenuItem(unsaved ? "\uF0C7 Save Scene*###save" : "\uF0C7 Save Scene###save", "Ctrl+S"))
                SaveScene(frame);
            if (ImGui::MenuItem("\uF35D Save scene as...", "Ctrl+Shift+S"))
                SaveSceneAs(frame);
            if (ImGui::MenuItem("\uF1B2 Export scene as GLTF...", "Ctrl+Shift+E"))
                ExportSceneGltf(frame);
            if (ImGui::MenuItem("\uF03E Export render as PNG...", "Ctrl+E"))
                ExportRenderPng(frame);
            ImGui::Separator();
            if (ImGui::MenuItem("\uF00D Exit"))
                frame.closeRequested = true;
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Edit"))
        {
            CloseMenuOnEscape();
            // Greyed when there is nothing to go back or forward to.
            if (ImGui::MenuItem("\uF060 Undo", "Ctrl+Z", false, CanUndo(frame)))
                Undo(frame);
            if (ImGui::MenuItem("\uF061 Redo", "Ctrl+Shift+Z", false, CanRedo(frame)))
                Redo(frame);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Help"))
        {
            CloseMenuOnEscape();
            if (ImGui::MenuItem("\uF02D Documentation"))
                OpenDocumentation();
            ImGui::EndMenu();
        }
        if (!statusLine.empty())
        {
            ImGui::Separator();
            ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.4f, 1.0f), "%s", statusLine.c_str());
            if (ImGui::MenuItem("\uF00D##dismiss_status"))
                statusLine.clear();
        }
        ImGui::EndMainMenuBar();
    }
    PopDialogStyle();
}

void UIContext::OpenDocumentation()
{
    if (!linkWorker)
        linkWorker = std::make_unique<AsyncWorker>(1);
    const std::string url = kDocumentationUrl;
    if (!linkWorker->Enqueue([url] {
            if (!OpenUrl(url))
                LOG_WARNING("The browser could not be started for the documentation\n");
        }))
        LOG_WARNING("The documentation could not be opened\n");
}
