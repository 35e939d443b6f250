// The find panel over real documents, offscreen: hits of patterns and of
// strings searches, previews, the hex view following the list (only its own
// document's view), Stop, hiding and a new pattern in mid-search, the cap on
// kept hits, a marker beyond 4 GiB, bad input and a file shortened by
// another program, the commands that open and step through it, and the
// names screen readers read.
#include "documentfixture.h"
#include "guitest.h"

#include "actions/windowactions.h"
#include "document/filestorage.h"
#include "document/referencedocument.h"
#include "find/findresultsmodel.h"
#include "find/findsearch.h"
#include "find/searchpanel.h"
#include "hexview/hexeditor.h"
#include "hexview/hexview.h"
#include "platform/frameplacement.h"
#include "platform/serialtaskqueue.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "window/documentwindow.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTreeView>

#include <unistd.h>

using namespace vx;
using namespace vx::find;
using namespace vx::test;
using vx::document::ReferenceDocument;
using vx::window::DocumentWindow;

namespace {

// Stands in for the runner that applies a grammar to a document, and does nothing, so that no
// mapping competes with the searches under test.
class IdleRunner : public document::MappingRunner {
public:
    void run(ReferenceDocument &, HGRAMMAR, document::ProgressSheet) override {}
};

// A sparse file of `size` bytes with `marker` written at `at`.
bool makeSparseFile(const QString &path, quint64 size, quint64 at, const QByteArray &marker)
{
    // Opening with Truncate drops what an earlier file of that name held. A write after a seek
    // past the end leaves a hole that reads as zeros, so even gigabytes take hardly any disk
    // space.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (!marker.isEmpty() && (!f.seek(qint64(at)) || f.write(marker) != marker.size()))
        return false;
    // Closing writes out what QFile still buffers. The size is set by path afterwards: it adds a
    // hole behind the marker, or cuts the file if the marker reaches beyond `size`.
    f.close();
    return ::truncate(QFile::encodeName(path).constData(), off_t(size)) == 0;
}

std::vector<quint64> positions(const FindSearch *search)
{
    // Keeps the order of the search's own list, so comparing with a fixed vector also checks that
    // hits come in ascending order.
    std::vector<quint64> out;
    for (const FindHit &hit : search->hits())
        out.push_back(hit.position);
    return out;
}

// Waits until the panel's search ended and the list shows its hits.
bool searchEnded(SearchPanel *panel, int msecs = 60000)
{
    // The event loop runs while waiting, which lets the search's notices reach the panel. If no
    // search is running this returns true at once, so callers start one first, and input that
    // starts none does not hang the test.
    return QTest::qWaitFor([panel] { return !panel->search()->searching(); }, msecs);
}

// Types `text` into the field as key presses (one with the whole text when
// it holds characters beyond ASCII, which key clicks cannot give).
void typeInto(QLineEdit *field, const QString &text)
{
    // Key clicks arrive one character at a time, so the panel sees every prefix of the text and
    // may start a search for each. The single event further down gives it the whole text in one
    // change.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        QTest::keyClicks(field, text);
        return;
    }
    // The key code is 0 because no key stands for the whole text; a line edit inserts the text the
    // event carries.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &press);
}

// The panel's field of that form: "number", "hex", "text" or "binary".
QLineEdit *fieldNamed(SearchPanel *panel, const QString &form)
{
    if (form == QLatin1String("number"))
        return panel->numberField();
    if (form == QLatin1String("hex"))
        return panel->hexField();
    // A name that matches nothing gives the binary field, so a misspelt form in a row shows up as
    // a wrong result, not as a null pointer.
    return form == QLatin1String("text") ? panel->stringField() : panel->binaryField();
}

QList<ByteRange> selected(ReferenceDocument *doc)
{
    return doc->selectionController()->ranges();
}

} // namespace

// QTest keeps table values as meta types, so the vector needs this before a column can hold it or
// QFETCH can read it. It has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<quint64>)

class SearchPanelTest : public QObject, public DocumentFixture {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls init and cleanup around every test and around every row of a table, so each row
    // gets fresh documents, panels and prompts.
    void init();
    void cleanup();

    void hexHitsOverlap();
    void stringsSearch_data();
    void stringsSearch();
    void previewAtTheEndOfTheFile();
    void longHitsShowTheyAreCut_data();
    void longHitsShowTheyAreCut();
    void numberFormOffForLongPatterns();
    void panelOpensBesideItsWindow();
    void typedFormsSearch_data();
    void typedFormsSearch();
    void listMovesOnlyItsOwnDocumentsView();
    void markerBeyondFourGiB();
    void stopListsTheHitsSoFar();
    void hidingCancelsAndClears();
    void aNewPatternDropsTheOldSearch();
    void hitsStopAtAMillion();
    void badInput_data();
    void badInput();
    void fileShortenedDuringASearch_data();
    void fileShortenedDuringASearch();
    void commandsFollowTheDocumentAndTheHits();
    void findUsingSelection();
    void sharedFindString();
    void followsTheDocumentsCodePage_data();
    void followsTheDocumentsCodePage();
    void namesAndScreenshot();

private:
    // The file opened and its find panel shown (made by the Find command).
    SearchPanel *openPanel(const QString &path, ReferenceDocument **docOut = nullptr);

    // A pointer, so that it can be made anew for each row. The beep counts that tests compare
    // therefore belong to that row alone.
    std::unique_ptr<PromptsScope> m_prompts;
    // setUp is given its address, so it has to outlive the documents; as a member it lasts through
    // all the tests.
    IdleRunner m_runner;
};

void SearchPanelTest::init()
{
    m_prompts = std::make_unique<PromptsScope>();
    setUp(&m_runner);
    // The shared find string is static and outlives the panels. Left over from an earlier test, it
    // could be taken up by the next panel whose window becomes active.
    SearchPanel::setSharedFindString(QString());
}

void SearchPanelTest::cleanup()
{
    // The order is the reverse of init. Documents and windows go first, then the objects waiting
    // for deleteLater, and the prompts last, so that anything raised while closing still meets the
    // test's scope.
    tearDown();
    drainDeferredDeletes();
    m_prompts.reset();
}

