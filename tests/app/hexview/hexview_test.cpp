// The hex view over real files and the real core, offscreen: layout
// arithmetic, virtual scrolling of a 4 GiB file, drawing checked by pixel
// sampling, the mouse at coordinates from the layout, accessible text.
#include "guitest.h"
#include "viewedfile.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMainWindow>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QWheelEvent>

#include <unistd.h>

#include <memory>
#include <utility>

#include "bytearray.h"
#include "document/referencedocument.h"
#include "hexview/hexview.h"
#include "hexview/hexviewlayout.h"
#include "platform/notificationhub.h"
#include "platform/settings.h"
#include "preferences/preferencescontroller.h"
#include "rc.h"
#include "results.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "structure.h"
#include "structureelement.h"
#include "text/stringbridge.h"
#include "window/statusbarpresenter.h"

using namespace vx;
using test::counting;
using test::ViewedFile;

namespace {

// Grabs the viewport and not the whole view, so the image shares its origin with the points from
// pointForByte and the layout; a test can sample a byte's pixel without allowing for the frame or
// scroll bar. The state becomes part of the shot's name, so each call should pass a different one.
QImage grabViewport(HexView &view, const QString &state)
{
    return test::screenshot(view.viewport(), QStringLiteral("hexview-") + state);
}

} // namespace

// Makes the enum known to Qt's meta-type system, through which QTest::addColumn stores a row's
// value and QFETCH reads it back with its type.
Q_DECLARE_METATYPE(vx::LineOffsetFormat)

class HexViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls init and cleanup around every test function, and around every row of a test that
    // has a data table, so no row sees the settings chosen by the row before.
    void init();
    void cleanup();

    // A slot ending in _data is not a test of its own: QTest runs it first to fill the table, then
    // calls the slot of the same name once per row. The two names must stay in step.
    void offsetDigitsFollowTheLengthInTheFormatsBase_data();
    void offsetDigitsFollowTheLengthInTheFormatsBase();
    void bytesPerLineFromTheWidthAndTooNarrowKeepsTheOldValue();
    void outlineStepsFollowTheRangesEnds();
    void outlinesAreClippedToTheLinesAroundTheVisibleOnes();
    void pointToByteInBothModes_data();
    void pointToByteInBothModes();

    void offsetTextOfSmallFiles();
    void offsetFormatsAndPrefixFollowTheSettings_data();
    void offsetFormatsAndPrefixFollowTheSettings();
    void theOffsetFormatChosenInTheViewIsStored();
    void fourGibibyteFileScrollsExactlyToBothEnds();
    void selectionFillsFollowTheActiveColumn();
    void shadingByGroupsOrOddLinesFollowsTheSettingLive();
    void coloursFollowTheSettingsLive();
    void caretBlinksOnlyInInsertModeWithoutSelection();
    void mouseClickShiftClickAndDragSelectBytes();
    void doubleClickSetsTheSelectModeToZero();
    void wheelScrollsAndANewWidthKeepsTheTopByte();
    void findNoticesAreHeardOnlyFromTheOwnDocument();
    void dragBelowTheViewAutoscrolls();
    void accessibleTextIsTheVisibleLines();
    void statusBarLabelsShowTheCaretAndSelectionLength();
    void progressBarInTheScrollBarIsClamped();
    void pagingALongFileLeavesTheUnmovedKnobUndrawn();
    void structuresAndElementsAreFilledInTheirColours();
    void enclosingStructureIsPaintedWhenItBeganAboveTheView();
    void structurePathCellsAndTheResultsLink();
    void utf8CharacterStraddlingALineEndIsShownOnceWhereItStarts();
    void bytesThatCannotBeReadShowAsMarkedQuestionMarks();
    void emptyFileShowsOneLineAndTheCaretAtTheHexColumn();
    void fontFollowsThePreferences();

private:
    // Held by pointer so that each test gets new folders in init and gives them up in cleanup; the
    // test object itself lives for the whole run.
    std::unique_ptr<test::FreshFolders> m_folders;
};

void HexViewTest::init()
{
    // The folders are made before the first access to the settings below; keep that order.
    m_folders = std::make_unique<test::FreshFolders>();
    // The expected texts depend on these three values: no prefix, no shading by groups or odd
    // lines, and format 0, which is hex. Tests that need something else set it themselves, mostly
    // after the view is open, to check that it follows.
    Settings::shared().setValue(QStringLiteral("displayLineOffsetPrefix"), false);
    Settings::shared().setValue(QStringLiteral("bytesPerColumn"), 0);
    Settings::shared().setValue(QStringLiteral("LineOffsetFormat"), 0);
}

void HexViewTest::cleanup()
{
    // The ViewedFile objects are locals of the test functions, so they are already destroyed when
    // QTest calls cleanup, also after a failed check. The folders therefore outlive the files and
    // views that were opened.
    m_folders.reset();
}

// ---- Layout arithmetic --------------------------------------------------------------------

void HexViewTest::offsetDigitsFollowTheLengthInTheFormatsBase_data()
{
    QTest::addColumn<quint64>("length");
    QTest::addColumn<LineOffsetFormat>("format");
    QTest::addColumn<int>("digits"); // at 16 bytes a line
    // The width is that of the length itself, not of the last byte's offset: 256 bytes end at
    // offset FF, yet 256 is 100 in hex and needs 3 digits. With 255 the length is FF and 2 digits
    // are enough.
    QTest::newRow("hex 256") << quint64(256) << LineOffsetFormat::Hex << 3;
    QTest::newRow("hex 255") << quint64(255) << LineOffsetFormat::Hex << 2;
    // An empty file still has one digit, so the offset column never shrinks to nothing.
    QTest::newRow("hex 0") << quint64(0) << LineOffsetFormat::Hex << 1;
    QTest::newRow("decimal 1000") << quint64(1000) << LineOffsetFormat::Decimal << 4;
    QTest::newRow("decimal 999") << quint64(999) << LineOffsetFormat::Decimal << 3;
    QTest::newRow("octal 64") << quint64(64) << LineOffsetFormat::Octal << 3;
    // In the line format the number written is length / bytes per line: 1600 / 16 = 100 gives 3
    // digits, and 15 / 16 = 0 in the next row gives 1.
    QTest::newRow("lines of 1600") << quint64(1600) << LineOffsetFormat::Line << 3;
    QTest::newRow("lines of 15") << quint64(15) << LineOffsetFormat::Line << 1;
    // 2^32 is 100000000 in hex, 9 digits; a length cut to 32 bits would be 0 and give 1.
    QTest::newRow("hex 4 GiB") << (quint64(1) << 32) << LineOffsetFormat::Hex << 9;
}

void HexViewTest::offsetDigitsFollowTheLengthInTheFormatsBase()
{
    QFETCH(quint64, length);
    QFETCH(LineOffsetFormat, format);
    QFETCH(int, digits);
    QCOMPARE(HexViewLayout::offsetDigits(length, format, 16), digits);
}

