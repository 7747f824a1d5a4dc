#include "ui/updater/update_swap.h"

#include "core/settings.h"
#include "core/temporary_files.h"
#include "support/backdate.h"
#include "support/capture.h"
#include "support/gate.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "ui/updater/update_package.h"
#include "ui/updater/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr const char* kProgram = "quillmarsh";

// Every file under a folder by its relative path: its mode and contents; "<dir>" for a folder.
using Tree = std::map<std::string, std::string>;

std::string Mode(const std::string& path)
{
    struct stat info = {};
    lstat(path.c_str(), &info);
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return mode;
}

Tree Files(const std::string& folder)
{
    Tree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error))
    {
        const std::string path = it->path().string();
        tree[it->path().lexically_relative(folder).string()] =
            it->is_directory() ? "<dir>" : Mode(path) + " " + TempDir::Read(path);
    }
    return tree;
}

bool IsOwnTemporary(const std::string& relative)
{
    return TemporaryNameOwner(fs::path(relative).filename().string(), UpdateStagingMarker(kProgram),
                              ETemporaryTail::SixCharacters) > 0;
}

// The tree without the installation's temporaries, which a killed process may leave for the
// stale-temporary rule to remove later.
Tree WithoutTemporaries(Tree tree)
{
    for (auto it = tree.begin(); it != tree.end();)
        it = IsOwnTemporary(it->first) ? tree.erase(it) : std::next(it);
    return tree;
}

std::string Package(const std::vector<std::pair<std::string, std::string>>& entries)
{
    ZipBuilder zip;
    for (const auto& [name, data] : entries)
        zip.Add(name, data);
    return zip.Finish();
}

// A step as the gate sees it, for the record of a whole installation.
struct Step
{
    EUpdateStep kind;
    std::string path;
};

// Runs the work in a child process whose gate kills it (SIGKILL) before its step number killAt
// (from 1), the first failAt steps taken as they come and that one failed; true when the child was
// killed, false when it ran to its end.
bool KilledAt(int killAt, const std::function<void(const UpdateStepGate&)>& work, int failAt = 0)
{
    const pid_t child = fork();
    if (child == 0)
    {
        LogCapture quiet;
        int step = 0;
        work([&](EUpdateStep, const std::string&) {
            if (++step == killAt)
                raise(SIGKILL);
            return step != failAt;
        });
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// An installation of old files in a folder of its own, in a subfolder and beside it, and a
// package that replaces them, adds one, and holds the program first as releases do.
class UpdateSwapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root.path.empty());
        program = root.File("program");
        fs::create_directories(program + "/sub");
        Write("quillmarsh", "old program", 0755);
        Write("data.txt", "old data", 0640);
        Write("sub/nested.txt", "old nested", 0600);
        Write("zz.txt", "old zz", 0644);
        oldTree = Files(program);
        package = Package({{"quillmarsh", "new program"},
                           {"data.txt", "new data"},
                           {"sub/nested.txt", "new nested"},
                           {"added.txt", "new added"},
                           {"zz.txt", "new zz"}});
        newTree = oldTree;
        newTree["quillmarsh"] = "0755 new program";
        newTree["data.txt"] = "0640 new data";
        newTree["sub/nested.txt"] = "0600 new nested";
        newTree["added.txt"] = "0600 new added";
        newTree["zz.txt"] = "0644 new zz";
    }

    void Write(const std::string& name, const std::string& contents, mode_t mode) const
    {
        const std::string path = program + "/" + name;
        std::ofstream(path, std::ios::binary) << contents;
        chmod(path.c_str(), mode);
    }

    // The old installation again, and nothing else.
    void Reset() const
    {
        fs::remove_all(program);
        fs::create_directories(program + "/sub");
        for (const auto& [name, contents] : oldTree)
            if (contents != "<dir>")
                Write(name, contents.substr(5), static_cast<mode_t>(std::stoul(contents.substr(0, 4), nullptr, 8)));
    }

    EUpdaterStatus Install(const UpdateStepGate& gate = {}) const
    {
        return InstallUpdatePackage(reinterpret_cast<const uint8_t*>(package.data()), package.size(), program, kProgram,
                                    gate);
    }

    // The program as it starts: the updater's construction puts right what a killed installation left.
    void Start() const { Updater(Settings(), program); }

    // Every step of a whole installation, in order.
    std::vector<Step> Record() const
    {
        TempDir copy;
        fs::copy(program, copy.path, fs::copy_options::recursive);
        std::vector<Step> steps;
        LogCapture quiet;
        EXPECT_EQ(
            InstallUpdatePackage(reinterpret_cast<const uint8_t*>(package.data()), package.size(), copy.path, kProgram,
                                 [&](EUpdateStep kind, const std::string& path) {
                                     steps.push_back({kind, path.substr(std::min(path.size(), copy.path.size() + 1))});
                                     return true;
                                 }),
            EUpdaterStatus::UpdateInstalled);
        return steps;
    }

    // The number (from 1) of the step that puts the program in.
    static int ProgramGoesIn(const std::vector<Step>& steps)
    {
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].kind == EUpdateStep::PutInPlace && steps[i].path == kProgram)
                return static_cast<int>(i) + 1;
        return 0;
    }

    TempDir root;
    std::string program;
    std::string package;
    Tree oldTree;
    Tree newTree;
};
} // namespace

