#include "hexview/hexeditor.h"

#include "document/safesave.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"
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

namespace {

struct ByteRange {
    qint64 first;
    qint64 last;
};

} // namespace

// One edit of the document: the editing bracket and the selection state
// recorded for undo.  Whatever way the edit ends, the recorded state gets
// its partner, a selection change is ended and the bracket closed, in that
// order, so the document's undo group is always complete.
class EditScope {
public:
    // The bracket is closed on the array it was opened on, whatever the view
    // shows by then.
    EditScope(HexEditor &editor, BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE &range)
        : m_editor(editor), m_array(ByteArrayRef::share(editor.byteArray()))
    {
        ++m_editor.m_editDepth;
        ++m_editor.m_availabilityHolds;
        const RC rc = ByteArrayStartEditing(m_array.get(), kind, &range);
        m_open = rc == RC_SUCCESS;
        if (!m_open)
            TRACE_RC(rc);
    }
    ~EditScope() { finish(); }
    EditScope(const EditScope &) = delete;
    EditScope &operator=(const EditScope &) = delete;

    bool ok() const { return m_open; }
    SelectionController &controller() { return *m_editor.m_controller; }
    void startSelectionChange()
    {
        controller().startSelectionChange();
        m_selectionChange = true;
    }
    void registerStateForUndo(bool registerNow)
    {
        controller().registerStateForUndo(registerNow);
        m_statePending = true;
    }
    void registerPositionChangeForUndo(qint64 p)
    {
        controller().registerPositionChangeForUndo(p);
        m_statePending = true;
    }
    void finish()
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

private:
    HexEditor &m_editor;
    ByteArrayRef m_array;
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

namespace {
// Marks a command of the editor as running, so the caret notices its own
// edits cause do not drop the digit it is typing.
class CommandScope {
public:
    explicit CommandScope(int &depth) : m_depth(depth) { ++m_depth; }
    ~CommandScope() { --m_depth; }
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;

private:
    int &m_depth;
};
} // namespace

HexEditor::HexEditor(HexEditorHost *host, QObject *parent)
    : QObject(parent), m_host(host), m_clipboard(std::make_unique<HexClipboard>(kPasteboardSizeLimit))
{
    if (m_host != nullptr)
        m_clipboard->setAlertParent(m_host->hostWidget());
    connect(this, &HexEditor::editingStateChanged, this, &HexEditor::refreshAvailability);
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &HexEditor::refreshAvailability);
    m_available.paste = canPaste();
}

HexEditor::~HexEditor() = default;

// ---- wiring ----------------------------------------------------------------------

void HexEditor::setSelectionController(SelectionController *controller)
{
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

bool HexEditor::canCopy() const
{
    return hasSelection() && !m_hasMarkedText;
}

bool HexEditor::canPaste() const
{
    return m_clipboard->pasteboardHasUsableType();
}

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
    const Availability before = std::exchange(m_available, now);
    if (now.copy != before.copy)
        Q_EMIT copyAvailable(now.copy);
    if (now.paste != before.paste)
        Q_EMIT pasteAvailable(now.paste);
    if (now.del != before.del)
        Q_EMIT deleteAvailable(now.del);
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
    m_undoManager = manager;
    if (manager != nullptr) {
        m_undoConnections << connect(manager, &UndoManager::didUndo, this, &HexEditor::onUndoOrRedo);
        m_undoConnections << connect(manager, &UndoManager::didRedo, this, &HexEditor::onUndoOrRedo);
    }
}

bool HexEditor::ready() const
{
    return m_controller != nullptr && byteArray() != nullptr;
}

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
    m_editingByte = false;
    Q_EMIT editingStateChanged();
}

void HexEditor::caretOrSelectionMoved()
{
    if (m_editDepth > 0 || !m_editingByte)
        return;
    m_editingByte = false;
    Q_EMIT editingStateChanged();
}

