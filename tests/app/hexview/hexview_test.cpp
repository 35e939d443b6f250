// The hex view over real files and the real core, offscreen: layout
// arithmetic, virtual scrolling of a 4 GiB file, drawing checked by pixel
// sampling, the mouse at coordinates from the layout, accessible text.
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QMainWindow>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "app/qtestmain.h"
#include "bytearray.h"
#include "bytestorage.h"
#include "document/referencedocument.h"
#include "guitest.h"
#include "hexview/hexview.h"
#include "hexview/hexviewlayout.h"
#include "platform/notificationhub.h"
#include "platform/settings.h"
#include "preferences/preferencescontroller.h"
#include "rc.h"
#include "results.h"
#include "structure.h"
#include "structureelement.h"
#include "text/stringbridge.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"

using namespace vx;

namespace {

// A file on disk opened the way documents open files, shown in a view.
class ViewedFile {
public:
    explicit ViewedFile(const QByteArray &bytes, QSize size = QSize(760, 300)) { open(write(bytes), size); }
    ViewedFile(quint64 sparseLength, QSize size)
    {
        const QString path = m_dir.filePath(QStringLiteral("sparse.bin"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, off_t(sparseLength)), 0);
        ::close(fd);
        open(path, size);
    }
    ~ViewedFile() { view.reset(); }
    QString path() const { return m_path; }
    QString write(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("data.bin"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    void open(const QString &path, QSize size)
    {
        m_path = path;
        EXPECT_TRUE(doc.readFromUrl(QUrl::fromLocalFile(path)));
        hArray = doc.hByteArray();
        // The document's order: code page, selections, bytes, undo.
        view = std::make_unique<HexView>();
        view->setCurrentEncoding(QStringLiteral("ISO_8859-1:1987"));
        view->setSelectionController(&controller);
        view->setByteArray(hArray);
        view->setUndoManager(doc.undoManager());
        controller.setInsertMode(false);
        controller.gotoPosition(0);
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
    }

    document::ReferenceDocument doc;
    SelectionController &controller = *doc.selectionController();
    HBYTEARRAY hArray = nullptr;
    std::unique_ptr<HexView> view;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QByteArray counting(int n)
{
    QByteArray bytes(n, 0);
    for (int i = 0; i < n; ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

QImage grabViewport(HexView &view, const QString &state)
{
    return test::screenshot(view.viewport(), QStringLiteral("hexview-") + state);
}

class HexViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::shared().setValue(QStringLiteral("displayLineOffsetPrefix"), false);
        Settings::shared().setValue(QStringLiteral("bytesPerColumn"), 0);
        Settings::shared().setValue(QStringLiteral("LineOffsetFormat"), 0);
    }
    test::FreshFolders folders;
};

// ---- Layout arithmetic --------------------------------------------------------------------

TEST(HexViewLayoutTest, OffsetDigitsFollowTheLengthInTheFormatsBase)
{
    const struct {
        quint64 length;
        LineOffsetFormat format;
        int bytesPerLine;
        int digits;
    } rows[] = {
        {256, LineOffsetFormat::Hex, 16, 3},     {255, LineOffsetFormat::Hex, 16, 2},
        {0, LineOffsetFormat::Hex, 16, 1},       {1000, LineOffsetFormat::Decimal, 16, 4},
        {999, LineOffsetFormat::Decimal, 16, 3}, {64, LineOffsetFormat::Octal, 16, 3},
        {1600, LineOffsetFormat::Line, 16, 3},   {15, LineOffsetFormat::Line, 16, 1},
        {quint64(1) << 32, LineOffsetFormat::Hex, 16, 9},
    };
    for (const auto &row : rows)
        EXPECT_EQ(HexViewLayout::offsetDigits(row.length, row.format, row.bytesPerLine), row.digits) << row.length;
}

HexViewLayout sampleLayout(int bytesPerLine)
{
    HexViewLayout lay;
    lay.bytesPerLine = bytesPerLine;
    lay.offsetChars = 4;
    lay.setMetrics(8, 12, 10); // ci 8, line height 16
    lay.applyWidth(lay.leftIndent + lay.offsetAreaWidth + lay.hexAreaOffset + lay.hexAreaWidth + lay.textAreaOffset +
                   bytesPerLine * 8);
    return lay;
}

TEST(HexViewLayoutTest, BytesPerLineFromTheWidthAndTooNarrowKeepsTheOldValue)
{
    HexViewLayout lay = sampleLayout(16);
    EXPECT_EQ(lay.bytesPerLine, 16);
    EXPECT_EQ(lay.lineHeight, 16);
    // 4 cells per byte: three more pixels do not make room for a 17th byte.
    EXPECT_FALSE(lay.applyWidth(lay.viewWidth + 31));
    EXPECT_TRUE(lay.applyWidth(lay.viewWidth + 1));
    EXPECT_EQ(lay.bytesPerLine, 17);
    EXPECT_FALSE(lay.applyWidth(10));
    EXPECT_EQ(lay.bytesPerLine, 17);
}

TEST(HexViewLayoutTest, OutlineStepsFollowTheRangesEnds)
{
    const HexViewLayout lay = sampleLayout(16);
    const auto params = lay.hexOutlineParams(0);
    // Column 3 of line 0 to column 1 of line 2: both steps, eight points.
    const QPolygonF both = lay.outline(3, 2 * 16 + 1 - 3 + 1, params, 0, 0, 0, 10);
    ASSERT_EQ(both.size(), 8);
    EXPECT_DOUBLE_EQ(both[0].x(), params.x0 + 3 * 3 * 8);
    EXPECT_DOUBLE_EQ(both[0].y(), 0);
    EXPECT_DOUBLE_EQ(both[1].x(), params.x0 + 16 * 3 * 8 + 1);
    EXPECT_DOUBLE_EQ(both[2].y(), 2 * 16); // top of the last line
    EXPECT_DOUBLE_EQ(both[3].x(), params.x0 + 2 * 3 * 8 + 1);
    EXPECT_DOUBLE_EQ(both[4].y(), 3 * 16 - 1);
    EXPECT_DOUBLE_EQ(both[6].y(), 16);
    // Ending in the last column: no right step.
    EXPECT_EQ(lay.outline(3, 16 * 2 - 3, params, 0, 0, 0, 10).size(), 6);
    // One line: a rectangle; nothing for an empty range.
    EXPECT_EQ(lay.outline(5, 3, params, 0, 0, 0, 10).size(), 4);
    EXPECT_TRUE(lay.outline(5, 0, params, 0, 0, 0, 10).isEmpty());
}

TEST(HexViewLayoutTest, OutlinesAreClippedToTheLinesAroundTheVisibleOnes)
{
    const HexViewLayout lay = sampleLayout(16);
    // A range over 2^40 bytes drawn with line 1,000,000 at the top.
    const qint64 top = 1000000;
    const QPolygonF p = lay.outline(0, qint64(1) << 40, lay.hexOutlineParams(1), top, 0, top, top + 20);
    ASSERT_FALSE(p.isEmpty());
    for (const QPointF &pt : p) {
        EXPECT_GE(pt.y(), -16 - 1);
        EXPECT_LE(pt.y(), 23 * 16);
    }
}

TEST(HexViewLayoutTest, PointToByteInBothModes)
{
    const HexViewLayout lay = sampleLayout(16);
    const double ci = lay.charIncrement;
    const struct {
        double x;
        qint64 y;
        bool insert;
        qint64 byte;
    } rows[] = {
        {lay.xHex() + 1, 0, false, 0},
        {lay.xHex() + 3 * ci + 1, 16, false, 17},           // second line, column 1
        {lay.xHex() + 3 * ci + 1.6 * ci, 0, true, 2},       // insert mode rounds to the next gap
        {lay.xHex() + 3 * ci + 0.6 * ci, 0, true, 1},
        {lay.xText() + 2 * ci + 1, 0, false, 2},
        {lay.xText() + 2 * ci + 0.6 * ci, 0, true, 3},
        {1, 32, false, 32},                                 // offset column: column 0
        {lay.viewWidth + 100, 0, false, 15},                 // right of everything: last column
        {lay.xHex() + 1, 16 * 1000, false, 99},              // past the end: the last byte
        {lay.xHex() + 1, 16 * 1000, true, 100},              // insert mode: the length
    };
    for (const auto &row : rows)
        EXPECT_EQ(lay.byteAt(row.x, row.y, row.insert, 100), row.byte) << row.x << "," << row.y;
    EXPECT_EQ(lay.byteAt(lay.xHex() + 100, 50, true, 0), 0); // empty file
}

// ---- The widget -------------------------------------------------------------------------------

TEST_F(HexViewTest, OffsetTextOfSmallFiles)
{
    ViewedFile f256(counting(256), QSize(900, 400));
    ASSERT_EQ(f256.view->bytesPerLine() >= 16, true);
    if (f256.view->bytesPerLine() != 16) {
        // Only the arithmetic matters here: make the view exactly 16 bytes wide.
        const HexViewLayout &lay = f256.view->layout();
        const int width = int(lay.leftIndent + lay.offsetAreaWidth + lay.hexAreaOffset + (3 * 16 - 1) *
                                  lay.charIncrement + lay.textAreaOffset + 16 * lay.charIncrement) + 2 +
                          f256.view->verticalScrollBar()->width() + 2 * f256.view->frameWidth();
        f256.view->resize(width, 400);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(f256.view->bytesPerLine(), 16);
    EXPECT_EQ(f256.view->layout().offsetChars, 3);
    EXPECT_TRUE(f256.view->lineText(15).startsWith(QStringLiteral("0F0 F0 F1 F2"))) << f256.view->lineText(15).toStdString();
    EXPECT_TRUE(f256.view->lineText(2).endsWith(QStringLiteral("   !\"#$%&'()*+,-./"))) << f256.view->lineText(2).toStdString();
    ViewedFile f255(counting(255), f256.view->size());
    EXPECT_EQ(f255.view->layout().offsetChars, 2);
    EXPECT_TRUE(f255.view->lineText(15).startsWith(QStringLiteral("F0 F0"))) << f255.view->lineText(15).toStdString();
    // The last line: blanks where the file has no bytes.
    EXPECT_TRUE(f255.view->lineText(15).contains(QStringLiteral("FE    ")));
    grabViewport(*f256.view, QStringLiteral("offsets-256"));
}

TEST_F(HexViewTest, OffsetFormatsAndPrefixFollowTheSettings)
{
    ViewedFile f(counting(300));
    const int bpl = f.view->bytesPerLine();
    const struct {
        LineOffsetFormat format;
        bool prefix;
        QString start;
    } rows[] = {
        {LineOffsetFormat::Hex, true, QStringLiteral("0x%1 ").arg(QString::number(bpl, 16).toUpper().rightJustified(3, u'0'))},
        {LineOffsetFormat::Decimal, false, QStringLiteral("%1 ").arg(QString::number(bpl).rightJustified(3, u'0'))},
        {LineOffsetFormat::Octal, true, QStringLiteral("\\%1 ").arg(QString::number(bpl, 8).rightJustified(3, u'0'))},
        {LineOffsetFormat::Line, false, QStringLiteral("%1 ").arg(QString::number(1).rightJustified(
                                                 QString::number(300 / bpl).size(), u'0'))},
    };
    for (const auto &row : rows) {
        Settings::shared().setValue(QStringLiteral("displayLineOffsetPrefix"), row.prefix);
        Settings::shared().setValue(QStringLiteral("LineOffsetFormat"), int(row.format));
        EXPECT_EQ(f.view->offsetFormat(), row.format);
        EXPECT_TRUE(f.view->lineText(1).startsWith(row.start))
            << int(row.format) << ": " << f.view->lineText(1).toStdString() << " / " << row.start.toStdString();
    }
    f.view->setOffsetFormat(LineOffsetFormat::Octal);
    EXPECT_EQ(Settings::shared().value(QStringLiteral("LineOffsetFormat")).toInt(), 2);
    EXPECT_EQ(f.view->offsetFormat(), LineOffsetFormat::Octal);
    // A view made while the stored format is out of range shows hex.
    Settings::shared().setValue(QStringLiteral("LineOffsetFormat"), 7);
    ViewedFile g(counting(300));
    EXPECT_EQ(g.view->offsetFormat(), LineOffsetFormat::Hex);
}

TEST_F(HexViewTest, FourGibibyteFileScrollsExactlyToBothEnds)
{
    const quint64 length = quint64(4) << 30;
    ViewedFile f(length, QSize(700, 333));
    HexView &v = *f.view;
    const qint64 h = v.layout().lineHeight;
    const qint64 lines = qint64((length + v.bytesPerLine() - 1) / v.bytesPerLine());
    // Too tall for the scroll bar's int range: it shows a scaled position.
    EXPECT_GT(lines * h, qint64(INT_MAX));
    v.scrollToEndOfDocument();
    EXPECT_EQ(v.scrollPosition(), lines * h - v.visibleHeight());
    EXPECT_EQ(v.verticalScrollBar()->value(), v.verticalScrollBar()->maximum());
    const QString text = v.visibleText();
    const QString lastLine = text.section(u'\n', -1);
    const qint64 lastStart = (lines - 1) * v.bytesPerLine();
    EXPECT_TRUE(lastLine.startsWith(QString::number(lastStart, 16).toUpper().rightJustified(9, u'0') + u' '))
        << lastLine.toStdString();
    grabViewport(v, QStringLiteral("4gib-end"));
    // The bar moved by hand to its end lands exactly at the end too, and at 0 at 0.
    v.verticalScrollBar()->setValue(0);
    EXPECT_EQ(v.scrollPosition(), 0);
    EXPECT_TRUE(v.visibleText().startsWith(QStringLiteral("000000000 00 00")));
    v.verticalScrollBar()->setValue(v.verticalScrollBar()->maximum());
    EXPECT_EQ(v.scrollPosition(), v.maximumScrollPosition());
    // A page and a line from the bar's arrows move by the document's units.
    v.scrollToBytePos(qint64(2) << 30);
    const qint64 middle = v.scrollPosition();
    EXPECT_EQ(middle % h, 0);
    v.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(v.scrollPosition(), middle + h);
    v.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(v.scrollPosition(), middle + h - v.visibleHeight());
    // ensurePosVisible: below the view, the line becomes the bottom line.
    const qint64 target = (qint64(3) << 30) + 5;
    v.ensurePosVisible(target);
    EXPECT_EQ(v.scrollPosition(), (target / v.bytesPerLine()) * h + h - v.visibleHeight());
    v.ensurePosVisible(target); // visible: no move
    EXPECT_EQ(v.scrollPosition(), (target / v.bytesPerLine()) * h + h - v.visibleHeight());
    v.ensurePosVisible(16);     // above: becomes the top line
    EXPECT_EQ(v.scrollPosition(), (16 / v.bytesPerLine()) * h);
    EXPECT_EQ(v.bytesPerPage(), qint64(double(v.visibleHeight()) / h * v.bytesPerLine()));
}

// The colour just inside the top of a byte's cell, above its glyphs.
QRgb pixelAt(const QImage &image, const HexView &view, qint64 byte, bool textColumn)
{
    const QPointF p = view.pointForByte(byte, textColumn);
    return image.pixel(int(p.x()), int(p.y() - 0.5 * view.layout().lineHeight + 2.5));
}

TEST_F(HexViewTest, SelectionFillsFollowTheActiveColumn)
{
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
    EXPECT_EQ(pixelAt(img, v, 22, false), mainFill.rgb());
    EXPECT_EQ(pixelAt(img, v, 22, true), secondaryFill.rgb());
    EXPECT_EQ(pixelAt(img, v, 60, false), background.rgb());
    v.setEditingText(true);
    img = grabViewport(v, QStringLiteral("selection-text"));
    EXPECT_EQ(pixelAt(img, v, 22, false), secondaryFill.rgb());
    EXPECT_EQ(pixelAt(img, v, 22, true), mainFill.rgb());
    // A first hex digit typed over byte 22: the byte waits in the marked colour.
    v.setEditingText(false);
    f.controller.gotoPosition(22);
    QTest::keyClick(&v, Qt::Key_A);
    ASSERT_TRUE(v.editingByte());
    img = grabViewport(v, QStringLiteral("selection-editing-byte"));
    EXPECT_EQ(pixelAt(img, v, 22, false), QColor::fromRgbF(1.0, 0.882, 0.478).rgb());
    EXPECT_EQ(pixelAt(img, v, 22, true), secondaryFill.rgb());
    // A composition in the text column is drawn there in the marked colour.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, v.pointForByte(30, true).toPoint());
    ASSERT_TRUE(v.editingText());
    QInputMethodEvent preedit(QStringLiteral("e"), {});
    QCoreApplication::sendEvent(&v, &preedit);
    ASSERT_TRUE(v.hasMarkedText());
    img = grabViewport(v, QStringLiteral("selection-marked"));
    EXPECT_EQ(pixelAt(img, v, 30, true), QColor::fromRgbF(1.0, 0.882, 0.478).rgb());
}

TEST_F(HexViewTest, ShadingByGroupsOrOddLinesFollowsTheSettingLive)
{
    ViewedFile f(QByteArray(400, ' '));
    HexView &v = *f.view;
    const QColor line = Settings::shared().colorValue(QStringLiteral("hexViewLineColor"));
    const QColor background = Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor"));
    const int bpl = v.bytesPerLine();
    ASSERT_GE(bpl, 16);
    Settings::shared().setValue(QStringLiteral("bytesPerColumn"), 4);
    QImage img = grabViewport(v, QStringLiteral("shading-groups-of-4"));
    for (int k = 0; k < 16; ++k) {
        const bool shaded = (k / 4) % 2 == 1;
        EXPECT_EQ(pixelAt(img, v, bpl + k, false), (shaded ? line : background).rgb()) << k;
    }
    Settings::shared().setValue(QStringLiteral("bytesPerColumn"), 1);
    img = grabViewport(v, QStringLiteral("shading-odd-lines"));
    EXPECT_EQ(pixelAt(img, v, 4, false), background.rgb());
    EXPECT_EQ(pixelAt(img, v, bpl + 4, false), line.rgb());
    EXPECT_EQ(pixelAt(img, v, bpl + 4, true), background.rgb()); // the hex column only
}

TEST_F(HexViewTest, ColoursFollowTheSettingsLive)
{
    ViewedFile f(QByteArray(64, ' '));
    Settings::shared().setValue(QStringLiteral("hexViewBackgroundColor"), QColor(Qt::yellow));
    const QImage img = grabViewport(*f.view, QStringLiteral("yellow-background"));
    EXPECT_EQ(pixelAt(img, *f.view, 3, false), QColor(Qt::yellow).rgb());
}

TEST_F(HexViewTest, CaretBlinksOnlyInInsertModeWithoutSelection)
{
    ViewedFile f(counting(100));
    HexView &v = *f.view;
    f.controller.setInsertMode(true);
    f.controller.gotoPosition(5);
    EXPECT_TRUE(v.caretTimerActive());
    EXPECT_TRUE(v.cursorVisible());
    const QRectF caret = v.cursorRect();
    EXPECT_DOUBLE_EQ(caret.x(), v.layout().xHex() + 5 * 3 * v.layout().charIncrement - 1);
    QImage img = grabViewport(v, QStringLiteral("caret-insert"));
    EXPECT_EQ(img.pixelColor(int(caret.x()), int(caret.center().y())), QColor(Qt::black));
    f.controller.setInsertMode(false);
    f.controller.gotoPosition(5);
    EXPECT_FALSE(v.caretTimerActive());
    EXPECT_TRUE(v.cursorRect().isEmpty());
}

TEST_F(HexViewTest, MouseClickShiftClickAndDragSelectBytes)
{
    ViewedFile f(counting(1000));
    HexView &v = *f.view;
    QWidget *vp = v.viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(10, false).toPoint());
    EXPECT_EQ(f.controller.cursorPos(), 10);
    EXPECT_FALSE(v.editingText());
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, v.pointForByte(40, false).toPoint());
    ASSERT_NE(f.controller.firstSelection(), nullptr);
    EXPECT_EQ(f.controller.firstSelectedByte(), 10);
    EXPECT_EQ(f.controller.lastSelectedByte(), 40);
    grabViewport(v, QStringLiteral("shift-click"));
    // A click in the text column switches to it.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(3, true).toPoint());
    EXPECT_TRUE(v.editingText());
    EXPECT_EQ(f.controller.cursorPos(), 3);
    // Drag from 5 to 60 in the hex column.
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(5, false).toPoint());
    QMouseEvent move(QEvent::MouseMove, v.pointForByte(60, false), vp->mapToGlobal(v.pointForByte(60, false)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(60, false).toPoint());
    EXPECT_EQ(f.controller.firstSelectedByte(), 5);
    EXPECT_EQ(f.controller.lastSelectedByte(), 60);
    EXPECT_FALSE(v.editingText());
    grabViewport(v, QStringLiteral("drag"));
}

TEST_F(HexViewTest, DoubleClickSetsTheSelectModeToZero)
{
    ViewedFile f(counting(1000));
    HexView &v = *f.view;
    QTest::mouseClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, v.pointForByte(7, false).toPoint());
    EXPECT_EQ(v.selectMode(), 1);
    QTest::mouseDClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, v.pointForByte(7, false).toPoint());
    EXPECT_EQ(v.selectMode(), 0);
    EXPECT_EQ(f.controller.cursorPos(), 7);
}

TEST_F(HexViewTest, WheelScrollsAndANewWidthKeepsTheTopByte)
{
    ViewedFile f(counting(100000), QSize(900, 300));
    HexView &v = *f.view;
    const qint64 h = v.layout().lineHeight;
    QWheelEvent wheel(QPointF(50, 50), v.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(v.viewport(), &wheel);
    EXPECT_EQ(v.scrollPosition(), 3 * h);
    v.scrollToBytePos(50000);
    const qint64 topByte = v.topLine() * v.bytesPerLine();
    const int before = v.bytesPerLine();
    v.resize(600, 300);
    QCoreApplication::processEvents();
    ASSERT_LT(v.bytesPerLine(), before);
    EXPECT_EQ(f.controller.bytesPerLine(), v.bytesPerLine());
    EXPECT_LE(v.topLine() * v.bytesPerLine(), topByte);
    EXPECT_GT((v.topLine() + 1) * v.bytesPerLine(), topByte);
    grabViewport(v, QStringLiteral("narrower"));
}

TEST_F(HexViewTest, FindNoticesAreHeardOnlyFromTheOwnDocument)
{
    ViewedFile f(counting(100000), QSize(700, 200));
    HexView &v = *f.view;
    QObject own, other;
    v.observeFindNotices(&own);
    NotificationHub &hub = NotificationHub::shared();
    hub.post(QString::fromLatin1(notice::SelectByteOffset), &other, qint64(50000));
    EXPECT_EQ(v.scrollPosition(), 0);
    hub.post(QString::fromLatin1(notice::SelectByteOffset), &own, qint64(50000));
    EXPECT_EQ(v.scrollPosition(), (50000 / v.bytesPerLine()) * v.layout().lineHeight);
    const QVariantMap finding{{QStringLiteral("findPos"), qint64(70000)}, {QStringLiteral("findLength"), qint64(4)}};
    hub.post(QString::fromLatin1(notice::SelectFinding), &other, finding);
    EXPECT_NE(f.controller.firstSelectedByte(), 70000);
    hub.post(QString::fromLatin1(notice::SelectFinding), &own, finding);
    EXPECT_EQ(f.controller.firstSelectedByte(), 70000);
    EXPECT_EQ(f.controller.lastSelectedByte(), 70003);
}

TEST_F(HexViewTest, DragBelowTheViewAutoscrolls)
{
    ViewedFile f(counting(20000), QSize(700, 200));
    HexView &v = *f.view;
    QWidget *vp = v.viewport();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(2, false).toPoint());
    const QPointF below(v.pointForByte(2, false).x(), vp->height() + 40);
    QMouseEvent move(QEvent::MouseMove, below, vp->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    QTest::qWait(400);
    EXPECT_GT(v.scrollPosition(), 0);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, below.toPoint());
    EXPECT_GT(f.controller.lastSelectedByte(), qint64(vp->height() / v.layout().lineHeight) * v.bytesPerLine());
    const qint64 after = v.scrollPosition();
    QTest::qWait(150);
    EXPECT_EQ(v.scrollPosition(), after); // released: no more scrolling
}

TEST_F(HexViewTest, AccessibleTextIsTheVisibleLines)
{
    ViewedFile f(QByteArray("Hello, hex view! 0123456789"));
    HexView &v = *f.view;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&v);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Hex view"));
    QAccessibleTextInterface *text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    const QString all = text->text(0, text->characterCount());
    EXPECT_EQ(all, v.visibleText());
    const QStringList lines = all.split(u'\n');
    ASSERT_GE(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("00 48 65 6C 6C 6F 2C"))) << lines[0].toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Hello, hex view!")));
    f.controller.gotoPosition(2);
    EXPECT_EQ(text->cursorPosition(), all.indexOf(QStringLiteral("6C 6C")));
}

