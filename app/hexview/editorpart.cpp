#include "hexview/editorpart.h"

#include <trace.h>

namespace vx {

EditScope::EditScope(HexEditor &editor, BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE &range)
    : EditorPart(editor), m_array(sharedByteArray(editor.byteArray()))
{
    ++editDepth();
    ++availabilityHolds();
    const RC rc = ByteArrayStartEditing(m_array.get(), kind, &range);
    m_open = rc == RC_SUCCESS;
    if (!m_open)
        TRACE_RC(rc);
}

void EditScope::startSelectionChange()
{
    selections().startSelectionChange();
    m_selectionChange = true;
}

void EditScope::registerStateForUndo(bool registerNow)
{
    selections().registerStateForUndo(registerNow);
    m_statePending = true;
}

void EditScope::registerPositionChangeForUndo(qint64 p)
{
    selections().registerPositionChangeForUndo(p);
    m_statePending = true;
}

void EditScope::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    SelectionController *controller = selectionsIfAny();
    if (m_statePending && controller)
        controller->registerStateForRedo();
    if (m_selectionChange && controller) {
        controller->endSelectionChange();
        // Whoever lists the selections (the selections table, its
        // height) counted them before the edit: a selection the edit
        // added or dropped on the way is news to them.
        if (!controller->selectionChangeInProgress() && controller->listChangedQuietly())
            controller->updateSelections();
    }
    if (m_open) {
        const RC rc = ByteArrayEndEditing(m_array.get());
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    --editDepth();
    --availabilityHolds();
    refreshAvailability();
}

} // namespace vx
