/*
 * Shows a byte array as lines of offsets, hex digits and text, and keeps layout, scrolling,
 * painting, accessibility and the structure path in step with it. The position is a 64-bit pixel
 * value, m_scrollY; the scroll bar only mirrors it in int range, and m_settingScrollBar tells the
 * view's own changes of the bar from the user's. A new length, offset format or font ends in
 * updateOffsetChars(), which measures the offset column and then has updateFrameHeight() wrap the
 * lines and bound the position; a resize enters at updateFrameHeight(). Painting turns the exposed
 * rectangle into a range of lines and hands these to painters that hold no view state. Keys and
 * input methods go to the editor, mouse events to m_mouse, and both meet the view again through
 * the selection controller's signals.
 */
#include "hexview/hexview.h"
#include "hexview/elementinserter.h"
#include "hexview/hexviewaccessible.h"
#include "hexview/hexviewpainters.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "bytearray.h"
#include "byteview.h"
#include "document/referencedocument.h"
#include "mem.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/settings.h"
#include "preferences/preferencescontroller.h"
#include "rc.h"
#include "results.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "stringfactory.h"
#include "structure.h"
#include "structureelement.h"
#include "text/codepages.h"
#include "text/hextext.h"
#include "text/stringbridge.h"
#include "trace.h"
#include "undo/undomanager.h"

namespace vx {

namespace {

// The scroll bar's int range stops well before a long file's height in
// pixels; beyond this many pixels it shows a scaled position.
constexpr qint64 kScrollBarMaximum = qint64(1) << 30;
// y * num / den without overflow for 64-bit operands.
qint64 scaled(qint64 y, qint64 num, qint64 den)
{
    // A document that fits the window has a scroll range of 0, so a zero denominator has to give a
    // result and not a division fault.
    if (den <= 0)
        return 0;
    // Half the denominator is added before dividing, so the result is rounded to the nearest for
    // operands that are not negative: scaled(3, 10, 4) is (30 + 2) / 4 = 8, for 7.5. The product
    // needs 128 bits because a position of 2^40 times the bar's 2^30 is already 2^70.
    return qint64((__int128(y) * num + den / 2) / den);
}

} // namespace

// ---- Progress scroller ------------------------------------------------------------------

ProgressScroller::ProgressScroller(QWidget *parent) : QScrollBar(Qt::Vertical, parent)
{
    setObjectName(QStringLiteral("progressScroller"));
    setAccessibleName(tr("Vertical scroll bar"));
    // The same light gray setInProgress(false) sets, so a bar that never saw a mapping looks like
    // one whose mapping has ended.
    m_barColor = QColor(Qt::lightGray);
}

void ProgressScroller::setProgressPercent(double percent)
{
    // NaN is unequal to everything, itself included, so it would defeat the test for an unchanged
    // value below and reach the rectangle's arithmetic.
    if (std::isnan(percent))
        percent = 0;
    percent = qBound(0.0, percent, 100.0);
    if (percent == m_progressPercent)
        return;
    m_progressPercent = percent;
    QScrollBar::update();
}

void ProgressScroller::setInProgress(bool inProgress)
{
    m_inProgress = inProgress;
    m_barColor = inProgress ? QColor(Qt::gray) : QColor(Qt::lightGray);
    QScrollBar::update();
}

QRect ProgressScroller::progressBarRect() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The bar lies inside the style's own groove, so it keeps clear of arrow buttons whatever the
    // style draws.
    const QRect groove = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, this);
    // Three pixels stay free at both ends of the groove: a groove of 206 pixels at 50 percent
    // gives (206 - 6) * 50 / 100 = 100. A groove under 6 pixels or a progress of less than one
    // pixel gives no bar at all.
    const int h = int((groove.height() - 6) * m_progressPercent / 100.0);
    if (h <= 0)
        return {};
    // Four pixels wide and centred: in a bar 16 pixels wide it runs from x = 6 up to 10.
    return QRect(int(width() * 0.5 - 2), groove.y() + 3, 4, h);
}

// Gathers what the picture of the knob depends on: its rectangle, and whether the value is at
// either end, where a style may draw the arrows differently. Two equal looks mean that a repaint
// would show nothing new.
ProgressScroller::KnobLook ProgressScroller::knobLook() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
            value() <= minimum(), value() >= maximum()};
}

void ProgressScroller::sliderChange(SliderChange change)
{
    // In a long file many lines of scrolling move the knob by less than a pixel. Such a value
    // change skips the base class and so its repaint; changes of range or steps still go through,
    // and so does everything before the first paint, when there is no look to compare with.
    if (change == SliderValueChange && m_paintedKnob && *m_paintedKnob == knobLook())
        return;
    QScrollBar::sliderChange(change);
}

void ProgressScroller::paintEvent(QPaintEvent *)
{
    // Recorded at each paint, since sliderChange() must compare with what is on the screen and not
    // with the last value set.
    m_paintedKnob = knobLook();
    // The groove and arrows first, then the bar, then the knob over it.
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The knob is taken out of the first pass; drawn here, it would end up under the progress bar.
    opt.subControls = QStyle::SubControls(QStyle::SC_All) & ~QStyle::SubControls(QStyle::SC_ScrollBarSlider);
    style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
    const QRect bar = progressBarRect();
    if (!bar.isEmpty())
        p.fillRect(bar, m_barColor);
    // With an empty range there is nothing to scroll, and the groove stays without a knob.
    if (maximum() > minimum()) {
        opt.subControls = QStyle::SC_ScrollBarSlider;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
    }
}

// ---- The view ----------------------------------------------------------------------------

