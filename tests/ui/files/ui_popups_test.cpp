#include "ui/loop/window_context.h"

#include "support/capture.h"

#include <gtest/gtest.h>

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