namespace {

// Builds a layout without any widget, with round numbers so that expected pixels can be worked out
// by hand: a cell is 8 wide, a hex byte takes 3 cells (24 pixels), a text byte 1 cell, and a line
// is 16 high.
HexViewLayout sampleLayout(int bytesPerLine)
{
    HexViewLayout lay;
    lay.bytesPerLine = bytesPerLine;
    lay.offsetChars = 4;
    lay.setMetrics(8, 12, 10); // ci 8, line height 16
    // The metrics come first because the area widths added up here depend on them. The sum is the
    // width that holds the given number of bytes, so applyWidth should arrive at the count set
    // above.
    lay.applyWidth(lay.leftIndent + lay.offsetAreaWidth + lay.hexAreaOffset + lay.hexAreaWidth + lay.textAreaOffset +
                   bytesPerLine * 8);
    return lay;
}

} // namespace

void HexViewTest::bytesPerLineFromTheWidthAndTooNarrowKeepsTheOldValue()
{
    HexViewLayout lay = sampleLayout(16);
    QCOMPARE(lay.bytesPerLine, 16);
    QCOMPARE(lay.lineHeight, 16);
    // 4 cells per byte: three more pixels do not make room for a 17th byte.
    QVERIFY(!lay.applyWidth(lay.viewWidth + 31));
    // One more byte needs 3 hex cells and 1 text cell, 4 * 8 = 32 pixels. The call before added 31
    // and returned false for an unchanged count, but it did store the new width; the 1 added here
    // is on top of that and completes the 32.
    QVERIFY(lay.applyWidth(lay.viewWidth + 1));
    QCOMPARE(lay.bytesPerLine, 17);
    // Ten pixels cannot hold even one byte. The count stays at 17 instead of dropping to 0, which
    // matters to code that divides by it.
    QVERIFY(!lay.applyWidth(10));
    QCOMPARE(lay.bytesPerLine, 17);
}

void HexViewTest::outlineStepsFollowTheRangesEnds()
{
    const HexViewLayout lay = sampleLayout(16);
    // The outline of the hex column; its x0 is the left edge from which the expected x values
    // below are counted.
    const auto params = lay.hexOutlineParams(0);
    // Column 3 of line 0 to column 1 of line 2: both steps, eight points.
    const QPolygonF both = lay.outline(3, 2 * 16 + 1 - 3 + 1, params, 0, 0, 0, 10);
    QCOMPARE(both.size(), 8);
    // The start is at column 3: 3 bytes * 3 cells * 8 = 72 pixels right of x0. The right edge in
    // the next x check is that of a full line, 16 * 24 + 1 = 385.
    QCOMPARE(both[0].x(), params.x0 + 3 * 3 * 8);
    QCOMPARE(both[0].y(), 0);
    QCOMPARE(both[1].x(), params.x0 + 16 * 3 * 8 + 1);
    QCOMPARE(both[2].y(), 2 * 16); // top of the last line
    QCOMPARE(both[3].x(), params.x0 + 2 * 3 * 8 + 1);
    QCOMPARE(both[4].y(), 3 * 16 - 1);
    QCOMPARE(both[6].y(), 16);
    // Ending in the last column: no right step.
    QCOMPARE(lay.outline(3, 16 * 2 - 3, params, 0, 0, 0, 10).size(), 6);
    // One line: a rectangle; nothing for an empty range.
    QCOMPARE(lay.outline(5, 3, params, 0, 0, 0, 10).size(), 4);
    // A length of 0 must give no polygon at all, not a flat one that would still be stroked as a
    // line.
    QVERIFY(lay.outline(5, 0, params, 0, 0, 0, 10).isEmpty());
}

void HexViewTest::outlinesAreClippedToTheLinesAroundTheVisibleOnes()
{
    const HexViewLayout lay = sampleLayout(16);
    // A range over 2^40 bytes drawn with line 1,000,000 at the top.
    const qint64 top = 1000000;
    // Unclipped, the polygon would start 16,000,000 pixels above the view and reach about 2^40
    // pixels down. The range covers all the visible lines, 1,000,000 to 1,000,020, so a clipped
    // outline must still exist, with its horizontal edges just out of sight.
    const QPolygonF p = lay.outline(0, qint64(1) << 40, lay.hexOutlineParams(1), top, 0, top, top + 20);
    QVERIFY(!p.isEmpty());
    for (const QPointF &pt : p) {
        // The y values count from the top line. One line of 16 plus a pixel is allowed above it,
        // and below it the limit is 23 * 16 = 368, a little more than the 21 lines asked for.
        QCOMPARE_GE(pt.y(), -16 - 1);
        QCOMPARE_LE(pt.y(), 23 * 16);
    }
}

void HexViewTest::pointToByteInBothModes_data()
{
    // The rows take their x values from the same kind of layout that the test builds again for
    // each row, so the points stay right if the indents or gaps change.
    const HexViewLayout lay = sampleLayout(16);
    const double ci = lay.charIncrement;
    QTest::addColumn<double>("x");
    QTest::addColumn<qint64>("y");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("byte");
    // The length comes last in the lambda, with a default of 100, because only the empty file
    // needs another; the table's own column order is length before byte.
    const auto row = [](const char *name, double x, qint64 y, bool insert, qint64 byte, qint64 length = 100) {
        QTest::newRow(name) << x << y << insert << length << byte;
    };
    row("first byte", lay.xHex() + 1, 0, false, 0);
    row("second line, column 1", lay.xHex() + 3 * ci + 1, 16, false, 17);
    // In insert mode the caret goes between bytes, so the column is rounded: (24 + 12.8) / 24 =
    // 1.53 gives gap 2. In the next row (24 + 4.8) / 24 = 1.2 gives gap 1.
    row("insert mode rounds to the next gap", lay.xHex() + 3 * ci + 1.6 * ci, 0, true, 2);
    row("insert mode rounds to the gap before", lay.xHex() + 3 * ci + 0.6 * ci, 0, true, 1);
    row("text column", lay.xText() + 2 * ci + 1, 0, false, 2);
    // The text column rounds by its own cell of 8 pixels: 20.8 / 8 = 2.6 gives gap 3, where the
    // row above, at 17 / 8, stays on byte 2.
    row("text column, insert mode", lay.xText() + 2 * ci + 0.6 * ci, 0, true, 3);
    row("offset column: column 0", 1, 32, false, 32);
    row("right of everything: last column", lay.viewWidth + 100, 0, false, 15);
    row("past the end: the last byte", lay.xHex() + 1, 16 * 1000, false, 99);
    row("past the end, insert mode: the length", lay.xHex() + 1, 16 * 1000, true, 100);
    row("empty file", lay.xHex() + 100, 50, true, 0, 0);
}

void HexViewTest::pointToByteInBothModes()
{
    QFETCH(double, x);
    QFETCH(qint64, y);
    QFETCH(bool, insert);
    QFETCH(qint64, length);
    QFETCH(qint64, byte);
    QCOMPARE(sampleLayout(16).byteAt(x, y, insert, length), byte);
}

// ---- The widget -------------------------------------------------------------------------------