HexView::HexView(QWidget *parent) : QAbstractScrollArea(parent), m_stringFactory(std::make_unique<StringFactory>())
{
    HexViewAccessible::install();
    // The editor and the inserter come first because the calls further down, setFont() among them,
    // can already run the view's own event handlers.
    m_editor = std::make_unique<HexEditor>(this);
    m_inserter = new ElementInserter(*this);
    connect(m_editor.get(), &HexEditor::editingStateChanged, this, [this] { viewport()->update(); });
    setObjectName(QStringLiteral("hexView"));
    setAccessibleName(tr("Hex view"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // Qt no longer clears the viewport before a paint event, which saves flicker but obliges
    // paintEvent() to fill the whole exposed rectangle, also when there are no bytes.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    viewport()->setCursor(Qt::IBeamCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is shown even when nothing scrolls. One that came and went would change the
    // viewport's width, and with it the bytes per line and the document's height that decide
    // whether it is needed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroller must exist before the font is set below: a font change ends in
    // updateScrollBar(), which uses it without a test.
    m_scroller = new ProgressScroller(this);
    setVerticalScrollBar(m_scroller);
    connect(m_scroller, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // Steps and pages move by lines and screens of the document, not by
        // units of a scaled bar.
        qint64 target = m_scrollY;
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            target += m_layout.lineHeight;
            break;
        case QAbstractSlider::SliderSingleStepSub:
            target -= m_layout.lineHeight;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            target += visibleHeight();
            break;
        case QAbstractSlider::SliderPageStepSub:
            target -= visibleHeight();
            break;
        // Dragging the knob and jumping to an end are left to Qt, which changes the bar's value;
        // scrollContentsBy() then takes the position from it.
        default:
            return;
        }
        setScrollPosition(target);
        // Qt moves the bar to its slider position once this handler returns, and that position
        // already holds Qt's own step. Setting it back to the value makes that move do nothing;
        // otherwise the step would be taken twice.
        m_settingScrollBar = true;
        m_scroller->setSliderPosition(m_scroller->value());
        m_settingScrollBar = false;
    });

    // These two colours have no settings key. readSettings() leaves them alone, so setting them
    // once is enough.
    m_colors.markedTextFill = QColor::fromRgbF(1.0, 0.882, 0.478, 1.0);
    m_colors.unreadableFill = QColor(0xf2, 0xc8, 0xc8);
    m_currentEncoding = StringFactory::defaultEncoding();
    m_encodingName = m_currentEncoding.toLatin1();

    readSettings();
    Settings &settings = Settings::shared();
    const char *colorKeys[] = {"mainSelectionFillColor", "mainSelectionStrokeColor", "secondarySelectionFillColor",
                               "secondarySelectionStrokeColor", "hexViewLineColor", "hexViewBackgroundColor",
                               "hexViewTextColor", "lineOffsetColor"};
    // Colours change no measure, so a repaint will do for them; the offset prefix below changes
    // the width of the offset column and needs a new layout.
    for (const char *key : colorKeys)
        settings.onChange(QString::fromLatin1(key), this, [this] {
            readSettings();
            viewport()->update();
        });
    settings.onChange(QStringLiteral("displayLineOffsetPrefix"), this, [this] {
        readSettings();
        updateOffsetChars();
    });
    settings.onChange(QStringLiteral("bytesPerColumn"), this, [this] {
        readSettings();
        viewport()->update();
    });
    settings.onChange(QStringLiteral("LineOffsetFormat"), this, [this] {
        const std::optional<LineOffsetFormat> stored =
            offsetFormatFromInt(Settings::shared().value(QStringLiteral("LineOffsetFormat")).toInt());
        // A stored number that names no format is ignored and the present format stays. An equal
        // one is dropped too, so offsetFormatChanged is told only for a real change.
        if (stored && *stored != m_offsetFormat) {
            m_offsetFormat = *stored;
            updateOffsetChars();
            Q_EMIT offsetFormatChanged(m_offsetFormat);
        }
    });
    // "LineOffsetFormat": an integer 0 to 3 is taken, anything else ignored.
    bool ok = false;
    // A value that is no number converts to 0, which is itself a valid format, so only the flag
    // can tell the two apart.
    const int format = settings.value(QStringLiteral("LineOffsetFormat")).toInt(&ok);
    if (const std::optional<LineOffsetFormat> stored = offsetFormatFromInt(format); ok && stored)
        m_offsetFormat = *stored;
    m_connectedToResults = settings.boolValue(QStringLiteral("HexViewConnectedToResults"), true);

    setFont(PreferencesController::storedHexViewFont());
    NotificationHub::shared().observe(QString::fromLatin1(notice::HexViewFontChanged), nullptr, this,
                                      [this](const Notice &) {
                                          setFont(PreferencesController::storedHexViewFont());
                                      });
    // Setting a font equal to the present one brings no change event, so the character box is
    // measured here in any case.
    updateCharBoxSize();
}

HexView::~HexView()
{
    m_caret.remove();
    // The controller may outlive the view and would keep a pointer to the caret, a member of the
    // view. An observer that something else has set since is left in place.
    if (m_selectionController && m_selectionController->caretObserver() == &m_caret)
        m_selectionController->setCaretObserver(nullptr);
    // Letting go through the ordinary setters also tells the inserter, the editor and the
    // controller. It has to happen in the destructor's body, while the members these setters use
    // still exist.
    setResults(nullptr);
    setByteArray(nullptr);
}

