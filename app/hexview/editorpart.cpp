#include "hexview/editorpart.h"

#include <trace.h>

namespace vx {

EditScope::EditScope(HexEditor &editor, BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE &range)
    : m_editor(editor), m_array(sharedByteArray(editor.byteArray()))
{
    ++m_editor.m_editDepth;
    ++m_editor.m_availabilityHolds;
    const RC rc = ByteArrayStartEditing(m_array.get(), kind, &range);
    m_open = rc == RC_SUCCESS;
    if (!m_open)
        TRACE_RC(rc);
}

void EditScope::startSelectionChange()
{
    controller().startSelectionChange();
    m_selectionChange = true;
}

void EditScope::registerStateForUndo(bool registerNow)
{
    controller().registerStateForUndo(registerNow);
    m_statePending = true;
}

void EditScope::registerPositionChangeForUndo(qint64 p)
{
    controller().registerPositionChangeForUndo(p);
    m_statePending = true;
}

void EditScope::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_statePending && m_editor.m_controller)
        m_editor.m_controller->registerStateForRedo();
    if (m_selectionChange && m_editor.m_controller) {
        SelectionController &selections = *m_editor.m_controller;
        selections.endSelectionChange();
        // Whoever lists the selections (the selections table, its
        // height) counted them before the edit: a selection the edit
        // added or dropped on the way is news to them.
        if (!selections.selectionChangeInProgress() && selections.listChangedQuietly())
            selections.updateSelections();
    }
    if (m_open) {
        const RC rc = ByteArrayEndEditing(m_array.get());
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    --m_editor.m_editDepth;
    --m_editor.m_availabilityHolds;
    m_editor.refreshAvailability();
}

} // namespace vx