void HexViewTest::offsetTextOfSmallFiles()
{
    ViewedFile f256(counting(256), QSize(900, 400));
    QCOMPARE_GE(f256.view->bytesPerLine(), 16);
    if (f256.view->bytesPerLine() != 16) {
        // Only the arithmetic matters here: make the view exactly 16 bytes wide.
        const HexViewLayout &lay = f256.view->layout();
        // The width of the widget is worked out backwards from the layout: 16 hex bytes without
        // the blank after the last (3 * 16 - 1 cells), 16 text cells, and 2 pixels to absorb
        // rounding. The scroll bar and both frame edges are added because resize() sets the outer
        // size while the layout counts only the viewport.
        const int width = int(lay.leftIndent + lay.offsetAreaWidth + lay.hexAreaOffset + (3 * 16 - 1) *
                                  lay.charIncrement + lay.textAreaOffset + 16 * lay.charIncrement) + 2 +
                          f256.view->verticalScrollBar()->width() + 2 * f256.view->frameWidth();
        f256.view->resize(width, 400);
        QCoreApplication::processEvents();
    }
    QCOMPARE(f256.view->bytesPerLine(), 16);
    QCOMPARE(f256.view->layout().offsetChars, 3);
    QVERIFY2(f256.view->lineText(15).startsWith(QStringLiteral("0F0 F0 F1 F2")), qPrintable(f256.view->lineText(15)));
    QVERIFY2(f256.view->lineText(2).endsWith(QStringLiteral("   !\"#$%&'()*+,-./")), qPrintable(f256.view->lineText(2)));
    // The second view takes the size of the first so that it too has 16 bytes a line; only the
    // digits of the offset differ.
    ViewedFile f255(counting(255), f256.view->size());
    QCOMPARE(f255.view->layout().offsetChars, 2);
    QVERIFY2(f255.view->lineText(15).startsWith(QStringLiteral("F0 F0")), qPrintable(f255.view->lineText(15)));
    // The last line: blanks where the file has no bytes.
    QVERIFY(f255.view->lineText(15).contains(QStringLiteral("FE    ")));
    grabViewport(*f256.view, QStringLiteral("offsets-256"));
}

// Each format with and without its prefix, set while the view is open.
void HexViewTest::offsetFormatsAndPrefixFollowTheSettings_data()
{
    QTest::addColumn<LineOffsetFormat>("format");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("start"); // of line 1; %1 the bytes a line in the format's base
    QTest::newRow("hex with prefix") << LineOffsetFormat::Hex << true << QStringLiteral("0x%1 ");
    QTest::newRow("decimal") << LineOffsetFormat::Decimal << false << QStringLiteral("%1 ");
    QTest::newRow("octal with prefix") << LineOffsetFormat::Octal << true << QStringLiteral("\\%1 ");
    QTest::newRow("line numbers") << LineOffsetFormat::Line << false << QStringLiteral("%1 ");
}

void HexViewTest::offsetFormatsAndPrefixFollowTheSettings()
{
    QFETCH(LineOffsetFormat, format);
    QFETCH(bool, prefix);
    QFETCH(QString, start);
    ViewedFile f(counting(300));
    const int bpl = f.view->bytesPerLine();
    QString number;
    switch (format) {
    case LineOffsetFormat::Hex:
        number = QString::number(bpl, 16).toUpper().rightJustified(3, u'0');
        break;
    case LineOffsetFormat::Decimal:
        number = QString::number(bpl).rightJustified(3, u'0');
        break;
    case LineOffsetFormat::Octal:
        number = QString::number(bpl, 8).rightJustified(3, u'0');
        break;
    case LineOffsetFormat::Line:
        // The line format shows the line's number, 1, padded to the digits of 300 / bytes per
        // line: at 16 a line that is 18, so the text is 01.
        number = QString::number(1).rightJustified(QString::number(300 / bpl).size(), u'0');
        break;
    }
    // The view is already open, so these writes must reach it by way of the settings' change
    // notice; nothing here tells the view to update.
    Settings::shared().setValue(QStringLiteral("displayLineOffsetPrefix"), prefix);
    Settings::shared().setValue(QStringLiteral("LineOffsetFormat"), int(format));
    QCOMPARE(f.view->offsetFormat(), format);
    QVERIFY2(f.view->lineText(1).startsWith(start.arg(number)), qPrintable(f.view->lineText(1)));
}

void HexViewTest::theOffsetFormatChosenInTheViewIsStored()
{
    ViewedFile f(counting(300));
    // The other direction from the test before: the change is made in the view and must arrive in
    // the settings. The stored number is the enum's value, so renumbering LineOffsetFormat would
    // change the meaning of settings already saved.
    f.view->setOffsetFormat(LineOffsetFormat::Octal);
    QCOMPARE(Settings::shared().value(QStringLiteral("LineOffsetFormat")).toInt(), 2);
    QCOMPARE(f.view->offsetFormat(), LineOffsetFormat::Octal);
    // A view made while the stored format is out of range shows hex.
    Settings::shared().setValue(QStringLiteral("LineOffsetFormat"), 7);
    ViewedFile g(counting(300));
    QCOMPARE(g.view->offsetFormat(), LineOffsetFormat::Hex);
}

void HexViewTest::fourGibibyteFileScrollsExactlyToBothEnds()
{
    const quint64 length = quint64(4) << 30;
    ViewedFile f(length, QSize(700, 333));
    HexView &v = *f.view;
    const qint64 h = v.layout().lineHeight;
    // Rounded up, because a partly filled last line takes a full line's height.
    const qint64 lines = qint64((length + v.bytesPerLine() - 1) / v.bytesPerLine());
    // Too tall for the scroll bar's int range: it shows a scaled position.
    QCOMPARE_GT(lines * h, qint64(INT_MAX));
    v.scrollToEndOfDocument();
    // The position is compared to the pixel. The bar's int value alone could not carry it: many
    // document pixels share one bar step, so the view has to keep the true position in 64 bits.
    QCOMPARE(v.scrollPosition(), lines * h - v.visibleHeight());
    QCOMPARE(v.verticalScrollBar()->value(), v.verticalScrollBar()->maximum());
    const QString text = v.visibleText();
    const QString lastLine = text.section(u'\n', -1);
    const qint64 lastStart = (lines - 1) * v.bytesPerLine();
    // The length 2^32 gives 9 hex digits, so the last line's offset is padded to 9 before the
    // blank that ends the offset column.
    QVERIFY2(lastLine.startsWith(QString::number(lastStart, 16).toUpper().rightJustified(9, u'0') + u' '), qPrintable(lastLine));
    grabViewport(v, QStringLiteral("4gib-end"));
    // The bar moved by hand to its end lands exactly at the end too, and at 0 at 0.
    v.verticalScrollBar()->setValue(0);
    QCOMPARE(v.scrollPosition(), 0);
    QVERIFY(v.visibleText().startsWith(QStringLiteral("000000000 00 00")));
    v.verticalScrollBar()->setValue(v.verticalScrollBar()->maximum());
    QCOMPARE(v.scrollPosition(), v.maximumScrollPosition());
    // A page and a line from the bar's arrows move by the document's units.
    v.scrollToBytePos(qint64(2) << 30);
    const qint64 middle = v.scrollPosition();
    // scrollToBytePos puts the start of the byte's line at the top edge, so the position is a
    // whole number of line heights.
    QCOMPARE(middle % h, 0);
    // On a scaled bar one step of its value can stand for many pixels. The action must still move
    // the document by exactly one line, and the page action below by exactly one visible height
    // back from there.
    v.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(v.scrollPosition(), middle + h);
    v.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(v.scrollPosition(), middle + h - v.visibleHeight());
    // ensurePosVisible: below the view, the line becomes the bottom line.
    const qint64 target = (qint64(3) << 30) + 5;
    v.ensurePosVisible(target);
    // The bottom edge of the target's line, (line + 1) * h, meets the bottom of the view, so the
    // view moves no further than needed.
    QCOMPARE(v.scrollPosition(), (target / v.bytesPerLine()) * h + h - v.visibleHeight());
    v.ensurePosVisible(target); // visible: no move
    QCOMPARE(v.scrollPosition(), (target / v.bytesPerLine()) * h + h - v.visibleHeight());
    v.ensurePosVisible(16);     // above: becomes the top line
    QCOMPARE(v.scrollPosition(), (16 / v.bytesPerLine()) * h);
    // A partly visible line counts in proportion, and the cut to a whole number comes last. With
    // 333 visible pixels, lines of 16 and 16 bytes a line it is 20.8125 * 16 = 333; dividing whole
    // numbers first would give 320.
    QCOMPARE(v.bytesPerPage(), qint64(double(v.visibleHeight()) / h * v.bytesPerLine()));
}