// Reads the whole group at once, whichever key has changed, and only stores it. The caller decides
// whether a repaint is enough or the offset column must be measured again.
void HexView::readSettings()
{
    Settings &s = Settings::shared();
    m_colors.mainSelectionFill = s.colorValue(QStringLiteral("mainSelectionFillColor"), QColor(0xb5, 0xd5, 0xff));
    m_colors.mainSelectionStroke = s.colorValue(QStringLiteral("mainSelectionStrokeColor"), QColor(0x38, 0x75, 0xd7));
    m_colors.secondarySelectionFill =
        s.colorValue(QStringLiteral("secondarySelectionFillColor"), QColor(0xe8, 0xe8, 0xe8));
    m_colors.secondarySelectionStroke =
        s.colorValue(QStringLiteral("secondarySelectionStrokeColor"), QColor(0xa0, 0xa0, 0xa0));
    m_colors.line = s.colorValue(QStringLiteral("hexViewLineColor"), QColor(0xe0, 0xe0, 0xe0));
    m_colors.background = s.colorValue(QStringLiteral("hexViewBackgroundColor"), Qt::white);
    m_colors.text = s.colorValue(QStringLiteral("hexViewTextColor"), Qt::black);
    m_colors.lineOffset = s.colorValue(QStringLiteral("lineOffsetColor"), QColor(0xf0, 0xf0, 0xf0));
    m_displayLineOffsetPrefix = s.boolValue(QStringLiteral("displayLineOffsetPrefix"), false);
    m_bytesPerColumn = s.intInRange(QStringLiteral("bytesPerColumn"), 0, 1 << 20, 0);
}

// ---- Configuration ------------------------------------------------------------------------

void HexView::setCurrentEncoding(const QString &encoding)
{
    if (encoding.isEmpty() || encoding == m_currentEncoding)
        return;
    // The encoding is held in three forms that must change together: the name for textForBytes(),
    // its Latin-1 form and its class for the line writer. The glyph cache comes after them,
    // because it is filled with the characters of the new encoding.
    m_currentEncoding = encoding;
    m_encodingName = encoding.toLatin1();
    m_encodingClass = HexText::encodingClass(encoding);
    rebuildGlyphCache();
    if (m_editor->editingText() && m_selectionController && m_selectionController->selectionInProgress())
        m_caret.updateContentOfSelection(m_selectionController->selectionInProgress());
    else
        viewport()->update();
    notifyAccessibleText();
}

void HexView::setSelectionController(SelectionController *controller)
{
    if (m_selectionController == controller)
        return;
    if (m_selectionController) {
        // Drops every connection from the old controller to this view, so its later changes can no
        // longer repaint it or report a caret that is not shown here.
        disconnect(m_selectionController, nullptr, this, nullptr);
        if (m_selectionController->caretObserver() == &m_caret)
            m_selectionController->setCaretObserver(nullptr);
    }
    m_selectionController = controller;
    m_editor->setSelectionController(controller);
    if (!controller)
        return;
    controller->setCaretObserver(&m_caret);
    // The controller needs the present wrap at once; later changes reach it from
    // updateFrameHeight().
    controller->setBytesPerLine(m_layout.bytesPerLine);
    connect(controller, &SelectionController::selectionChange, this, [this] {
        viewport()->update();
        notifyCaretStatus();
    });
    // Selections added or removed as a whole (by a find, a script, the
    // table) change the total as well.
    connect(controller, &SelectionController::selectionsChanged, this, &HexView::notifyCaretStatus);
    connect(controller, &SelectionController::insertModeChanged, this, [this](bool insert) {
        m_caret.update();
        Q_EMIT insertModeToggled(insert);
    });
    // An empty file has no byte to overwrite, so typing can only insert. This comes after the
    // connections above, so the change of mode is also reported to whoever listens to the view.
    if (m_length == 0)
        controller->setInsertMode(true);
    controller->gotoPosition(0);
    notifyCaretStatus();
}

QWidget *HexView::windowForSheet() const
{
    return m_windowForSheet ? m_windowForSheet.data() : window();
}

void HexView::setByteArray(HBYTEARRAY hArray)
{
    // The old view and array are let go before the new ones are taken, so after a failure the view
    // is empty and does not show stale bytes.
    m_byteView.reset();
    m_array.reset();
    m_length = 0;
    if (hArray) {
        RC rc = m_array.Share(hArray);
        UINT64 length = 0;
        if (rc == RC_SUCCESS)
            rc = ByteArrayQueryLength(m_array.get(), &length);
        if (rc == RC_SUCCESS) {
            // The length is kept even if the byte view cannot be made: the offsets and the scroll
            // range then still fit the file, while painting and the reading methods test the byte
            // view and show no bytes.
            m_length = length;
            rc = ByteViewCreate(m_byteView.out(), m_array.get());
        }
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    m_editor->byteArrayChanged();
    // The controller hears of the length only when it differs, so a new array of the same size
    // causes no change there.
    if (m_selectionController && qint64(m_length) != m_selectionController->fileLength())
        m_selectionController->setFileLength(qint64(m_length));
    updateOffsetChars();
    notifyAccessibleText();
}

void HexView::followDocument(document::ReferenceDocument *doc)
{
    using vx::document::ReferenceDocument;
    // Only the links are changed here. The document's present array is not taken over, so the view
    // goes on showing what setByteArray() gave it last. A null document just ends the following.
    for (const auto &c : std::as_const(m_documentConnections))
        disconnect(c);
    m_documentConnections.clear();
    if (!doc)
        return;
    // The document hears every change of its bytes, a worker thread's too
    // (relayed to its own thread), and tells once per change.
    m_documentConnections << connect(doc, &ReferenceDocument::bytesChanged, this, [this] { update(); });
    // A new array (revert, close) is announced with its size; the size of
    // the same array changes with a change of its bytes, told above.
    m_documentConnections << connect(doc, &ReferenceDocument::byteArraySizeChanged, this, [this, doc] {
        // The handles are compared because the signal also comes for a new size of the array
        // already shown, where setByteArray() would needlessly rebuild the byte view.
        if (m_array.get() != doc->hByteArray())
            setByteArray(doc->hByteArray());
    });
}

void HexView::setUndoManager(UndoManager *manager)
{
    for (const auto &c : std::as_const(m_undoConnections))
        disconnect(c);
    m_undoConnections.clear();
    m_undoManager = manager;
    m_editor->setUndoManager(manager);
    if (!manager)
        return;
    // The editor drops its pending input; the length may have changed.
    auto done = [this] { update(); };
    m_undoConnections << connect(manager, &UndoManager::didUndo, this, done);
    m_undoConnections << connect(manager, &UndoManager::didRedo, this, done);
}

void HexView::setResults(HRESULTS hResults)
{
    // The chain kept for Insert describes the old results only.
    if (hResults != m_results.get())
        m_inserter->dropResultStack();
    // The cached chain is forgotten even when the same handle is set again, and the position -1
    // matches no byte. The call of updateSelectionPath() below therefore looks the path up in the
    // new results although the caret has not moved.
    m_results.reset();
    m_pathStack = {};
    m_pathStackPosition = -1;
    if (const RC rc = m_results.Share(hResults); rc != RC_SUCCESS)
        TRACE_RC(rc);
    updateSelectionPath(m_selectionController ? m_selectionController->cursorPos() : 0);
    viewport()->update();
}

// ---- Document calls ------------------------------------------------------------------

void HexView::update()
{
    // Unlike a widget's plain repaint request, this asks the array for its length again and passes
    // a new one on to the controller and the layout. If the query fails, the old length stays in
    // use and the view is still repainted.
    if (m_array.get()) {
        UINT64 length = 0;
        const RC rc = ByteArrayQueryLength(m_array.get(), &length);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
        } else if (length != m_length) {
            m_length = length;
            if (m_selectionController && qint64(m_length) != m_selectionController->fileLength())
                m_selectionController->setFileLength(qint64(m_length));
            updateOffsetChars();
        }
    }
    viewport()->update();
    notifyCaretStatus();
    notifyAccessibleText();
    // The editor is told on every call, also when the length is the same, since an overwrite or an
    // undo can change bytes without changing their number.
    m_editor->lengthChanged();
}

