#include "ui/windows/settings_window.h"

#include "imgui_frame.h"
#include "support/gate.h"
#include "support/stand_in_dialog.h"
#include "support/temp_dir.h"
#include "support/ui/window_context_peer.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace
{
constexpr const char* kWaiting = "Waiting for the file dialog";

class DialogFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context.ui.fileActions.dialogProgram = WriteHeldStandInDialog(dir, "dialog");
        frame.sceneDesc.layers.resize(1);
        Frame();
    }

    std::string Frame() { return frames.Frame(context, windows); }

    // Frames until the dialog has ended and its action ran; false after a generous bound.
    bool FramesUntilTheDialogEnds()
    {
        const bool ended = StepUntil([&] { return !context.ui.fileActions.IsDialogOpen(); },
                                     [&] {
                                         Frame();
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     });
        Frame();
        return ended;
    }

    TempDir dir;
    ImGuiFrames frames;
    WindowContext context;
    FrameContext& frame = context.frame;
    UISettingsWindow settings;
    std::vector<UIWindow*> windows{&settings};
};
} // namespace

TEST_F(DialogFrames, ASlowDialogKeepsFramesComingAndItsAnswerIsAppliedWhenItEnds)
{
    context.ui.SaveSceneAs(frame);
    ASSERT_TRUE(context.ui.fileActions.IsDialogOpen());
    for (int i = 0; i < 10; ++i)
    {
        Frame();
        EXPECT_TRUE(ImGuiFrames::IsShown(kWaiting));
        EXPECT_TRUE(context.ui.fileActions.IsDialogOpen());
    }
    // One dialog at a time: another action does not start; a drop waits for the dialog's end.
    const std::string other = dir.File("other.json");
    ASSERT_TRUE(SceneDesc().SaveToFile(other.c_str()));
    EXPECT_FALSE(context.ui.OpenScene(frame));
    const char* dropped[] = {other.c_str()};
    EXPECT_FALSE(WindowContextTestPeer::DropFiles(context, 1, dropped));
    EXPECT_EQ(frame.sceneDesc.layers.size(), 1u);

    const std::string path = dir.File("scene.json");
    dir.Write("answer", path + "\n");
    dir.Write("release", "");
    ASSERT_TRUE(FramesUntilTheDialogEnds());
    EXPECT_FALSE(ImGuiFrames::IsShown(kWaiting));
    // The save wrote the scene it was asked for, and the drop opened after it.
    SceneDesc saved;
    ASSERT_TRUE(saved.LoadFromFile(path.c_str()));
    EXPECT_EQ(saved.layers.size(), 1u);
    EXPECT_EQ(frame.scenePath, other);
    EXPECT_TRUE(frame.sceneDesc.layers.empty());
    EXPECT_FALSE(frame.hasUnsavedChanges);
}

TEST_F(DialogFrames, CancelInTheWaitingPopupEndsTheDialogAndAFailureStaysShown)
{
    context.ui.SaveSceneAs(frame);
    Frame();
    ASSERT_TRUE(ImGuiFrames::IsShown(kWaiting));
    frames.Click(context, windows, ImGuiFrames::ItemId(kWaiting, {"Cancel"}));
    Frame();
    EXPECT_FALSE(context.ui.fileActions.IsDialogOpen());
    EXPECT_FALSE(ImGuiFrames::IsShown(kWaiting));
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_FALSE(context.ui.popups.notice.IsOpen());

    // A write that fails: the notice is drawn, with the file and the reason, frame after frame.
    const std::string missing = dir.File("missing/scene.json");
    dir.Write("answer", missing + "\n");
    dir.Write("release", "");
    context.ui.SaveSceneAs(frame);
    ASSERT_TRUE(FramesUntilTheDialogEnds());
    for (int i = 0; i < 3; ++i)
    {
        Frame();
        EXPECT_TRUE(ImGuiFrames::IsShown("Could not save the scene###notice"));
        EXPECT_EQ(context.ui.popups.notice.message,
                  "Cannot write the scene file " + missing + ": No such file or directory\n\n");
    }
    frames.Click(context, windows, ImGuiFrames::ItemId("Could not save the scene###notice", {"Ok"}));
    Frame();
    EXPECT_FALSE(ImGuiFrames::IsShown("Could not save the scene###notice"));
}

