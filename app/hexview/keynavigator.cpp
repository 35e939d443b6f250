/*
 * Translates key events into caret moves and carries them out. moveForKey looks an event up in a
 * table and yields a move and a select action, the two arguments moveCursor takes. moveCursor then
 * either only scrolls or changes the selection, and afterMove passes the outcome on to the editor
 * and the host.
 */
#include "hexview/keynavigator.h"

#include <QKeyEvent>

namespace vx {

namespace {

struct KeyMove {
    QKeySequence::StandardKey key;
    MoveAction move;
    SelectAction select;
};

// Rows are tried from the top and the first match wins. Matching goes by Qt's standard keys, so
// the actual key combinations are those of the platform.
const KeyMove kKeyMoves[] = {
    {QKeySequence::MoveToNextChar, MoveAction::NextChar, SelectAction::Move},
    {QKeySequence::MoveToPreviousChar, MoveAction::PreviousChar, SelectAction::Move},
    {QKeySequence::MoveToNextLine, MoveAction::NextLine, SelectAction::Move},
    {QKeySequence::MoveToPreviousLine, MoveAction::PreviousLine, SelectAction::Move},
    {QKeySequence::MoveToNextPage, MoveAction::NextPage, SelectAction::Move},
    {QKeySequence::MoveToPreviousPage, MoveAction::PreviousPage, SelectAction::Move},
    {QKeySequence::MoveToStartOfLine, MoveAction::StartOfLine, SelectAction::Move},
    {QKeySequence::MoveToEndOfLine, MoveAction::EndOfLine, SelectAction::Move},
    {QKeySequence::MoveToStartOfDocument, MoveAction::StartOfDocument, SelectAction::Move},
    {QKeySequence::MoveToEndOfDocument, MoveAction::EndOfDocument, SelectAction::Move},
    {QKeySequence::SelectNextChar, MoveAction::NextChar, SelectAction::Extend},
    {QKeySequence::SelectPreviousChar, MoveAction::PreviousChar, SelectAction::Extend},
    {QKeySequence::SelectNextLine, MoveAction::NextLine, SelectAction::Extend},
    {QKeySequence::SelectPreviousLine, MoveAction::PreviousLine, SelectAction::Extend},
    {QKeySequence::SelectNextPage, MoveAction::NextPage, SelectAction::Extend},
    {QKeySequence::SelectPreviousPage, MoveAction::PreviousPage, SelectAction::Extend},
    {QKeySequence::SelectStartOfLine, MoveAction::StartOfLine, SelectAction::Extend},
    {QKeySequence::SelectEndOfLine, MoveAction::EndOfLine, SelectAction::Extend},
    {QKeySequence::SelectStartOfDocument, MoveAction::StartOfDocument, SelectAction::Extend},
    {QKeySequence::SelectEndOfDocument, MoveAction::EndOfDocument, SelectAction::Extend},
};

} // namespace

bool KeyNavigator::moveForKey(const QKeyEvent *event, MoveAction *move, SelectAction *select)
{
    for (const KeyMove &k : kKeyMoves) {
        if (event->matches(k.key)) {
            *move = k.move;
            *select = k.select;
            return true;
        }
    }
    // Without a match the two outputs are left unwritten, so they may be read only after a true
    // result.
    return false;
}

void KeyNavigator::afterMove(bool changed, bool setMode)
{
    // The mode is set even when the move changed nothing, for example at the end of the data; only
    // the host's update depends on a change.
    if (setMode)
        m_editor.setSelectMode(1);
    if (changed)
        host().updateSelection(true);
}

void KeyNavigator::moveCursor(MoveAction move, SelectAction select)
{
    if (!ready())
        return;
    // A named local, so it lasts until the function returns, through the early page scrolls and
    // the scrolling at the end.
    AvailabilityHold hold(m_editor);
    // Page moves that extend do not take the two early returns; they go on to the selection with
    // the page size in bytes.
    const bool extend = select == SelectAction::Extend;
    // Page Up and Page Down only scroll; the caret stays where it is.
    if (!extend && move == MoveAction::NextPage)
        return host().scrollPageDown();
    if (!extend && move == MoveAction::PreviousPage)
        return host().scrollPageUp();
    const bool changed = selections().move(move, select, host().bytesPerPage());
    // A move to an end of the document leaves the selection mode as it was
    // and scrolls there.
    const bool toAnEnd = !extend && (move == MoveAction::StartOfDocument || move == MoveAction::EndOfDocument);
    // The selection is updated before the scroll to an end, so that scroll comes last. It does not
    // depend on `changed`: a move to the start with the caret already there still scrolls to the
    // top. Extending to an end counts as an ordinary move here: it sets the mode and skips the
    // scroll below.
    afterMove(changed, !toAnEnd);
    if (toAnEnd && move == MoveAction::StartOfDocument)
        host().scrollToBeginningOfDocument();
    else if (toAnEnd)
        host().scrollToEndOfDocument();
}

} // namespace vx
