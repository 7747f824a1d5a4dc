#include "ui/loop/window_context.h"

#include "support/capture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

// The notice popup keeps to a few lines: the oldest notices go first, and the newest stays however
// long it is, so a failure is never dropped unseen.
TEST(UIPopups, TheNewestNoticeStaysHoweverLong)
{
    WindowContext context;
    UIPopups& popups = context.ui.popups;
    LogCapture log;
    const std::string longMessage = "one\ntwo\nthree\nfour\nfive\nsix\nseven";
    popups.ShowFailure("Long", longMessage);
    ASSERT_TRUE(popups.notice.IsOpen());
    EXPECT_EQ(popups.NoticeTitle(), "Long");
    EXPECT_EQ(popups.NoticeText(), longMessage);

    popups.ShowFailure("Short", "eight");
    ASSERT_TRUE(popups.notice.IsOpen());
    EXPECT_EQ(popups.NoticeTitle(), "Short");
    EXPECT_EQ(popups.NoticeText(), "eight");

    for (const char* line : {"a", "b", "c", "d", "e"})
        popups.ShowFailure("Line", line);
    EXPECT_EQ(popups.NoticeText(), "eight\na\nb\nc\nd\ne");
    popups.ShowFailure("Line", "f");
    EXPECT_EQ(popups.NoticeText(), "a\nb\nc\nd\ne\nf");
}

// Every way an update fails to install opens "Downloading Update Failed" with a reason of its own,
// the last one's, so the user is told which.
TEST(UIPopups, EachFailedInstallSaysWhy)
{
    WindowContext context;
    UIPopups& popups = context.ui.popups;
    const EUpdaterStatus failures[] = {EUpdaterStatus::PackageDownloadFailed, EUpdaterStatus::ProgramWriteFailed,
                                       EUpdaterStatus::PackageInvalid, EUpdaterStatus::PackageEntryNotAFile,
                                       EUpdaterStatus::PackageEntryUnreadable};
    std::set<std::string> reasons;
    for (const EUpdaterStatus status : failures)
    {
        popups.updateFailed.Close();
        popups.HandleUpdaterStatus(status);
        EXPECT_TRUE(popups.updateFailed.IsOpen()) << int(status);
        EXPECT_FALSE(popups.UpdateFailureReason().empty()) << int(status);
        reasons.insert(popups.UpdateFailureReason());
    }
    EXPECT_EQ(reasons.size(), std::size(failures));
    EXPECT_EQ(popups.UpdateFailureReason(), "the package holds a file that cannot be extracted");
}
