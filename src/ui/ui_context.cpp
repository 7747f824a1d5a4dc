#include "ui/ui_context.h"

#include "core/log.h"
#include "scene_render/render_desc.h"
#include "ui/file_dialog.h"
#include "ui/frame_context.h"
#include "ui/scene_file.h"

#include <utility>

namespace
{
constexpr const char* kSaveCancelled = "The scene was not saved: no file was chosen";
} // namespace

UIContext::UIContext() = default;

UIContext::~UIContext() = default;

void UIContext::NewScene(FrameContext& frame)
{
    frame.scenePath.clear();
    frame.sceneDesc.layers.clear();
    frame.rescheduleRequested = true;
    frame.RefreshUnsavedChanges();
}

bool UIContext::OpenSceneFile(FrameContext& frame, const std::string& path)
{
    SceneDesc loaded;
    std::string error;
    if (!LoadSceneFile(path, loaded, error))
    {
        fileActionMessage = error;
        return false;
    }
    frame.sceneDesc = std::move(loaded);
    frame.scenePath = path;
    frame.rescheduleRequested = true;
    frame.MarkSceneSaved();
    fileActionMessage.clear();
    return true;
}

bool UIContext::OpenScene(FrameContext& frame)
{
    std::string path;
    if (!RunFileDialog(dialogProgram, OpenSceneDialog(), path))
        return false;
    return OpenSceneFile(frame, path);
}

bool UIContext::OpenDroppedFiles(FrameContext& frame, int count, const char** paths)
{
    if (count < 1 || !paths || !paths[0])
        return false;
    if (!OpenSceneFile(frame, paths[0]))
        return false;
    // Only once the window's GL objects exist; before that there is nothing to fit.
    if (frame.tiledRenderer)
    {
        const RenderSettings settings = ToRenderSettings(frame.sceneDesc.renderSettings);
        frame.tiledRenderer->Reset(settings);
        frame.pathTracer.Resize(frame.renderState, settings);
    }
    return true;
}

bool UIContext::WriteScene(FrameContext& frame, const std::string& path)
{
    std::string error;
    if (!SaveSceneFile(path, frame.sceneDesc, error))
    {
        fileActionMessage = error;
        frame.RefreshUnsavedChanges();
        return false;
    }
    frame.MarkSceneSaved();
    fileActionMessage.clear();
    return true;
}

bool UIContext::AskForSavePath(FrameContext& frame, std::string& path)
{
    if (RunFileDialog(dialogProgram, SaveSceneDialog(), path))
        return true;
    fileActionMessage = kSaveCancelled;
    LOG_WARNING("%s\n", kSaveCancelled);
    frame.RefreshUnsavedChanges();
    return false;
}

bool UIContext::SaveScene(FrameContext& frame)
{
    if (!frame.scenePath.empty())
        return WriteScene(frame, frame.scenePath);
    std::string path;
    if (!AskForSavePath(frame, path))
        return false;
    if (!WriteScene(frame, path))
        return false;
    frame.scenePath = path;
    return true;
}

bool UIContext::SaveSceneAs(FrameContext& frame)
{
    std::string path;
    return AskForSavePath(frame, path) && WriteScene(frame, path);
}
