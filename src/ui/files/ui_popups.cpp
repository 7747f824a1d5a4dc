/*
 * Turns failures, updater states and the caller's answers into modal dialogs, drawing one open
 * dialog at a time. Events between frames only mark a popup open and store its text in members.
 * Draw then rebuilds the titles, messages and buttons from those members, so a text changed while
 * its popup is open shows at the next Draw. Declaring has to come before drawing because it also
 * opens or closes the two popups that follow outside state, the running install and the file
 * dialog.
 */
#include "ui/files/ui_popups.h"

#include "core/log.h"
#include "ui/state/status_line.h"
#include "ui/updater/updater.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <iterator>
#include <string>

// Earlier entries win: with saveChanges and notice both open, saveChanges is drawn and notice
// waits. AnyOpen, Shown and DrawModalPopups all walk this list, so a popup left out would be
// neither drawn nor counted. kModalCount must match the entries, since unfilled ones would be null
// member pointers.
UIPopup UIPopups::*const UIPopups::kModalOrder[kModalCount] = {
    &UIPopups::waitingForDialog, &UIPopups::saveChanges, &UIPopups::downloadFailed,
    &UIPopups::updateFailed,     &UIPopups::newUpdate,   &UIPopups::updateInProgress,
    &UIPopups::updateSuccessful, &UIPopups::noInternet,  &UIPopups::notice};

UIPopups::UIPopups(Updater& updater, StatusLine& statusLine) : updater(updater), statusLine(statusLine) {}

void UIPopups::Draw(const Answers& answers)
{
    DeclareScenePopups(answers);
    DeclareUpdatePopups(answers);
    DeclareNoticePopups(answers);
    DrawModalPopups();
}

bool UIPopups::AnyOpen() const
{
    return std::any_of(std::begin(kModalOrder), std::end(kModalOrder),
                       [this](UIPopup UIPopups::*popup) { return (this->*popup).IsOpen(); });
}

bool UIPopups::Shown() const
{
    const UIPopup* next = nullptr;
    for (UIPopup UIPopups::*member : kModalOrder)
    {
        if ((this->*member).IsOpen())
        {
            next = &(this->*member);
            break;
        }
    }
    const ImGuiWindow* shown = ImGui::GetTopMostPopupModal();
    // A modal can be on Dear ImGui's popup stack without being visible: not submitted in the
    // frame, or hidden while a new window is measured. Both count as nothing shown.
    if (shown && (!shown->Active || shown->Hidden))
        shown = nullptr;
    // With one side missing, the two agree only if the other is missing too: nothing waits and
    // nothing is on screen.
    if (!next || !shown)
        return !next && !shown;
    return next->title == shown->Name;
}

void UIPopups::DeclareScenePopups(const Answers& answers)
{
    saveChanges.SetTitle("Save changes?");
    saveChanges.SetMessage("Would you like to save your changes before closing?");
    // Unsaved work is never dropped on the way out: only a successful save quits; a cancelled
    // dialog or a failed write keeps the program running with the work in it.
    saveChanges.AddButton("Yes", answers.saveAndQuit);
    saveChanges.AddButton("No", answers.quit);
    saveChanges.AddButton("Cancel", answers.cancelClose);

    downloadFailed.SetTitle("Download Failed");
    const std::string failed =
        (downloadFailureText.empty() ? "Some data in the selected area failed to download." : downloadFailureText) +
        "\nWould you like to try again?";
    downloadFailed.SetMessage(failed.c_str());
    downloadFailed.AddButton("Yes", answers.retryDownload);
    downloadFailed.SetButton("No");
}

void UIPopups::StartUpdateInstall()
{
    // A refused start opens nothing. After a successful one, IsInstalling decides at each Draw
    // whether the popup stays.
    if (updater.InstallLatestVersionAsync())
        updateInProgress.Open();
}

void UIPopups::DeclareUpdatePopups(const Answers& answers)
{
    updateFailed.SetTitle("Downloading Update Failed");
    // The reason lands in mid-sentence, so it is written in lower case without a full stop: "the
    // program could not be written" gives "...the latest update: the program could not be
    // written."
    const std::string failed = "Quillmarsh failed to install the latest update" +
                               (updateFailureReason.empty() ? "" : ": " + updateFailureReason) +
                               ".\nWould you like to try again?";
    updateFailed.SetMessage(failed.c_str());
    updateFailed.AddButton("Yes", [this] { StartUpdateInstall(); });
    updateFailed.SetButton("No");

    noInternet.SetTitle("No Internet Connection");
    noInternet.SetMessage("Quillmarsh requires an active connection to download map data.\nSome features may not "
                          "work as expected.\n\n");
    noInternet.SetButton("Ok");

    updateInProgress.SetTitle("Update in progress");
    const std::string progress = "Quillmarsh is updating...\n" + UpdateProgressText(updater.GetPackageProgress());
    updateInProgress.SetMessage(progress.c_str());
    // The popup has no button: it closes by itself when installing ends, which lets
    // updateSuccessful, later in the order, have its turn.
    if (updater.IsInstalling())
        updateInProgress.Open();
    else
        updateInProgress.Close();

    newUpdate.SetTitle("New update available");
    newUpdate.SetMessage("A new version of Quillmarsh is available, would you like to install?");
    newUpdate.AddButton("Install", [this] { StartUpdateInstall(); });
    newUpdate.AddButton("Skip this version", [this] { updater.SkipThisVersion(); });

    updateSuccessful.SetTitle("Update successful");
    updateSuccessful.SetMessage("Quillmarsh has been updated successfully.\nThe application will now restart.");
    updateSuccessful.AddButton("Ok", answers.restart);
}