void HexView::scrollToBytePos(qint64 position)
{
    // Positions below zero count as the first byte. The end of an empty document relies on this,
    // as it asks for byte 0 - 1.
    if (position < 0)
        position = 0;
    setScrollPosition((position / m_layout.bytesPerLine) * qint64(m_layout.lineHeight));
}

void HexView::scrollToBeginningOfDocument()
{
    scrollToBytePos(0);
}

void HexView::scrollToEndOfDocument()
{
    scrollToBytePos(qint64(m_length) - 1);
}

void HexView::scrollPageUp()
{
    setScrollPosition(m_scrollY - visibleHeight());
}

void HexView::scrollPageDown()
{
    setScrollPosition(m_scrollY + visibleHeight());
}

qint64 HexView::bytesPerPage() const
{
    if (m_layout.lineHeight <= 0)
        return 0;
    // Part of a line counts in proportion: 400 pixels at 15 per line and 16 bytes per line are
    // 26.67 lines, or 426 bytes. The result is therefore seldom a whole number of lines.
    return qint64(double(visibleHeight()) / m_layout.lineHeight * m_layout.bytesPerLine);
}

void HexView::setOffsetFormat(LineOffsetFormat format)
{
    if (format == m_offsetFormat)
        return;
    // The member is set before the value is stored. The settings handler made in the constructor
    // then finds the two equal and does nothing, so the new format is laid out and announced once,
    // below.
    m_offsetFormat = format;
    Settings::shared().setValue(QStringLiteral("LineOffsetFormat"), int(format));
    updateOffsetChars();
    Q_EMIT offsetFormatChanged(format);
}

// ---- Scrolling -------------------------------------------------------------------------

qint64 HexView::visibleHeight() const
{
    return viewport()->height();
}

qint64 HexView::topLine() const
{
    // The top line may be partly scrolled out, and pixelOffset() gives the hidden part: at y = 100
    // with lines of 15 pixels the top line is 6 and 10 of its pixels are hidden.
    return m_layout.lineHeight > 0 ? m_scrollY / m_layout.lineHeight : 0;
}

int HexView::pixelOffset() const
{
    return m_layout.lineHeight > 0 ? int(m_scrollY % m_layout.lineHeight) : 0;
}

qint64 HexView::maximumScrollPosition() const
{
    if (!m_layout.hasMetrics())
        return 0;
    // The last position shows the document's end at the bottom edge: 1000 pixels of lines in a
    // window of 400 scroll up to 600. A document shorter than the window does not scroll.
    return qMax<qint64>(0, m_layout.documentHeight(m_length) - visibleHeight());
}

void HexView::setScrollPosition(qint64 y)
{
    y = qBound<qint64>(0, y, maximumScrollPosition());
    // An unchanged position still refreshes the bar, since the range or the page step can have
    // changed under it. Nothing is repainted or announced.
    if (y == m_scrollY) {
        updateScrollBar();
        return;
    }
    m_scrollY = y;
    updateScrollBar();
    viewport()->update();
    Q_EMIT scrollPositionChanged(y);
    notifyAccessibleText();
}

void HexView::updateScrollBar()
{
    const qint64 maxY = maximumScrollPosition();
    const bool scaledBar = maxY > kScrollBarMaximum;
    const int barMax = scaledBar ? int(kScrollBarMaximum) : int(maxY);
    // For a long file the bar shows a share of its range: with a maximum of 2^32 pixels, position
    // 2^31 is bar value 2^29. One step of the bar then stands for several pixels, so m_scrollY
    // must not be read back from it.
    const int value = scaledBar ? int(scaled(m_scrollY, kScrollBarMaximum, maxY)) : int(m_scrollY);
    // Setting the range and the value makes Qt call scrollContentsBy(). Without the flag that call
    // would take the rounded bar value for a move by the user and shift the position.
    m_settingScrollBar = true;
    m_scroller->setRange(0, barMax);
    // The page step is held at 1 or more, since a window is a tiny share of a very long file and
    // would round to 0.
    m_scroller->setPageStep(scaledBar ? int(qMax<qint64>(1, scaled(visibleHeight(), kScrollBarMaximum, maxY)))
                                      : int(visibleHeight()));
    m_scroller->setSingleStep(scaledBar ? 1 : qMax(1, m_layout.lineHeight));
    m_scroller->setValue(value);
    m_settingScrollBar = false;
}

