/*
 * Turns keys, input method events, menu actions and context menu choices into caret moves, byte
 * edits and clipboard commands. Moves, typed digits, typed characters and the clipboard go to four
 * helper objects made with the editor, while deletions are carried out here. The caret and
 * selections live in the selection controller, the bytes in the core's array, and the host does
 * the drawing, scrolling and beeping. A deletion tests ready, opens a CommandScope and inside it
 * an EditScope, registers the state for undo and only then changes bytes. What can be copied,
 * pasted or deleted is cached and announced by signals when it differs from the last answer.
 */
#include "hexview/hexeditor.h"

#include "actions/windowactions.h"
#include "document/filewriter.h"

#include "hexview/chareditor.h"
#include "hexview/clipboardcontroller.h"
#include "hexview/editorpart.h"
#include "hexview/keynavigator.h"
#include "hexview/valueeditor.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "text/codepages.h"
#include "text/hextext.h"
#include "undo/undomanager.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <byteview.h>
#include <stringfactory.h>
#include <mem.h>
#include <rc.h>
#include <trace.h>

namespace vx {

// The host may be null; then alerts have no parent window.
HexEditor::HexEditor(HexEditorHost *host, QObject *parent)
    : QObject(parent), m_host(host), m_navigator(std::make_unique<KeyNavigator>(*this)),
      m_values(std::make_unique<ValueEditor>(*this)), m_chars(std::make_unique<CharEditor>(*this)),
      m_clipboard(std::make_unique<ClipboardController>(*this, kPasteboardSizeLimit))
{
    if (m_host != nullptr)
        m_clipboard->clipboard().setAlertParent(m_host->hostWidget());
    connect(this, &HexEditor::editingStateChanged, this, &HexEditor::refreshAvailability);
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &HexEditor::rereadClipboard);
    m_pasteable = m_clipboard->clipboard().pasteboardHasUsableType();
    // Set directly, without a signal, so the first refreshAvailability reports paste only if the
    // clipboard has changed since.
    m_available.paste = m_pasteable;
}

// Stores the answer that canPaste gives until the next call. It runs on each change of the
// clipboard and before a context menu opens.
void HexEditor::rereadClipboard()
{
    m_pasteable = m_clipboard->clipboard().pasteboardHasUsableType();
    refreshAvailability();
}

// The unique_ptr members need the complete helper types to delete them, which the includes above
// provide.
HexEditor::~HexEditor() = default;

HexClipboard *HexEditor::clipboard() const
{
    return &m_clipboard->clipboard();
}

bool HexEditor::editingByte() const
{
    return m_values->editingByte();
}

int HexEditor::firstHexNibble() const
{
    return m_values->firstHexNibble();
}

bool HexEditor::hasMarkedText() const
{
    return m_chars->hasMarkedText();
}

BYTEARRAYRANGE HexEditor::markedRange() const
{
    return m_chars->markedRange();
}

// ---- wiring ----------------------------------------------------------------------

void HexEditor::bindActions(const EditActions &actions)
{
    // Only the address is kept, for isKeyOfCommandThatIsOff, so the actions must live as long as
    // the editor uses them. Call this once per set: a second call would connect again, and one
    // trigger would then toggle insert mode twice.
    m_actions = &actions;
    connect(actions.cut(), &QAction::triggered, this, &HexEditor::cut);
    connect(actions.copy(), &QAction::triggered, this, &HexEditor::copy);
    connect(actions.paste(), &QAction::triggered, this, &HexEditor::paste);
    connect(actions.del(), &QAction::triggered, this, &HexEditor::deleteForward);
    connect(actions.selectAll(), &QAction::triggered, this, &HexEditor::selectAll);
    connect(actions.toggleInsertMode(), &QAction::triggered, this, &HexEditor::toggleInsertMode);
    connect(actions.showSelection(), &QAction::triggered, this, &HexEditor::showSelection);
}

// Worked out at the time of the call, except for paste, so it holds even while refreshAvailability
// is held back and m_available is behind.
EditState HexEditor::editState() const
{
    EditState state;
    state.hasDocument = true;
    state.copyAvailable = canCopy();
    state.pasteAvailable = canPaste();
    state.deleteAvailable = canDelete();
    state.bytesPresent = hasBytes();
    state.insertMode = m_controller != nullptr && m_controller->insertMode();
    state.hasSelection = hasSelection();
    return state;
}