SearchPanel *SearchPanelTest::openPanel(const QString &path, ReferenceDocument **docOut)
{
    // Returns null when the document does not open or its window does not appear, and then leaves
    // `docOut` untouched, so callers check the panel before they use the document.
    ReferenceDocument *doc = open(path);
    if (doc == nullptr)
        return nullptr;
    DocumentWindow *w = window(doc);
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        return nullptr;
    // The panel does not exist until the window's find() has run, so asking for it earlier would
    // give null.
    w->find();
    if (docOut != nullptr)
        *docOut = doc;
    return w->searchPanel();
}

void SearchPanelTest::hexHitsOverlap()
{
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("aaa.bin"), QByteArray::fromHex("AAAAAA")));
    QVERIFY(panel != nullptr);
    QVERIFY(panel->isVisible());
    // After the first key the pattern is the byte 0A, which the file does not hold; the second
    // makes it AA. The result checked must be the second search's, with a hit at every offset and
    // none skipped after another.
    QTest::keyClicks(panel->hexField(), QStringLiteral("AA"));
    QVERIFY(searchEnded(panel));
    QCOMPARE(positions(panel->search()), (std::vector<quint64>{0, 1, 2}));
    QCOMPARE(panel->results()->rowCount(), 3);
    QCOMPARE(panel->countLabel()->text(), QStringLiteral("3 found"));
    QVERIFY(!screenshot(panel, QStringLiteral("three-overlapping-hits")).isNull());
}

void SearchPanelTest::stringsSearch_data()
{
    QTest::addColumn<bool>("longer");
    QTest::addColumn<std::vector<quint64>>("starts");
    QTest::addColumn<std::vector<quint64>>("lengths");
    // With the exact length wanted, the run of seven at offset 6 is left out altogether. It is not
    // reported as a five-byte part of itself.
    QTest::newRow("exactly the minimum") << false << std::vector<quint64>{0, 14} << std::vector<quint64>{5, 5};
    // The run of seven is listed with its full length, not cut to the minimum. The last two bytes,
    // "ab", are too short in both rows.
    QTest::newRow("the minimum or longer") << true << std::vector<quint64>{0, 6, 14} << std::vector<quint64>{5, 7, 5};
}

void SearchPanelTest::stringsSearch()
{
    QFETCH(bool, longer);
    QFETCH(std::vector<quint64>, starts);
    QFETCH(std::vector<quint64>, lengths);
    // The length is given because the text contains zeros. The runs are abcde at 0, abcdefg at 6,
    // xyzuv at 14 and ab at 20, 22 bytes in all.
    const QByteArray bytes("abcde\0abcdefg\0xyzuv\0ab", 22);
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("strings.bin"), bytes));
    QVERIFY(panel != nullptr);
    // Set before the type, so that the strings search started by setFindType already goes by it.
    panel->setFindLongerStrings(longer);
    panel->setFindType(FindType::Strings);
    QCOMPARE(panel->stringSearchLength(), 5);
    QVERIFY(searchEnded(panel));
    std::vector<quint64> gotLengths;
    for (const FindHit &hit : panel->search()->hits())
        gotLengths.push_back(hit.length);
    QCOMPARE(positions(panel->search()), starts);
    QCOMPARE(gotLengths, lengths);
    // Each run's preview shows it with the bytes around it.
    QCOMPARE(panel->results()->index(0, FindResultsModel::PreviewColumn).data(FindResultsModel::HitStartRole).toInt(),
             0);
    QCOMPARE(panel->results()->index(0, FindResultsModel::PreviewColumn).data(FindResultsModel::HitLengthRole).toInt(),
             5);
}

void SearchPanelTest::previewAtTheEndOfTheFile()
{
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("four.bin"), QByteArray::fromHex("0102AA04")));
    QVERIFY(panel != nullptr);
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("AA")));
    QVERIFY(searchEnded(panel));
    QCOMPARE(positions(panel->search()), (std::vector<quint64>{2}));
    const QModelIndex preview = panel->results()->index(0, FindResultsModel::PreviewColumn);
    // The two bytes before the hit and the one left after it.
    QCOMPARE(preview.data().toString(), QStringLiteral("01 02 AA 04"));
    // The two bytes before the hit take "01 02 ", six characters, and the hit itself two digits.
    QCOMPARE(preview.data(FindResultsModel::HitStartRole).toInt(), 6);
    QCOMPARE(preview.data(FindResultsModel::HitLengthRole).toInt(), 2);
    QCOMPARE(panel->results()->index(0, FindResultsModel::PositionColumn).data().toString(),
             QStringLiteral("0x00000002"));
    // As text the same hit shows the characters.
    panel->setFindType(FindType::Text);
    // Changing the type searches again, so the list has to be waited for before its rows are read.
    QVERIFY(searchEnded(panel));
    QCOMPARE(panel->results()->index(0, FindResultsModel::PreviewColumn).data(FindResultsModel::HitStartRole).toInt(),
             2);
}

void SearchPanelTest::longHitsShowTheyAreCut_data()
{
    QTest::addColumn<int>("hitLength");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("hitStart");
    QTest::addColumn<int>("hitChars");
    // "aaaaa", the hit of X, "bbbbb"; the preview shows 64 bytes of a hit.
    const QString x64(64, u'X');
    QTest::newRow("64 bytes: whole, with the context after")
        << 64 << int(FindType::Text) << QStringLiteral("aaaaa") + x64 + QStringLiteral("bbbbb") << 5 << 64;
    // The mark counts as part of the hit: 64 characters shown and one for the ellipsis give 65.
    // The b's after the run are missing, because the byte that follows the shown part still
    // belongs to the hit.
    QTest::newRow("65 bytes: cut and marked") << 65 << int(FindType::Text) << QStringLiteral("aaaaa") + x64 + u'\u2026'
                                              << 5 << 65;
    // Again 65, though the hit is 300 bytes long: the length marked in the preview is that of the
    // text shown, not of the hit.
    QTest::newRow("300 bytes: cut and marked") << 300 << int(FindType::Text)
                                               << QStringLiteral("aaaaa") + x64 + u'\u2026' << 5 << 65;
    // The five bytes before take 15 characters. 64 pairs with 63 spaces between them are 191, and
    // the space and ellipsis make 193.
    QStringList pairs(64, QStringLiteral("58"));
    QTest::newRow("65 bytes as hex: cut and marked")
        << 65 << int(FindType::Hex)
        << QStringLiteral("61 61 61 61 61 ") + pairs.join(u' ') + QStringLiteral(" \u2026") << 15 << 64 * 3 - 1 + 2;
}

