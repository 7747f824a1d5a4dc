#include "ui/frame_context.h"
#include "ui/layer_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A scene told apart by the name of its one layer.
std::string NameOf(const SceneDesc& scene) { return scene.layers.empty() ? "" : scene.layers[0].name; }

void Edit(FrameContext& frame, const std::string& name)
{
    frame.sceneDesc.layers.resize(1);
    frame.sceneDesc.layers[0].name = name;
}

// Steps: an edit (the new name), "undo", "redo" or "-" (a frame without edits). Every step ends
// with the frame's recording, as the UI's update does. The run starts from the start-up scene
// "start", which differs from the snapshot's default description.
struct UndoCase
{
    std::vector<std::string> steps;
    std::vector<std::string> history;
    int index;
};

void RunSteps(FrameContext& frame, const std::vector<std::string>& steps)
{
    Edit(frame, "start");
    for (const std::string& step : steps)
    {
        if (step == "undo")
            frame.ui.Undo(frame);
        else if (step == "redo")
            frame.ui.Redo(frame);
        else if (step != "-")
            Edit(frame, step);
        frame.ui.PushUndoHistory(frame);
    }
}
} // namespace

TEST(UndoHistory, Sequences)
{
    const std::vector<UndoCase> cases = {
        {{"-"}, {"start"}, 0},
        {{"-", "undo"}, {"start"}, 0},
        {{"-", "redo"}, {"start"}, 0},
        {{"-", "A", "B", "undo"}, {"start", "A", "B"}, 1},
        {{"-", "A", "B", "undo", "undo", "redo"}, {"start", "A", "B"}, 1},
        // A state recorded after an undo goes after all states, the undone ones included...
        {{"-", "A", "B", "undo", "C"}, {"start", "A", "B", "C"}, 3},
        // ...and undoing from it steps back through them in recording order.
        {{"-", "A", "B", "undo", "C", "undo"}, {"start", "A", "B", "C"}, 2},
        {{"-", "A", "B", "undo", "C", "undo", "undo"}, {"start", "A", "B", "C"}, 1},
        {{"-", "A", "B", "undo", "C", "undo", "undo", "undo", "undo"}, {"start", "A", "B", "C"}, 0},
        // Redo after a new edit does nothing: the index is at the last state.
        {{"-", "A", "undo", "B", "redo"}, {"start", "A", "B"}, 2},
        // A frame whose scene equals the last record adds nothing, however often.
        {{"-", "A", "A", "-", "-"}, {"start", "A"}, 1},
        // Restoring never records.
        {{"-", "A", "undo", "-", "redo", "-"}, {"start", "A"}, 1},
    };
    for (const UndoCase& c : cases)
    {
        std::string label;
        for (const std::string& step : c.steps)
            label += step + " ";
        FrameContext frame;
        RunSteps(frame, c.steps);
        std::vector<std::string> history;
        for (const SceneDesc& state : frame.undoHistory)
            history.push_back(NameOf(state));
        EXPECT_EQ(history, c.history) << label;
        EXPECT_EQ(frame.undoIndex, c.index) << label;
        ASSERT_GE(frame.undoIndex, 0) << label;
        EXPECT_EQ(NameOf(frame.sceneDesc), c.history[static_cast<size_t>(c.index)]) << label;
        EXPECT_TRUE(frame.sceneSnapshot == frame.sceneDesc) << label;
    }
}

TEST(UndoHistory, UndoRestoresADeletedLayerAndRetilesButKeepsSelectionAndPath)
{
    FrameContext frame;
    frame.sceneDesc.layers.resize(3);
    frame.sceneDesc.layers[2].name = "roads";
    frame.scenePath = "/scenes/city.json";
    frame.ui.PushUndoHistory(frame);

    frame.selectedLayer = 2;
    DeleteSelectedLayer(frame.sceneDesc.layers, frame.selectedLayer);
    frame.ui.PushUndoHistory(frame);
    ASSERT_EQ(frame.sceneDesc.layers.size(), 2u);
    EXPECT_EQ(frame.selectedLayer, 1);

    frame.rescheduleRequested = false;
    frame.ui.Undo(frame);
    ASSERT_EQ(frame.sceneDesc.layers.size(), 3u);
    EXPECT_EQ(frame.sceneDesc.layers[2].name, "roads");
    EXPECT_EQ(frame.selectedLayer, 1);
    EXPECT_EQ(frame.scenePath, "/scenes/city.json");
    EXPECT_TRUE(frame.rescheduleRequested);

    frame.rescheduleRequested = false;
    frame.ui.Redo(frame);
    EXPECT_EQ(frame.sceneDesc.layers.size(), 2u);
    EXPECT_TRUE(frame.rescheduleRequested);
}

TEST(UndoHistory, UnsavedMarkFollowsTheSavedStateThroughUndoAndRedo)
{
    FrameContext frame;
    Edit(frame, "saved");
    frame.MarkSceneSaved();
    frame.ui.PushUndoHistory(frame);
    EXPECT_FALSE(frame.hasUnsavedChanges);

    Edit(frame, "edited");
    frame.ui.PushUndoHistory(frame);
    EXPECT_TRUE(frame.hasUnsavedChanges);
    frame.ui.Undo(frame);
    EXPECT_FALSE(frame.hasUnsavedChanges);
    frame.ui.Redo(frame);
    EXPECT_TRUE(frame.hasUnsavedChanges);

    // Fields that are not saved (the matcher window's choices) do not count as changes.
    frame.ui.Undo(frame);
    frame.sceneDesc.layers[0].newMatcherTypeAll = 5;
    frame.ui.PushUndoHistory(frame);
    EXPECT_FALSE(frame.hasUnsavedChanges);
}
