// The hex view's caret over a real file: when it blinks (insert mode with
// no byte selected), that it blinks, that it stops when the view loses the
// focus or its window the activation and starts again when they come back,
// and the selections' notices it answers for the view: the position told
// once per move, the bytes a position may select, and the content of a
// selection in the active column's form.
#include "guitest.h"
#include "viewedfile.h"

#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>

#include "hexview/hexviewcaret.h"
#include "selection/selection.h"
#include "text/hextext.h"
#include "window/statusbarpresenter.h"

using namespace vx;

namespace {

class RecordingObserver : public HexViewObserver {
public:
    QList<qint64> positions;
    void insertModeChanged(bool) override {}
    void hexViewPositionChanged(qint64 position) override { positions << position; }
};

// Whether the caret's cells are drawn dark: the darkest pixel across the
// rectangle's middle row (its edges are blended into the background).
bool caretDrawn(const QImage &image, const QRectF &caret)
{
    int darkest = 255;
    const int y = int(caret.center().y());
    for (int x = int(std::floor(caret.left())); x <= int(std::ceil(caret.right())); ++x)
        darkest = qMin(darkest, qGray(image.pixel(x, y)));
    return darkest < 96;
}

} // namespace

class HexViewCaretTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void blinksOnlyInInsertModeWithoutSelectedBytes_data();
    void blinksOnlyInInsertModeWithoutSelectedBytes();
    void blinkShowsAndHidesTheCaretInTurn();
    void blinkStopsWhenTheViewLosesFocusOrItsWindowTheActivation();
    void theObserverHearsEachNewPositionOnce();
    void bytesAPositionMaySelect_data();
    void bytesAPositionMaySelect();
    void selectionContentIsInTheActiveColumnsForm();

private:
    std::unique_ptr<test::FreshFolders> m_folders;
};

void HexViewCaretTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
}

void HexViewCaretTest::cleanup()
{
    m_folders.reset();
}

void HexViewCaretTest::blinksOnlyInInsertModeWithoutSelectedBytes_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("selectedLength");
    QTest::addColumn<bool>("blinking");
    QTest::newRow("insert mode") << true << qint64(0) << true;
    QTest::newRow("insert mode with selected bytes") << true << qint64(4) << false;
    QTest::newRow("overwrite mode") << false << qint64(0) << false;
    QTest::newRow("overwrite mode with selected bytes") << false << qint64(4) << false;
}

void HexViewCaretTest::blinksOnlyInInsertModeWithoutSelectedBytes()
{
    QFETCH(bool, insert);
    QFETCH(qint64, selectedLength);
    QFETCH(bool, blinking);
    test::ViewedFile shown(test::counting(200));
    HexView &v = *shown.view;
    // Bytes selected in overwrite mode stay selected in insert mode; one
    // byte becomes the caret.
    SelectionController &c = shown.controller;
    c.gotoPosition(21);
    if (selectedLength > 0)
        c.mouseDownAtPosition(21 + selectedLength - 1, true);
    c.setInsertMode(insert);
    QCOMPARE(c.totalLength(), insert && selectedLength == 0 ? qint64(0) : qMax<qint64>(1, selectedLength));
    QCOMPARE(v.caret().blinking(), blinking);
    QCOMPARE(v.caret().shown(), blinking);
    const CaretState state = v.caret().state();
    QCOMPARE(state.position, shown.controller.cursorPos());
    QCOMPARE(state.textColumn, false);
    QCOMPARE(state.shown, blinking);
    const QRectF where = v.layout().caretRect(state.position, false, v.topLine(), -v.pixelOffset());
    QCOMPARE(v.caret().rect(), blinking ? where : QRectF());
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    QCOMPARE(caretDrawn(test::screenshot(v.viewport(), QStringLiteral("hexviewcaret-") + tag), where), blinking);
}

void HexViewCaretTest::blinkShowsAndHidesTheCaretInTurn()
{
    test::ViewedFile shown(test::counting(200));
    HexView &v = *shown.view;
    shown.controller.setInsertMode(true);
    shown.controller.gotoPosition(3);
    QVERIFY(v.caret().shown());
    const QRectF where = v.caret().rect();
    QTRY_VERIFY_WITH_TIMEOUT(!v.caret().shown(), 10 * HexViewCaret::kBlinkMs);
    QVERIFY(v.caret().rect().isEmpty());
    QVERIFY(!caretDrawn(test::screenshot(v.viewport(), QStringLiteral("hexviewcaret-blink-hidden")), where));
    QTRY_VERIFY_WITH_TIMEOUT(v.caret().shown(), 10 * HexViewCaret::kBlinkMs);
    QVERIFY(v.caret().blinking());
    // A move starts the blink over with the caret shown, at its new place.
    QTRY_VERIFY_WITH_TIMEOUT(!v.caret().shown(), 10 * HexViewCaret::kBlinkMs);
    shown.controller.gotoPosition(40);
    QVERIFY(v.caret().shown());
    QCOMPARE(v.caret().state().position, 40);
}

