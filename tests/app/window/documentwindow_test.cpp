// The window of a binary document with real files and the real core,
// offscreen: its parts and names, the go-to field and sheet, the grammar
// pop-up over grammar files, validation of the commands, the results pane,
// the export of results, and the writes and reads on the document's file
// queue (exports, Save selection, Revert) with their sheet, Stop and
// failures, the document refusing edits meanwhile.
#include "documentedits.h"
#include "guitest.h"
#include "programservices.h"
#include "sessionof.h"
#include "heldsaves.h"
#include "openwindow.h"
#include "workerthread.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "window/documentlist.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "actions/windowactions.h"
#include "lifecycle/openrequests.h"
#include "mapping/mappingsession.h"
#include "results/pathcontrol.h"
#include "results/resultsoutlineview.h"
#include "messages/messagelist.h"
#include "platform/urlopener.h"
#include "selection/animatedsplitter.h"
#include "selection/gotopositioncontroller.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "selection/selectionstableview.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "window/grammarwindow.h"
#include "grammar/grammaroutlineview.h"
#include "window/writeprogress.h"
#include "document/filewriter.h"
#include "document/safesave.h"
#include "hexview/hexeditor.h"
#include "mapping/progresspanel.h"
#include "find/searchpanel.h"
#include "panels/codepagecompare.h"
#include "panels/datapanel.h"
#include "panels/histogramwindow.h"
#include "platform/paths.h"
#include "window/documentpanels.h"
#include "window/printcontroller.h"
#include "window/printoptions.h"
#include "undo/undomanager.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QBuffer>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QTableView>
#include <QLineEdit>
#include <QSplitter>
#include <QMenu>
#include <QWheelEvent>
#include <QPrintDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>

#include "bytearray.h"
#include "byteview.h"
#include "grammar.h"
#include "mem.h"
#include "log.h"
#include "results.h"
#include "structuremapper.h"

#include <atomic>
#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace vx;
using namespace vx::document;
using vx::window::DocumentController;
using vx::window::DocumentList;
using vx::window::DocumentWindow;
using vx::window::GrammarWindow;
using vx::test::OpenWindow;
using vx::test::Scene;
using vx::test::writeFile;
using vx::test::insertBytes;

namespace {

// The source folder is compiled in as a string literal, so fixtures are found whatever the working
// directory is. Give the relative part without a leading slash: "samples/png.png" becomes the
// source folder plus "/tests/fixtures/samples/png.png".
QString fixture(const char *relative)
{
    return QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/") + QLatin1String(relative);
}

// Whether the installed help page holds an element with that id.
bool helpPageHolds(const QString &anchor)
{
    QFile page(Paths::helpDir() + QStringLiteral("/index.html"));
    // A page that cannot be read counts as holding nothing. A check that an id is absent therefore
    // means something only beside one that finds an id, as helpOpensTheDocumentAnchor does.
    if (!page.open(QIODevice::ReadOnly))
        return false;
    const QString html = QString::fromUtf8(page.readAll());
    // The word boundary keeps an attribute such as "valid" from counting as "id", and the closing
    // quote makes the whole id match, so "VantorixIt_Find" is not found in a longer id that starts
    // the same way. The anchor is escaped because it goes into a pattern.
    return html.contains(QRegularExpression(QStringLiteral("\\bid=\"%1\"").arg(QRegularExpression::escape(anchor))));
}

// Chooses the grammar in the window's pop-up and waits for the run's end.
bool chooseGrammarAndWait(DocumentWindow &window, const QString &title)
{
    QComboBox *popUp = window.grammarPopUpButton();
    const int index = popUp->findText(title);
    // findText gives -1 for a title that is not listed. Returning here keeps the box from being
    // set to no entry, and the caller sees a failure at once instead of after the timeout.
    if (index < 0)
        return false;
    mapping::MappingSession *session = vx::test::sessionOf(*window.document());
    // The count is taken before the choice, so that a run that ended earlier in the same session
    // cannot be mistaken for the one started here.
    const int before = session->finishedRuns();
    popUp->setCurrentIndex(index);
    // QComboBox sends activated only for a user's choice, not for setCurrentIndex. The signal is
    // therefore sent by hand after the index is set, in the order a real choice would have.
    Q_EMIT popUp->activated(index);
    // Both halves are needed: the count shows that a run ended after the choice, the progress flag
    // that no further one is still going. True says only that the run ended; a caller that needs
    // results checks lastOutcome as well.
    return QTest::qWaitFor([&] { return session->finishedRuns() > before && !session->inProgress(); }, 20000);
}

// Encodes a one-coloured image in memory and returns the PNG file's bytes. The size given here is
// what the grammar later finds in IHDR, so a test can look for it in the results.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The program's one list of opened grammars, the catalogue's.
catalogue::OpenedGrammarList &openedGrammars()
{
    return catalogue::GrammarManager::shared().openedGrammars();
}

// The writes the window starts on the document's file queue besides Save.
enum class WriteKind { ExportText, ExportXml, Selection };

// Starts the write of `kind` over `target` through the window's commands
// (Save selection writes every byte, all selected).
void startWrite(DocumentWindow &w, test::RecordingPrompts &prompts, WriteKind kind, const QString &target)
{
    // The answer is laid out before the command is triggered, because the command asks for its
    // target while it starts. Assigning the list also drops answers left from an earlier write.
    prompts.saveAnswers = {QUrl::fromLocalFile(target)};
    switch (kind) {
    case WriteKind::ExportText:
        w.grammarActions()->exportResultsToText()->trigger();
        break;
    case WriteKind::ExportXml:
        w.grammarActions()->exportResultsToXML()->trigger();
        break;
    case WriteKind::Selection:
        // Save selection needs something selected. Selecting everything makes the expected file
        // equal to the whole document, which is what the caller compares it with.
        w.editActions()->selectAll()->trigger();
        w.hexView()->editor()->saveSelection();
        break;
    }
}

// The end notice of a write of `kind`: (path, written).
std::unique_ptr<QSignalSpy> endOf(DocumentWindow &w, WriteKind kind)
{
    // The selection is written by the hex editor and the exports by the window, so the notice
    // comes from different senders. Both carry the path and whether it was written, which lets
    // callers compare one and the same argument list. Create the spy before startWrite, or a quick
    // end could be missed.
    if (kind == WriteKind::Selection)
        return std::make_unique<QSignalSpy>(w.hexView()->editor(), &HexEditor::selectionWritten);
    return std::make_unique<QSignalSpy>(&w, &DocumentWindow::exportEnded);
}

// The document's bytes as they are now.
QByteArray documentBytes(ReferenceDocument &doc)
{
    // Reads through a view of its own, apart from the hex view's. An empty result means either an
    // empty document or a failed read, so compare it with bytes that are known.
    QByteArray out;
    HBYTEVIEW hView = nullptr;
    if (ByteViewCreate(&hView, doc.hByteArray()) != RC_SUCCESS)
        return out;
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    const BYTEARRAYRANGE all{0, UINT64(doc.length())};
    // The constructor with pointer and size makes a deep copy, so the result stays valid after the
    // buffer is cleared below.
    if (ByteViewRead(hView, &all, &buffer) == RC_SUCCESS)
        out = QByteArray(reinterpret_cast<const char *>(buffer.pEntries), qsizetype(buffer.cUsedEntries));
    // The buffer is cleared and the view destroyed whether or not the read succeeded; only a view
    // that could not be created returns earlier, with nothing to release.
    ByteBufferClear(&buffer);
    ByteViewDestroy(hView);
    return out;
}

// A change of the document's bytes; true when it was made.
using ByteChange = std::function<bool(ReferenceDocument &)>;

// A point of the hex view over a byte (not the offset column).
QPoint pointOverAByte(HexView &view)
{
    // Walks along the middle of the first byte's line in steps of two pixels and takes the first
    // point that is outside the offset column and maps to a byte. This keeps the helper free of
    // assumptions about font and column widths.
    const QRect line = view.lineRectForByte(0);
    for (int x = 0; x < view.width(); x += 2) {
        const QPoint p(x, line.center().y());
        if (!view.isInOffsetColumn(p) && view.byteOffsetFromPosInView(p) >= 0)
            return p;
    }
    // No byte was found, as in an empty document: the point is then (0, 0).
    return {};
}

// The commands that wait while the document's file queue writes, and
// whether each is enabled, as "name=0/1".
QStringList writeSensitiveCommands(DocumentWindow &w)
{
    // The result is a list of strings, not of flags, so that a failed comparison names the command
    // that differs. Copy is left out because it stays enabled during a write, and Paste because it
    // also depends on the clipboard.
    QStringList out;
    for (QAction *a : {w.fileActions()->save(), w.fileActions()->saveAs(), w.fileActions()->revert(),
                       w.editActions()->cut(), w.editActions()->del(), w.editActions()->undo(),
                       w.grammarActions()->exportResultsToText(), w.grammarActions()->exportResultsToXML(),
                       w.parseToolbarItem()})
        out << QStringLiteral("%1=%2").arg(a->objectName()).arg(int(a->isEnabled()));
    // The context menu is built anew for each call, so its entry shows the state of this moment.
    // The caller owns the menu, and the smart pointer deletes it at the end. If the menu has no
    // such entry the list is merely shorter, which is why the caller checks that "saveSelection=1"
    // is in it.
    std::unique_ptr<QMenu> menu(w.hexView()->editor()->menuForPosition(pointOverAByte(*w.hexView())));
    for (QAction *a : menu->actions())
        if (a->objectName() == QLatin1String("saveSelection"))
            out << QStringLiteral("saveSelection=%1").arg(int(a->isEnabled()));
    return out;
}

// Gives the same commands in the same order with one state for all, as the expected side of a
// comparison: "x=1" with enabled false keeps "x=" and becomes "x=0".
QStringList allAre(const QStringList &commands, bool enabled)
{
    QStringList out;
    for (const QString &c : commands)
        out << c.left(c.indexOf(QLatin1Char('=')) + 1) + QString::number(int(enabled));
    return out;
}

} // namespace