// The probe and its kin: a name or path the folder cannot hold refuses the package before
// a single file is written, not half-way through the swap.
TEST_F(UpdateSwapTest, NamesPastTheFolderLimitsRefuseThePackageUntouched)
{
    // Folders nested until a path just under PATH_MAX ends in one: a short name still fits there,
    // the installation's temporary beside it does not.
    std::string deep = program;
    while (deep.size() + 201 < PATH_MAX - 20)
        deep += "/" + std::string(200, 'd');
    deep += "/" + std::string(PATH_MAX - 20 - deep.size() - 1, 'e');
    ASSERT_TRUE(fs::create_directories(deep));
    oldTree = Files(program);
    const std::string deepName = deep.substr(program.size() + 1);
    const std::pair<const char*, std::string> cases[] = {
        {"name of 300 bytes", std::string(300, 'n')},
        {"path past PATH_MAX", deepName + "/" + std::string(100, 'p')},
        {"temporary's path past PATH_MAX", deepName + "/x"},
    };
    for (const auto& [label, name] : cases)
    {
        package = Package(
            {{"quillmarsh", "new program"}, {"data.txt", "new data"}, {name, "new long"}, {"zz.txt", "new zz"}});
        int steps = 0;
        LogCapture log;
        EXPECT_EQ(Install([&](EUpdateStep, const std::string&) { return ++steps > 0; }),
                  EUpdaterStatus::ProgramWriteFailed)
            << label;
        EXPECT_EQ(steps, 0) << label;
        EXPECT_EQ(Files(program), oldTree) << label;
        EXPECT_NE(log.Text().find("would be named past what"), std::string::npos) << label << log.Text();
    }
}

// Whichever put-in-place or move-aside fails, every file is old afterwards and nothing of the
// installation is left; past the last one, the installation is whole.
TEST_F(UpdateSwapTest, AFailedStepAnywhereLeavesEveryFileOld)
{
    for (int failing = 1;; ++failing)
    {
        int counted = 0;
        LogCapture log;
        const EUpdaterStatus status = Install([&](EUpdateStep step, const std::string&) {
            const bool swapping = step == EUpdateStep::MoveAside || step == EUpdateStep::PutInPlace;
            return !swapping || ++counted != failing;
        });
        if (counted < failing)
        {
            ASSERT_EQ(status, EUpdaterStatus::UpdateInstalled);
            Tree installed = newTree;
            installed["quillmarsh.old"] = "0755 old program";
            EXPECT_EQ(Files(program), installed);
            // Four old files moved aside, five new ones put in place.
            EXPECT_EQ(failing, 10);
            break;
        }
        EXPECT_EQ(status, EUpdaterStatus::ProgramWriteFailed) << failing;
        EXPECT_EQ(Files(program), oldTree) << failing << "\n" << log.Text();
    }
}

// An old file that cannot be put back keeps the journal: the next start puts it back.
TEST_F(UpdateSwapTest, AnUndoThatFailsIsFinishedAtTheNextStart)
{
    const int programIn = ProgramGoesIn(Record());
    ASSERT_GT(programIn, 0);
    int step = 0;
    bool putBackFailed = false;
    LogCapture log;
    EXPECT_EQ(Install([&](EUpdateStep kind, const std::string&) {
                  if (kind != EUpdateStep::PutBack)
                      return ++step != programIn;
                  const bool first = !putBackFailed;
                  putBackFailed = true;
                  return !first;
              }),
              EUpdaterStatus::ProgramWriteFailed);
    ASSERT_TRUE(putBackFailed);
    EXPECT_TRUE(fs::exists(program + "/" + UpdateJournalName(kProgram)));
    EXPECT_NE(WithoutTemporaries(Files(program)), oldTree);
    Start();
    EXPECT_EQ(Files(program), oldTree) << log.Text();
}

