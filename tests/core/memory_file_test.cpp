#include "core/file.h"
#include "core/memory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

TEST(Memory, AllocZeroFilledAndNegativeCountsFail)
{
    auto* block = static_cast<unsigned char*>(MemAlloc(64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(block[i], 0);
    MemFree(block);
    MemFree(MemAlloc(0));
    MemFree(nullptr);

    char a[4] = {'a', 'b', 'c', 'd'};
    char b[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(MemAlloc(-1), nullptr);
    EXPECT_EQ(MemCopy(a, b, -1), nullptr);
    EXPECT_EQ(MemMove(a, b, -5), nullptr);
    EXPECT_EQ(MemSet(a, -1, 0), nullptr);
    EXPECT_EQ(std::memcmp(b, "wxyz", 4), 0);
    EXPECT_EQ(std::memcmp(a, "abcd", 4), 0);
}

TEST(Memory, CopyTakesSourceFirst)
{
    char a[4] = {'a', 'b', 'c', 'd'};
    char b[4] = {};
    EXPECT_EQ(MemCopy(a, b, 4), b);
    EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);

    char overlap[6] = {'1', '2', '3', '4', '5', '6'};
    MemMove(overlap, overlap + 2, 4);
    EXPECT_EQ(std::memcmp(overlap, "121234", 6), 0);
    MemSet(overlap, 6, 0x141);
    EXPECT_EQ(overlap[5], 0x41);
}

TEST(File, OpenModesReadWriteAndSize)
{
    TempDir dir;
    std::string path = dir.File("data.txt");
    EXPECT_EQ(FileOpen(path.c_str(), EFileMode::Read), nullptr);
    EXPECT_EQ(FileOpen(path.c_str(), static_cast<EFileMode>(6)), nullptr);
    EXPECT_EQ(FileOpen(path.c_str(), static_cast<EFileMode>(-1)), nullptr);

    FILE* out = FileOpen(path.c_str(), EFileMode::Write);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(FileWrite(out, "x", -1));
    EXPECT_TRUE(FileWrite(out, "0123456789", 10));
    EXPECT_TRUE(FileClose(out));
    EXPECT_TRUE(FileExists(path.c_str()));

    FILE* in = FileOpen(path.c_str(), EFileMode::ReadBinary);
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(FileRead(in, buffer, 4), 4);
    EXPECT_EQ(FileRead(in, buffer, -1), 0);
    int64_t size = 0;
    EXPECT_TRUE(FileGetSize(in, size));
    EXPECT_EQ(size, 10);
    EXPECT_EQ(std::ftell(in), 4);
    EXPECT_EQ(FileRead(in, buffer, 16), 6);
    EXPECT_EQ(std::memcmp(buffer, "456789", 6), 0);
    EXPECT_TRUE(FileClose(in));
}

TEST(File, CopyRenameRemoveAndDirectories)
{
    TempDir dir;
    std::string source = dir.Write("a.bin", std::string("ab\0cd", 5));
    std::string copy = dir.File("b.bin");
    EXPECT_TRUE(FileCopy(source.c_str(), copy.c_str()));
    EXPECT_EQ(TempDir::Read(copy), std::string("ab\0cd", 5));
    EXPECT_FALSE(FileCopy(dir.File("missing").c_str(), dir.File("c.bin").c_str()));

    std::string renamed = dir.File("c.bin");
    EXPECT_TRUE(FileRename(copy.c_str(), renamed.c_str()));
    EXPECT_FALSE(FileExists(copy.c_str()));
    EXPECT_TRUE(FileRemove(renamed.c_str()));
    EXPECT_FALSE(FileRemove(renamed.c_str()));

    std::string sub = dir.File("sub");
    EXPECT_FALSE(DirectoryExists(sub.c_str()));
    EXPECT_TRUE(EnsureDirectory(sub.c_str()));
    EXPECT_TRUE(EnsureDirectory(sub.c_str()));
    EXPECT_TRUE(DirectoryExists(sub.c_str()));

    DirectoryListing listing;
    ASSERT_TRUE(DirectoryListOpen(dir.path.c_str(), listing));
    std::set<std::string> names;
    while (const char* name = DirectoryListNext(listing))
        names.insert(name);
    DirectoryListClose(listing);
    EXPECT_EQ(names, (std::set<std::string>{"a.bin", "sub"}));
}