// Lets a test data column carry a function. The macro specialises a Qt template, so it has to
// stand at global scope, outside the unnamed namespace that holds the alias.
Q_DECLARE_METATYPE(ByteChange)

class DocumentWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the first test, and cleanup after every test function and
    // every data row, also after a failed one.
    void initTestCase();
    void cleanup();
    void partsHaveNamesAndLayout();
    // A slot named like a test with "_data" behind it fills the table for that test; the test then
    // runs once per row and reads the row with QFETCH. Renaming one of a pair without the other
    // breaks the link.
    void goToField_data();
    void goToField();
    void goToSheetStartsInHexAndGoes();
    void hexPositionsAreWrittenOneWay_data();
    void hexPositionsAreWrittenOneWay();
    void validationFollowsTheDocument();
    void grammarFilesFillThePopUp();
    void grammarPopUpTakesAChoiceOnlyFromItsList();
    void grammarFileOnTheCommandLineComesFirst();
    void badGrammarFileIsReported();
    void resultsPaneRestoresItsWidth();
    void selectionsTableFitsItsRows();
    void exportWritesTextAndXml();
    void exportFailureLeavesTheTarget();
    void aStoppedWriteLeavesTheTargetIntact_data();
    void aStoppedWriteLeavesTheTargetIntact();
    void aFailedWriteIsReported_data();
    void aFailedWriteIsReported();
    void revertBringsBackTheFilesBytes();
    void revertAsksFirst_data();
    void revertAsksFirst();
    void theHexViewFollowsTheDocumentsByteChanges_data();
    void theHexViewFollowsTheDocumentsByteChanges();
    void helpOpensTheDocumentAnchor();
    void toolsOpenTheirHelp_data();
    void toolsOpenTheirHelp();
    void cascadePlace_data();
    void cascadePlace();
    void newWindowsCascade();
    void windowsAreNamedByTheirFiles();
};

void DocumentWindowTest::initTestCase()
{
    // These tests choose grammars themselves: no suggestion applies one
    // when a window opens.
    vx::test::dropGrammarSuggestions();
}

void DocumentWindowTest::cleanup()
{
    // The list of opened grammars is shared by the whole program. Left filled, it would add
    // entries to the next test's pop-up, and the tests that count entries from an empty list would
    // fail.
    openedGrammars().closeAll();
}

// Checks the window as it opens on a file with no grammar chosen: title, size, the names the tests
// and screen readers find parts by, the order in the splitters and the state of the toolbar.
void DocumentWindowTest::partsHaveNamesAndLayout()
{
    Scene scene;
    const QString path = writeFile(scene.dir, QStringLiteral("image.png"), pngBytes(40, 30));
    OpenWindow open(path);
    QVERIFY(open.window != nullptr);
    DocumentWindow &w = *open.window;
    QCOMPARE(w.objectName(), QStringLiteral("ReferenceDocument"));
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("image.png")));
    // On a small screen the window need not reach 800 pixels; nine tenths of the available width
    // will do. With 800 available, 720 is enough.
    QVERIFY(w.width() >= 800 || w.width() >= w.screen()->availableSize().width() * 0.9);
    // The parts are looked up by object name anywhere below the window. On failure the message is
    // the name that was not found.
    for (const char *name : {"hexView", "selectionsTableView", "resultsView", "pathControl", "logView",
                             "mainSplitView", "hexSelectionsSplitView", "logSplitView", "GoToPositionToolbarItem",
                             "grammarPopUpButton", "ResultsScriptToolbarItem"})
        QVERIFY2(w.findChild<QWidget *>(QString::fromLatin1(name)) != nullptr, name);
    // The helper returns the parts that lack an accessible name, so a failure lists them all at
    // once.
    QStringList missing = test::missingAccessibleNames(&w);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));

    // The hex view is left of the outline, the selections table under it,
    // the messages at the bottom.
    QCOMPARE(w.mainSplitView()->indexOf(w.leftSplitView()), 0);
    // Index 0 is the left side and 1 the right. Other tests read sizes().value(1) as the width of
    // the results pane, so this order matters beyond the layout.
    QCOMPARE(w.mainSplitView()->indexOf(w.rightView()), 1);
    QVERIFY(w.leftSplitView()->isAncestorOf(w.hexView()));
    QVERIFY(w.leftSplitView()->isAncestorOf(w.selectionsTableView()));
    QCOMPARE(w.logSplitView()->indexOf(w.logView()), 1);
    QCOMPARE(w.logSplitView()->sizes().value(1), 0); // messages collapsed: nothing went wrong
    QVERIFY(w.rightView()->isAncestorOf(w.resultsView()));

    // Toolbar: the go-to field, the grammar pop-up, Parse, the inert
    // result-script items.
    QCOMPARE(w.goToPositionField()->placeholderText(), QStringLiteral("Position"));
    // Its tip says what it takes: formulas, and hex numbers with "0x".
    QVERIFY(w.goToPositionField()->toolTip().startsWith(
        QStringLiteral("Position to go to. Simple formulas can be computed. ")));
    QVERIFY(w.goToPositionField()->toolTip().contains(QStringLiteral("\"0x\" before a hexadecimal one")));
    QCOMPARE(w.grammarPopUpButton()->accessibleDescription(), QStringLiteral("Grammar"));
    // No grammar yet, and the entry that makes one.
    QCOMPARE(w.grammarPopUpButton()->count(), 3);
    QCOMPARE(w.grammarPopUpButton()->itemText(0), QStringLiteral("<none>"));
    QCOMPARE(w.grammarPopUpButton()->itemText(2), QStringLiteral("Create grammar..."));
    QCOMPARE(w.parseToolbarItem()->text(), QStringLiteral("Parse"));
    // Parse has nothing to run without a grammar.
    QVERIFY(!w.parseToolbarItem()->isEnabled());
    QVERIFY(!w.resultsScriptPopUpButton()->isEnabled());
    QCOMPARE(w.resultsScriptPopUpButton()->count(), 0);
    QVERIFY(!w.processResultsToolbarItem()->isEnabled());
    QCOMPARE(w.processResultsToolbarItem()->toolTip(),
             QStringLiteral("Process the parsing results using the selected script."));
    test::screenshot(&w, QStringLiteral("window-without-grammar"));
}

void DocumentWindowTest::goToField_data()
{
    // Each row is typed into the field with the caret at 100 in a file of 300 bytes, so valid
    // positions are 0 to 299. The columns are the typed text, the caret afterwards, the field's
    // text afterwards, the number of beeps and the part of the text left selected.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QString>("selected");
    // A leading sign counts from the caret: 100 + 16 = 116, and the field then shows the computed
    // position instead of the formula.
    QTest::newRow("relative forward") << "+16" << qint64(116) << "116" << 0 << "";
    // 100 - 200 is -100, which is held at the start of the file without a beep.
    QTest::newRow("relative before the start") << "-200" << qint64(0) << "0" << 0 << "";
    QTest::newRow("expression") << "3*16" << qint64(48) << "48" << 0 << "";
    QTest::newRow("hex literal") << "0x20" << qint64(32) << "32" << 0 << "";
    QTest::newRow("blank does nothing") << "   " << qint64(100) << "   " << 0 << "";
    // The formula breaks off after the operator, so only the "+" is selected for correction and
    // the caret stays at 100.
    QTest::newRow("faulty part selected") << "12+" << qint64(100) << "12+" << 1 << "+";
    // The selection still covers just the "+", so the blanks in front must be counted when the
    // place of the fault is worked out.
    QTest::newRow("faulty part behind blanks") << "  12+" << qint64(100) << "  12+" << 1 << "+";
    QTest::newRow("beyond the end stops at the last byte") << "99999" << qint64(299) << "99999" << 0 << "";
    QTest::newRow("hex literal in letters") << "0xff" << qint64(255) << "255" << 0 << "";
    // A name has no value: the field keeps it, marked, with a beep.
    QTest::newRow("hex without 0x does not evaluate") << "ff" << qint64(100) << "ff" << 1 << "ff";
    // Unlike an incomplete formula, where only the faulty part is selected, a name without a value
    // marks the whole text.
    QTest::newRow("a name in a formula does not evaluate") << "12+ab" << qint64(100) << "12+ab" << 1 << "12+ab";
}