// A kill before any step of an installation, of the undoing of a failed one, or of the start-up's
// own undoing or finishing of a killed one, leaves names that the next start puts right: every
// file old while the program is not in, every file new once it is. Anything left beside them is of
// the temporaries' form, in the install folder itself, which a later start removes once it is old.
TEST_F(UpdateSwapTest, AKillAtAnyStepIsPutRightAtTheNextStart)
{
    const std::vector<Step> steps = Record();
    const int programIn = ProgramGoesIn(steps);
    ASSERT_GT(programIn, 0);
    // The program is the last file put in place.
    for (size_t i = static_cast<size_t>(programIn); i < steps.size(); ++i)
        EXPECT_NE(steps[i].kind, EUpdateStep::PutInPlace) << steps[i].path;
    const auto install = [this](const UpdateStepGate& gate) { (void)Install(gate); };
    const auto repair = [this](const UpdateStepGate& gate) { (void)RepairInterruptedUpdate(program, kProgram, gate); };
    struct Sweep
    {
        const char* label;
        int killedBefore; // the installation killed before that step first, or 0
        std::function<void(const UpdateStepGate&)> work;
        int failAt;      // the work's step that fails, or 0
        int newFromKill; // kills from this step on leave the new files, or 0 for none
    };
    const Sweep sweeps[] = {
        {"installing", 0, install, 0, programIn + 1},
        {"undoing a failed installation", 0, install, programIn, 0},
        {"undoing at the start", programIn, repair, 0, 0},
        {"finishing at the start", programIn + 1, repair, 0, 1},
    };
    for (const Sweep& sweep : sweeps)
    {
        // Until the work runs to its end without reaching the kill.
        bool killed = true;
        for (int killAt = sweep.failAt + 1; killed; ++killAt)
        {
            const std::string label = std::string(sweep.label) + ", killed before step " + std::to_string(killAt);
            Reset();
            ASSERT_TRUE(sweep.killedBefore == 0 || KilledAt(sweep.killedBefore, install)) << label;
            killed = KilledAt(killAt, sweep.work, sweep.failAt);
            LogCapture log;
            Start();
            const Tree& expected =
                sweep.newFromKill > 0 && (killAt >= sweep.newFromKill || !killed) ? newTree : oldTree;
            const Tree left = Files(program);
            EXPECT_EQ(WithoutTemporaries(left), expected) << label << "\n" << log.Text();
            for (const auto& [name, contents] : left)
                if (IsOwnTemporary(name))
                {
                    EXPECT_EQ(name.find('/'), std::string::npos) << label << ": " << name;
                    ASSERT_TRUE(Backdate(program + "/" + name, kStaleTemporarySeconds + 60)) << label;
                }
            Start();
            EXPECT_EQ(Files(program), expected) << label;
        }
    }
}

// While an installation runs, a start beside it leaves everything alone (the ".old" program, the
// moved-aside files, the journal), and a second installation does not begin.
TEST_F(UpdateSwapTest, AStartBesideARunningInstallationLeavesItAlone)
{
    Gate reached;
    Gate release;
    std::thread installing([&] {
        EXPECT_EQ(Install([&](EUpdateStep step, const std::string& path) {
                      if (step == EUpdateStep::PutInPlace && path == program + "/" + kProgram)
                      {
                          reached.Open();
                          EXPECT_TRUE(release.Wait());
                      }
                      return true;
                  }),
                  EUpdaterStatus::UpdateInstalled);
    });
    if (reached.Wait())
    {
        const Tree during = Files(program);
        EXPECT_EQ(during.count("quillmarsh.old"), 1u);
        // The program's path is never missing: the old program keeps it until the new one takes it.
        EXPECT_EQ(during.count("quillmarsh") ? during.at("quillmarsh") : "missing", "0755 old program");
        Start();
        EXPECT_EQ(Files(program), during);
        EXPECT_EQ(Install(), EUpdaterStatus::ProgramWriteFailed);
        EXPECT_EQ(Files(program), during);
    }
    else
        ADD_FAILURE() << "the installation did not reach its program";
    release.Open();
    installing.join();
    Tree installed = newTree;
    installed["quillmarsh.old"] = "0755 old program";
    EXPECT_EQ(Files(program), installed);
}