void UIPopups::DeclareNoticePopups(const Answers& answers)
{
    // The title carries the kind of failure; the id after "###" keeps it one popup.
    notice.SetTitle((noticeTitle + "###notice").c_str());
    notice.SetMessage(noticeText.c_str());
    notice.SetButton("Ok");

    // Modal, so nothing reaches the scene while a dialog is open; the window keeps drawing.
    waitingForDialog.SetTitle("Waiting for the file dialog");
    waitingForDialog.SetMessage("Choose a file in the file dialog, or cancel it there.");
    waitingForDialog.AddButton("Cancel", answers.stopDialog);
    // The caller's flag decides at every Draw, so the popup goes away only once dialogOpen is
    // false, whatever its Cancel did before.
    if (answers.dialogOpen)
        waitingForDialog.Open();
    else
        waitingForDialog.Close();
}

void UIPopups::DrawModalPopups()
{
    bool shown = false;
    for (UIPopup UIPopups::*member : kModalOrder)
    {
        UIPopup* popup = &(this->*member);
        if (shown && popup->IsOpen())
        {
            // Buttons are added anew each frame. A waiting popup skips its Draw, so without this
            // the next declaration would add a second set to the first.
            popup->buttons.clear();
            continue;
        }
        // Read before Draw, where an answer may close the popup: the next open one still waits for
        // the following frame. Closed popups are passed to Draw as well.
        shown = shown || popup->IsOpen();
        popup->Draw();
    }
}

void UIPopups::ShowFailure(const std::string& title, const std::string& message, int requestId)
{
    LOG_ERROR("%s: %s\n", title.c_str(), message.c_str());
    // Dismissing the popup leaves its notices in the list, so they are cleared here, before they
    // could reappear beside the new failure.
    if (!notice.IsOpen())
        notices.clear();
    notices.push_back(Notice{title, message, requestId});
    // A few lines at most: the oldest notices go (the newest stays), the popup never grows off the
    // screen.
    constexpr size_t kMaxNoticeLines = 6;
    const auto lines = [](const Notice& shown) {
        return static_cast<size_t>(std::count(shown.message.begin(), shown.message.end(), '\n')) + 1;
    };
    size_t total = 0;
    for (const Notice& shown : notices)
        total += lines(shown);
    // Notices of 3 and 2 lines joined by one of 2 make 7, so the first goes and 4 remain. A single
    // notice of 10 lines is kept whole.
    while (total > kMaxNoticeLines && notices.size() > 1)
    {
        total -= lines(notices.front());
        notices.erase(notices.begin());
    }
    notice.Open();
    ComposeNotices();
}

void UIPopups::DropSupersededNotices(int requestId)
{
    downloadFailed.Close();
    downloadFailureText.clear();
    if (!notice.IsOpen())
        return;
    const auto superseded = [requestId](const Notice& shown) {
        // With requestId 5, notices of 0 and 5 stay and one of 4 goes.
        return shown.requestId != 0 && shown.requestId != requestId;
    };
    notices.erase(std::remove_if(notices.begin(), notices.end(), superseded), notices.end());
    ComposeNotices();
}

void UIPopups::ComposeNotices()
{
    if (notices.empty())
    {
        notice.Close();
        return;
    }
    // Only the oldest notice gives its title. If that one is superseded, the title changes to that
    // of the next.
    noticeTitle = notices.front().title;
    noticeText = notices.front().message;
    for (size_t i = 1; i < notices.size(); ++i)
        noticeText += "\n" + notices[i].message;
}

void UIPopups::ShowDownloadFailure(const std::string& failures)
{
    // Replaces the earlier text instead of adding to it, unlike ShowFailure.
    downloadFailureText = failures;
    downloadFailed.Open();
}

void UIPopups::HandleUpdaterStatus(EUpdaterStatus status)
{
    const auto failed = [this](const char* reason) {
        updateFailureReason = reason;
        updateFailed.Open();
    };
    switch (status)
    {
    case EUpdaterStatus::ManifestDownloadFailed:
        statusLine.Show(
            "Checking for updates failed: the list of releases could not be downloaded from the update server");
        break;
    case EUpdaterStatus::ManifestParseFailed:
        statusLine.Show("Checking for updates failed: the update server's list of releases could not be read");
        break;
    case EUpdaterStatus::VersionParseFailed:
        statusLine.Show("Checking for updates failed: the update server's latest version could not be read");
        break;
    case EUpdaterStatus::PackageDownloadFailed:
        failed("the package could not be downloaded");
        break;
    case EUpdaterStatus::ProgramWriteFailed:
        failed("the program could not be written");
        break;
    case EUpdaterStatus::PackageInvalid:
        failed("the package is not a valid release");
        break;
    case EUpdaterStatus::PackageEntryNotAFile:
        failed("the package holds a link or another entry that is neither a file nor a folder");
        break;
    case EUpdaterStatus::PackageEntryUnreadable:
        failed("the package holds a file that cannot be extracted");
        break;
    case EUpdaterStatus::UpdateAvailable:
        newUpdate.Open();
        break;
    case EUpdaterStatus::UpdateInstalled:
        // Only opens the popup; the restart waits for its Ok.
        updateSuccessful.Open();
        break;
    default:
        break;
    }
}