void DocumentWindowTest::goToField()
{
    QFETCH(QString, text);
    QFETCH(qint64, caret);
    QFETCH(QString, fieldAfter);
    QFETCH(int, beeps);
    QFETCH(QString, selected);
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(300, 'x')));
    QVERIFY(open.window != nullptr);
    SelectionController *selections = open.doc->selectionController();
    // Puts the caret at 100, the base of the relative rows. It is checked at once, so that a
    // failure here is not taken for a fault in the field.
    selections->gotoPosition(100);
    QCOMPARE(selections->cursorPos(), qint64(100));
    QLineEdit *field = open.window->goToPositionField();
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(selections->cursorPos(), caret);
    // The text is compared in rows that moved the caret without a beep and short of the last byte.
    // Rows with a beep are judged by the selected part below instead.
    if (beeps == 0 && text.trimmed().isEmpty() == false && caret != 299)
        QCOMPARE(field->text(), fieldAfter);
    QCOMPARE(scene.prompts->beeps, beeps);
    QCOMPARE(field->selectedText(), selected);
}

// The sheet opens at the caret, takes a hexadecimal number, moves the caret when confirmed, and is
// the same object when opened again.
void DocumentWindowTest::goToSheetStartsInHexAndGoes()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(4096, 'x')));
    QVERIFY(open.window != nullptr);
    open.doc->selectionController()->gotoPosition(17);
    QAction *menuItem = open.window->navigationActions()->gotoPosition();
    QVERIFY(menuItem->isEnabled());
    menuItem->trigger();
    GotoPositionController *sheet = open.window->gotoPositionController();
    QVERIFY(sheet != nullptr);
    // The prompts record each sheet that is shown, so this proves the menu command brought up
    // exactly one.
    QCOMPARE(scene.prompts->sheets.size(), 1);
    QCOMPARE(sheet->fileSize(), qint64(4096));
    QCOMPARE(sheet->position(), qint64(17));
    QVERIFY(sheet->startEditingHex());
    // 4096 is 1000 in hexadecimal: the text gives the length in both notations.
    QCOMPARE(sheet->lengthText(), QStringLiteral("The file is 4096 (decimal) / 1000 (hex) bytes long."));
    test::screenshot(sheet, QStringLiteral("goto-sheet"));
    // The field already holds the caret's position. Selecting it first makes the typed digits
    // replace it, not join it.
    sheet->hexTextField()->selectAll();
    QTest::keyClicks(sheet->hexTextField(), QStringLiteral("A0"));
    sheet->gotoPosition();
    // A0 in hexadecimal is 10 * 16 = 160.
    QCOMPARE(open.doc->selectionController()->cursorPos(), qint64(160));
    // The sheet is made once.
    menuItem->trigger();
    QCOMPARE(open.window->gotoPositionController(), sheet);
    // Being made once must not mean showing old values: the second opening reads the caret again,
    // which now stands at 160.
    QCOMPARE(sheet->position(), qint64(160));
    sheet->cancel();
    QCOMPARE(open.doc->selectionController()->cursorPos(), qint64(160));
}

// The text of the help page's section with that id, up to the next heading.
QString helpSection(const QString &anchor)
{
    QFile page(Paths::helpDir() + QStringLiteral("/index.html"));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    const QString html = QString::fromUtf8(page.readAll());
    // The quotes on both sides make the whole id match, not an id that only begins with this text.
    const qsizetype start = html.indexOf(QStringLiteral("id=\"%1\"").arg(anchor));
    if (start < 0)
        return {};
    // The search for the next heading begins at the id. When the id sits in the section's own h2
    // tag, that tag's start lies before this point, so the section does not end at its own
    // heading.
    const qsizetype end = html.indexOf(QStringLiteral("<h2"), start);
    // The last section has no heading after it; a length of -1 makes mid take everything up to the
    // end.
    return html.mid(start, end < 0 ? -1 : end - start);
}

// Every place that tells how a hexadecimal position is written says it one
// way, the way the fields take it: "0x" before the digits.
void DocumentWindowTest::hexPositionsAreWrittenOneWay_data()
{
    QTest::addColumn<QString>("place");
    // An empty place stands for the tip of the field, which exists only once a window is open; the
    // other rows name a section of the help page.
    QTest::newRow("the Position field's tip") << QString();
    QTest::newRow("help: binary documents") << QStringLiteral("VantorixIt_ReferenceDocumentWithoutResults");
    QTest::newRow("help: go to position") << QStringLiteral("VantorixIt_GotoPosition");
}

