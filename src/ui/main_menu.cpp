#include "core/log.h"
#include "core/memory.h"
#include "core/platform.h"
#include "scene_render/render_desc.h"
#include "ui/frame_context.h"
#include "ui/ui_context.h"
#include "ui/ui_style.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <stb_image_write.h>

void UIContext::HandleShortcuts(FrameContext& frame)
{
    for (const KeyEvent& event : keyEvents.Take())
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
            if (ImGui::MenuItem("\uF060 Undo", "Ctrl+Z"))
                Undo(frame);
            if (ImGui::MenuItem("\uF061 Redo", "Ctrl+Shift+Z"))
                Redo(frame);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Help"))
        {
            if (ImGui::MenuItem("\uF02D Documentation"))
                OpenDocumentation();
            ImGui::EndMenu();
        }
        ImGui::EndMainMenuBar();
    }
    PopDialogStyle();
}

bool UIContext::AskForExportPath(const FileDialogRequest& request, std::string& path)
{
    if (RunFileDialog(dialogProgram, request, path))
        return true;
    fileActionMessage = "Nothing was exported: no file was chosen";
    LOG_WARNING("%s\n", fileActionMessage.c_str());
    return false;
}

bool UIContext::ExportSceneGltf(FrameContext& frame)
{
    std::string path;
    if (!AskForExportPath(ExportGltfDialog(), path))
        return false;
    if (!frame.scene || !frame.scene->ExportGltf(path))
    {
        fileActionMessage = "The scene could not be exported to " + path;
        LOG_ERROR("%s\n", fileActionMessage.c_str());
        return false;
    }
    fileActionMessage.clear();
    return true;
}

bool UIContext::ExportRenderPng(FrameContext& frame)
{
    std::string path;
    if (!AskForExportPath(ExportPngDialog(), path))
        return false;
    if (!frame.tiledRenderer)
        return false;
    const RenderSettings settings = ToRenderSettings(frame.sceneDesc.renderSettings);
    ExportImage image = frame.tiledRenderer->ReadImage(frame.pathTracer, frame.renderState, settings);
    const bool written = image.pixels && stbi_write_png(path.c_str(), image.width, image.height, image.channels,
                                                        image.pixels, image.stride) != 0;
    MemFree(image.pixels);
    if (!written)
    {
        fileActionMessage = "The render could not be written to " + path;
        LOG_ERROR("%s\n", fileActionMessage.c_str());
        return false;
    }
    fileActionMessage.clear();
    return true;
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
