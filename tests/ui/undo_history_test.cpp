#include "ui/frame_context.h"
#include "ui/layer_list.h"
#include "ui/window_context.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own figure (its header is not installed with the compiler here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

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
    // What the Edit menu offers afterwards.
    bool canUndo;
    bool canRedo;
};

void RunSteps(WindowContext& context, const std::vector<std::string>& steps)
{
    FrameContext& frame = context.frame;
    Edit(frame, "start");
    for (const std::string& step : steps)
    {
        if (step == "undo")
            context.ui.Undo(frame);
        else if (step == "redo")
            context.ui.Redo(frame);
        else if (step != "-")
            Edit(frame, step);
        context.ui.PushUndoHistory(frame);
    }
}
} // namespace

TEST(UndoHistory, Sequences)
{
    const std::vector<UndoCase> cases = {
        {{"-"}, {"start"}, 0, false, false},
        {{"-", "undo"}, {"start"}, 0, false, false},
        {{"-", "redo"}, {"start"}, 0, false, false},
        {{"-", "A", "B", "undo"}, {"start", "A", "B"}, 1, true, true},
        {{"-", "A", "B", "undo", "undo", "redo"}, {"start", "A", "B"}, 1, true, true},
        // A state recorded after an undo goes after all states, the undone ones included...
        {{"-", "A", "B", "undo", "C"}, {"start", "A", "B", "C"}, 3, true, false},
        // ...and undoing from it steps back through them in recording order.
        {{"-", "A", "B", "undo", "C", "undo"}, {"start", "A", "B", "C"}, 2, true, true},
        {{"-", "A", "B", "undo", "C", "undo", "undo"}, {"start", "A", "B", "C"}, 1, true, true},
        {{"-", "A", "B", "undo", "C", "undo", "undo", "undo", "undo"}, {"start", "A", "B", "C"}, 0, false, true},
        // Redo after a new edit does nothing: the index is at the last state.
        {{"-", "A", "undo", "B", "redo"}, {"start", "A", "B"}, 2, true, false},
        // A frame whose scene equals the last record adds nothing, however often.
        {{"-", "A", "A", "-", "-"}, {"start", "A"}, 1, true, false},
        // Restoring never records.
        {{"-", "A", "undo", "-", "redo", "-"}, {"start", "A"}, 1, true, false},
    };
    for (const UndoCase& c : cases)
    {
        std::string label;
        for (const std::string& step : c.steps)
            label += step + " ";
        WindowContext context;
        FrameContext& frame = context.frame;
        RunSteps(context, c.steps);
        std::vector<std::string> history;
        for (const UndoState& state : frame.undoHistory)
            history.push_back(NameOf(state.scene));
        EXPECT_EQ(history, c.history) << label;
        EXPECT_EQ(frame.undoIndex, c.index) << label;
        ASSERT_GE(frame.undoIndex, 0) << label;
        EXPECT_EQ(NameOf(frame.sceneDesc), c.history[static_cast<size_t>(c.index)]) << label;
        EXPECT_TRUE(frame.sceneSnapshot == frame.sceneDesc) << label;
        EXPECT_EQ(context.ui.CanUndo(frame), c.canUndo) << label;
        EXPECT_EQ(context.ui.CanRedo(frame), c.canRedo) << label;
    }
}

TEST(UndoHistory, UndoRestoresADeletedLayerAndRetilesButKeepsSelectionAndPath)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    frame.sceneDesc.layers.resize(3);
    frame.sceneDesc.layers[2].name = "roads";
    frame.scenePath = "/scenes/city.json";
    context.ui.PushUndoHistory(frame);

    frame.selectedLayer = 2;
    DeleteSelectedLayer(frame.sceneDesc.layers, frame.selectedLayer);
    context.ui.PushUndoHistory(frame);
    ASSERT_EQ(frame.sceneDesc.layers.size(), 2u);
    EXPECT_EQ(frame.selectedLayer, 1);

    frame.rescheduleRequested = false;
    context.ui.Undo(frame);
    ASSERT_EQ(frame.sceneDesc.layers.size(), 3u);
    EXPECT_EQ(frame.sceneDesc.layers[2].name, "roads");
    EXPECT_EQ(frame.selectedLayer, 1);
    EXPECT_EQ(frame.scenePath, "/scenes/city.json");
    EXPECT_TRUE(frame.rescheduleRequested);

    frame.rescheduleRequested = false;
    context.ui.Redo(frame);
    EXPECT_EQ(frame.sceneDesc.layers.size(), 2u);
    EXPECT_TRUE(frame.rescheduleRequested);
}

