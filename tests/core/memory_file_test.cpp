#include "core/file.h"
#include "core/memory.h"
#include "core/temporary_files.h"
#include "support/dead_process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>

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

TEST(Memory, BlocksAreFreedAndTheirObjectDestroyedOnceByTheirOneOwner)
{
    int destroyed = 0;
    struct Counted
    {
        Counted(int* destroyed, int value) : destroyed(destroyed), value(value) {}
        ~Counted() { ++*destroyed; }
        int* destroyed;
        int value;
    };
    {
        MemBlock<Counted> first = MemNew<Counted>(&destroyed, 7);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->value, 7);
        MemBlock<Counted> second = std::move(first);
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(destroyed, 0);
        second.reset();
        EXPECT_EQ(destroyed, 1);
        second = MemNew<Counted>(&destroyed, 8);
    }
    EXPECT_EQ(destroyed, 2);

    MemBlock<uint32_t[]> array = MemNewArray<uint32_t>(1000);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(std::count(array.get(), array.get() + 1000, 0u), 1000);
    EXPECT_EQ(MemNewArray<uint32_t>(-1), nullptr);
    EXPECT_EQ(MemNewArray<uint32_t>(int64_t{1} << 30), nullptr); // 4 GiB: past the 32-bit byte count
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

namespace
{
std::set<std::string> Names(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

unsigned ModeOf(const std::string& path)
{
    struct stat info = {};
    return lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0u;
}
} // namespace

// Only regular files of the pattern whose process is gone go; a running writer's files, other
// names, links and folders stay.
TEST(TemporaryFiles, RemovesOnlyThoseOfGoneProcesses)
{
    const pid_t dead = DeadProcessId();
    ASSERT_GT(dead, 0);
    const std::string gone = std::to_string(dead);
    const std::string own = std::to_string(getpid());
    TempDir dir;
    const std::set<std::string> kept = {
        "scene.json.saving-" + own + "-2",
        "scene.json.saving-1-4",
        ".quillmarsh-update-" + own + "-Xy34Zw",
        ".quillmarsh-update-AbCdEf",
        "notes.saving-" + gone,
        "notes.saving-" + gone + "-",
        "notes.saving-x" + gone + "-1",
        "notes.saving-" + gone + "-1.bak",
        "scene.json",
    };
    for (const std::string& name : kept)
        dir.Write(name, "kept");
    dir.Write("scene.json.saving-" + gone + "-3", "stale");
    dir.Write(".quillmarsh-update-" + gone + "-Ab12Cd", "stale");
    const std::string linkName = "link.saving-" + gone + "-1";
    const std::string folderName = "folder.saving-" + gone + "-1";
    ASSERT_EQ(symlink("scene.json", dir.File(linkName).c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir.File(folderName)));

    EXPECT_EQ(RemoveStaleTemporaries(dir.path, kSavingMarker), 1);
    EXPECT_EQ(RemoveStaleTemporaries(dir.path, ".quillmarsh-update-"), 1);
    std::set<std::string> expected = kept;
    expected.insert({linkName, folderName});
    EXPECT_EQ(Names(dir.path), expected);
    EXPECT_EQ(TempDir::Read(dir.File("scene.json")), "kept");
    EXPECT_EQ(RemoveStaleTemporaries(dir.File("missing"), kSavingMarker), 0);
}

// The file is the old one or the whole new one; its mode stays; a symlink is refused when asked;
// the temporaries of killed writers beside it go first.
TEST(File, ReplaceWritesThroughATemporaryFile)
{
    TempDir dir;
    int error = 0;
    const std::string path = dir.Write("manifest.json", "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string stale = dir.Write("manifest.json.saving-" + std::to_string(DeadProcessId()) + "-1", "x");
    ASSERT_TRUE(FileReplace(path, "new", true, error));
    EXPECT_EQ(TempDir::Read(path), "new");
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(Names(dir.path), std::set<std::string>{"manifest.json"});

    // A write cut short (a full disk) leaves the old file whole and no temporary.
    {
        FileSizeLimit limit(4);
        EXPECT_FALSE(FileReplace(path, "longer than four bytes", true, error));
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(TempDir::Read(path), "new");
    EXPECT_EQ(Names(dir.path), std::set<std::string>{"manifest.json"});

    // A planted link: refused, or replaced by a file of its own; its target never written.
    const std::string target = dir.Write("target", "target");
    const std::string link = dir.File("link.json");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(FileReplace(link, "through the link", true, error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    ASSERT_TRUE(FileReplace(link, "instead of the link", false, error));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::Read(link), "instead of the link");
    EXPECT_EQ(TempDir::Read(target), "target");
}

// Only a regular file within the bound is read; a FIFO is refused at once instead of waited on.
TEST(File, ReadRegularRefusesWhatIsNoBoundedRegularFile)
{
    TempDir dir;
    dir.Write("small", "12345");
    dir.Write("large", "123456");
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.File("small").c_str(), dir.File("link").c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("folder")));
    const std::pair<const char*, int> cases[] = {{"small", 0},    {"large", EFBIG},   {"fifo", EINVAL},
                                                 {"link", ELOOP}, {"folder", EINVAL}, {"missing", ENOENT}};
    for (const auto& [name, expected] : cases)
    {
        std::string bytes = "unchanged";
        int error = -1;
        EXPECT_EQ(FileReadRegular(dir.File(name), 5, bytes, error), expected == 0) << name;
        EXPECT_EQ(error, expected) << name;
        EXPECT_EQ(bytes, expected == 0 ? "12345" : "unchanged") << name;
    }
}