void DocumentWindowTest::hexPositionsAreWrittenOneWay()
{
    QFETCH(QString, place);
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(4096, 'x')));
    QVERIFY(open.window != nullptr);
    const QString text = place.isEmpty() ? open.window->goToPositionField()->toolTip() : helpSection(place);
    // A missing page or section gives an empty text. It fails here with the section's name, before
    // the checks of the wording.
    QVERIFY2(!text.isEmpty(), qPrintable(place));
    QVERIFY2(text.contains(QStringLiteral("write \"0x\" before a hexadecimal one")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("without \"0x\"")), qPrintable(text));

    // What the texts say works in the field and in the sheet.
    SelectionController *selections = open.doc->selectionController();
    QLineEdit *field = open.window->goToPositionField();
    // 0x1F0 is 496, well inside the 4096 bytes, so the end of the file does not limit the result.
    field->setText(QStringLiteral("0x1F0"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(selections->cursorPos(), qint64(0x1F0));
    // Back to the start, or the caret would already stand at 0x1F0 and the sheet's move would
    // prove nothing.
    selections->gotoPosition(0);
    open.window->navigationActions()->gotoPosition()->trigger();
    GotoPositionController *sheet = open.window->gotoPositionController();
    QVERIFY(sheet != nullptr);
    sheet->hexTextField()->selectAll();
    QTest::keyClicks(sheet->hexTextField(), QStringLiteral("0x1F0"));
    // The field must keep the "0x" as typed. If it refused the "x", the digits alone could still
    // lead to the right position and hide the difference.
    QCOMPARE(sheet->hexTextField()->text(), QStringLiteral("0x1F0"));
    sheet->gotoPosition();
    QCOMPARE(selections->cursorPos(), qint64(0x1F0));
    QCOMPARE(scene.prompts->beeps, 0);
}

void DocumentWindowTest::validationFollowsTheDocument()
{
    Scene scene;
    {
        // An empty file: nothing to go to or select.
        OpenWindow open(writeFile(scene.dir, QStringLiteral("empty.bin"), {}));
        // This window lives in a block of its own, so it is closed before the second document is
        // opened.
        QVERIFY(open.window != nullptr);
        for (QAction *action : {open.window->navigationActions()->gotoPosition(),
                                open.window->editActions()->selectAll(), open.window->navigationActions()->find()})
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    }
    // The grammar is opened before the window but not chosen. Parse must therefore stay disabled
    // below although the pop-up has a grammar to offer.
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    // The clipboard is shared by the whole application and may hold something from another test,
    // which would enable Paste.
    QGuiApplication::clipboard()->clear();
    OpenWindow open(writeFile(scene.dir, QStringLiteral("image.png"), pngBytes(8, 8)));
    DocumentWindow &w = *open.window;
    for (QAction *action : {w.navigationActions()->gotoPosition(), w.editActions()->selectAll(),
                            w.editActions()->copy(), w.fileActions()->save(), w.fileActions()->close()})
        QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
    QVERIFY(!w.editActions()->paste()->isEnabled());
    QVERIFY(!w.fileActions()->revert()->isEnabled());
    QVERIFY(!w.grammarActions()->exportResultsToText()->isEnabled());
    QVERIFY(!w.grammarActions()->exportResultsToXML()->isEnabled());
    QVERIFY(!w.parseToolbarItem()->isEnabled());
    QVERIFY(!w.processResultsToolbarItem()->isEnabled());
    // Cut follows the selection, Paste the clipboard, Revert an edit.
    w.editActions()->selectAll()->trigger();
    QVERIFY(w.editActions()->cut()->isEnabled());
    // One cut serves two checks: it modifies the document, which enables Revert, and fills the
    // clipboard, which enables Paste.
    w.editActions()->cut()->trigger();
    QVERIFY(open.doc->isModified());
    QVERIFY(w.fileActions()->revert()->isEnabled());
    // Waits, because the notice of a clipboard change may arrive only through the event loop.
    QTRY_VERIFY(w.editActions()->paste()->isEnabled());
    w.editActions()->undo()->trigger();
    // Undo leads back to the saved state, so the document counts as unmodified and Revert has
    // nothing left to do.
    QVERIFY(!open.doc->isModified());
    QVERIFY(!w.fileActions()->revert()->isEnabled());
    QGuiApplication::clipboard()->clear();
    QTRY_VERIFY(!w.editActions()->paste()->isEnabled());

    // After a run Parse waits for a change: of the bytes, of the grammar or
    // of the message list's debug switch.
    QVERIFY(chooseGrammarAndWait(w, QStringLiteral("PNG")));
    QVERIFY(open.doc->hGrammar() != nullptr);
    // The run took in the bytes as they are. Parse is disabled from here until one of the three
    // causes below appears.
    QVERIFY(!open.doc->fileChanged());
    QVERIFY(!w.parseToolbarItem()->isEnabled());
    QVERIFY(w.grammarActions()->exportResultsToText()->isEnabled());
    // The flags are set directly and taken back one by one, so that each cause is shown to enable
    // Parse by itself.
    open.doc->setChanged(true);
    QVERIFY(w.parseToolbarItem()->isEnabled());
    open.doc->setChanged(false);
    QVERIFY(!w.parseToolbarItem()->isEnabled());
    open.doc->setGrammarChanged(true);
    QVERIFY(w.parseToolbarItem()->isEnabled());
    open.doc->setGrammarChanged(false);
    // This third cause is left standing, so that the run started below has something to clear.
    open.doc->messageList()->setShowDebugMessages(1);
    QVERIFY(open.doc->debugMessageOutputChanged());
    QVERIFY(w.parseToolbarItem()->isEnabled());
    // Parse runs again and clears what enabled it.
    mapping::MappingSession *session = vx::test::sessionOf(*open.doc);
    // Counted before the trigger, for the same reason as in chooseGrammarAndWait.
    const int runs = session->finishedRuns();
    w.parseToolbarItem()->trigger();
    QVERIFY(QTest::qWaitFor([&] { return session->finishedRuns() > runs; }, 20000));
    QVERIFY(!w.parseToolbarItem()->isEnabled());
}

// The pop-up mirrors the list of opened grammars while the window is up, and the document's
// grammar follows the pop-up, also back to none and when the grammars are closed.
void DocumentWindowTest::grammarFilesFillThePopUp()
{
    Scene scene;
    OpenWindow open(fixture("samples/png.png"));
    QVERIFY(open.window != nullptr);
    QComboBox *popUp = open.window->grammarPopUpButton();
    QCOMPARE(popUp->count(), 3);
    // Opened while the window is up: the pop-up follows.
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/gif.grammar")) != nullptr);
    // The same file twice is listed once.
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/../grammars/png.grammar")) != nullptr);
    // Five, not six: the third call named the PNG grammar by a path with "..", and both spellings
    // lead to the same file.
    QCOMPARE(popUp->count(), 5);
    QCOMPARE(popUp->itemText(0), QStringLiteral("<none>"));
    QCOMPARE(popUp->itemText(1), QStringLiteral("PNG"));
    QCOMPARE(popUp->findText(QStringLiteral("Create grammar...")), 4);
    QCOMPARE(popUp->currentIndex(), 0);
    popUp->setCurrentIndex(1);
    Q_EMIT popUp->activated(1);
    QCOMPARE(open.doc->hGrammar(), openedGrammars().grammarAt(0));
    QCOMPARE(popUp->currentIndex(), 1);
    // With a grammar chosen, Help leads to the section about documents with results.
    QCOMPARE(open.window->helpAnchor(), QStringLiteral("VantorixIt_ReferenceDocumentWithResults"));
    test::screenshot(open.window, QStringLiteral("grammar-chosen"));
    // Back to none.
    popUp->setCurrentIndex(0);
    Q_EMIT popUp->activated(0);
    QVERIFY(open.doc->hGrammar() == nullptr);
    // Closing the grammars lets the document go of its grammar.
    popUp->setCurrentIndex(2);
    Q_EMIT popUp->activated(2);
    QVERIFY(open.doc->hGrammar() != nullptr);
    openedGrammars().closeAll();
    // Closing must also clear the document's handle, which would otherwise refer to a grammar that
    // is no longer open.
    QVERIFY(open.doc->hGrammar() == nullptr);
    QCOMPARE(popUp->count(), 3);
}

void DocumentWindowTest::grammarPopUpTakesAChoiceOnlyFromItsList()
{
    Scene scene;
    OpenWindow open(fixture("samples/png.png"));
    QVERIFY(open.window != nullptr);
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    QComboBox *popUp = open.window->grammarPopUpButton();
    const int create = popUp->findText(QStringLiteral("Create grammar..."));
    QCOMPARE(create, 3);
    // Only the difference to this count is checked later, so grammar windows that are already
    // there do not disturb the test.
    const qsizetype grammarWindows = GrammarWindow::windows().size();
    auto nothingChosen = [&] {
        return popUp->currentIndex() == 0 && open.doc->hGrammar() == nullptr &&
               GrammarWindow::windows().size() == grammarWindows;
    };
    // Keys that step through a closed box, type-ahead among them ("C" for
    // "Create grammar..."), open its list and choose nothing: stepping
    // through the choices would map the file once per key, and make a new
    // grammar window per key once the new grammar stood next to "Create".
    const int keys[] = {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_C};
    for (int key : keys) {
        QTest::keyClick(popUp, Qt::Key(key));
        QVERIFY2(popUp->view()->isVisible(), qPrintable(QKeySequence(key).toString()));
        QVERIFY2(nothingChosen(), qPrintable(QKeySequence(key).toString()));
        if (key == Qt::Key_Down)
            test::screenshot(popUp->view()->window(), QStringLiteral("grammar-list-opened-by-a-key"));
        // Each key has to meet a closed box, so the list is closed and seen to be gone before the
        // next one is sent.
        popUp->hidePopup();
        QTRY_VERIFY(!popUp->view()->isVisible());
    }
    // The wheel over the box goes on to the tool bar.
    for (int delta : {-120, -120, -120, 120}) {
        // The event carries an angle delta and no pixel delta, as a plain mouse wheel sends it;
        // 120 is one notch. Three notches down and one up would step through the entries if the
        // box took them.
        QWheelEvent wheel(QPointF(5, 5), popUp->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers at once, so the check that follows already sees the effect.
        QApplication::sendEvent(popUp, &wheel);
        QVERIFY(nothingChosen());
    }
    // From the open list a grammar is chosen, and "Create grammar..." makes
    // one grammar document.
    QTest::keyClick(popUp, Qt::Key_Down);
    QVERIFY(popUp->view()->isVisible());
    // Picks the row in the list's view and confirms it with Return, so the choice takes the
    // pop-up's own path and no activated signal is sent by hand.
    popUp->view()->setCurrentIndex(popUp->model()->index(1, 0));
    QTest::keyClick(popUp->view(), Qt::Key_Return);
    QTRY_COMPARE(open.doc->hGrammar(), openedGrammars().grammarAt(0));
    QCOMPARE(popUp->currentIndex(), 1);
    QTest::keyClick(popUp, Qt::Key_End);
    QVERIFY(popUp->view()->isVisible());
    popUp->view()->setCurrentIndex(popUp->model()->index(create, 0));
    QTest::keyClick(popUp->view(), Qt::Key_Return);
    // One window more and no second one: opening the list with a key and confirming the entry
    // counts as a single choice.
    QTRY_COMPARE(GrammarWindow::windows().size(), grammarWindows + 1);
    QCOMPARE(openedGrammars().count(), 2);
    // The new grammar stands second in the list and becomes the document's grammar at once, in
    // place of PNG.
    QCOMPARE(open.doc->hGrammar(), openedGrammars().grammarAt(1));
    openedGrammars().closeAll();
    // Closed grammar windows are deleted later by an event. Without handling those events here the
    // old windows would still be counted below.
    test::drainDeferredDeletes();
    QCOMPARE(GrammarWindow::windows().size(), grammarWindows);
}

void DocumentWindowTest::grammarFileOnTheCommandLineComesFirst()
{
    // Runs what a command line naming a binary file and then a grammar would: both are opened, the
    // grammar is offered in the file's pop-up and shown in its own window, and no alert appears.
    Scene scene;
    const QString image = writeFile(scene.dir, QStringLiteral("image.png"), pngBytes(5, 7));
    OpenRequests requests;
    // The grammar after the file it is meant for.
    requests.open({image, fixture("grammars/png.grammar")});
    // The grammar is read on its document's queue and offered once it is.
    QTRY_COMPARE(openedGrammars().count(), 1);
    QList<ReferenceDocument *> docs = DocumentList::shared().documents();
    QCOMPARE(docs.size(), 1);
    DocumentWindow *w = nullptr;
    // The window was not opened through OpenWindow, so it is looked up among the top-level widgets
    // by the document it shows.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *candidate = qobject_cast<DocumentWindow *>(top); candidate && candidate->document() == docs.first())
            w = candidate;
    QVERIFY(w != nullptr);
    // Three entries without a grammar plus the one just read. The wait covers the time between the
    // list's change and the pop-up's.
    QTRY_COMPARE(w->grammarPopUpButton()->count(), 4);
    QCOMPARE(w->grammarPopUpButton()->itemText(1), QStringLiteral("PNG"));
    QVERIFY(scene.prompts->alerts.isEmpty());
    // One binary document window, and the grammar in a window of its own.
    int windows = 0;
    // Counts visible windows only, since one that is closed but not yet deleted can still be among
    // the top-level widgets.
    for (QWidget *top : QApplication::topLevelWidgets())
        windows += qobject_cast<DocumentWindow *>(top) && top->isVisible() ? 1 : 0;
    QCOMPARE(windows, 1);
    QCOMPARE(GrammarWindow::windows().size(), 1);
    GrammarWindow *grammarWindow = GrammarWindow::windows().first();
    QCOMPARE(grammarWindow->objectName(), QStringLiteral("GrammarDocument"));
    QTRY_VERIFY(grammarWindow->isVisible());
    QCOMPARE(grammarWindow->windowTitle(), QStringLiteral("png.grammar[*]"));
    QCOMPARE(grammarWindow->hGrammar(), openedGrammars().grammarAt(0));
    // Once the grammar leaves the opened grammars its window goes.
    QPointer<GrammarWindow> gone = grammarWindow;
    openedGrammars().closeAll();
    QVERIFY(!grammarWindow->isVisible());
    QVERIFY(grammarWindow->outline()->model() == nullptr);
    test::drainDeferredDeletes();
    QVERIFY(gone.isNull());
    // No OpenWindow closes this document at the end, so the test does it, and the line below
    // carries out the deletion that may still be waiting.
    QVERIFY(docs.first()->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DocumentWindowTest::badGrammarFileIsReported()
{
    Scene scene;
    // The text ends in the middle of a tag, so it cannot be read as a complete grammar.
    const QString broken =
        writeFile(scene.dir, QStringLiteral("broken.grammar"), "<zelm><grammar name=\"X\"><structure");
    // Goes through the document list, as when a user opens the file. The alert may come later,
    // hence the wait.
    DocumentList::shared().open({QUrl::fromLocalFile(broken)});
    QTRY_COMPARE(scene.prompts->alerts.size(), 1);
    QCOMPARE(openedGrammars().count(), 0);
    QCOMPARE(scene.prompts->alerts.first().objectName, QStringLiteral("GrammarError"));
    QCOMPARE(scene.prompts->alerts.first().title, QStringLiteral("Grammar couldn't be read"));
    QVERIFY(scene.prompts->alerts.first().informativeText.contains(QStringLiteral("broken.grammar")));
    // The failure must not leave a document behind for the file.
    QVERIFY(DocumentList::shared().documents().isEmpty());
    // A missing file too, and nothing is listed.
    QVERIFY(openedGrammars().openGrammarFile(scene.dir.filePath(QStringLiteral("missing.grammar"))) == nullptr);
    QCOMPARE(openedGrammars().count(), 0);
}

// Hiding the results pane keeps the width the user chose, and showing it again brings that width
// back, even if the two follow each other faster than the animation.
void DocumentWindowTest::resultsPaneRestoresItsWidth()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(64, 'x')));
    DocumentWindow &w = *open.window;
    AnimatedSplitter *split = w.mainSplitView();
    // No grammar: no results pane.
    QVERIFY(!open.doc->resultsVisible());
    QCOMPARE(split->sizes().value(1), 0);
    open.doc->setResultsVisible(true);
    // Sizes read during the animation are in-between values, so each step waits for its end before
    // it measures.
    QTRY_VERIFY(!split->isAnimating());
    const int shown = split->sizes().value(0);
    QVERIFY(split->sizes().value(1) > 100);
    // Moves the divider 50 pixels to the left, as a user would: what the left side loses the right
    // side gains, so the total stays the same.
    split->setSizes({shown - 50, split->sizes().value(1) + 50});
    // Read back instead of calculated, because a splitter may adjust the sizes it is given.
    const int chosen = split->sizes().value(0);
    open.doc->setResultsVisible(false);
    QTRY_VERIFY(!split->isAnimating());
    QCOMPARE(split->sizes().value(1), 0);
    // While the pane is hidden the left side fills the splitter, so the chosen width can no longer
    // be read from the sizes and has to be kept apart.
    QCOMPARE(int(w.lastSplitViewSubViewLeftWidth()), chosen);
    open.doc->setResultsVisible(true);
    QTRY_VERIFY(!split->isAnimating());
    QCOMPARE(split->sizes().value(0), chosen);

    // Hidden and shown again before the hide has ended (a grammar switch
    // does that): the kept width comes back, again and again.
    for (int round = 0; round < 3; ++round) {
        open.doc->setResultsVisible(false);
        // Long enough for the animation to begin and short enough for it to be still running,
        // which the next line makes sure of; otherwise the round would only repeat the slow case
        // above.
        QTest::qWait(60);
        QVERIFY(split->isAnimating());
        open.doc->setResultsVisible(true);
        QTRY_VERIFY(!split->isAnimating());
        // If the width were taken again in the middle of an animation, it would drift a little in
        // each round. Three rounds make such a drift show.
        QCOMPARE(split->sizes().value(0), chosen);
    }
}

void DocumentWindowTest::selectionsTableFitsItsRows()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(256, 'x')));
    DocumentWindow &w = *open.window;
    QTableView *table = w.selectionsTableView();
    SelectionController *selections = open.doc->selectionController();
    // The table is as tall as its rows and header, never more: no empty
    // band under the last row.
    auto fitsRows = [&](int rows) {
        // Three things have to agree: the number of rows, the viewport's height with the summed
        // height of the rows, and the splitter's share with the table's own height. The last one
        // shows that the splitter gave exactly the space the table takes.
        return table->model()->rowCount() == rows && table->viewport()->height() == table->verticalHeader()->length()
               && w.hexSelectionsSplitView()->sizes().value(1) == table->height();
    };
    // A freshly opened file already has one selection, the byte at the caret, so the table starts
    // with one row.
    QTRY_VERIFY(fitsRows(1));
    test::screenshot(&w, QStringLiteral("selections-one-row"));
    // Typing over the selected byte replaces it and selects the next one:
    // still one row, not a collapsed table.
    QTest::keyClicks(w.hexView(), QStringLiteral("41"));
    QCOMPARE(open.doc->selectionController()->cursorPos(), 1);
    QTRY_VERIFY(fitsRows(1));
    test::screenshot(&w, QStringLiteral("selections-after-typing"));
    for (qint64 first : {16, 40}) {
        Selection *s = selections->newSelection();
        // The end is included: 16 to 19 is four bytes, and so is 40 to 43.
        s->setStartAndEnd(first, first + 3, false);
        selections->addSelection(s);
    }
    QTRY_VERIFY(fitsRows(3));
    // The status bar counts every selection, also those added as a whole.
    auto *total = w.findChild<QLabel *>(QStringLiteral("selectionLengthLabel"));
    QVERIFY(total);
    // One byte at the caret plus four and four makes nine.
    QCOMPARE(total->text(), QStringLiteral("Selection: 9 bytes"));
    QTRY_VERIFY(total->width() >= total->sizeHint().width()); // laid out whole, not clipped
    test::screenshot(&w, QStringLiteral("selections-three-rows"));
    // No selection: the table collapses.
    selections->setInsertMode(true);
    selections->removeAllSelections();
    // With no rows left the table gives up all its space, its header's too.
    QTRY_COMPARE(w.hexSelectionsSplitView()->sizes().value(1), 0);
}