void HexEditor::resetIntermediateTextEditingModes(bool undo)
{
    if (m_hasMarkedText && undo && m_undoManager != nullptr) {
        // The composition's bytes are the last undo step: take them out.
        m_hasMarkedText = false;
        m_undoManager->undo();
    }
    unmarkText();
    if (m_editingByte) {
        m_editingByte = false;
        Q_EMIT editingStateChanged();
    }
}

void HexEditor::unmarkText()
{
    if (!m_hasMarkedText)
        return;
    m_hasMarkedText = false;
    if (m_host != nullptr)
        m_host->updateSelection(true);
    Q_EMIT editingStateChanged();
}

void HexEditor::onUndoOrRedo()
{
    resetIntermediateTextEditingModes(false);
    refreshAvailability();
    if (m_host != nullptr)
        m_host->updateSelection(true);
}

// ---- key handling ----------------------------------------------------------------------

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

// Commands on the standard keys of the edit menu (the window's menu
// shortcuts run first when there is one; otherwise the editor handles them).
struct KeyCommand {
    QKeySequence::StandardKey key;
    void (HexEditor::*command)();
};

const KeyCommand kKeyCommands[] = {
    {QKeySequence::Copy, &HexEditor::copy},           {QKeySequence::Cut, &HexEditor::cut},
    {QKeySequence::Paste, &HexEditor::paste},         {QKeySequence::Undo, &HexEditor::undo},
    {QKeySequence::Redo, &HexEditor::redo},           {QKeySequence::Save, &HexEditor::saveRequested},
    {QKeySequence::SelectAll, &HexEditor::selectAll}, {QKeySequence::Delete, &HexEditor::deleteForward},
};

bool isTyping(const QKeyEvent *event)
{
    // Alt combinations are menu mnemonics (AltGr characters come without
    // the Alt modifier).
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))
        return false;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!c.isPrint() && !c.isSurrogate())
            return false;
    return true;
}

} // namespace

bool HexEditor::wantsShortcutOverride(QKeyEvent *event) const
{
    for (const KeyCommand &k : kKeyCommands)
        if (event->matches(k.key))
            return false;
    for (const KeyMove &k : kKeyMoves)
        if (event->matches(k.key))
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

bool HexEditor::keyPressEvent(QKeyEvent *event)
{
    if (!ready())
        return false;
    for (const KeyMove &k : kKeyMoves) {
        if (event->matches(k.key)) {
            moveCursor(k.move, k.select);
            return true;
        }
    }
    for (const KeyCommand &k : kKeyCommands) {
        if (event->matches(k.key)) {
            (this->*k.command)();
            return true;
        }
    }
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
    return false;
}

// ---- input methods ------------------------------------------------------------------------

void HexEditor::inputMethodEvent(QInputMethodEvent *event)
{
    event->accept();
    if (!ready())
        return;
    if (!event->commitString().isEmpty())
        insertText(event->commitString());
    if (!event->preeditString().isEmpty())
        setMarkedText(event->preeditString());
    else if (m_hasMarkedText && event->commitString().isEmpty())
        setMarkedText(QString()); // the composition was cancelled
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
        const Selection *s = m_controller->selectionInProgress();
        const qint64 pos = s != nullptr ? s->firstByte() : m_controller->cursorPos();
        return m_host->lineRectForByte(pos);
    }
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImSurroundingText:
        return QString();
    case Qt::ImCurrentSelection: {
        if (m_controller == nullptr || m_controller->selectionInProgress() == nullptr)
            return QString();
        return stringFromBytes(selectionDataWithMaxLength(100).left(100));
    }
    default:
        return QVariant();
    }
}

// ---- moves --------------------------------------------------------------------------------------

void HexEditor::afterMove(bool changed, bool setMode)
{
    if (setMode)
        m_selectMode = 1;
    if (changed)
        m_host->updateSelection(true);
}