TEST_F(HexViewTest, StatusBarLabelsShowTheCaretAndSelectionLength)
{
    QMainWindow window;
    ViewedFile f(counting(100));
    f.view->setParent(&window);
    window.setCentralWidget(f.view.get());
    window.show();
    QCoreApplication::processEvents();
    ASSERT_NE(f.view->caretOffsetLabel(), nullptr);
    f.controller.gotoPosition(31);
    EXPECT_EQ(f.view->caretOffsetLabel()->text(), QStringLiteral("Offset: 0x1F (31)"));
    EXPECT_EQ(f.view->selectionLengthLabel()->text(), QStringLiteral("Selection: 1 byte"));
    f.view->selectAll();
    EXPECT_EQ(f.view->selectionLengthLabel()->text(), QStringLiteral("Selection: 100 bytes"));
    test::screenshot(&window, QStringLiteral("window-status-bar"));
    window.takeCentralWidget();
    f.view->setParent(nullptr);
}

TEST_F(HexViewTest, ProgressBarInTheScrollBarIsClamped)
{
    ViewedFile f(counting(100));
    ProgressScroller *bar = f.view->progressScroller();
    f.view->setMappingInProgress(true);
    f.view->setMappingProgress(130);
    EXPECT_EQ(bar->progressPercent(), 100);
    EXPECT_FALSE(bar->progressBarRect().isEmpty());
    test::screenshot(bar, QStringLiteral("progress-full"));
    f.view->setMappingProgress(-5);
    EXPECT_EQ(bar->progressPercent(), 0);
    EXPECT_TRUE(bar->progressBarRect().isEmpty());
}

