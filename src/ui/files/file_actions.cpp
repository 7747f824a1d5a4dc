/*
 * Carries out the scene commands: new, open, save, the exports, save-and-quit and dropped files. A
 * command that lacks a path starts a dialog through AskForPath, which remembers the action, and
 * returns at once. PollFileDialog later collects the answer and FinishFileAction hands it to the
 * methods that do the reading or writing. One dialog runs at a time, so a single dialogAction is
 * enough.
 */
#include "ui/files/file_actions.h"

#include "core/file.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/settings.h"
#include "ui/files/scene_file.h"
#include "ui/files/ui_popups.h"
#include "ui/files/undo_history.h"
#include "ui/state/frame_context.h"

#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include <utility>

FileActions::FileActions(UIPopups& popups, UndoHistory& undo)
    : dialogProgram(ResolveDialogProgram(GetSettings().dialogProgram)), popups(popups), undo(undo)
{
}

void FileActions::NewScene(FrameContext& frame)
{
    // Recorded while frame still holds the old scene; after the lines below there would be nothing
    // left to bring back.
    undo.RecordBeforeReplacing(frame);
    frame.scenePath.clear();
    // Only the layers go; the other fields of sceneDesc keep their values.
    frame.sceneDesc.layers.clear();
    frame.RetileWholeScene();
    frame.RefreshUnsavedChanges();
}

bool FileActions::OpenScene(FrameContext&)
{
    // The false below means "not yet": the file is opened when PollFileDialog receives the path.
    AskForPath(EFileAction::Open, OpenSceneDialog());
    return false;
}

bool FileActions::OpenSceneFile(FrameContext& frame, const std::string& path)
{
    // Loaded into a local first, so a file that cannot be read leaves the scene, its path and the
    // undo history untouched.
    SceneDesc loaded;
    std::string error;
    if (!LoadSceneFile(path, loaded, error))
    {
        popups.ShowFailure("Could not open the scene", error);
        return false;
    }
    undo.RecordBeforeReplacing(frame);
    frame.sceneDesc = std::move(loaded);
    frame.scenePath = path;
    frame.RetileWholeScene();
    frame.MarkSceneSaved();
    return true;
}

bool FileActions::SaveScene(FrameContext& frame)
{
    // With a known path the scene is written now and the result is final; otherwise the dialog's
    // answer leads to WriteScene later.
    if (!frame.scenePath.empty())
        return WriteScene(frame, frame.scenePath);
    AskForPath(EFileAction::Save, SaveSceneDialog());
    return false;
}

bool FileActions::SaveSceneAs(FrameContext&)
{
    AskForPath(EFileAction::Save, SaveSceneDialog());
    return false;
}

bool FileActions::WriteScene(FrameContext& frame, const std::string& path)
{
    std::string error;
    if (!SaveSceneFile(path, frame.sceneDesc, error))
    {
        popups.ShowFailure("Could not save the scene", error);
        return false;
    }
    // The new path is adopted only after the write succeeded, so a failed save under another name
    // leaves the scene tied to its former file.
    frame.RenameSceneFile(path);
    frame.MarkSceneSaved();
    return true;
}

bool FileActions::ExportSceneGltf(FrameContext&)
{
    AskForPath(EFileAction::ExportGltf, ExportGltfDialog());
    return false;
}

bool FileActions::WriteGltf(FrameContext& frame, const std::string& path)
{
    // This text is shown when there is no scene, because the condition then skips ExportGltf and
    // nothing replaces it.
    std::string reason = "there is no scene yet";
    if (!frame.scene || !frame.scene->ExportGltf(path, &reason))
    {
        popups.ShowFailure("Could not export the scene", "The scene could not be exported to " + path + ": " + reason);
        return false;
    }
    return true;
}

bool FileActions::ExportRenderPng(FrameContext&)
{
    AskForPath(EFileAction::ExportPng, ExportPngDialog());
    return false;
}

