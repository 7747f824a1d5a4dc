#include "ui/file_dialog.h"

#include "support/capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// A stand-in dialog program: records its argument vector (NUL-separated, program first) and
// answers with the file "answer" when there is one, exiting with the given status.
std::string WriteStandIn(const TempDir& dir, const std::string& name, int status)
{
    const std::string script = dir.Write(name, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + dir.File("args") +
                                                   "'\ncat '" + dir.File("answer") + "' 2>/dev/null\nexit " +
                                                   std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
    return script;
}

std::vector<std::string> RecordedArguments(const TempDir& dir)
{
    const std::string text = TempDir::Read(dir.File("args"));
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start))
    {
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}
} // namespace

TEST(FileDialog, ArgumentVectors)
{
    EXPECT_EQ(BuildDialogArguments("zenity", OpenSceneDialog()),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Open quillmarsh scene file ",
                                        "--file-filter=All Files | *"}));
    EXPECT_EQ(BuildDialogArguments("/usr/bin/zenity", SaveSceneDialog()),
              (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--save",
                                        "--title=Save quillmarsh scene to ", "--filename=scene.json",
                                        "--file-filter=All Files | *"}));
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
    const std::string program = WriteStandIn(dir, "dialog", 0);
    // Text that a shell would act on reaches the program as it is and does nothing.
    FileDialogRequest request = SaveSceneDialog();
    request.defaultPath = "a b; touch '" + dir.File("pwned") + "' $(id)";
    dir.Write("answer", "/home/user/my scenes/city.json//\n\n");
    std::string path;
    ASSERT_TRUE(RunFileDialog(program, request, path));
    EXPECT_EQ(path, "/home/user/my scenes/city.json");
    EXPECT_EQ(RecordedArguments(dir), BuildDialogArguments(program, request));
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
    EXPECT_FALSE(RunFileDialog(WriteStandIn(dir, "cancel", 1), SaveSceneDialog(), path));
    // An empty answer, an answer of several lines, one with a NUL byte, one too long.
    const std::string ok = WriteStandIn(dir, "ok", 0);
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
    WriteStandIn(dir, "kdialog", 0);
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved ? saved : "";
    setenv("PATH", dir.path.c_str(), 1);
    EXPECT_EQ(ResolveDialogProgram(""), dir.File("kdialog"));
    WriteStandIn(dir, "zenity", 0);
    EXPECT_EQ(ResolveDialogProgram(""), dir.File("zenity"));
    setenv("PATH", (dir.File("nothing-here")).c_str(), 1);
    EXPECT_EQ(ResolveDialogProgram(""), "");
    setenv("PATH", savedPath.c_str(), 1);
}