// ---- Structures and the structure path ----------------------------------------------------

// Results of a mapping made by hand: structure "Outer" (blue fill) from byte
// 8 with element "head" (4 bytes, green fill) and element "body" (`bodyLength`
// bytes, white: not filled), closed 4 bytes after its content.
class MappedResults {
public:
    explicit MappedResults(qint64 bodyLength)
    {
        EXPECT_EQ(ResultsCreate(&h), RC_SUCCESS);
        EXPECT_EQ(StructureCreate(&hStructure, nullptr), RC_SUCCESS);
        Ref<HSTRING> name = StringBridge::stringHandle(QStringLiteral("Outer"));
        StructureSetName(hStructure, name.get());
        const RGB_COLOR blue{0.5f, 0.6f, 1.0f}, green{0.4f, 0.9f, 0.4f}, black{0, 0, 0};
        StructureSetFillColor(hStructure, &blue);
        StructureSetStrokeColor(hStructure, &black);
        hHead = element("head", green);
        hBody = element("body", WhiteRgbColor);
        EXPECT_EQ(ResultsAddStructureStart(h, hStructure, 8 * 8, 0, nullptr, FALSE, nullptr), RC_SUCCESS);
        EXPECT_EQ(ResultsAddStructureElement(h, hHead, 4 * 8, 0, nullptr, nullptr), RC_SUCCESS);
        EXPECT_EQ(ResultsAddStructureElement(h, hBody, bodyLength * 8, 0, nullptr, nullptr), RC_SUCCESS);
        EXPECT_EQ(ResultsAddStructureEnd(h, (8 + 4 + bodyLength + 4) * 8, nullptr), RC_SUCCESS);
    }
    ~MappedResults()
    {
        ResultsDestroy(h);
        StructureElementDestroy(hHead);
        StructureElementDestroy(hBody);
        StructureDestroy(hStructure);
    }
    static HSTRUCTUREELEMENT element(const char *name, const RGB_COLOR &fill)
    {
        Ref<HSTRING> n = StringBridge::stringHandle(QString::fromLatin1(name));
        HSTRUCTUREELEMENT e = nullptr;
        EXPECT_EQ(StructureElementCreate(&e, ELEMENT_BINARY, n.get(), TRUE), RC_SUCCESS);
        StructureElementSetFillColor(e, &fill);
        return e;
    }
    HRESULTS h = nullptr;
    HSTRUCTURE hStructure = nullptr;
    HSTRUCTUREELEMENT hHead = nullptr, hBody = nullptr;
};