// A journal that does not read as the installation writes it (cut short, not one, naming a file
// outside the folder or an aside name not of the installation's form) is not acted on: the start
// leaves every file as it is, the journal too, and no installation begins over it.
TEST_F(UpdateSwapTest, AJournalThatDoesNotReadLeavesEverythingAlone)
{
    const int programIn = ProgramGoesIn(Record());
    ASSERT_GT(programIn, 0);
    const std::string outside = root.Write("outside.txt", "a file of the user");
    struct stat outsideInfo = {};
    ASSERT_EQ(stat(outside.c_str(), &outsideInfo), 0);
    const std::string journal = program + "/" + UpdateJournalName(kProgram);
    // The journal's line of data.txt with one field replaced.
    const auto replaceField = [](std::string text, size_t field, const std::string& value) {
        const size_t line = text.find(" data.txt ");
        size_t start = text.rfind('\n', line) + 1;
        for (size_t i = 0; i < field; ++i)
            start = text.find(' ', start) + 1;
        return text.replace(start, text.find_first_of(" \n", start) - start, value);
    };
    const std::function<std::string(const std::string&)> edits[] = {
        [](const std::string& text) { return text.substr(0, text.rfind("end ")); },
        [](const std::string&) { return std::string("not a journal\n"); },
        [&](const std::string& text) {
            std::string edited = replaceField(text, 0, std::to_string(outsideInfo.st_dev));
            edited = replaceField(edited, 1, std::to_string(outsideInfo.st_ino));
            return replaceField(edited, 2, "../outside.txt");
        },
        [&](const std::string& text) { return replaceField(text, 4, "zz.txt"); },
        // A file's line gone, the end line still counting it.
        [](std::string text) {
            const size_t line = text.rfind('\n', text.find(" data.txt ")) + 1;
            return text.erase(line, text.find('\n', line) + 1 - line);
        },
    };
    for (size_t i = 0; i < std::size(edits); ++i)
    {
        Reset();
        ASSERT_TRUE(KilledAt(programIn, [this](const UpdateStepGate& gate) { (void)Install(gate); }));
        const std::string text = TempDir::Read(journal);
        ASSERT_NE(text.find(" data.txt "), std::string::npos) << text;
        std::ofstream(journal, std::ios::binary | std::ios::trunc) << edits[i](text);
        const Tree left = Files(program);
        LogCapture log;
        Start();
        EXPECT_EQ(Files(program), left) << "edit " << i;
        EXPECT_EQ(Install(), EUpdaterStatus::ProgramWriteFailed) << "edit " << i;
        EXPECT_EQ(Files(program), left) << "edit " << i;
        EXPECT_EQ(TempDir::Read(outside), "a file of the user") << "edit " << i;
        EXPECT_NE(log.Text().find("cannot be read"), std::string::npos) << "edit " << i << log.Text();
    }
}

namespace
{
std::string Identity(const std::string& path)
{
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
}

// A swapping journal of one file and the program, whose new file is not in.
std::string SwappingJournal(const std::string& identity, const std::string& target, const std::string& programFolder)
{
    const std::string folder = Identity(programFolder);
    return "update journal 1\nswapping\n" + identity + " " + target +
           " .quillmarsh-update-1-AAAAAA .quillmarsh-update-1-BBBBBB\n" + folder.substr(0, folder.find(' ')) +
           " 1 quillmarsh .quillmarsh-update-1-CCCCCC quillmarsh.old\nend 2\n";
}
} // namespace

