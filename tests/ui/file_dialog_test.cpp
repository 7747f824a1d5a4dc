#include "ui/file_dialog.h"

#include "support/capture.h"
#include "support/gate.h"
#include "support/stand_in_dialog.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

namespace
{
// Starts the dialog and polls it until it ends, as the frames do: true with the chosen path.
bool RunFileDialog(const std::string& program, const FileDialogRequest& request, std::string& path)
{
    FileDialogProcess dialog;
    std::string error;
    if (!dialog.Start(program, request, error))
        return false;
    EFileDialogOutcome outcome = EFileDialogOutcome::Running;
    if (!PollUntil([&] { return (outcome = dialog.Poll(path, error)) != EFileDialogOutcome::Running; }))
        ADD_FAILURE() << "the dialog did not end";
    return outcome == EFileDialogOutcome::Chosen;
}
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
