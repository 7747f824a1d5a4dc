#include "ui/files/file_dialog.h"
#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"

#include "finish_file_dialog.h"
#include "support/capture.h"
#include "support/stand_in_dialog.h"
#include "support/ui/window_context_peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include <string>
#include <utility>

namespace
{
// The file actions with a stand-in dialog program that records its arguments and answers with
// the path given to Answer (or exits 1, as a cancelled dialog does, after Cancel).
class FileActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context.ui.fileActions.dialogProgram = WriteStandInDialog(dir, "dialog");
        frame.sceneDesc.layers.resize(1);
        frame.sceneDesc.layers[0].name = "start";
        frame.MarkSceneSaved();
    }

    void Answer(const std::string& path) { dir.Write("answer", path + "\n"); }
    void Cancel() { std::filesystem::remove(dir.File("answer")); }

    std::vector<std::string> TakeArguments() { return TakeStandInArguments(dir); }

    // Runs the action to its end: its dialog, when it opened one, answered as set up.
    bool Run(bool (UIContext::*action)(FrameContext&))
    {
        return (context.ui.*action)(frame) || FinishFileDialog(context);
    }

    // A scene file of the given layer names.
    std::string WriteScene(const std::string& name, const std::vector<std::string>& layers)
    {
        SceneDesc scene;
        for (const std::string& layer : layers)
            scene.layers.emplace_back().name = layer;
        const std::string path = dir.File(name);
        EXPECT_TRUE(scene.SaveToFile(path.c_str()));
        return path;
    }

    std::vector<std::string> LayersOf(const SceneDesc& scene)
    {
        std::vector<std::string> names;
        for (const SceneDesc::LayerDesc& layer : scene.layers)
            names.push_back(layer.name);
        return names;
    }

    // What the notice popup shows: its title and text; empty while it is closed.
    std::string Notice() const
    {
        return context.ui.popups.notice.IsOpen()
                   ? context.ui.popups.NoticeTitle() + ": " + context.ui.popups.NoticeText()
                   : std::string();
    }

    // An edit as the windows make them, at the end of which the UI records the frame.
    void EditLayer(const std::string& name)
    {
        frame.sceneDesc.layers[0].name = name;
        context.ui.PushUndoHistory(frame);
    }

    SceneDesc Reload(const std::string& path)
    {
        SceneDesc loaded;
        EXPECT_TRUE(loaded.LoadFromFile(path.c_str())) << path;
        return loaded;
    }

    TempDir dir;
    WindowContext context;
    FrameContext& frame = context.frame;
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

TEST_F(FileActionsTest, SaveAsksOnceThenWritesToTheRememberedPath)
{
    // Edits mark the scene unsaved even though it has no path yet.
    EditLayer("edited");
    EXPECT_TRUE(frame.hasUnsavedChanges);

    const std::string path = dir.File("city.json");
    Answer(path);
    ASSERT_TRUE(Run(&UIContext::SaveScene));
    EXPECT_EQ(TakeArguments(), WithProgram(context.ui.fileActions.dialogProgram, kSaveArguments));
    EXPECT_EQ(frame.scenePath, path);
    EXPECT_FALSE(frame.hasUnsavedChanges);
    EXPECT_TRUE(Reload(path) == frame.sceneDesc);

    EditLayer("edited again");
    EXPECT_TRUE(frame.hasUnsavedChanges);
    ASSERT_TRUE(Run(&UIContext::SaveScene));
    EXPECT_TRUE(TakeArguments().empty());
    EXPECT_EQ(Reload(path).layers[0].name, "edited again");
    EXPECT_FALSE(frame.hasUnsavedChanges);
    EXPECT_EQ(Notice(), "");
}