void HexView::scrollContentsBy(int, int)
{
    if (m_settingScrollBar)
        return;
    // The user moved the bar: its value is the (possibly scaled) position.
    const qint64 maxY = maximumScrollPosition();
    const qint64 value = m_scroller->value();
    qint64 y = maxY > kScrollBarMaximum ? scaled(value, maxY, kScrollBarMaximum) : value;
    // The bar's end means the exact end of the document, whatever the scaling gives, so the last
    // line can be reached by dragging.
    if (value >= m_scroller->maximum())
        y = maxY;
    y = qBound<qint64>(0, y, maxY);
    // The position is written directly and not through setScrollPosition(), which would set the
    // bar again while the user is moving it.
    if (y != m_scrollY) {
        m_scrollY = y;
        viewport()->update();
        Q_EMIT scrollPositionChanged(y);
        notifyAccessibleText();
    }
}

void HexView::wheelEvent(QWheelEvent *event)
{
    // Exact pixel movement, as touchpads give it, is preferred. Otherwise 120 units of angle, one
    // notch of a wheel, are three lines: 45 pixels at 15 per line. Multiplying before dividing
    // keeps small turns alive, so 8 units still give 3 pixels.
    qint64 dy = 0;
    if (!event->pixelDelta().isNull())
        dy = -event->pixelDelta().y();
    else
        dy = -qint64(event->angleDelta().y()) * 3 * m_layout.lineHeight / 120;
    // A purely sideways movement has no vertical part and is left to the parent widget.
    if (dy == 0) {
        event->ignore();
        return;
    }
    setScrollPosition(m_scrollY + dy);
    event->accept();
}

void HexView::ensurePosVisible(qint64 position)
{
    if (!m_layout.hasMetrics() || position < 0)
        return;
    const qint64 h = m_layout.lineHeight;
    const qint64 top = (position / m_layout.bytesPerLine) * h;
    if (top < m_scrollY)
        setScrollPosition(top);
    else if (top + h > m_scrollY + visibleHeight())
        setScrollPosition(top + h - visibleHeight());
}

// ---- Layout ------------------------------------------------------------------------------

void HexView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateCharBoxSize();
}

void HexView::updateCharBoxSize()
{
    QFont f = font();
    // Kerning would move characters closer together depending on their neighbours, while the
    // columns need the same advance for each cell.
    f.setKerning(false);
    const QFontMetricsF metrics(f);
    double ci = 0;
    // The widest hex digit sets the cell, so digits do not overlap in a font whose digits differ
    // in width.
    for (char16_t c : std::u16string_view(LineWriter::kHexDigits))
        ci = std::max(ci, metrics.horizontalAdvance(QChar(c)));
    // The width is rounded up to a quarter of a pixel, never down: 7.6 becomes 31 / 4 = 7.75. The
    // metrics must be set before the offset column is measured and the lines are wrapped.
    m_layout.setMetrics(std::ceil(ci * 4) / 4, metrics.height(), metrics.ascent());
    rebuildGlyphCache();
    updateOffsetChars();
}

void HexView::rebuildGlyphCache()
{
    QFont f = font();
    f.setKerning(false);
    // The font must be the one that was measured, without kerning as well. The glyph calls that
    // follow drop their results: they only fill the cache before the first paint needs it.
    m_glyphs.setFont(f);
    m_glyphs.glyph(u' ');
    for (char16_t c : std::u16string_view(LineWriter::kHexDigits))
        m_glyphs.glyph(c);
    // The code page's characters of single bytes.
    QByteArray all(256, 0);
    // Each byte value from 0 to 255 appears once, so the text made from this array covers what the
    // text column shows for single bytes.
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    const QString characters = textForBytes(all, true);
    for (QChar c : characters)
        m_glyphs.glyph(c.unicode());
}

void HexView::updateOffsetChars()
{
    // The order matters: the width of the offset column decides how many bytes fit beside it, and
    // the wrap done in updateFrameHeight() works with that width.
    m_layout.updateOffsetChars(m_length, m_offsetFormat, m_displayLineOffsetPrefix);
    updateFrameHeight();
    viewport()->update();
}

void HexView::updateFrameHeight()
{
    if (!m_layout.hasMetrics())
        return;
    // Keep the byte at the top of the view in view when the lines rewrap.
    const qint64 topByte = topLine() * m_layout.bytesPerLine;
    // Kept from before the new width is applied, as applyWidth() may overwrite it; only a changed
    // wrap calls for a new position.
    const int before = m_layout.bytesPerLine;
    if (m_layout.applyWidth(viewport()->width())) {
        if (m_selectionController)
            m_selectionController->setBytesPerLine(m_layout.bytesPerLine);
        m_layout.updateOffsetChars(m_length, m_offsetFormat, m_displayLineOffsetPrefix);
        if (before != m_layout.bytesPerLine)
            m_scrollY = (topByte / m_layout.bytesPerLine) * qint64(m_layout.lineHeight);
    }
    // A shorter file or a taller window lowers the maximum, so the old position may now lie past
    // the end.
    m_scrollY = qBound<qint64>(0, m_scrollY, maximumScrollPosition());
    updateScrollBar();
}

void HexView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateFrameHeight();
    viewport()->update();
    notifyAccessibleText();
}

// ---- Line text ---------------------------------------------------------------------------

LineWriter HexView::lineWriter() const
{
    // Built afresh for each use from the view's present settings, so a change of encoding or
    // format has no stored writer to bring up to date.
    return {m_layout, m_offsetFormat, m_displayLineOffsetPrefix, m_encodingClass, *m_stringFactory,
            m_encodingName, m_defaultCharacter};
}

