#include "ui/file_dialog.h"
#include "ui/frame_context.h"

#include "support/capture.h"
#include "support/stand_in_dialog.h"

#include <gtest/gtest.h>


namespace
{
// The file actions with a stand-in dialog program that records its arguments and answers with
// the path given to Answer (or exits 1, as a cancelled dialog does, after Cancel).
class FileActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame.ui.dialogProgram = WriteStandInDialog(dir, "dialog");
        frame.sceneDesc.layers.resize(1);
        frame.sceneDesc.layers[0].name = "start";
        frame.MarkSceneSaved();
    }

    void Answer(const std::string& path) { dir.Write("answer", path + "\n"); }
    void Cancel() { std::filesystem::remove(dir.File("answer")); }

    std::vector<std::string> TakeArguments() { return TakeStandInArguments(dir); }

    // An edit as the windows make them, at the end of which the UI records the frame.
    void EditLayer(const std::string& name)
    {
        frame.sceneDesc.layers[0].name = name;
        frame.ui.PushUndoHistory(frame);
    }

    SceneDesc Reload(const std::string& path)
    {
        SceneDesc loaded;
        EXPECT_TRUE(loaded.LoadFromFile(path.c_str())) << path;
        return loaded;
    }

    TempDir dir;
    FrameContext frame;
    LogCapture log;
};

const std::vector<std::string> kSaveArguments = {"--file-selection", "--save", "--title=Save quillmarsh scene to ",
                                                 "--filename=scene.json", "--file-filter=All Files | *"};
const std::vector<std::string> kOpenArguments = {"--file-selection", "--title=Open quillmarsh scene file ",
                                                 "--file-filter=All Files | *"};

std::vector<std::string> WithProgram(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    return arguments;
}
} // namespace

TEST_F(FileActions, SaveAsksOnceThenWritesToTheRememberedPath)
{
    // Edits mark the scene unsaved even though it has no path yet.
    EditLayer("edited");
    EXPECT_TRUE(frame.hasUnsavedChanges);

    const std::string path = dir.File("city.json");
    Answer(path);
    ASSERT_TRUE(frame.ui.SaveScene(frame));
    EXPECT_EQ(TakeArguments(), WithProgram(frame.ui.dialogProgram, kSaveArguments));
    EXPECT_EQ(frame.scenePath, path);
    EXPECT_FALSE(frame.hasUnsavedChanges);
    EXPECT_TRUE(Reload(path) == frame.sceneDesc);

    EditLayer("edited again");
    EXPECT_TRUE(frame.hasUnsavedChanges);
    ASSERT_TRUE(frame.ui.SaveScene(frame));
    EXPECT_TRUE(TakeArguments().empty());
    EXPECT_EQ(Reload(path).layers[0].name, "edited again");
    EXPECT_FALSE(frame.hasUnsavedChanges);
    EXPECT_TRUE(frame.ui.fileActionMessage.empty());
}

TEST_F(FileActions, CancelledOrFailedSaveKeepsTheUnsavedMarkAndSaysSo)
{
    EditLayer("edited");

    Cancel();
    EXPECT_FALSE(frame.ui.SaveScene(frame));
    EXPECT_EQ(TakeArguments(), WithProgram(frame.ui.dialogProgram, kSaveArguments));
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_FALSE(frame.ui.fileActionMessage.empty());
    frame.ui.PushUndoHistory(frame);
    EXPECT_TRUE(frame.hasUnsavedChanges);

    EXPECT_FALSE(frame.ui.SaveSceneAs(frame));
    EXPECT_TRUE(frame.hasUnsavedChanges);

    // A path inside a "folder" that is a file: the write fails (also for root) and is reported;
    // the path is not remembered.
    const std::string plain = dir.Write("plain", "x");
    Answer(plain + "/scene.json");
    frame.ui.fileActionMessage.clear();
    EXPECT_FALSE(frame.ui.SaveScene(frame));
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_NE(frame.ui.fileActionMessage.find("Cannot write the scene file"), std::string::npos);
    EXPECT_NE(log.Text().find(plain + "/scene.json"), std::string::npos);

    // The same with a remembered path: still marked, the old file whole.
    const std::string path = dir.File("kept.json");
    Answer(path);
    ASSERT_TRUE(frame.ui.SaveScene(frame));
    const std::string saved = TempDir::Read(path);
    EditLayer("edited after saving");
    frame.scenePath = plain + "/kept.json";
    EXPECT_FALSE(frame.ui.SaveScene(frame));
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_EQ(TempDir::Read(path), saved);
}

TEST_F(FileActions, SaveAsWritesACopyAndKeepsTheRememberedPath)
{
    EditLayer("copy me");
    const std::string copy = dir.File("copy.json");
    Answer(copy);
    ASSERT_TRUE(frame.ui.SaveSceneAs(frame));
    EXPECT_EQ(TakeArguments(), WithProgram(frame.ui.dialogProgram, kSaveArguments));
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_FALSE(frame.hasUnsavedChanges);
    EXPECT_TRUE(Reload(copy) == frame.sceneDesc);
}

