#pragma once

#include "ui/files/ui_popup.h"
#include "ui/updater/updater_status.h"

#include <functional>
#include <string>
#include <vector>

class StatusLine;
class Updater;

// The program's popups, their texts and the order in which they are shown. Each frame Draw
// declares every popup anew (title, message, buttons) and draws the first open one; others only
// open a popup (UIPopup::Open) or give it what to say (ShowFailure, ShowDownloadFailure,
// HandleUpdaterStatus). One modal is shown at a time: two open at once would each close the other
// every frame, so the rest stay open and follow once it is answered. Main thread only.
//
//     popups.ShowFailure("Could not save the scene", reason);  // any time in the frame
//     popups.Draw(answers);                                    // once a frame, shown from then on
class UIPopups
{
public:
    // What the buttons do beyond the updater: the actions of the file actions, the close request
    // and the loop's requests, which the caller hands in with each frame's declaration.
    struct Answers
    {
        // "Save changes?" Yes and Cancel.
        std::function<void()> saveAndQuit;
        std::function<void()> cancelClose;
        // "Save changes?" No: quit without saving.
        std::function<void()> quit;
        // "Download Failed" Yes: request the scene again.
        std::function<void()> retryDownload;
        // "Update successful" Ok.
        std::function<void()> restart;
        // "Waiting for the file dialog" is shown while a dialog is open; its Cancel stops it.
        bool dialogOpen = false;
        std::function<void()> stopDialog;
    };

    // The updater that the update popups ask and answer, and the status line that a failed
    // update check is shown in; both outlive this.
    UIPopups(Updater& updater, StatusLine& statusLine);

    // Declares every popup for this frame, each with its text and buttons, and draws the first
    // open one in the order of kModalOrder.
    void Draw(const Answers& answers);
    // Whether a popup waits for the user.
    bool AnyOpen() const;
    // Whether the modal Dear ImGui showed in the frame just ended is the one Draw shows next (none
    // when none is open): false while an open popup has not yet been drawn or a closed one was.
    bool Shown() const;

    // Shows a failure to the user until dismissed (the notice popup), and logs it. Notices that
    // arrive while one is shown are added below it. A failure of tiling request requestId (0 for
    // one of no request) is taken back once a newer request supersedes it.
    void ShowFailure(const std::string& title, const std::string& message, int requestId = 0);
    // Request requestId supersedes every earlier one: "Download Failed" and the notices of those
    // close (a notice of other failures stays, without them).
    void DropSupersededNotices(int requestId);
    // Opens "Download Failed" with what failed in the last failed request (see DownloadFailures);
    // its Yes asks for the request again.
    void ShowDownloadFailure(const std::string& failures);
    // The updater's status, taken once: the popup it asks for, if any; a failed update check is
    // shown in the status line.
    void HandleUpdaterStatus(EUpdaterStatus status);

    // The notice popup's title and text: the first failure's title, their messages a line each.
    const std::string& NoticeTitle() const { return noticeTitle; }
    const std::string& NoticeText() const { return noticeText; }
    // What "Download Failed" says failed; empty for its general text.
    const std::string& DownloadFailureText() const { return downloadFailureText; }
    // Why the last update failed to install, as "Downloading Update Failed" says it.
    const std::string& UpdateFailureReason() const { return updateFailureReason; }

    // ---- The popups -------------------------------------------------------------------------
    // The scene's questions, the updater's, the notice and the file dialog's wait.
    UIPopup saveChanges;
    UIPopup downloadFailed;
    UIPopup updateFailed;
    UIPopup noInternet;
    UIPopup updateInProgress;
    UIPopup newUpdate;
    UIPopup updateSuccessful;
    UIPopup notice;
    UIPopup waitingForDialog;

private:
    // One failure of the notice popup, and the tiling request it is about (0 for none).
    struct Notice
    {
        std::string title;
        std::string message;
        int requestId = 0;
    };

    // The order in which open popups are shown, one at a time.
    static constexpr int kModalCount = 9;
    static UIPopup UIPopups::*const kModalOrder[kModalCount];

    // Draw's steps: the popups of each group declared with their texts and buttons, then the one
    // open modal drawn.
    void DeclareScenePopups(const Answers& answers);
    void DeclareUpdatePopups(const Answers& answers);
    void DeclareNoticePopups(const Answers& answers);
    void DrawModalPopups();
    // An update install started; its progress popup opens.
    void StartUpdateInstall();
    // noticeTitle and noticeText from the notices; the popup closes when none is left.
    void ComposeNotices();

    Updater& updater;
    StatusLine& statusLine;
    // What the notice popup shows, oldest first, and its title and text composed from them.
    std::vector<Notice> notices;
    std::string noticeTitle;
    std::string noticeText;
    std::string downloadFailureText;
    // Why the last update install failed, for "Downloading Update Failed".
    std::string updateFailureReason;
};
