#pragma once
// The keyboard half of the hex view: the moves, typing, Backspace, Tab and
// Insert on their keys, the Edit commands the window's actions run (their
// keys are the actions' only, bindActions()), deleting, the context menu
// and what the commands may do now.
// The input itself goes to small controllers (editorpart.h): keyboard
// navigation (keynavigator.h), hex digits (valueeditor.h), text and input
// methods (chareditor.h) and the clipboard (clipboardcontroller.h).
//
// Every edit is one editing bracket of the document's byte array, so the
// document makes exactly one undo step of it; the selection state before
// and after the edit is recorded for undo inside that bracket.  A guard
// closes the bracket (and pairs the recorded selection state) on every path
// out, so a failing core call never leaves an undo group open.
//
// The editor knows the view only through HexEditorHost.  The view forwards
// keyPressEvent, inputMethodEvent, inputMethodQuery and contextMenuEvent,
// tells the editor when the caret or a selection moved, and reads the
// editing state (active column, pending digit, marked text) for drawing.
// Tab switches the column, so the view must let it reach keyPressEvent
// (focusNextPrevChild answering false).
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>

#include <memory>

#include "actions/windowactions.h"
#include "basetypes.h"
#include "bytearray.h"
#include "hexview/hexclipboard.h"
#include "hexview/hexviewlayout.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"

class QAction;
class QContextMenuEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QWidget;

namespace vx::document {
class FileWriter;
}

namespace vx {

class CharEditor;
class ClipboardController;
class KeyNavigator;
class SelectionController;
class StringFactory;
class UndoManager;
class ValueEditor;

// What the editor needs from the view that shows the bytes.
class HexEditorHost {
public:
    virtual ~HexEditorHost() = default;

    // The widget: parent of menus and alerts, the clipboard's window.
    virtual QWidget *hostWidget() = 0;
    // The bytes the view shows, their code page and the view's converter:
    // the editor edits and converts exactly what the view shows.
    virtual HBYTEARRAY byteArray() const = 0;
    virtual QString currentEncoding() const = 0;
    virtual StringFactory &stringFactory() const = 0;
    // The bytes as a column shows them: hex pairs, or the characters of the
    // code page.
    virtual QString textForBytes(const QByteArray &bytes, bool textColumn) const = 0;
    // Layout: bytes on one line, and bytes on one page of the visible lines
    // (the step of Shift+Page Up/Down).
    virtual int bytesPerLine() const = 0;
    virtual qint64 bytesPerPage() const = 0;
    // Scrolling only (Page Up/Down; the document ends after the moves there).
    virtual void scrollPageUp() = 0;
    virtual void scrollPageDown() = 0;
    virtual void scrollToBeginningOfDocument() = 0;
    virtual void scrollToEndOfDocument() = 0;
    virtual void scrollToBytePos(qint64 pos) = 0;
    // A redraw after a command: everything, or only around the selection in
    // progress.  In insert mode without selection the view also restarts
    // the caret blink.
    virtual void updateSelection(bool invalidateAll) = 0;
    // The byte under a point of the widget, and where a byte's line lies in
    // widget coordinates (the input method's cursor rectangle).
    virtual qint64 byteOffsetFromPosInView(const QPoint &pos) const = 0;
    virtual QRect lineRectForByte(qint64 pos) const = 0;
    // True when the point lies in the offset column (its context menu
    // offers the offset formats).
    virtual bool isInOffsetColumn(const QPoint &pos) const = 0;
    // The offset format of the left column.
    virtual LineOffsetFormat offsetFormat() const = 0;
    virtual void setOffsetFormat(LineOffsetFormat format) = 0;
    // The insert mode changed (the view tells its observer and starts or
    // stops the caret blink).
    virtual void insertModeChanged(bool insert) = 0;
    // Mapping results held by the view, and the link to the results outline.
    virtual bool hasResults() const { return false; }
    virtual bool isConnectedToResults() const { return false; }
    virtual void toggleConnectedToResults() {}
    // Adds the item that turns the selected bytes at `byte` into a grammar
    // element, when the results there offer it.
    virtual void addInsertElementItem(QMenu *menu, qint64 byte)
    {
        Q_UNUSED(menu);
        Q_UNUSED(byte);
    }
    virtual void beep() = 0;
};

class HexEditor : public QObject {
    Q_OBJECT
public:
    // The size above which the text form of copied bytes is refused.
    static constexpr qint64 kPasteboardSizeLimit = 52428800;