void HexEditor::setSelectionController(SelectionController *controller)
{
    // The connections are cut by their stored handles, so other connections of this editor stay.
    // Without this, the previous controller would go on triggering refreshes after a change.
    for (const QMetaObject::Connection &c : std::as_const(m_controllerConnections))
        disconnect(c);
    m_controllerConnections.clear();
    m_controller = controller;
    if (controller != nullptr) {
        m_controllerConnections << connect(controller, &SelectionController::selectionChange, this,
                                           &HexEditor::refreshAvailability);
        m_controllerConnections << connect(controller, &SelectionController::selectionsChanged, this,
                                           &HexEditor::refreshAvailability);
        m_controllerConnections << connect(controller, &SelectionController::insertModeChanged, this,
                                           &HexEditor::refreshAvailability);
    }
    refreshAvailability();
}

bool HexEditor::hasSelection() const
{
    return m_controller != nullptr && m_controller->count() > 0;
}

// Copying is off while an input method composition is open, even with bytes selected.
bool HexEditor::canCopy() const
{
    return hasSelection() && !hasMarkedText();
}

bool HexEditor::canPaste() const
{
    // The answer of the clipboard's last change: asking the clipboard is a
    // round trip to the display server (and on to the clipboard's owner)
    // per format, too slow for every key that moves the caret or scrolls.
    return m_pasteable;
}

// Without a selection there must be insert mode and a byte at the caret: in a file of 10 bytes a
// caret at 9 allows deletion, one at 10 does not.
bool HexEditor::canDelete() const
{
    return hasSelection() ||
           (m_controller != nullptr && m_controller->insertMode() && m_controller->cursorPos() < fileLength());
}

void HexEditor::refreshAvailability()
{
    // A command's steps pass through states it does not end in.
    if (m_availabilityHolds > 0)
        return;
    const Availability now{canCopy(), canPaste(), canDelete(), hasSelection(), hasBytes()};
    // The new state is stored before any signal goes out, so a slot that leads back here compares
    // with it and does not cause the same signal again.
    const Availability before = std::exchange(m_available, now);
    if (now.copy != before.copy)
        Q_EMIT copyAvailable(now.copy);
    if (now.paste != before.paste)
        Q_EMIT pasteAvailable(now.paste);
    if (now.del != before.del)
        Q_EMIT deleteAvailable(now.del);
    // The signal carries emptiness, the opposite of the cached flag.
    if (now.selection != before.selection)
        Q_EMIT selectionEmptyChanged(!now.selection);
    if (now.bytes != before.bytes)
        Q_EMIT bytesPresentChanged(now.bytes);
}

void HexEditor::byteArrayChanged()
{
    resetIntermediateTextEditingModes(false);
    if (m_controller == nullptr || byteArray() == nullptr)
        return;
    // A document given to the view starts in overwrite mode with the byte
    // at the caret (0 for a new one) selected; an empty file stays in
    // insert mode.
    m_controller->setInsertMode(fileLength() == 0);
    // The caret may still be the one from before the change, so it passes through
    // validatedPosition before the byte is selected. A selection that already exists is kept.
    if (!m_controller->insertMode() && m_controller->count() == 0 && fileLength() > 0)
        m_controller->selectPosition(m_controller->validatedPosition(m_controller->cursorPos()));
    m_host->insertModeChanged(m_controller->insertMode());
    refreshAvailability();
}

void HexEditor::setUndoManager(UndoManager *manager)
{
    for (const QMetaObject::Connection &c : std::as_const(m_undoConnections))
        disconnect(c);
    m_undoConnections.clear();
    // Null just detaches: the old manager's connections are gone and no new ones are made.
    m_undoManager = manager;
    if (manager != nullptr) {
        m_undoConnections << connect(manager, &UndoManager::didUndo, this, &HexEditor::onUndoOrRedo);
        m_undoConnections << connect(manager, &UndoManager::didRedo, this, &HexEditor::onUndoOrRedo);
    }
}

// The gate of the edit commands: after it they use the controller and the array without testing
// them again.
bool HexEditor::ready() const
{
    return m_controller != nullptr && byteArray() != nullptr;
}