TEST_F(HexViewTest, StructuresAndElementsAreFilledInTheirColours)
{
    ViewedFile f(QByteArray(400, ' '));
    HexView &v = *f.view;
    MappedResults results(10);
    v.setResults(results.h);
    const QImage img = grabViewport(v, QStringLiteral("structures"));
    const QRgb blue = QColor::fromRgbF(0.5f, 0.6f, 1.0f).rgb();
    const QRgb green = QColor::fromRgbF(0.4f, 0.9f, 0.4f).rgb();
    EXPECT_EQ(pixelAt(img, v, 9, false), green);
    EXPECT_EQ(pixelAt(img, v, 14, false), blue);   // the unfilled element shows its structure
    EXPECT_EQ(pixelAt(img, v, 24, false), blue);   // the structure's unused end
    EXPECT_EQ(pixelAt(img, v, 2, false), Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor")).rgb());
    EXPECT_EQ(pixelAt(img, v, 2 * v.bytesPerLine() + 8, false), Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor")).rgb());
    v.setResults(nullptr);
    EXPECT_EQ(pixelAt(grabViewport(v, QStringLiteral("structures-gone")), v, 9, false),
              Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor")).rgb());
}

TEST_F(HexViewTest, EnclosingStructureIsPaintedWhenItBeganAboveTheView)
{
    ViewedFile f(QByteArray(20000, ' '), QSize(700, 200));
    HexView &v = *f.view;
    MappedResults results(15000);
    v.setResults(results.h);
    v.scrollToBytePos(5000);
    const QImage img = grabViewport(v, QStringLiteral("structure-above-the-view"));
    const qint64 top = v.topLine() * v.bytesPerLine();
    EXPECT_EQ(pixelAt(img, v, top + 3, false), QColor::fromRgbF(0.5f, 0.6f, 1.0f).rgb());
    // A repaint of only the bottom lines (a caret blink) paints it too.
    const int h = v.layout().lineHeight;
    QImage part(v.viewport()->size(), QImage::Format_ARGB32);
    part.fill(Qt::red);
    v.viewport()->render(&part, QPoint(), QRegion(0, 3 * h, v.viewport()->width(), h));
    // render() puts the region's top left at the image's.
    EXPECT_EQ(part.pixel(int(v.pointForByte(top + 3, false).x()), 2), QColor::fromRgbF(0.5f, 0.6f, 1.0f).rgb());
}

TEST_F(HexViewTest, StructurePathCellsAndTheResultsLink)
{
    ViewedFile f(QByteArray(400, ' '));
    HexView &v = *f.view;
    EXPECT_EQ(v.structurePath(), QStringLiteral("/"));
    EXPECT_TRUE(v.pathComponentCells(9).isEmpty());
    MappedResults results(10);
    QSignalSpy paths(&v, &HexView::resultTreeIndexPathsChanged);
    v.setResults(results.h);
    f.controller.gotoPosition(13);
    EXPECT_EQ(v.structurePath(), QStringLiteral("/Outer[0]/body[0]"));
    const QList<results::PathCell> cells = v.pathComponentCells(13);
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0].text, QStringLiteral("Outer[0]"));
    EXPECT_EQ(cells[0].fileOffset, 8);
    EXPECT_EQ(cells[1].text, QStringLiteral("body[0]"));
    EXPECT_EQ(cells[1].fileOffset, 12);
    ASSERT_FALSE(paths.isEmpty());
    EXPECT_EQ(v.resultTreeIndexPaths(), (QList<QList<int>>{{0, 1}}));
    // Before every result: one cell at offset 0.
    const QList<results::PathCell> none = v.pathComponentCells(2);
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].text, QStringLiteral("<undefined>"));
    // Disconnected, the caret no longer selects in the outline.
    const bool before = v.connectedToResults();
    v.toggleConnectedToResults();
    EXPECT_EQ(v.connectedToResults(), !before);
    EXPECT_EQ(Settings::shared().boolValue(QStringLiteral("HexViewConnectedToResults")), !before);
    if (before) {
        paths.clear();
        f.controller.gotoPosition(9);
        EXPECT_TRUE(paths.isEmpty());
        EXPECT_EQ(v.structurePath(), QStringLiteral("/Outer[0]/head[0]"));
    }
}