// However its journal came to name them, the repair touches no file outside the install folder
// (through a folder that is a link, or one swapped for a link after a kill) and takes no file of
// the user's for a new one because the journal names its inode.
TEST_F(UpdateSwapTest, TheRepairActsOnlyInsideTheInstallFolder)
{
    const int programIn = ProgramGoesIn(Record());
    ASSERT_GT(programIn, 0);
    const std::string outside = root.File("outside");
    const std::string journal = program + "/" + UpdateJournalName(kProgram);
    struct Case
    {
        const char* label;
        // Sets the folders up and returns the journal's text, or "" to keep a killed installation's.
        std::function<std::string()> arrange;
        bool leftAlone; // the install folder as it was too, the journal with it
    };
    const auto linkOutside = [&] { ASSERT_EQ(symlink(outside.c_str(), (program + "/link").c_str()), 0); };
    const auto victim = [&] { return Identity(outside + "/victim.txt"); };
    const Case cases[] = {
        {"a new file with no old one, through a folder link",
         [&] {
             linkOutside();
             return SwappingJournal(victim(), "link/victim.txt", program);
         },
         true},
        {"an outside file renamed over, through a folder link",
         [&] {
             linkOutside();
             std::ofstream(outside + "/.quillmarsh-update-1-BBBBBB") << "an outside file";
             return SwappingJournal(victim(), "link/victim.txt", program);
         },
         true},
        {"an outside temporary removed by a staging journal",
         [&] {
             linkOutside();
             std::ofstream(outside + "/.quillmarsh-update-1-AAAAAA") << "an outside temporary";
             return std::string("update journal 1\nstaging\nlink/victim.txt .quillmarsh-update-1-AAAAAA\n"
                                "quillmarsh .quillmarsh-update-1-CCCCCC\nend 2\n");
         },
         true},
        {"sub swapped for a link after a kill",
         [&] {
             EXPECT_TRUE(KilledAt(programIn, [this](const UpdateStepGate& gate) { (void)Install(gate); }));
             fs::rename(program + "/sub", outside + "/sub");
             EXPECT_EQ(symlink((outside + "/sub").c_str(), (program + "/sub").c_str()), 0);
             return std::string();
         },
         true},
        {"a user's file named by its inode, an aside beside it",
         [&] {
             Write("user.txt", "a file of the user", 0644);
             Write(".quillmarsh-update-1-BBBBBB", "another file", 0644);
             return SwappingJournal(Identity(program + "/user.txt"), "user.txt", program);
         },
         false},
        {"a user's file named by its inode, no aside",
         [&] {
             Write("user.txt", "a file of the user", 0644);
             return SwappingJournal(Identity(program + "/user.txt"), "user.txt", program);
         },
         false},
        {"a user's file named by its inode, its staged name another file",
         [&] {
             Write("user.txt", "a file of the user", 0644);
             Write(".quillmarsh-update-1-AAAAAA", "another file", 0644);
             return SwappingJournal(Identity(program + "/user.txt"), "user.txt", program);
         },
         false},
        {"a link of the user's named by its file's inode, the staged name a second name of that",
         [&] {
             Write("user.txt", "a file of the user", 0644);
             EXPECT_EQ(symlink("user.txt", (program + "/user-link").c_str()), 0);
             EXPECT_EQ(link((program + "/user.txt").c_str(), (program + "/.quillmarsh-update-1-AAAAAA").c_str()), 0);
             return SwappingJournal(Identity(program + "/user.txt"), "user-link", program);
         },
         false},
        {"a user's file named by its inode on another device, its staged name a second link",
         [&] {
             Write("user.txt", "a file of the user", 0644);
             EXPECT_EQ(link((program + "/user.txt").c_str(), (program + "/.quillmarsh-update-1-AAAAAA").c_str()), 0);
             const std::string identity = Identity(program + "/user.txt");
             const size_t space = identity.find(' ');
             return SwappingJournal(std::to_string(std::stoull(identity.substr(0, space)) + 1) + identity.substr(space),
                                    "user.txt", program);
         },
         false},
    };
    for (const Case& c : cases)
    {
        Reset();
        fs::remove_all(outside);
        fs::create_directories(outside);
        std::ofstream(outside + "/victim.txt") << "a file outside";
        const std::string text = c.arrange();
        if (!text.empty())
            std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
        const Tree outsideBefore = Files(outside);
        const Tree before = Files(program);
        LogCapture log;
        Start();
        EXPECT_EQ(Files(outside), outsideBefore) << c.label << "\n" << log.Text();
        if (c.leftAlone)
        {
            EXPECT_EQ(Files(program), before) << c.label;
            EXPECT_NE(log.Text().find("whose folder is not one inside"), std::string::npos) << c.label << log.Text();
        }
        else
        {
            Tree after = Files(program);
            // The journal goes, and the staged name with it, a name of the installation's own.
            for (const auto& [name, contents] : before)
            {
                if (name != UpdateJournalName(kProgram) && name != ".quillmarsh-update-1-AAAAAA")
                {
                    EXPECT_EQ(after[name], contents) << c.label << ": " << name << "\n" << log.Text();
                }
            }
        }
    }
}

// A journal's name that is a link is not followed to what it points at, even a journal.
TEST_F(UpdateSwapTest, AJournalThatIsALinkIsLeftAlone)
{
    const int programIn = ProgramGoesIn(Record());
    ASSERT_TRUE(KilledAt(programIn, [this](const UpdateStepGate& gate) { (void)Install(gate); }));
    const std::string journal = program + "/" + UpdateJournalName(kProgram);
    const std::string elsewhere = root.File("journal elsewhere");
    fs::rename(journal, elsewhere);
    ASSERT_EQ(symlink(elsewhere.c_str(), journal.c_str()), 0);
    const std::string text = TempDir::Read(elsewhere);
    const Tree left = Files(program);
    LogCapture log;
    Start();
    EXPECT_EQ(Files(program), left);
    EXPECT_EQ(TempDir::Read(elsewhere), text);
    EXPECT_NE(log.Text().find("is a link"), std::string::npos) << log.Text();
}

