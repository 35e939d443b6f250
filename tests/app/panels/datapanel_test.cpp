// The data panel of a document: the 13 rows decoded from real files in both
// byte orders, from the caret or the selection, the colour swatches (also
// as pixels), writes through the expression evaluator and as hex colours,
// each one undo step, beeps for colours with too few bytes, the settings
// that decide byte order and "decode only the selected data", and the
// window's names.  Real files, real windows, offscreen.

#include "documentfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QTableView>

#include "actions/windowactions.h"
#include "bytearray.h"
#include "byteview.h"
#include "document/referencedocument.h"
#include "messages/messagelist.h"
#include "ownership.h"
#include "panels/datapanel.h"
#include "platform/settings.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"
#include "window/documentpanels.h"
#include "window/documentwindow.h"

using namespace vx;
using namespace vx::document;
using namespace vx::panels;
using namespace vx::test;

namespace {

// Row numbers as the model counts them from 0, in the order rowNames checks, so Binary is 12, the
// last of the 13. A row added to the model in between shifts the ones after it, and this list has
// to move with it. The data tables wrap the values in int() because their "row" column is declared
// as int and QTest insists on the exact type.
enum Row { U8, S8, U16, S16, U32, S32, U64, S64, F32, F64, RGB, CMYK, Binary };

// Reads a document's whole content through a temporary view. A failure gives the text
// "<unreadable>" rather than an empty array, so a comparison fails visibly and cannot pass for an
// empty file.
QByteArray arrayBytes(HBYTEARRAY hArray)
{
    Ref<HBYTEVIEW> view;
    UINT64 n = 0;
    if (ByteViewCreate(view.out(), hArray) != RC_SUCCESS || ByteViewQueryLength(view.get(), &n) != RC_SUCCESS)
        return "<unreadable>";
    // An empty array is a valid result and returns before the view is asked for a range of length
    // 0.
    if (n == 0)
        return {};
    const BYTEARRAYRANGE all{0, n};
    const BYTE *p = nullptr;
    if (ByteViewAccess(view.get(), &all, &p) != RC_SUCCESS)
        return "<unreadable>";
    // This constructor copies the bytes, so the result does not depend on the view, which goes out
    // of scope here.
    return QByteArray(reinterpret_cast<const char *>(p), qsizetype(n));
}

} // namespace

// Tests of one panel on one document each: init and cleanup set the fixture up and tear it down
// around every test function and every data row. Byte order and "decode only the selected data"
// live in the shared settings, not in the panel, so a test whose result depends on them sets them
// before it calls panelFor.
class DataPanelTest : public QObject {
    Q_OBJECT
    DocumentFixture m_fx;
    // The fixture gets its address in init, so it has to live until cleanup has run; as a member
    // it does.
    NoMappingRunner m_runner;

    // Opens the bytes and shows their data panel from the Window menu.
    DataPanel *panelFor(const QByteArray &bytes, ReferenceDocument **docOut = nullptr)
    {
        ReferenceDocument *doc = m_fx.open(m_fx.writeFile(QStringLiteral("data.bin"), bytes));
        // A failure is passed on as null for the caller's QVERIFY, which ends the test itself.
        // `docOut` is then left untouched, so callers start it at nullptr.
        if (doc == nullptr)
            return nullptr;
        if (docOut != nullptr)
            *docOut = doc;
        window::DocumentWindow *w = m_fx.window(doc);
        // The panel is asked for only after the action has run, so the test goes through the same
        // action as the menu.
        w->panels()->actions()->showDataPanel()->trigger();
        return w->panels()->dataPanel();
    }

    static void setByteOrder(int order) { Settings::shared().setValue(QStringLiteral("DataViewEndianness"), order); }
    static void setDecodeOnlySelected(bool on)
    {
        Settings::shared().setValue(QStringLiteral("DecodeOnlySelectedData"), on);
    }

private Q_SLOTS:
    void init() { m_fx.setUp(&m_runner); }
    void cleanup() { m_fx.tearDown(); }