QString HexView::lineText(qint64 line) const
{
    if (!m_byteView.get() || line < 0 || line >= m_layout.lineCount(m_length))
        return {};
    const int bpl = m_layout.bytesPerLine;
    const qint64 start = line * bpl;
    const qint64 count = qMin<qint64>(bpl + LineWriter::bytesPastLine(m_encodingClass), qint64(m_length) - start);
    const LineWriter writer = lineWriter();
    LineCells buf;
    ShownBytes shown;
    // A line without bytes, or one whose bytes cannot be read, is still written, so the caller
    // gets a line in its place and the line count of visibleText() stays right.
    if (count <= 0 || !shown.read(m_byteView.get(), start, count))
        writer.write(buf, line, nullptr, start, 0, false);
    else
        writer.write(buf, line, shown.bytes(), start, count, true, shown.unreadable());
    return QString(reinterpret_cast<const QChar *>(buf.units.data()), qsizetype(buf.units.size()));
}

PageLook HexView::pageLook() const
{
    PageLook look;
    look.layout = m_layout;
    look.colors = m_colors;
    look.offsetFormat = m_offsetFormat;
    look.offsetPrefix = m_displayLineOffsetPrefix;
    look.bytesPerColumn = m_bytesPerColumn;
    look.encoding = m_currentEncoding;
    look.encodingClass = m_encodingClass;
    look.defaultCharacter = m_defaultCharacter;
    look.font = font();
    if (m_selectionController)
        look.selections = m_selectionController->visibleSelections();
    // A page shows no typing under way, so the marks for a half-entered byte and for input-method
    // text are off here, while paintBytes() passes their live state.
    look.selectionStyle = SelectionPainter::styleFor(m_colors, m_editor->editingText(), false, false);
    return look;
}

QString HexView::visibleText() const
{
    if (!m_layout.hasMetrics())
        return {};
    const qint64 first = topLine();
    // The line under the window's last pixel is the last one: at y = 100, with 400 pixels and
    // lines of 15, it is (100 + 399) / 15 = 33. Without the minus one, a line starting just below
    // the window could be counted in.
    const qint64 last = qMin(m_layout.lineCount(m_length) - 1,
                             (m_scrollY + qMax<qint64>(0, visibleHeight() - 1)) / m_layout.lineHeight);
    if (m_length == 0)
        return {};
    QStringList lines;
    for (qint64 line = first; line <= last; ++line)
        lines << lineText(line);
    return lines.join(u'\n');
}

QByteArray HexView::dataFromRange(qint64 position, qint64 count) const
{
    if (!m_byteView.get() || position < 0 || count <= 0 || quint64(position) >= m_length)
        return {};
    // A range that runs past the end is cut, not refused: 16 bytes asked for at 96 in a file of
    // 100 give 4. Callers must look at the size of the result.
    count = qMin<qint64>(count, qint64(m_length) - position);
    BYTEARRAYRANGE range{UINT64(position), UINT64(count)};
    const BYTE *bytes = nullptr;
    const RC rc = ByteViewAccess(m_byteView.get(), &range, &bytes);
    if (rc != RC_SUCCESS || !bytes)
        return {};
    // The bytes are copied, so the result does not depend on how long the byte view keeps its
    // buffer.
    return QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(count));
}

QString HexView::textForBytes(const QByteArray &bytes, bool textColumn) const
{
    return m_stringFactory->columnText(bytes, textColumn, m_currentEncoding, m_defaultCharacter);
}

// ---- Drawing -------------------------------------------------------------------------------

void HexView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const HexViewLayout &lay = m_layout;
    PaintRows rows;
    rows.rect = event->rect();
    // Without an array, metrics or bytes, the rows stay empty and only the background and the
    // caret are drawn.
    const bool content = m_byteView && lay.hasMetrics() && m_length > 0;
    if (content) {
        const qint64 h = lay.lineHeight;
        // Only the lines under the exposed rectangle are drawn, so a small repaint stays cheap in
        // a file of any length.
        rows.firstLine = (m_scrollY + rows.rect.top()) / h;
        // Two lines are added for those cut at the top and the bottom: 40 pixels with lines of 15
        // can touch four lines, and 40 / 15 + 2 is 4. The count ends with the document, and below
        // its last line it is zero or less, which the test before paintBytes() catches.
        rows.lastLine = rows.firstLine - 1 +
                        qMin<qint64>(rows.rect.height() / h + 2, lay.lineCount(m_length) - rows.firstLine);
        rows.yOrigin = double(rows.firstLine * h - m_scrollY);
    }
    BackgroundPainter::paint(painter, lay, rows, m_colors, m_bytesPerColumn, viewport()->width());
    if (content && rows.lines() > 0)
        paintBytes(painter, rows);
    // The caret comes last, or the bytes would cover it.
    CaretPainter::paint(painter, m_caret.rect(), rows.rect);
}

void HexView::paintBytes(QPainter &painter, const PaintRows &rows)
{
    const LineWriter writer = lineWriter();
    LinesDrawing drawing{m_layout, m_colors, writer, m_glyphs};
    drawing.byteView = m_byteView.get();
    drawing.length = m_length;
    drawing.results = m_results.get();
    if (m_selectionController)
        drawing.selections = m_selectionController->visibleSelections();
    drawing.selectionStyle = SelectionPainter::styleFor(m_colors, m_editor->editingText(), m_editor->editingByte(),
                                                        m_editor->hasMarkedText());
    // The signal is sent from within the paint event, and again for each repaint that meets such
    // bytes. A receiver must expect repeats and should not force a repaint from it.
    if (paintLines(painter, drawing, rows) == LinesDrawn::Unreadable)
        Q_EMIT unreadableBytesShown();
}

// ---- Redraws, the active column, focus ------------------------------------------------------

void HexView::updateSelection(bool invalidateAll)
{
    if (m_selectionController && !m_selectionController->selectionInProgress() &&
        m_selectionController->insertMode())
        m_caret.update();
    Q_UNUSED(invalidateAll);
    viewport()->update();
    notifyCaretStatus();
}