// ---- Code pages and bad input --------------------------------------------------------------

TEST_F(HexViewTest, Utf8CharacterStraddlingALineEndIsShownOnceWhereItStarts)
{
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
    EXPECT_TRUE(line0.endsWith(QString(bpl - 1, u'a') + QChar(0xE9))) << line0.toStdString();
    EXPECT_TRUE(line1.endsWith(QStringLiteral("  ") + QString(bpl - 1, u'a'))) << line1.toStdString();
    grabViewport(*g.view, QStringLiteral("utf8-straddle"));
    // The same bytes in a single-byte code page: two characters, one a line.
    g.view->setCurrentEncoding(QStringLiteral("ISO_8859-1:1987"));
    EXPECT_TRUE(g.view->lineText(0).endsWith(QChar(0xC3)));
}

TEST_F(HexViewTest, BytesThatCannotBeReadDrawOnlyTheBackgrounds)
{
    // Large enough to be read from the disk as needed, then shortened by
    // another program.
    const quint64 length = 52428800;
    ViewedFile f(length, QSize(700, 300));
    HexView &v = *f.view;
    v.scrollToEndOfDocument();
    ASSERT_EQ(::truncate(QFile::encodeName(f.path()).constData(), 1000), 0);
    const QImage img = grabViewport(v, QStringLiteral("unreadable"));
    // No glyph anywhere in the hex column: only background and shading.
    const QRgb background = Settings::shared().colorValue(QStringLiteral("hexViewBackgroundColor")).rgb();
    const QRgb shade = Settings::shared().colorValue(QStringLiteral("hexViewLineColor")).rgb();
    const int x0 = int(v.layout().xHex()), x1 = int(v.layout().xHex() + v.layout().hexAreaWidth);
    int other = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = x0; x < x1; ++x)
            if (img.pixel(x, y) != background && img.pixel(x, y) != shade)
                ++other;
    EXPECT_EQ(other, 0);
    EXPECT_NO_FATAL_FAILURE(v.visibleText());
}