// Asked of the core on each call and not cached, so it is right between the steps of an edit too.
// A missing array, a failed query and an empty file all give 0.
qint64 HexEditor::fileLength() const
{
    UINT64 n = 0;
    HBYTEARRAY hArray = byteArray();
    if (hArray == nullptr || ByteArrayQueryLength(hArray, &n) != RC_SUCCESS)
        return 0;
    return qint64(n);
}

// ---- editing state -----------------------------------------------------------------

void HexEditor::setEditingText(bool text)
{
    if (text == m_editingText)
        return;
    m_editingText = text;
    // A byte with only its first digit typed cannot be continued in the other column, so the digit
    // goes with the switch.
    m_values->dropPendingDigit();
    Q_EMIT editingStateChanged();
}

void HexEditor::caretOrSelectionMoved()
{
    // The depth must be tested first, because dropPendingDigit changes state: a caret move made by
    // an edit in progress must leave the pending digit alone. When no digit was waiting there is
    // nothing to announce.
    if (m_editDepth > 0 || !m_values->dropPendingDigit())
        return;
    Q_EMIT editingStateChanged();
}

// Ends both kinds of half-finished input, the composition and the first digit of a byte. The undo
// flag is passed on to the composition only, and the signal is sent only if a digit was really
// dropped.
void HexEditor::resetIntermediateTextEditingModes(bool undo)
{
    m_chars->dropComposition(undo);
    if (m_values->dropPendingDigit())
        Q_EMIT editingStateChanged();
}

void HexEditor::onUndoOrRedo()
{
    // Half-finished input refers to bytes that have just changed, so it is dropped before
    // availability and display are brought up to date.
    resetIntermediateTextEditingModes(false);
    refreshAvailability();
    if (m_host != nullptr)
        m_host->updateSelection(true);
}

// ---- key handling ----------------------------------------------------------------------

namespace {

bool isTyping(const QKeyEvent *event)
{
    // Alt combinations are menu mnemonics (AltGr characters come without
    // the Alt modifier).
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))
        return false;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    // QChar looks at one UTF-16 unit at a time, and half of a surrogate pair is not printable by
    // itself, hence the second test. Control characters fail both, so Return, whose text is a
    // carriage return, does not count as typing.
    for (QChar c : text)
        if (!c.isPrint() && !c.isSurrogate())
            return false;
    return true;
}

} // namespace

// Answers whether a key should come to the editor rather than fire a shortcut. It changes nothing:
// the move found here is thrown away and looked up again in keyPressEvent. Typed characters count
// too, or a shortcut on a plain letter would swallow them.
bool HexEditor::wantsShortcutOverride(QKeyEvent *event) const
{
    MoveAction move;
    SelectAction select;
    if (KeyNavigator::moveForKey(event, &move, &select))
        return true;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Insert:
        return true;
    default:
        break;
    }
    return isTyping(event);
}

// Tries moves first, then the editing keys, then typing, and last the keys of disabled commands.
// True means the key is used up, even when it only beeped; false leaves it to the caller.
bool HexEditor::keyPressEvent(QKeyEvent *event)
{
    if (!ready())
        return false;
    MoveAction move;
    SelectAction select;
    if (KeyNavigator::moveForKey(event, &move, &select)) {
        moveCursor(move, select);
        return true;
    }
    // Shift and the keypad flag are ignored for Backspace and Tab, so Shift+Backspace deletes as
    // well, and Shift+Tab, which Qt reports as Key_Backtab with Shift, switches the column.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Backspace:
        if (mods == Qt::NoModifier) {
            deleteBackward();
            return true;
        }
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (mods == Qt::NoModifier) {
            switchColumn();
            return true;
        }
        break;
    case Qt::Key_Insert:
        // Stricter than the keys above: with the masked modifiers, Shift+Insert, a common key for
        // pasting, would toggle the mode.
        if (event->modifiers() == Qt::NoModifier) {
            toggleInsertMode();
            return true;
        }
        break;
    default:
        break;
    }
    if (isTyping(event)) {
        insertText(event->text());
        return true;
    }
    if (isKeyOfCommandThatIsOff(event)) {
        // An Edit command that is on takes its key before the view sees
        // it; one that is off (Copy with nothing selected, Undo with
        // nothing to undo) leaves it here: refused input.
        m_host->beep();
        return true;
    }
    return false;
}