// A hit longer than the preview shows says so, and the bytes after the part
// shown (its own) are not shown as context.
void SearchPanelTest::longHitsShowTheyAreCut()
{
    QFETCH(int, hitLength);
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, hitStart);
    QFETCH(int, hitChars);
    const QByteArray bytes = QByteArray("aaaaa") + QByteArray(hitLength, 'X') + QByteArray("bbbbb");
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("long.bin"), bytes));
    QVERIFY(panel != nullptr);
    panel->setFindType(FindType(type));
    // The pattern is as long as the whole run of X, so it fits only at offset 5; a shorter one
    // would also match further along. Setting it in one go spares a search for every digit.
    QVERIFY(panel->pattern()->setHexValue(QString::fromLatin1(QByteArray(hitLength, 'X').toHex())));
    QVERIFY(searchEnded(panel));
    QCOMPARE(positions(panel->search()), (std::vector<quint64>{5}));
    const QModelIndex preview = panel->results()->index(0, FindResultsModel::PreviewColumn);
    QCOMPARE(preview.data().toString(), text);
    QCOMPARE(preview.data(FindResultsModel::HitStartRole).toInt(), hitStart);
    QCOMPARE(preview.data(FindResultsModel::HitLengthRole).toInt(), hitChars);
    if (hitLength == 65 && type == int(FindType::Text)) {
        panel->resize(900, panel->height());
        test::screenshot(panel, QStringLiteral("find panel long hit cut"));
    }
}

// The number form is empty and off while the pattern is longer than a
// number, and on again for a shorter one.
void SearchPanelTest::numberFormOffForLongPatterns()
{
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("needle.bin"), QByteArray("..NEEDLE_XYZ..")));
    QVERIFY(panel != nullptr);
    QLineEdit *text = fieldNamed(panel, QStringLiteral("text"));
    QLineEdit *number = fieldNamed(panel, QStringLiteral("number"));
    // Ten key clicks change the pattern ten times. Only the hits of the full text are checked, and
    // by then the number has grown past 8 bytes and switched itself off.
    QTest::keyClicks(text, QStringLiteral("NEEDLE_XYZ"));
    QVERIFY(searchEnded(panel));
    QCOMPARE(positions(panel->search()), (std::vector<quint64>{2}));
    QCOMPARE(number->text(), QString());
    QVERIFY(!number->isEnabled());
    QVERIFY(!panel->numberEndianBox()->isEnabled());
    test::screenshot(panel, QStringLiteral("find panel number form off"));
    // Back to 8 bytes: the number form holds the pattern again.
    QTest::keyClick(text, Qt::Key_Backspace);
    // Two keys take the text from ten bytes to eight, the most a number can hold. The field is
    // checked without waiting, because the forms follow the typing at once and do not depend on
    // the search.
    QTest::keyClick(text, Qt::Key_Backspace);
    QVERIFY(number->isEnabled());
    QVERIFY(!number->text().isEmpty());
}

// A new find panel opens beside its window where the screen has room, else
// where it hides the least of it, so the hits it scrolls to are not under
// it (the offscreen screen has no room beside a window at its corner).
void SearchPanelTest::panelOpensBesideItsWindow()
{
    ReferenceDocument *doc = open(writeFile(QStringLiteral("beside.bin"), QByteArray(4096, 'b')));
    QVERIFY(doc != nullptr);
    DocumentWindow *w = window(doc);
    const QRect screen = w->screen()->availableGeometry();
    // A third of the screen in each direction, in the corner, leaves free space beside the window
    // for most of the panel.
    w->setGeometry(QRect(screen.topLeft(), QSize(screen.width() / 3, screen.height() / 3)));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->find();
    SearchPanel *panel = w->searchPanel();
    QVERIFY(panel != nullptr);
    // A frame's real size is known only once the window is on screen, so both windows are waited
    // for before their frames are measured.
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const QRect window = w->frameGeometry();
    const QRect placed = panel->frameGeometry();
    QVERIFY(screen.contains(placed));
    // The expected corner is worked out from the size the panel really has, so the test holds when
    // the panel's layout changes.
    QCOMPARE(placed.topLeft(), FramePlacement::besideTopLeft(window, placed.size(), screen));
    // It hides less than a tenth of the window (centred over it, the old
    // place, it hid all of its middle).
    const QRect covered = placed.intersected(window);
    // Multiplying the covered area by ten keeps the comparison in whole numbers, and qint64 keeps
    // the products from overflowing.
    QVERIFY2(qint64(covered.width()) * covered.height() * 10 < qint64(window.width()) * window.height(),
             qPrintable(QStringLiteral("panel at %1,%2 hides %3x%4 of the window")
                            .arg(placed.x())
                            .arg(placed.y())
                            .arg(covered.width())
                            .arg(covered.height())));
}

void SearchPanelTest::typedFormsSearch_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("little");
    QTest::addColumn<std::vector<quint64>>("expected");
    // 00 01 at 0, 01 00 at 2, FF at 4, 80 at 5, "Hi" at 6.
    QTest::newRow("256, big endian") << "number" << "256" << false << std::vector<quint64>{2};
    // Low byte first, 256 is 00 01, which stands at offset 0; the row above finds 01 00 at offset
    // 2.
    QTest::newRow("256, little endian") << "number" << "256" << true << std::vector<quint64>{0};
    QTest::newRow("-1 turns signed") << "number" << "-1" << false << std::vector<quint64>{4};
    // The digits typed are 0100. Two bytes are searched whatever the number's width was, and they
    // stand at offset 2.
    QTest::newRow("hex 1234 widens") << "hex" << "0100" << false << std::vector<quint64>{2};
    QTest::newRow("text") << "text" << "Hi" << false << std::vector<quint64>{6};
    QTest::newRow("binary") << "binary" << "10000000" << false << std::vector<quint64>{5};
    // No key is pressed here, so no search starts and the wait returns at once with an empty list.
    QTest::newRow("empty hex finds nothing") << "hex" << "" << false << std::vector<quint64>{};
}