TEST_F(HexViewTest, EmptyFileShowsOneLineAndTheCaretAtTheHexColumn)
{
    ViewedFile f(QByteArray{});
    HexView &v = *f.view;
    f.controller.setInsertMode(true);
    f.controller.gotoPosition(0);
    EXPECT_EQ(v.maximumScrollPosition(), 0);
    EXPECT_TRUE(v.caretTimerActive());
    EXPECT_DOUBLE_EQ(v.cursorRect().x(), v.layout().xHex() - 1);
    const QImage img = grabViewport(v, QStringLiteral("empty-file"));
    EXPECT_EQ(img.pixelColor(int(v.cursorRect().x()), v.layout().lineHeight / 2), QColor(Qt::black));
    EXPECT_EQ(v.byteOffsetFromPosInView(QPointF(200, 100)), 0);
    EXPECT_TRUE(v.visibleText().isEmpty());
}

TEST_F(HexViewTest, FontFollowsThePreferences)
{
    ViewedFile f(counting(300));
    HexView &v = *f.view;
    const int before = v.layout().lineHeight;
    QFont bigger = v.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    PreferencesController::sharedPreferencesController().setHexViewFont(bigger);
    EXPECT_GT(v.layout().lineHeight, before);
    EXPECT_EQ(v.font().pointSizeF(), bigger.pointSizeF());
    grabViewport(v, QStringLiteral("bigger-font"));
}

} // namespace

VX_QT_TEST_MAIN()