// Every folder of the installation is flushed after the other new files are in and before the
// program goes in, so that a crash never leaves the new program beside old files.
TEST_F(UpdateSwapTest, TheFoldersAreOnDiskBeforeTheProgramGoesIn)
{
    const std::vector<Step> steps = Record();
    const int programIn = ProgramGoesIn(steps);
    ASSERT_GT(programIn, 0);
    std::set<std::string> flushed;
    for (int i = 0; i + 1 < programIn; ++i)
    {
        if (steps[i].kind == EUpdateStep::PutInPlace)
            flushed.clear();
        else if (steps[i].kind == EUpdateStep::Flush)
            flushed.insert(steps[i].path);
    }
    EXPECT_EQ(flushed, (std::set<std::string>{"", "sub"}));
    // Each journal's bytes and each new file's are on disk before the journal takes its name or the
    // file goes in.
    std::set<std::string> written;
    int journals = 0;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        if (steps[i].kind == EUpdateStep::Flush && IsOwnTemporary(steps[i].path))
            written.insert(steps[i].path);
        if (steps[i].kind == EUpdateStep::Journal)
        {
            ++journals;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(steps[i - 1].kind, EUpdateStep::Flush) << i;
            EXPECT_TRUE(IsOwnTemporary(steps[i - 1].path)) << steps[i - 1].path;
        }
    }
    EXPECT_EQ(journals, 2);
    // Two journals and the five new files.
    EXPECT_EQ(written.size(), 7u);
}

// The swap on its own: a Begin where a journal is already fails and leaves it, and a Commit puts
// in the files that were written, leaving out those that were not.
TEST_F(UpdateSwapTest, TheSwapBeginsOnlyAloneAndPutsInWhatWasWritten)
{
    const std::string journal = program + "/" + UpdateJournalName(kProgram);
    {
        std::ofstream(journal) << "another installation's journal";
        const Tree before = Files(program);
        LogCapture log;
        UpdateSwap swap(program, kProgram);
        EXPECT_FALSE(swap.Begin({"data.txt", kProgram}));
        EXPECT_EQ(Files(program), before);
        fs::remove(journal);
    }
    UpdateSwap swap(program, kProgram);
    ASSERT_TRUE(swap.Begin({"data.txt", "sub/nested.txt", kProgram}));
    std::ofstream(swap.StagedPath(1)) << "new nested";
    std::ofstream(swap.StagedPath(2)) << "new program";
    LogCapture log;
    EXPECT_TRUE(swap.Commit()) << log.Text();
    Tree expected = oldTree;
    expected["sub/nested.txt"] = Mode(program + "/sub/nested.txt") + " new nested";
    expected["quillmarsh"] = Mode(program + "/quillmarsh") + " new program";
    expected["quillmarsh.old"] = "0755 old program";
    EXPECT_EQ(Files(program), expected);
}

// Names at the folder's limit install, one byte past it they are refused before anything is done;
// the installation's temporaries, which a long program name lengthens, count as much as the names.
TEST_F(UpdateSwapTest, NamesAtTheFolderLimitInstallAndOnePastAreRefused)
{
    const long nameMax = pathconf(program.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 100);
    // "." name "-update-" pid "-" and six letters.
    const size_t temporaryExtra = 1 + 8 + std::to_string(getpid()).size() + 7;
    // The entry "x" in a folder whose path leaves for the name beside it "/" and so many bytes
    // before PATH_MAX (whose last byte is the terminating NUL).
    const auto inFolderLeaving = [&](size_t room) {
        const size_t length = PATH_MAX - 1 - 1 - room;
        std::string deep = program;
        while (deep.size() + 201 < length - 20)
            deep += "/" + std::string(200, 'd');
        deep += "/" + std::string(length - deep.size() - 1, 'e');
        return deep.substr(program.size() + 1) + "/x";
    };
    const size_t temporary = temporaryExtra + std::string(kProgram).size();
    struct Case
    {
        const char* label;
        std::string entry;       // another entry's name, or ""
        std::string programName; // the program's
        bool installs;
    };
    const Case cases[] = {
        {"an entry of the longest name", std::string(static_cast<size_t>(nameMax), 'n'), kProgram, true},
        {"a program whose temporary has the longest name", "",
         std::string(static_cast<size_t>(nameMax) - temporaryExtra, 'p'), true},
        {"a program whose temporary is a byte longer", "",
         std::string(static_cast<size_t>(nameMax) - temporaryExtra + 1, 'p'), false},
        {"an entry whose temporary's path is the longest", inFolderLeaving(temporary), kProgram, true},
        {"an entry whose temporary's path is a byte longer", inFolderLeaving(temporary - 1), kProgram, false},
    };
    for (const Case& c : cases)
    {
        Reset();
        if (c.entry.find('/') != std::string::npos)
        {
            ASSERT_TRUE(fs::create_directories(program + "/" + c.entry.substr(0, c.entry.rfind('/')))) << c.label;
        }
        const Tree before = Files(program);
        std::vector<std::pair<std::string, std::string>> entries = {{c.programName, "new program"}};
        if (!c.entry.empty())
            entries.push_back({c.entry, "new long"});
        const std::string bytes = Package(entries);
        int steps = 0;
        LogCapture log;
        const EUpdaterStatus status =
            InstallUpdatePackage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), program, c.programName,
                                 [&](EUpdateStep, const std::string&) { return ++steps > 0; });
        if (c.installs)
        {
            EXPECT_EQ(status, EUpdaterStatus::UpdateInstalled) << c.label << log.Text();
            EXPECT_EQ(TempDir::Read(program + "/" + c.programName), "new program") << c.label;
            EXPECT_TRUE(c.entry.empty() || TempDir::Read(program + "/" + c.entry) == "new long") << c.label;
        }
        else
        {
            EXPECT_EQ(status, EUpdaterStatus::ProgramWriteFailed) << c.label;
            EXPECT_EQ(steps, 0) << c.label;
            EXPECT_EQ(Files(program), before) << c.label;
            EXPECT_NE(log.Text().find("would be named past what"), std::string::npos) << c.label << log.Text();
        }
    }
}