// The colour just inside the top of a byte's cell, above its glyphs.
QRgb pixelAt(const QImage &image, const HexView &view, qint64 byte, bool textColumn)
{
    // The point is at half the line's height, so half a line up is the top edge and 2.5 further
    // down is inside the cell. For a line of 16 at y 0 that is 8 - 8 + 2.5, pixel row 2. The byte
    // must be in view, since QImage::pixel has no meaningful result outside the image.
    const QPointF p = view.pointForByte(byte, textColumn);
    return image.pixel(int(p.x()), int(p.y() - 0.5 * view.layout().lineHeight + 2.5));
}

void HexViewTest::selectionFillsFollowTheActiveColumn()
{
    // Spaces leave the text column without glyphs, so a sampled pixel there can only be fill.
    ViewedFile f(QByteArray(200, ' '));
    HexView &v = *f.view;
    Selection *s = f.controller.newSelection();
    f.controller.addSelection(s);
    s->setStartAndEnd(20, 25, false);
    QCoreApplication::processEvents();
    const QColor mainFill = Settings::shared().colorValue(QStringLiteral("mainSelectionFillColor"));
    const QColor secondaryFill = Settings::shared().colorValue(QStringLiteral("secondarySelectionFillColor"));
    const QColor background = Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor"));
    QImage img = grabViewport(v, QStringLiteral("selection-hex"));
    // The column being edited shows the main colour and the other the secondary one. Byte 22 is
    // well inside the range 20 to 25, and byte 60 is outside it and must stay plain. After
    // setEditingText(true) the same byte is checked with the colours swapped.
    QCOMPARE(pixelAt(img, v, 22, false), mainFill.rgb());
    QCOMPARE(pixelAt(img, v, 22, true), secondaryFill.rgb());
    QCOMPARE(pixelAt(img, v, 60, false), background.rgb());
    v.setEditingText(true);
    img = grabViewport(v, QStringLiteral("selection-text"));
    QCOMPARE(pixelAt(img, v, 22, false), secondaryFill.rgb());
    QCOMPARE(pixelAt(img, v, 22, true), mainFill.rgb());
    // A first hex digit typed over byte 22: the byte waits in the marked colour.
    v.setEditingText(false);
    // Outside insert mode the caret is itself a selection of one byte, so byte 22 still has the
    // secondary fill in the text column while the half-typed digit marks its hex cell.
    f.controller.gotoPosition(22);
    QTest::keyClick(&v, Qt::Key_A);
    QVERIFY(v.editor()->editingByte());
    img = grabViewport(v, QStringLiteral("selection-editing-byte"));
    QCOMPARE(pixelAt(img, v, 22, false), QColor::fromRgbF(1.0, 0.882, 0.478).rgb());
    QCOMPARE(pixelAt(img, v, 22, true), secondaryFill.rgb());
    // A composition in the text column is drawn there in the marked colour.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, v.pointForByte(30, true).toPoint());
    QVERIFY(v.editor()->editingText());
    QInputMethodEvent preedit(QStringLiteral("e"), {});
    // Sent to the view and not its viewport, as the view is what takes the keyboard input here.
    QCoreApplication::sendEvent(&v, &preedit);
    QVERIFY(v.editor()->hasMarkedText());
    img = grabViewport(v, QStringLiteral("selection-marked"));
    QCOMPARE(pixelAt(img, v, 30, true), QColor::fromRgbF(1.0, 0.882, 0.478).rgb());
}

void HexViewTest::shadingByGroupsOrOddLinesFollowsTheSettingLive()
{
    ViewedFile f(QByteArray(400, ' '));
    HexView &v = *f.view;
    const QColor line = Settings::shared().colorValue(QStringLiteral("hexViewLineColor"));
    const QColor background = Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor"));
    const int bpl = v.bytesPerLine();
    QCOMPARE_GE(bpl, 16);
    Settings::shared().setValue(QStringLiteral("bytesPerColumn"), 4);
    QImage img = grabViewport(v, QStringLiteral("shading-groups-of-4"));
    for (int k = 0; k < 16; ++k) {
        const bool shaded = (k / 4) % 2 == 1;
        QVERIFY2(pixelAt(img, v, bpl + k, false) == (shaded ? line : background).rgb(),
                 qPrintable(QStringLiteral("byte %1 of the line").arg(k)));
    }
    // A group size of 1 is a special case: it shades whole odd lines and not every second byte.
    Settings::shared().setValue(QStringLiteral("bytesPerColumn"), 1);
    img = grabViewport(v, QStringLiteral("shading-odd-lines"));
    QCOMPARE(pixelAt(img, v, 4, false), background.rgb());
    QCOMPARE(pixelAt(img, v, bpl + 4, false), line.rgb());
    QCOMPARE(pixelAt(img, v, bpl + 4, true), background.rgb()); // the hex column only
}

void HexViewTest::coloursFollowTheSettingsLive()
{
    ViewedFile f(QByteArray(64, ' '));
    // Set after the view was opened; the following grab must show the new colour without the view
    // being made again.
    Settings::shared().setValue(QStringLiteral("hexViewBackgroundColor"), QColor(Qt::yellow));
    const QImage img = grabViewport(*f.view, QStringLiteral("yellow-background"));
    QCOMPARE(pixelAt(img, *f.view, 3, false), QColor(Qt::yellow).rgb());
}

void HexViewTest::caretBlinksOnlyInInsertModeWithoutSelection()
{
    ViewedFile f(counting(100));
    HexView &v = *f.view;
    f.controller.setInsertMode(true);
    f.controller.gotoPosition(5);
    // The timer runs because insert mode with no selection is the one state with a blinking caret.
    // Moving the caret also makes it visible at once, and the pixel check below relies on that.
    QVERIFY(v.caretTimerActive());
    QVERIFY(v.cursorVisible());
    const QRectF caret = v.cursorRect();
    // Byte 5 starts 5 * 3 cells into the hex area. The caret is one pixel to the left of that, in
    // the gap, so that it does not cover the first digit.
    QCOMPARE(caret.x(), v.layout().xHex() + 5 * 3 * v.layout().charIncrement - 1);
    QImage img = grabViewport(v, QStringLiteral("caret-insert"));
    QCOMPARE(img.pixelColor(int(caret.x()), int(caret.center().y())), QColor(Qt::black));
    f.controller.setInsertMode(false);
    // Outside insert mode the byte at the caret is selected instead, so there is nothing to blink
    // and the caret's rectangle is empty.
    f.controller.gotoPosition(5);
    QVERIFY(!v.caretTimerActive());
    QVERIFY(v.cursorRect().isEmpty());
}

