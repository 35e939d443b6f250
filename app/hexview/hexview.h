#pragma once
// The view of a binary document's bytes: one line per `bytesPerLine` bytes
// in three columns (the line offset, the bytes as upper-case hex pairs and
// the same bytes as text in the document's code page), with the selections,
// the structures and elements of the last mapping run, and a caret.
//
// Scrolling is virtual: the position is a 64-bit document y (a top line and
// a pixel offset inside it), because a multi-gigabyte file is many times
// taller than a widget or a scroll bar's int range allows.  Every rule in
// document coordinates (drag clamp, making a position visible, page height,
// point to byte) works on those 64-bit numbers; the scroll bar shows a
// scaled copy of the position when the document is too tall for it.
//
// A paint reads the visible bytes with one access through the view's own
// ByteView and draws each line as one glyph run on a fixed grid of cells,
// from a cache of glyph indexes that is rebuilt when the font changes.
//
// The view is the scroll area that owns the layout, the painters and the
// controllers and wires them: keys, typing, input methods and the context
// menu go to the editor (hexeditor.h) through the HexEditorHost interface
// this view implements; the caret and the selections' notices about it to
// HexViewCaret (hexviewcaret.h); the mouse to HexViewMouse (hexviewmouse.h).
#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QRawFont>
#include <QScrollBar>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "basetypes.h"
#include "hexview/hexviewcaret.h"
#include "hexview/hexviewmouse.h"
#include "bytearray.h"
#include "ownership.h"
#include "hexview/hexeditor.h"
#include "hexview/hexpages.h"
#include "hexview/hexviewlayout.h"
#include "hexview/hexviewlines.h"
#include "hexview/hexviewpainters.h"
#include "results/resultstack.h"
#include "selection/selectioncontroller.h"
#include "text/hextext.h"
#include "undo/undomanager.h"

namespace vx::grammar {
class GrammarArray;
}

namespace vx::document {
class ReferenceDocument;
}

namespace vx {

class ElementInserter;
class SelectionController;
class StringFactory;
class UndoManager;
class Selection;

// How the document hears of the view's insert mode and caret position.
class HexViewObserver {
public:
    virtual ~HexViewObserver() = default;
    virtual void insertModeChanged(bool insertMode) = 0;
    virtual void hexViewPositionChanged(qint64 position) = 0;
};

// The vertical scroll bar of the hex view; paints the progress of a
// mapping run as a thin bar under its knob.
class ProgressScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit ProgressScroller(QWidget *parent = nullptr);
    double progressPercent() const { return m_progressPercent; }
    void setProgressPercent(double percent); // kept within 0 to 100
    bool inProgress() const { return m_inProgress; }
    void setInProgress(bool inProgress);
    // The rectangle the bar fills (empty at 0 percent).
    QRect progressBarRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // A new value that leaves the knob where it is drawn (a page of a long
    // file moves it by less than a pixel) is not drawn again.
    void sliderChange(SliderChange change) override;

private:
    // What a paint shows of the value: the knob, and whether the arrows at
    // either end are off.
    struct KnobLook {
        QRect knob;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const KnobLook &) const = default;
    };
    KnobLook knobLook() const;

    double m_progressPercent = 0;
    bool m_inProgress = false;
    QColor m_barColor;
    std::optional<KnobLook> m_paintedKnob; // as the last paint drew it
};

class HexView : public QAbstractScrollArea, public HexEditorHost {
    Q_OBJECT
    Q_PROPERTY(QString structurePath READ structurePath NOTIFY structurePathChanged)
    Q_PROPERTY(QString currentEncoding READ currentEncoding WRITE setCurrentEncoding)

public:
    explicit HexView(QWidget *parent = nullptr);
    ~HexView() override;

