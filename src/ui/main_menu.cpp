#include "core/file.h"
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

#include <cstring>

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
    const std::vector<KeyEvent> events = keyEvents.Take();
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
            if (ImGui::MenuItem("\uF060 Undo", "Ctrl+Z"))
                Undo(frame);
            if (ImGui::MenuItem("\uF061 Redo", "Ctrl+Shift+Z"))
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

bool UIContext::ExportSceneGltf(FrameContext&)
{
    AskForPath(EFileAction::ExportGltf, ExportGltfDialog());
    return false;
}

bool UIContext::ExportRenderPng(FrameContext&)
{
    AskForPath(EFileAction::ExportPng, ExportPngDialog());
    return false;
}

bool UIContext::WriteGltf(FrameContext& frame, const std::string& path)
{
    std::string reason = "there is no scene yet";
    if (!frame.scene || !frame.scene->ExportGltf(path, &reason))
    {
        ShowFailure("Could not export the scene", "The scene could not be exported to " + path + ": " + reason);
        return false;
    }
    return true;
}

bool UIContext::WritePng(FrameContext& frame, const std::string& path)
{
    if (!frame.tiledRenderer)
    {
        ShowFailure("Could not export the render", "There is no render to write to " + path + " yet");
        return false;
    }
    // Until the first pass ends the viewport shows the preview, and the passes hold no image: an
    // export then would write black.
    if (frame.tiledRenderer->Stage() == RenderStage::Preview)
    {
        ShowFailure("Could not export the render",
                    "There is no render to write to " + path + " yet: its first pass is still running");
        return false;
    }
    const RenderSettings settings = ToRenderSettings(frame.sceneDesc.renderSettings);
    ExportImage image = frame.tiledRenderer->ReadImage(frame.pathTracer, frame.renderState, settings);
    if (!image.pixels)
    {
        ShowFailure("Could not export the render", "The render could not be read back for " + path);
        return false;
    }
    const MemBlock<uint8_t[]> pixels(image.pixels);
    // Encoded whole, then put in the file's place: a failed export leaves an earlier one as it was.
    std::string png;
    const auto append = [](void* target, void* data, int size) {
        static_cast<std::string*>(target)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    int error = 0;
    const bool written = stbi_write_png_to_func(append, &png, image.width, image.height, image.channels, pixels.get(),
                                                image.stride) != 0 &&
                         FileReplace(path, png, false, error);
    if (!written)
    {
        ShowFailure("Could not export the render",
                    "The render could not be written to " + path + ": " +
                        (error != 0 ? FileErrorText(error) : "the image could not be encoded"));
        return false;
    }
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
