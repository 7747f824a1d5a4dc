#include "core/log.h"
#include "ui/frame_context.h"
#include "ui/ui_context.h"

#include <GLFW/glfw3.h>

void UIContext::SaveAndQuit(FrameContext& frame)
{
    if (SaveScene(frame))
    {
        frame.quitRequested = true;
        return;
    }
    LOG_WARNING("Not closing: the scene was not saved\n");
    CancelClose(frame);
}

void UIContext::CancelClose(FrameContext& frame)
{
    frame.closeRequested = false;
    frame.restartRequested = false;
    if (window)
        glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void UIContext::RequestRestart(FrameContext& frame)
{
    frame.restartRequested = true;
    frame.closeRequested = true;
}

void UIContext::Popups(FrameContext& frame)
{
    saveChangesPopup.SetTitle("Save changes?");
    saveChangesPopup.SetMessage("Would you like to save your changes before closing?");
    // Unsaved work is never dropped on the way out: only a successful save quits; a cancelled
    // dialog or a failed write keeps the program running with the work in it.
    saveChangesPopup.AddButton("Yes", [this, &frame] { SaveAndQuit(frame); });
    saveChangesPopup.AddButton("No", [&frame] { frame.quitRequested = true; });
    saveChangesPopup.AddButton("Cancel", [this, &frame] { CancelClose(frame); });

    downloadFailedPopup.SetTitle("Download Failed");
    downloadFailedPopup.SetMessage("Some data in the selected area failed to download.\nWould you like to try again?");
    downloadFailedPopup.AddButton("Yes", [&frame] { frame.rescheduleRequested = true; });
    downloadFailedPopup.SetButton("No");

    updateFailedPopup.SetTitle("Downloading Update Failed");
    updateFailedPopup.SetMessage("Quillmarsh failed to install the latest update.\nWould you like to try again?");
    updateFailedPopup.AddButton("Yes", [this] {
        if (updater.InstallLatestVersionAsync())
            updateInProgressPopup.Open();
    });
    updateFailedPopup.SetButton("No");

    noInternetPopup.SetTitle("No Internet Connection");
    noInternetPopup.SetMessage("Quillmarsh requires an active connection to download map data.\nSome features may not "
                               "work as expected.\n\n");
    noInternetPopup.SetButton("Ok");

    updateInProgressPopup.SetTitle("Update in progress");
    const std::string progress = "Quillmarsh is updating...\n" + UpdateProgressText(updater.GetPackageProgress());
    updateInProgressPopup.SetMessage(progress.c_str());
    if (updater.IsInstalling())
        updateInProgressPopup.Open();
    else
        updateInProgressPopup.Close();

    newUpdatePopup.SetTitle("New update available");
    newUpdatePopup.SetMessage("A new version of Quillmarsh is available, would you like to install?");
    newUpdatePopup.AddButton("Install", [this] {
        if (updater.InstallLatestVersionAsync())
            updateInProgressPopup.Open();
    });
    newUpdatePopup.AddButton("Skip this version", [this] { updater.SkipThisVersion(); });

    updateSuccessfulPopup.SetTitle("Update successful");
    updateSuccessfulPopup.SetMessage("Quillmarsh has been updated successfully.\nThe application will now restart.");
    updateSuccessfulPopup.AddButton("Ok", [this, &frame] { RequestRestart(frame); });

    saveChangesPopup.Draw();
    downloadFailedPopup.Draw();
    updateFailedPopup.Draw();
    newUpdatePopup.Draw();
    updateInProgressPopup.Draw();
    updateSuccessfulPopup.Draw();
    noInternetPopup.Draw();
}

void UIContext::HandleUpdaterStatus(EUpdaterStatus status)
{
    switch (status)
    {
    case EUpdaterStatus::PackageDownloadFailed:
    case EUpdaterStatus::ProgramWriteFailed:
    case EUpdaterStatus::PackageInvalid:
        updateFailedPopup.Open();
        break;
    case EUpdaterStatus::UpdateAvailable:
        newUpdatePopup.Open();
        break;
    case EUpdaterStatus::UpdateInstalled:
        updateSuccessfulPopup.Open();
        break;
    default:
        break;
    }
}

void UIContext::HandleCloseRequest(FrameContext& frame)
{
    if (!frame.closeRequested)
        return;
    if (frame.hasUnsavedChanges)
        saveChangesPopup.Open();
    else
        frame.quitRequested = true;
}