bool HexEditor::isKeyOfCommandThatIsOff(const QKeyEvent *event) const
{
    if (m_actions == nullptr)
        return false;
    // Shortcuts are not written with the keypad flag, so it is removed before comparing. An action
    // may have several shortcuts, and a match with one of them is enough.
    const QKeySequence pressed(QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key())));
    for (const QAction *action : {m_actions->undo(), m_actions->redo(), m_actions->cut(), m_actions->copy(),
                                  m_actions->paste(), m_actions->del(), m_actions->selectAll()})
        if (!action->isEnabled() && action->shortcuts().contains(pressed))
            return true;
    return false;
}

// ---- input methods ------------------------------------------------------------------------

void HexEditor::inputMethodEvent(QInputMethodEvent *event)
{
    event->accept();
    if (!ready())
        return;
    // One event can carry both parts: the finished text goes in first, so that the new composition
    // starts after it. With both parts empty, an open composition has been given up and is
    // cleared.
    if (!event->commitString().isEmpty())
        insertText(event->commitString());
    if (!event->preeditString().isEmpty())
        m_chars->setMarkedText(event->preeditString());
    else if (hasMarkedText() && event->commitString().isEmpty())
        m_chars->setMarkedText(QString()); // the composition was cancelled
}

QVariant HexEditor::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        if (m_host == nullptr || m_controller == nullptr)
            return QRect();
        // The input method's window is placed at the start of the selection in progress, or at the
        // caret when there is none.
        const Selection *s = m_controller->selectionInProgress();
        const qint64 pos = s != nullptr ? s->firstByte() : m_controller->cursorPos();
        return m_host->lineRectForByte(pos);
    }
    // These positions count within the surrounding text, which is given as empty below, so 0 is
    // the one value that fits.
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImSurroundingText:
        return QString();
    case Qt::ImCurrentSelection: {
        if (m_controller == nullptr || m_controller->selectionInProgress() == nullptr)
            return QString();
        // The limit of the first call holds for each selection, not for their sum: three
        // selections of 80 bytes give 240, which left() cuts to 100.
        return stringFromBytes(selectionDataWithMaxLength(100).left(100));
    }
    default:
        return QVariant();
    }
}

// ---- moves --------------------------------------------------------------------------------------

void HexEditor::moveCursor(MoveAction move, SelectAction select)
{
    m_navigator->moveCursor(move, select);
}

void HexEditor::switchColumn()
{
    if (m_host == nullptr)
        return;
    setEditingText(!m_editingText);
    m_host->updateSelection(true);
}

void HexEditor::selectAll()
{
    if (!ready())
        return;
    m_selectMode = 1;
    if (m_controller->selectAll())
        m_host->updateSelection(true);
}

void HexEditor::showSelection()
{
    if (!ready() || m_controller->firstSelection() == nullptr)
        return;
    m_host->scrollToBytePos(m_controller->firstSelection()->firstByte());
}

void HexEditor::toggleInsertMode()
{
    if (!ready())
        return;
    // Changing the mode makes the controller signal refreshAvailability; the hold keeps it quiet
    // until the function has finished.
    AvailabilityHold hold(*this);
    // A digit or composition begun in the old mode is dropped before the mode changes.
    resetIntermediateTextEditingModes(false);
    m_controller->setInsertMode(!m_controller->insertMode());
    m_host->insertModeChanged(m_controller->insertMode());
    m_host->updateSelection(true);
}

void HexEditor::selectFinding(qint64 pos, qint64 length)
{
    if (!ready())
        return;
    m_selectMode = 1;
    m_controller->gotoPosition(pos);
    m_controller->ensureOnlyOneSelection();
    // The end is inclusive: position 100 with length 4 selects 100 to 103. A finding of length 0
    // still selects the byte at its position.
    if (Selection *s = m_controller->selectionInProgress())
        s->setStartAndEnd(pos, length > 0 ? pos + length - 1 : pos, false);
    m_host->updateSelection(true);
    m_host->scrollToBytePos(pos);
}

// ---- byte edits -------------------------------------------------------------------------------

