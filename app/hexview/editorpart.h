#pragma once
// What the editor's input controllers share (keyboard navigation, hex
// digits, text, clipboard): the editor they work for and the part of it
// they may use, the brackets every edit runs in, and the holds on the
// editor's notices while a command runs.
// Only the editor and its controllers include this header.
#include "hexview/hexeditor.h"
#include "ownership.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"

namespace vx {

class CharEditor;

// The base of the controllers and of the scopes a command runs in: the
// editor they work for and what of it they may use, the steps of an edit.
// This is the editor's one friend; the others go through it.
class EditorPart {
public:
    explicit EditorPart(HexEditor &editor) : m_editor(editor) {}

protected:
    HexEditorHost &host() const { return *m_editor.m_host; }
    bool hasHost() const { return m_editor.m_host != nullptr; }
    SelectionController &selections() const { return *m_editor.m_controller; }
    // nullptr while the editor has no selections.
    SelectionController *selectionsIfAny() const { return m_editor.m_controller; }
    CharEditor &chars() const { return *m_editor.m_chars; }

    bool ready() const { return m_editor.ready(); }
    qint64 fileLength() const { return m_editor.fileLength(); }
    qint64 caret() const { return m_editor.caret(); }
    void selectBytes(qint64 pos, qint64 count) const { m_editor.selectBytes(pos, count); }
    bool insertBytesAt(qint64 pos, const QByteArray &bytes) const { return m_editor.insertBytesAt(pos, bytes); }
    bool deleteRange(qint64 pos, qint64 length) const { return m_editor.deleteRange(pos, length); }
    bool deleteSelectedRanges() const { return m_editor.deleteSelectedRanges(); }
    BYTEARRAYRANGE selectedSpan() const { return m_editor.selectedSpan(); }
    void finishFailedEdit() const { m_editor.finishFailedEdit(); }
    void refreshAvailability() const { m_editor.refreshAvailability(); }
    // > 0 while the editor's own edit runs; > 0 while its availability
    // signals wait.
    int &editDepth() const { return m_editor.m_editDepth; }
    int &availabilityHolds() const { return m_editor.m_availabilityHolds; }

    HexEditor &m_editor;
};

// One edit of the document: the editing bracket and the selection state
// recorded for undo.  Whatever way the edit ends, the recorded state gets
// its partner, a selection change is ended and the bracket closed, in that
// order, so the document's undo group is always complete.
class EditScope : private EditorPart {
public:
    // The bracket is closed on the array it was opened on, whatever the view
    // shows by then.
    EditScope(HexEditor &editor, BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE &range);
    ~EditScope() { finish(); }
    EditScope(const EditScope &) = delete;
    EditScope &operator=(const EditScope &) = delete;

    bool ok() const { return m_open; }
    void startSelectionChange();
    void registerStateForUndo(bool registerNow);
    void registerPositionChangeForUndo(qint64 p);
    void finish();

private:
    Ref<HBYTEARRAY> m_array;
    bool m_open = false;
    bool m_statePending = false;
    bool m_selectionChange = false;
    bool m_finished = false;
};

// Holds the availability signals back until a command is done, then sends
// those whose answer changed.
class AvailabilityHold : private EditorPart {
public:
    explicit AvailabilityHold(HexEditor &editor) : EditorPart(editor) { ++availabilityHolds(); }
    ~AvailabilityHold()
    {
        --availabilityHolds();
        refreshAvailability();
    }
    AvailabilityHold(const AvailabilityHold &) = delete;
    AvailabilityHold &operator=(const AvailabilityHold &) = delete;
};

// Marks a command of the editor as running, so the caret notices its own
// edits cause do not drop the digit it is typing.
class CommandScope : private EditorPart {
public:
    explicit CommandScope(HexEditor &editor) : EditorPart(editor) { ++editDepth(); }
    ~CommandScope() { --editDepth(); }
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;
};

} // namespace vx
