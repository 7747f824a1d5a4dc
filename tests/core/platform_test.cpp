/*
 * Checks the number helpers first, then the platform calls for the program's own location, opening
 * a URL and file permissions. The URL test swaps in a fake opener through PATH, which the whole
 * process shares, and puts PATH back at its end. Files it writes live in a TempDir.
 */
#include "core/numeric.h"
#include "core/platform.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

TEST(Numeric, PowersOfTwo)
{
    // Zero counts as a power of two here.
    for (int n : {0, 1, 2, 256})
        EXPECT_TRUE(IsPowerOfTwo(n)) << n;
    for (int n : {3, 260})
        EXPECT_FALSE(IsPowerOfTwo(n)) << n;

    // The result is strictly below n: 256 gives 128, while 257 gives 256. With nothing below, as
    // for 1 or less, it is 0.
    const std::pair<int, int> below[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {256, 128}, {257, 256}, {260, 256}};
    for (auto [n, expected] : below)
        EXPECT_EQ(PowerOfTwoBelow(n), expected) << n;
}

TEST(Numeric, RandomFloatInUnitRange)
{
    std::srand(1);
    for (int i = 0; i < 1000; ++i)
    {
        float value = RandomFloat();
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 1.0f);
    }
    // The largest rand values round up to exactly 1.
    EXPECT_EQ(static_cast<float>(2147483647) * (1.0f / 2147483648.0f), 1.0f);
}

TEST(Platform, DirectoryOfLink)
{
    const char* link = "/opt/x/bin/prog";
    long length = static_cast<long>(std::strlen(link));
    EXPECT_EQ(detail::DirectoryOfLink(link, length, 1024), "/opt/x/bin");
    // The only slash is the leading one, so the text before it is empty.
    EXPECT_EQ(detail::DirectoryOfLink("/prog", 5, 1024), "");
    EXPECT_EQ(detail::DirectoryOfLink(link, -1, 1024), "");
    EXPECT_EQ(detail::DirectoryOfLink(link, 0, 1024), "");
    // A link that fills the whole buffer may have been cut.
    EXPECT_EQ(detail::DirectoryOfLink(link, length, static_cast<size_t>(length)), "");
    EXPECT_FALSE(GetExecutableDirectory().empty());
    EXPECT_STREQ(GetExecutableName(), "quillmarsh");
}

TEST(Platform, OpenUrlPassesOneArgumentWithoutShell)
{
    TempDir dir;
    std::string log = dir.File("args.txt");
    // printf repeats its format for each argument, so the log holds the argument count and then
    // every argument, each ended by a bar.
    std::string script = dir.Write("xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + log + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);

    const char* oldPath = std::getenv("PATH");
    std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (dir.path + ":" + savedPath).c_str(), 1);

    // Run by a shell, the quote and semicolon would end the argument and touch would create pwned.
    std::string url = "https://example.invalid/a b\"; touch pwned; echo \"";
    EXPECT_TRUE(OpenUrl(url));
    EXPECT_EQ(TempDir::Read(log), "1|" + url + "|");
    EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    // With the old log gone, an empty read shows that the script never ran for the overlong URL.
    std::remove(log.c_str());
    EXPECT_FALSE(OpenUrl(std::string(kOpenUrlMaxLength + 1, 'u')));
    EXPECT_TRUE(TempDir::Read(log).empty());
    EXPECT_TRUE(OpenUrl(std::string(kOpenUrlMaxLength, 'u')));

    setenv("PATH", savedPath.c_str(), 1);
}

TEST(Platform, MakeExecutableSetsOwnerOnly)
{
    TempDir dir;
    std::string file = dir.Write("prog", "x");
    ASSERT_TRUE(MakeExecutable(file.c_str()));
    struct stat info
    {
    };
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsPathWritable(file.c_str()));
    EXPECT_FALSE(MakeExecutable(dir.File("missing").c_str()));
}