void HexViewTest::mouseClickShiftClickAndDragSelectBytes()
{
    ViewedFile f(counting(1000));
    HexView &v = *f.view;
    QWidget *vp = v.viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(10, false).toPoint());
    QCOMPARE(f.controller.cursorPos(), 10);
    QVERIFY(!v.editor()->editingText());
    // The plain click before set the anchor at byte 10, and Shift extends from there. Both ends
    // belong to the selection: 10 and 40 are the first and the last selected byte.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, v.pointForByte(40, false).toPoint());
    QVERIFY(f.controller.firstSelection() != nullptr);
    QCOMPARE(f.controller.firstSelectedByte(), 10);
    QCOMPARE(f.controller.lastSelectedByte(), 40);
    grabViewport(v, QStringLiteral("shift-click"));
    // A click in the text column switches to it.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(3, true).toPoint());
    QVERIFY(v.editor()->editingText());
    QCOMPARE(f.controller.cursorPos(), 3);
    // Drag from 5 to 60 in the hex column.
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(5, false).toPoint());
    // Built by hand so that it looks like a real drag: no button changed in this event (NoButton),
    // but the left one is held down. Without the held button it would be a mere hover.
    QMouseEvent move(QEvent::MouseMove, v.pointForByte(60, false), vp->mapToGlobal(v.pointForByte(60, false)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(60, false).toPoint());
    QCOMPARE(f.controller.firstSelectedByte(), 5);
    QCOMPARE(f.controller.lastSelectedByte(), 60);
    QVERIFY(!v.editor()->editingText());
    grabViewport(v, QStringLiteral("drag"));
}

void HexViewTest::doubleClickSetsTheSelectModeToZero()
{
    ViewedFile f(counting(1000));
    HexView &v = *f.view;
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, v.pointForByte(7, false).toPoint());
    // A single click leaves mode 1, so the 0 after the double click is a real change and not the
    // value from the start. The double click must also leave the caret on the byte under it.
    QCOMPARE(v.editor()->selectMode(), 1);
    QTest::mouseDClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, v.pointForByte(7, false).toPoint());
    QCOMPARE(v.editor()->selectMode(), 0);
    QCOMPARE(f.controller.cursorPos(), 7);
}

void HexViewTest::wheelScrollsAndANewWidthKeepsTheTopByte()
{
    ViewedFile f(counting(100000), QSize(900, 300));
    HexView &v = *f.view;
    const qint64 h = v.layout().lineHeight;
    // One notch of a common wheel is 120 units, negative for downwards, and stands for 3 lines.
    // The pixel delta is left empty, as from a mouse and not a touchpad, so the angle has to be
    // used.
    QWheelEvent wheel(QPointF(50, 50), v.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(v.viewport(), &wheel);
    QCOMPARE(v.scrollPosition(), 3 * h);
    v.scrollToBytePos(50000);
    // The top byte is the start of the line that holds byte 50000, not that byte itself: at 24
    // bytes a line it is 2083 * 24 = 49992.
    const qint64 topByte = v.topLine() * v.bytesPerLine();
    const int before = v.bytesPerLine();
    v.resize(600, 300);
    QCoreApplication::processEvents();
    QCOMPARE_LT(v.bytesPerLine(), before);
    // The controller has a count of its own, which must follow each change of the view's.
    QCOMPARE(f.controller.bytesPerLine(), v.bytesPerLine());
    // The new line starts seldom match the old ones, so the old top byte need only lie somewhere
    // on the new top line. For 49992 at 16 bytes a line that line runs from 49984 to 49999.
    QCOMPARE_LE(v.topLine() * v.bytesPerLine(), topByte);
    QCOMPARE_GT((v.topLine() + 1) * v.bytesPerLine(), topByte);
    grabViewport(v, QStringLiteral("narrower"));
}

void HexViewTest::findNoticesAreHeardOnlyFromTheOwnDocument()
{
    ViewedFile f(counting(100000), QSize(700, 200));
    HexView &v = *f.view;
    // Two plain objects stand for two documents. The view is told to listen to one of them, and a
    // notice counts only if that object is its sender.
    QObject own, other;
    v.observeFindNotices(&own);
    NotificationHub &hub = NotificationHub::shared();
    // The notice from the other object comes first, while the view is still at 0, so a wrongly
    // accepted one shows as a move. The checks follow directly, without the event loop, so the hub
    // has to deliver during post().
    hub.post(QString::fromLatin1(notice::SelectByteOffset), &other, qint64(50000));
    QCOMPARE(v.scrollPosition(), 0);
    hub.post(QString::fromLatin1(notice::SelectByteOffset), &own, qint64(50000));
    QCOMPARE(v.scrollPosition(), (50000 / v.bytesPerLine()) * v.layout().lineHeight);
    const QVariantMap finding{{QStringLiteral("findPos"), qint64(70000)}, {QStringLiteral("findLength"), qint64(4)}};
    hub.post(QString::fromLatin1(notice::SelectFinding), &other, finding);
    QVERIFY(f.controller.firstSelectedByte() != 70000);
    hub.post(QString::fromLatin1(notice::SelectFinding), &own, finding);
    // The finding is given as position and length, the selection as first and last byte: 4 bytes
    // from 70000 end at 70003.
    QCOMPARE(f.controller.firstSelectedByte(), 70000);
    QCOMPARE(f.controller.lastSelectedByte(), 70003);
}

void HexViewTest::dragBelowTheViewAutoscrolls()
{
    ViewedFile f(counting(20000), QSize(700, 200));
    HexView &v = *f.view;
    QWidget *vp = v.viewport();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(2, false).toPoint());
    // A point 40 pixels under the viewport, in the column of byte 2, as when the pointer leaves
    // the view with the button held.
    const QPointF below(v.pointForByte(2, false).x(), vp->height() + 40);
    QMouseEvent move(QEvent::MouseMove, below, vp->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    // Only one move event is sent, so further scrolling has to come from the view's own timer; the
    // wait gives it time to fire.
    QTest::qWait(400);
    QCOMPARE_GT(v.scrollPosition(), 0);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, below.toPoint());
    // The product is the number of bytes on the full lines of one screen. A last byte beyond it
    // shows that the selection grew with the scrolling and did not stop at the first screen.
    QCOMPARE_GT(f.controller.lastSelectedByte(), qint64(vp->height() / v.layout().lineHeight) * v.bytesPerLine());
    const qint64 after = v.scrollPosition();
    QTest::qWait(150);
    QCOMPARE(v.scrollPosition(), after); // released: no more scrolling
}