void SearchPanelTest::typedFormsSearch()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, little);
    QFETCH(std::vector<quint64>, expected);
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("forms.bin"), QByteArray::fromHex("00010100FF80") + "Hi"));
    QVERIFY(panel != nullptr);
    panel->numberEndianBox()->setCurrentIndex(little ? 1 : 0);
    // Changing the index in code does not emit `activated`, which Qt sends only for a choice made
    // by the user. The test sends it itself, so that the panel sees the choice. Index 1 is little
    // endian.
    Q_EMIT panel->numberEndianBox()->activated(little ? 1 : 0);
    QLineEdit *edit = fieldNamed(panel, field);
    QTest::keyClicks(edit, typed);
    QVERIFY(searchEnded(panel));
    QCOMPARE(positions(panel->search()), expected);
    // In the row that types -1 the first key leaves a sign alone, which the pattern does not
    // accept as a number. It may still be the start of one, so no beep is allowed.
    QCOMPARE((**m_prompts).beeps, 0);
}

void SearchPanelTest::listMovesOnlyItsOwnDocumentsView()
{
    // The two hits lie far from the top and from each other, so that a view which scrolls shows it
    // clearly in its top line.
    QByteArray bytes(64 * 1024, '\0');
    bytes[40000] = char(0xAB);
    bytes[50000] = char(0xAB);
    ReferenceDocument *first = nullptr;
    ReferenceDocument *second = nullptr;
    SearchPanel *a = openPanel(writeFile(QStringLiteral("a.bin"), bytes), &first);
    SearchPanel *b = openPanel(writeFile(QStringLiteral("b.bin"), bytes), &second);
    QVERIFY(a != nullptr && b != nullptr && a != b);
    QVERIFY(a->pattern()->setHexValue(QStringLiteral("AB")));
    QVERIFY(b->pattern()->setHexValue(QStringLiteral("AB")));
    QVERIFY(searchEnded(a) && searchEnded(b));
    HexView *viewA = window(first)->hexView();
    HexView *viewB = window(second)->hexView();
    // The other document's state is taken after both searches have ended, so that a later
    // difference can only come from using the first panel's list.
    const qint64 topB = viewB->topLine();
    const QList<ByteRange> selectedB = selected(second);
    // Choosing a hit in the list scrolls its own document's view to it.
    a->selectRow(1);
    // The hit's line becomes the top line. The whole-number division gives the line that holds
    // offset 50000, however many bytes a line has.
    QCOMPARE(viewA->topLine(), 50000 / viewA->bytesPerLine());
    QCOMPARE(viewB->topLine(), topB);
    // Double-clicking selects it there.
    const QModelIndex row = a->results()->index(0, 0);
    const QRect rect = a->resultsView()->visualRect(row);
    // The clicks go to the viewport, where an item view receives its mouse events and whose
    // coordinates visualRect uses.
    QTest::mouseClick(a->resultsView()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(a->resultsView()->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(selected(first).size(), 1);
    QCOMPARE(selected(first).first().first, 40000);
    // `last` is the offset of the last byte itself, not the one after it, so a hit of one byte has
    // both ends at 40000.
    QCOMPARE(selected(first).first().last, 40000);
    QCOMPARE(selected(second), selectedB);
    QCOMPARE(viewB->topLine(), topB);
    QVERIFY(!screenshot(window(first), QStringLiteral("hit-selected-in-its-own-view")).isNull());
}

void SearchPanelTest::markerBeyondFourGiB()
{
    // Offset 4,294,971,399. Kept in 32 bits it would shrink to 4103, so a narrowing anywhere
    // between the search, the list and the hex view gives a wrong position here.
    const quint64 at = (quint64(4) << 30) + 4096 + 7;
    const QByteArray marker = QByteArray::fromHex("5641 4E54 4F52 4958 2D4D 4152 4B45 5221");
    const QString path = m_dir->filePath(QStringLiteral("huge.bin"));
    QVERIFY(makeSparseFile(path, at + 8192, at, marker));
    ReferenceDocument *doc = nullptr;
    SearchPanel *panel = openPanel(path, &doc);
    QVERIFY(panel != nullptr);
    QCOMPARE(doc->length(), qint64(at + 8192));
    QTest::keyClicks(panel->hexField(), QString::fromLatin1(marker.toHex().toUpper()));
    // The whole hole has to be read to get to the marker, hence a longer wait than the usual
    // minute.
    QVERIFY(searchEnded(panel, 240000));
    QCOMPARE(positions(panel->search()), (std::vector<quint64>{at}));
    QCOMPARE(panel->search()->lastEnd(), FindEnd::Completed);
    // Find Next selects it in the hex view and scrolls there.
    DocumentWindow *w = window(doc);
    QVERIFY(w->navigationActions()->findNext()->isEnabled());
    // The command goes from the search's hits to the document's selection and on to the view, so
    // the three checks below cover each step with an offset beyond 32 bits.
    w->navigationActions()->findNext()->trigger();
    QCOMPARE(selected(doc).size(), 1);
    QCOMPARE(selected(doc).first().first, qint64(at));
    QCOMPARE(selected(doc).first().length(), qint64(16));
    HexView *view = w->hexView();
    const qint64 line = qint64(at) / view->bytesPerLine();
    // The hit's line must lie at the top or within the 50 lines below it. The exact place depends
    // on the window's height.
    QVERIFY2(view->topLine() <= line && line < view->topLine() + 50,
             qPrintable(QStringLiteral("top %1, hit line %2").arg(view->topLine()).arg(line)));
    QVERIFY(!screenshot(w, QStringLiteral("marker-beyond-4-GiB")).isNull());
}

void SearchPanelTest::stopListsTheHitsSoFar()
{
    // 64 KiB of hits, then 2 GiB of a hole that takes a while to read.
    const QString path = m_dir->filePath(QStringLiteral("hits-then-hole.bin"));
    constexpr int kHits = 64 * 1024;
    // The marker is the 64 KiB of hits itself; the file is then extended to 2 GiB with zeros,
    // which the pattern 11 does not match.
    QVERIFY(makeSparseFile(path, quint64(2) << 30, 0, QByteArray(kHits, char(0x11))));
    SearchPanel *panel = openPanel(path);
    QVERIFY(panel != nullptr);
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("11")));
    // Still searching right after the setter returns: the work goes on in the background, and the
    // panel can be used meanwhile.
    QVERIFY(panel->search()->searching());
    QVERIFY(panel->stopButton()->isEnabled());
    // The count goes up while the search runs on.
    QVERIFY(QTest::qWaitFor([panel] { return panel->search()->resultCount() == quint64(kHits); }, 60000));
    // This relies on the 2 GiB taking longer to read than the wait takes to notice the last hit. A
    // much smaller hole could let the search finish before Stop is clicked.
    QVERIFY(panel->search()->searching());
    QCOMPARE(panel->countLabel()->text(), QStringLiteral("%1 found").arg(QLocale().toString(kHits)));
    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    QVERIFY(searchEnded(panel));
    QCOMPARE(panel->search()->lastEnd(), FindEnd::Stopped);
    // The hits so far are listed, in order, and the status says where the
    // search stopped.
    QCOMPARE(panel->search()->hits().size(), size_t(kHits));
    QCOMPARE(panel->results()->rowCount(), kHits);
    // The run starts at offset 0 with a hit at every byte, so each hit's position equals its
    // index. A batch lost, doubled or out of order when the search stops would break that.
    for (int i = 0; i < kHits; ++i)
        QCOMPARE(panel->search()->hits()[size_t(i)].position, quint64(i));
    // The stop must lie behind the last hit and before the end of the file, which shows that the
    // search was really broken off.
    QVERIFY(panel->search()->endPosition() >= quint64(kHits));
    QVERIFY(panel->search()->endPosition() < (quint64(2) << 30));
    QVERIFY2(panel->statusText().startsWith(QStringLiteral("Stopped at offset ")), qPrintable(panel->statusText()));
    QVERIFY(panel->statusText().contains(QLocale().toString(panel->search()->endPosition())));
    QVERIFY(!panel->stopButton()->isEnabled());
    QVERIFY(!screenshot(panel, QStringLiteral("stopped")).isNull());
}

