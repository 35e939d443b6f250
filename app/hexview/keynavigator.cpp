#include "hexview/keynavigator.h"

#include <QKeyEvent>

namespace vx {

namespace {

struct KeyMove {
    QKeySequence::StandardKey key;
    MoveAction move;
    SelectAction select;
};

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
    return false;
}



void KeyNavigator::afterMove(bool changed, bool setMode)
{
    if (setMode)
        m_editor.setSelectMode(1);
    if (changed)
        host().updateSelection(true);
}

void KeyNavigator::moveCursor(MoveAction move, SelectAction select)
{
    if (!m_editor.ready())
        return;
    AvailabilityHold hold(m_editor);
    SelectionController &c = selections();
    const bool extend = select == SelectAction::Extend;
    const qint64 page = qMax<qint64>(1, host().bytesPerPage());
    switch (move) {
    case MoveAction::NextChar:
        return afterMove(extend ? c.moveForwardAndModifySelection() : c.moveForward(1, false));
    case MoveAction::PreviousChar:
        return afterMove(extend ? c.moveBackwardAndModifySelection() : c.moveBackward(false));
    case MoveAction::NextLine:
        return afterMove(extend ? c.moveDownAndModifySelection() : c.moveDown());
    case MoveAction::PreviousLine:
        return afterMove(extend ? c.moveUpAndModifySelection() : c.moveUp());
    case MoveAction::StartOfLine:
        return afterMove(extend ? c.moveToBeginningOfLineAndModifySelection() : c.moveToBeginningOfLine());
    case MoveAction::EndOfLine:
        return afterMove(extend ? c.moveToEndOfLineAndModifySelection() : c.moveToEndOfLine());
    case MoveAction::NextPage:
        // Page Down only scrolls; the caret stays where it is.
        if (extend)
            return afterMove(c.pageDownAndModifySelection(page));
        return host().scrollPageDown();
    case MoveAction::PreviousPage:
        if (extend)
            return afterMove(c.pageUpAndModifySelection(page));
        return host().scrollPageUp();
    case MoveAction::StartOfDocument:
        if (extend)
            return afterMove(c.moveToBeginningOfDocumentAndModifySelection());
        afterMove(c.moveToBeginningOfDocument(), false);
        return host().scrollToBeginningOfDocument();
    case MoveAction::EndOfDocument:
        if (extend)
            return afterMove(c.moveToEndOfDocumentAndModifySelection());
        afterMove(c.moveToEndOfDocument(), false);
        return host().scrollToEndOfDocument();
    }
}

} // namespace vx