void HexViewTest::accessibleTextIsTheVisibleLines()
{
    ViewedFile f(QByteArray("Hello, hex view! 0123456789"));
    HexView &v = *f.view;
    // QAccessible keeps the interface in its cache and owns it, so the test does not delete it.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&v);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Hex view"));
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text != nullptr);
    const QString all = text->text(0, text->characterCount());
    QCOMPARE(all, v.visibleText());
    const QStringList lines = all.split(u'\n');
    QCOMPARE_GE(lines.size(), 1);
    // The 27 bytes (1B in hex) give 2 offset digits. The check for the whole greeting further down
    // needs its 16 characters on one line, so at least 16 bytes a line.
    QVERIFY2(lines[0].startsWith(QStringLiteral("00 48 65 6C 6C 6F 2C")), qPrintable(lines[0]));
    QVERIFY(all.contains(QStringLiteral("Hello, hex view!")));
    f.controller.gotoPosition(2);
    // The caret's place is an index into the same text that a screen reader gets. Byte 2 is at 2
    // digits + 1 blank + 2 * 3 = 9, which is where the pair 6C 6C starts.
    QCOMPARE(text->cursorPosition(), all.indexOf(QStringLiteral("6C 6C")));
}

void HexViewTest::statusBarLabelsShowTheCaretAndSelectionLength()
{
    // Declared before the file, so it is destroyed after it: if a check fails and the function
    // returns early, the view is deleted first and takes itself out of the window's children.
    QMainWindow window;
    ViewedFile f(counting(100));
    f.view->setParent(&window);
    // The window becomes the parent, and would delete the view, while the ViewedFile still owns it
    // as well. The last two lines of the test undo this.
    window.setCentralWidget(f.view.get());
    vx::window::StatusBarPresenter status(*f.view, *window.statusBar());
    window.show();
    QCoreApplication::processEvents();
    QVERIFY(status.caretOffsetLabel() != nullptr);
    QCOMPARE(status.caretOffsetLabel()->parentWidget(), window.statusBar());
    f.controller.gotoPosition(31);
    QCOMPARE(status.caretOffsetLabel()->text(), QStringLiteral("Offset: 0x1F (31)"));
    // The caret outside insert mode counts as a selection of one byte, and the label uses the
    // singular for it; selecting everything gives the plural below.
    QCOMPARE(status.selectionLengthLabel()->text(), QStringLiteral("Selection: 1 byte"));
    f.view->editor()->selectAll();
    QCOMPARE(status.selectionLengthLabel()->text(), QStringLiteral("Selection: 100 bytes"));
    test::screenshot(&window, QStringLiteral("window-status-bar"));
    // Takes the view out without deleting it. With no parent left, only the ViewedFile deletes it.
    window.takeCentralWidget();
    f.view->setParent(nullptr);
}

void HexViewTest::progressBarInTheScrollBarIsClamped()
{
    ViewedFile f(counting(100));
    ProgressScroller *bar = f.view->progressScroller();
    // Switched on before a percentage is set, since the bar drawn for it belongs to a running
    // mapping.
    f.view->setMappingInProgress(true);
    f.view->setMappingProgress(130);
    QCOMPARE(bar->progressPercent(), 100);
    QVERIFY(!(bar->progressBarRect().isEmpty()));
    test::screenshot(bar, QStringLiteral("progress-full"));
    f.view->setMappingProgress(-5);
    QCOMPARE(bar->progressPercent(), 0);
    // At 0 percent the rectangle is empty, so a value below the range neither draws anything nor
    // yields a negative size.
    QVERIFY(bar->progressBarRect().isEmpty());
}

namespace {

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    // The filter sees the events before the widget does, so paints are counted without a subclass
    // of it. Only those after the construction count, and Qt drops the filter when either object
    // is destroyed.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget; true would swallow the paint and change what
        // is being tested.
        return false;
    }
};

} // namespace

void HexViewTest::pagingALongFileLeavesTheUnmovedKnobUndrawn()
{
    // 1 GiB: a page moves the knob by a small fraction of a pixel.
    ViewedFile f(quint64(1) << 30, QSize(700, 333));
    HexView &v = *f.view;
    ProgressScroller *bar = v.progressScroller();
    QAccessibleInterface *barAccess = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(barAccess != nullptr && barAccess->valueInterface() != nullptr);
    // Away from the top, where the first page would turn the arrow above on.
    v.scrollToBytePos(qint64(1) << 28);
    const qint64 start = v.scrollPosition();
    QCoreApplication::processEvents();
    // Paints left over from the scroll above are done here, before the counters exist, so that
    // they are not taken for the work of the pages.
    bar->repaint();
    PaintCounter barPaints(bar);
    PaintCounter viewPaints(v.viewport());
    const int before = bar->value();
    for (int k = 0; k < 20; ++k) {
        QTest::keyClick(&v, Qt::Key_PageDown);
        // Run after every key, so that an update asked for by one page is delivered and counted.
        QCoreApplication::processEvents();
    }
    QCOMPARE(v.scrollPosition(), start + 20 * v.visibleHeight());
    // Without this the zero for the bar would prove nothing: the viewport has to have been drawn
    // in the same loop.
    QCOMPARE_GT(viewPaints.paints, 0);
    QCOMPARE(barPaints.paints, 0);
    // The bar's value and what a screen reader hears of it still follow.
    QCOMPARE_GT(bar->value(), before);
    QCOMPARE(barAccess->valueInterface()->currentValue().toInt(), bar->value());
    grabViewport(v, QStringLiteral("1gib-after-twenty-pages"));
    // A move the knob shows is drawn.
    v.scrollToBytePos(qint64(3) << 28);
    QCoreApplication::processEvents();
    QCOMPARE_GT(barPaints.paints, 0);
    const int drawn = barPaints.paints;
    // So is reaching the end, where the arrow beyond it goes off.
    v.scrollToEndOfDocument();
    QCoreApplication::processEvents();
    QCOMPARE_GT(barPaints.paints, drawn);
    test::screenshot(bar, QStringLiteral("scroll-bar-at-the-end"));
}

// ---- Structures and the structure path ----------------------------------------------------

