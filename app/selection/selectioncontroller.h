#pragma once
// The selections of one binary document: several byte ranges, the one the
// keys and the mouse act on, the caret and the insert or overwrite mode;
// and the selection states recorded for undo.  Positions are byte positions,
// signed 64-bit.  In overwrite mode the caret is a one-byte selection; in
// insert mode it lies between bytes (0 to the file length).
#include "selection/selection.h"
#include "selection/undooperations.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace vx {

class CaretObserver;
class UndoManager;

// Where a caret move goes (the standard key sequences of the platform).
enum class MoveAction {
    NextChar,
    PreviousChar,
    NextLine,
    PreviousLine,
    NextPage,
    PreviousPage,
    StartOfLine,
    EndOfLine,
    StartOfDocument,
    EndOfDocument,
};

// Whether a move takes the selection along (Shift) or only moves.
enum class SelectAction { Move, Extend };

class SelectionController : public QObject {
    Q_OBJECT
public:
    explicit SelectionController(QObject *parent = nullptr);
    ~SelectionController() override;

    // ---- state
    const QList<Selection *> &selections() const { return m_selections; }
    Selection *selectionInProgress() const { return m_selectionInProgress; }
    qint64 fileLength() const { return m_fileLength; }
    void setFileLength(qint64 length);
    int bytesPerLine() const { return m_bytesPerLine; }
    void setBytesPerLine(int n) { m_bytesPerLine = qMax(1, n); }
    qint64 cursorPos() const { return m_cursorPos; }
    void setCursorPos(qint64 p) { m_cursorPos = p; }
    bool insertMode() const { return m_insertMode; }
    void setInsertMode(bool insert);
    int movingEnd() const { return m_movingEnd; }
    void setMovingEnd(int e) { m_movingEnd = e; }
    UndoManager *undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager *manager) { m_undoManager = manager; }
    CaretObserver *caretObserver() const { return m_observer; }
    void setCaretObserver(CaretObserver *observer) { m_observer = observer; }

    // ---- queries
    int count() const { return int(m_selections.size()); }
    Selection *selectionAtIndex(int i) const { return m_selections.value(i); }
    Selection *firstSelection() const { return m_selections.isEmpty() ? nullptr : m_selections.first(); }
    qint64 firstSelectedByte() const;
    qint64 lastSelectedByte() const;
    qint64 totalLength() const;
    bool byteWithinSelection(qint64 p) const;
    Selection *selectionForPosition(qint64 p) const;
    // Every selection's bytes, in list order.
    QList<ByteRange> ranges() const;
    // What the view shows: the selections in file order, overlapping and
    // touching ones merged.
    QList<ByteRange> visibleSelections() const { return mergedRanges(ranges()); }
    int visibleCount() const { return int(visibleSelections().size()); }
    bool selectionChangeInProgress() const { return m_selectionChangesInProgress > 0; }
    // Whether selections were added or dropped inside a selection change
    // without a notice since the last updateSelections().
    bool listChangedQuietly() const { return m_listChangedQuietly; }
    qint64 validatedPosition(qint64 p) const;
    qint64 firstByteInLineForByte(qint64 b) const;
    qint64 lastByteInLineForByte(qint64 b) const;

    // ---- changes
    void startSelectionChange();
    void endSelectionChange();
    Selection *newSelection();
    void addSelection(Selection *selection);
    void removeAllSelections(bool notify = true);
    void ensureAtLeastOneSelection();
    void ensureOnlyOneSelection();
    void selectPosition(qint64 p);
    bool gotoPosition(qint64 p);
    bool selectAll();
    void updateSelections();
    void notifyCaretObserver(Selection *selection);

    // A caret move (Move), or a move of the selection's moving edge
    // (Extend); false when there is nothing to do.  `pageStep` is the
    // bytes of a page, for NextPage and PreviousPage with Extend; without
    // Extend a page move is the view's scrolling only and moves nothing
    // here.
    bool move(MoveAction where, SelectAction select, qint64 pageStep = 1);
    // The caret after typed bytes: on past the selection, or by `n` bytes
    // without one.
    bool moveForward(qint64 n = 1, bool registerForUndo = false);

    // mouse
    void mouseDownAtPosition(qint64 p, bool shiftPressed);
    void extendSelectionToPosition(qint64 p);
    void mouseDraggedToPosition(qint64 p);
    void mouseUpAtPosition(qint64) {}

    // ---- undo of the selection state
    std::shared_ptr<UndoOperation> undoOperationForCurrentState() const;
    void registerStateForUndo(bool registerNow);
    void registerPositionChangeForUndo(qint64 p);
    void registerStateForRedo();
    void undoSelection(const std::shared_ptr<UndoOperation> &operation);
    void undoSetPosition(const std::shared_ptr<UndoOperation> &operation);
    bool hasWaitingUndoState() const { return m_lastUndoOperation != nullptr; }

Q_SIGNALS:
    // "will" and "did" of the list of selections (a table model resets on them)
    void selectionsAboutToChange();
    void selectionsChanged();
    void visibleSelectionsChanged();
    // any change of selection or caret the view must show
    void selectionChange();
    void insertModeChanged(bool insert);

private:
    // caret moves (answer false when there is nothing to do)
    bool moveBackward();
    bool moveDown();
    qint64 moveDownNewPosition() const;
    bool moveUp();
    bool moveToBeginningOfDocument();
    bool moveToEndOfDocument();
    // moves that change the selection
    // The selection a Shift+arrow step extends, made at the caret when
    // there was none (`hadSelection` false); nullptr when there is none.
    // `firstStepOnly` is set when making it was the whole step (insert
    // mode), which the caret observer was told of.
    Selection *selectionToExtend(bool hadSelection, bool *firstStepOnly);
    bool moveForwardAndModifySelection();
    bool moveBackwardAndModifySelection();
    bool moveToBeginningOfDocumentAndModifySelection();
    bool moveToEndOfDocumentAndModifySelection();
    bool moveVertically(qint64 step, bool up);
    // The caret to the first (or last) byte of the line of the selection's start.
    bool moveToLineEdge(bool end);
    bool moveEdgeAndModifySelection(bool firstEdge, const std::function<qint64(const Selection *)> &target);
    // The first edge to its line's start, or the last edge to its line's end.
    bool moveLineEdgeAndModifySelection(bool firstEdge);
    void registerUndoOperation(const std::shared_ptr<UndoOperation> &operation);
    void performUndo(const std::shared_ptr<UndoOperation> &operation);
    void registerRedoPartner(const std::shared_ptr<UndoOperation> &operation);

    QList<Selection *> m_selections;
    QPointer<Selection> m_selectionInProgress;
    qint64 m_fileLength = 0;
    int m_bytesPerLine = 1;
    qint64 m_cursorPos = 0;
    bool m_insertMode = false;
    int m_selectionChangesInProgress = 0;
    bool m_listChangedQuietly = false;
    int m_movingEnd = 0;
    UndoManager *m_undoManager = nullptr;
    std::shared_ptr<UndoOperation> m_lastUndoOperation;
    bool m_undoOperationRegistered = false;
    CaretObserver *m_observer = nullptr;
};

} // namespace vx