bool HexEditor::insertBytesAt(qint64 pos, const QByteArray &bytes)
{
    // Inserting nothing counts as success and does not reach the core, so callers need no test of
    // their own.
    if (bytes.isEmpty())
        return true;
    const RC rc = ByteArrayInsertBytes(byteArray(), UINT64(pos), bytes.constData(), UINT64(bytes.size()));
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

bool HexEditor::deleteRange(qint64 pos, qint64 length)
{
    if (length <= 0)
        return true;
    const BYTEARRAYRANGE range{UINT64(pos), UINT64(length)};
    const RC rc = ByteArrayDeleteRange(byteArray(), &range);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

namespace {
// The selections cut to the file, in file order, overlapping and touching
// ones merged.
QList<ByteRange> selectedRanges(const SelectionController &controller, qint64 length)
{
    // In a file of 10 bytes, selections 2 to 4, 5 to 6 and 8 to 20 come out as 2 to 6 and 8 to 9.
    // Merging matters for deletion, since a byte in two overlapping ranges would otherwise be
    // deleted twice, taking a neighbour with it.
    QList<ByteRange> ranges = controller.ranges();
    for (ByteRange &r : ranges)
        r = r.clippedTo(length);
    return mergedRanges(std::move(ranges));
}
} // namespace

// Runs from the first selected byte to the last and includes the gaps: 2 to 4 and 8 to 9 give
// position 2 and length 8. It is the extent told to the EditScope, not the bytes to delete. Length
// 0 means that nothing within the file is selected.
BYTEARRAYRANGE HexEditor::selectedSpan() const
{
    const QList<ByteRange> ranges = selectedRanges(*m_controller, fileLength());
    if (ranges.empty())
        return {0, 0};
    return {UINT64(ranges.front().first), UINT64(ranges.back().last - ranges.front().first + 1)};
}

bool HexEditor::deleteSelectedRanges()
{
    // Highest range first, so the positions of the ranges still to go do
    // not move.
    const QList<ByteRange> ranges = selectedRanges(*m_controller, fileLength());
    // The ranges were copied before this call, which empties the controller. The caret goes to the
    // start of the lowest range, a position none of the deletions shifts.
    m_controller->removeAllSelections();
    if (!ranges.empty())
        m_controller->setCursorPos(ranges.front().first);
    // With 2 to 4 and 8 to 9, the range at 8 goes first; after deleting 2 to 4 it would have
    // started at 5. A refused deletion stops the loop, with the higher ranges already removed.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        if (!deleteRange(it->first, it->length()))
            return false;
    return true;
}

void HexEditor::deleteSelections()
{
    if (!ready())
        return;
    CommandScope command(*this);
    m_selectMode = 0;
    // With nothing selected this ends silently, without the beep of the other two deletions.
    if (m_controller->count() == 0)
        return;
    const BYTEARRAYRANGE span = selectedSpan();
    {
        // The inner block closes the EditScope before the view is updated below.
        EditScope edit(*this, BYTEARRAY_CHANGE_DELETE, span);
        if (!edit.ok())
            return;
        // Has to come before deleteSelectedRanges, which removes the selections and moves the
        // caret.
        edit.registerStateForUndo(true);
        if (deleteSelectedRanges())
            m_controller->gotoPosition(qint64(span.Pos));
    }
    m_host->updateSelection(true);
}

void HexEditor::deleteBackward()
{
    if (!ready())
        return;
    CommandScope command(*this);
    m_selectMode = 0;
    const bool withSelections = m_controller->count() > 0;
    BYTEARRAYRANGE range;
    qint64 target;
    if (withSelections) {
        range = selectedSpan();
        target = qint64(range.Pos);
        // After a single selected byte the caret steps back, so repeated Backspace walks towards
        // the start: deleting byte 5 leads to 4. A longer selection, 5 to 7, leaves the caret at
        // 5, and byte 0 leaves it at 0.
        if (range.Length == 1 && range.Pos > 0)
            --target;
    } else {
        const qint64 caret = m_controller->cursorPos();
        // A caret at the file's end is allowed, as the byte before it exists: in a file of 10
        // bytes, caret 10 deletes byte 9 and ends at 9.
        if (caret <= 0 || caret > fileLength()) {
            m_host->beep();
            return;
        }
        range = {UINT64(caret - 1), 1};
        target = caret - 1;
    }
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_DELETE, range);
        if (!edit.ok())
            return;
        edit.registerStateForUndo(true);
        const bool ok = withSelections ? deleteSelectedRanges() : deleteRange(qint64(range.Pos), 1);
        if (ok)
            m_controller->gotoPosition(target);
    }
    m_host->updateSelection(true);
}