TEST_F(FileActionsTest, CancelledOrFailedSaveKeepsTheUnsavedMarkAndOnlyAFailureIsShown)
{
    EditLayer("edited");

    // Cancelled: nothing written, nothing shown.
    Cancel();
    EXPECT_FALSE(Run(&UIContext::SaveScene));
    EXPECT_EQ(TakeArguments(), WithProgram(context.ui.fileActions.dialogProgram, kSaveArguments));
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_EQ(Notice(), "");
    context.ui.PushUndoHistory(frame);
    EXPECT_TRUE(frame.hasUnsavedChanges);

    EXPECT_FALSE(Run(&UIContext::SaveSceneAs));
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_EQ(Notice(), "");

    // A path inside a "folder" that is a file: the write fails (also for root) and is shown;
    // the path is not remembered.
    const std::string plain = dir.Write("plain", "x");
    Answer(plain + "/scene.json");
    EXPECT_FALSE(Run(&UIContext::SaveScene));
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_EQ(Notice(),
              "Could not save the scene: Cannot write the scene file " + plain + "/scene.json: Not a directory");
    EXPECT_NE(log.Text().find(plain + "/scene.json"), std::string::npos);
    context.ui.popups.notice.Close();

    // The same with a remembered path: still marked, the old file whole.
    const std::string path = dir.File("kept.json");
    Answer(path);
    ASSERT_TRUE(Run(&UIContext::SaveScene));
    const std::string saved = TempDir::Read(path);
    EditLayer("edited after saving");
    frame.scenePath = plain + "/kept.json";
    EXPECT_FALSE(Run(&UIContext::SaveScene));
    EXPECT_TRUE(frame.hasUnsavedChanges);
    EXPECT_EQ(TempDir::Read(path), saved);
}

// A dialog program that fails (a status other than its cancel, a signal) is shown as a failure
// that says how it ended, and the scene stays unsaved; only its cancel shows nothing.
TEST_F(FileActionsTest, AFailingDialogProgramIsShownAsAFailure)
{
    EditLayer("edited");
    const std::pair<std::string, std::string> cases[] = {
        {"exit 3", "failed with exit status 3"},
        {"kill -KILL $$", "was ended by signal 9 (Killed)"},
        {"echo /a.json; echo /b.json", "answered with several lines, not one path"}};
    for (const auto& [body, reason] : cases)
    {
        const std::string program = dir.Write("failing", "#!/bin/sh\n" + body + "\n");
        chmod(program.c_str(), 0755);
        context.ui.fileActions.dialogProgram = program;
        EXPECT_FALSE(Run(&UIContext::SaveScene)) << body;
        EXPECT_EQ(Notice(), "The file dialog failed: File dialog program " + program + " " + reason) << body;
        EXPECT_TRUE(frame.hasUnsavedChanges) << body;
        EXPECT_TRUE(frame.scenePath.empty()) << body;
        context.ui.popups.notice.Close();
    }
}

TEST_F(FileActionsTest, SaveAsMakesTheNewFileTheWorkingOne)
{
    const std::string original = WriteScene("a.json", {"a"});
    Answer(original);
    ASSERT_TRUE(Run(&UIContext::OpenScene));
    context.ui.PushUndoHistory(frame);
    const std::string originalText = TempDir::Read(original);

    // A cancelled or failed Save as changes nothing.
    EditLayer("edited");
    Cancel();
    EXPECT_FALSE(Run(&UIContext::SaveSceneAs));
    Answer(dir.File("missing/b.json"));
    EXPECT_FALSE(Run(&UIContext::SaveSceneAs));
    EXPECT_EQ(frame.scenePath, original);
    EXPECT_TRUE(frame.hasUnsavedChanges);

    const std::string copy = dir.File("b.json");
    Answer(copy);
    ASSERT_TRUE(Run(&UIContext::SaveSceneAs));
    EXPECT_EQ(TakeArguments(), WithProgram(context.ui.fileActions.dialogProgram, kSaveArguments));
    EXPECT_EQ(frame.scenePath, copy);
    EXPECT_FALSE(frame.hasUnsavedChanges);
    EXPECT_TRUE(Reload(copy) == frame.sceneDesc);

    // Later edits and saves follow the new file, also through undo; the original stays as it was.
    EditLayer("edited again");
    EXPECT_TRUE(frame.hasUnsavedChanges);
    ASSERT_TRUE(Run(&UIContext::SaveScene));
    EXPECT_TRUE(TakeArguments().empty());
    EXPECT_EQ(LayersOf(Reload(copy)), std::vector<std::string>{"edited again"});
    context.ui.Undo(frame);
    context.ui.Undo(frame);
    EXPECT_EQ(frame.scenePath, copy);
    ASSERT_TRUE(Run(&UIContext::SaveScene));
    EXPECT_EQ(LayersOf(Reload(copy)), std::vector<std::string>{"a"});
    EXPECT_EQ(TempDir::Read(original), originalText);
}

