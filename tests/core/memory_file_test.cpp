#include "core/file.h"
#include "core/memory.h"
#include "core/temporary_files.h"
#include "support/backdate.h"
#include "support/dead_process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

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

// Only the exact names the writers make go, and only when their process is gone here, they are old
// enough that no writer elsewhere (another PID namespace, another host) can still be at them, and
// they are this user's: a user's own file of a similar name always stays.
TEST(TemporaryFiles, RemovesOnlyOldTemporariesOfTheExactFormsWhoseProcessIsGone)
{
    const pid_t dead = DeadProcessId();
    ASSERT_GT(dead, 0);
    const std::string gone = std::to_string(dead);
    const std::string own = std::to_string(getpid());
    const std::string staging = ".quillmarsh-update-";
    struct Case
    {
        std::string name;
        bool removed;
        bool young = false;
        bool otherUser = false;
    };
    const std::vector<Case> cases = {
        {"scene.json.saving-" + gone + "-3", true},
        {"scene.json.saving-" + gone + "-4294967295", true},
        {staging + gone + "-Ab12Cd", true},
        // Still being written, perhaps by a writer whose id means another process here.
        {"scene.json.saving-" + gone + "-4", false, true},
        {staging + gone + "-Zz99Yy", false, true},
        // This process's own.
        {"scene.json.saving-" + own + "-2", false},
        {staging + own + "-Xy34Zw", false},
        // Another user's, which only root could remove.
        {"scene.json.saving-" + gone + "-5", false, false, true},
        // The user's own files that look alike.
        {"scene.json.saving-" + gone + "-draft", false},
        {"scene.json.saving-" + gone + "-1.bak", false},
        {"scene.json.saving-" + gone + "-", false},
        {"scene.json.saving-" + gone, false},
        {"scene.json.saving-x" + gone + "-1", false},
        {"scene.json.saving-" + gone + "-12345678901", false},
        {"old-scene.json.saving-" + gone + "-1", false},
        {"other.json.saving-" + gone + "-1", false},
        {staging + "AbCdEf", false},
        {staging + gone + "-Ab12C", false},
        {staging + gone + "-Ab12Cde", false},
        {staging + gone + "-backup", true},
        {"photo" + staging + gone + "-backup", false},
        {"scene.json", false},
    };
    TempDir dir;
    std::set<std::string> kept;
    for (const Case& c : cases)
    {
        if (c.otherUser && geteuid() != 0)
            continue;
        const std::string path = dir.Write(c.name, c.name);
        if (c.otherUser)
        {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
        }
        if (!c.young)
        {
            ASSERT_TRUE(Backdate(path, kStaleTemporarySeconds + 60)) << c.name;
        }
        if (!c.removed)
            kept.insert(c.name);
    }
    // Links and folders of the form stay too.
    const std::string linkName = "scene.json.saving-" + gone + "-6";
    const std::string folderName = "scene.json.saving-" + gone + "-7";
    ASSERT_EQ(symlink("scene.json", dir.File(linkName).c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir.File(folderName)));
    ASSERT_TRUE(Backdate(dir.File(linkName), kStaleTemporarySeconds + 60));
    ASSERT_TRUE(Backdate(dir.File(folderName), kStaleTemporarySeconds + 60));
    kept.insert({linkName, folderName});

    EXPECT_EQ(RemoveStaleTemporariesOf(dir.File("scene.json")), 2);
    EXPECT_EQ(RemoveStaleTemporaries(dir.path, staging, ETemporaryTail::SixCharacters), 2);
    EXPECT_EQ(Names(dir.path), kept);
    for (const std::string& name : kept)
    {
        if (name != linkName && name != folderName)
        {
            EXPECT_EQ(TempDir::Read(dir.File(name)), name);
        }
    }
    EXPECT_EQ(RemoveStaleTemporariesOf(dir.File("missing/scene.json")), 0);
}

// The file is the old one or the whole new one; its mode stays; a symlink is written through, or
// refused when asked; the old temporaries of killed writes of that file go first.
TEST(File, ReplaceWritesThroughATemporaryFile)
{
    TempDir dir;
    int error = 0;
    const std::string path = dir.Write("manifest.json", "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string stale = dir.Write("manifest.json.saving-" + std::to_string(DeadProcessId()) + "-1", "x");
    ASSERT_TRUE(Backdate(stale, kStaleTemporarySeconds + 60));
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

    // A link: refused when asked, else its target is replaced in its own folder and the link stays.
    TempDir elsewhere;
    const std::string target = elsewhere.Write("target", "target");
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    const std::string link = dir.File("link.json");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(FileReplace(link, "through the link", true, error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_EQ(TempDir::Read(target), "target");
    ASSERT_TRUE(FileReplace(link, "through the link", false, error));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::Read(target), "through the link");
    EXPECT_EQ(ModeOf(target), 0604u);
    EXPECT_EQ(Names(elsewhere.path), std::set<std::string>{"target"});
    // A link to nothing is not followed into a new file.
    const std::string dangling = dir.File("dangling.json");
    ASSERT_EQ(symlink(elsewhere.File("missing").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(FileReplace(dangling, "x", false, error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.File("missing")));
}

// Whatever the caller, a target that is not a regular file is refused, left as it is, and said to be
// no regular file; nothing is left beside it.
TEST(File, ReplaceRefusesTargetsThatAreNoRegularFile)
{
    TempDir dir;
    std::vector<std::string> targets = {dir.File("fifo"), dir.File("folder"), dir.File("link-to-fifo")};
    ASSERT_EQ(mkfifo(targets[0].c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(targets[1]));
    ASSERT_EQ(symlink(targets[0].c_str(), targets[2].c_str()), 0);
    // Root may make a device node, such as a copy of /dev/null, in a folder of its own.
    if (geteuid() == 0)
    {
        targets.push_back(dir.File("null"));
        ASSERT_EQ(mknod(targets.back().c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    }
    const std::set<std::string> before = Names(dir.path);
    for (const std::string& target : targets)
    {
        for (const bool refuseSymlink : {false, true})
        {
            int error = 0;
            EXPECT_FALSE(FileReplace(target, "bytes", refuseSymlink, error)) << target;
            EXPECT_EQ(FileErrorText(error),
                      target == targets[2] && refuseSymlink ? std::strerror(ELOOP) : "it is not a regular file")
                << target;
        }
    }
    EXPECT_EQ(Names(dir.path), before);
    struct stat info = {};
    ASSERT_EQ(lstat(targets[0].c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    if (geteuid() == 0)
    {
        ASSERT_EQ(lstat(targets.back().c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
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
