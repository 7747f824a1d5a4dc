#include "ui/files/file_dialog.h"

#include "support/capture.h"
#include "support/gate.h"
#include "support/stand_in_dialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
// Starts the dialog and polls it until it ends, as the frames do (a minute at most): the outcome,
// with the path or the error.
EFileDialogOutcome RunToTheEnd(const std::string& program, const FileDialogRequest& request, std::string& path,
                               std::string& error)
{
    FileDialogProcess dialog;
    if (!dialog.Start(program, request, error))
        return EFileDialogOutcome::Failed;
    EFileDialogOutcome outcome = EFileDialogOutcome::Running;
    if (!PollUntil([&] { return (outcome = dialog.Poll(path, error)) != EFileDialogOutcome::Running; }))
        ADD_FAILURE() << "the dialog did not end";
    return outcome;
}

// True with the chosen path.
bool RunFileDialog(const std::string& program, const FileDialogRequest& request, std::string& path)
{
    std::string error;
    return RunToTheEnd(program, request, path, error) == EFileDialogOutcome::Chosen;
}

// A dialog program that runs the shell text, run to its end.
EFileDialogOutcome RunScript(const TempDir& dir, const std::string& body, std::string& path, std::string& error)
{
    const std::string program = dir.Write("script", "#!/bin/sh\n" + body + "\n");
    chmod(program.c_str(), 0755);
    return RunToTheEnd(program, SaveSceneDialog(), path, error);
}

std::atomic<int> dialogWakes{0};
void CountDialogWake() { ++dialogWakes; }
} // namespace

TEST(FileDialog, ArgumentVectors)
{
    EXPECT_EQ(BuildDialogArguments("zenity", OpenSceneDialog()),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Open quillmarsh scene file ",
                                        "--file-filter=All Files | *"}));
    EXPECT_EQ(
        BuildDialogArguments("/usr/bin/zenity", SaveSceneDialog()),
        (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--save", "--title=Save quillmarsh scene to ",
                                  "--filename=scene.json", "--file-filter=All Files | *"}));
    EXPECT_EQ(BuildDialogArguments("/usr/bin/kdialog", SaveSceneDialog()),
              (std::vector<std::string>{"/usr/bin/kdialog", "--getsavefilename", "scene.json", "All Files (*)",
                                        "--title", "Save quillmarsh scene to "}));
    EXPECT_EQ(BuildDialogArguments("kdialog", OpenSceneDialog()),
              (std::vector<std::string>{"kdialog", "--getopenfilename", ".", "All Files (*)", "--title",
                                        "Open quillmarsh scene file "}));
}

TEST(FileDialog, RunsTheProgramWithoutAShellAndReadsThePath)
{
    TempDir dir;
    const std::string program = WriteStandInDialog(dir, "dialog", 0);
    // Text that a shell would act on reaches the program as it is and does nothing.
    FileDialogRequest request = SaveSceneDialog();
    request.defaultPath = "a b; touch '" + dir.File("pwned") + "' $(id)";
    dir.Write("answer", "/home/user/my scenes/city.json//\n\n");
    std::string path;
    ASSERT_TRUE(RunFileDialog(program, request, path));
    EXPECT_EQ(path, "/home/user/my scenes/city.json");
    EXPECT_EQ(TakeStandInArguments(dir), BuildDialogArguments(program, request));
    EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));

    // An open dialog's answer keeps its slashes (only line feeds go).
    dir.Write("answer", "/data/scene.json\n");
    ASSERT_TRUE(RunFileDialog(program, OpenSceneDialog(), path));
    EXPECT_EQ(path, "/data/scene.json");
}

TEST(FileDialog, CancelFailureAndUnusableAnswersChooseNothing)
{
    TempDir dir;
    std::string path = "unchanged";
    LogCapture log;

    // Cancelled: zenity exits 1 and prints nothing.
    EXPECT_FALSE(RunFileDialog(WriteStandInDialog(dir, "cancel", 1), SaveSceneDialog(), path));
    // An empty answer, an answer of several lines, one with a NUL byte, one too long.
    const std::string ok = WriteStandInDialog(dir, "ok", 0);
    for (const std::string& answer : {std::string("\n"), std::string("/a.json\n/b.json\n"),
                                      std::string("/a\0b.json", 9), "/" + std::string(kMaxDialogOutput, 'x')})
    {
        dir.Write("answer", answer);
        EXPECT_FALSE(RunFileDialog(ok, SaveSceneDialog(), path)) << answer.size();
    }
    // A program that does not exist, and none at all.
    EXPECT_FALSE(RunFileDialog(dir.File("no-such-dialog"), SaveSceneDialog(), path));
    EXPECT_FALSE(RunFileDialog("", OpenSceneDialog(), path));
    EXPECT_EQ(path, "unchanged");
    EXPECT_NE(log.Text().find("No file dialog program"), std::string::npos);
    EXPECT_NE(log.Text().find("could not be started"), std::string::npos);
}