// An entry that cannot be extracted (its bytes do not match their check) fails the package, wherever
// it stands, with every old file as it was and nothing of the installation left.
TEST_F(UpdateSwapTest, AnEntryThatCannotBeExtractedFailsThePackageUntouched)
{
    for (const char* damaged : {"new data", "new nested", "new zz"})
    {
        Reset();
        std::string bytes = package;
        bytes[bytes.find(damaged) + 4] ^= 0x20;
        LogCapture log;
        EXPECT_EQ(InstallUpdatePackage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), program, kProgram),
                  EUpdaterStatus::PackageEntryUnreadable)
            << damaged;
        EXPECT_EQ(Files(program), oldTree) << damaged << "\n" << log.Text();
        EXPECT_NE(log.Text().find("cannot be extracted"), std::string::npos) << damaged;
    }
}

// A package's entries of the installation's own names (its journal, its temporaries, the kept
// program) are not written, in the install folder or a folder of it.
TEST_F(UpdateSwapTest, EntriesOfTheInstallationsOwnNamesAreNotWritten)
{
    package = Package({{"quillmarsh", "new program"},
                       {"data.txt", "new data"},
                       {"sub/nested.txt", "new nested"},
                       {"added.txt", "new added"},
                       {"zz.txt", "new zz"},
                       {".quillmarsh-update-journal", "not a journal"},
                       {".quillmarsh-update-12345-Ab12Cd", "not a temporary"},
                       {"sub/.quillmarsh-update-12345-Ab12Cd", "not a temporary"},
                       {"quillmarsh.old", "not the old program"}});
    LogCapture log;
    EXPECT_EQ(Install(), EUpdaterStatus::UpdateInstalled) << log.Text();
    Tree installed = newTree;
    installed["quillmarsh.old"] = "0755 old program";
    EXPECT_EQ(Files(program), installed);
}

// A staged name that another takes between its choice and its creation is not written through:
// the installation fails with every old file as it was.
TEST_F(UpdateSwapTest, AStagedNameTakenMeanwhileFailsTheInstallation)
{
    int staged = 0;
    LogCapture log;
    EXPECT_EQ(Install([&](EUpdateStep step, const std::string& path) {
                  if (step == EUpdateStep::Stage && ++staged == 2)
                      std::ofstream(path) << "another's file";
                  return true;
              }),
              EUpdaterStatus::ProgramWriteFailed);
    EXPECT_EQ(staged, 2);
    EXPECT_EQ(Files(program), oldTree) << log.Text();
}

// Folders whose names begin alike are each their own: a file in one is not looked for in the other.
TEST_F(UpdateSwapTest, FoldersOfNamesThatBeginAlikeEachGetTheirFiles)
{
    fs::create_directories(program + "/sub-more");
    Write("sub-more/more.txt", "old more", 0644);
    package =
        Package({{"quillmarsh", "new program"}, {"sub/nested.txt", "new nested"}, {"sub-more/more.txt", "new more"}});
    LogCapture log;
    EXPECT_EQ(Install(), EUpdaterStatus::UpdateInstalled) << log.Text();
    EXPECT_EQ(TempDir::Read(program + "/sub/nested.txt"), "new nested");
    EXPECT_EQ(TempDir::Read(program + "/sub-more/more.txt"), "new more") << log.Text();
}