// Results of a mapping made by hand: structure "Outer" (blue fill) from byte
// 8 with element "head" (4 bytes, green fill) and element "body" (`bodyLength`
// bytes, white: not filled), closed 4 bytes after its content.
class MappedResults {
public:
    // Offsets and lengths go to the results in bits, hence the factor 8 throughout. With a body of
    // 10 bytes the structure starts at byte 8, head covers 8 to 11, body 12 to 21, and the
    // structure ends before byte 26, so 22 to 25 belong to it but to no element.
    explicit MappedResults(qint64 bodyLength)
    {
        // An early return leaves ok false and the handles not yet made null, so the destructor can
        // clean up a half-built object. Tests must check ok before using h.
        if (ResultsCreate(&h) != RC_SUCCESS || StructureCreate(&hStructure, nullptr) != RC_SUCCESS)
            return;
        Ref<HSTRING> name = StringBridge::stringHandle(QStringLiteral("Outer"));
        StructureSetName(hStructure, name.get());
        const RGB_COLOR blue{0.5f, 0.6f, 1.0f}, green{0.4f, 0.9f, 0.4f}, black{0, 0, 0};
        StructureSetFillColor(hStructure, &blue);
        StructureSetStrokeColor(hStructure, &black);
        hHead = element("head", green);
        hBody = element("body", WhiteRgbColor);
        // The order matters, since each call continues from the one before: the start opens the
        // structure, the elements follow one another in it, and the end closes it. The && chain
        // stops at the first failure.
        ok = hHead != nullptr && hBody != nullptr &&
             ResultsAddStructureStart(h, hStructure, 8 * 8, 0, nullptr, FALSE, nullptr) == RC_SUCCESS &&
             ResultsAddStructureElement(h, hHead, 4 * 8, 0, nullptr, nullptr) == RC_SUCCESS &&
             ResultsAddStructureElement(h, hBody, bodyLength * 8, 0, nullptr, nullptr) == RC_SUCCESS &&
             ResultsAddStructureEnd(h, (8 + 4 + bodyLength + 4) * 8, nullptr) == RC_SUCCESS;
    }
    // The results go first because they were built from the elements and the structure. The
    // elements were never added to the structure, so each has to be destroyed here on its own.
    ~MappedResults()
    {
        if (h != nullptr)
            ResultsDestroy(h);
        if (hHead != nullptr)
            StructureElementDestroy(hHead);
        if (hBody != nullptr)
            StructureElementDestroy(hBody);
        if (hStructure != nullptr)
            StructureDestroy(hStructure);
    }
    static HSTRUCTUREELEMENT element(const char *name, const RGB_COLOR &fill)
    {
        Ref<HSTRING> n = StringBridge::stringHandle(QString::fromLatin1(name));
        HSTRUCTUREELEMENT e = nullptr;
        if (StructureElementCreate(&e, ELEMENT_BINARY, n.get(), TRUE) != RC_SUCCESS)
            return nullptr;
        // White stands for no fill, so an element given WhiteRgbColor lets the colour of its
        // structure show.
        StructureElementSetFillColor(e, &fill);
        return e;
    }
    bool ok = false; // every part made
    HRESULTS h = nullptr;
    HSTRUCTURE hStructure = nullptr;
    HSTRUCTUREELEMENT hHead = nullptr, hBody = nullptr;
};

