/*
 * Declares the interface's dialogs afresh each time Popups runs, then shows at most one of the
 * open ones. Texts are rebuilt from current state, such as a failure reason or the package
 * progress, while the open flags persist between calls. Those flags are raised by the handlers of
 * updater statuses and close requests or, for running jobs, set from whether the job still runs.
 * Declaring has to come before drawing, because drawing consumes the buttons.
 */
#include "ui/frame_context.h"
#include "ui/ui_context.h"

#include <string>

void UIContext::Popups(FrameContext& frame)
{
    DeclareScenePopups(frame);
    DeclareUpdatePopups(frame);
    DeclareNoticePopups();
    DrawModalPopups();
}

void UIContext::DeclareScenePopups(FrameContext& frame)
{
    saveChangesPopup.SetTitle("Save changes?");
    saveChangesPopup.SetMessage("Would you like to save your changes before closing?");
    // Unsaved work is never dropped on the way out: only a successful save quits; a cancelled
    // dialog or a failed write keeps the program running with the work in it.
    saveChangesPopup.AddButton("Yes", [this, &frame] { SaveAndQuit(frame); });
    // The callbacks hold frame by reference. That works because they run inside DrawModalPopups,
    // within the same Popups call, and the button lists are emptied there before new ones are
    // declared.
    saveChangesPopup.AddButton("No", [&frame] { frame.quitRequested = true; });
    saveChangesPopup.AddButton("Cancel", [this, &frame] { CancelClose(frame); });

    downloadFailedPopup.SetTitle("Download Failed");
    const std::string downloadFailed =
        (downloadFailureText.empty() ? "Some data in the selected area failed to download." : downloadFailureText) +
        "\nWould you like to try again?";
    // SetMessage copies the text, so the local string need not outlive this call.
    downloadFailedPopup.SetMessage(downloadFailed.c_str());
    downloadFailedPopup.AddButton("Yes", [&frame] { frame.rescheduleRequested = true; });
    downloadFailedPopup.SetButton("No");
}

void UIContext::StartUpdateInstall()
{
    // The popup opens at once only when the updater reports that the install began; from the next
    // frame on, DeclareUpdatePopups opens or closes it by the updater's state.
    if (updater.InstallLatestVersionAsync())
        updateInProgressPopup.Open();
}

void UIContext::DeclareUpdatePopups(FrameContext& frame)
{
    updateFailedPopup.SetTitle("Downloading Update Failed");
    // An empty reason leaves a plain sentence; with "the program could not be written" the first
    // line ends in "the latest update: the program could not be written."
    const std::string updateFailed = "Quillmarsh failed to install the latest update" +
                                     (updateFailureReason.empty() ? "" : ": " + updateFailureReason) +
                                     ".\nWould you like to try again?";
    updateFailedPopup.SetMessage(updateFailed.c_str());
    updateFailedPopup.AddButton("Yes", [this] { StartUpdateInstall(); });
    updateFailedPopup.SetButton("No");

    noInternetPopup.SetTitle("No Internet Connection");
    noInternetPopup.SetMessage("Quillmarsh requires an active connection to download map data.\nSome features may not "
                               "work as expected.\n\n");
    noInternetPopup.SetButton("Ok");

    updateInProgressPopup.SetTitle("Update in progress");
    const std::string progress = "Quillmarsh is updating...\n" + UpdateProgressText(updater.GetPackageProgress());
    updateInProgressPopup.SetMessage(progress.c_str());
    // This popup has no button, so polling the updater is what takes it down when the install
    // ends, whatever the outcome.
    if (updater.IsInstalling())
        updateInProgressPopup.Open();
    else
        updateInProgressPopup.Close();

    newUpdatePopup.SetTitle("New update available");
    newUpdatePopup.SetMessage("A new version of Quillmarsh is available, would you like to install?");
    newUpdatePopup.AddButton("Install", [this] { StartUpdateInstall(); });
    newUpdatePopup.AddButton("Skip this version", [this] { updater.SkipThisVersion(); });

    updateSuccessfulPopup.SetTitle("Update successful");
    updateSuccessfulPopup.SetMessage("Quillmarsh has been updated successfully.\nThe application will now restart.");
    updateSuccessfulPopup.AddButton("Ok", [this, &frame] { RequestRestart(frame); });
}