// While the dialog is open nothing else acts behind it: a shortcut pressed meanwhile is dropped, not
// replayed once the dialog ends; a close request waits for the dialog's end and then asks.
TEST_F(DialogFrames, KeysAndACloseRequestDuringTheDialogDoNotActBehindIt)
{
    frame.sceneDesc.layers[0].name = "work";
    context.ui.SaveSceneAs(frame);
    ASSERT_TRUE(context.ui.fileActions.IsDialogOpen());
    context.ui.keyEvents.Push(KeyEvent{GLFW_KEY_N, GLFW_PRESS, GLFW_MOD_CONTROL});
    context.ui.keyEvents.Push(KeyEvent{GLFW_KEY_Z, GLFW_PRESS, GLFW_MOD_CONTROL});
    frame.closeRequested = true;
    for (int i = 0; i < 3; ++i)
    {
        Frame();
        context.ui.HandleShortcuts(frame);
        context.ui.HandleCloseRequest(frame);
        ASSERT_EQ(frame.sceneDesc.layers.size(), 1u);
        EXPECT_EQ(frame.sceneDesc.layers[0].name, "work");
        EXPECT_FALSE(frame.quitRequested);
        EXPECT_FALSE(context.ui.popups.saveChanges.IsOpen());
    }
    // Cancelled: the work is still unsaved, and the close request, still standing, now asks.
    dir.Write("release", "");
    ASSERT_TRUE(FramesUntilTheDialogEnds());
    context.ui.HandleShortcuts(frame);
    ASSERT_EQ(frame.sceneDesc.layers.size(), 1u);
    EXPECT_EQ(frame.sceneDesc.layers[0].name, "work");
    ASSERT_TRUE(frame.hasUnsavedChanges);
    context.ui.HandleCloseRequest(frame);
    EXPECT_FALSE(frame.quitRequested);
    EXPECT_TRUE(context.ui.popups.saveChanges.IsOpen());
}

// Popups open at once are shown one at a time, in their order; the next follows once the first is
// answered.
TEST_F(DialogFrames, OneModalAtATimeInOrder)
{
    context.ui.popups.downloadFailed.Open();
    context.ui.popups.saveChanges.Open();
    for (int i = 0; i < 3; ++i)
    {
        Frame();
        EXPECT_TRUE(ImGuiFrames::IsShown("Save changes?"));
        EXPECT_FALSE(ImGuiFrames::IsShown("Download Failed"));
    }
    frames.Click(context, windows, ImGuiFrames::ItemId("Save changes?", {"Cancel"}));
    Frame();
    EXPECT_FALSE(ImGuiFrames::IsShown("Save changes?"));
    EXPECT_TRUE(ImGuiFrames::IsShown("Download Failed"));
    EXPECT_TRUE(context.ui.popups.downloadFailed.IsOpen());
}

// The buttons whose actions the popups are handed each frame (see UIPopups::Answers), clicked: each
// does what its popup asks.
TEST_F(DialogFrames, EachAnswerOfThePopupsDoesWhatItsButtonSays)
{
    const std::string path = dir.File("scene.json");
    struct Case
    {
        const char* title;
        const char* button;
        UIPopup UIPopups::*popup;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"Save changes?", "Yes", &UIPopups::saveChanges,
         [&] { return frame.quitRequested && std::filesystem::exists(path); }},
        {"Save changes?", "No", &UIPopups::saveChanges,
         [&] { return frame.quitRequested && !std::filesystem::exists(path); }},
        {"Save changes?", "Cancel", &UIPopups::saveChanges,
         [&] { return !frame.closeRequested && !frame.quitRequested; }},
        {"Download Failed", "Yes", &UIPopups::downloadFailed, [&] { return frame.rescheduleRequested; }},
        {"Update successful", "Ok", &UIPopups::updateSuccessful,
         [&] { return frame.restartRequested && frame.closeRequested && !frame.quitRequested; }},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove(path);
        frame.scenePath = path;
        frame.closeRequested = c.popup == &UIPopups::saveChanges;
        frame.quitRequested = false;
        frame.restartRequested = false;
        frame.rescheduleRequested = false;
        (context.ui.popups.*c.popup).Open();
        Frame();
        ASSERT_TRUE(ImGuiFrames::IsShown(c.title)) << c.title;
        frames.Click(context, windows, ImGuiFrames::ItemId(c.title, {c.button}));
        EXPECT_TRUE(c.done()) << c.title << " " << c.button;
        EXPECT_FALSE((context.ui.popups.*c.popup).IsOpen()) << c.title << " " << c.button;
    }
}