TEST_F(FileActionsTest, UndoNeverPutsOneFilesSceneUnderAnother)
{
    const std::string first = WriteScene("first.json", {"a"});
    const std::string second = WriteScene("second.json", {"b1", "b2", "b3"});
    Answer(first);
    ASSERT_TRUE(Run(&UIContext::OpenScene));
    context.ui.PushUndoHistory(frame);
    Answer(second);
    ASSERT_TRUE(Run(&UIContext::OpenScene));
    context.ui.PushUndoHistory(frame);
    TakeArguments();

    // Back to the first file's scene: its file comes back with it, and Save writes there.
    context.ui.Undo(frame);
    EXPECT_EQ(LayersOf(frame.sceneDesc), std::vector<std::string>{"a"});
    EXPECT_EQ(frame.scenePath, first);
    EXPECT_TRUE(frame.hasUnsavedChanges);
    ASSERT_TRUE(Run(&UIContext::SaveScene));
    EXPECT_TRUE(TakeArguments().empty());
    EXPECT_EQ(LayersOf(Reload(second)), (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(LayersOf(Reload(first)), std::vector<std::string>{"a"});

    // New, then Undo: the layers come back with their file, which is where Save writes them.
    context.ui.Redo(frame);
    EXPECT_EQ(frame.scenePath, second);
    context.ui.NewScene(frame);
    context.ui.PushUndoHistory(frame);
    EXPECT_TRUE(frame.hasUnsavedChanges);
    context.ui.Undo(frame);
    EXPECT_EQ(LayersOf(frame.sceneDesc), (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(frame.scenePath, second);
    EXPECT_TRUE(frame.hasUnsavedChanges);
    context.ui.Redo(frame);
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_TRUE(frame.sceneDesc.layers.empty());
}

// Undo after Open, New or a drop brings back the scene that was on screen before it, with its file,
// also when the user had undone to that scene: never a state the user had left by undoing.
TEST_F(FileActionsTest, UndoAfterReplacingTheSceneBringsBackTheSceneOnScreen)
{
    const std::string undone = WriteScene("undone.json", {"undone 1", "undone 2"});
    const std::string other = WriteScene("other.json", {"other"});
    const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
        {"open",
         [&] {
             Answer(other);
             ASSERT_TRUE(Run(&UIContext::OpenScene));
         }},
        {"drop",
         [&] {
             const char* paths[] = {other.c_str()};
             ASSERT_TRUE(WindowContextTestPeer::DropFiles(context, 1, paths));
         }},
        {"new", [&] { context.ui.NewScene(frame); }},
    };
    context.ui.PushUndoHistory(frame);
    for (const auto& [what, replace] : replacements)
    {
        // A file opened and undone: its scene is the way forward, not the scene on screen.
        Answer(undone);
        ASSERT_TRUE(Run(&UIContext::OpenScene)) << what;
        context.ui.PushUndoHistory(frame);
        EditLayer("edited");
        context.ui.Undo(frame);
        context.ui.Undo(frame);
        ASSERT_EQ(LayersOf(frame.sceneDesc), std::vector<std::string>{"start"}) << what;
        ASSERT_TRUE(frame.scenePath.empty()) << what;

        replace();
        context.ui.PushUndoHistory(frame);
        context.ui.Undo(frame);
        EXPECT_EQ(LayersOf(frame.sceneDesc), std::vector<std::string>{"start"}) << what;
        EXPECT_TRUE(frame.scenePath.empty()) << what;
        // And forward again to what replaced it.
        context.ui.Redo(frame);
        EXPECT_EQ(LayersOf(frame.sceneDesc),
                  what == std::string("new") ? std::vector<std::string>{} : std::vector<std::string>{"other"})
            << what;
        context.ui.Undo(frame);
    }
}

// The unsaved mark follows the file as well as the scene: the same scene under another file's name,
// or under none, is not saved there.
TEST_F(FileActionsTest, APathChangeAloneIsUnsaved)
{
    const std::string first = WriteScene("first.json", {"same"});
    const std::string second = WriteScene("second.json", {"same"});
    for (const std::string& path : {first, second})
    {
        Answer(path);
        ASSERT_TRUE(Run(&UIContext::OpenScene)) << path;
        context.ui.PushUndoHistory(frame);
    }
    EXPECT_FALSE(frame.hasUnsavedChanges);
    context.ui.Undo(frame);
    EXPECT_EQ(frame.scenePath, first);
    EXPECT_EQ(LayersOf(frame.sceneDesc), std::vector<std::string>{"same"});
    EXPECT_TRUE(frame.hasUnsavedChanges);
    context.ui.Redo(frame);
    EXPECT_FALSE(frame.hasUnsavedChanges);

    frame.sceneDesc.layers.clear();
    ASSERT_TRUE(Run(&UIContext::SaveScene));
    context.ui.NewScene(frame);
    EXPECT_TRUE(frame.sceneDesc == frame.savedSceneDesc);
    EXPECT_TRUE(frame.hasUnsavedChanges);
}

TEST_F(FileActionsTest, OpenReplacesTheSceneOnlyWithAReadableBoundedSceneFile)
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
    ASSERT_TRUE(Run(&UIContext::OpenScene));
    EXPECT_EQ(TakeArguments(), WithProgram(context.ui.fileActions.dialogProgram, kOpenArguments));
    ASSERT_EQ(frame.sceneDesc.layers.size(), 3u);
    EXPECT_EQ(frame.sceneDesc.layers[2].name, "from file");
    EXPECT_EQ(frame.sceneDesc.renderSettings.sampleCount, 1024);
    EXPECT_EQ(frame.scenePath, path);
    EXPECT_TRUE(frame.rescheduleRequested);
    // The opened state is the saved one.
    EXPECT_FALSE(frame.hasUnsavedChanges);
    // Opening records the new description like any edit, so the previous one can be restored.
    context.ui.PushUndoHistory(frame);
    context.ui.Undo(frame);
    EXPECT_EQ(frame.sceneDesc.layers[0].name, "unsaved");
    EXPECT_TRUE(frame.hasUnsavedChanges);
    context.ui.Redo(frame);

    // Cancelled, not a scene, or refused: nothing changes.
    const SceneDesc before = frame.sceneDesc;
    for (const std::string& answer : {std::string(), dir.Write("notes.txt", "hello"), dir.File("missing.json")})
    {
        if (answer.empty())
            Cancel();
        else
            Answer(answer);
        frame.rescheduleRequested = false;
        EXPECT_FALSE(Run(&UIContext::OpenScene)) << answer;
        EXPECT_TRUE(frame.sceneDesc == before) << answer;
        EXPECT_EQ(frame.scenePath, path) << answer;
        EXPECT_FALSE(frame.rescheduleRequested) << answer;
    }
    EXPECT_NE(Notice().find("missing.json"), std::string::npos);
}

TEST_F(FileActionsTest, DroppedFiles)
{
    SceneDesc first;
    first.layers.resize(2);
    const std::string firstPath = dir.File("first.json");
    ASSERT_TRUE(first.SaveToFile(firstPath.c_str()));
    const std::string secondPath = dir.File("second.json");
    ASSERT_TRUE(SceneDesc().SaveToFile(secondPath.c_str()));
    const std::string notes = dir.Write("notes.txt", "not a scene");
    const std::string cut = dir.Write("cut.json", "{\"layers\":[");

    // Not a scene file, an empty drop: nothing changes.
    EditLayer("unsaved");
    const SceneDesc before = frame.sceneDesc;
    frame.rescheduleRequested = false;
    for (const std::string& path : {notes, cut})
    {
        const char* paths[] = {path.c_str()};
        EXPECT_FALSE(WindowContextTestPeer::DropFiles(context, 1, paths)) << path;
        EXPECT_TRUE(frame.sceneDesc == before) << path;
        EXPECT_TRUE(frame.scenePath.empty()) << path;
        EXPECT_FALSE(frame.rescheduleRequested) << path;
        EXPECT_TRUE(frame.hasUnsavedChanges) << path;
        EXPECT_NE(Notice().find(path), std::string::npos) << path;
        context.ui.popups.notice.Close();
    }
    EXPECT_FALSE(WindowContextTestPeer::DropFiles(context, 0, nullptr));

    // Several files: only the first is opened.
    const char* paths[] = {firstPath.c_str(), secondPath.c_str()};
    ASSERT_TRUE(WindowContextTestPeer::DropFiles(context, 2, paths));
    EXPECT_EQ(frame.sceneDesc.layers.size(), 2u);
    EXPECT_EQ(frame.scenePath, firstPath);
    EXPECT_TRUE(frame.rescheduleRequested);
    EXPECT_FALSE(frame.hasUnsavedChanges);
}

TEST_F(FileActionsTest, NewSceneEmptiesTheLayersAndForgetsThePath)
{
    frame.scenePath = dir.File("city.json");
    frame.sceneDesc.selection.zoom = 12;
    frame.sceneDesc.sky.sunAzimuth = 90.0f;
    frame.MarkSceneSaved();
    frame.selectedLayer = 0;
    frame.rescheduleRequested = false;
    context.ui.NewScene(frame);
    EXPECT_TRUE(frame.sceneDesc.layers.empty());
    EXPECT_EQ(frame.sceneDesc.selection.zoom, 12);
    EXPECT_EQ(frame.sceneDesc.sky.sunAzimuth, 90.0f);
    EXPECT_TRUE(frame.scenePath.empty());
    EXPECT_EQ(frame.selectedLayer, 0);
    EXPECT_TRUE(frame.rescheduleRequested);
    // The layers that went are unsaved work until the new scene is saved.
    EXPECT_TRUE(frame.hasUnsavedChanges);
}

TEST_F(FileActionsTest, EveryFailureIsShownWithTheFileAndTheReason)
{
    const std::string notes = dir.Write("notes.txt", "hello");
    const std::string cut = dir.Write("cut.json", "{\"layers\": [");
    const std::string missing = dir.File("missing/scene.json");
    // A special file, as a device would be: never replaced by a plain file.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One triangle to export, so that only the missing folder stops the export.
    frame.scene = MemNew<Scene>();
    SceneMesh* triangle = frame.scene->AddMesh(Material());
    triangle->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle->normals.assign(3, glm::vec3(0, 0, 1));
    ASSERT_TRUE(frame.scene->Build());
    struct Case
    {
        bool (UIContext::*action)(FrameContext&);
        std::string answer;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {&UIContext::OpenScene, notes,
         "Could not open the scene: The file " + notes + " is not a scene file: Invalid value. (at byte 0)"},
        {&UIContext::OpenScene, cut,
         "Could not open the scene: The file " + cut + " is not a scene file: The file ends early (at byte 12)"},
        {&UIContext::OpenScene, missing,
         "Could not open the scene: Cannot open the scene file " + missing + ": No such file or directory"},
        {&UIContext::SaveScene, missing,
         "Could not save the scene: Cannot write the scene file " + missing + ": No such file or directory"},
        {&UIContext::SaveScene, fifo,
         "Could not save the scene: Cannot write the scene file " + fifo + ": it is not a regular file"},
        {&UIContext::ExportSceneGltf, fifo,
         "Could not export the scene: The scene could not be exported to " + fifo + ": it is not a regular file"},
        {&UIContext::ExportSceneGltf, dir.File("missing/scene.gltf"),
         "Could not export the scene: The scene could not be exported to " + dir.File("missing/scene.gltf") +
             ": No such file or directory"},
        {&UIContext::ExportRenderPng, dir.File("render.png"),
         "Could not export the render: There is no render to write to " + dir.File("render.png") + " yet"},
    };
    for (const Case& c : cases)
    {
        Answer(c.answer);
        EXPECT_FALSE(Run(c.action)) << c.answer;
        EXPECT_EQ(Notice(), c.notice);
        context.ui.popups.notice.Close();
    }
    struct stat info = {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // A scene of nothing but the ground says so rather than blaming the file.
    frame.scene = MemNew<Scene>();
    Answer(dir.File("scene.gltf"));
    EXPECT_FALSE(Run(&UIContext::ExportSceneGltf));
    EXPECT_EQ(Notice(), "Could not export the scene: The scene could not be exported to " + dir.File("scene.gltf") +
                            ": there is nothing to export: the scene holds only the ground plane");
    context.ui.popups.notice.Close();
    frame.scene.reset();

    // No dialog program to ask with.
    context.ui.fileActions.dialogProgram = dir.File("no-such-dialog");
    EXPECT_FALSE(Run(&UIContext::OpenScene));
    EXPECT_EQ(Notice(), "Could not open a file dialog: File dialog program " + dir.File("no-such-dialog") +
                            " could not be started: No such file or directory");

    // A dialog whose answer cannot be used says so; nothing is opened.
    context.ui.fileActions.dialogProgram = WriteStandInDialog(dir, "dialog");
    context.ui.popups.notice.Close();
    const SceneDesc before = frame.sceneDesc;
    Answer(std::string("a path\0with a NUL", 17));
    EXPECT_FALSE(Run(&UIContext::OpenScene));
    EXPECT_EQ(Notice(), "The file dialog failed: File dialog program " + context.ui.fileActions.dialogProgram +
                            " answered with no usable path");
    EXPECT_TRUE(frame.sceneDesc == before);
    context.ui.popups.notice.Close();
    context.ui.fileActions.dialogProgram = dir.File("no-such-dialog");
    EXPECT_FALSE(Run(&UIContext::OpenScene));

    // A second failure while the notice is up goes below it.
    Answer(notes);
    context.ui.fileActions.dialogProgram = WriteStandInDialog(dir, "dialog");
    EXPECT_FALSE(Run(&UIContext::OpenScene));
    EXPECT_NE(Notice().find("could not be started: No such file or directory\nThe file " + notes), std::string::npos);

    // A failed update check, which the user did not start, goes to the status line.
    context.ui.popups.HandleUpdaterStatus(EUpdaterStatus::ManifestDownloadFailed);
    EXPECT_EQ(context.ui.statusLine.Text(),
              "Checking for updates failed: the list of releases could not be downloaded from the update server");
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// A file that holds no scene is refused aloud and never becomes the working file: the next save
// goes where the last one went, and the file keeps its bytes.
TEST_F(FileActionsTest, AFileOfNoSceneNeverBecomesTheWorkingFile)
{
    const std::string working = WriteScene("working.json", {"start"});
    Answer(working);
    ASSERT_TRUE(Run(&UIContext::OpenScene));
    const std::string other = dir.Write("other.json", "{\"name\": \"shopping\"}");

    EditLayer("edited");
    Answer(other);
    EXPECT_FALSE(Run(&UIContext::OpenScene));
    EXPECT_NE(Notice().find(other + " is not a scene file: it holds none of a scene's members"), std::string::npos)
        << Notice();
    EXPECT_EQ(frame.scenePath, working);
    EXPECT_EQ(frame.sceneDesc.layers[0].name, "edited");

    ASSERT_TRUE(Run(&UIContext::SaveScene));
    EXPECT_EQ(TempDir::Read(other), "{\"name\": \"shopping\"}");
    EXPECT_EQ(LayersOf(Reload(working)), std::vector<std::string>{"edited"});
}

// Opening over a scene already recorded adds the opened scene alone: each Undo step changes what
// is on screen.
TEST_F(FileActionsTest, OpeningOverARecordedSceneAddsOneState)
{
    const std::string path = WriteScene("other.json", {"other"});
    EditLayer("one");
    const size_t before = frame.undoHistory.size();
    Answer(path);
    ASSERT_TRUE(Run(&UIContext::OpenScene));
    context.ui.PushUndoHistory(frame);
    EXPECT_EQ(frame.undoHistory.size(), before + 1);
    context.ui.Undo(frame);
    EXPECT_EQ(LayersOf(frame.sceneDesc), std::vector<std::string>{"one"});
}