void HexViewTest::structuresAndElementsAreFilledInTheirColours()
{
    ViewedFile f(QByteArray(400, ' '));
    HexView &v = *f.view;
    MappedResults results(10);
    QVERIFY(results.ok);
    // The view gets the bare handle and the test's object still destroys it, so the results must
    // exist for as long as the view draws them.
    v.setResults(results.h);
    const QImage img = grabViewport(v, QStringLiteral("structures"));
    const QRgb blue = QColor::fromRgbF(0.5f, 0.6f, 1.0f).rgb();
    const QRgb green = QColor::fromRgbF(0.4f, 0.9f, 0.4f).rgb();
    QCOMPARE(pixelAt(img, v, 9, false), green);
    QCOMPARE(pixelAt(img, v, 14, false), blue);   // the unfilled element shows its structure
    QCOMPARE(pixelAt(img, v, 24, false), blue);   // the structure's unused end
    QCOMPARE(pixelAt(img, v, 2, false), Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor")).rgb());
    QCOMPARE(pixelAt(img, v, 2 * v.bytesPerLine() + 8, false), Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor")).rgb());
    v.setResults(nullptr);
    QCOMPARE(pixelAt(grabViewport(v, QStringLiteral("structures-gone")), v, 9, false), Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor")).rgb());
}

void HexViewTest::enclosingStructureIsPaintedWhenItBeganAboveTheView()
{
    ViewedFile f(QByteArray(20000, ' '), QSize(700, 200));
    HexView &v = *f.view;
    MappedResults results(15000);
    QVERIFY(results.ok);
    v.setResults(results.h);
    // Structure and body begin at bytes 8 and 12 and run past 15000, so no result starts or ends
    // on the visible lines. The fill can only come from looking up what encloses the top of the
    // view.
    v.scrollToBytePos(5000);
    const QImage img = grabViewport(v, QStringLiteral("structure-above-the-view"));
    const qint64 top = v.topLine() * v.bytesPerLine();
    QCOMPARE(pixelAt(img, v, top + 3, false), QColor::fromRgbF(0.5f, 0.6f, 1.0f).rgb());
    // A repaint of only the bottom lines (a caret blink) paints it too.
    const int h = v.layout().lineHeight;
    QImage part(v.viewport()->size(), QImage::Format_ARGB32);
    // Red is in none of the expected colours, so a strip left unpainted cannot pass for a painted
    // one.
    part.fill(Qt::red);
    v.viewport()->render(&part, QPoint(), QRegion(0, 3 * h, v.viewport()->width(), h));
    // render() puts the region's top left at the image's.
    QCOMPARE(part.pixel(int(v.pointForByte(top + 3, false).x()), 2), QColor::fromRgbF(0.5f, 0.6f, 1.0f).rgb());
}

void HexViewTest::structurePathCellsAndTheResultsLink()
{
    ViewedFile f(QByteArray(400, ' '));
    HexView &v = *f.view;
    // With no results set the path is the bare root and there are no cells; with results but no
    // match there is one placeholder cell, as checked further down.
    QCOMPARE(v.structurePath(), QStringLiteral("/"));
    QVERIFY(v.pathComponentCells(9).isEmpty());
    MappedResults results(10);
    QVERIFY(results.ok);
    // Set up before the results and the caret move, since a spy records only what is emitted after
    // it was made.
    QSignalSpy paths(&v, &HexView::resultTreeIndexPathsChanged);
    v.setResults(results.h);
    f.controller.gotoPosition(13);
    // Byte 13 is in body, which starts at 12. The cells give the same path with the file offset at
    // which each part starts, 8 and 12.
    QCOMPARE(v.structurePath(), QStringLiteral("/Outer[0]/body[0]"));
    const QList<results::PathCell> cells = v.pathComponentCells(13);
    QCOMPARE(cells.size(), 2);
    QCOMPARE(cells[0].text, QStringLiteral("Outer[0]"));
    QCOMPARE(cells[0].fileOffset, 8);
    QCOMPARE(cells[1].text, QStringLiteral("body[0]"));
    QCOMPARE(cells[1].fileOffset, 12);
    QVERIFY(!paths.isEmpty());
    // One path of child indexes from the root: the first result, then its second child, body.
    QCOMPARE(v.resultTreeIndexPaths(), (QList<QList<int>>{{0, 1}}));
    // Before every result: one cell at offset 0.
    const QList<results::PathCell> none = v.pathComponentCells(2);
    QCOMPARE(none.size(), 1);
    QCOMPARE(none[0].text, QStringLiteral("<undefined>"));
    // Disconnected, the caret no longer selects in the outline.
    const bool before = v.connectedToResults();
    v.toggleConnectedToResults();
    QCOMPARE(v.connectedToResults(), !before);
    QCOMPARE(Settings::shared().boolValue(QStringLiteral("HexViewConnectedToResults")), !before);
    // The toggle starts from the stored setting. Only if the view was connected is it disconnected
    // now, so only then does the silence below mean anything.
    if (before) {
        // The signals recorded so far are dropped. The path text still follows the caret into
        // head; only the selection in the outline stops.
        paths.clear();
        f.controller.gotoPosition(9);
        QVERIFY(paths.isEmpty());
        QCOMPARE(v.structurePath(), QStringLiteral("/Outer[0]/head[0]"));
    }
}

// ---- Code pages and bad input --------------------------------------------------------------

void HexViewTest::utf8CharacterStraddlingALineEndIsShownOnceWhereItStarts()
{
    // This file serves only to learn how many bytes fit on a line at the default size, as the real
    // content depends on it. The second file has the same length, so its offset column and its
    // count are the same.
    ViewedFile f(QByteArray(400, 'a'));
    HexView &v = *f.view;
    const int bpl = v.bytesPerLine();
    // "é" (C3 A9) as the last byte of line 0 and the first of line 1.
    QByteArray bytes(400, 'a');
    bytes[bpl - 1] = char(0xC3);
    bytes[bpl] = char(0xA9);
    ViewedFile g(bytes);
    g.view->setCurrentEncoding(QStringLiteral("UTF-8"));
    const QString line0 = g.view->lineText(0);
    const QString line1 = g.view->lineText(1);
    // The character belongs to the line with its lead byte, even though its second byte has to be
    // read from the next line.
    QVERIFY2(line0.endsWith(QString(bpl - 1, u'a') + QChar(0xE9)), qPrintable(line0));
    // The continuation byte keeps its cell as a blank: one blank for the gap, one for A9. If it
    // were left out, the letters after it would no longer stand under their bytes.
    QVERIFY2(line1.endsWith(QStringLiteral("  ") + QString(bpl - 1, u'a')), qPrintable(line1));
    grabViewport(*g.view, QStringLiteral("utf8-straddle"));
    // The same bytes in a single-byte code page: two characters, one a line.
    g.view->setCurrentEncoding(QStringLiteral("ISO-8859-1"));
    // In this code page each byte is the character of the same number, so C3 alone is already a
    // whole character.
    QVERIFY(g.view->lineText(0).endsWith(QChar(0xC3)));
}

void HexViewTest::bytesThatCannotBeReadShowAsMarkedQuestionMarks()
{
    // Large enough to be read from the disk as needed (all zero bytes), then
    // shortened by another program to a line and a half.
    const quint64 length = 52428800;
    ViewedFile f(length, QSize(700, 300));
    HexView &v = *f.view;
    const int bpl = v.layout().bytesPerLine;
    const int left = bpl + bpl / 2;
    // Done while the view has the file open, so the view goes on with the old length and meets the
    // loss only when it reads.
    QCOMPARE(::truncate(QFile::encodeName(f.path()).constData(), left), 0);
    // Made before the grab, because the signal comes from showing the lines.
    QSignalSpy met(&v, &HexView::unreadableBytesShown);
    const QImage img = grabViewport(v, QStringLiteral("unreadable"));
    QVERIFY(met.count() > 0);
    // The bytes still there as they are, the lost ones as "??" (and '?' in
    // the text of a single-byte code page).
    const auto hexAndText = [&](qint64 line) {
        const QString text = v.lineText(line);
        // The offset column has no blank in it, so the first blank ends it. From there each byte
        // takes 3 characters, and the last bpl characters are the text, one per byte only in a
        // single-byte code page.
        const int at = text.indexOf(u' ') + 1;
        return std::make_pair(text.mid(at, 3 * bpl), text.right(bpl));
    };
    const QString zeros = QStringLiteral("00 ").repeated(bpl);
    const QString lost = QStringLiteral("?? ").repeated(bpl);
    QCOMPARE(hexAndText(0).first, zeros);
    // The split is inside the line: readable bytes keep their values up to the cut and are not
    // given up with the rest of the line. At 16 a line the first 24 characters are zeros and the
    // next 24 question marks.
    QCOMPARE(hexAndText(1).first, zeros.left(3 * (bpl / 2)) + lost.mid(3 * (bpl / 2)));
    QCOMPARE(hexAndText(1).second.right(bpl - bpl / 2), QString(bpl - bpl / 2, u'?'));
    QCOMPARE(hexAndText(2), std::make_pair(lost, QString(bpl, u'?')));
    QVERIFY(v.visibleText().contains(lost.trimmed()));
    // The lost bytes' cells have a fill of their own: the commonest colour
    // of a line of them is not that of a line of readable bytes.
    const auto commonest = [&](int line) {
        QHash<QRgb, int> counts;
        const int y0 = line * v.layout().lineHeight;
        for (int y = y0 + 1; y < y0 + v.layout().lineHeight - 1; ++y)
            for (int x = int(v.layout().xHex()); x < int(v.layout().xHex() + v.layout().hexAreaWidth); ++x)
                ++counts[img.pixel(x, y)];
        // If colour 0 is not in the hash, value() returns 0 for it, so the first colour counted
        // replaces it.
        QRgb best = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(best))
                best = it.key();
        return best;
    };
    const QRgb background = Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor")).rgb();
    const QRgb shade = Settings::shared().colorValue(QStringLiteral("hexViewLineColor")).rgb();
    // Either colour is accepted for a readable line, so the check does not depend on how lines are
    // shaded.
    QVERIFY(commonest(0) == background || commonest(0) == shade);
    QVERIFY(commonest(2) != background && commonest(2) != shade);
    // At the end, every byte is lost.
    v.scrollToEndOfDocument();
    grabViewport(v, QStringLiteral("unreadable-end"));
    const qint64 last = qint64(length - 1) / bpl;
    const int count = int(qint64(length) - last * bpl);
    QCOMPARE(hexAndText(last).first, lost.left(3 * count) + QString(3 * (bpl - count), u' '));
}

void HexViewTest::emptyFileShowsOneLineAndTheCaretAtTheHexColumn()
{
    ViewedFile f(QByteArray{});
    HexView &v = *f.view;
    f.controller.setInsertMode(true);
    f.controller.gotoPosition(0);
    // The one line shown for an empty file fits in the view, so there is nowhere to scroll.
    QCOMPARE(v.maximumScrollPosition(), 0);
    QVERIFY(v.caretTimerActive());
    // Even without a byte the caret has a place, at gap 0 and one pixel left of the hex column, so
    // that typing can start there.
    QCOMPARE(v.cursorRect().x(), v.layout().xHex() - 1);
    const QImage img = grabViewport(v, QStringLiteral("empty-file"));
    QCOMPARE(img.pixelColor(int(v.cursorRect().x()), v.layout().lineHeight / 2), QColor(Qt::black));
    // A click anywhere must give 0, the only valid position, whatever line or column the point
    // would fall on.
    QCOMPARE(v.byteOffsetFromPosInView(QPointF(200, 100)), 0);
    // The line is there for the caret only; the accessible text has no offset for it.
    QVERIFY(v.visibleText().isEmpty());
}

void HexViewTest::fontFollowsThePreferences()
{
    ViewedFile f(counting(300));
    HexView &v = *f.view;
    // Copied as a number, since layout() gives the current layout, which changes with the font.
    const int before = v.layout().lineHeight;
    QFont bigger = v.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    // Set through the preferences and not on the view, which has to take the font over and measure
    // its lines anew by itself.
    PreferencesController::sharedPreferencesController().setHexViewFont(bigger);
    QCOMPARE_GT(v.layout().lineHeight, before);
    QCOMPARE(v.font().pointSizeF(), bigger.pointSizeF());
    grabViewport(v, QStringLiteral("bigger-font"));
}

VX_CORE_TEST_MAIN(HexViewTest)
#include "hexview_test.moc"