bool FileActions::WritePng(FrameContext& frame, const std::string& path)
{
    if (!frame.tiledRenderer)
    {
        popups.ShowFailure("Could not export the render", "There is no render to write to " + path + " yet");
        return false;
    }
    // Images the GL refused from the start: nothing was ever rendered.
    if (frame.pathTracer.resolution.x == 0 || frame.pathTracer.resolution.y == 0)
    {
        popups.ShowFailure("Could not export the render",
                           "There is no render to write to " + path +
                               ": its render size is too large for this graphics card's memory");
        return false;
    }
    // Until the first pass ends the viewport shows the preview, and the passes hold no image: an
    // export then would write black.
    if (frame.tiledRenderer->Stage() == RenderStage::Preview)
    {
        popups.ShowFailure("Could not export the render",
                           "There is no render to write to " + path + " yet: its first pass is still running");
        return false;
    }
    ExportImage image = frame.ReadRender();
    if (!image.pixels)
    {
        popups.ShowFailure("Could not export the render", "The render could not be read back for " + path);
        return false;
    }
    const MemBlock<uint8_t[]> pixels(image.pixels);
    // Encoded whole, then put in the file's place: a failed export leaves an earlier one as it was.
    std::string png;
    // The encoder takes a plain function pointer, so the lambda captures nothing and receives the
    // string through target.
    const auto append = [](void* target, void* data, int size) {
        static_cast<std::string*>(target)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    // Stays 0 when encoding fails, as FileReplace is then skipped; the message below uses that to
    // tell an encoding failure from a file error.
    int error = 0;
    const bool written = stbi_write_png_to_func(append, &png, image.width, image.height, image.channels, pixels.get(),
                                                image.stride) != 0 &&
                         FileReplace(path, png, false, error);
    if (!written)
    {
        popups.ShowFailure("Could not export the render",
                           "The render could not be written to " + path + ": " +
                               (error != 0 ? FileErrorText(error) : "the image could not be encoded"));
        return false;
    }
    return true;
}

void FileActions::SaveAndQuit(FrameContext& frame)
{
    // Without a path the close stays pending while the dialog is open, and is withdrawn at once if
    // no dialog could be started.
    if (frame.scenePath.empty())
    {
        // The dialog's end decides (see FinishFileAction).
        if (!AskForPath(EFileAction::SaveAndQuit, SaveSceneDialog()))
            CancelClose(frame);
        return;
    }
    // The path is known, so it counts as chosen: a good write sets quitRequested, a failed one
    // withdraws the close.
    FinishFileAction(frame, EFileAction::SaveAndQuit, true, frame.scenePath);
}

void FileActions::CancelClose(FrameContext& frame)
{
    frame.closeRequested = false;
    frame.restartRequested = false;
    // GLFW keeps its own close flag set until told otherwise, so it is reset along with the two in
    // frame.
    if (window)
        glfwSetWindowShouldClose(window, GLFW_FALSE);
}

// Opens the first path only, whatever count says. False also covers a drop that was put off.
bool FileActions::OpenDroppedFiles(FrameContext& frame, int count, const char** paths)
{
    if (count < 1 || !paths || !paths[0])
        return false;
    if (IsModalOpen())
    {
        // The question or dialog on screen is about the scene behind it: the drop waits for its
        // answer, so that Yes saves the work it asked about.
        LOG_INFO("%s opens once the dialog on screen is answered\n", paths[0]);
        // Kept as a string because GLFW's drop paths are valid only until its callback returns. A
        // later drop replaces one still waiting.
        pendingDrop = paths[0];
        return false;
    }
    pendingDrop.clear();
    if (!OpenSceneFile(frame, paths[0]))
        return false;
    frame.refitRenderRequested = true;
    return true;
}

bool FileActions::OpenPendingDrop(FrameContext& frame)
{
    if (pendingDrop.empty() || IsModalOpen())
        return false;
    // Moved out first because OpenDroppedFiles clears pendingDrop before it reads the path; a
    // pointer into the member would by then show an empty name.
    const std::string path = std::move(pendingDrop);
    const char* paths[] = {path.c_str()};
    return OpenDroppedFiles(frame, 1, paths);
}

bool FileActions::IsModalOpen() const { return dialog.IsRunning() || popups.AnyOpen(); }

bool FileActions::PollFileDialog(FrameContext& frame)
{
    if (!dialog.IsRunning())
        return false;
    std::string path;
    std::string error;
    const EFileDialogOutcome outcome = dialog.Poll(path, error);
    if (outcome == EFileDialogOutcome::Running)
        return false;
    if (outcome == EFileDialogOutcome::Failed)
        popups.ShowFailure("The file dialog failed", error);
    // Failed and cancelled dialogs are passed on too, with chosen false, because a pending
    // save-and-quit must then withdraw the close.
    return FinishFileAction(frame, dialogAction, outcome == EFileDialogOutcome::Chosen, path);
}

bool FileActions::AskForPath(EFileAction action, const FileDialogRequest& request)
{
    std::string error;
    // Tested before dialogAction is touched, so the open dialog's answer still goes to the command
    // that asked for it.
    if (dialog.IsRunning())
    {
        LOG_WARNING("A file dialog is already open; this action does not start\n");
        return false;
    }
    if (!dialog.Start(dialogProgram, request, error))
    {
        popups.ShowFailure("Could not open a file dialog", error);
        return false;
    }
    dialogAction = action;
    return true;
}

bool FileActions::FinishFileAction(FrameContext& frame, EFileAction action, bool chosen, const std::string& path)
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
        // Reached both when no path was chosen and when the write failed; either way the window
        // stays open with the unsaved work.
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