TEST(FileDialog, ProgramFromTheSettingOrThePath)
{
    EXPECT_EQ(ResolveDialogProgram("/opt/stand-in"), "/opt/stand-in");
    TempDir dir;
    WriteStandInDialog(dir, "kdialog", 0);
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved ? saved : "";
    setenv("PATH", dir.path.c_str(), 1);
    EXPECT_EQ(ResolveDialogProgram(""), dir.File("kdialog"));
    WriteStandInDialog(dir, "zenity", 0);
    EXPECT_EQ(ResolveDialogProgram(""), dir.File("zenity"));
    setenv("PATH", (dir.File("nothing-here")).c_str(), 1);
    EXPECT_EQ(ResolveDialogProgram(""), "");
    setenv("PATH", savedPath.c_str(), 1);
}

TEST(FileDialog, ADialogStillOpenAtTheEndIsEndedAndReaped)
{
    TempDir dir;
    const std::string pidFile = dir.File("pid");
    const std::string program = dir.Write("slow", "#!/bin/sh\necho $$ > '" + pidFile + ".part'\nmv '" + pidFile +
                                                      ".part' '" + pidFile + "'\nexec sleep 600\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    pid_t child = -1;
    {
        FileDialogProcess dialog;
        std::string error;
        ASSERT_TRUE(dialog.Start(program, OpenSceneDialog(), error));
        ASSERT_TRUE(PollUntil([&] { return std::filesystem::exists(pidFile); }));
        child = static_cast<pid_t>(std::atoi(TempDir::Read(pidFile).c_str()));
        ASSERT_GT(child, 0);
        // Our own child, still running: nobody else can be under that number yet.
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
        std::string path;
        EXPECT_EQ(dialog.Poll(path, error), EFileDialogOutcome::Running);
    }
    // Killed and reaped: it is no child of ours any more, not even a zombie. (The number itself may
    // already belong to another process of the machine.)
    int status = 0;
    errno = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Only the dialogs' own cancel status (1) is a cancel. Any other end is a failure that says how
// the program ended: another status, a signal (a crash, a kill, zenity without a display), or an
// answer that is no one path.
TEST(FileDialog, OnlyTheCancelStatusIsACancel)
{
    TempDir dir;
    LogCapture log;
    struct Case
    {
        const char* label;
        std::string body;
        EFileDialogOutcome outcome;
        std::string error;
    };
    const Case cases[] = {
        {"cancel", "exit 1", EFileDialogOutcome::Cancelled, ""},
        {"status 2", "exit 2", EFileDialogOutcome::Failed, "failed with exit status 2"},
        {"status 255", "echo /a.json; exit 255", EFileDialogOutcome::Failed, "failed with exit status 255"},
        {"killed", "kill -KILL $$", EFileDialogOutcome::Failed, "was ended by signal 9"},
        {"crashed", "kill -SEGV $$", EFileDialogOutcome::Failed, "was ended by signal 11"},
        {"several lines", "printf '/a.json\\n/b.json\\n'", EFileDialogOutcome::Failed, "answered with several lines"},
        {"no path", "printf '\\n'", EFileDialogOutcome::Failed, "answered with no path"},
        {"chosen", "printf '/a.json\\n'", EFileDialogOutcome::Chosen, ""},
    };
    for (const Case& c : cases)
    {
        std::string path;
        std::string error;
        EXPECT_EQ(RunScript(dir, c.body, path, error), c.outcome) << c.label;
        if (c.error.empty())
        {
            EXPECT_EQ(error, "") << c.label;
            continue;
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
        EXPECT_NE(error.find(dir.File("script")), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(path, "") << c.label;
    }
}

// The program's end wakes the waiting loop at once, and Poll then has the outcome: the frames need
// not look for it while the dialog is up.
TEST(FileDialog, ItsEndWakesTheLoop)
{
    TempDir dir;
    const std::string release = dir.File("release");
    const std::string program =
        dir.Write("dialog", "#!/bin/sh\ni=0\nwhile [ ! -f '" + release +
                                "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\necho /chosen.json\n");
    chmod(program.c_str(), 0755);
    dialogWakes = 0;
    FileDialogProcess dialog;
    dialog.SetWakeFunction(&CountDialogWake);
    std::string error;
    ASSERT_TRUE(dialog.Start(program, OpenSceneDialog(), error));
    std::string path;
    EXPECT_EQ(dialog.Poll(path, error), EFileDialogOutcome::Running);
    EXPECT_FALSE(dialog.HasEnded());
    EXPECT_EQ(dialogWakes.load(), 0);

    dir.Write("release", "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dialogWakes.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(dialogWakes.load(), 1);
    EXPECT_TRUE(dialog.HasEnded());
    EXPECT_EQ(dialog.Poll(path, error), EFileDialogOutcome::Chosen);
    EXPECT_EQ(path, "/chosen.json");
}