void UIContext::DeclareNoticePopups()
{
    // The title carries the kind of failure; the id after "###" keeps it one popup.
    noticePopup.SetTitle((noticeTitle + "###notice").c_str());
    noticePopup.SetMessage(noticeText.c_str());
    noticePopup.SetButton("Ok");

    // Modal, so nothing reaches the scene while a dialog is open; the window keeps drawing.
    waitingForDialogPopup.SetTitle("Waiting for the file dialog");
    waitingForDialogPopup.SetMessage("Choose a file in the file dialog, or cancel it there.");
    waitingForDialogPopup.AddButton("Cancel", [this] { fileDialog.Stop(); });
    // A click on Cancel clears the open flag, but if the dialog is still running in the next
    // frame, this opens the popup again.
    if (fileDialog.IsRunning())
        waitingForDialogPopup.Open();
    else
        waitingForDialogPopup.Close();
}

void UIContext::DrawModalPopups()
{
    // One modal at a time, the first open one in this order: two open at once would each close
    // the other every frame. The rest stay open and follow once it is answered.
    bool shown = false;
    for (UIPopup UIContext::*member : kModalOrder)
    {
        UIPopup* popup = &(this->*member);
        // Say the second and third popups are open: the first is drawn closed, the second is
        // shown, and the third waits with its open flag kept.
        if (shown && popup->IsOpen())
        {
            // Draw, which would have emptied the list, is skipped here. Without this the next
            // declaration would append to it, and three buttons would become six.
            popup->buttons.clear();
            continue;
        }
        // Taken before Draw, so a popup answered in this frame still holds back the next one until
        // the following frame.
        shown = shown || popup->IsOpen();
        popup->Draw();
    }
}

// Failed version checks only go to ShowStatus, while failed installs open a dialog that offers a
// retry. The reason is stored before the popup opens, because DeclareUpdatePopups builds the
// message from it on each frame. Statuses without a case of their own change nothing.
void UIContext::HandleUpdaterStatus(EUpdaterStatus status)
{
    switch (status)
    {
    case EUpdaterStatus::ManifestDownloadFailed:
        ShowStatus("Checking for updates failed: the list of releases could not be downloaded from the update server");
        break;
    case EUpdaterStatus::ManifestParseFailed:
        ShowStatus("Checking for updates failed: the update server's list of releases could not be read");
        break;
    case EUpdaterStatus::VersionParseFailed:
        ShowStatus("Checking for updates failed: the update server's latest version could not be read");
        break;
    case EUpdaterStatus::PackageDownloadFailed:
        updateFailureReason = "the package could not be downloaded";
        updateFailedPopup.Open();
        break;
    case EUpdaterStatus::ProgramWriteFailed:
        updateFailureReason = "the program could not be written";
        updateFailedPopup.Open();
        break;
    case EUpdaterStatus::PackageInvalid:
        updateFailureReason = "the package is not a valid release";
        updateFailedPopup.Open();
        break;
    case EUpdaterStatus::PackageEntryNotAFile:
        updateFailureReason = "the package holds a link or another entry that is neither a file nor a folder";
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
    // The window's close flag stays set, so the request comes back once the dialog has ended.
    if (!frame.closeRequested || fileDialog.IsRunning())
        return;
    // Opening the popup decides nothing yet: its buttons, declared in DeclareScenePopups, save,
    // quit or cancel.
    if (frame.hasUnsavedChanges)
        saveChangesPopup.Open();
    else
        frame.quitRequested = true;
}