void HexEditor::moveCursor(MoveAction move, SelectAction select)
{
    if (!ready())
        return;
    AvailabilityHold hold(*this);
    SelectionController &c = *m_controller;
    const bool extend = select == SelectAction::Extend;
    const qint64 page = qMax<qint64>(1, m_host->bytesPerPage());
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
        return m_host->scrollPageDown();
    case MoveAction::PreviousPage:
        if (extend)
            return afterMove(c.pageUpAndModifySelection(page));
        return m_host->scrollPageUp();
    case MoveAction::StartOfDocument:
        if (extend)
            return afterMove(c.moveToBeginningOfDocumentAndModifySelection());
        afterMove(c.moveToBeginningOfDocument(), false);
        return m_host->scrollToBeginningOfDocument();
    case MoveAction::EndOfDocument:
        if (extend)
            return afterMove(c.moveToEndOfDocumentAndModifySelection());
        afterMove(c.moveToEndOfDocument(), false);
        return m_host->scrollToEndOfDocument();
    }
}

void HexEditor::switchColumn()
{
    if (m_host == nullptr)
        return;
    setEditingText(!m_editingText);
    m_host->updateSelection(true);
}

void HexEditor::undo()
{
    if (m_undoManager == nullptr || !m_undoManager->undo())
        m_host->beep();
}

void HexEditor::redo()
{
    if (m_undoManager == nullptr || !m_undoManager->redo())
        m_host->beep();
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
    AvailabilityHold hold(*this);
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
    if (Selection *s = m_controller->selectionInProgress())
        s->setStartAndEnd(pos, length > 0 ? pos + length - 1 : pos, false);
    m_host->updateSelection(true);
    m_host->scrollToBytePos(pos);
}

// ---- byte edits -------------------------------------------------------------------------------

