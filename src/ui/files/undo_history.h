#pragma once

#include <cstddef>

class SceneDesc;
class SceneDocument;
class StatusLine;
class WindowFrame;

// The undo history's steps over the states the document holds (undoHistory, undoIndex and the
// snapshot of the last recorded state): recording a scene that changed, undo and redo. A restored
// state brings back the file it belongs to as the remembered path, and is tiled whole (see
// WindowFrame::RetileWholeScene), which is why undo and redo take the whole frame. The history keeps kMaxUndoHistoryBytes of states, but always
// the newest step, however large; the first time older states go, the status line says so. Main
// thread only.
//
//     undo.Push(frame, editing);  // once a frame, after every edit of the frame
//     undo.Undo(frame);           // Edit > Undo, Ctrl+Z
class UndoHistory
{
public:
    // The status line that says when older states went; it outlives this.
    explicit UndoHistory(StatusLine& statusLine);

    // Records the scene when it differs from the last recorded state, unless an edit is in
    // progress (editing: a field being typed into, a slider or a selection corner held), so that a
    // finished edit is one state. Recording updates the unsaved mark (the file actions update it
    // themselves), so windows need not set it.
    void Push(SceneDocument& document, bool editing);
    // Before Open, New or a drop replaces the scene: the scene on screen becomes the newest state,
    // so that one Undo after the replacement brings back exactly it and its file.
    void RecordBeforeReplacing(SceneDocument& document);
    // An edit not yet recorded is recorded first, so Undo takes it back (and Redo finds the way
    // forward ended, as after a recorded edit).
    void Undo(WindowFrame& frame);
    void Redo(WindowFrame& frame);
    // Whether Undo or Redo would restore a state (the Edit menu greys them otherwise).
    bool CanUndo(const SceneDocument& document) const;
    bool CanRedo(const SceneDocument& document) const;

private:
    // Records the scene as the newest state and says the first time the byte bound drops older
    // states.
    void RecordScene(SceneDocument& document);

    StatusLine& statusLine;
    // The status line has said that the history dropped states.
    bool dropSaid = false;
};

// The heap bytes a copy of the scene holds beyond the object itself: its lists of layers and
// conditions and its texts too long to sit inside their string objects, each a block of the
// allocator with its overhead. What the undo history's bound (kMaxUndoHistoryBytes) counts.
size_t EstimateSceneBytes(const SceneDesc& scene);