void DocumentWindowTest::exportWritesTextAndXml()
{
    Scene scene;
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    OpenWindow open(writeFile(scene.dir, QStringLiteral("image.png"), pngBytes(33, 21)));
    QVERIFY(chooseGrammarAndWait(*open.window, QStringLiteral("PNG")));
    // The wait above returns true for any finished run, so the outcome is checked separately
    // before anything is exported.
    QCOMPARE(vx::test::sessionOf(*open.doc)->lastOutcome(), mapping::MappingSession::Outcome::Mapped);
    QVERIFY(open.doc->resultsVisible());
    QAction *asText = open.window->grammarActions()->exportResultsToText();
    QAction *asXml = open.window->grammarActions()->exportResultsToXML();
    QVERIFY(asText->isEnabled());
    QVERIFY(asXml->isEnabled());

    const QString textPath = scene.dir.filePath(QStringLiteral("results.txt"));
    const QString xmlPath = scene.dir.filePath(QStringLiteral("results.xml"));
    // An export over an existing file keeps its permissions.
    writeFile(scene.dir, QStringLiteral("results.xml"), "old");
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a mode
    // that was lost in the replacement would be noticed.
    QVERIFY(::chmod(QFile::encodeName(xmlPath).constData(), 0640) == 0);
    // The answers are used in order, the text file for the first export and the XML file for the
    // second; the triggers below must keep that order.
    scene.prompts->saveAnswers = {QUrl::fromLocalFile(textPath), QUrl::fromLocalFile(xmlPath)};
    // Each export writes on the document's file queue, one after the other.
    QSignalSpy ended(open.window, &DocumentWindow::exportEnded);
    asText->trigger();
    // The second export may start only after this end notice, because the export commands are
    // disabled while the document's file queue writes.
    QVERIFY(ended.wait(5000));
    asXml->trigger();
    QVERIFY(ended.wait(5000));
    QCOMPARE(ended.at(0), (QVariantList{textPath, true}));
    QCOMPARE(ended.at(1), (QVariantList{xmlPath, true}));
    QVERIFY(scene.prompts->alerts.isEmpty());
    QFile text(textPath);
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray textBytes = text.readAll();
    QVERIFY(textBytes.contains("IHDR"));
    // The image is 33 pixels wide, so its width must appear among the exported values.
    QVERIFY(textBytes.contains("33"));
    QFile xml(xmlPath);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QByteArray xmlBytes = xml.readAll();
    QVERIFY(xmlBytes.startsWith("<?xml"));
    QVERIFY(xmlBytes.contains("IHDR"));
    // Nothing left behind but the two files and the image.
    QCOMPARE(QDir(scene.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    // A new file gets what the umask allows, as any new file would; the
    // replaced one its own mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(textPath).constData(), &st) == 0);
    // A umask of 022 gives 0666 without 022, which is 0644. The mask 07777 drops the file type
    // from the mode and keeps the permission and special bits.
    QCOMPARE(st.st_mode & 07777, 0666 & ~mask);
    QVERIFY(::stat(QFile::encodeName(xmlPath).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

// Calls the export directly, without the command, which would be disabled here, and checks the two
// ways it can fail: nothing to export, and a place that cannot be written.
void DocumentWindowTest::exportFailureLeavesTheTarget()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(16, 'x')));
    // No results: a clear message, the file untouched.
    const QString target = writeFile(scene.dir, QStringLiteral("old.txt"), "keep");
    QVERIFY(!open.window->exportResults(target, RESULTS_EXPORT_FORMAT_TEXT));
    QCOMPARE(scene.prompts->alerts.size(), 1);
    QCOMPARE(scene.prompts->alerts.first().objectName, QStringLiteral("ExportError"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("keep"));
    // A folder that cannot be written.
    QVERIFY(!open.window->exportResults(QStringLiteral("/proc/nowhere/results.txt"), RESULTS_EXPORT_FORMAT_TEXT));
    QCOMPARE(scene.prompts->alerts.size(), 2);
}

void DocumentWindowTest::aStoppedWriteLeavesTheTargetIntact_data()
{
    // The kind travels as a plain int and is cast back in the test, so the enum needs no
    // registration as a meta type.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("target");
    QTest::newRow("export as text") << int(WriteKind::ExportText) << QStringLiteral("results.txt");
    QTest::newRow("export as XML") << int(WriteKind::ExportXml) << QStringLiteral("results.xml");
    QTest::newRow("save selection") << int(WriteKind::Selection) << QStringLiteral("part.bin");
}

// Stop on the write's progress sheet, pressed while the test holds the
// write after its bytes: the existing target stays as it was, no temporary
// file is left and nothing is reported.  Meanwhile the document took no
// edits and the commands that write, read back or edit waited.
void DocumentWindowTest::aStoppedWriteLeavesTheTargetIntact()
{
    QFETCH(int, kind);
    QFETCH(QString, target);
    Scene scene;
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    OpenWindow open(writeFile(scene.dir, QStringLiteral("image.png"), pngBytes(24, 16)));
    DocumentWindow &w = *open.window;
    QVERIFY(chooseGrammarAndWait(w, QStringLiteral("PNG")));
    // An edit, so that Revert and Undo have something to do, and all bytes
    // selected for Cut, Delete and Save selection.
    QVERIFY(insertBytes(*open.doc, quint64(open.doc->length()), QByteArray("\xAA\xBB", 2)));
    w.editActions()->selectAll()->trigger();
    const QStringList idle = writeSensitiveCommands(w);
    QVERIFY(idle.contains(QStringLiteral("saveSelection=1")));
    // Everything must be enabled before the write starts. Otherwise the comparison during the
    // write could pass for commands that had been disabled all along.
    QCOMPARE(idle, allAre(idle, true));
    const QString path = writeFile(scene.dir, target, "old");

    // Has to exist before the write starts: it holds the write after its bytes until release is
    // set, which gives the test time to look at the state in between.
    test::HeldSaves held;
    std::unique_ptr<QSignalSpy> ended = endOf(w, WriteKind(kind));
    startWrite(w, *scene.prompts, WriteKind(kind), path);
    // The document counts as writing as soon as the command returns, not only once the queue gets
    // to the job, so there is no gap in which an edit could slip in.
    QVERIFY(open.doc->isWriting());
    // Waits with the event loop running, which the window needs to react while the write is held.
    QVERIFY(QTest::qWaitFor([&] { return held.reached->load(); }, 5000));
    QCOMPARE(writeSensitiveCommands(w), allAre(idle, false));
    QVERIFY(w.editActions()->copy()->isEnabled());
    const qint64 length = open.doc->length();
    // The refusal is checked twice, by the result and by the length, because an edit that reports
    // failure could still have changed the bytes.
    QVERIFY(!insertBytes(*open.doc, 0, QByteArray("x")));
    QCOMPARE(open.doc->length(), length);
    // The Save key in the hex view waits as the command does.
    QTest::keySequence(w.hexView(), QKeySequence::Save);
    QVERIFY(scene.prompts->alerts.isEmpty());

    auto *progress = w.findChild<vx::window::WriteProgress *>();
    QVERIFY(progress != nullptr);
    // The sheet may come up a while after the write begins, so both the panel's existence and its
    // visibility are waited for.
    QVERIFY(QTest::qWaitFor([&] { return progress->panel() != nullptr && progress->panel()->sheetVisible(); }, 5000));
    mapping::ProgressPanel *panel = progress->panel();
    QCOMPARE(panel->windowTitle(), QStringLiteral("Save progress"));
    QCOMPARE(panel->progressText(), QStringLiteral("Saving \u201c%1\u201d...").arg(target));
    QCOMPARE(panel->buttonTitle(), QStringLiteral("Stop"));
    QVERIFY(test::missingAccessibleNames(panel).isEmpty());
    // The row's name becomes part of the picture's name, with hyphens for blanks, so that the rows
    // do not overwrite each other's picture.
    test::screenshot(panel, QStringLiteral("write-sheet-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    // Stop comes before the release. The other way round the write could finish first, and the
    // test would sometimes see a successful end.
    panel->stopButton()->click();
    held.release->store(true);
    QVERIFY(ended->wait(5000));
    // A stopped write still sends its end notice, with false. Together with the empty list of
    // alerts below this tells a stop from a failure, which brings an alert.
    QCOMPARE(ended->first(), (QVariantList{path, false}));
    QVERIFY(!panel->sheetVisible());
    QVERIFY(scene.prompts->alerts.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old"));
    // The listing takes in hidden files and is compared as a whole, so a leftover temporary file
    // of any name would fail it.
    QCOMPARE(QDir(scene.dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("image.png"), target}));

    // Everything is back, and the same write then goes through.
    QVERIFY(!open.doc->isWriting());
    QCOMPARE(writeSensitiveCommands(w), idle);
    // An edit is accepted again. It is undone right away so that the document is back to the bytes
    // it had before the first write.
    QVERIFY(insertBytes(*open.doc, 0, QByteArray("x")));
    QVERIFY(open.doc->undoManager()->undo());
    // The edit and its undo may have moved the selection, and Save selection is compared with the
    // whole document.
    w.editActions()->selectAll()->trigger();
    // An empty hook takes away any hold on saves, so the second write runs through without waiting
    // for the test.
    setSaveFaultHookForTesting({});
    startWrite(w, *scene.prompts, WriteKind(kind), path);
    QVERIFY(ended->wait(5000));
    QCOMPARE(ended->last(), (QVariantList{path, true}));
    file.close();
    // The file is closed and opened anew by its path. The old handle stood at its end and could
    // still refer to the file that was replaced.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    if (WriteKind(kind) == WriteKind::Selection)
        QCOMPARE(written, documentBytes(*open.doc));
    else
        QVERIFY(written.contains("IHDR"));
    QVERIFY(scene.prompts->alerts.isEmpty());
}

void DocumentWindowTest::aFailedWriteIsReported_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("alertName");
    QTest::addColumn<QString>("title");
    // The title column may hold "%1" where the alert names the file. The path is known only when
    // the test has its folder, so it is filled in there.
    QTest::newRow("export as text") << int(WriteKind::ExportText) << QStringLiteral("ExportError")
                                    << QStringLiteral("The results could not be exported.");
    QTest::newRow("export as XML") << int(WriteKind::ExportXml) << QStringLiteral("ExportError")
                                   << QStringLiteral("The results could not be exported.");
    QTest::newRow("save selection") << int(WriteKind::Selection) << QStringLiteral("SaveSelectionError")
                                    << QStringLiteral("The selection could not be saved to \u201c%1\u201d.");
}

// A write into a folder that does not exist ends as failed, with the
// window's alert naming the file and saying why; nothing is made.
void DocumentWindowTest::aFailedWriteIsReported()
{
    QFETCH(int, kind);
    QFETCH(QString, alertName);
    QFETCH(QString, title);
    Scene scene;
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    OpenWindow open(writeFile(scene.dir, QStringLiteral("image.png"), pngBytes(8, 8)));
    DocumentWindow &w = *open.window;
    QVERIFY(chooseGrammarAndWait(w, QStringLiteral("PNG")));
    // The folder "missing" is never made, so the write cannot even create its file.
    const QString path = scene.dir.filePath(QStringLiteral("missing/out.bin"));
    std::unique_ptr<QSignalSpy> ended = endOf(w, WriteKind(kind));
    startWrite(w, *scene.prompts, WriteKind(kind), path);
    QVERIFY(ended->wait(5000));
    QCOMPARE(ended->first(), (QVariantList{path, false}));
    QCOMPARE(scene.prompts->alerts.size(), 1);
    const Alert &alert = scene.prompts->alerts.first();
    QCOMPARE(alert.objectName, alertName);
    // The path is filled in only where the title has a place for it, because QString::arg prints a
    // warning when there is none.
    QCOMPARE(alert.title, title.contains(QLatin1String("%1")) ? title.arg(path) : title);
    QVERIFY2(alert.informativeText.contains(QLatin1String("No such file or directory")),
             qPrintable(alert.informativeText));
    // The folder must not have been made on the way; a mistyped path would otherwise leave empty
    // folders behind.
    QVERIFY(!QFileInfo::exists(scene.dir.filePath(QStringLiteral("missing"))));
    QVERIFY(!open.doc->isWriting());
}

// Revert while modified: the file is read back on the document's file
// queue (the document takes no edits and the file commands wait
// meanwhile), then its bytes replace the edited ones with a new history.
void DocumentWindowTest::revertBringsBackTheFilesBytes()
{
    Scene scene;
    QByteArray content(300000, '\0');
    // The bytes run through a pattern of 256, and the added i / 256 shifts each block by one: byte
    // 0 is 0, while byte 256 is 1792 + 1, which is 1 as a char. Neighbouring blocks therefore
    // differ, and a block read back to the wrong place would show.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 256);
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), content));
    DocumentWindow &w = *open.window;
    QVERIFY(insertBytes(*open.doc, 10, QByteArray("new")));
    w.editActions()->selectAll()->trigger();
    w.editActions()->del()->trigger();
    // Two edits, an insertion and the deletion of everything, leave an empty document, so that
    // nothing of the expected content can be left over from before the revert.
    QCOMPARE(open.doc->length(), 0);
    QVERIFY(open.doc->isModified());
    QVERIFY(w.fileActions()->revert()->isEnabled());

    QSignalSpy reverted(open.doc, &ReferenceDocument::reverted);
    // Keeps the question open instead of answering it at once, so that the state before the answer
    // can be checked.
    scene.prompts->holdAnswers = true;
    w.fileActions()->revert()->trigger();
    QVERIFY(!open.doc->isWriting()); // it asks first
    QVERIFY(scene.prompts->answerPending()); // "Revert"
    // The reading back occupies the document like a write does, so isWriting is true although the
    // file is only read.
    QVERIFY(open.doc->isWriting());
    for (QAction *a : {w.fileActions()->revert(), w.fileActions()->save(), w.editActions()->undo(),
                       w.editActions()->paste()})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(!insertBytes(*open.doc, 0, QByteArray("x")));
    // The notice comes once the bytes are replaced; the comparisons below would be too early
    // without it.
    QVERIFY(reverted.wait(5000));
    QVERIFY(!open.doc->isWriting());
    QCOMPARE(documentBytes(*open.doc), content);
    // The view must show the document's current byte array. If it kept another handle, the
    // document's bytes could be right while the window showed others.
    QCOMPARE(w.hexView()->byteArray(), open.doc->hByteArray());
    QVERIFY(!open.doc->isModified());
    QVERIFY(!w.fileActions()->revert()->isEnabled());
    // The edits cannot be brought back with Undo: the history starts anew with the file's bytes.
    QVERIFY(!w.editActions()->undo()->isEnabled());
    // The question before it (answered "Revert"), and nothing else.
    QCOMPARE(scene.prompts->alerts.size(), 1);
    QCOMPARE(scene.prompts->alerts.first().objectName, QStringLiteral("RevertQuestion"));
    // Edits are taken again, and the Save key in the hex view saves them.
    QVERIFY(insertBytes(*open.doc, 0, QByteArray("x")));
    QVERIFY(open.doc->isModified());
    test::screenshot(&w, QStringLiteral("after-revert"));
    QSignalSpy saved(open.doc, &ReferenceDocument::writeEnded);
    w.activateWindow();
    // Key presses reach shortcuts reliably only in the active window, so activation is waited for
    // before the Save key is sent.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.hexView()->setFocus();
    QTest::keySequence(w.hexView(), QKeySequence::Save);
    QVERIFY(saved.wait(5000));
    QCOMPARE(saved.first().first().toBool(), true);
    QFile file(open.doc->fileUrl().toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read from the disk, to show that the file holds the edit made after the revert and none of
    // those made before it.
    QCOMPARE(file.readAll(), QByteArray("x") + content);
}

void DocumentWindowTest::revertAsksFirst_data()
{
    // The number is the index of the button pressed, counted as in the question's list of buttons.
    QTest::addColumn<int>("answer"); // -1: dismissed (Escape)
    QTest::newRow("Revert") << 0;
    QTest::newRow("Cancel") << 1;
    QTest::newRow("dismissed") << -1;
}

// Revert to Saved throws the edits away for good: it asks first, and only
// "Revert" brings back the file's bytes; Cancel leaves the edits, their
// undo and the file as they were.
void DocumentWindowTest::revertAsksFirst()
{
    QFETCH(int, answer);
    Scene scene;
    const QByteArray content("saved bytes of the file");
    OpenWindow open(writeFile(scene.dir, QStringLiteral("asked.bin"), content));
    DocumentWindow &w = *open.window;
    QVERIFY(insertBytes(*open.doc, 5, QByteArray("EDIT")));
    // Kept from before the question, as the state that Cancel and Escape must leave untouched.
    const QByteArray edited = documentBytes(*open.doc);
    QVERIFY(open.doc->isModified());
    scene.prompts->alertAnswers = {answer};
    QSignalSpy reverted(open.doc, &ReferenceDocument::reverted);

    w.fileActions()->revert()->trigger();
    QCOMPARE(scene.prompts->alerts.size(), 1);
    // This refers into the prompts' list, so it holds only as long as no further alert is added;
    // the count is checked again below before it is used for the picture.
    const Alert &question = scene.prompts->alerts.first();
    QCOMPARE(question.objectName, QStringLiteral("RevertQuestion"));
    QCOMPARE(question.title, QStringLiteral("Revert to the saved version?"));
    QCOMPARE(question.informativeText, QStringLiteral("Your changes will be lost."));
    QCOMPARE(question.buttons, (QStringList{QStringLiteral("Revert"), QStringLiteral("Cancel")}));
    QCOMPARE(question.cancelButton, 1); // Escape
    if (answer == 0) {
        QVERIFY(reverted.wait(5000));
        QCOMPARE(documentBytes(*open.doc), content);
        QVERIFY(!open.doc->isModified());
    } else {
        // Nothing is expected to happen, so there is no signal to wait for. The short wait lets
        // the event loop run, so that a revert started by mistake could show itself.
        QTest::qWait(50);
        QCOMPARE(reverted.size(), 0);
        QVERIFY(!open.doc->isWriting());
        QCOMPARE(documentBytes(*open.doc), edited);
        QVERIFY(open.doc->isModified());
        QVERIFY(w.editActions()->undo()->isEnabled());
        QVERIFY(w.fileActions()->revert()->isEnabled());
    }
    QCOMPARE(scene.prompts->alerts.size(), 1);
    QFile file(open.doc->fileUrl().toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // True for all three rows: a revert reads the file and never writes it, and the unsaved edits
    // have not reached it.
    QCOMPARE(file.readAll(), content);
    // One picture of the question is enough, so only the Cancel row makes it.
    if (answer == 1)
        QVERIFY(!test::screenshotAlert(&w, question, QStringLiteral("revert-question")).isNull());
}

// However the bytes change, the hex view shows them as the document tells
// it: the length read again and the lines redrawn.
void DocumentWindowTest::theHexViewFollowsTheDocumentsByteChanges_data()
{
    // Each row carries a function that puts 41 42 in front of the document's bytes by a different
    // route, while the check afterwards is the same for all.
    QTest::addColumn<ByteChange>("change");
    QTest::newRow("an edit on the window's thread") << ByteChange([](ReferenceDocument &doc) {
        return insertBytes(doc, 0, QByteArray("\x41\x42", 2));
    });
    QTest::newRow("an edit on another thread") << ByteChange([](ReferenceDocument &doc) {
        // The flag is written on the worker's thread and read on this one. It is read only after
        // finish() has returned true, so the insertion is over by then.
        std::atomic<bool> inserted{false};
        test::WorkerThread worker([&] { inserted = insertBytes(doc, 0, QByteArray("\x41\x42", 2)); });
        return worker.finish() && inserted.load();
    });
    QTest::newRow("a change the document tells") << ByteChange([](ReferenceDocument &doc) {
        // The core's notices are off: only the document's own word reaches
        // the window.
        HBYTEARRAY h = doc.hByteArray();
        const BYTE two[] = {0x41, 0x42};
        const bool inserted = ByteArrayEnableChangeCallbacks(h, FALSE) == RC_SUCCESS &&
                              ByteArrayInsertBytes(h, 0, two, 2) == RC_SUCCESS &&
                              ByteArrayEnableChangeCallbacks(h, TRUE) == RC_SUCCESS;
        // Sent only after the change, so that a view reading the length in answer to it already
        // gets the new one.
        Q_EMIT doc.bytesChanged();
        return inserted;
    });
}

void DocumentWindowTest::theHexViewFollowsTheDocumentsByteChanges()
{
    QFETCH(ByteChange, change);
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(40, '\x07')));
    QVERIFY(open.window != nullptr);
    HexView *view = open.window->hexView();
    QCOMPARE(view->length(), quint64(40));
    QVERIFY(change(*open.doc));
    // 40 bytes and the two inserted ones. The wait is for the edit on the other thread, whose
    // notice may reach the window only through the event loop.
    QTRY_COMPARE(view->length(), quint64(42));
    // The old 07 directly behind the new bytes shows that the line was drawn again with the
    // insertion at the front, not just that the length changed.
    QVERIFY2(view->lineText(0).contains(QStringLiteral("41 42 07")), qPrintable(view->lineText(0)));
    QString tag = QString::fromLatin1(QTest::currentDataTag());
    // Blanks become hyphens and the apostrophe is dropped, so "window's thread" gives
    // "windows-thread" in the picture's name.
    tag.replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char('\''));
    test::screenshot(open.window, QStringLiteral("hexview-follows-") + tag);
}