void SearchPanelTest::hidingCancelsAndClears()
{
    QByteArray bytes(4096, char(0x11));
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("ones.bin"), bytes));
    QVERIFY(panel != nullptr);
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("11")));
    QVERIFY(searchEnded(panel));
    QCOMPARE(panel->results()->rowCount(), 4096);
    // Hidden in mid-search: the search is dropped and the list empty.
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("1111")));
    panel->hide();
    // Checked without running the event loop: hiding has to end the search and empty the list by
    // itself, not when a later notice arrives.
    QVERIFY(!panel->search()->searching());
    QCOMPARE(panel->results()->rowCount(), 0);
    // First the background tasks are let run out, then the notices they queued are delivered. A
    // late one for the dropped search must not fill the list again.
    QVERIFY(panel->search()->queue().waitUntilEmpty(60000));
    QCoreApplication::processEvents();
    QCOMPARE(panel->results()->rowCount(), 0);
    QVERIFY(panel->search()->hits().empty());
    // Shown again, it searches anew.
    panel->show();
    QVERIFY(searchEnded(panel));
    // The pattern has survived the hiding. Two-byte hits may overlap, so 4096 equal bytes hold
    // 4095 of them.
    QCOMPARE(panel->results()->rowCount(), 4095);
}

void SearchPanelTest::aNewPatternDropsTheOldSearch()
{
    const QString path = m_dir->filePath(QStringLiteral("two-markers.bin"));
    const quint64 size = quint64(256) << 20;
    // 256 MiB keep a search busy long enough for the next pattern to arrive in the middle of it.
    // The marker puts 01 at size - 10 and 02 at size - 9, so each of the three patterns has a hit
    // near the end.
    QVERIFY(makeSparseFile(path, size, size - 10, QByteArray::fromHex("0102")));
    SearchPanel *panel = openPanel(path);
    QVERIFY(panel != nullptr);
    QSignalSpy ends(panel->search(), &FindSearch::finished);
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("01")));
    // The three patterns follow one another without returning to the event loop, so a notice from
    // an earlier search can only be delivered once the last one is set.
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("0102")));
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("02")));
    QVERIFY(searchEnded(panel));
    // The wait above ends with the last search. Emptying the queue and handling its events gives
    // late notices every chance to be counted wrongly.
    QVERIFY(panel->search()->queue().waitUntilEmpty(60000));
    QCoreApplication::processEvents();
    // Only the last pattern's search ended: the others' notices were stale.
    QCOMPARE(ends.count(), 1);
    QCOMPARE(positions(panel->search()), (std::vector<quint64>{size - 9}));
}

void SearchPanelTest::hitsStopAtAMillion()
{
    const QString path = m_dir->filePath(QStringLiteral("zeros.bin"));
    // An empty marker leaves a file that is one hole: 3,145,728 zeros, each a hit, which is more
    // than the search keeps.
    QVERIFY(makeSparseFile(path, quint64(3) << 20, 0, {}));
    SearchPanel *panel = openPanel(path);
    QVERIFY(panel != nullptr);
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("00")));
    QVERIFY(searchEnded(panel, 240000));
    QCOMPARE(panel->search()->lastEnd(), FindEnd::Capped);
    QCOMPARE(panel->search()->hits().size(), size_t(FindSearch::kMaxHits));
    QCOMPARE(panel->results()->rowCount(), int(FindSearch::kMaxHits));
    // With a hit at every offset from 0, the last one kept lies at the cap less one. The cap
    // therefore keeps the first hits of the file and skips none.
    QCOMPARE(panel->search()->hits().back().position, quint64(FindSearch::kMaxHits - 1));
    QVERIFY2(panel->statusText().contains(QLocale().toString(FindSearch::kMaxHits)), qPrintable(panel->statusText()));
    // The list only reads the rows it shows.
    panel->resultsView()->scrollToBottom();
    QVERIFY(!screenshot(panel, QStringLiteral("a-million-hits")).isNull());
}

