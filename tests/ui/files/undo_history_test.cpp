#include "ui/loop/window_context.h"
#include "ui/state/frame_context.h"
#include "ui/widgets/layer_list.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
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
        EXPECT_EQ(context.ui.undo.CanUndo(frame), c.canUndo) << label;
        EXPECT_EQ(context.ui.undo.CanRedo(frame), c.canRedo) << label;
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
    EXPECT_TRUE(context.ui.undo.CanUndo(frame));
    EXPECT_FALSE(context.ui.undo.CanRedo(frame));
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
        EXPECT_EQ(context.ui.statusLine.Text(), i == kept ? said : "") << i;
        context.ui.statusLine.Clear();
    }
    ASSERT_EQ(frame.undoHistory.size(), kept);
    EXPECT_EQ(frame.undoIndex, static_cast<int>(kept) - 1);
    EXPECT_EQ(frame.undoHistory.front().scene.layers[0].name, std::to_string(5));
    EXPECT_EQ(frame.undoHistory.back().scene.layers[0].name, std::to_string(kept + 4));
    while (frame.undoIndex > 0)
        context.ui.Undo(frame);
    EXPECT_EQ(frame.sceneDesc.layers[0].name, std::to_string(5));
    EXPECT_FALSE(context.ui.undo.CanUndo(frame));

    // A state larger than the whole bound keeps the one before it: one Undo still goes back, as
    // after duplicating a layer of a scene near the file size bound.
    const size_t largeLayers = kMaxUndoHistoryBytes / (stateBytes / 1000) + 1000;
    frame.sceneDesc.layers.resize(largeLayers);
    context.ui.PushUndoHistory(frame);
    ASSERT_EQ(frame.undoHistory.size(), 2u);
    EXPECT_EQ(frame.undoIndex, 1);
    ASSERT_TRUE(context.ui.undo.CanUndo(frame));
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
    EXPECT_EQ(context.ui.statusLine.Text(), "") << "said once a run";
}

namespace
{
// The block the allocator holds for a request of that many bytes at data: glibc's chunk, the bytes
// and its size word in 16-byte steps, 32 at least. Checked against the allocator itself, which
// holds what was asked for: under a sanitizer exactly that; glibc what the chunk holds past its
// size word, or 16 bytes more when the free chunk it took was too small to split.
size_t HeldBlock(const void* data, size_t requested)
{
    if (!data)
        return 0;
    const size_t chunk = std::max<size_t>(32, (requested + sizeof(size_t) + 15) / 16 * 16);
    const size_t usable = malloc_usable_size(const_cast<void*>(data));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_EQ(usable, requested);
#else
    EXPECT_TRUE(usable + sizeof(size_t) == chunk || usable + sizeof(size_t) == chunk + 16)
        << requested << " bytes asked, " << usable << " held";
#endif
    return chunk;
}

// A text longer than the string object holds asks for its capacity and the terminating zero.
size_t HeldText(const std::string& text)
{
    const auto* inside = reinterpret_cast<const char*>(&text);
    const bool onHeap = text.data() < inside || text.data() >= inside + sizeof(text);
    return onHeap ? HeldBlock(text.data(), text.capacity() + 1) : 0;
}

template <typename T>
size_t HeldList(const std::vector<T>& list)
{
    return HeldBlock(list.data(), list.capacity() * sizeof(T));
}

size_t HeldScene(const SceneDesc& scene)
{
    size_t bytes = HeldList(scene.layers);
    for (const SceneDesc::LayerDesc& layer : scene.layers)
    {
        bytes +=
            HeldText(layer.name) + HeldText(layer.source) + HeldText(layer.layerKind) + HeldText(layer.builderType);
        for (const auto* list : {&layer.matchersAll, &layer.matchersNone, &layer.matchersAny})
        {
            bytes += HeldList(*list);
            for (const SceneDesc::LayerDesc::MatcherDesc& m : *list)
                bytes +=
                    HeldText(m.key) + HeldText(m.equals) + HeldText(m.regex) + HeldText(m.type) + HeldText(m.typeName);
        }
    }
    return bytes;
}
} // namespace