void HexView::setEditingText(bool text)
{
    if (text == m_editor->editingText())
        return;
    m_editor->setEditingText(text);
    m_caret.update();
    viewport()->update();
}

void HexView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    m_caret.update();
}

void HexView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // A menu of this view taking the focus is not the user leaving it.
    if (event->reason() != Qt::PopupFocusReason)
        m_editor->resetIntermediateTextEditingModes(true);
    m_caret.remove();
}

// ---- Keys, input methods, context menu: the editor's -------------------------------------

bool HexView::event(QEvent *event)
{
    // The caret blinks only in the active window.
    if (event->type() == QEvent::WindowActivate && hasFocus())
        m_caret.update();
    else if (event->type() == QEvent::WindowDeactivate)
        m_caret.remove();
    // Another program may have filled the clipboard while this window was in the background.
    if (event->type() == QEvent::WindowActivate)
        m_editor->rereadClipboard();
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // An accepted override reaches the view as an ordinary key press and starts no shortcut.
        // keyPressEvent() then answers it with a beep, so no command can change the document under
        // a drag.
        if (m_mouse.dragging()) {
            // No key equivalents while the mouse drags.
            event->accept();
            return true;
        }
        if (m_editor->wantsShortcutOverride(key)) {
            event->accept();
            return true;
        }
        // The Paste key comes before its shortcut is matched: Paste's state
        // is asked again here, so that a clipboard another program filled a
        // moment ago (its change notice not yet in) is pasted.
        if (key->matches(QKeySequence::Paste))
            m_editor->rereadClipboard();
    }
    return QAbstractScrollArea::event(event);
}

void HexView::keyPressEvent(QKeyEvent *event)
{
    if (m_mouse.dragging()) {
        beep();
        event->accept();
        return;
    }
    if (m_editor->keyPressEvent(event))
        event->accept();
    else
        QAbstractScrollArea::keyPressEvent(event);
}

void HexView::inputMethodEvent(QInputMethodEvent *event)
{
    m_editor->inputMethodEvent(event);
    event->accept();
}

QVariant HexView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // An invalid answer means the editor has nothing to say to this query, and the base class is
    // asked.
    const QVariant answer = m_editor->inputMethodQuery(query);
    return answer.isValid() ? answer : QAbstractScrollArea::inputMethodQuery(query);
}

void HexView::setGrammarArray(grammar::GrammarArray *array)
{
    m_inserter->setGrammarArray(array);
}

void HexView::addInsertElementItem(QMenu *menu, qint64 byte)
{
    m_inserter->addInsertItem(menu, byte);
}

void HexView::contextMenuEvent(QContextMenuEvent *event)
{
    SelectionController *controller = selectionController();
    if (event->reason() == QContextMenuEvent::Keyboard && controller != nullptr) {
        // The Menu key and Shift+F10 give the menu of the caret's byte (the
        // selection's first): Qt's point is only the middle of the caret's
        // line, often a byte outside the selection, whose menu lacks the
        // selection's commands.
        const Selection *selection = controller->selectionInProgress();
        const qint64 byte = selection != nullptr ? selection->firstByte() : controller->cursorPos();
        // Scrolling has to come before the point is worked out, because pointForByte() counts from
        // the present scroll position.
        scrollToBytePos(byte);
        const QPoint at = pointForByte(byte, false).toPoint();
        // A new event carries the caret's point, both in the viewport and on the screen. The
        // original one is accepted only if the editor took the new one.
        QContextMenuEvent atCaret(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at), event->modifiers());
        m_mouse.contextMenuAt(QPointF(at));
        if (m_editor->contextMenuEvent(&atCaret))
            event->accept();
        return;
    }
    m_mouse.contextMenuAt(QPointF(event->pos()));
    if (!m_editor->contextMenuEvent(event))
        QAbstractScrollArea::contextMenuEvent(event);
}

bool HexView::focusNextPrevChild(bool)
{
    return false; // Tab switches the column
}

QRect HexView::lineRectForByte(qint64 position) const
{
    if (!m_layout.hasMetrics() || position < 0)
        return {};
    const qint64 y = (position / m_layout.bytesPerLine) * m_layout.lineHeight - m_scrollY;
    // A line far outside the view is placed just above or just below it: with lines of 15 pixels
    // in a window of 400, y is held between -15 and 400. The rectangle stays out of sight, and the
    // 64-bit distance fits an int.
    return QRect(0, int(qBound<qint64>(-m_layout.lineHeight, y, qint64(viewport()->height()))),
                 viewport()->width(), m_layout.lineHeight);
}

bool HexView::isInOffsetColumn(const QPoint &point) const
{
    return HexViewMouse::columnAt(m_layout, point.x()) == HexColumn::Offset;
}

void HexView::insertModeChanged(bool insert)
{
    if (m_observer)
        m_observer->insertModeChanged(insert);
    m_caret.update();
}

void HexView::beep()
{
    Prompts::current().beep();
}

// ---- Point to byte and the mouse ------------------------------------------------------------

qint64 HexView::byteOffsetFromPosInView(const QPointF &point) const
{
    const bool insert = m_selectionController && m_selectionController->insertMode();
    return HexViewMouse::byteAt(m_layout, point, m_scrollY, insert, m_length);
}

QPointF HexView::pointForByte(qint64 position, bool textColumn) const
{
    const HexViewLayout &lay = m_layout;
    const qint64 column = position % lay.bytesPerLine;
    const qint64 line = position / lay.bytesPerLine;
    // Gives the middle of the byte's cell. In the hex column a byte takes three cells, two digits
    // and a gap, so its middle is one cell in: column 5 with cells 8 pixels wide is at 16 * 8 =
    // 128 from the column's start. In the text column it is at 5.5 * 8 = 44.
    const double x = textColumn ? lay.xText() + (column + 0.5) * lay.charIncrement
                                : lay.xHex() + (3 * column + 1) * lay.charIncrement;
    // The result is not bounded: a byte scrolled out of view gives a point above or below the
    // viewport.
    const double y = double(line * lay.lineHeight - m_scrollY) + 0.5 * lay.lineHeight;
    return QPointF(x, y);
}