// An installation before the next start, with the last one's ".old" program still there, installs
// and keeps the program it replaced.
TEST_F(UpdateSwapTest, ASecondInstallationBeforeARestartKeepsTheProgramItReplaces)
{
    LogCapture log;
    ASSERT_EQ(Install(), EUpdaterStatus::UpdateInstalled);
    package = Package({{"quillmarsh", "newer program"}});
    EXPECT_EQ(Install(), EUpdaterStatus::UpdateInstalled) << log.Text();
    EXPECT_EQ(TempDir::Read(program + "/quillmarsh"), "newer program");
    EXPECT_EQ(TempDir::Read(program + "/quillmarsh.old"), "new program");
}

// An entry in a folder that is a link out of the install folder is skipped, its folder left alone;
// the rest installs.
TEST_F(UpdateSwapTest, AnEntryThroughAFolderLinkIsSkipped)
{
    const std::string outside = root.File("outside");
    fs::create_directories(outside);
    std::ofstream(outside + "/x.txt") << "a file outside";
    ASSERT_EQ(symlink(outside.c_str(), (program + "/away").c_str()), 0);
    package = Package({{"quillmarsh", "new program"}, {"away/x.txt", "new x"}, {"data.txt", "new data"}});
    LogCapture log;
    EXPECT_EQ(Install(), EUpdaterStatus::UpdateInstalled) << log.Text();
    EXPECT_EQ(TempDir::Read(program + "/data.txt"), "new data");
    EXPECT_EQ(Files(outside), (Tree{{"x.txt", "0644 a file outside"}}));
    EXPECT_NE(log.Text().find("\"away/x.txt\" skipped: in a folder that is a link"), std::string::npos) << log.Text();
}

// An old file put back where its name was free takes no file that took the name meanwhile: that
// stays, and the undo goes on at the next start.
TEST_F(UpdateSwapTest, AnOldFilePutBackTakesNoNameTakenMeanwhile)
{
    const std::vector<Step> steps = Record();
    int dataIn = 0;
    for (size_t i = 0; i < steps.size() && dataIn == 0; ++i)
        if (steps[i].kind == EUpdateStep::PutInPlace && steps[i].path == "data.txt")
            dataIn = static_cast<int>(i) + 1;
    ASSERT_GT(dataIn, 0);
    // Killed with data.txt's old file aside and its new one not in: its name is free.
    ASSERT_TRUE(KilledAt(dataIn, [this](const UpdateStepGate& gate) { (void)Install(gate); }));
    ASSERT_FALSE(fs::exists(program + "/data.txt"));
    LogCapture log;
    EXPECT_EQ(RepairInterruptedUpdate(program, kProgram,
                                      [&](EUpdateStep step, const std::string& path) {
                                          if (step == EUpdateStep::PutBack && path == program + "/data.txt")
                                              std::ofstream(path) << "another's data";
                                          return true;
                                      }),
              EUpdateRepair::Failed);
    EXPECT_EQ(TempDir::Read(program + "/data.txt"), "another's data") << log.Text();
}

// A journal is read up to its bound and no further: one of that many bytes is acted on, one a byte
// longer is left alone.
TEST_F(UpdateSwapTest, AJournalIsReadUpToItsBound)
{
    const std::string journal = program + "/" + UpdateJournalName(kProgram);
    const std::string head = "update journal 1\nstaging\n";
    const std::string tail = " .quillmarsh-update-1-AAAAAA\nquillmarsh .quillmarsh-update-1-CCCCCC\nend 2\n";
    for (const size_t size : {kUpdateJournalMaxBytes, kUpdateJournalMaxBytes + 1})
    {
        // One staged file of a long name, padded to the size.
        std::ofstream(journal, std::ios::binary | std::ios::trunc)
            << head << std::string(size - head.size() - tail.size(), 'n') << tail;
        ASSERT_EQ(fs::file_size(journal), size);
        LogCapture log;
        const EUpdateRepair repair = RepairInterruptedUpdate(program, kProgram);
        EXPECT_EQ(repair, size == kUpdateJournalMaxBytes ? EUpdateRepair::Undone : EUpdateRepair::Failed) << size;
        EXPECT_EQ(fs::exists(journal), size > kUpdateJournalMaxBytes) << size;
    }
    fs::remove(journal);
    EXPECT_EQ(Files(program), oldTree);
}
