#include "ui/files/undo_history.h"

#include "ui/state/status_line.h"
#include "ui/state/window_frame.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The heap block the allocator gives for a request: glibc's chunk of the bytes and a size word,
// in 16-byte steps, at least 32 bytes.
size_t BlockBytes(size_t requested)
{
    return requested == 0 ? 0 : std::max<size_t>(32, (requested + 8 + 15) / 16 * 16);
}

// A short text lives inside the string object itself.
size_t TextBytes(const std::string& text)
{
    const auto* inside = reinterpret_cast<const char*>(&text);
    const bool onHeap = text.data() < inside || text.data() >= inside + sizeof(text);
    return onHeap ? BlockBytes(text.capacity() + 1) : 0;
}

template <typename T>
size_t ListBytes(const std::vector<T>& list)
{
    return BlockBytes(list.capacity() * sizeof(T));
}

size_t MatcherBytes(const SceneDesc::LayerDesc::MatcherDesc& matcher)
{
    return TextBytes(matcher.key) + TextBytes(matcher.equals) + TextBytes(matcher.regex) + TextBytes(matcher.type) +
           TextBytes(matcher.typeName);
}

size_t LayerBytes(const SceneDesc::LayerDesc& layer)
{
    size_t bytes =
        TextBytes(layer.name) + TextBytes(layer.source) + TextBytes(layer.layerKind) + TextBytes(layer.builderType);
    for (const auto* list : {&layer.matchersAll, &layer.matchersNone, &layer.matchersAny})
    {
        bytes += ListBytes(*list);
        for (const SceneDesc::LayerDesc::MatcherDesc& matcher : *list)
            bytes += MatcherBytes(matcher);
    }
    return bytes;
}

void Restore(WindowFrame& frame)
{
    if (frame.undoIndex < 0 || static_cast<size_t>(frame.undoIndex) >= frame.undoHistory.size())
        return;
    const UndoState& state = frame.undoHistory[static_cast<size_t>(frame.undoIndex)];
    frame.sceneDesc = state.scene;
    frame.scenePath = state.path;
    frame.sceneSnapshot = state.scene;
    frame.sceneSnapshotPath = state.path;
    frame.RetileWholeScene();
    frame.RefreshUnsavedChanges();
}

// The history is never truncated by a new state: one recorded after undos goes after all states
// already there, the undone ones included, and undoing from it steps back through them in
// recording order. Only the byte bound drops states, the oldest first, and never the newest step
// (the new state and the one before it), however large: so one Undo always works. Returns how many
// states went.
size_t Record(SceneDocument& frame)
{
    frame.undoIndex = static_cast<int>(frame.undoHistory.size());
    frame.sceneSnapshot = frame.sceneDesc;
    frame.sceneSnapshotPath = frame.scenePath;
    UndoState& state = frame.undoHistory.emplace_back();
    state.scene = frame.sceneDesc;
    state.path = frame.scenePath;
    state.bytes = sizeof(UndoState) + EstimateSceneBytes(state.scene) + TextBytes(state.path);
    frame.undoHistoryBytes += state.bytes;
    size_t dropped = 0;
    while (frame.undoHistoryBytes > kMaxUndoHistoryBytes && frame.undoHistory.size() > 2)
    {
        frame.undoHistoryBytes -= frame.undoHistory.front().bytes;
        frame.undoHistory.pop_front();
        --frame.undoIndex;
        ++dropped;
    }
    // Every other change of the scene or of its saved state refreshes the mark itself, so a
    // frame without edits costs one comparison, not two.
    frame.RefreshUnsavedChanges();
    return dropped;
}

bool Unrecorded(const SceneDocument& frame)
{
    return frame.sceneSnapshotPath != frame.scenePath || frame.sceneSnapshot != frame.sceneDesc;
}
} // namespace

size_t EstimateSceneBytes(const SceneDesc& scene)
{
    size_t bytes = ListBytes(scene.layers);
    for (const SceneDesc::LayerDesc& layer : scene.layers)
        bytes += LayerBytes(layer);
    return bytes;
}

UndoHistory::UndoHistory(StatusLine& statusLine) : statusLine(statusLine) {}

void UndoHistory::Push(SceneDocument& frame, bool editing)
{
    // The edit is recorded once, in the first frame after it ends.
    if (!editing && Unrecorded(frame))
        RecordScene(frame);
}

void UndoHistory::RecordScene(SceneDocument& frame)
{
    if (Record(frame) == 0 || dropSaid)
        return;
    // Once a run: a large scene drops a state with every edit, and the line would only repeat.
    dropSaid = true;
    statusLine.Show("Undo goes back fewer steps: the oldest were dropped to keep the history within " +
                    std::to_string(kMaxUndoHistoryBytes >> 20) + " MiB");
}

void UndoHistory::RecordBeforeReplacing(SceneDocument& frame)
{
    // The state on screen is recorded again when it is an older one the user had undone to:
    // otherwise the replacement would go after the undone states, and Undo would bring those back.
    const bool newest = frame.undoIndex == static_cast<int>(frame.undoHistory.size()) - 1;
    if (Unrecorded(frame) || !newest)
        RecordScene(frame);
}

bool UndoHistory::CanUndo(const SceneDocument& frame) const
{
    // An edit not yet recorded is recorded first, after the state before it.
    return frame.undoIndex > 0 || (Unrecorded(frame) && !frame.undoHistory.empty());
}

bool UndoHistory::CanRedo(const SceneDocument& frame) const
{
    return !Unrecorded(frame) && frame.undoIndex < static_cast<int>(frame.undoHistory.size()) - 1;
}

void UndoHistory::Undo(WindowFrame& frame)
{
    if (Unrecorded(frame))
        RecordScene(frame);
    if (frame.undoIndex <= 0)
        return;
    --frame.undoIndex;
    Restore(frame);
}

void UndoHistory::Redo(WindowFrame& frame)
{
    // A new edit ends the way forward, as a recorded one does.
    if (Unrecorded(frame))
        RecordScene(frame);
    if (frame.undoIndex >= static_cast<int>(frame.undoHistory.size()) - 1)
        return;
    ++frame.undoIndex;
    Restore(frame);
}