bool HexEditor::insertBytesAt(qint64 pos, const QByteArray &bytes)
{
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
// The selections as sorted ranges, overlapping and touching ones merged,
// cut to the file.
std::vector<ByteRange> mergedRanges(const SelectionController &controller, qint64 length)
{
    std::vector<ByteRange> ranges;
    for (const Selection *s : controller.selections()) {
        const qint64 first = qMax<qint64>(0, s->firstByte());
        const qint64 last = qMin(s->lastByte(), length - 1);
        if (first <= last)
            ranges.push_back({first, last});
    }
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange &a, const ByteRange &b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const ByteRange &r : ranges) {
        if (!merged.empty() && r.first <= merged.back().last + 1)
            merged.back().last = qMax(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    return merged;
}
} // namespace

BYTEARRAYRANGE HexEditor::selectedSpan() const
{
    const std::vector<ByteRange> ranges = mergedRanges(*m_controller, fileLength());
    if (ranges.empty())
        return {0, 0};
    return {UINT64(ranges.front().first), UINT64(ranges.back().last - ranges.front().first + 1)};
}

bool HexEditor::deleteSelectedRanges()
{
    // Highest range first, so the positions of the ranges still to go do
    // not move.
    const std::vector<ByteRange> ranges = mergedRanges(*m_controller, fileLength());
    m_controller->removeAllSelections();
    if (!ranges.empty())
        m_controller->setCursorPos(ranges.front().first);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        if (!deleteRange(it->first, it->last - it->first + 1))
            return false;
    return true;
}

void HexEditor::deleteSelections()
{
    if (!ready())
        return;
    CommandScope command(m_editDepth);
    m_selectMode = 0;
    if (m_controller->count() == 0)
        return;
    const BYTEARRAYRANGE span = selectedSpan();
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_DELETE, span);
        if (!edit.ok())
            return;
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
    CommandScope command(m_editDepth);
    m_selectMode = 0;
    const bool withSelections = m_controller->count() > 0;
    BYTEARRAYRANGE range;
    qint64 target;
    if (withSelections) {
        range = selectedSpan();
        target = qint64(range.Pos);
        if (range.Length == 1 && range.Pos > 0)
            --target;
    } else {
        const qint64 caret = m_controller->cursorPos();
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
    CommandScope command(m_editDepth);
    if (m_controller->count() > 0) {
        deleteSelections();
        return;
    }
    m_selectMode = 0;
    const qint64 caret = m_controller->cursorPos();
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

bool HexEditor::canRepresent(const QString &text) const
{
    // Character by character (the code page's set answers for single
    // characters, not for whole texts), each distinct character once, so a
    // long pasted text costs one lookup per character it uses.
    QSet<char32_t> checked;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const char32_t c = n == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        if (!checked.contains(c)) {
            if (!m_host->stringFactory().canRepresent(text.mid(i, n), m_host->currentEncoding()))
                return false;
            checked.insert(c);
        }
        i += n;
    }
    return true;
}

QByteArray HexEditor::bytesFromString(const QString &text) const
{
    return m_host->stringFactory().dataFromString(text, m_host->currentEncoding());
}

QByteArray HexEditor::typedBytes(const QString &text, bool checkEncoding)
{
    if (checkEncoding && !canRepresent(text)) {
        m_host->beep();
        return {};
    }
    const QByteArray bytes = bytesFromString(text);
    if (bytes.isNull())
        m_host->beep();
    return bytes;
}

qint64 HexEditor::caret() const
{
    return qBound<qint64>(0, m_controller->cursorPos(), fileLength());
}

void HexEditor::selectBytes(qint64 pos, qint64 count)
{
    m_controller->selectPosition(pos);
    if (count > 1)
        if (Selection *s = m_controller->selectionInProgress())
            s->setLastByte(pos + count - 1, true);
}

void HexEditor::insertText(const QString &text)
{
    if (!ready() || text.isEmpty())
        return;
    CommandScope command(m_editDepth);
    if (!m_editingText) {
        bool anyDigit = false;
        for (QChar c : text)
            anyDigit = anyDigit || HexText::hexValue(c) >= 0;
        // Only a text that begins with a digit gives one.
        const int digit = HexText::hexValue(text.front());
        if (!anyDigit || digit < 0) {
            m_host->beep();
            return;
        }
        if (m_controller->insertMode() && m_controller->totalLength() == 0)
            insertHexChar(digit);
        else
            replaceSelectionByHexChar(digit);
        return;
    }
    // A composition in the file is taken out first; the final text then
    // stands where it stood, as one undo step.
    if (m_hasMarkedText)
        resetIntermediateTextEditingModes(true);
    if (m_controller->insertMode() && m_controller->totalLength() == 0)
        insertString(text, true);
    else
        replaceSelectionByString(text, true, true);
    unmarkText();
}

void HexEditor::insertHexChar(int digit)
{
    if (!ready() || digit < 0 || digit > 15)
        return;
    CommandScope command(m_editDepth);
    const qint64 at = caret();
    bool pending = false;
    bool done = false;
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_INSERT_TEXT, {UINT64(at), 0});
        if (!edit.ok())
            return;
        edit.registerStateForUndo(false);
        if (!m_editingByte) {
            edit.registerPositionChangeForUndo(at);
            if (insertBytesAt(at, QByteArray(1, char(digit)))) {
                m_firstHexNibble = digit;
                pending = true;
                done = true;
            }
        } else if (deleteRange(at, qMin<qint64>(1, fileLength() - at)) &&
                   insertBytesAt(at, QByteArray(1, char(m_firstHexNibble * 16 + digit)))) {
            m_controller->moveForward(1, false);
            done = true;
        }
    }
    m_editingByte = pending;
    if (done)
        m_selectMode = 0;
    Q_EMIT editingStateChanged();
    m_host->updateSelection(true);
}