TEST(UndoHistory, UnsavedMarkFollowsTheSavedStateThroughUndoAndRedo)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    Edit(frame, "saved");
    frame.MarkSceneSaved();
    context.ui.PushUndoHistory(frame);
    EXPECT_FALSE(frame.hasUnsavedChanges);

    Edit(frame, "edited");
    context.ui.PushUndoHistory(frame);
    EXPECT_TRUE(frame.hasUnsavedChanges);
    context.ui.Undo(frame);
    EXPECT_FALSE(frame.hasUnsavedChanges);
    context.ui.Redo(frame);
    EXPECT_TRUE(frame.hasUnsavedChanges);

    // Fields that are not saved (the matcher window's choices) do not count as changes.
    context.ui.Undo(frame);
    frame.sceneDesc.layers[0].newMatcherTypeAll = 5;
    context.ui.PushUndoHistory(frame);
    EXPECT_FALSE(frame.hasUnsavedChanges);
}

TEST(UndoHistory, ACornerDragIsOneStepRecordedWhenItEnds)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    Edit(frame, "start");
    context.ui.PushUndoHistory(frame);
    const SceneDesc start = frame.sceneDesc;
    context.ui.mapWindow.cornerDrag[2] = true;
    for (int move = 1; move <= 8; ++move)
    {
        frame.sceneDesc.selection.min.x -= 0.001f;
        context.ui.PushUndoHistory(frame);
    }
    EXPECT_EQ(frame.undoHistory.size(), 1u);
    context.ui.mapWindow.cornerDrag[2] = false;
    context.ui.PushUndoHistory(frame);
    EXPECT_EQ(frame.undoHistory.size(), 2u);
    context.ui.Undo(frame);
    EXPECT_TRUE(frame.sceneDesc == start);
}

TEST(UndoHistory, UndoDuringAnEditTakesTheEditBack)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    Edit(frame, "start");
    context.ui.PushUndoHistory(frame);
    context.ui.mapWindow.cornerDrag[0] = true;
    Edit(frame, "dragging");
    context.ui.PushUndoHistory(frame);
    EXPECT_TRUE(context.ui.CanUndo(frame));
    EXPECT_FALSE(context.ui.CanRedo(frame));
    context.ui.Undo(frame);
    EXPECT_EQ(NameOf(frame.sceneDesc), "start");
    context.ui.Redo(frame);
    EXPECT_EQ(NameOf(frame.sceneDesc), "dragging");
}