// The bound counts what the states hold, block by block as the allocator gives them, so a large
// scene keeps as many undo steps as the bound has room for: exactly, on scenes where each part of
// the count matters (short texts, whose blocks are twice what they ask for; texts with room to
// spare; conditions in every list). Every block is a small one of the allocator's heap.
TEST(UndoHistory, TheByteBoundCountsWhatTheStatesHold)
{
    struct Case
    {
        const char* what;
        size_t layers;
        // Conditions in each of the three lists, and their texts' length.
        size_t matchers;
        size_t textLength;
        // Layer names, and the room they are given.
        size_t nameLength;
        size_t nameRoom;
    };
    const Case cases[] = {
        {"many short texts", 60, 20, 16, 16, 0},
        {"names with room to spare", 100, 0, 0, 20, 400},
        {"conditions in every list", 40, 12, 40, 5, 0},
    };
    for (const Case& c : cases)
    {
        WindowContext context;
        FrameContext& frame = context.frame;
        frame.sceneDesc.layers.resize(c.layers);
        for (SceneDesc::LayerDesc& layer : frame.sceneDesc.layers)
        {
            layer.name.reserve(c.nameRoom);
            layer.name.assign(c.nameLength, 'n');
            layer.source.assign(c.textLength + 3, 's');
            for (auto* list : {&layer.matchersAll, &layer.matchersNone, &layer.matchersAny})
            {
                for (size_t i = 0; i < c.matchers; ++i)
                {
                    SceneDesc::LayerDesc::MatcherDesc& matcher = list->emplace_back();
                    matcher.key.assign(c.textLength, 'k');
                    matcher.equals.assign(c.textLength + 1, 'e');
                    matcher.regex.assign(c.textLength + 7, 'r');
                    matcher.type.assign(c.textLength + 20, 't');
                }
            }
        }
        // The scene as edited, lists and texts with room to spare, and its recorded copies.
        EXPECT_EQ(EstimateSceneBytes(frame.sceneDesc), HeldScene(frame.sceneDesc)) << c.what;
        frame.scenePath = "/scenes/" + std::string(12, 'p') + ".json";
        for (int i = 0; i < 3; ++i)
        {
            frame.sceneDesc.layers[0].name = std::to_string(i);
            context.ui.PushUndoHistory(frame);
        }
        size_t held = 0;
        for (const UndoState& state : frame.undoHistory)
        {
            ASSERT_LT(HeldList(state.scene.layers), size_t{64} << 10) << c.what;
            held += sizeof(UndoState) + HeldScene(state.scene) + HeldText(state.path);
        }
        EXPECT_EQ(frame.undoHistoryBytes, held) << c.what;
    }
}

// An edit still in progress (not yet recorded) after an undo ends the way forward as a recorded one
// does: the Edit menu greys Redo, and Redo records the edit instead of restoring the undone state.
// The path alone counts as an edit too.
TEST(UndoHistory, AnUnrecordedEditEndsTheWayForward)
{
    for (bool pathOnly : {false, true})
    {
        WindowContext context;
        FrameContext& frame = context.frame;
        for (const char* name : {"start", "A"})
        {
            Edit(frame, name);
            context.ui.PushUndoHistory(frame);
        }
        context.ui.Undo(frame);
        context.ui.PushUndoHistory(frame);
        ASSERT_TRUE(context.ui.undo.CanRedo(frame));

        if (pathOnly)
            frame.scenePath = "/elsewhere/scene.json";
        else
            Edit(frame, "B");
        context.ui.undo.Push(frame, true);
        EXPECT_FALSE(context.ui.undo.CanRedo(frame)) << pathOnly;
        EXPECT_TRUE(context.ui.undo.CanUndo(frame)) << pathOnly;
        context.ui.Redo(frame);
        EXPECT_EQ(NameOf(frame.sceneDesc), pathOnly ? "start" : "B") << pathOnly;
        EXPECT_EQ(frame.undoIndex, 2) << pathOnly;
        EXPECT_FALSE(context.ui.undo.CanRedo(frame)) << pathOnly;
    }
}

// Before anything is recorded there is nothing to go back to, even with an edit on screen: Undo
// would only record it.
TEST(UndoHistory, NothingToUndoBeforeTheFirstRecord)
{
    WindowContext context;
    FrameContext& frame = context.frame;
    ASSERT_TRUE(frame.undoHistory.empty());
    Edit(frame, "first");
    EXPECT_FALSE(context.ui.undo.CanUndo(frame));
    EXPECT_FALSE(context.ui.undo.CanRedo(frame));
    context.ui.Undo(frame);
    EXPECT_EQ(NameOf(frame.sceneDesc), "first");
    EXPECT_FALSE(context.ui.undo.CanUndo(frame));
}