void HexEditor::replaceSelectionByHexChar(int digit)
{
    if (!ready() || digit < 0 || digit > 15)
        return;
    CommandScope command(m_editDepth);
    // Over the selected bytes; without any (an emptied file) at the caret.
    BYTEARRAYRANGE span = selectedSpan();
    if (m_controller->count() == 0)
        span = {UINT64(caret()), 0};
    const qint64 pos = qint64(span.Pos);
    const bool second = m_editingByte;
    bool pending = false;
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_OVERWRITE_TEXT, span);
        if (!edit.ok())
            return;
        edit.startSelectionChange();
        edit.registerStateForUndo(false);
        const int value = second ? m_firstHexNibble * 16 + digit : digit;
        if (!second) {
            m_firstHexNibble = digit;
            edit.registerPositionChangeForUndo(pos);
        }
        if (!deleteSelectedRanges() || !insertBytesAt(pos, QByteArray(1, char(value))))
            return finishFailedEdit();
        m_controller->setCursorPos(pos);
        if (!second) {
            m_controller->ensureOnlyOneSelection();
            pending = true;
        } else {
            m_controller->moveForward(1, false);
        }
    }
    m_editingByte = pending;
    m_selectMode = 1;
    Q_EMIT editingStateChanged();
    m_host->updateSelection(true);
}

void HexEditor::finishFailedEdit()
{
    m_editingByte = false;
    m_host->beep();
}

bool HexEditor::insertString(const QString &text, bool advanceSelection)
{
    if (!ready())
        return false;
    CommandScope command(m_editDepth);
    const QByteArray bytes = typedBytes(text, true);
    if (bytes.isEmpty())
        return false;
    const qint64 at = caret();
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_INSERT_TEXT, {UINT64(at), 0});
        if (!edit.ok())
            return false;
        edit.registerStateForUndo(false);
        if (!deleteSelectedRanges())
            return finishFailedEdit(), false;
        m_controller->setCursorPos(at);
        if (!insertBytesAt(at, bytes))
            return finishFailedEdit(), false;
        if (advanceSelection)
            m_controller->moveForward(bytes.size(), false);
    }
    m_selectMode = 0;
    m_host->updateSelection(true);
    return true;
}

bool HexEditor::replaceSelectionByString(const QString &text, bool checkEncoding, bool advanceSelection)
{
    if (!ready())
        return false;
    CommandScope command(m_editDepth);
    const QByteArray bytes = typedBytes(text, checkEncoding);
    if (bytes.isEmpty())
        return false;
    const BYTEARRAYRANGE span = selectedSpan();
    const qint64 pos = m_controller->count() > 0 ? qint64(span.Pos)
                                                 : caret();
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_OVERWRITE_TEXT, {UINT64(pos), span.Length});
        if (!edit.ok())
            return false;
        edit.registerStateForUndo(false);
        if (!deleteSelectedRanges() || !insertBytesAt(pos, bytes))
            return finishFailedEdit(), false;
        m_controller->setCursorPos(pos);
        if (advanceSelection) {
            m_controller->moveForward(bytes.size(), false);
        } else {
            selectBytes(pos, bytes.size());
        }
    }
    m_selectMode = 1;
    m_host->updateSelection(true);
    return true;
}

void HexEditor::setMarkedText(const QString &text)
{
    if (!ready())
        return;
    CommandScope command(m_editDepth);
    if (!m_editingText) {
        m_host->beep();
        return;
    }
    // Each new composition text replaces the previous one, which is taken
    // out of the file first (and out of the undo list with it).
    if (m_hasMarkedText)
        resetIntermediateTextEditingModes(true);
    if (text.isEmpty()) {
        m_markedBytes = {0, 0};
        return;
    }
    if (m_undoManager == nullptr || !canRepresent(text)) {
        // Without undo the composition could not be taken out again.
        m_host->beep();
        return;
    }
    bool written;
    if (m_controller->insertMode() && m_controller->totalLength() == 0) {
        const qint64 before = fileLength();
        const qint64 at = caret();
        written = insertString(text, false);
        const qint64 count = fileLength() - before;
        if (written && count > 0) {
            // The whole composition is selected, so the final text replaces
            // all of it.
            selectBytes(at, count);
        }
    } else {
        written = replaceSelectionByString(text, false, false);
    }
    if (!written)
        return;
    m_hasMarkedText = true;
    m_markedBytes = {1, 1};
    Q_EMIT editingStateChanged();
    m_host->updateSelection(true);
}