    // ---- Configuration, in the document's load order -------------------------
    void setCurrentEncoding(const QString &encoding);
    QString currentEncoding() const override { return m_currentEncoding; }
    void setSelectionController(SelectionController *controller);
    SelectionController *selectionController() const { return m_selectionController; }
    void setWindowForSheet(QWidget *window) { m_windowForSheet = window; }
    QWidget *windowForSheet() const;
    // Takes its own reference to the array (nullptr: none).
    void setByteArray(HBYTEARRAY hArray);
    HBYTEARRAY byteArray() const override { return m_array.get(); }
    // The view's own byte view on the array (nullptr without one).
    HBYTEVIEW byteView() const { return m_byteView.get(); }
    void setUndoManager(UndoManager *manager);
    // Follows the document's changes of its bytes (redrawn, length read
    // again) and takes the new array it installs (nullptr: none).
    void followDocument(document::ReferenceDocument *doc);
    UndoManager *undoManager() const { return m_undoManager; }
    void setHexViewObserver(HexViewObserver *observer) { m_observer = observer; }
    // Takes its own reference to the results of the last run (nullptr: none).
    void setResults(HRESULTS hResults);
    HRESULTS results() const { return m_results.get(); }
    // The document's grammar array, which new elements go into (nullptr:
    // none); the insertions themselves.
    void setGrammarArray(grammar::GrammarArray *array);
    ElementInserter *elementInserter() const { return m_inserter; }

    // ---- Document calls ---------------------------------------------------------
    // Re-reads the array's length, lays out again when it changed, redraws.
    void update();
    using QAbstractScrollArea::update;
    // The byte's line becomes the top line (as far as the end allows).
    void scrollToBytePos(qint64 position) override;
    void scrollToBeginningOfDocument() override;
    void scrollToEndOfDocument() override;
    void scrollPageUp() override;
    void scrollPageDown() override;
    qint64 bytesPerPage() const override;
    quint64 length() const { return m_length; }
    int bytesPerLine() const override { return m_layout.bytesPerLine; }
    LineOffsetFormat offsetFormat() const override { return m_offsetFormat; }
    // Shows the offsets in `format` and keeps it as the setting.
    void setOffsetFormat(LineOffsetFormat format) override;
    bool displayLineOffsetPrefix() const { return m_displayLineOffsetPrefix; }
    int bytesPerColumn() const { return m_bytesPerColumn; }

    // ---- Structure path and the results outline ---------------------------------
    QString structurePath() const { return m_structurePath; }
    // The selection for the results outline: one index path (child indexes
    // from the root's child down) or none.
    QList<QList<int>> resultTreeIndexPaths() const { return m_resultTreeIndexPaths; }
    bool connectedToResults() const { return m_connectedToResults; }
    QList<results::PathCell> pathComponentCells(qint64 position) const;

    // Follows "SelectByteOffsetNotification" (a byte offset: scrolled to the
    // top) and "SelectFindingNotification" (a map with "findPos" and
    // "findLength": selected) posted by `sender` only, so that one
    // document's find panel never moves another document's view.
    void observeFindNotices(QObject *sender);

    // ---- Mapping progress in the scroll bar ---------------------------------------
    void setMappingProgress(double percent);
    void setMappingInProgress(bool inProgress);
    ProgressScroller *progressScroller() const { return m_scroller; }

    // ---- Geometry (viewport coordinates unless said) ----------------------------
    const HexViewLayout &layout() const { return m_layout; }
    // The document y at the top of the viewport, and its line and offset.
    qint64 scrollPosition() const { return m_scrollY; }
    qint64 topLine() const;
    int pixelOffset() const;
    qint64 maximumScrollPosition() const;
    void setScrollPosition(qint64 y);
    qint64 visibleHeight() const;
    // The byte under a viewport point.
    qint64 byteOffsetFromPosInView(const QPointF &point) const;
    qint64 byteOffsetFromPosInView(const QPoint &point) const override
    {
        return byteOffsetFromPosInView(QPointF(point));
    }
    // The middle of a byte's hex pair or character, in viewport coordinates.
    QPointF pointForByte(qint64 position, bool textColumn) const;
    // The view's settings, colours and selections as a printed page draws them.
    PageLook pageLook() const;
    // The lines the viewport shows, as the accessible text gives them.
    QString visibleText() const;
    // The text of one line of the file (offset, hex pairs, characters).
    QString lineText(qint64 line) const;

    // ---- Editing (keys, typing, clipboard, context menu) ----------------------------
    // The editor: the commands, the editing state the drawing follows
    // (active column, pending digit, marked text) and what the commands
    // may do now, each with its signal.
    HexEditor *editor() const { return m_editor.get(); }
    // The active column: the editor's, with the caret and drawing following.
    void setEditingText(bool text);
    const HexViewCaret &caret() const { return m_caret; }
    bool cursorVisible() const { return m_caret.shown(); }
    bool caretTimerActive() const { return m_caret.blinking(); }
    QRectF cursorRect() const { return m_caret.rect(); }
    const HexViewMouse &mouse() const { return m_mouse; }
    // Redraw after a command: the caret follows, then everything is redrawn.
    void updateSelection(bool invalidateAll) override;
    // Text of the bytes as the active column shows them (hex pairs, or the
    // characters of the code page).
    QString textForBytes(const QByteArray &bytes, bool textColumn) const override;
    QByteArray dataFromRange(qint64 position, qint64 count) const;
    StringFactory &stringFactory() const override { return *m_stringFactory; }
    EncodingClass encodingClass() const { return m_encodingClass; }