    void rowNames()
    {
        const QStringList expected = {
            QStringLiteral("8 bit Unsigned Integer"), QStringLiteral("8 bit Signed Integer"),
            QStringLiteral("16 bit Unsigned Integer"), QStringLiteral("16 bit Signed Integer"),
            QStringLiteral("32 bit Unsigned Integer"), QStringLiteral("32 bit Signed Integer"),
            QStringLiteral("64 bit Unsigned Integer"), QStringLiteral("64 bit Signed Integer"),
            QStringLiteral("32 bit Float"), QStringLiteral("64 bit Float"), QStringLiteral("24 bit RGB"),
            QStringLiteral("32 bit CMYK"), QStringLiteral("Binary")};
        // Checked before the loop: a larger count would make expected[i] run past the end of the
        // list, and QCOMPARE leaves the function on a mismatch.
        QCOMPARE(DataPanelModel::kRowCount, 13);
        for (int i = 0; i < DataPanelModel::kRowCount; ++i)
            QCOMPARE(DataPanelModel::rowName(i), expected[i]);
    }

    // Each row gives the file's bytes, the byte order, the caret and the text that one row of the
    // panel must show. Byte arrays with zeros in them state their length, since a plain C string
    // would end at the first zero.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("order");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text"); // null: the row is empty
        const int be = ENDIAN_TYPE_BIG, le = ENDIAN_TYPE_LITTLE;
        const QByteArray b0102("\x01\x02", 2);
        // The same two bytes both ways: 01 02 is 1 * 256 + 2 = 258 with the high byte first, and 2
        // * 256 + 1 = 513 with the low byte first.
        QTest::newRow("u16 big") << b0102 << be << 0 << int(U16) << QStringLiteral("258");
        QTest::newRow("u16 little") << b0102 << le << 0 << int(U16) << QStringLiteral("513");
        // A row that needs more bytes than are left is empty; it does not show a value made from
        // the bytes there are.
        QTest::newRow("u32 in 2 bytes") << b0102 << be << 0 << int(U32) << QString();
        QTest::newRow("s32 in 2 bytes") << b0102 << be << 0 << int(S32) << QString();
        // Decoding starts at the caret, so only the byte 02 counts here.
        QTest::newRow("u8 at caret 1") << b0102 << be << 1 << int(U8) << QStringLiteral("2");
        // Eight digits a byte, highest bit first, with the bytes in file order.
        QTest::newRow("binary") << b0102 << be << 0 << int(Binary) << QStringLiteral("0000000100000010");
        QTest::newRow("u8 FF") << QByteArray("\xFF", 1) << be << 0 << int(U8) << QStringLiteral("255");
        QTest::newRow("s8 FF") << QByteArray("\xFF", 1) << be << 0 << int(S8) << QStringLiteral("-1");
        // 0xFFFE is 65534 unsigned; as a signed 16 bit number it is 65534 - 65536 = -2. The next
        // row stores the same number with its low byte first.
        QTest::newRow("s16 FFFE big") << QByteArray("\xFF\xFE", 2) << be << 0 << int(S16) << QStringLiteral("-2");
        QTest::newRow("s16 FEFF little") << QByteArray("\xFE\xFF", 2) << le << 0 << int(S16) << QStringLiteral("-2");
        QTest::newRow("u64 max") << QByteArray(8, '\xFF') << be << 0 << int(U64)
                                 << QStringLiteral("18446744073709551615");
        QTest::newRow("s64 min") << QByteArray("\x80\0\0\0\0\0\0\0", 8) << be << 0 << int(S64)
                                 << QStringLiteral("-9223372036854775808");
        // 0x3E800000 has the exponent field 125 and no fraction bits, so it is 2 to the power 125
        // - 127 = -2, which is 0.25. Floats are shown with six decimals.
        QTest::newRow("f32 quarter") << QByteArray("\x3E\x80\0\0", 4) << be << 0 << int(F32) << QStringLiteral("0.250000");
        QTest::newRow("f64 one little") << QByteArray("\0\0\0\0\0\0\xF0\x3F", 8) << le << 0 << int(F64)
                                        << QStringLiteral("1.000000");
        QTest::newRow("rgb big") << QByteArray("\xFF\0\0", 3) << be << 0 << int(RGB) << QStringLiteral("FF0000");
        // Little endian turns all three bytes round, so the first byte of the file becomes the
        // last colour component: FF 00 00 reads as 0000FF. CMYK does the same with four bytes.
        QTest::newRow("rgb little") << QByteArray("\xFF\0\0", 3) << le << 0 << int(RGB) << QStringLiteral("0000FF");
        QTest::newRow("cmyk little") << QByteArray("\x01\x02\x03\x04", 4) << le << 0 << int(CMYK)
                                     << QStringLiteral("04030201");
        QTest::newRow("rgb in 2 bytes") << b0102 << be << 0 << int(RGB) << QString();
        // 120 bytes are there but the row stops after 100 of them, which makes 800 digits.
        QTest::newRow("binary of 100 bytes at most") << QByteArray(120, '\x0F') << be << 0 << int(Binary)
                                                     << QStringLiteral("00001111").repeated(100);
    }
    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, order);
        QFETCH(int, caret);
        QFETCH(int, row);
        QFETCH(QString, text);
        setByteOrder(order);
        ReferenceDocument *doc = nullptr;
        DataPanel *panel = panelFor(bytes, &doc);
        QVERIFY(panel);
        doc->selectionController()->gotoPosition(caret);
        // The range has to start at the caret before the text is worth comparing; otherwise a
        // wrong value could come from the wrong place.
        QCOMPARE(panel->model()->selectedRange().Pos, quint64(caret));
        QCOMPARE(panel->model()->valueText(row), text);
        // QString's comparison treats a null and an empty string as equal, so the line above
        // cannot tell an empty row from one with empty text. This one does.
        QCOMPARE(panel->model()->valueText(row).isNull(), text.isNull());
    }

    // With only the caret set (insert mode), decoding only the selection
    // decodes nothing; a selection decodes its own bytes.
    void decodeOnlySelectedData()
    {
        setByteOrder(ENDIAN_TYPE_BIG);
        setDecodeOnlySelected(true);
        ReferenceDocument *doc = nullptr;
        DataPanel *panel = panelFor(QByteArray("\x01\x02\x03\x04", 4), &doc);
        QVERIFY(panel);
        QVERIFY(panel->decodeOnlySelected()->isChecked());
        SelectionController *s = doc->selectionController();
        // In insert mode the caret stands between bytes and selects none, while in overwrite mode
        // it selects the byte it is on. The range therefore keeps its position 1 but has length 0.
        s->setInsertMode(true);
        s->gotoPosition(1);
        QCOMPARE(panel->model()->selectedRange().Pos, quint64(1));
        QCOMPARE(panel->model()->selectedRange().Length, quint64(0));
        for (int row = 0; row < DataPanelModel::kRowCount; ++row)
            QVERIFY2(panel->model()->valueText(row).isNull(), qPrintable(DataPanelModel::rowName(row)));
        s->setInsertMode(false);
        // Back in overwrite mode the caret at 1 selects that byte, and extending by one character
        // adds the next: two bytes, 02 03. As a big endian 16 bit number they are 2 * 256 + 3 =
        // 515.
        s->gotoPosition(1);
        s->move(MoveAction::NextChar, SelectAction::Extend);
        QCOMPARE(panel->model()->selectedRange().Pos, quint64(1));
        QCOMPARE(panel->model()->selectedRange().Length, quint64(2));
        QCOMPARE(panel->model()->valueText(U16), QStringLiteral("515"));
        QVERIFY(panel->model()->valueText(U32).isNull());
        // The check box writes the setting, which every panel follows: the
        // rows decode up to the end of the file.
        panel->decodeOnlySelected()->click();
        // The fallback is true, so reading false shows that the click really stored a value.
        QCOMPARE(Settings::shared().boolValue(QStringLiteral("DecodeOnlySelectedData"), true), false);
        // Three bytes, one more than the selection holds, so the row now reads past its end. From
        // position 1 to the end of the file there are only these three, which is why the 32 bit
        // row stays empty.
        QCOMPARE(panel->model()->valueText(RGB), QStringLiteral("020304"));
        QVERIFY(panel->model()->valueText(U32).isNull());
        // The caret after the last byte: nothing to decode.
        s->setInsertMode(true);
        // Position 4 is the end of the four byte file, a place the caret can reach only between
        // bytes, hence insert mode.
        s->gotoPosition(4);
        QCOMPARE(panel->model()->selectedRange().Pos, quint64(4));
        for (int row = 0; row < DataPanelModel::kRowCount; ++row)
            QVERIFY(panel->model()->valueText(row).isNull());
    }

    // Each case has four bytes so that the CMYK row can be decoded as well; the RGB row uses the
    // first three. With FF first, big endian makes it red or cyan, and little endian moves it to
    // the last component, blue or black.
    void swatches_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("order");
        QTest::addColumn<int>("row");
        QTest::addColumn<QColor>("colour");
        const int be = ENDIAN_TYPE_BIG, le = ENDIAN_TYPE_LITTLE;
        QTest::newRow("red") << QByteArray("\xFF\0\0\0", 4) << be << int(RGB) << QColor(255, 0, 0);
        QTest::newRow("blue") << QByteArray("\xFF\0\0\0", 4) << le << int(RGB) << QColor(0, 0, 255);
        QTest::newRow("grey") << QByteArray("\x80\x80\x80\0", 4) << be << int(RGB) << QColor(128, 128, 128);
        QTest::newRow("cyan") << QByteArray("\xFF\0\0\0", 4) << be << int(CMYK) << QColor::fromCmyk(255, 0, 0, 0);
        QTest::newRow("black little") << QByteArray("\xFF\0\0\0", 4) << le << int(CMYK)
                                      << QColor::fromCmyk(0, 0, 0, 255);
    }
    void swatches()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, order);
        QFETCH(int, row);
        QFETCH(QColor, colour);
        setByteOrder(order);
        DataPanel *panel = panelFor(bytes);
        QVERIFY(panel);
        // Both sides are converted to RGB first, because QColor's comparison also looks at the
        // colour model and a CMYK colour would differ from an equal RGB one.
        QCOMPARE(panel->model()->swatch(row).toRgb(), colour.toRgb());
        // The value cell is drawn in the colour; rows without one in white.
        QTableView *table = panel->table();
        // The cells need their final layout and the window has to be shown before the picture is
        // taken.
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        const QRect cell = table->visualRect(table->model()->index(row, DataPanelModel::Value));
        const QImage image = table->viewport()->grab().toImage();
        // Taken three pixels inside the right edge at half height, to meet the cell's background
        // and not its text or border. The cell's widget coordinates are used directly as image
        // pixels, which holds at a device pixel ratio of 1.
        const QColor painted = image.pixelColor(cell.right() - 3, cell.center().y());
        QCOMPARE(painted.rgb(), colour.toRgb().rgb());
        const QRect number = table->visualRect(table->model()->index(U8, DataPanelModel::Value));
        QCOMPARE(image.pixelColor(number.right() - 3, number.center().y()).rgb(), QColor(Qt::white).rgb());
        // A number row has no colour at all, which is an invalid QColor and not a white one.
        QVERIFY(!panel->model()->swatch(U8).isValid());
        screenshot(panel, QStringLiteral("swatch-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
    }

    // `written` is what the table must answer, `after` the whole file afterwards and `beeps` how
    // often the program beeped. A refused write leaves the file as it was.
    void writes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("order");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("beeps");
        const int be = ENDIAN_TYPE_BIG, le = ENDIAN_TYPE_LITTLE;
        const QByteArray four("\x11\x22\x33\x44", 4);
        // A number too large for its row is cut to the row's size and not refused: 300 is 0x12C,
        // so the byte becomes 2C.
        QTest::newRow("300 into u8") << four << be << int(U8) << QStringLiteral("300") << true
                                     << QByteArray("\x2C\x22\x33\x44", 4) << 0;
        QTest::newRow("1/4 into f32") << four << be << int(F32) << QStringLiteral("1/4") << true
                                      << QByteArray("\x3E\x80\0\0", 4) << 0;
        QTest::newRow("1/4 into f32 little") << four << le << int(F32) << QStringLiteral("1/4") << true
                                             << QByteArray("\0\0\x80\x3E", 4) << 0;
        // The typed text is calculated first: 0x10 + 1 is 17, stored as 00 11. The two bytes after
        // it stay.
        QTest::newRow("expression into u16") << four << be << int(U16) << QStringLiteral("0x10 + 1") << true
                                             << QByteArray("\x00\x11\x33\x44", 4) << 0;
        QTest::newRow("-2 into s16 little") << four << le << int(S16) << QStringLiteral("-2") << true
                                            << QByteArray("\xFE\xFF\x33\x44", 4) << 0;
        QTest::newRow("rgb big") << four << be << int(RGB) << QStringLiteral("A1B2C3") << true
                                 << QByteArray("\xA1\xB2\xC3\x44", 4) << 0;
        QTest::newRow("rgb little") << four << le << int(RGB) << QStringLiteral("A1B2C3") << true
                                    << QByteArray("\xC3\xB2\xA1\x44", 4) << 0;
        QTest::newRow("cmyk") << four << be << int(CMYK) << QStringLiteral("01020304") << true
                              << QByteArray("\x01\x02\x03\x04", 4) << 0;
        // A colour needs its full number of hex digits, six for RGB and eight for CMYK. Fewer
        // digits, or text that is not hex, beep once and write nothing.
        QTest::newRow("rgb too short") << four << be << int(RGB) << QStringLiteral("0A0B") << false << four << 1;
        QTest::newRow("cmyk too short") << four << be << int(CMYK) << QStringLiteral("0A0B0C") << false << four << 1;
        QTest::newRow("rgb not hex") << four << be << int(RGB) << QStringLiteral("zz") << false << four << 1;
        // A bad expression is refused without a beep; badExpressionIsLogged checks where it is
        // reported instead.
        QTest::newRow("no number") << four << be << int(U8) << QStringLiteral("12+") << false << four << 0;
        QTest::newRow("division by zero") << four << be << int(U8) << QStringLiteral("1/0") << false << four << 0;
        // The value would fit the type, but a 32 bit row needs four bytes in the file and only two
        // are there. Writing does not make the file longer.
        QTest::newRow("too few bytes left") << QByteArray("\x11\x22", 2) << be << int(U32) << QStringLiteral("1")
                                            << false << QByteArray("\x11\x22", 2) << 0;
        QTest::newRow("binary is not written") << four << be << int(Binary) << QStringLiteral("0") << false << four << 0;
    }
    void writes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, order);
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(bool, written);
        QFETCH(QByteArray, after);
        QFETCH(int, beeps);
        // Created before the panel is opened, so that it is in place to count the beeps of the
        // write.
        PromptsScope prompts;
        setByteOrder(order);
        ReferenceDocument *doc = nullptr;
        DataPanel *panel = panelFor(bytes, &doc);
        QVERIFY(panel);
        doc->selectionController()->gotoPosition(0);
        // Remembered because a refused write must leave the undo state as it found it, whatever
        // that was.
        const bool couldUndo = doc->undoManager()->canUndo();
        // Typed into the table's cell, as the user does.
        QTableView *table = panel->table();
        const QModelIndex cell = table->model()->index(row, DataPanelModel::Value);
        QCOMPARE(table->model()->setData(cell, typed, Qt::EditRole), written);
        QCOMPARE(arrayBytes(doc->hByteArray()), after);
        QCOMPARE(prompts->beeps, beeps);
        QCOMPARE(doc->undoManager()->canUndo(), written || couldUndo);
        if (!written)
            return;
        // One write is one undo step.
        QVERIFY(doc->undoManager()->undo());
        QCOMPARE(arrayBytes(doc->hByteArray()), bytes);
        // Nothing left to undo after a single undo shows that the write did not make a second
        // step.
        QVERIFY(!doc->undoManager()->canUndo());
        QVERIFY(doc->undoManager()->redo());
        QCOMPARE(arrayBytes(doc->hByteArray()), after);
    }

    // Expressions that do not parse leave their message in the document's
    // message list.
    void badExpressionIsLogged()
    {
        ReferenceDocument *doc = nullptr;
        DataPanel *panel = panelFor(QByteArray("\x11\x22", 2), &doc);
        QVERIFY(panel);
        const qsizetype before = doc->messageList()->countOfMessages();
        QVERIFY(!panel->model()->setValueText(U8, QStringLiteral("12+")));
        // The message may arrive only once events have run, so the test waits for the count to
        // grow and does not compare it at once.
        QVERIFY(QTest::qWaitFor([&] { return doc->messageList()->countOfMessages() > before; }));
    }

    // Several writes, several undo steps, each undone in turn.
    void eachWriteIsOneUndoStep()
    {
        setByteOrder(ENDIAN_TYPE_BIG);
        ReferenceDocument *doc = nullptr;
        DataPanel *panel = panelFor(QByteArray("\x00\x00\x00\x00", 4), &doc);
        QVERIFY(panel);
        // The three writes start at the same byte and overlap: 01 00 00 00, then AB CD EF 00, then
        // 01 02 03 04. Because each covers bytes of the one before, undoing them out of order or
        // two at once would show in the bytes.
        QVERIFY(panel->model()->setValueText(U8, QStringLiteral("1")));
        QVERIFY(panel->model()->setValueText(RGB, QStringLiteral("ABCDEF")));
        QVERIFY(panel->model()->setValueText(U32, QStringLiteral("0x01020304")));
        QCOMPARE(arrayBytes(doc->hByteArray()), QByteArray("\x01\x02\x03\x04", 4));
        QVERIFY(doc->undoManager()->undo());
        QCOMPARE(arrayBytes(doc->hByteArray()), QByteArray("\xAB\xCD\xEF\x00", 4));
        QVERIFY(doc->undoManager()->undo());
        QCOMPARE(arrayBytes(doc->hByteArray()), QByteArray("\x01\x00\x00\x00", 4));
        QVERIFY(doc->undoManager()->undo());
        QCOMPARE(arrayBytes(doc->hByteArray()), QByteArray("\x00\x00\x00\x00", 4));
        // The rows show the bytes after every change.
        QCOMPARE(panel->model()->valueText(U32), QStringLiteral("0"));
    }

    // A value still being typed when the panel closes is dropped: the
    // bytes stay as they were and no undo step is made.
    void aValueBeingTypedGoesWithThePanel()
    {
        ReferenceDocument *doc = nullptr;
        DataPanel *panel = panelFor(QByteArray("\x00\x00\x00\x00", 4), &doc);
        QVERIFY(panel);
        panel->activateWindow();
        // Keyboard focus goes to a cell editor only in an active window, so without this wait the
        // focus check below could time out.
        QVERIFY(QTest::qWaitForWindowActive(panel));
        const QModelIndex cell = panel->model()->index(U8, DataPanelModel::Value);
        panel->table()->setCurrentIndex(cell);
        panel->table()->edit(cell);
        // The table opens its own editor widget for the cell; it is known by having the focus
        // while the table itself does not.
        QTRY_VERIFY(QApplication::focusWidget() != nullptr && QApplication::focusWidget() != panel->table());
        QWidget *editor = QApplication::focusWidget();
        QTest::keyClicks(editor, QStringLiteral("7"));
        // Deleted with the 7 typed but no Enter pressed, so nothing has been committed. The editor
        // belongs to the table and goes with it, so `editor` must not be used from here on.
        delete panel;
        QCOMPARE(arrayBytes(doc->hByteArray()), QByteArray("\x00\x00\x00\x00", 4));
        QVERIFY(!doc->undoManager()->canUndo());
    }

    // The byte order control writes the setting; the rows follow it.
    void byteOrderFromTheSettings()
    {
        setByteOrder(ENDIAN_TYPE_LITTLE);
        DataPanel *panel = panelFor(QByteArray("\x01\x02", 2));
        QVERIFY(panel);
        QCOMPARE(panel->byteOrder()->currentData().toInt(), int(ENDIAN_TYPE_LITTLE));
        QCOMPARE(panel->model()->valueText(U16), QStringLiteral("513"));
        panel->byteOrder()->setCurrentIndex(panel->byteOrder()->findData(int(ENDIAN_TYPE_BIG)));
        // QComboBox sends activated only when the user picks an entry, not for setCurrentIndex, so
        // the test sends it itself.
        Q_EMIT panel->byteOrder()->activated(panel->byteOrder()->currentIndex());
        QCOMPARE(Settings::shared().intInRange(QStringLiteral("DataViewEndianness"), 0, 9, 0), int(ENDIAN_TYPE_BIG));
        QCOMPARE(panel->model()->valueText(U16), QStringLiteral("258"));
        // An edit elsewhere (the hex view) reaches the rows.
        ReferenceDocument *doc = m_fx.m_docs.back()->document();
        // Removes the 01 and leaves 02 alone: the 8 bit row shows 2, and the 16 bit row no longer
        // has enough bytes.
        doc->deleteRange(BYTEARRAYRANGE{0, 1});
        QCOMPARE(panel->model()->valueText(U8), QStringLiteral("2"));
        QVERIFY(panel->model()->valueText(U16).isNull());
    }

    void emptyFileShowsEmptyRows()
    {
        DataPanel *panel = panelFor(QByteArray());
        QVERIFY(panel);
        for (int row = 0; row < DataPanelModel::kRowCount; ++row)
            QVERIFY(panel->model()->valueText(row).isNull());
        // With no byte to overwrite, a write is refused; it does not add one to the file.
        QVERIFY(!panel->model()->setValueText(U8, QStringLiteral("1")));
        screenshot(panel, QStringLiteral("empty-file"));
    }

    void windowAndNames()
    {
        setByteOrder(ENDIAN_TYPE_BIG);
        ReferenceDocument *doc = nullptr;
        // Ten bytes, so that even the 64 bit rows have a value in the picture.
        DataPanel *panel = panelFor(QByteArray("\xFF\x80\x00\x40\x49\x0F\xDB\x01\x02\x03", 10), &doc);
        QVERIFY(panel);
        QCOMPARE(panel->objectName(), QStringLiteral("DataPanel"));
        QVERIFY(panel->windowFlags() & Qt::Tool);
        QVERIFY(panel->isVisible());
        const QStringList missing = missingAccessibleNames(panel);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
        panel->resize(620, 480);
        panel->table()->resizeColumnToContents(DataPanelModel::Name);
        screenshot(panel, QStringLiteral("data-panel"));
        // The QPointer turns null when the panel is destroyed, which makes it possible to ask
        // afterwards. The panel has to go with its document, and objects marked with deleteLater
        // are destroyed only when those deletions are run, hence the drain before the check.
        QPointer<DataPanel> watched(panel);
        m_fx.m_docs.clear();
        drainDeferredDeletes();
        QVERIFY(watched.isNull());
    }
};

VX_CORE_TEST_MAIN(DataPanelTest)
#include "datapanel_test.moc"