void DocumentWindowTest::helpOpensTheDocumentAnchor()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(16, 'x')));
    QList<QUrl> opened;
    // Takes the place of the program's own way of opening links for the moment, so no browser
    // starts and the address can be looked at. Returning true reports the link as opened.
    UrlOpener::Handler previous = UrlOpener::setHandler([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    open.window->helpAction()->trigger();
    // The earlier handler is put back before the checks. A failing check leaves the function at
    // once, and the handler would then still refer to the local list that is gone.
    UrlOpener::setHandler(previous);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().fragment(), QStringLiteral("VantorixIt_ReferenceDocumentWithoutResults"));
    QVERIFY(helpPageHolds(opened.first().fragment()));
    QVERIFY(helpPageHolds(QStringLiteral("VantorixIt_ReferenceDocumentWithResults")));
    QVERIFY(helpPageHolds(QStringLiteral("VantorixIt_GotoPosition")));
    // Counter-check: an id that does not exist is not found, so the positive answers above are not
    // just a helper that says yes to everything.
    QVERIFY(!helpPageHolds(QStringLiteral("VantorixIt_NoSuchPage")));
}

void DocumentWindowTest::toolsOpenTheirHelp_data()
{
    // The first column picks the branch in the test that opens the tool, the second is the section
    // its Help button must lead to.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("anchor");
    QTest::newRow("find") << "find" << "VantorixIt_Find";
    QTest::newRow("data panel") << "data" << "VantorixIt_DataPanel";
    QTest::newRow("histogram") << "histogram" << "VantorixIt_Histogram";
    QTest::newRow("code pages") << "codepages" << "VantorixIt_CodepageCompare";
    QTest::newRow("print dialog") << "print" << "VantorixIt_PrintHexView";
}