    // Scrolls as little as needed to show the byte's line.
    void ensurePosVisible(qint64 position);

    // ---- HexEditorHost -----------------------------------------------------------------
    QWidget *hostWidget() override { return this; }
    QRect lineRectForByte(qint64 position) const override;
    bool isInOffsetColumn(const QPoint &point) const override;
    void insertModeChanged(bool insert) override;
    bool hasResults() const override { return m_results.get() != nullptr; }
    bool isConnectedToResults() const override { return m_connectedToResults; }
    void addInsertElementItem(QMenu *menu, qint64 byte) override;
    void beep() override;

public Q_SLOTS:
    // Whether the caret follows the results outline; kept as the setting.
    void toggleConnectedToResults() override;

Q_SIGNALS:
    void structurePathChanged(const QString &path);
    void resultTreeIndexPathsChanged(const QList<QList<int>> &paths);
    void connectedToResultsChanged(bool connected);
    void offsetFormatChanged(vx::LineOffsetFormat format);
    void scrollPositionChanged(qint64 y);
    void insertModeToggled(bool insertMode);
    // A paint met bytes that can no longer be read (another program
    // shortened the file); sent from the paint, so receivers queue.
    void unreadableBytesShown();
    // What a status bar shows of the caret and the selections may have
    // changed (the caret moved, a command ran, selections came or went).
    void caretStatusChanged();
    // What the commands may do now and the commands the document or its
    // window handles are the editor's signals (editor()).

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class HexViewAccessible;
    friend class HexViewCaret; // the structure path, the status notice, the observer
    void readSettings();
    void updateCharBoxSize();
    void updateOffsetChars();
    void updateFrameHeight();
    void updateScrollBar();
    void rebuildGlyphCache();
    void updateSelectionPath(qint64 position);
    void notifyCaretStatus() { Q_EMIT caretStatusChanged(); }
    void notifyAccessibleText();

    // The writer of the lines' text with the view's current settings.
    LineWriter lineWriter() const;

    // drawing: the bytes, selections and results of the visible lines
    void paintBytes(QPainter &painter, const PaintRows &rows);

    HexViewLayout m_layout;
    GlyphCache m_glyphs;

    Ref<HBYTEARRAY> m_array;
    Ref<HBYTEVIEW> m_byteView;
    quint64 m_length = 0;
    Ref<HRESULTS> m_results;
    std::unique_ptr<StringFactory> m_stringFactory;
    QString m_currentEncoding;
    QByteArray m_encodingName; // the code page's name for the core
    EncodingClass m_encodingClass = EncodingClass::Bytes;
    QPointer<SelectionController> m_selectionController;
    QPointer<UndoManager> m_undoManager;
    QList<QMetaObject::Connection> m_undoConnections;
    QList<QMetaObject::Connection> m_noticeConnections;
    QList<QMetaObject::Connection> m_documentConnections;
    HexViewObserver *m_observer = nullptr;
    QPointer<QWidget> m_windowForSheet;
    ProgressScroller *m_scroller = nullptr;

    LineOffsetFormat m_offsetFormat = LineOffsetFormat::Hex;
    bool m_displayLineOffsetPrefix = false;
    int m_bytesPerColumn = 0;
    char16_t m_defaultCharacter = u'.';
    HexViewColors m_colors;

    // scrolling
    qint64 m_scrollY = 0;
    bool m_settingScrollBar = false;

    // structure path
    QString m_structurePath = QStringLiteral("/");
    QList<QList<int>> m_resultTreeIndexPaths;
    // The chain of results at m_pathStackPosition (-1: none looked up for
    // the current results).
    results::ResultStack m_pathStack;
    qint64 m_pathStackPosition = -1;
    bool m_connectedToResults = true;

    // the controllers
    std::unique_ptr<HexEditor> m_editor;
    HexViewCaret m_caret{*this};
    HexViewMouse m_mouse{*this};
    ElementInserter *m_inserter = nullptr; // a child

    QString m_lastAccessibleText;
};

} // namespace vx
