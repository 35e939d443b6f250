/*
 * Keeps the selections and the caret of a document and turns key, mouse and undo steps into
 * changes of them. In insert mode the caret is a gap between bytes, up to the file length, and
 * there may be no selection; otherwise a one-byte selection acts as the caret. Plain moves end in
 * gotoPosition, while extending moves change m_selectionInProgress and finish with
 * notifyCaretObserver. m_movingEnd remembers which edge follows the keys: 1 the first, 2 the last,
 * 0 not yet decided. For undo, a state is taken before a change and registerStateForRedo is called
 * after it.
 */
#include "selection/selectioncontroller.h"

#include "platform/systemlog.h"
#include "selection/caretobserver.h"
#include "undo/undomanager.h"

#include <algorithm>

namespace vx {

SelectionController::SelectionController(QObject *parent) : QObject(parent) {}

SelectionController::~SelectionController()
{
    // The selections are also QObject children; deleting them here detaches them from this parent,
    // so they are not deleted twice.
    qDeleteAll(m_selections);
}

// ---- queries ---------------------------------------------------------------

qint64 SelectionController::firstSelectedByte() const
{
    // This is the earliest added selection, not the lowest in the file, as the list is in order of
    // adding. 0 is also the answer when there is none.
    return m_selections.isEmpty() ? 0 : m_selections.first()->firstByte();
}

qint64 SelectionController::lastSelectedByte() const
{
    return m_selections.isEmpty() ? 0 : m_selections.last()->lastByte();
}

qint64 SelectionController::totalLength() const
{
    // Bytes covered by overlapping selections count once for each of them.
    qint64 sum = 0;
    for (const Selection *s : m_selections)
        sum += s->length();
    return sum;
}

bool SelectionController::byteWithinSelection(qint64 p) const
{
    return selectionForPosition(p) != nullptr;
}

Selection *SelectionController::selectionForPosition(qint64 p) const
{
    // Where selections overlap, the one added earliest wins.
    for (Selection *s : m_selections)
        if (s->firstByte() <= p && p <= s->lastByte())
            return s;
    return nullptr;
}

QList<ByteRange> SelectionController::ranges() const
{
    QList<ByteRange> out;
    out.reserve(m_selections.size());
    for (const Selection *s : m_selections)
        out << s->range();
    return out;
}

// Clamps to an existing byte, not to a caret gap: in a file of 100 bytes, 100 becomes 99.
qint64 SelectionController::validatedPosition(qint64 p) const
{
    if (p < 0)
        return 0;
    if (p >= m_fileLength)
        return m_fileLength - 1;
    return p;
}

qint64 SelectionController::firstByteInLineForByte(qint64 b) const
{
    // Integer division drops the column: with 16 bytes per line, byte 37 gives 16 * 2 = 32. The
    // line width must not be 0.
    return qint64(m_bytesPerLine) * (b / m_bytesPerLine);
}

qint64 SelectionController::lastByteInLineForByte(qint64 b) const
{
    // The last line may be short: with 40 bytes and 16 per line, byte 37 gives 39, not 47.
    return qMin(firstByteInLineForByte(b) + m_bytesPerLine - 1, m_fileLength - 1);
}

// ---- basic changes -----------------------------------------------------------

void SelectionController::startSelectionChange()
{
    // Calls may nest. While the count is above 0, addSelection emits no signals and setFileLength
    // only stores the length.
    ++m_selectionChangesInProgress;
}

void SelectionController::endSelectionChange()
{
    // A surplus call is ignored. Ending a change emits nothing, so the caller must follow with
    // updateSelections, as undoSelection does.
    if (m_selectionChangesInProgress > 0)
        --m_selectionChangesInProgress;
}

Selection *SelectionController::newSelection()
{
    // The selection is owned from the start, but it joins the list only through addSelection.
    return new Selection(m_observer, this);
}

void SelectionController::addSelection(Selection *selection)
{
    selection->setParent(this);
    if (!selectionChangeInProgress()) {
        // The first signal must precede the append, so that its receivers still find the old list.
        Q_EMIT selectionsAboutToChange();
        m_selections.append(selection);
        m_selectionInProgress = selection;
        Q_EMIT selectionsChanged();
        Q_EMIT visibleSelectionsChanged();
        return;
    }
    m_selections.append(selection);
    m_selectionInProgress = selection;
    m_listChangedQuietly = true;
}

void SelectionController::removeAllSelections(bool notify)
{
    // The caret falls back to the start of the selection in progress: removing 10..20 leaves it at
    // 10. A caller that wants another position must set it afterwards.
    if (m_selectionInProgress)
        m_cursorPos = m_selectionInProgress->firstByte();
    if (!m_selections.isEmpty()) {
        if (notify)
            Q_EMIT selectionsAboutToChange();
        // The list is emptied before the deletes, so nothing that runs during them can find a
        // freed selection in it.
        const QList<Selection *> gone = m_selections;
        m_selections.clear();
        m_selectionInProgress = nullptr;
        qDeleteAll(gone);
        if (notify) {
            Q_EMIT selectionsChanged();
            Q_EMIT visibleSelectionsChanged();
            Q_EMIT selectionChange();
        } else if (selectionChangeInProgress()) {
            m_listChangedQuietly = true;
        }
    }
    m_selectionInProgress = nullptr;
}

void SelectionController::ensureAtLeastOneSelection()
{
    // An empty file gets no selection, which is why callers check m_selectionInProgress again
    // afterwards.
    if (!m_selections.isEmpty() || m_fileLength <= 0)
        return;
    Selection *s = newSelection();
    addSelection(s);
    // In insert mode the caret may stand after the last byte; the selection
    // starts with the last byte then, never with one beyond the file.
    if (m_cursorPos >= m_fileLength)
        m_cursorPos = m_fileLength - 1;
    s->setStartAndEnd(m_cursorPos);
    if (m_observer)
        m_observer->hideCaret();
    notifyCaretObserver(s);
}

void SelectionController::ensureOnlyOneSelection()
{
    if (m_selections.isEmpty()) {
        ensureAtLeastOneSelection();
        return;
    }
    if (m_selections.size() > 1) {
        Q_EMIT selectionsAboutToChange();
        // The earliest added selection is kept, even if another one was in progress.
        const QList<Selection *> rest = m_selections.mid(1);
        m_selections.resize(1);
        qDeleteAll(rest);
        Q_EMIT selectionsChanged();
        Q_EMIT visibleSelectionsChanged();
    }
    m_selectionInProgress = m_selections.first();
}

// Only the selection in progress moves; others stay as they are. gotoPosition removes them
// beforehand when there are several.
void SelectionController::selectPosition(qint64 p)
{
    ensureAtLeastOneSelection();
    if (!m_selectionInProgress)
        return;
    m_selectionInProgress->setStartAndEnd(p);
    notifyCaretObserver(m_selectionInProgress);
}

void SelectionController::notifyCaretObserver(Selection *selection)
{
    if (!selection)
        return;
    if (m_observer) {
        // Reports the end, not the last byte, so the display follows the moving edge: a selection
        // from 20 back to 10 reports 10.
        m_observer->updateForPosition(selection->end());
        m_observer->updateContentOfSelection(selection);
    }
    Q_EMIT selectionChange();
}

// Announces a list that was changed without signals; all four are emitted after the fact, in the
// order the other changes use.
void SelectionController::updateSelections()
{
    m_listChangedQuietly = false;
    Q_EMIT selectionsAboutToChange();
    Q_EMIT selectionsChanged();
    Q_EMIT visibleSelectionsChanged();
    Q_EMIT selectionChange();
}

void SelectionController::setFileLength(qint64 length)
{
    m_fileLength = length;
    if (selectionChangeInProgress())
        return;
    // Must come before the clamp below, whose upper bound would be -1 for an empty file outside
    // insert mode, and std::clamp needs its low bound not above the high one.
    if (length <= 0) {
        removeAllSelections();
        m_cursorPos = 0;
        return;
    }
    // A file that became shorter (Revert after another program cut it)
    // keeps no caret beyond its end: moves and typing start from the caret.
    m_cursorPos = std::clamp<qint64>(m_cursorPos, 0, m_insertMode ? length : length - 1);
    bool changed = false;
    for (Selection *s : std::as_const(m_selections)) {
        if (s->lastByte() < length)
            continue;
        changed = true;
        // With a new length of 100, a selection from 90 to 120 is cut to 90..99, while one that
        // starts at 120 or later shrinks to byte 99.
        if (s->start() < length)
            s->setEnd(length - 1, false);
        else
            s->setStartAndEnd(length - 1);
    }
    if (changed)
        updateSelections();
}

void SelectionController::setInsertMode(bool insert)
{
    if (insert == m_insertMode)
        return;
    if (insert) {
        // A single selected byte is only the caret of the other mode, so it becomes a real caret
        // in front of that byte. A longer selection stays.
        if (totalLength() == 1) {
            m_cursorPos = firstSelectedByte();
            removeAllSelections();
        }
    } else {
        if (m_fileLength <= 0)
            return; // an empty file has no byte to stand on: stays in insert mode
        // A caret after the last byte, say 100 in a file of 100 bytes, has no byte there and steps
        // back to 99.
        m_cursorPos = qMin(m_cursorPos, m_fileLength - 1);
        // Set before selectPosition, so its signals go out with the new mode already in place.
        m_insertMode = false;
        if (m_selections.isEmpty())
            selectPosition(m_cursorPos);
    }
    m_insertMode = insert;
    Q_EMIT insertModeChanged(insert);
}

// ---- caret moves -----------------------------------------------------------------

bool SelectionController::gotoPosition(qint64 p)
{
    // A plain move ends any extension, so the next extending step chooses its edge anew.
    m_movingEnd = 0;
    bool changed;
    // Insert mode drops the selection for a bare caret, and several selections collapse to one. In
    // both cases the move counts as a change even if the caret stays where it was.
    if (m_insertMode || m_selections.size() > 1) {
        removeAllSelections();
        changed = true;
    } else {
        changed = totalLength() > 1;
    }
    if (p < 0)
        p = 0;
    // In a file of 100 bytes the highest position is 100 in insert mode and 99 otherwise.
    if (m_insertMode)
        p = qMin(p, m_fileLength);
    else if (m_fileLength > 0)
        p = qMin(p, m_fileLength - 1);
    if (p != m_cursorPos) {
        // Stored before selectPosition, which may have to create a selection and does so at the
        // caret.
        m_cursorPos = p;
        changed = true;
    }
    if (!m_insertMode)
        selectPosition(p);
    if (changed) {
        // Without a selection nobody has reported the move yet; in the other mode selectPosition
        // has already done so through notifyCaretObserver.
        if (m_insertMode) {
            if (m_observer)
                m_observer->caretPosChanged(p);
            Q_EMIT selectionChange();
        }
        if (m_observer)
            m_observer->ensurePosVisible(p);
    }
    if (m_observer)
        m_observer->updateForPosition(p);
    return changed;
}

namespace {
// Lets moves see that the caret byte is already at the target and return false. A null selection
// gives false.
bool isOneByteAt(const Selection *s, qint64 p)
{
    return s && s->length() == 1 && s->firstByte() == p;
}
} // namespace

bool SelectionController::moveForward(qint64 n, bool)
{
    m_movingEnd = 0;
    const Selection *s = m_selectionInProgress ? m_selectionInProgress.data() : firstSelection();
    qint64 target;
    if (!s) {
        target = m_cursorPos + n;
    } else {
        if (s->firstByte() == m_fileLength - 1 && s->lastByte() == m_fileLength - 1)
            return false;
        // A longer selection collapses onto its last byte: 10..20 goes to 20, or in insert mode to
        // 21, the gap behind it. A single byte 10 goes to 11. The count n is used only when there
        // is no selection.
        target = (s->length() == 1 || m_insertMode) ? s->lastByte() + 1 : s->lastByte();
    }
    gotoPosition(target);
    return true;
}

bool SelectionController::moveBackward()
{
    m_movingEnd = 0;
    const Selection *s = m_selectionInProgress ? m_selectionInProgress.data() : firstSelection();
    qint64 target;
    if (!s) {
        target = m_cursorPos - 1;
    } else {
        if (s->firstByte() == 0 && s->lastByte() == 0)
            return false;
        // 10..20 collapses to 10. A single byte 10 goes to 9, but in insert mode the caret lands
        // at 10, the gap before it.
        target = (s->length() > 1 || m_insertMode) ? s->firstByte() : s->firstByte() - 1;
    }
    gotoPosition(target);
    return true;
}

qint64 SelectionController::moveDownNewPosition() const
{
    const qint64 bpl = m_bytesPerLine;
    if (m_insertMode)
        return qMin(m_cursorPos % bpl + bpl * (m_cursorPos / bpl + 1), m_fileLength);
    const Selection *s = m_selectionInProgress ? m_selectionInProgress.data() : firstSelection();
    const qint64 first = s ? s->firstByte() : m_cursorPos;
    const qint64 last = s ? s->lastByte() : m_cursorPos;
    // Takes the column of the first byte and the line below the last one: with 16 bytes per line,
    // 5..40 gives 5 + 16 * (2 + 1) = 53. A shorter file stops the move at its last byte.
    return qMin(first % bpl + bpl * (last / bpl + 1), m_fileLength - 1);
}

bool SelectionController::moveDown()
{
    m_movingEnd = 0;
    const qint64 target = moveDownNewPosition();
    if (isOneByteAt(m_selectionInProgress, target))
        return false;
    gotoPosition(target);
    return true;
}

bool SelectionController::moveUp()
{
    m_movingEnd = 0;
    const Selection *s = m_selectionInProgress ? m_selectionInProgress.data() : firstSelection();
    qint64 target;
    if (s) {
        if (s->firstByte() == 0 && s->lastByte() == 0)
            return false;
        // May be negative on the first line; gotoPosition makes that 0, so byte 5 goes to byte 0.
        // A bare caret on that line does not move at all.
        target = s->firstByte() - m_bytesPerLine;
    } else {
        if (m_cursorPos < m_bytesPerLine)
            return false;
        target = m_cursorPos - m_bytesPerLine;
    }
    gotoPosition(target);
    return true;
}

bool SelectionController::moveToLineEdge(bool end)
{
    m_movingEnd = 0;
    const Selection *s = m_selectionInProgress ? m_selectionInProgress.data() : firstSelection();
    // Both edges refer to the line of the first byte: with 16 bytes per line, 10..40 goes to 0 or
    // 15.
    const qint64 from = s ? s->firstByte() : m_cursorPos;
    const qint64 target = end ? lastByteInLineForByte(from) : firstByteInLineForByte(from);
    if (isOneByteAt(s, target))
        return false;
    gotoPosition(target);
    return true;
}

bool SelectionController::moveToBeginningOfDocument()
{
    m_movingEnd = 0;
    if (isOneByteAt(m_selectionInProgress, 0))
        return false;
    gotoPosition(0);
    return true;
}

bool SelectionController::moveToEndOfDocument()
{
    m_movingEnd = 0;
    const qint64 target = m_insertMode ? m_fileLength : m_fileLength - 1;
    if (isOneByteAt(m_selectionInProgress, m_fileLength - 1))
        return false;
    gotoPosition(target);
    return true;
}

// ---- moves that change the selection ------------------------------------------------

Selection *SelectionController::selectionToExtend(bool hadSelection, bool *firstStepOnly)
{
    ensureAtLeastOneSelection();
    Selection *s = m_selectionInProgress;
    // In insert mode the first step from no selection selects the byte at
    // the caret (the selection just made), and that is the whole step.
    *firstStepOnly = s != nullptr && !hadSelection && m_insertMode;
    if (*firstStepOnly)
        notifyCaretObserver(s);
    return s;
}

bool SelectionController::moveForwardAndModifySelection()
{
    // Must be read before selectionToExtend, which creates a selection if there is none.
    const bool hadSelection = !m_selections.isEmpty();
    if (!hadSelection && m_insertMode && m_cursorPos >= m_fileLength)
        return false; // no byte after the caret to select
    bool firstStepOnly = false;
    Selection *s = selectionToExtend(hadSelection, &firstStepOnly);
    if (!s || firstStepOnly)
        return s != nullptr;
    const qint64 first = s->firstByte(), last = s->lastByte();
    // The first edge is the one that moves, so the selection shrinks from the left: 10..20 becomes
    // 11..20, anchored at 20.
    if (m_movingEnd == 1) {
        s->setStartAndEnd(last, first + 1, true);
    } else {
        const qint64 newLast = validatedPosition(last + 1);
        if (newLast == last)
            return false;
        s->setStartAndEnd(first, newLast, true);
    }
    // Down to one byte, either edge may move next. In insert mode the selection disappears
    // instead, and the early return is needed because s has been deleted.
    if (s->firstByte() == s->lastByte()) {
        m_movingEnd = 0;
        if (m_insertMode) {
            removeAllSelections();
            return true;
        }
    } else if (m_movingEnd == 0) {
        m_movingEnd = 2;
    }
    notifyCaretObserver(s);
    return true;
}

bool SelectionController::moveBackwardAndModifySelection()
{
    const bool hadSelection = !m_selections.isEmpty();
    // Selects the byte before the caret: with the caret at 10, it steps to 9 and byte 9 is
    // selected.
    if (!hadSelection && m_insertMode)
        m_cursorPos = qMax<qint64>(0, m_cursorPos - 1);
    bool firstStepOnly = false;
    Selection *s = selectionToExtend(hadSelection, &firstStepOnly);
    if (!s || firstStepOnly)
        return s != nullptr;
    const qint64 first = s->firstByte(), last = s->lastByte();
    if (m_movingEnd == 2) {
        s->setStartAndEnd(first, last - 1, true);
    } else {
        const qint64 newFirst = validatedPosition(first - 1);
        if (newFirst == first)
            return false;
        // The last byte becomes the anchor: 10..20 is stored as start 20, end 9.
        s->setStartAndEnd(last, newFirst, true);
    }
    // Unlike the forward step, a selection shrunk to one byte is kept in insert mode too.
    if (s->firstByte() == s->lastByte())
        m_movingEnd = 0;
    else if (m_movingEnd == 0)
        m_movingEnd = 1;
    notifyCaretObserver(s);
    return true;
}

// Moves the active edge by `step` bytes, a line or a page. The first two cases grow the selection,
// the rest shrink it and may carry the edge past its anchor.
bool SelectionController::moveVertically(qint64 step, bool up)
{
    ensureAtLeastOneSelection();
    Selection *s = m_selectionInProgress;
    if (!s)
        return false;
    if (m_movingEnd == 0)
        m_movingEnd = up ? 1 : 2;
    const qint64 first = s->firstByte(), last = s->lastByte(), length = s->length();
    bool changed;
    if (up && m_movingEnd == 1) {
        changed = s->setStartAndEnd(last, validatedPosition(first - step), true);
    } else if (!up && m_movingEnd == 2) {
        changed = s->setStartAndEnd(first, validatedPosition(last + step), true);
    } else if (length == step + 1) {
        // The moving edge lands exactly on the anchor: with step 16, 10..26 moved up leaves byte
        // 10 alone.
        changed = s->setStartAndEnd(up ? first : last);
        m_movingEnd = 0;
    } else if (length < step) {
        // The edge jumps over the anchor and the other edge becomes the moving one: with step 16,
        // 30..35 moved up becomes 19..30, anchored at 30.
        if (up) {
            changed = s->setStartAndEnd(first, validatedPosition(last - step), true);
            m_movingEnd = 1;
        } else {
            changed = s->setStartAndEnd(last, validatedPosition(first + step), true);
            m_movingEnd = 2;
        }
    } else if (up) {
        // The selection only gets shorter: with step 16, 10..40 moved up becomes 10..24.
        changed = s->setStartAndEnd(first, last - step, true);
    } else {
        changed = s->setStartAndEnd(last, first + step, true);
    }
    notifyCaretObserver(s);
    return changed;
}


bool SelectionController::moveEdgeAndModifySelection(bool firstEdge, const std::function<qint64(const Selection *)> &target)
{
    ensureAtLeastOneSelection();
    Selection *s = m_selectionInProgress;
    if (!s)
        return false;
    // Computed only now, so the callback gets a selection that was perhaps just created.
    const qint64 to = target(s);
    if (to == (firstEdge ? s->firstByte() : s->lastByte()))
        return false;
    // Anchored at the other edge.
    s->setStartAndEnd(firstEdge ? s->lastByte() : s->firstByte(), to, true);
    notifyCaretObserver(s);
    return true;
}

bool SelectionController::moveLineEdgeAndModifySelection(bool firstEdge)
{
    const bool moved = moveEdgeAndModifySelection(firstEdge, [this, firstEdge](const Selection *s) {
        return firstEdge ? firstByteInLineForByte(s->firstByte()) : lastByteInLineForByte(s->lastByte());
    });
    // A move that changes nothing leaves the choice of the moving edge alone.
    if (moved)
        m_movingEnd = firstEdge ? 1 : 2;
    return moved;
}

bool SelectionController::moveToBeginningOfDocumentAndModifySelection()
{
    m_movingEnd = 1;
    return moveEdgeAndModifySelection(true, [](const Selection *) { return qint64(0); });
}

bool SelectionController::moveToEndOfDocumentAndModifySelection()
{
    m_movingEnd = 2;
    return moveEdgeAndModifySelection(false, [this](const Selection *) { return m_fileLength - 1; });
}

bool SelectionController::move(MoveAction where, SelectAction select, qint64 pageStep)
{
    const bool extend = select == SelectAction::Extend;
    // A page step of 0 or less counts as one byte, so the extending moves have a real step.
    const qint64 page = qMax<qint64>(1, pageStep);
    switch (where) {
    case MoveAction::NextChar:
        return extend ? moveForwardAndModifySelection() : moveForward(1, false);
    case MoveAction::PreviousChar:
        return extend ? moveBackwardAndModifySelection() : moveBackward();
    case MoveAction::NextLine:
        return extend ? moveVertically(m_bytesPerLine, false) : moveDown();
    case MoveAction::PreviousLine:
        return extend ? moveVertically(m_bytesPerLine, true) : moveUp();
    case MoveAction::NextPage:
        // Pages are handled only when extending; a plain page move returns false and changes
        // nothing.
        return extend && moveVertically(page, false);
    case MoveAction::PreviousPage:
        return extend && moveVertically(page, true);
    case MoveAction::StartOfLine:
        return extend ? moveLineEdgeAndModifySelection(true) : moveToLineEdge(false);
    case MoveAction::EndOfLine:
        return extend ? moveLineEdgeAndModifySelection(false) : moveToLineEdge(true);
    case MoveAction::StartOfDocument:
        return extend ? moveToBeginningOfDocumentAndModifySelection() : moveToBeginningOfDocument();
    case MoveAction::EndOfDocument:
        return extend ? moveToEndOfDocumentAndModifySelection() : moveToEndOfDocument();
    }
    return false;
}

bool SelectionController::selectAll()
{
    m_movingEnd = 0;
    ensureOnlyOneSelection();
    Selection *s = m_selectionInProgress;
    if (!s)
        return false;
    // False means the remaining selection already covered the file; others may still have been
    // dropped above.
    if (s->firstByte() == 0 && s->lastByte() == m_fileLength - 1)
        return false;
    s->setStartAndEnd(0, m_fileLength - 1, true);
    notifyCaretObserver(s);
    return true;
}

// ---- mouse -------------------------------------------------------------------------

void SelectionController::mouseDownAtPosition(qint64 p, bool shiftPressed)
{
    m_movingEnd = 0;
    if (!shiftPressed) {
        gotoPosition(p);
    } else if (!m_insertMode || m_selectionInProgress) {
        ensureAtLeastOneSelection();
        // A click after the last byte is a caret gap, not a byte, so the extension stops at the
        // last byte.
        if (m_fileLength > 0 && p >= m_fileLength)
            p = m_fileLength - 1;
        if (m_selectionInProgress) {
            extendSelectionToPosition(p);
            notifyCaretObserver(m_selectionInProgress);
        }
    } else if (p != m_cursorPos) {
        Selection *s = newSelection();
        addSelection(s);
        // Both positions are gaps between bytes, hence the - 1: with the caret at 10, a click at 5
        // selects 5..9 and a click at 15 selects 10..14.
        if (p < m_cursorPos)
            s->setStartAndEnd(m_cursorPos - 1, p, true);
        else
            s->setStartAndEnd(m_cursorPos, p - 1, true);
        notifyCaretObserver(s);
    }
    // Comes after the notification, which reported the selection's end, so the clicked position is
    // the one reported last.
    if (m_observer)
        m_observer->updateForPosition(p);
}

void SelectionController::extendSelectionToPosition(qint64 p)
{
    Selection *s = m_selectionInProgress;
    if (!s)
        return;
    qint64 anchor;
    // The edge nearer to p moves: for 10..20 with middle 15, p = 12 gives 12..20, and p = 15 gives
    // 10..15.
    if (p < s->middleByte()) {
        anchor = s->lastByte();
        m_movingEnd = 1;
    } else {
        anchor = s->firstByte();
        m_movingEnd = 2;
    }
    s->setStartAndEnd(anchor, p, true);
}

void SelectionController::mouseDraggedToPosition(qint64 p)
{
    Selection *s = m_selectionInProgress;
    if (!s) {
        if (p == m_cursorPos) {
            if (m_observer)
                m_observer->updateForPosition(p);
            return;
        }
        s = newSelection();
        addSelection(s);
        // From a caret at 10, dragging to 5 selects 5..9 and dragging to 15 selects 10..14.
        if (p < m_cursorPos) {
            s->setStartAndEnd(m_cursorPos - 1, p, true);
            m_movingEnd = 1;
        } else {
            s->setStartAndEnd(m_cursorPos, p - 1, true);
            m_movingEnd = 2;
        }
    } else if (m_insertMode) {
        if (p == m_cursorPos) {
            // This deletes s, so the function must return without using it again.
            gotoPosition(p); // back at the caret: the selection collapses
            return;
        }
        // The caret lies between two bytes, so the anchor byte depends on the side. With the caret
        // at 10, a left drag is anchored at 9; crossing to 14 moves the anchor to 10 and selects
        // 10..13. The old m_movingEnd has to be read before it is replaced.
        qint64 start = s->start();
        if (p > start) {
            if (m_movingEnd == 1)
                start += 1; // the anchor was taken from the caret's left side
            m_movingEnd = 2;
            s->setStartAndEnd(start, p - 1, true);
        } else {
            if (m_movingEnd == 2)
                start -= 1;
            m_movingEnd = 1;
            s->setStartAndEnd(start, p, true);
        }
    } else {
        // Here the pressed byte itself is the anchor and belongs to the selection on both sides,
        // so no shift is needed.
        s->setEnd(p);
    }
    notifyCaretObserver(s);
    if (m_observer)
        m_observer->updateForPosition(p);
}

// ---- undo of the selection state ---------------------------------------------------------

std::shared_ptr<UndoOperation> SelectionController::undoOperationForCurrentState() const
{
    // One selected byte, or none in progress, is stored as a plain position; anything else as the
    // full list.
    if (m_selectionInProgress && totalLength() != 1) {
        auto op = std::make_shared<SelectionUndoOperation>();
        for (int i = 0; i < m_selections.size(); ++i) {
            // Start and end are kept unsorted, so an undo also restores the direction of each
            // selection.
            op->selections << SelectionUndoOperation::Range{m_selections[i]->start(), m_selections[i]->end()};
            if (m_selections[i] == m_selectionInProgress)
                op->selectionInProgress = i;
        }
        return op;
    }
    const qint64 p = m_selectionInProgress ? m_selectionInProgress->firstByte() : m_cursorPos;
    return std::make_shared<SetCurrentPosUndoOperation>(quint64(p));
}

void SelectionController::registerUndoOperation(const std::shared_ptr<UndoOperation> &operation)
{
    if (!m_undoManager || !operation)
        return;
    // The action owns both halves of the pair; the operations only point
    // at each other.
    QPointer<SelectionController> self(this);
    // redoOperation is a weak link, so the action captures the locked partner to keep it alive,
    // although its body never uses it.
    m_undoManager->registerUndo([self, operation, partner = operation->redoOperation.lock()] {
        if (self)
            self->performUndo(operation);
    });
}

void SelectionController::performUndo(const std::shared_ptr<UndoOperation> &operation)
{
    // The selector must match the real type of the operation, as both handlers use a static_cast
    // on the strength of it.
    switch (operation->undoSelector()) {
    case UndoOperation::Selector::UndoSelection:
        undoSelection(operation);
        break;
    case UndoOperation::Selector::UndoSetPosition:
        undoSetPosition(operation);
        break;
    default:
        break;
    }
}

void SelectionController::registerStateForUndo(bool registerNow)
{
    // A leftover operation means an earlier change was never closed by registerStateForRedo. It is
    // logged and then replaced.
    if (m_lastUndoOperation)
        SystemLog::write(
            QStringLiteral("No redo operation for undo operation %1").arg(m_lastUndoOperation->description()));
    m_lastUndoOperation = undoOperationForCurrentState();
    if (registerNow)
        registerUndoOperation(m_lastUndoOperation);
    // Remembered so that registerStateForRedo does not register the same operation a second time.
    m_undoOperationRegistered = registerNow;
}

void SelectionController::registerPositionChangeForUndo(qint64 p)
{
    // Stores the given position instead of the present state; it reaches the undo manager only
    // through registerStateForRedo.
    m_lastUndoOperation = std::make_shared<SetCurrentPosUndoOperation>(quint64(p));
    m_undoOperationRegistered = false;
}

void SelectionController::registerStateForRedo()
{
    std::shared_ptr<UndoOperation> current = undoOperationForCurrentState();
    if (m_lastUndoOperation) {
        // The links must exist before registerUndoOperation below, which locks redoOperation when
        // it builds the action. An operation registered early was captured without its partner, so
        // partnerKeeper is given it here.
        current->redoOperation = m_lastUndoOperation;
        m_lastUndoOperation->redoOperation = current;
        m_lastUndoOperation->partnerKeeper = current;
        if (!m_undoOperationRegistered)
            registerUndoOperation(m_lastUndoOperation);
        m_lastUndoOperation.reset();
    }
    m_undoOperationRegistered = false;
}

void SelectionController::registerRedoPartner(const std::shared_ptr<UndoOperation> &operation)
{
    // Both halves point at each other, so each performed step registers its opposite and undo and
    // redo can alternate.
    if (auto partner = operation->redoOperation.lock())
        registerUndoOperation(partner);
    else
        SystemLog::write(QStringLiteral("No redo operation stored"));
}

void SelectionController::undoSelection(const std::shared_ptr<UndoOperation> &operation)
{
    auto *op = static_cast<SelectionUndoOperation *>(operation.get());
    removeAllSelections();
    // Begun after the removal, which still sends its own signals; the additions stay quiet and are
    // announced once by updateSelections.
    startSelectionChange();
    Selection *inProgress = nullptr;
    for (int i = 0; i < op->selections.size(); ++i) {
        Selection *s = newSelection();
        s->setStartAndEnd(op->selections[i].start, op->selections[i].end, false);
        addSelection(s);
        if (i == op->selectionInProgress)
            inProgress = s;
    }
    endSelectionChange();
    // Each addSelection made its own selection the current one, so the recorded one is put back
    // after the loop.
    m_selectionInProgress = inProgress;
    updateSelections();
    // In insert mode the caret is displayed only while no selection is in progress.
    if (m_insertMode && m_observer) {
        if (m_selectionInProgress)
            m_observer->hideCaret();
        else
            m_observer->showCaret();
    }
    registerRedoPartner(operation);
}

void SelectionController::undoSetPosition(const std::shared_ptr<UndoOperation> &operation)
{
    auto *op = static_cast<SetCurrentPosUndoOperation *>(operation.get());
    // gotoPosition limits the stored position to the present length, in case the file has become
    // shorter since.
    gotoPosition(qint64(op->Position));
    registerRedoPartner(operation);
}

} // namespace vx