// Each tool window's Help button opens its own section of the help page,
// opened from the window's own commands.
void DocumentWindowTest::toolsOpenTheirHelp()
{
    QFETCH(QString, tool);
    QFETCH(QString, anchor);
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("tools.bin"), QByteArray("help me", 7)));
    QVERIFY(open.window != nullptr);
    window::DocumentPanels *panels = open.window->panels();
    QPushButton *help = nullptr;
    QWidget *shown = nullptr;
    if (tool == QLatin1String("find")) {
        open.window->navigationActions()->find()->trigger();
        // Each branch triggers its command first and asks for the tool afterwards, so that it is
        // the command that brings the tool up.
        shown = open.window->searchPanel();
        help = open.window->searchPanel()->helpButton();
    } else if (tool == QLatin1String("data")) {
        panels->actions()->showDataPanel()->trigger();
        shown = panels->dataPanel();
        help = panels->dataPanel()->helpButton();
    } else if (tool == QLatin1String("histogram")) {
        panels->actions()->showHistogram()->trigger();
        shown = panels->histogram();
        help = panels->histogram()->helpButton();
    } else if (tool == QLatin1String("codepages")) {
        panels->actions()->showCodepageCompareDialog()->trigger();
        shown = panels->codepageCompareDialog();
        help = panels->codepageCompareDialog()->helpButton();
    } else {
        open.window->fileActions()->print()->trigger();
        shown = open.window->printController()->printDialog();
        help = open.window->printController()->optionsView()->helpButton();
    }
    // Checked before either pointer is used, so a tool that was not made fails the test instead of
    // crashing it.
    QVERIFY(shown != nullptr && help != nullptr);
    QVERIFY(shown->isVisible());
    // Makes sure that the button belongs to the tool on screen and not to another window with a
    // Help button.
    QVERIFY(shown->isAncestorOf(help));
    QCOMPARE(help->accessibleName(), QStringLiteral("Help"));
    QList<QUrl> opened;
    UrlOpener::Handler previous = UrlOpener::setHandler([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    help->click();
    // Put back before the checks, as in helpOpensTheDocumentAnchor, because the handler refers to
    // a local list.
    UrlOpener::setHandler(previous);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().toLocalFile(), Paths::helpDir() + QStringLiteral("/index.html"));
    QCOMPARE(opened.first().fragment(), anchor);
    QVERIFY2(helpPageHolds(anchor), qPrintable(anchor));
    QVERIFY(scene.prompts->alerts.isEmpty());
    test::screenshot(shown, QStringLiteral("help button of %1").arg(tool));
    // In rows that print nothing there may be no dialog, so null is allowed here. An open dialog
    // is dismissed before the window is closed.
    if (QPrintDialog *dialog = open.window->printController()->printDialog())
        dialog->reject();
}