void HexView::mousePressEvent(QMouseEvent *event)
{
    // The four mouse handlers work alike: m_mouse answers whether it used the event, and an unused
    // one goes to the base class.
    if (m_mouse.press(event))
        event->accept();
    else
        QAbstractScrollArea::mousePressEvent(event);
}

void HexView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_mouse.doubleClick(event))
        event->accept();
    else
        QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void HexView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_mouse.move(event))
        event->accept();
    else
        QAbstractScrollArea::mouseMoveEvent(event);
}

void HexView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_mouse.release(event))
        event->accept();
    else
        QAbstractScrollArea::mouseReleaseEvent(event);
}

// ---- Structure path --------------------------------------------------------------------------

QList<results::PathCell> HexView::pathComponentCells(qint64 position) const
{
    return results::pathComponentCells(m_results.get(), position);
}

void HexView::updateSelectionPath(qint64 position)
{
    QString path;
    if (!m_results.get()) {
        path = QStringLiteral("/");
    } else {
        // A caret move reports its byte twice (position, then the selection's
        // content): the chain is looked up once per byte and set of results.
        const qint64 at = qMax<qint64>(0, position);
        if (m_pathStackPosition != at) {
            m_pathStack = results::resultStackAt(m_results.get(), at);
            // A failed lookup is not remembered, so the next call for the same byte tries again.
            m_pathStackPosition = m_pathStack.ok ? at : -1;
        }
        const results::ResultStack &stack = m_pathStack;
        if (!stack.ok)
            return; // the path stays as it was
        QStringList names;
        if (!stack.results.isEmpty())
            for (const results::PathCell &cell : results::pathComponentCells(stack))
                names << cell.text;
        // The names are joined from the outside in: a and b give /a/b. A byte outside all results
        // gives a lone slash, the same as having no results.
        path = QLatin1Char('/') + names.join(QLatin1Char('/'));
        // The results are told of the new place only while they are connected, and not from inside
        // a running selection change. The start and end calls around the signal mark one, so a
        // receiver that selects bytes in turn does not set off the signal again.
        if (m_connectedToResults && m_selectionController && !m_selectionController->selectionChangeInProgress()) {
            m_selectionController->startSelectionChange();
            // The list holds one index path, or none where no result covers the byte; sending the
            // empty list lets a receiver clear its selection.
            m_resultTreeIndexPaths =
                stack.indexes.isEmpty() ? QList<QList<int>>{} : QList<QList<int>>{stack.indexes};
            Q_EMIT resultTreeIndexPathsChanged(m_resultTreeIndexPaths);
            m_selectionController->endSelectionChange();
        }
    }
    if (path != m_structurePath) {
        m_structurePath = path;
        Q_EMIT structurePathChanged(path);
    }
}

void HexView::toggleConnectedToResults()
{
    // Nothing is sent to the results here; the new state takes effect with the next update of the
    // path.
    m_connectedToResults = !m_connectedToResults;
    Settings::shared().setValue(QStringLiteral("HexViewConnectedToResults"), m_connectedToResults);
    Q_EMIT connectedToResultsChanged(m_connectedToResults);
}

// ---- Mapping progress ----------------------------------------------------------------------

void HexView::setMappingProgress(double percent)
{
    m_scroller->setProgressPercent(percent);
}

void HexView::setMappingInProgress(bool inProgress)
{
    m_scroller->setInProgress(inProgress);
}

// ---- Find notices and accessibility -------------------------------------------------------------

void HexView::observeFindNotices(QObject *sender)
{
    // The view follows one sender at a time: the old observers go first, and a null sender leaves
    // it with none.
    for (const auto &c : std::as_const(m_noticeConnections))
        disconnect(c);
    m_noticeConnections.clear();
    if (!sender)
        return;
    NotificationHub &hub = NotificationHub::shared();
    m_noticeConnections << hub.observe(QString::fromLatin1(notice::SelectByteOffset), sender, this,
                                       [this](const Notice &n) {
                                           bool ok = false;
                                           // The notice carries a plain value of any type, so one
                                           // that is no number is dropped and the view does not
                                           // jump to byte 0.
                                           const qint64 position = n.object.toLongLong(&ok);
                                           if (ok)
                                               scrollToBytePos(position);
                                       });
    m_noticeConnections << hub.observe(QString::fromLatin1(notice::SelectFinding), sender, this,
                                       [this](const Notice &n) {
                                           const QVariantMap finding = n.object.toMap();
                                           bool okPos = false, okLength = false;
                                           const qint64 position =
                                               finding.value(QStringLiteral("findPos")).toLongLong(&okPos);
                                           const qint64 length =
                                               finding.value(QStringLiteral("findLength")).toLongLong(&okLength);
                                           // A missing key fails its conversion just as a wrong
                                           // type does, so a notice with only one of the two
                                           // values selects nothing. A length of 0 is let through.
                                           if (okPos && okLength && position >= 0 && length >= 0)
                                               m_editor->selectFinding(position, length);
                                       });
}

void HexView::notifyAccessibleText()
{
    // Building the visible text reads bytes and writes each line on the screen, and this runs at
    // every scroll step, so it is skipped when no assistive tool is listening.
    if (!QAccessible::isActive())
        return;
    const QString text = visibleText();
    if (text == m_lastAccessibleText)
        return;
    // The whole text counts as replaced from its start, with no search for the part that differs.
    QAccessibleTextUpdateEvent event(this, 0, m_lastAccessibleText, text);
    // Stored before the event is sent, so a call that comes back here while the event is handled
    // finds the text unchanged and stops.
    m_lastAccessibleText = text;
    QAccessible::updateAccessibility(&event);
}

} // namespace vx
