#include "ui/ui_context.h"

#include "core/log.h"
#include "ui/file_dialog.h"
#include "ui/frame_context.h"
#include "ui/scene_file.h"

#include <algorithm>
#include <utility>

UIContext::UIContext() = default;

UIContext::~UIContext() = default;

void UIContext::ShowFailure(const std::string& title, const std::string& message)
{
    LOG_ERROR("%s: %s\n", title.c_str(), message.c_str());
    if (noticePopup.IsOpen())
    {
        // A few notices at most: the oldest go, the popup never grows off the screen.
        constexpr size_t kMaxNoticeLines = 6;
        noticeText += "\n" + message;
        size_t lines = static_cast<size_t>(std::count(noticeText.begin(), noticeText.end(), '\n')) + 1;
        for (; lines > kMaxNoticeLines; --lines)
            noticeText.erase(0, noticeText.find('\n') + 1);
        return;
    }
    noticeTitle = title;
    noticeText = message;
    noticePopup.Open();
}

void UIContext::ShowStatus(const std::string& text)
{
    LOG_WARNING("%s\n", text.c_str());
    statusLine = text;
}

void UIContext::NewScene(FrameContext& frame)
{
    RecordBeforeReplacing(frame);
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
        ShowFailure("Could not open the scene", error);
        return false;
    }
    RecordBeforeReplacing(frame);
    frame.sceneDesc = std::move(loaded);
    frame.scenePath = path;
    frame.rescheduleRequested = true;
    frame.MarkSceneSaved();
    return true;
}

bool UIContext::AskForPath(EFileAction action, const FileDialogRequest& request)
{
    std::string error;
    if (fileDialog.IsRunning())
    {
        LOG_WARNING("A file dialog is already open; this action does not start\n");
        return false;
    }
    if (!fileDialog.Start(dialogProgram, request, error))
    {
        ShowFailure("Could not open a file dialog", error);
        return false;
    }
    dialogAction = action;
    return true;
}

bool UIContext::PollFileDialog(FrameContext& frame)
{
    if (!fileDialog.IsRunning())
        return false;
    std::string path;
    std::string error;
    const EFileDialogOutcome outcome = fileDialog.Poll(path, error);
    if (outcome == EFileDialogOutcome::Running)
        return false;
    if (outcome == EFileDialogOutcome::Failed)
        ShowFailure("The file dialog failed", error);
    return FinishFileAction(frame, dialogAction, outcome == EFileDialogOutcome::Chosen, path);
}

bool UIContext::FinishFileAction(FrameContext& frame, EFileAction action, bool chosen, const std::string& path)
{
    switch (action)
    {
    case EFileAction::Open:
        return chosen && OpenSceneFile(frame, path);
    case EFileAction::Save:
        return chosen && WriteScene(frame, path);
    case EFileAction::SaveAndQuit:
        if (chosen && WriteScene(frame, path))
        {
            frame.quitRequested = true;
            return true;
        }
        LOG_WARNING("Not closing: the scene was not saved\n");
        CancelClose(frame);
        return false;
    case EFileAction::ExportGltf:
        return chosen && WriteGltf(frame, path);
    case EFileAction::ExportPng:
        return chosen && WritePng(frame, path);
    }
    return false;
}

bool UIContext::OpenScene(FrameContext&)
{
    AskForPath(EFileAction::Open, OpenSceneDialog());
    return false;
}

bool UIContext::OpenDroppedFiles(FrameContext& frame, int count, const char** paths)
{
    if (count < 1 || !paths || !paths[0])
        return false;
    if (IsModalOpen())
    {
        // The question or dialog on screen is about the scene behind it: the drop waits for its
        // answer, so that Yes saves the work it asked about.
        LOG_INFO("%s opens once the dialog on screen is answered\n", paths[0]);
        pendingDrop = paths[0];
        return false;
    }
    pendingDrop.clear();
    if (!OpenSceneFile(frame, paths[0]))
        return false;
    frame.RefitRender();
    return true;
}

bool UIContext::OpenPendingDrop(FrameContext& frame)
{
    if (pendingDrop.empty() || IsModalOpen())
        return false;
    const std::string path = std::move(pendingDrop);
    const char* paths[] = {path.c_str()};
    return OpenDroppedFiles(frame, 1, paths);
}

bool UIContext::WriteScene(FrameContext& frame, const std::string& path)
{
    std::string error;
    if (!SaveSceneFile(path, frame.sceneDesc, error))
    {
        ShowFailure("Could not save the scene", error);
        return false;
    }
    frame.RenameSceneFile(path);
    frame.MarkSceneSaved();
    return true;
}

bool UIContext::SaveScene(FrameContext& frame)
{
    if (!frame.scenePath.empty())
        return WriteScene(frame, frame.scenePath);
    AskForPath(EFileAction::Save, SaveSceneDialog());
    return false;
}

bool UIContext::SaveSceneAs(FrameContext&)
{
    AskForPath(EFileAction::Save, SaveSceneDialog());
    return false;
}