    explicit HexEditor(HexEditorHost *host, QObject *parent = nullptr);
    ~HexEditor() override;

    // ---- wiring (the view passes on what the document gives it, the
    // selection controller before the array)
    void setSelectionController(SelectionController *controller);
    // The host shows a new array: the controller leaves insert mode (a new
    // document: overwrite mode with byte 0 selected).
    void byteArrayChanged();
    // The array's length changed (an edit, undo, another thread's edit).
    void lengthChanged() { refreshAvailability(); }
    void setUndoManager(UndoManager *manager);
    // The window's Edit commands run this editor's: Cut, Copy, Paste,
    // Delete, Select All, Insert Mode and Show Selection (Undo and Redo are
    // the undo manager's, UndoManager::bindActions).  The commands' keys
    // are the actions' only.
    void bindActions(const EditActions &actions);
    // What the Edit commands may do now, as far as the editor decides it
    // (the document's write is the window's to add).
    EditState editState() const;
    SelectionController *selectionController() const { return m_controller; }
    HBYTEARRAY byteArray() const { return m_host != nullptr ? m_host->byteArray() : nullptr; }
    UndoManager *undoManager() const { return m_undoManager; }
    HexClipboard *clipboard() const;

    // ---- editing state the view draws
    // The active column: false the hex column, true the text column.
    bool editingText() const { return m_editingText; }
    void setEditingText(bool text); // a switch drops a pending digit
    // A first hex digit was typed and the byte waits for its second.
    bool editingByte() const;
    int firstHexNibble() const;
    // The input method's composition is in the file (selected, drawn in the
    // marked colour).
    bool hasMarkedText() const;
    BYTEARRAYRANGE markedRange() const;
    // 1 after single clicks, moves, select-all, overwrite typing and text
    // replacement; 0 after double clicks, deletions and insertions.
    int selectMode() const { return m_selectMode; }
    void setSelectMode(int mode) { m_selectMode = mode; }

    // ---- what the commands may do now; each has a signal below that
    // tells of a change
    // Copy, Cut and Save selection: bytes are selected and no composition
    // is in progress.
    bool canCopy() const;
    // The clipboard holds bytes or text the editor can paste: as the
    // clipboard last told of a change (rereadClipboard()).
    bool canPaste() const;
    // Delete: selected bytes, or in insert mode a byte after the caret.
    bool canDelete() const;
    bool hasSelection() const;
    // Select all and the insert mode need bytes.
    bool hasBytes() const { return fileLength() > 0; }

    // ---- events the view forwards; true when handled
    bool keyPressEvent(QKeyEvent *event);
    // For QEvent::ShortcutOverride: true for keys the editor takes itself
    // (typing, moves, Backspace, Tab ...) so no menu shortcut steals them.
    // The keys of the Edit commands (Copy, Paste, Undo ...) are not among
    // them: they belong to the window's actions (bindActions()).
    bool wantsShortcutOverride(QKeyEvent *event) const;
    void inputMethodEvent(QInputMethodEvent *event);
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const;
    bool contextMenuEvent(QContextMenuEvent *event);
    // The context menu for a point of the widget (the caller owns it).
    QMenu *menuForPosition(const QPoint &pos);

    // ---- what the view tells the editor
    // The caret or a selection moved: a pending digit is dropped (ignored
    // while the editor's own edit runs).
    void caretOrSelectionMoved();
    // Mouse down and loss of focus (undo = true: a composition in progress
    // is taken out of the file again); undo and redo (false).
    void resetIntermediateTextEditingModes(bool undo);

    void selectFinding(qint64 pos, qint64 length);

    // Typing: hex digits in the hex column, text in the text column.
    void insertText(const QString &text);