void SearchPanelTest::badInput_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QString>("status");
    QTest::addColumn<std::vector<quint64>>("expected");
    const QByteArray three = QByteArray::fromHex("0ABC0A");
    // Four bytes in a file of three are valid input that cannot match, so the panel explains it in
    // the status and does not beep.
    QTest::newRow("pattern longer than the file") << three << "hex" << "0ABC0ABC" << 0
                                                  << "The pattern is longer than the file." << std::vector<quint64>{};
    // ABC means the bytes 0A BC, which stand at offset 0. An odd count of digits is neither an
    // error nor put off until the next key.
    QTest::newRow("odd hex digits") << three << "hex" << "ABC" << 0 << "" << std::vector<quint64>{0};
    // The 0 is taken and searched as the byte 00, which the file lacks. The G is refused, and the
    // single beep belongs to it.
    QTest::newRow("a letter that is no hex digit") << three << "hex" << "0G" << 1 << "" << std::vector<quint64>{};
    // The first 19 digits make a valid number; the twentieth takes it to 2^64, one above the
    // highest. So one beep is expected, and the message names the range.
    QTest::newRow("a number out of range") << three << "number" << "18446744073709551616" << 1
                                           << "A number lies between -9223372036854775808 and 18446744073709551615."
                                           << std::vector<quint64>{};
    QTest::newRow("letters in the number") << three << "number" << "1x" << 1 << "" << std::vector<quint64>{};
    // The text arrives in one key event and stays in the field, but it has no bytes to search. The
    // beep and the message are all the user gets.
    QTest::newRow("text the code page cannot write")
        << three << "text" << QString::fromUtf8("€") << 1
        << "The text cannot be written in the code page ISO-8859-1." << std::vector<quint64>{};
    QTest::newRow("a 2 in the binary digits") << three << "binary" << "12" << 1 << "" << std::vector<quint64>{};
}

void SearchPanelTest::badInput()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(int, beeps);
    QFETCH(QString, status);
    QFETCH(std::vector<quint64>, expected);
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("bad.bin"), file));
    QVERIFY(panel != nullptr);
    QLineEdit *edit = fieldNamed(panel, field);
    typeInto(edit, typed);
    // The keys taken before the bad one have started a search, so the empty list must come from
    // that search having ended and not from looking too early.
    QVERIFY(searchEnded(panel));
    QCOMPARE((**m_prompts).beeps, beeps);
    QCOMPARE(panel->statusText(), status);
    QCOMPARE(positions(panel->search()), expected);
}

void SearchPanelTest::fileShortenedDuringASearch_data()
{
    QTest::addColumn<bool>("strings");
    QTest::addColumn<quint64>("newLength");
    QTest::addColumn<std::vector<quint64>>("expected");
    // The file: 50 MiB + 4 KiB of zeros with markers ("0102" and a run of
    // printable bytes) at 100, 6 MiB + 3, 9,999,990 and at its old end.  It
    // is read in chunks of 4 MiB: a new end inside the third chunk made the
    // whole chunk unreadable, though the bytes up to that end can be read.
    QTest::newRow("pattern, new end inside a chunk")
        << false << quint64(10000005) << std::vector<quint64>{100, (6 << 20) + 3, 9999990};
    QTest::newRow("strings, new end inside a chunk")
        << true << quint64(10000005) << std::vector<quint64>{100, (6 << 20) + 3, 9999990};
    // The new end, at 1,048,576, comes before any chunk has been read whole, so the hit at 100 has
    // to come from the readable part of the very first one.
    QTest::newRow("pattern, new end inside the first chunk") << false << quint64(1 << 20) << std::vector<quint64>{100};
    // The new end cuts the run at 9,999,990 to 5 bytes: still a hit, the
    // length it has now.
    QTest::newRow("strings, a run cut by the new end")
        << true << quint64(9999995) << std::vector<quint64>{100, (6 << 20) + 3, 9999990};
}

