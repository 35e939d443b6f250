// The mouse in the hex view over a real file: which column a point hits,
// points held outside the document, drags from a pressed byte across lines
// in both columns (a table of press and move points and the range they
// select), keys held back while the mouse drags, the byte a context menu
// opens on, and the scrolling of a drag held above the view.
#include "guitest.h"
#include "viewedfile.h"

#include <QMouseEvent>

#include "hexview/hexviewlayout.h"
#include "hexview/hexviewmouse.h"
#include "selection/selection.h"

using namespace vx;

namespace {

// A point of a drag: the middle of a byte's cell in the hex or the text
// column, moved by whole lines (to reach outside the document or the view).
struct At {
    qint64 byte = 0;
    bool text = false;
    int lines = 0;
};

QPointF pointAt(const HexView &view, const At &at)
{
    return view.pointForByte(at.byte, at.text) + QPointF(0, double(at.lines) * view.layout().lineHeight);
}

void sendMove(QWidget *viewport, const QPointF &point)
{
    QMouseEvent move(QEvent::MouseMove, point, viewport->mapToGlobal(point), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
}

using Range = QPair<qint64, qint64>; // first and last selected byte

} // namespace

Q_DECLARE_METATYPE(At)
Q_DECLARE_METATYPE(HexColumn)

class HexViewMouseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void columnAt_data();
    void columnAt();
    void pointsOutsideTheDocumentAreClampedToItsLines_data();
    void pointsOutsideTheDocumentAreClampedToItsLines();
    void dragSelects_data();
    void dragSelects();
    void keysWaitWhileTheMouseDrags();
    void contextMenuByteSkipsTheOffsetColumn();
    void dragAboveTheViewScrollsUpUntilThePointerIsBack();

private:
    // 16 bytes a line, so that the table's bytes stand where it says.
    void show(int length, QSize size = QSize(760, 300));
    Range selected();

    std::unique_ptr<test::FreshFolders> m_folders;
    std::unique_ptr<test::ViewedFile> m_shown;
};

void HexViewMouseTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
}

void HexViewMouseTest::cleanup()
{
    m_shown.reset();
    m_folders.reset();
}

void HexViewMouseTest::show(int length, QSize size)
{
    m_shown = std::make_unique<test::ViewedFile>(test::counting(length), size);
    m_shown->fitBytesPerLine(16);
    QCOMPARE(m_shown->view->bytesPerLine(), 16);
}

Range HexViewMouseTest::selected()
{
    SelectionController &c = m_shown->controller;
    if (c.firstSelection() == nullptr)
        return {-1, -1};
    return {c.firstSelectedByte(), c.lastSelectedByte()};
}

// ---- Hit testing ---------------------------------------------------------------------------

void HexViewMouseTest::columnAt_data()
{
    QTest::addColumn<int>("edge"); // 0 the left edge, 1 the offset column's end, 2 the divider
    QTest::addColumn<double>("dx");
    QTest::addColumn<HexColumn>("column");
    QTest::newRow("left edge") << 0 << 0.0 << HexColumn::Offset;
    QTest::newRow("just before the offset column's end") << 1 << -0.5 << HexColumn::Offset;
    QTest::newRow("the offset column's end") << 1 << 0.0 << HexColumn::Hex;
    QTest::newRow("just before the divider") << 2 << -0.5 << HexColumn::Hex;
    QTest::newRow("the divider") << 2 << 0.0 << HexColumn::Text;
    QTest::newRow("far right") << 2 << 5000.0 << HexColumn::Text;
}

void HexViewMouseTest::columnAt()
{
    QFETCH(int, edge);
    QFETCH(double, dx);
    QFETCH(HexColumn, column);
    show(100);
    const HexViewLayout &lay = m_shown->view->layout();
    const double x = (edge == 0 ? 0.0 : edge == 1 ? lay.offsetColumnEnd() : lay.columnDivider()) + dx;
    QCOMPARE(HexViewMouse::columnAt(lay, x), column);
}

void HexViewMouseTest::pointsOutsideTheDocumentAreClampedToItsLines_data()
{
    // In lines of the view's font; 100 bytes make 7 lines.  A document y of
    // -1 stands for the last line's bottom pixel.
    QTest::addColumn<int>("scrollLines");
    QTest::addColumn<double>("yLines");
    QTest::addColumn<double>("documentLines");
    QTest::newRow("inside stays") << 0 << 2.0 << 2.0;
    QTest::newRow("above the first line") << 0 << -3.0 << 0.0;
    QTest::newRow("below the last line") << 0 << 40.0 << -1.0;
    QTest::newRow("scrolled: above the view, inside the document") << 3 << -2.0 << 1.0;
    QTest::newRow("scrolled: above the document") << 3 << -5.0 << 0.0;
    QTest::newRow("scrolled: below the document") << 3 << 9.0 << -1.0;
}

void HexViewMouseTest::pointsOutsideTheDocumentAreClampedToItsLines()
{
    QFETCH(int, scrollLines);
    QFETCH(double, yLines);
    QFETCH(double, documentLines);
    show(100);
    const HexViewLayout &lay = m_shown->view->layout();
    const int h = lay.lineHeight;
    const qint64 scrollY = qint64(scrollLines) * h;
    const QPointF clamped = HexViewMouse::clampedToDocument(lay, QPointF(123.0, yLines * h), scrollY, 100);
    QCOMPARE(clamped.x(), 123.0);
    const double documentY = documentLines < 0 ? 7.0 * h - 1 : documentLines * h;
    QCOMPARE(clamped.y(), documentY - double(scrollY));
}