// ---- clipboard ----------------------------------------------------------------------------------

namespace {
// A new array holding the selections' bytes in list order, sharing the
// document's storage.
ByteArrayRef collectSelections(const SelectionController &controller, HBYTEARRAY hSource, qint64 length)
{
    HBYTEARRAY h = nullptr;
    RC rc = ByteArrayCreate(&h);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    ByteArrayRef copy(h);
    for (const Selection *s : controller.selections()) {
        const qint64 first = qMax<qint64>(0, s->firstByte());
        const qint64 last = qMin(s->lastByte(), length - 1);
        if (first > last)
            continue;
        const BYTEARRAYRANGE range{UINT64(first), UINT64(last - first + 1)};
        rc = ByteArrayAppendArrayRange(copy.get(), &range, hSource);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
    }
    return copy;
}
} // namespace

void HexEditor::copy()
{
    if (!ready())
        return;
    if (m_hasMarkedText || m_controller->count() == 0) {
        m_host->beep();
        return;
    }
    ByteArrayRef copied = collectSelections(*m_controller, byteArray(), fileLength());
    if (!copied) {
        m_host->beep();
        return;
    }
    m_clipboard->setByteArrayForPasteboard(copied.get(), m_host->currentEncoding(),
                                           m_editingText ? ByteArrayMimeData::CodePageText
                                                         : ByteArrayMimeData::HexText);
}

void HexEditor::cut()
{
    if (!ready())
        return;
    CommandScope command(m_editDepth);
    if (m_hasMarkedText || m_controller->count() == 0) {
        m_host->beep();
        return;
    }
    const BYTEARRAYRANGE span = selectedSpan();
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_CUT, span);
        if (!edit.ok())
            return;
        edit.registerStateForUndo(true);
        copy();
        if (deleteSelectedRanges())
            m_controller->gotoPosition(qint64(span.Pos));
    }
    m_selectMode = 0;
    m_host->updateSelection(true);
}

