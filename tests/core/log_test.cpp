/*
 * Checks the format of log lines, the filters, the sink and the assert report by catching the
 * output and comparing it as text. The logger's settings outlive a single test, so the fixture
 * puts them back in TearDown. The last test needs no logger: it calls FormatAssertTrace directly
 * with buffers of chosen sizes.
 */
#include "core/assert.h"
#include "core/log.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Restores the logger's initial settings after each test.
class LogTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetLogEnabled(true);
        SetLogThreshold(static_cast<int>(ELogLevel::Error));
        SetLogSink(nullptr, nullptr);
        SetAssertModuleFilter(nullptr);
    }
};

// Writes one line per level from lowest to highest, so the letters captured show exactly which
// levels passed.
void LogAllLevels()
{
    LOG_DEBUG("d\n");
    LOG_INFO("i\n");
    LOG_WARNING("w\n");
    LOG_ERROR("e\n");
}
} // namespace

TEST_F(LogTest, PrefixHasTimeLevelColourAndLastPathComponent)
{
    StdoutCapture out;
    LogMessage(3, "a/b/parser.cpp", 42, "Failed to load terrain tile %d %d %d\n", 1, 2, 3);
    LogMessage(1, "plain.cpp", 7, "x\n");
    std::string text = out.Finish();

    // "HH:MM:SS " then the coloured level, grey place, message.
    ASSERT_GE(text.size(), 9u);
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], ':');
    // The time varies, so the comparison starts after its 9 characters; the + 1 keeps the newline
    // in the piece.
    std::string first = text.substr(9, text.find('\n') - 9 + 1);
    EXPECT_EQ(first,
              "\x1b[33mELogLevel::Error\x1b[0m \x1b[90mparser.cpp:42:\x1b[0m Failed to load terrain tile 1 2 3\n");
    EXPECT_NE(text.find("\x1b[36mELogLevel::Info\x1b[0m \x1b[90mplain.cpp:7:\x1b[0m x\n"), std::string::npos);
}

TEST_F(LogTest, ThresholdAndEnabledFilter)
{
    {
        LogCapture capture;
        LogAllLevels();
        EXPECT_EQ(capture.Text(), "d\ni\nw\ne\n");
    }
    {
        // The threshold is the highest number let through: 1 passes debug (0) and info (1) and
        // stops warning (2) and error (3).
        SetLogThreshold(1);
        LogCapture capture;
        LogAllLevels();
        EXPECT_EQ(capture.Text(), "d\ni\n");
    }
    {
        // A threshold of 3 passes every level, so the silence below comes from the enabled flag
        // alone.
        SetLogThreshold(3);
        SetLogEnabled(false);
        LogCapture capture;
        StdoutCapture out;
        LogAllLevels();
        EXPECT_TRUE(capture.entries.empty());
        EXPECT_EQ(out.Finish(), "");
    }
}

TEST_F(LogTest, SinkGetsFullPathAndStdoutNothing)
{
    LogCapture capture;
    StdoutCapture out;
    LogMessage(2, "src/tiler/tile_parser.cpp", 9, "n=%d\n", 5);
    EXPECT_EQ(out.Finish(), "");
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].path, "src/tiler/tile_parser.cpp");
    EXPECT_EQ(capture.entries[0].level, 2);
    EXPECT_EQ(capture.entries[0].line, 9);
    EXPECT_EQ(capture.entries[0].text, "n=5\n");
}

TEST_F(LogTest, MessageWithoutNewlineJoinsNextLine)
{
    StdoutCapture out;
    LogMessage(3, "f.cpp", 1, "first");
    LogMessage(3, "f.cpp", 2, "second\n");
    std::string text = out.Finish();
    // The logger adds no newline of its own, so the only one is that of the second message.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(LogTest, LevelNames)
{
    EXPECT_STREQ(LogLevelName(0), "ELogLevel::Debug");
    EXPECT_STREQ(LogLevelName(3), "ELogLevel::Error");
    EXPECT_EQ(LogLevelName(4), nullptr);
    EXPECT_EQ(LogLevelName(-1), nullptr);
}

TEST_F(LogTest, AssertReportOrderAndFilter)
{
    LogCapture capture;
    // The filter matches no stack line, which leaves the trace entry with newlines only and makes
    // its text predictable.
    SetAssertModuleFilter("no-symbol-line-holds-this");
    ReportAssertFailure("x > 0", "x must be positive", "src/a.cpp", 12, "Fn");
    ASSERT_EQ(capture.entries.size(), 4u);
    EXPECT_EQ(capture.entries[0].text, "ASSERT: x > 0\n");
    EXPECT_EQ(capture.entries[1].text, "x must be positive\n");
    EXPECT_EQ(capture.entries[2].text, "src/a.cpp:Fn:12\n");
    EXPECT_EQ(capture.entries[3].text, "\n\n");
    EXPECT_EQ(capture.entries[0].path, "src/core/assert");

    capture.entries.clear();
    SetAssertModuleFilter(nullptr);
    ReportAssertFailure("y", nullptr, "b.cpp", 1, "G");
    // A null message drops its entry, so three remain and the trace moves from index 3 to 2.
    ASSERT_EQ(capture.entries.size(), 3u);
    EXPECT_GT(capture.entries[2].text.size(), 3u);
    EXPECT_EQ(capture.entries[2].text.back(), '\n');
}

// A line that fills the room exactly leaves none for the next one; the buffer is a heap block of
// its exact size, so a write past it is caught.
TEST(AssertTrace, NeverWritesPastTheBuffer)
{
    constexpr size_t kSize = 4096;
    // The lengths lie around the limit: of 4096 bytes one goes to the terminator and one to the
    // newline, so a line of 4094 just fits and longer ones are cut to 4094.
    for (size_t first : {kSize - 3, kSize - 2, kSize - 1, kSize, kSize + 500})
    {
        const std::string longLine(first, 'a');
        const char* lines[] = {longLine.c_str(), "next", "and another"};
        std::vector<char> trace(kSize);
        FormatAssertTrace(lines, 3, nullptr, trace.data(), trace.size());
        const std::string text(trace.data());
        ASSERT_LE(text.size(), kSize - 1) << first;
        EXPECT_EQ(text.back(), '\n') << first;
        EXPECT_EQ(text.compare(0, std::min(first, kSize - 2), longLine, 0, std::min(first, kSize - 2)), 0) << first;
        // One character left after the first line: the next is cut to nothing but its newline.
        if (first == kSize - 3)
        {
            // 4093 letters and their newline take 4094 bytes; the second newline and the
            // terminator fill the last two.
            EXPECT_EQ(text.substr(first), "\n\n") << first;
        }
    }

    const char* lines[] = {"keep src/core one", "drop", "keep src/core two"};
    char small[64];
    // The filter keeps the lines that contain the text, in their order.
    FormatAssertTrace(lines, 3, "src/core", small, sizeof(small));
    EXPECT_STREQ(small, "keep src/core one\nkeep src/core two\n");
    // Two bytes hold a newline and the terminator, so the first line loses all its text and the
    // others find no room.
    char tiny[2];
    FormatAssertTrace(lines, 3, nullptr, tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "\n");
}