TEST_F(FileActions, OpenReplacesTheSceneOnlyWithAReadableBoundedSceneFile)
{
    SceneDesc other;
    other.layers.resize(3);
    other.layers[2].name = "from file";
    other.renderSettings.sampleCount = 5000;
    const std::string path = dir.File("other.json");
    std::string error;
    ASSERT_TRUE(other.SaveToFile(path.c_str()));

    EditLayer("unsaved");
    Answer(path);
    frame.rescheduleRequested = false;
    ASSERT_TRUE(frame.ui.OpenScene(frame));
    EXPECT_EQ(TakeArguments(), WithProgram(frame.ui.dialogProgram, kOpenArguments));
    ASSERT_EQ(frame.sceneDesc.layers.size(), 3u);
    EXPECT_EQ(frame.sceneDesc.layers[2].name, "from file");
    EXPECT_EQ(frame.sceneDesc.renderSettings.sampleCount, 1024);
    EXPECT_EQ(frame.scenePath, path);
    EXPECT_TRUE(frame.rescheduleRequested);
    // The opened state is the saved one.
    EXPECT_FALSE(frame.hasUnsavedChanges);
    // Opening records the new description like any edit, so the previous one can be restored.
    frame.ui.PushUndoHistory(frame);
    frame.ui.Undo(frame);
    EXPECT_EQ(frame.sceneDesc.layers[0].name, "unsaved");
    EXPECT_TRUE(frame.hasUnsavedChanges);
    frame.ui.Redo(frame);

    // Cancelled, not a scene, or refused: nothing changes.
    const SceneDesc before = frame.sceneDesc;
    for (const std::string& answer : {std::string(), dir.Write("notes.txt", "hello"), dir.File("missing.json")})
    {
        if (answer.empty())
            Cancel();
        else
            Answer(answer);
        frame.rescheduleRequested = false;
        EXPECT_FALSE(frame.ui.OpenScene(frame)) << answer;
        EXPECT_TRUE(frame.sceneDesc == before) << answer;
        EXPECT_EQ(frame.scenePath, path) << answer;
        EXPECT_FALSE(frame.rescheduleRequested) << answer;
    }
    EXPECT_NE(frame.ui.fileActionMessage.find("missing.json"), std::string::npos);
}

TEST_F(FileActions, DroppedFiles)
{
    SceneDesc first;
    first.layers.resize(2);
    const std::string firstPath = dir.File("first.json");
    ASSERT_TRUE(first.SaveToFile(firstPath.c_str()));
    const std::string secondPath = dir.File("second.json");
    ASSERT_TRUE(SceneDesc().SaveToFile(secondPath.c_str()));
    const std::string notes = dir.Write("notes.txt", "not a scene");
    const std::string wide = dir.Write(
        "wide.json", "{\"layers\":[],\"selection\":{\"min\":[-75.0,41.5],\"max\":[-73.0,40.0],\"zoom\":14}}");

    // Not a scene file, an empty drop, a grid too large for the mesh pool: nothing changes.
    EditLayer("unsaved");
    const SceneDesc before = frame.sceneDesc;
    frame.rescheduleRequested = false;
    for (const std::string& path : {notes, wide})
    {
        const char* paths[] = {path.c_str()};
        EXPECT_FALSE(frame.ui.OpenDroppedFiles(frame, 1, paths)) << path;
        EXPECT_TRUE(frame.sceneDesc == before) << path;
        EXPECT_TRUE(frame.scenePath.empty()) << path;
        EXPECT_FALSE(frame.rescheduleRequested) << path;
        EXPECT_TRUE(frame.hasUnsavedChanges) << path;
    }
    EXPECT_NE(frame.ui.fileActionMessage.find("tile meshes"), std::string::npos);
    EXPECT_FALSE(frame.ui.OpenDroppedFiles(frame, 0, nullptr));

    // Several files: only the first is opened.
    const char* paths[] = {firstPath.c_str(), secondPath.c_str()};
    ASSERT_TRUE(frame.ui.OpenDroppedFiles(frame, 2, paths));
    EXPECT_EQ(frame.sceneDesc.layers.size(), 2u);
    EXPECT_EQ(frame.scenePath, firstPath);
    EXPECT_TRUE(frame.rescheduleRequested);
    EXPECT_FALSE(frame.hasUnsavedChanges);
}

TEST_F(FileActions, NewSceneEmptiesTheLayersAndForgetsThePath)
{
    frame.scenePath = dir.File("city.json");
    frame.sceneDesc.selection.zoom = 12;
    frame.sceneDesc.sky.sunAzimuth = 90.0f;
    frame.MarkSceneSaved();
    frame.selectedLayer = 0;
    frame.rescheduleRequested = false;
    frame.ui.NewScene(frame);
    EXPECT_TRUE(frame.sceneDesc.layers.empty());
    EXPECT_EQ(frame.sceneDesc.selection.zoom, 12);
    EXPECT_EQ(frame.sceneDesc.sky.sunAzimuth, 90.0f);
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_EQ(frame.selectedLayer, 0);
    EXPECT_TRUE(frame.rescheduleRequested);
    // The layers that went are unsaved work until the new scene is saved.
    EXPECT_TRUE(frame.hasUnsavedChanges);
}