// ---- Drags ---------------------------------------------------------------------------------

void HexViewMouseTest::dragSelects_data()
{
    QTest::addColumn<At>("press");
    QTest::addColumn<QList<At>>("moves");
    QTest::addColumn<Range>("range");
    QTest::addColumn<bool>("textColumn");
    // 1000 bytes, 16 a line.
    QTest::newRow("along a line") << At{5} << QList<At>{At{9}} << Range(5, 9) << false;
    QTest::newRow("down across two lines") << At{5} << QList<At>{At{20}, At{35}} << Range(5, 35) << false;
    QTest::newRow("up across lines") << At{50} << QList<At>{At{30}, At{23}} << Range(23, 50) << false;
    QTest::newRow("out and back") << At{10} << QList<At>{At{90}, At{12}} << Range(10, 12) << false;
    QTest::newRow("past the press point to the other side") << At{40} << QList<At>{At{60}, At{25}} << Range(25, 40)
                                                            << false;
    QTest::newRow("text column") << At{3, true} << QList<At>{At{19, true}, At{70, true}} << Range(3, 70) << true;
    QTest::newRow("from the hex into the text column")
        << At{17} << QList<At>{At{33, true}} << Range(17, 33) << true;
    QTest::newRow("from the text into the hex column")
        << At{60, true} << QList<At>{At{34}} << Range(34, 60) << false;
    QTest::newRow("above the document: its first line") << At{40} << QList<At>{At{6, false, -5}} << Range(6, 40)
                                                        << false;
}

void HexViewMouseTest::dragSelects()
{
    QFETCH(At, press);
    QFETCH(QList<At>, moves);
    QFETCH(Range, range);
    QFETCH(bool, textColumn);
    show(1000);
    HexView &v = *m_shown->view;
    QWidget *vp = v.viewport();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, pointAt(v, press).toPoint());
    QVERIFY(v.mouse().dragging());
    QCOMPARE(m_shown->controller.cursorPos(), press.byte);
    for (const At &at : moves)
        sendMove(vp, pointAt(v, at));
    QCOMPARE(selected(), range);
    QCOMPARE(v.editor()->editingText(), textColumn);
    if (QByteArray(QTest::currentDataTag()) == "down across two lines")
        test::screenshot(vp, QStringLiteral("hexviewmouse-drag-across-lines"));
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, pointAt(v, moves.last()).toPoint());
    QVERIFY(!v.mouse().dragging());
    QVERIFY(!v.mouse().autoscrolling());
    QCOMPARE(selected(), range); // the release keeps what the drag selected
}

void HexViewMouseTest::keysWaitWhileTheMouseDrags()
{
    test::PromptsScope prompts;
    show(1000);
    HexView &v = *m_shown->view;
    QWidget *vp = v.viewport();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(8, false).toPoint());
    QKeyEvent right(QEvent::ShortcutOverride, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(&v, &right);
    QVERIFY(right.isAccepted()); // no menu shortcut while the mouse drags
    QTest::keyClick(&v, Qt::Key_Right);
    QCOMPARE(prompts->beeps, 1);
    QCOMPARE(m_shown->controller.cursorPos(), 8);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(8, false).toPoint());
    QTest::keyClick(&v, Qt::Key_Right);
    QCOMPARE(prompts->beeps, 1);
    QCOMPARE(m_shown->controller.cursorPos(), 9);
}

void HexViewMouseTest::contextMenuByteSkipsTheOffsetColumn()
{
    show(1000);
    HexView &v = *m_shown->view;
    HexViewMouse mouse(v);
    mouse.contextMenuAt(v.pointForByte(37, false));
    QCOMPARE(mouse.byteUnderMouse(), 37);
    mouse.contextMenuAt(v.pointForByte(50, true));
    QCOMPARE(mouse.byteUnderMouse(), 50);
    // The offset column's menu offers the formats: the byte stays.
    mouse.contextMenuAt(QPointF(1, v.pointForByte(64, false).y()));
    QCOMPARE(mouse.byteUnderMouse(), 50);
}

void HexViewMouseTest::dragAboveTheViewScrollsUpUntilThePointerIsBack()
{
    show(20000, QSize(760, 200));
    HexView &v = *m_shown->view;
    QWidget *vp = v.viewport();
    const int h = v.layout().lineHeight;
    v.scrollToBytePos(16 * 100);
    const qint64 top = v.scrollPosition();
    QCOMPARE(top, qint64(100) * h);
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, v.pointForByte(16 * 102 + 4, false).toPoint());
    const QPointF above(v.pointForByte(4, false).x(), -2.0 * h);
    sendMove(vp, above);
    QVERIFY(v.mouse().autoscrolling());
    QTRY_VERIFY(v.scrollPosition() <= top - 2 * h);
    // The selection follows the scrolling to the line under the pointer.
    QVERIFY(selected().first < 16 * 100);
    QCOMPARE(selected().second, qint64(16 * 102 + 4));
    sendMove(vp, QPointF(above.x(), 3.0 * h));
    QVERIFY(!v.mouse().autoscrolling());
    const qint64 stopped = v.scrollPosition();
    QTest::qWait(3 * HexViewMouse::kAutoscrollMs);
    QCOMPARE(v.scrollPosition(), stopped);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(int(above.x()), 3 * h));
}

VX_GUI_TEST_MAIN(HexViewMouseTest)
#include "hexviewmouse_test.moc"