void HexViewCaretTest::blinkStopsWhenTheViewLosesFocusOrItsWindowTheActivation()
{
    QWidget window;
    window.setObjectName(QStringLiteral("caretWindow"));
    window.setAccessibleName(QStringLiteral("Caret window"));
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("otherField"));
    field->setAccessibleName(QStringLiteral("Other field"));
    layout->addWidget(field);
    test::ViewedFile shown(test::counting(200), QSize(760, 300), &window);
    layout->addWidget(shown.view.get());
    window.resize(780, 360);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    HexView &v = *shown.view;
    v.setFocus();
    QTRY_VERIFY(v.hasFocus());
    shown.controller.setInsertMode(true);
    shown.controller.gotoPosition(7);
    QVERIFY(v.caret().blinking());

    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QVERIFY(!v.caret().blinking());
    QVERIFY(!v.caret().shown());
    test::screenshot(&window, QStringLiteral("hexviewcaret-focus-elsewhere"));
    v.setFocus();
    QTRY_VERIFY(v.hasFocus());
    QVERIFY(v.caret().blinking());
    QVERIFY(v.caret().shown());

    // Another window taking the activation stops it too; back, it blinks.
    QWidget other;
    other.setObjectName(QStringLiteral("otherWindow"));
    other.setAccessibleName(QStringLiteral("Other window"));
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(!v.caret().blinking());
    QVERIFY(!v.caret().shown());
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(v.caret().blinking());
    QVERIFY(v.hasFocus());
}

void HexViewCaretTest::theObserverHearsEachNewPositionOnce()
{
    test::ViewedFile shown(test::counting(200));
    HexView &v = *shown.view;
    QStatusBar bar;
    vx::window::StatusBarPresenter status(v, bar);
    RecordingObserver observer;
    v.setHexViewObserver(&observer);
    SelectionController &c = shown.controller;
    c.gotoPosition(5);
    c.gotoPosition(5);
    c.gotoPosition(0x1A);
    QCOMPARE(observer.positions, (QList<qint64>{5, 0x1A}));
    QCOMPARE(status.caretOffsetLabel()->text(), QStringLiteral("Offset: 0x1A (26)"));
    v.setHexViewObserver(nullptr);
}

void HexViewCaretTest::bytesAPositionMaySelect_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("valid");
    QTest::newRow("before the file") << qint64(-1) << false;
    QTest::newRow("first byte") << qint64(0) << true;
    QTest::newRow("last byte") << qint64(199) << true;
    QTest::newRow("the length") << qint64(200) << false;
}

void HexViewCaretTest::bytesAPositionMaySelect()
{
    QFETCH(qint64, position);
    QFETCH(bool, valid);
    test::ViewedFile shown(test::counting(200));
    // The view answers the selections through its caret.
    CaretObserver *observer = shown.controller.caretObserver();
    QVERIFY(observer == static_cast<const CaretObserver *>(&shown.view->caret()));
    QCOMPARE(observer->selectionByteValid(position), valid);
}

void HexViewCaretTest::selectionContentIsInTheActiveColumnsForm()
{
    test::ViewedFile shown(test::counting(300));
    HexView &v = *shown.view;
    SelectionController &c = shown.controller;
    auto select = [&c](qint64 first, qint64 last) {
        c.gotoPosition(first);
        c.mouseDownAtPosition(last, true); // as a Shift-click does
        return c.firstSelection() != nullptr ? c.firstSelection()->content() : QStringLiteral("<none>");
    };
    QCOMPARE(select(0x41, 0x43), HexText::hexFromData(QByteArrayLiteral("ABC")));
    v.setEditingText(true);
    QCOMPARE(select(0x41, 0x43), QStringLiteral("ABC"));
    // Long selections keep their first 100 bytes as content.
    QCOMPARE(select(0x20, 0x20 + 149), v.textForBytes(test::counting(300).mid(0x20, 100), true));
}

VX_GUI_TEST_MAIN(HexViewCaretTest)
#include "hexviewcaret_test.moc"