void SearchPanelTest::fileShortenedDuringASearch()
{
    QFETCH(bool, strings);
    QFETCH(quint64, newLength);
    QFETCH(std::vector<quint64>, expected);
    const QString path = m_dir->filePath(QStringLiteral("shrinking.bin"));
    // Taken from the constant, so that the file stays just above the threshold if that changes.
    // The fixed offsets below need a size beyond 9,999,998, where the last of those markers ends.
    const quint64 size = document::kStreamStorageThreshold + 4096;
    const QByteArray marker = strings ? QByteArrayLiteral("ABCDEFGH") : QByteArray::fromHex("0102");
    // This marker at the old end is cut off in every row, so a hit there would mean the search had
    // not noticed the new end.
    QVERIFY(makeSparseFile(path, size, size - quint64(marker.size()), marker));
    {
        // ReadWrite keeps what is in the file, while WriteOnly alone would empty it. The block
        // closes the file, and so writes the markers out, before the document opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        for (quint64 at : {quint64(100), quint64((6 << 20) + 3), quint64(9999990)})
            QVERIFY(f.seek(qint64(at)) && f.write(marker) == marker.size());
    }
    ReferenceDocument *doc = nullptr;
    SearchPanel *panel = openPanel(path, &doc);
    QVERIFY(panel != nullptr);
    QCOMPARE(doc->length(), qint64(size));
    // Another program takes the end of the file away.
    QVERIFY(::truncate(QFile::encodeName(path).constData(), off_t(newLength)) == 0);
    QSignalSpy ends(panel->search(), &FindSearch::finished);
    if (strings)
        panel->setFindType(FindType::Strings);
    else
        QVERIFY(panel->pattern()->setHexValue(QStringLiteral("0102")));
    // Waits for the signal itself, because the reason for the end is read from its argument below.
    QVERIFY(QTest::qWaitFor([&] { return ends.count() > 0; }, 60000));
    // Everything up to the new end was searched, and the panel says where
    // the file ends now.
    QCOMPARE(ends.first().first().value<FindEnd>(), FindEnd::Shortened);
    QCOMPARE(positions(panel->search()), expected);
    QCOMPARE(panel->search()->endPosition(), newLength);
    QCOMPARE(panel->statusText(),
             QStringLiteral("The file ends at offset %1 (0x%2) now: another program has shortened it. The bytes up to "
                            "there were searched.")
                 .arg(QLocale().toString(newLength), QString::number(newLength, 16).toUpper()));
    // The last run starts at 9,999,990. With the end at 9,999,995 five of its eight bytes are
    // left, exactly the minimum length; with the end at 10,000,005 all eight are.
    if (strings)
        QCOMPARE(panel->search()->hits().back().length, std::min<quint64>(8, newLength - expected.back()));
    // Each hit shows its bytes, also the one right at the new end.
    for (int row = 0; row < int(expected.size()); ++row)
        QVERIFY2(!panel->results()->index(row, FindResultsModel::PreviewColumn).data().toString().isEmpty(),
                 qPrintable(QString::number(row)));
    QVERIFY(doc->unreadableLength() > 0);
    // The row's name becomes part of the picture's name, so spaces turn into hyphens and commas
    // are dropped.
    QVERIFY(!screenshot(panel, QStringLiteral("file-shortened-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(',')))).isNull());
}

void SearchPanelTest::commandsFollowTheDocumentAndTheHits()
{
    ReferenceDocument *empty = open(writeFile(QStringLiteral("empty.bin"), {}));
    QVERIFY(empty != nullptr);
    DocumentWindow *emptyWindow = window(empty);
    // There is nothing to find in an empty file, so the command is off. Calling the window's
    // find() directly below goes round the disabled command and shows how the panel copes on its
    // own.
    QVERIFY(!emptyWindow->navigationActions()->find()->isEnabled());
    // A panel opened anyway searches nothing and says why.
    emptyWindow->show();
    emptyWindow->find();
    QVERIFY(emptyWindow->searchPanel()->pattern()->setHexValue(QStringLiteral("00")));
    QVERIFY(searchEnded(emptyWindow->searchPanel()));
    QCOMPARE(emptyWindow->searchPanel()->statusText(), QStringLiteral("The file is empty."));

    ReferenceDocument *doc = open(writeFile(QStringLiteral("hits.bin"), QByteArray::fromHex("AA0000AA0000AA")));
    QVERIFY(doc != nullptr);
    DocumentWindow *w = window(doc);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    NavigationActions *nav = w->navigationActions();
    QVERIFY(nav->find()->isEnabled());
    // With no panel there are no hits to step through, and the panel is not made until Find is
    // used for the first time.
    QVERIFY(!nav->findNext()->isEnabled());
    QVERIFY(!nav->findPrevious()->isEnabled());
    QVERIFY(w->searchPanel() == nullptr);
    nav->find()->trigger();
    SearchPanel *panel = w->searchPanel();
    QVERIFY(panel != nullptr && panel->isVisible());
    // The mask takes out the window type alone. Qt::Tool is made of several bits, so testing for
    // it with a plain AND would also match other types.
    QCOMPARE(panel->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("AA")));
    QVERIFY(searchEnded(panel));
    QVERIFY(nav->findNext()->isEnabled());
    QVERIFY(nav->findPrevious()->isEnabled());
    // From the caret on, wrapping at the ends.
    doc->selectionController()->gotoPosition(4);
    // The hits lie at 0, 3 and 6. From the caret at 4 the next is 6, and after that the search
    // wraps to 0. Going back from 0 wraps to 6 and then reaches 3.
    nav->findNext()->trigger();
    QCOMPARE(selected(doc).first().first, 6);
    nav->findNext()->trigger();
    QCOMPARE(selected(doc).first().first, 0);
    nav->findPrevious()->trigger();
    QCOMPARE(selected(doc).first().first, 6);
    nav->findPrevious()->trigger();
    QCOMPARE(selected(doc).first().first, 3);
    // A new pattern without hits takes them away.
    QVERIFY(panel->pattern()->setHexValue(QStringLiteral("BB")));
    QVERIFY(searchEnded(panel));
    QVERIFY(!nav->findNext()->isEnabled());
    // The panel goes with its document.
    QPointer<SearchPanel> gone(panel);
    // Drops the document opened last, the one used above. From here on `doc`, `w`, `nav` and
    // `panel` may point to deleted objects; only the QPointer, which turns null on deletion, may
    // be used.
    m_docs.pop_back();
    drainDeferredDeletes();
    // The panel may be deleted already or only hidden; either way it must no longer be on screen.
    QVERIFY(gone.isNull() || !gone->isVisible());
}

void SearchPanelTest::findUsingSelection()
{
    ReferenceDocument *doc = open(writeFile(QStringLiteral("sel.bin"), QByteArray::fromHex("0011223344112233")));
    QVERIFY(doc != nullptr);
    DocumentWindow *w = window(doc);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    NavigationActions *nav = w->navigationActions();
    doc->selectionController()->gotoPosition(1);
    // Selects the bytes 11 22 33 at offsets 1 to 3, which occur again at 5, so a hit besides the
    // selection itself proves that the file was searched.
    w->hexView()->editor()->selectFinding(1, 3);
    QVERIFY(nav->findUsingSelection()->isEnabled());
    // No Find has come before, so the command has to make the panel itself and then fill its hex
    // field from the selection.
    nav->findUsingSelection()->trigger();
    SearchPanel *panel = w->searchPanel();
    QVERIFY(panel != nullptr);
    QCOMPARE(panel->hexField()->text(), QStringLiteral("112233"));
    QVERIFY(searchEnded(panel));
    QCOMPARE(positions(panel->search()), (std::vector<quint64>{1, 5}));
}

void SearchPanelTest::sharedFindString()
{
    SearchPanel *a = openPanel(writeFile(QStringLiteral("a.txt"), "hello world"));
    SearchPanel *b = openPanel(writeFile(QStringLiteral("b.txt"), "say hello"));
    QVERIFY(a != nullptr && b != nullptr);
    QTest::keyClicks(a->stringField(), QStringLiteral("hello"));
    // The notices for losing and gaining the window are called directly, so the test does not
    // depend on the platform moving the focus between windows. Losing it is what shares the text.
    a->windowBecameInactive();
    QCOMPARE(SearchPanel::sharedFindString(), QStringLiteral("hello"));
    b->windowBecameActive();
    QCOMPARE(b->stringField()->text(), QStringLiteral("hello"));
    QVERIFY(searchEnded(b));
    QCOMPARE(positions(b->search()), (std::vector<quint64>{4}));
    // A pattern chosen afterwards stays when nothing new was shared.
    QVERIFY(b->pattern()->setHexValue(QStringLiteral("7361")));
    // Without this rule a pattern typed as hex would be replaced by "hello" each time the user
    // came back to the window.
    b->windowBecameActive();
    QCOMPARE(b->hexField()->text(), QStringLiteral("7361"));
    // Bytes that read as text only with blanks for what they lack are not
    // shared, nor is an empty text.
    QVERIFY(a->pattern()->setHexValue(QStringLiteral("0001")));
    a->windowBecameInactive();
    QCOMPARE(SearchPanel::sharedFindString(), QStringLiteral("hello"));
    // An empty field is accepted as a pattern, but sharing it would wipe out the text kept for the
    // other panels.
    QVERIFY(a->pattern()->setHexValue(QString()));
    a->windowBecameInactive();
    QCOMPARE(SearchPanel::sharedFindString(), QStringLiteral("hello"));
}

void SearchPanelTest::followsTheDocumentsCodePage_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::vector<quint64>>("before");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("listed"); // the code page's name in the panel's list
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<std::vector<quint64>>("after");
    QTest::addColumn<QString>("preview");
    // The file holds C4 E4 84 20 41.  Text typed last stays and is written
    // anew; hex typed last stays and reads as other text.
    QTest::newRow("text, re-encoded for the PC")
        << "text" << QStringLiteral(u"ä") << std::vector<quint64>{1} << "IBM437" << "IBM437" << QStringLiteral(u"ä")
        << "84" << std::vector<quint64>{2} << QStringLiteral(u"─Σä A");
    // Named by an alias, shown by the standard name.
    QTest::newRow("hex, read as Greek") << "hex" << "E4" << std::vector<quint64>{1} << "ISO_8859-7:1987" << "ISO-8859-7"
                                        << QStringLiteral(u"δ") << "E4" << std::vector<quint64>{1}
                                        << QStringLiteral(u"Δδ");
    // ISO-8859-5 has no Ä, so the text stays, the hex empties and the earlier hit at 0 must leave
    // the list.
    QTest::newRow("text Cyrillic lacks") << "text" << QStringLiteral(u"Ä") << std::vector<quint64>{0} << "ISO_8859-5:1988"
                                         << "ISO-8859-5" << QStringLiteral(u"Ä") << "" << std::vector<quint64>{}
                                         << QString();
    // Setting the code page already in use must not disturb the pattern or its hits.
    QTest::newRow("same code page") << "hex" << "41" << std::vector<quint64>{4} << "ISO-8859-1"
                                    << "ISO-8859-1" << QStringLiteral("A") << "41" << std::vector<quint64>{4}
                                    << QStringLiteral(u"Ää");
}

// A new code page of the document (from the text column's menu, the
// comparison window or another document) reaches the panel that is open.
void SearchPanelTest::followsTheDocumentsCodePage()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(std::vector<quint64>, before);
    QFETCH(QString, encoding);
    QFETCH(QString, listed);
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QFETCH(std::vector<quint64>, after);
    QFETCH(QString, preview);
    ReferenceDocument *doc = nullptr;
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("pages.bin"), QByteArray::fromHex("C4E4842041")), &doc);
    QVERIFY(panel != nullptr);
    // Sets a known starting point, so that the hits expected before the switch do not depend on
    // the code page a new document begins with.
    doc->setCurrentEncoding(QStringLiteral("ISO-8859-1"));
    panel->setFindType(FindType::Text);
    typeInto(fieldNamed(panel, field), typed);
    QVERIFY(searchEnded(panel));
    QCOMPARE(positions(panel->search()), before);

    // Only the document is told. The fields are compared straight afterwards without waiting, so
    // the panel has to follow within this call; only the new hits are waited for.
    doc->setCurrentEncoding(encoding);
    QCOMPARE(panel->pattern()->currentEncoding(), listed);
    QCOMPARE(panel->encodingBox()->currentData().toString(), listed);
    QCOMPARE(panel->stringField()->text(), text);
    QCOMPARE(panel->hexField()->text(), hex);
    QVERIFY(searchEnded(panel));
    QCOMPARE(positions(panel->search()), after);
    // The user typed nothing wrong, so a text that the new code page lacks gives a message and no
    // beep. The same text typed into the panel does beep.
    QCOMPARE((**m_prompts).beeps, 0);
    if (after.empty()) {
        QCOMPARE(panel->statusText(), QStringLiteral("The text cannot be written in the code page %1.").arg(listed));
    } else {
        // The previews read in the new code page too.
        const QString shown = panel->results()->index(0, FindResultsModel::PreviewColumn).data().toString();
        QVERIFY2(shown.contains(preview), qPrintable(shown));
        QVERIFY(panel->statusText().isEmpty());
    }
    screenshot(panel, QStringLiteral("code-page-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
}

void SearchPanelTest::namesAndScreenshot()
{
    SearchPanel *panel = openPanel(writeFile(QStringLiteral("text.txt"), "The quick brown fox jumps over the fox"));
    QVERIFY(panel != nullptr);
    QCOMPARE(panel->objectName(), QStringLiteral("SearchPanel"));
    QVERIFY(!panel->accessibleName().isEmpty());
    // Compares lists instead of counting, so a failure prints which widgets have no name for a
    // screen reader.
    QCOMPARE(missingAccessibleNames(panel), QStringList());
    panel->setFindType(FindType::Text);
    QTest::keyClicks(panel->stringField(), QStringLiteral("fox"));
    QVERIFY(searchEnded(panel));
    // "The quick brown " is 16 characters long, and the second fox follows 19 further on, at 35.
    QCOMPARE(positions(panel->search()), (std::vector<quint64>{16, 35}));
    panel->selectRow(0);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const QImage shot = screenshot(panel, QStringLiteral("text-search"));
    QVERIFY(!shot.isNull());
}

VX_GUI_TEST_MAIN(SearchPanelTest)
#include "searchpanel_test.moc"