    // The queue Save selection writes on: the document's file writer, so
    // that its progress sheet and Stop show and the document waits for it
    // (without one the editor makes a writer of its own).
    void setFileWriter(document::FileWriter *writer);
    document::FileWriter *fileWriter();
    // Starts writing the selected bytes (a counted snapshot of them) to
    // `path` on the file writer; false with `problem` filled when it cannot
    // start.  selectionWritten() tells the end.
    bool writeSelectionToFile(const QString &path, QString *problem);

    // The bytes of all selections in list order, each at most `maxLength`
    // bytes (the document's selection data).
    QByteArray selectionDataWithMaxLength(qint64 maxLength) const;
    // The bytes as the active column shows them: hex digits or text.
    QString stringFromBytes(const QByteArray &bytes) const;

public Q_SLOTS:
    // Moves the caret, or with Extend the moving edge of the selection.
    // NextPage and PreviousPage without Extend only scroll.
    void moveCursor(MoveAction move, SelectAction select);
    void copy();
    void cut();
    void paste();
    // Delete: the selected bytes, or in insert mode the byte after the caret.
    void deleteForward();
    // Backspace: the selected bytes, or the byte before the caret.
    void deleteBackward();
    void deleteSelections();
    void selectAll();
    // Scrolls the first selection into view.
    void showSelection();
    void toggleInsertMode();
    // Asks the clipboard again what it holds (on each of its changes, and
    // when the window becomes active again, for a platform that does not
    // tell of another program's changes).
    void rereadClipboard();
    // Tab: the other column becomes the active one.
    void switchColumn();
    // Asks for a file and writes the selected bytes there (through a
    // temporary file renamed over it, on the file writer); a failure is
    // reported when the write ends.
    void saveSelection();

Q_SIGNALS:
    void copyAvailable(bool available);
    void pasteAvailable(bool available);
    void deleteAvailable(bool available);
    void selectionEmptyChanged(bool empty);
    void bytesPresentChanged(bool present);
    // Commands whose handler is the document or its window.
    void findRequested();
    void findUsingSelectionRequested();
    void compareCodePagesRequested();
    void editingStateChanged();
    // A write of the selected bytes ended: written, or not (stopped, or
    // failed and reported).
    void selectionWritten(const QString &path, bool written);

private:
    // The controllers and the scopes of a command use the editor through
    // EditorPart's protected interface (editorpart.h).
    friend class EditorPart;
    struct Availability {
        bool copy = false, paste = false, del = false, selection = false, bytes = false;
    };
    // Emits the availability signals whose answer changed.
    void refreshAvailability();
    bool ready() const;
    qint64 fileLength() const;
    qint64 caret() const; // the caret, within the file
    void selectBytes(qint64 pos, qint64 count);
    bool insertBytesAt(qint64 pos, const QByteArray &bytes);
    bool deleteRange(qint64 pos, qint64 length);
    bool deleteSelectedRanges();
    BYTEARRAYRANGE selectedSpan() const;
    // The key is the shortcut of a bound Edit command that is off now.
    bool isKeyOfCommandThatIsOff(const QKeyEvent *event) const;
    void onUndoOrRedo();
    void finishFailedEdit();

    HexEditorHost *m_host;
    QPointer<SelectionController> m_controller;
    QPointer<UndoManager> m_undoManager;
    QPointer<document::FileWriter> m_fileWriter;
    QPointer<const EditActions> m_actions;
    std::unique_ptr<KeyNavigator> m_navigator;
    std::unique_ptr<ValueEditor> m_values;
    std::unique_ptr<CharEditor> m_chars;
    std::unique_ptr<ClipboardController> m_clipboard;
    QList<QMetaObject::Connection> m_undoConnections;
    QList<QMetaObject::Connection> m_controllerConnections;
    Availability m_available;
    bool m_pasteable = false; // the clipboard's answer, kept until it changes

    bool m_editingText = false;
    int m_selectMode = 1;
    int m_editDepth = 0; // > 0 while the editor's own edit runs
    int m_availabilityHolds = 0;
};

} // namespace vx
