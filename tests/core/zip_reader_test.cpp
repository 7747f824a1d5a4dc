/*
 * Runs ZipReader against archives that ZipBuilder assembles in memory, so the tests read no files.
 * A test adds members, finishes the builder into a string, opens a reader over those bytes and
 * then lists, finds or extracts entries. The string is declared before its reader and so outlives
 * it. Failures are expected as a false return, and several tests also check that a failed call
 * leaves the earlier state alone.
 */
#include "core/zip_reader.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The buffer is sized from entry.size, so a test that changes the size in its copy of an entry
// also changes the room offered to the reader. The result goes out through ok because the text
// takes the return value.
std::string Extract(ZipReader& reader, const ZipEntry& entry, bool* ok)
{
    std::string out(entry.size, '\0');
    *ok = reader.ExtractToMemory(entry, out.data());
    return out;
}

// Repetitive text that deflate can shrink: 500 lines whose numbers cycle through 0 to 16. Lines
// take 7 bytes up to 9 and 8 bytes from 10, which makes 3703 bytes in total.
std::string LargeText()
{
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i % 17) + "\n";
    return text;
}
} // namespace

TEST(ZipReader, EmptyArchiveHasNoEntries)
{
    std::string archive = ZipBuilder().Finish();
    // With no members the archive is just the zip end record, 22 bytes when it has no comment.
    ASSERT_EQ(archive.size(), 22u);
    ZipReader reader;
    ASSERT_TRUE(reader.OpenFromMemory(archive.data(), archive.size()));
    EXPECT_TRUE(reader.entries.empty());
    ZipEntry entry;
    EXPECT_FALSE(reader.FindEntry("", entry));
}

TEST(ZipReader, RejectsWhatIsNoArchive)
{
    ZipBuilder builder;
    builder.Add("a", "b");
    std::string valid = builder.Finish();
    std::string garbage(100, 'z');
    const std::string tenBytes(10, '\0');
    const std::string cut = valid.substr(0, valid.size() - 1);

    // In the "nothing" case the pointer is good and the length is zero; in the "null" case the
    // length is plausible and the pointer is not. Each check is thus tested alone. The pointers
    // refer to the strings above, which must outlive the table.
    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
    } cases[] = {
        {"ten bytes", tenBytes.data(), tenBytes.size()},
        {"nothing", valid.data(), 0},
        {"null", nullptr, 64},
        {"garbage", garbage.data(), garbage.size()},
        {"end record cut", cut.data(), cut.size()},
    };
    for (const Case& c : cases)
    {
        ZipReader reader;
        EXPECT_FALSE(reader.OpenFromMemory(c.data, c.size)) << c.what;
        EXPECT_TRUE(reader.entries.empty()) << c.what;
    }

    ZipReader reader;
    ASSERT_TRUE(reader.OpenFromMemory(valid.data(), valid.size()));
    EXPECT_FALSE(reader.OpenFromMemory(valid.data(), valid.size())); // already open
    // The refused second open neither cleared the list nor appended to it.
    EXPECT_EQ(reader.entries.size(), 1u);
}

TEST(ZipReader, ListsAndExtractsStoredAndDeflatedMembers)
{
    const std::string large = LargeText();
    ZipBuilder builder;
    builder.Add("readme.txt", "hello zip");
    // A directory is listed as an ordinary entry of size 0, so it counts among the four and takes
    // an index.
    builder.Add("data/", "");
    builder.Add("data/lines.txt", large, true);
    builder.Add("data/empty.bin", "", true);
    std::string archive = builder.Finish();

    ZipReader reader;
    ASSERT_TRUE(reader.OpenFromMemory(archive.data(), archive.size()));
    ASSERT_EQ(reader.entries.size(), 4u);
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"readme.txt", 9}, {"data/", 0}, {"data/lines.txt", large.size()}, {"data/empty.bin", 0}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(reader.entries[i].name, expected[i].first);
        EXPECT_EQ(reader.entries[i].size, expected[i].second);
        EXPECT_EQ(reader.entries[i].index, i);
    }

    bool ok = false;
    EXPECT_EQ(Extract(reader, reader.entries[0], &ok), "hello zip");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Extract(reader, reader.entries[2], &ok), large);
    EXPECT_TRUE(ok);
    char unused = 'u';
    // Extracting an empty member succeeds and writes nothing, which the untouched 'u' proves.
    EXPECT_TRUE(reader.ExtractToMemory(reader.entries[3], &unused));
    EXPECT_EQ(unused, 'u');
}

// Two members share a name but differ in length, 5 and 11 bytes, so the size alone tells which one
// was found.
TEST(ZipReader, FindEntryMatchesWholeNamesExactlyAndTakesTheFirst)
{
    ZipBuilder builder;
    builder.Add("Program", "first");
    builder.Add("lib/Readme.txt", "doc");
    builder.Add("Program", "second copy", true);
    std::string archive = builder.Finish();
    ZipReader reader;
    ASSERT_TRUE(reader.OpenFromMemory(archive.data(), archive.size()));
    ASSERT_EQ(reader.entries.size(), 3u);

    ZipEntry entry;
    ASSERT_TRUE(reader.FindEntry("Program", entry));
    EXPECT_EQ(entry.index, 0u);
    EXPECT_EQ(entry.size, 5u);
    bool ok = false;
    EXPECT_EQ(Extract(reader, entry, &ok), "first");
    EXPECT_TRUE(ok);

    // Marker values show that a failed lookup does not write to the caller's entry.
    ZipEntry untouched{"marker", 7, 42};
    // The names differ from stored ones by case, by being shorter or longer, or by a missing
    // folder or extension.
    for (const char* name :
         {"program", "PROGRAM", "Prog", "Program2", "lib/Readme", "Readme.txt", "lib/readme.txt", ""})
    {
        EXPECT_FALSE(reader.FindEntry(name, untouched)) << name;
        EXPECT_EQ(untouched.name, "marker");
        EXPECT_EQ(untouched.index, 42u);
    }
}

// A null buffer, a buffer too small for the member and damaged member data all fail.
TEST(ZipReader, ExtractFailures)
{
    const std::string large = LargeText();
    ZipBuilder builder;
    builder.Add("stored", "0123456789");
    builder.Add("deflated", large, true);
    std::string archive = builder.Finish();
    ZipReader reader;
    ASSERT_TRUE(reader.OpenFromMemory(archive.data(), archive.size()));
    EXPECT_FALSE(reader.ExtractToMemory(reader.entries[0], nullptr));

    for (const ZipEntry& member : reader.entries)
    {
        // A copy claiming one byte less, such as 9 for the stored member's 10, must fail and not
        // return cut text.
        ZipEntry shorter = member;
        shorter.size -= 1;
        // Starts as true so that the false checked below must come from the call.
        bool ok = true;
        Extract(reader, shorter, &ok);
        EXPECT_FALSE(ok) << member.name;
    }

    // Flip a byte of the stored member's data: the checksum no longer matches.
    std::string damaged = archive;
    // Stored data sits in the archive unchanged, so the plain digits can be searched for.
    size_t at = damaged.find("0123456789");
    ASSERT_NE(at, std::string::npos);
    damaged[at + 3] = 'X';
    ZipReader damagedReader;
    // Opening still succeeds; the damage shows up when the member is extracted.
    ASSERT_TRUE(damagedReader.OpenFromMemory(damaged.data(), damaged.size()));
    bool ok = true;
    Extract(damagedReader, damagedReader.entries[0], &ok);
    EXPECT_FALSE(ok);
}