void DocumentWindowTest::cascadePlace_data()
{
    QTest::addColumn<QRect>("previous");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("topLeft");
    const QRect screen(0, 0, 1600, 1000);
    const int step = DocumentWindow::kCascadeStep;
    // The usual case: both coordinates of the previous window grow by one step.
    QTest::newRow("a step down and right") << QRect(100, 50, 1000, 700) << QSize(1000, 700) << screen
                                           << QPoint(100 + step, 50 + step);
    // The stepped place is exactly (600, 300), where 600 + 1000 = 1600 and 300 + 700 = 1000 meet
    // the screen's edges. Touching the edges still counts as fitting.
    QTest::newRow("just fits") << QRect(600 - step, 300 - step, 1000, 700) << QSize(1000, 700) << screen
                               << QPoint(600, 300);
    // The previous window ends at 590 + 1000 = 1590, so only 10 pixels are left on the right. The
    // next step would pass the edge, and the row starts again at the corner.
    QTest::newRow("past the right edge") << QRect(590, 10, 1000, 700) << QSize(1000, 700) << screen << QPoint(0, 0);
    QTest::newRow("past the bottom") << QRect(10, 290, 1000, 700) << QSize(1000, 700) << screen << QPoint(0, 0);
    // The usable area begins at y = 32 and ends at 32 + 968 = 1000. Starting again means the
    // corner of that area, (0, 32), and not the corner of the screen, which the panel covers.
    QTest::newRow("screen with a panel on top") << QRect(10, 290, 1000, 700) << QSize(1000, 700)
                                                << QRect(0, 32, 1600, 968) << QPoint(0, 32);
}

void DocumentWindowTest::cascadePlace()
{
    QFETCH(QRect, previous);
    QFETCH(QSize, size);
    QFETCH(QRect, screen);
    QFETCH(QPoint, topLeft);
    // The calculation takes the screen as an argument, so the edge cases can be checked without a
    // real screen of that size.
    QCOMPARE(DocumentWindow::cascadedTopLeft(previous, size, screen), topLeft);
}

void DocumentWindowTest::newWindowsCascade()
{
    Scene scene;
    OpenWindow first(writeFile(scene.dir, QStringLiteral("first.bin"), QByteArray(16, 'a')));
    OpenWindow second(writeFile(scene.dir, QStringLiteral("second.bin"), QByteArray(16, 'b')));
    OpenWindow third(writeFile(scene.dir, QStringLiteral("third.bin"), QByteArray(16, 'c')));
    QVERIFY(first.window && second.window && third.window);
    const QPoint step(DocumentWindow::kCascadeStep, DocumentWindow::kCascadeStep);
    // Positions are compared with the frame included, and waited for, because a window may reach
    // its final place only after it is shown.
    QTRY_COMPARE(second.window->frameGeometry().topLeft(), first.window->frameGeometry().topLeft() + step);
    // Measured from the second window, not the first, so the steps must add up from one window to
    // the next.
    QTRY_COMPARE(third.window->frameGeometry().topLeft(), second.window->frameGeometry().topLeft() + step);
}

void DocumentWindowTest::windowsAreNamedByTheirFiles()
{
    Scene scene;
    OpenWindow one(writeFile(scene.dir, QStringLiteral("one.bin"), QByteArray(16, 'a')));
    OpenWindow two(writeFile(scene.dir, QStringLiteral("two.bin"), QByteArray(16, 'b')));
    QVERIFY(one.window && two.window);
    // A screen reader hears the file's name; the object name is the tests'.
    QCOMPARE(one.window->accessibleName(), QStringLiteral("one.bin"));
    QCOMPARE(two.window->accessibleName(), QStringLiteral("two.bin"));
    QCOMPARE(one.window->objectName(), QStringLiteral("ReferenceDocument"));
    // The unsaved-changes mark as the title bar shows it, and a new name
    // after Save As.
    QTest::keyClicks(one.window->hexView(), QStringLiteral("41"));
    QVERIFY(one.doc->isModified());
    QCOMPARE(one.window->accessibleName(), QStringLiteral("one.bin*"));
    const QString renamed = scene.dir.filePath(QStringLiteral("renamed.bin"));
    // Save As asks for its target, so the answer has to be ready before the call.
    scene.prompts->saveAnswers = {QUrl::fromLocalFile(renamed)};
    QVERIFY(one.doc->saveAs());
    // The new name may appear only when the save has ended, which can be after saveAs returned;
    // hence the wait. The star is gone as well, since the document is saved.
    QTRY_COMPARE(one.window->accessibleName(), QStringLiteral("renamed.bin"));
}

// The test class with its Q_OBJECT stands in this source file and not in a header, so its
// generated moc code has to be included below the class, or its slots could not be found and run.
VX_GUI_TEST_MAIN(DocumentWindowTest)
#include "documentwindow_test.moc"