TEST(UndoHistory, TheOldestStatesGoPastTheByteBoundButNeverTheNewestStep)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    frame.sceneDesc.layers.resize(1000);
    const size_t stateBytes = sizeof(UndoState) + EstimateSceneBytes(frame.sceneDesc);
    ASSERT_LT(stateBytes, kMaxUndoHistoryBytes / 4);
    const size_t kept = kMaxUndoHistoryBytes / stateBytes;
    const std::string said = "Undo goes back fewer steps: the oldest were dropped to keep the history within 32 MiB";
    for (size_t i = 0; i < kept + 5; ++i)
    {
        frame.sceneDesc.layers[0].name = std::to_string(i);
        context.ui.PushUndoHistory(frame);
        EXPECT_LE(frame.undoHistoryBytes, kMaxUndoHistoryBytes);
        // The status line says it once, when the first state goes.
        EXPECT_EQ(context.ui.statusLine, i == kept ? said : "") << i;
        context.ui.statusLine.clear();
    }
    ASSERT_EQ(frame.undoHistory.size(), kept);
    EXPECT_EQ(frame.undoIndex, static_cast<int>(kept) - 1);
    EXPECT_EQ(frame.undoHistory.front().scene.layers[0].name, std::to_string(5));
    EXPECT_EQ(frame.undoHistory.back().scene.layers[0].name, std::to_string(kept + 4));
    while (frame.undoIndex > 0)
        context.ui.Undo(frame);
    EXPECT_EQ(frame.sceneDesc.layers[0].name, std::to_string(5));
    EXPECT_FALSE(context.ui.CanUndo(frame));

    // A state larger than the whole bound keeps the one before it: one Undo still goes back, as
    // after duplicating a layer of a scene near the file size bound.
    const size_t largeLayers = kMaxUndoHistoryBytes / (stateBytes / 1000) + 1000;
    frame.sceneDesc.layers.resize(largeLayers);
    context.ui.PushUndoHistory(frame);
    ASSERT_EQ(frame.undoHistory.size(), 2u);
    EXPECT_EQ(frame.undoIndex, 1);
    ASSERT_TRUE(context.ui.CanUndo(frame));
    context.ui.Undo(frame);
    EXPECT_EQ(frame.sceneDesc.layers.size(), 1000u);
    EXPECT_EQ(frame.sceneDesc.layers[0].name, std::to_string(kept + 4));
    context.ui.Redo(frame);
    EXPECT_EQ(frame.sceneDesc.layers.size(), largeLayers);
    frame.sceneDesc.layers.push_back(frame.sceneDesc.layers[0]);
    context.ui.PushUndoHistory(frame);
    ASSERT_EQ(frame.undoHistory.size(), 2u);
    context.ui.Undo(frame);
    EXPECT_EQ(frame.sceneDesc.layers.size(), largeLayers);
    EXPECT_EQ(context.ui.statusLine, "") << "said once a run";
}

namespace
{
// The bytes the allocator has handed out and not taken back (requested sizes under
// AddressSanitizer, whole blocks otherwise).
size_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}
} // namespace

// The bound counts what the states hold: the memory a history of many states takes, as the
// allocator sees it, is what the history counts (within a few per cent, and never far below), so a
// large scene keeps as many undo steps as the bound has room for.
TEST(UndoHistory, TheByteBoundCountsWhatTheStatesHold)
{
    struct Case
    {
        const char* what;
        size_t layers;
        size_t matchers;
        size_t nameLength;
    };
    const Case cases[] = {
        {"plain layers", 1000, 0, 5},
        {"long names", 300, 0, 200},
        {"conditions", 200, 6, 40},
    };
    constexpr int kStates = 40;
    for (const Case& c : cases)
    {
        WindowContext context;
        FrameContext& frame = context.frame;
        frame.sceneDesc.layers.resize(c.layers);
        for (SceneDesc::LayerDesc& layer : frame.sceneDesc.layers)
        {
            layer.name.assign(c.nameLength, 'n');
            layer.matchersAll.resize(c.matchers);
            for (SceneDesc::LayerDesc::MatcherDesc& matcher : layer.matchersAll)
                matcher.key.assign(c.nameLength, 'k');
        }
        context.ui.PushUndoHistory(frame);
        const size_t before = AllocatedBytes();
        const size_t countedBefore = frame.undoHistoryBytes;
        for (int i = 0; i < kStates; ++i)
        {
            frame.sceneDesc.layers[0].name = std::to_string(i);
            context.ui.PushUndoHistory(frame);
        }
        ASSERT_EQ(frame.undoHistory.size(), static_cast<size_t>(kStates) + 1) << c.what;
        const double measured = static_cast<double>(AllocatedBytes() - before);
        const double counted = static_cast<double>(frame.undoHistoryBytes - countedBefore);
        EXPECT_GT(counted, 0.9 * measured) << c.what;
        EXPECT_LT(counted, 1.25 * measured) << c.what;
    }
}