void HexEditor::deleteForward()
{
    if (!ready())
        return;
    CommandScope command(*this);
    if (m_controller->count() > 0) {
        // The selections are handled by deleteSelections, whose own CommandScope then nests in
        // this one.
        deleteSelections();
        return;
    }
    m_selectMode = 0;
    const qint64 caret = m_controller->cursorPos();
    // Here the caret must stand on a byte, so the end of the file is refused: with 10 bytes, 9 is
    // the highest position that deletes.
    if (caret < 0 || caret >= fileLength()) {
        m_host->beep();
        return;
    }
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_DELETE, {UINT64(caret), 1});
        if (!edit.ok())
            return;
        edit.registerStateForUndo(true);
        if (deleteRange(caret, 1))
            m_controller->gotoPosition(caret);
    }
    m_host->updateSelection(true);
}

// ---- typing ---------------------------------------------------------------------------------

qint64 HexEditor::caret() const
{
    // The upper bound is the length itself, not the last byte, so that the place behind the last
    // byte remains a valid caret for appending.
    return qBound<qint64>(0, m_controller->cursorPos(), fileLength());
}

void HexEditor::selectBytes(qint64 pos, qint64 count)
{
    // The end is inclusive: position 8 with count 4 ends at 11. A count of 1 or less leaves just
    // the one byte selected.
    m_controller->selectPosition(pos);
    if (count > 1)
        if (Selection *s = m_controller->selectionInProgress())
            s->setLastByte(pos + count - 1, true);
}

// Typed keys and text committed by an input method both arrive here, and the active column decides
// whether they are read as characters or digits.
void HexEditor::insertText(const QString &text)
{
    if (!ready() || text.isEmpty())
        return;
    CommandScope command(*this);
    if (m_editingText)
        m_chars->typeText(text);
    else
        m_values->typeDigits(text);
}

void HexEditor::finishFailedEdit()
{
    m_values->dropPendingDigit();
    m_host->beep();
}

// ---- clipboard ----------------------------------------------------------------------------------

void HexEditor::copy()
{
    m_clipboard->copy();
}

void HexEditor::cut()
{
    m_clipboard->cut();
}

void HexEditor::paste()
{
    m_clipboard->paste();
}

void HexEditor::saveSelection()
{
    m_clipboard->saveSelection();
}

bool HexEditor::writeSelectionToFile(const QString &path, QString *problem)
{
    return m_clipboard->writeSelectionToFile(path, problem);
}

void HexEditor::setFileWriter(document::FileWriter *writer)
{
    m_fileWriter = writer;
}

document::FileWriter *HexEditor::fileWriter()
{
    // Made only when needed and when none was set; as a child of the editor it is deleted with it.
    // menuForPosition tests the pointer itself, so opening a menu does not create a writer.
    if (!m_fileWriter) {
        m_fileWriter = new document::FileWriter(this);
        m_fileWriter->setObjectName(QStringLiteral("selectionWriter"));
    }
    return m_fileWriter;
}

// Joins the selections in the controller's order, without merging them. The limit applies to each
// selection, so the result can be longer than maxLength when there are several.
QByteArray HexEditor::selectionDataWithMaxLength(qint64 maxLength) const
{
    QByteArray out;
    if (m_controller == nullptr || byteArray() == nullptr || maxLength <= 0)
        return out;
    const qint64 length = fileLength();
    Ref<HBYTEVIEW> view;
    if (ByteViewCreate(view.out(), byteArray()) != RC_SUCCESS)
        return out;
    for (const Selection *s : m_controller->selections()) {
        const qint64 first = s->firstByte();
        if (first < 0 || first >= length)
            continue;
        // Cut at the limit and at the file's end: a selection of 5 bytes from 8 in a file of 10
        // gives 2. A selection that starts past the end was skipped above, so this is not negative
        // for it.
        const qint64 n = qMin(qMin(s->length(), maxLength), length - first);
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        const BYTEARRAYRANGE range{UINT64(first), UINT64(n)};
        if (ByteViewRead(view.get(), &range, &buffer) == RC_SUCCESS)
            out.append(reinterpret_cast<const char *>(buffer.pEntries), qsizetype(buffer.cUsedEntries));
        ByteBufferClear(&buffer);
    }
    return out;
}