void HexEditor::paste()
{
    if (!ready())
        return;
    CommandScope command(m_editDepth);
    if (!m_clipboard->pasteboardHasUsableType()) {
        m_host->beep();
        TRACE_FATAL("Pasteboard has no usable type");
        SystemLog::write(QStringLiteral("Pasteboard has no usable type (%1)")
                             .arg(HexClipboard::pasteboardTypes().join(QStringLiteral(", "))));
        return;
    }
    // The source: our own array (this process only), else raw bytes, else
    // text (hex digits in the hex column give bytes).
    QString sourceEncoding;
    ByteArrayRef source = m_clipboard->pasteboardByteArray(&sourceEncoding);
    QByteArray bytes;
    bool haveBytes = false;
    qint64 count = 0;
    if (source) {
        UINT64 n = 0;
        ByteArrayQueryLength(source.get(), &n);
        count = qint64(n);
        if (m_editingText && sourceEncoding != m_host->currentEncoding() && count > 0) {
            // Text copied in another code page is converted; the bytes have
            // to be in memory for that.
            if (count > m_clipboard->sizeLimit()) {
                m_host->beep();
                return;
            }
            const QByteArray raw = readBytes(source.get(), count);
            BYTEBUFFER input;
            ByteBufferInit(&input);
            input.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>(raw.constData()));
            input.cUsedEntries = UINT64(raw.size());
            input.cAllocatedEntries = UINT64(raw.size());
            BYTEBUFFER output;
            ByteBufferInit(&output);
            const QByteArray target = m_host->currentEncoding().toLatin1();
            const QByteArray from = sourceEncoding.toLatin1();
            const RC rc = StringFactoryConvertCharBufferToCharBuffer(m_host->stringFactory().handle(), target.constData(),
                                                                     &output, from.constData(), &input);
            if (rc != RC_SUCCESS) {
                ByteBufferClear(&output);
                m_host->beep();
                return;
            }
            bytes = QByteArray(reinterpret_cast<const char *>(output.pEntries), qsizetype(output.cUsedEntries));
            ByteBufferClear(&output);
            source.reset();
            haveBytes = true;
            count = bytes.size();
        }
    } else if (m_clipboard->pasteboardHasFileContents() &&
               !(bytes = m_clipboard->pasteboardData()).isEmpty()) {
        haveBytes = true;
        count = bytes.size();
    } else if (m_clipboard->pasteboardHasString()) {
        const QString text = m_clipboard->pasteboardString();
        if (!m_editingText && HexText::isHexString(text))
            bytes = HexText::dataFromHex(text);
        if (bytes.isEmpty() && !text.isEmpty()) {
            if (!canRepresent(text)) {
                m_host->beep();
                SystemLog::write(QStringLiteral("Clipboard text cannot be written in the code page %1")
                                     .arg(m_host->currentEncoding()));
                return;
            }
            bytes = bytesFromString(text);
        }
        haveBytes = !bytes.isEmpty();
        count = bytes.size();
    }
    if (!source && !haveBytes) {
        m_host->beep();
        return;
    }
    if (count <= 0)
        return;

    const Selection *inProgress = m_controller->selectionInProgress();
    const qint64 length = fileLength();
    const qint64 pos = inProgress != nullptr ? inProgress->firstByte() : caret();
    const qint64 selected = inProgress != nullptr ? inProgress->length() : 0;
    qint64 inserted = 0;
    {
        EditScope edit(*this, BYTEARRAY_CHANGE_PASTE, {UINT64(pos), UINT64(count)});
        if (!edit.ok())
            return;
        edit.registerStateForUndo(false);
        if (inProgress != nullptr) {
            // A one-byte selection is overwritten by as many bytes as come in.
            const qint64 n = qMin(selected >= 2 ? selected : count, length - pos);
            if (!deleteRange(pos, n))
                return finishFailedEdit();
        }
        m_controller->removeAllSelections();
        m_controller->setCursorPos(pos);
        const qint64 before = fileLength();
        if (source) {
            const RC rc = ByteArrayInsertByteArray(byteArray(), UINT64(pos), source.get());
            if (rc != RC_SUCCESS) {
                TRACE_RC(rc);
                return finishFailedEdit();
            }
        } else if (!insertBytesAt(pos, bytes)) {
            return finishFailedEdit();
        }
        inserted = fileLength() - before;
        m_controller->gotoPosition(pos + inserted);
    }
    m_selectMode = 0;
    m_host->updateSelection(true);
}

bool HexEditor::writeSelectionToFile(const QString &path, QString *problem)
{
    if (!ready() || m_controller->count() == 0) {
        if (problem != nullptr)
            *problem = tr("There is no selection.");
        return false;
    }
    ByteArrayRef bytes = collectSelections(*m_controller, byteArray(), fileLength());
    if (!bytes) {
        if (problem != nullptr)
            *problem = tr("The selected bytes could not be read.");
        return false;
    }
    const document::SaveOutcome outcome = document::saveByteArrayAtomically(bytes.get(), path);
    if (!outcome.ok && problem != nullptr)
        *problem = outcome.problem;
    return outcome.ok;
}

