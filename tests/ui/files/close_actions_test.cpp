#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"

#include "finish_file_dialog.h"
#include "support/capture.h"
#include "support/gate.h"
#include "support/stand_in_dialog.h"
#include "support/temp_dir.h"
#include "support/ui/window_context_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace
{
// Closing the program, by the window's close button or by the restart after an update, with a
// stand-in dialog for the save that "Save changes?" Yes runs.
class CloseActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context.ui.fileActions.dialogProgram = WriteStandInDialog(dir, "dialog");
        frame.sceneDesc.layers.resize(1);
        frame.MarkSceneSaved();
    }

    // "Save changes?" Yes, to its end: the dialog, when it opens one, answered as set up.
    void Yes()
    {
        context.ui.fileActions.SaveAndQuit(frame);
        FinishFileDialog(context);
    }

    void Edit()
    {
        frame.sceneDesc.layers[0].name = "edited";
        context.ui.PushUndoHistory(frame);
    }

    TempDir dir;
    WindowContext context;
    FrameContext& frame = context.frame;
    LogCapture log;
};

bool WaitForFile(const std::string& path)
{
    return PollUntil([&] { return std::filesystem::exists(path); });
}
} // namespace

TEST_F(CloseActions, CloseQuitsAtOnceOnlyWithoutUnsavedWork)
{
    frame.closeRequested = true;
    context.ui.HandleCloseRequest(frame);
    EXPECT_TRUE(frame.quitRequested);
    EXPECT_FALSE(context.ui.popups.saveChanges.IsOpen());

    frame.quitRequested = false;
    Edit();
    context.ui.HandleCloseRequest(frame);
    EXPECT_FALSE(frame.quitRequested);
    EXPECT_TRUE(context.ui.popups.saveChanges.IsOpen());
}

TEST_F(CloseActions, YesQuitsOnlyAfterTheSceneIsWritten)
{
    Edit();
    frame.closeRequested = true;

    // A cancelled dialog: nothing written, the program stays with the work and stops asking.
    Yes();
    EXPECT_FALSE(frame.quitRequested);
    EXPECT_FALSE(frame.closeRequested);
    EXPECT_TRUE(frame.hasUnsavedChanges);

    // A write that fails (the folder does not exist) keeps it running too.
    dir.Write("answer", dir.File("missing/scene.json") + "\n");
    frame.closeRequested = true;
    Yes();
    EXPECT_FALSE(frame.quitRequested);
    EXPECT_TRUE(frame.hasUnsavedChanges);

    const std::string path = dir.File("scene.json");
    dir.Write("answer", path + "\n");
    frame.closeRequested = true;
    Yes();
    EXPECT_TRUE(frame.quitRequested);
    EXPECT_FALSE(frame.hasUnsavedChanges);
    SceneDesc saved;
    ASSERT_TRUE(saved.LoadFromFile(path.c_str()));
    EXPECT_EQ(saved.layers[0].name, "edited");
}

// A scene dropped while "Save changes?" asks waits for the answer: after Cancel the dropped scene
// opens; Yes saves the work the question was about.
TEST_F(CloseActions, ADropWaitsForTheQuestionAboutTheWorkBehindIt)
{
    SceneDesc other;
    other.layers.resize(3);
    const std::string dropped = dir.File("dropped.json");
    ASSERT_TRUE(other.SaveToFile(dropped.c_str()));
    const char* paths[] = {dropped.c_str()};
    const auto askAndDrop = [&] {
        frame.closeRequested = true;
        context.ui.HandleCloseRequest(frame);
        ASSERT_TRUE(context.ui.popups.saveChanges.IsOpen());
        EXPECT_FALSE(WindowContextTestPeer::DropFiles(context, 1, paths));
        EXPECT_FALSE(context.ui.fileActions.OpenPendingDrop(frame));
        EXPECT_EQ(frame.sceneDesc.layers.size(), 1u);
        // The answer's click closes the popup before its action runs.
        context.ui.popups.saveChanges.Close();
    };
    Edit();
    askAndDrop();
    context.ui.fileActions.CancelClose(frame);
    EXPECT_TRUE(context.ui.fileActions.OpenPendingDrop(frame));
    EXPECT_EQ(frame.sceneDesc.layers.size(), 3u);
    EXPECT_EQ(frame.scenePath, dropped);
    EXPECT_FALSE(context.ui.fileActions.OpenPendingDrop(frame));

    context.ui.Undo(frame);
    ASSERT_EQ(frame.sceneDesc.layers.size(), 1u);
    askAndDrop();
    const std::string path = dir.File("scene.json");
    dir.Write("answer", path + "\n");
    Yes();
    EXPECT_TRUE(frame.quitRequested);
    SceneDesc saved;
    ASSERT_TRUE(saved.LoadFromFile(path.c_str()));
    ASSERT_EQ(saved.layers.size(), 1u);
    EXPECT_EQ(saved.layers[0].name, "edited");
}

TEST_F(CloseActions, RestartAfterAnUpdateAsksAboutUnsavedWorkFirst)
{
    // Nothing unsaved: the restart quits in the same frame.
    context.ui.RequestRestart(frame);
    context.ui.HandleCloseRequest(frame);
    EXPECT_TRUE(frame.quitRequested);
    EXPECT_TRUE(frame.restartRequested);

    // Unsaved work: "Save changes?" first; Cancel keeps running and drops the restart.
    frame.quitRequested = false;
    frame.restartRequested = false;
    Edit();
    context.ui.RequestRestart(frame);
    context.ui.HandleCloseRequest(frame);
    EXPECT_FALSE(frame.quitRequested);
    EXPECT_TRUE(context.ui.popups.saveChanges.IsOpen());
    context.ui.fileActions.CancelClose(frame);
    EXPECT_FALSE(frame.restartRequested);
    EXPECT_FALSE(frame.closeRequested);

    // Yes with a file chosen: saved, then the restart goes ahead.
    context.ui.RequestRestart(frame);
    dir.Write("answer", dir.File("before-restart.json") + "\n");
    Yes();
    EXPECT_TRUE(frame.quitRequested);
    EXPECT_TRUE(frame.restartRequested);
    EXPECT_TRUE(std::filesystem::exists(dir.File("before-restart.json")));
}

TEST(Documentation, OpensWithoutWaitingForTheBrowser)
{
    // A browser launcher that records its arguments (whole once the file is there) and then waits
    // until the test lets it go (or the test has gone).
    TempDir bin;
    const std::string started = bin.File("started");
    const std::string release = bin.File("release");
    const std::string finished = bin.File("finished");
    const std::string script = bin.Write(
        "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > '" + started + ".part' && mv '" + started + ".part' '" + started +
                        "'\nwhile [ ! -f '" + release +
                        "' ]; do kill -0 $PPID 2>/dev/null || exit 1; sleep 0.01; done\ntouch '" + finished + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (bin.path + ":" + savedPath).c_str(), 1);
    {
        UIContext ui;
        ui.mainMenu.OpenDocumentation();
        // Back here while the launcher still waits: the frame goes on.
        ASSERT_TRUE(WaitForFile(started));
        EXPECT_FALSE(std::filesystem::exists(finished));
        EXPECT_EQ(TempDir::Read(started), kDocumentationUrl);
        bin.Write("release", "");
    }
    EXPECT_TRUE(std::filesystem::exists(finished));
    setenv("PATH", savedPath.c_str(), 1);
}