QString HexEditor::stringFromBytes(const QByteArray &bytes) const
{
    return m_host != nullptr ? m_host->textForBytes(bytes, m_editingText) : QString();
}

// ---- context menu -----------------------------------------------------------------------------

namespace {
struct OffsetItem {
    LineOffsetFormat format;
    const char *objectName;
    const char *title;
};
// QT_TRANSLATE_NOOP only marks the titles for translation; the lookup happens when the menu is
// built, so they follow the translator installed then.
const OffsetItem kOffsetItems[] = {
    {LineOffsetFormat::Hex, "showLineOffsetHex", QT_TRANSLATE_NOOP("VantorixIt", "&Hex")},
    {LineOffsetFormat::Decimal, "showLineOffsetDecimal", QT_TRANSLATE_NOOP("VantorixIt", "&Decimal")},
    {LineOffsetFormat::Octal, "showLineOffsetOctal", QT_TRANSLATE_NOOP("VantorixIt", "&Octal")},
    {LineOffsetFormat::Line, "showLineOffsetLine", QT_TRANSLATE_NOOP("VantorixIt", "&Line")},
};
} // namespace

// Builds a new menu that the caller has to delete. Over the offset column it holds the offset
// formats only; elsewhere the entries depend on whether the byte under the pointer is selected and
// whether there are results. Without a host or controller it comes back empty.
QMenu *HexEditor::menuForPosition(const QPoint &pos)
{
    auto *menu = new QMenu(tr("Contextual Menu"), m_host != nullptr ? m_host->hostWidget() : nullptr);
    menu->setObjectName(QStringLiteral("hexViewContextMenu"));
    menu->setAccessibleName(menu->title());
    auto add = [menu](const char *objectName, const char *title, bool enabled, auto &&run) {
        QAction *action = menu->addAction(QCoreApplication::translate("VantorixIt", title));
        action->setObjectName(QLatin1String(objectName));
        action->setEnabled(enabled);
        // The menu is the context of the connection, so the callbacks go away with it.
        connect(action, &QAction::triggered, menu, run);
        return action;
    };
    if (m_host == nullptr || m_controller == nullptr)
        return menu;
    if (m_host->isInOffsetColumn(pos)) {
        for (const OffsetItem &item : kOffsetItems) {
            HexEditorHost *host = m_host;
            QAction *action = add(item.objectName, item.title, true,
                                  [host, format = item.format] { host->setOffsetFormat(format); });
            action->setCheckable(true);
            action->setChecked(m_host->offsetFormat() == item.format);
        }
        return menu;
    }
    const qint64 byte = m_host->byteOffsetFromPosInView(pos);
    if (!m_controller->byteWithinSelection(byte)) {
        add("find", QT_TRANSLATE_NOOP("VantorixIt", "&Find..."), true, [this] { Q_EMIT findRequested(); });
    } else {
        // First, over unused bytes of the results: turning them into an element.
        m_host->addInsertElementItem(menu, byte);
        add("findUsingSelection", QT_TRANSLATE_NOOP("VantorixIt", "Find &using selection..."), true,
            [this] { Q_EMIT findUsingSelectionRequested(); });
        add("showCodepageCompareDialog", QT_TRANSLATE_NOOP("VantorixIt", "Compare code &pages..."), true,
            [this] { Q_EMIT compareCodePagesRequested(); });
        // One write of the document's files at a time.
        add("saveSelection", QT_TRANSLATE_NOOP("VantorixIt", "&Save selection..."),
            canCopy() && !(m_fileWriter && m_fileWriter->busy()), [this] { saveSelection(); });
    }
    if (m_host->hasResults()) {
        HexEditorHost *host = m_host;
        QAction *action = add("connectToResults", QT_TRANSLATE_NOOP("VantorixIt", "&Connect to Results"), true,
                              [host] { host->toggleConnectedToResults(); });
        action->setCheckable(true);
        action->setChecked(m_host->isConnectedToResults());
    }
    return menu;
}

bool HexEditor::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_host == nullptr)
        return false;
    rereadClipboard(); // the menu's Paste as the clipboard is now
    std::unique_ptr<QMenu> menu(menuForPosition(event->pos()));
    // exec returns only once the menu is closed and the chosen action has run, so the unique_ptr
    // can delete the menu afterwards.
    menu->exec(event->globalPos());
    event->accept();
    return true;
}

} // namespace vx
