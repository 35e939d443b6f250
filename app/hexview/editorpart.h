#pragma once
// What the editor's input controllers share (keyboard navigation, hex
// digits, text, clipboard): the editor they work for, the brackets every
// edit runs in, and the holds on the editor's notices while a command runs.
// Only the editor and its controllers include this header.
#include "hexview/hexeditor.h"
#include "ownership.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"

namespace vx {

// One edit of the document: the editing bracket and the selection state
// recorded for undo.  Whatever way the edit ends, the recorded state gets
// its partner, a selection change is ended and the bracket closed, in that
// order, so the document's undo group is always complete.
class EditScope {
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
    SelectionController &controller() { return *m_editor.m_controller; }

    HexEditor &m_editor;
    Ref<HBYTEARRAY> m_array;
    bool m_open = false;
    bool m_statePending = false;
    bool m_selectionChange = false;
    bool m_finished = false;
};

// Holds the availability signals back until a command is done, then sends
// those whose answer changed.
class AvailabilityHold {
public:
    explicit AvailabilityHold(HexEditor &editor) : m_editor(editor) { ++m_editor.m_availabilityHolds; }
    ~AvailabilityHold()
    {
        --m_editor.m_availabilityHolds;
        m_editor.refreshAvailability();
    }
    AvailabilityHold(const AvailabilityHold &) = delete;
    AvailabilityHold &operator=(const AvailabilityHold &) = delete;

private:
    HexEditor &m_editor;
};

// Marks a command of the editor as running, so the caret notices its own
// edits cause do not drop the digit it is typing.
class CommandScope {
public:
    explicit CommandScope(HexEditor &editor) : m_editor(editor) { ++m_editor.m_editDepth; }
    ~CommandScope() { --m_editor.m_editDepth; }
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;

private:
    HexEditor &m_editor;
};

// The base of the controllers: the editor, its view and its selections.
class EditorPart {
public:
    explicit EditorPart(HexEditor &editor) : m_editor(editor) {}

protected:
    HexEditorHost &host() const { return *m_editor.m_host; }
    SelectionController &selections() const { return *m_editor.m_controller; }

    HexEditor &m_editor;
};

} // namespace vx