void HexEditor::saveSelection()
{
    if (!ready())
        return;
    if (m_controller->count() == 0 || m_hasMarkedText) {
        m_host->beep();
        return;
    }
    FileDialogOptions options;
    options.title = tr("Save %1 bytes to disk").arg(m_controller->totalLength());
    const QUrl url = Prompts::current().saveFile(m_host->hostWidget(), options);
    if (url.isEmpty())
        return;
    QString problem;
    if (url.isLocalFile() && writeSelectionToFile(url.toLocalFile(), &problem))
        return;
    if (!url.isLocalFile())
        problem = tr("Only local files can be written.");
    Alert alert;
    alert.icon = QMessageBox::Warning;
    alert.title = tr("The selection could not be saved to \u201c%1\u201d.").arg(url.toDisplayString(QUrl::PreferLocalFile));
    alert.informativeText = problem;
    alert.objectName = QStringLiteral("SaveSelectionError");
    Prompts::current().alert(m_host->hostWidget(), alert);
}

QByteArray HexEditor::selectionDataWithMaxLength(qint64 maxLength) const
{
    QByteArray out;
    if (m_controller == nullptr || byteArray() == nullptr || maxLength <= 0)
        return out;
    const qint64 length = fileLength();
    HBYTEVIEW hView = nullptr;
    if (ByteViewCreate(&hView, byteArray()) != RC_SUCCESS)
        return out;
    for (const Selection *s : m_controller->selections()) {
        const qint64 first = s->firstByte();
        if (first < 0 || first >= length)
            continue;
        const qint64 n = qMin(qMin(s->length(), maxLength), length - first);
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        const BYTEARRAYRANGE range{UINT64(first), UINT64(n)};
        if (ByteViewRead(hView, &range, &buffer) == RC_SUCCESS)
            out.append(reinterpret_cast<const char *>(buffer.pEntries), qsizetype(buffer.cUsedEntries));
        ByteBufferClear(&buffer);
    }
    ByteViewDestroy(hView);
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
const OffsetItem kOffsetItems[] = {
    {LineOffsetFormat::Hex, "showLineOffsetHex", QT_TRANSLATE_NOOP("VantorixIt", "Hex")},
    {LineOffsetFormat::Decimal, "showLineOffsetDecimal", QT_TRANSLATE_NOOP("VantorixIt", "Decimal")},
    {LineOffsetFormat::Octal, "showLineOffsetOctal", QT_TRANSLATE_NOOP("VantorixIt", "Octal")},
    {LineOffsetFormat::Line, "showLineOffsetLine", QT_TRANSLATE_NOOP("VantorixIt", "Line")},
};
} // namespace

QMenu *HexEditor::menuForPosition(const QPoint &pos)
{
    auto *menu = new QMenu(tr("Contextual Menu"), m_host != nullptr ? m_host->hostWidget() : nullptr);
    menu->setObjectName(QStringLiteral("hexViewContextMenu"));
    menu->setAccessibleName(menu->title());
    auto add = [menu](const char *objectName, const char *title, bool enabled, auto &&run) {
        QAction *action = menu->addAction(QCoreApplication::translate("VantorixIt", title));
        action->setObjectName(QLatin1String(objectName));
        action->setEnabled(enabled);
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
        add("find", QT_TRANSLATE_NOOP("VantorixIt", "Find..."), true, [this] { Q_EMIT findRequested(); });
    } else {
        add("findUsingSelection", QT_TRANSLATE_NOOP("VantorixIt", "Find using selection..."), true,
            [this] { Q_EMIT findUsingSelectionRequested(); });
        add("showCodepageCompareDialog", QT_TRANSLATE_NOOP("VantorixIt", "Compare code pages..."), true,
            [this] { Q_EMIT compareCodePagesRequested(); });
        add("saveSelection", QT_TRANSLATE_NOOP("VantorixIt", "Save selection..."), canCopy(),
            [this] { saveSelection(); });
    }
    if (m_host->hasResults()) {
        HexEditorHost *host = m_host;
        QAction *action = add("connectToResults", QT_TRANSLATE_NOOP("VantorixIt", "Connect to Results"), true,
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
    std::unique_ptr<QMenu> menu(menuForPosition(event->pos()));
    menu->exec(event->globalPos());
    event->accept();
    return true;
}

} // namespace vx
