// The window of a binary document with real files and the real core,
// offscreen: its parts and names, the go-to field and sheet, the grammar
// pop-up over grammar files, validation of the commands, the results pane
// and the export of results.
#include "guitest.h"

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
#include "messages/messagedialogcontroller.h"
#include "platform/urlopener.h"
#include "selection/animatedsplitter.h"
#include "selection/gotopositioncontroller.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "selection/selectionstableview.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"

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
#include <QTemporaryDir>
#include <QToolBar>

#include "bytearray.h"
#include "grammar.h"
#include "log.h"
#include "results.h"
#include "structuremapper.h"

#include <memory>

#include <sys/stat.h>

using namespace vx;
using namespace vx::document;
using vx::window::DocumentController;
using vx::window::DocumentList;
using vx::window::DocumentWindow;

namespace {

QString fixture(const char *relative)
{
    return QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/") + QLatin1String(relative);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// A document with its window for the file, shown; deleted with the holder.
struct OpenWindow {
    std::unique_ptr<DocumentController> controller;
    ReferenceDocument *doc = nullptr;
    DocumentWindow *window = nullptr;

    explicit OpenWindow(const QString &path)
    {
        auto document = std::make_unique<ReferenceDocument>();
        if (!document->readFromUrl(QUrl::fromLocalFile(path)))
            return;
        document->setFileUrl(QUrl::fromLocalFile(path));
        controller = std::make_unique<DocumentController>(std::move(document));
        doc = controller->document();
        window = controller->window();
        window->show();
        QTest::qWait(10);
    }
    ~OpenWindow()
    {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Chooses the grammar in the window's pop-up and waits for the run's end.
bool chooseGrammarAndWait(DocumentWindow &window, const QString &title)
{
    QComboBox *popUp = window.grammarPopUpButton();
    const int index = popUp->findText(title);
    if (index < 0)
        return false;
    mapping::MappingSession *session = mapping::MappingSession::of(*window.document());
    const int before = session->finishedRuns();
    popUp->setCurrentIndex(index);
    Q_EMIT popUp->activated(index);
    return QTest::qWaitFor([&] { return session->finishedRuns() > before && !session->inProgress(); }, 20000);
}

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

} // namespace

class DocumentWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void partsHaveNamesAndLayout();
    void goToField_data();
    void goToField();
    void goToSheetStartsInHexAndGoes();
    void validationFollowsTheDocument();
    void grammarFilesFillThePopUp();
    void grammarFileOnTheCommandLineComesFirst();
    void badGrammarFileIsReported();
    void resultsPaneRestoresItsWidth();
    void selectionsTableFitsItsRows();
    void exportWritesTextAndXml();
    void exportFailureLeavesTheTarget();
    void helpOpensTheDocumentAnchor();
};

void DocumentWindowTest::initTestCase()
{
    mapping::DocumentMappingRunner::install();
    // These tests choose grammars themselves: no suggestion applies one
    // when a window opens.
    vx::document::DocumentServices::suggestGrammar() = nullptr;
    vx::document::DocumentServices::suggestInstalledGrammar() = nullptr;
    vx::document::DocumentServices::suggestOpenedGrammar() = nullptr;
}

void DocumentWindowTest::cleanup()
{
    openedGrammars().closeAll();
}

void DocumentWindowTest::partsHaveNamesAndLayout()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("image.png"), pngBytes(40, 30));
    OpenWindow open(path);
    QVERIFY(open.window != nullptr);
    DocumentWindow &w = *open.window;
    QCOMPARE(w.objectName(), QStringLiteral("ReferenceDocument"));
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("image.png")));
    QVERIFY(w.width() >= 800 || w.width() >= w.screen()->availableSize().width() * 0.9);
    for (const char *name : {"hexView", "selectionsTableView", "resultsView", "pathControl", "logView",
                             "mainSplitView", "hexSelectionsSplitView", "logSplitView", "GoToPositionToolbarItem",
                             "grammarPopUpButton", "ResultsScriptToolbarItem"})
        QVERIFY2(w.findChild<QWidget *>(QString::fromLatin1(name)) != nullptr, name);
    QStringList missing = test::missingAccessibleNames(&w);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));

    // The hex view is left of the outline, the selections table under it,
    // the messages at the bottom.
    QCOMPARE(w.mainSplitView()->indexOf(w.leftSplitView()), 0);
    QCOMPARE(w.mainSplitView()->indexOf(w.rightView()), 1);
    QVERIFY(w.leftSplitView()->isAncestorOf(w.hexView()));
    QVERIFY(w.leftSplitView()->isAncestorOf(w.selectionsTableView()));
    QCOMPARE(w.logSplitView()->indexOf(w.logView()), 1);
    QCOMPARE(w.logSplitView()->sizes().value(1), 0); // messages collapsed: nothing went wrong
    QVERIFY(w.rightView()->isAncestorOf(w.resultsView()));

    // Toolbar: the go-to field, the grammar pop-up, Parse, the inert
    // result-script items.
    QCOMPARE(w.goToPositionField()->placeholderText(), QStringLiteral("Position"));
    QCOMPARE(w.grammarPopUpButton()->accessibleDescription(), QStringLiteral("Grammar"));
    QCOMPARE(w.grammarPopUpButton()->count(), 1);
    QCOMPARE(w.grammarPopUpButton()->itemText(0), QStringLiteral("<none>"));
    QCOMPARE(w.parseToolbarItem()->text(), QStringLiteral("Parse"));
    QVERIFY(!w.parseToolbarItem()->isEnabled());
    QVERIFY(!w.resultsScriptPopUpButton()->isEnabled());
    QCOMPARE(w.resultsScriptPopUpButton()->count(), 0);
    QVERIFY(!w.processResultsToolbarItem()->isEnabled());
    QCOMPARE(w.processResultsToolbarItem()->toolTip(),
             QStringLiteral("Rrocess the parsing results using the selected script."));
    test::screenshot(&w, QStringLiteral("window-without-grammar"));
}

void DocumentWindowTest::goToField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QString>("selected");
    QTest::newRow("relative forward") << "+16" << qint64(116) << "116" << 0 << "";
    QTest::newRow("relative before the start") << "-200" << qint64(0) << "0" << 0 << "";
    QTest::newRow("expression") << "3*16" << qint64(48) << "48" << 0 << "";
    QTest::newRow("hex literal") << "0x20" << qint64(32) << "32" << 0 << "";
    QTest::newRow("blank does nothing") << "   " << qint64(100) << "   " << 0 << "";
    QTest::newRow("faulty part selected") << "12+" << qint64(100) << "12+" << 1 << "+";
    QTest::newRow("faulty part behind blanks") << "  12+" << qint64(100) << "  12+" << 1 << "+";
    QTest::newRow("beyond the end stops at the last byte") << "99999" << qint64(299) << "99999" << 0 << "";
}

void DocumentWindowTest::goToField()
{
    QFETCH(QString, text);
    QFETCH(qint64, caret);
    QFETCH(QString, fieldAfter);
    QFETCH(int, beeps);
    QFETCH(QString, selected);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    OpenWindow open(writeFile(dir, QStringLiteral("bytes.bin"), QByteArray(300, 'x')));
    QVERIFY(open.window != nullptr);
    SelectionController *selections = open.doc->selectionController();
    selections->gotoPosition(100);
    QCOMPARE(selections->cursorPos(), qint64(100));
    QLineEdit *field = open.window->goToPositionField();
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(selections->cursorPos(), caret);
    if (beeps == 0 && text.trimmed().isEmpty() == false && caret != 299)
        QCOMPARE(field->text(), fieldAfter);
    QCOMPARE(prompts->beeps, beeps);
    QCOMPARE(field->selectedText(), selected);
}

void DocumentWindowTest::goToSheetStartsInHexAndGoes()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    OpenWindow open(writeFile(dir, QStringLiteral("bytes.bin"), QByteArray(4096, 'x')));
    QVERIFY(open.window != nullptr);
    open.doc->selectionController()->gotoPosition(17);
    QAction *menuItem = open.window->navigationActions()->gotoPosition();
    QVERIFY(menuItem->isEnabled());
    menuItem->trigger();
    GotoPositionController *sheet = open.window->gotoPositionController();
    QVERIFY(sheet != nullptr);
    QCOMPARE(prompts->sheets.size(), 1);
    QCOMPARE(sheet->fileSize(), qint64(4096));
    QCOMPARE(sheet->position(), qint64(17));
    QVERIFY(sheet->startEditingHex());
    QCOMPARE(sheet->lengthText(), QStringLiteral("The file is 4096 (decimal) / 1000 (hex) bytes long."));
    test::screenshot(sheet, QStringLiteral("goto-sheet"));
    sheet->hexTextField()->selectAll();
    QTest::keyClicks(sheet->hexTextField(), QStringLiteral("A0"));
    sheet->gotoPosition();
    QCOMPARE(open.doc->selectionController()->cursorPos(), qint64(160));
    // The sheet is made once.
    menuItem->trigger();
    QCOMPARE(open.window->gotoPositionController(), sheet);
    QCOMPARE(sheet->position(), qint64(160));
    sheet->cancel();
    QCOMPARE(open.doc->selectionController()->cursorPos(), qint64(160));
}

void DocumentWindowTest::validationFollowsTheDocument()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    {
        // An empty file: nothing to go to or select.
        OpenWindow open(writeFile(dir, QStringLiteral("empty.bin"), {}));
        QVERIFY(open.window != nullptr);
        for (QAction *action : {open.window->navigationActions()->gotoPosition(),
                                open.window->editActions()->selectAll(), open.window->navigationActions()->find()})
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    }
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    QGuiApplication::clipboard()->clear();
    OpenWindow open(writeFile(dir, QStringLiteral("image.png"), pngBytes(8, 8)));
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
    w.editActions()->cut()->trigger();
    QVERIFY(open.doc->isModified());
    QVERIFY(w.fileActions()->revert()->isEnabled());
    QTRY_VERIFY(w.editActions()->paste()->isEnabled());
    w.editActions()->undo()->trigger();
    QVERIFY(!open.doc->isModified());
    QVERIFY(!w.fileActions()->revert()->isEnabled());
    QGuiApplication::clipboard()->clear();
    QTRY_VERIFY(!w.editActions()->paste()->isEnabled());

    // After a run Parse waits for a change: of the bytes, of the grammar or
    // of the message list's debug switch.
    QVERIFY(chooseGrammarAndWait(w, QStringLiteral("PNG")));
    QVERIFY(open.doc->hGrammar() != nullptr);
    QVERIFY(!open.doc->fileChanged());
    QVERIFY(!w.parseToolbarItem()->isEnabled());
    QVERIFY(w.grammarActions()->exportResultsToText()->isEnabled());
    open.doc->setChanged(true);
    QVERIFY(w.parseToolbarItem()->isEnabled());
    open.doc->setChanged(false);
    QVERIFY(!w.parseToolbarItem()->isEnabled());
    open.doc->setGrammarChanged(true);
    QVERIFY(w.parseToolbarItem()->isEnabled());
    open.doc->setGrammarChanged(false);
    open.doc->messageDialogController()->setShowDebugMessages(1);
    QVERIFY(open.doc->debugMessageOutputChanged());
    QVERIFY(w.parseToolbarItem()->isEnabled());
    // Parse runs again and clears what enabled it.
    mapping::MappingSession *session = mapping::MappingSession::of(*open.doc);
    const int runs = session->finishedRuns();
    w.parseToolbarItem()->trigger();
    QVERIFY(QTest::qWaitFor([&] { return session->finishedRuns() > runs; }, 20000));
    QVERIFY(!w.parseToolbarItem()->isEnabled());
}

void DocumentWindowTest::grammarFilesFillThePopUp()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    OpenWindow open(fixture("samples/png.png"));
    QVERIFY(open.window != nullptr);
    QComboBox *popUp = open.window->grammarPopUpButton();
    QCOMPARE(popUp->count(), 1);
    // Opened while the window is up: the pop-up follows.
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/gif.grammar")) != nullptr);
    // The same file twice is listed once.
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/../grammars/png.grammar")) != nullptr);
    QCOMPARE(popUp->count(), 3);
    QCOMPARE(popUp->itemText(0), QStringLiteral("<none>"));
    QCOMPARE(popUp->itemText(1), QStringLiteral("PNG"));
    QVERIFY(popUp->findText(QStringLiteral("Create grammar...")) < 0);
    QCOMPARE(popUp->currentIndex(), 0);
    popUp->setCurrentIndex(1);
    Q_EMIT popUp->activated(1);
    QCOMPARE(open.doc->hGrammar(), openedGrammars().grammarAt(0));
    QCOMPARE(popUp->currentIndex(), 1);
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
    QVERIFY(open.doc->hGrammar() == nullptr);
    QCOMPARE(popUp->count(), 1);
}

void DocumentWindowTest::grammarFileOnTheCommandLineComesFirst()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    const QString image = writeFile(dir, QStringLiteral("image.png"), pngBytes(5, 7));
    OpenRequests requests;
    // The grammar after the file it is meant for.
    requests.open({image, fixture("grammars/png.grammar")});
    QCOMPARE(openedGrammars().count(), 1);
    QList<ReferenceDocument *> docs = DocumentList::shared().documents();
    QCOMPARE(docs.size(), 1);
    DocumentWindow *w = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *candidate = qobject_cast<DocumentWindow *>(top); candidate && candidate->document() == docs.first())
            w = candidate;
    QVERIFY(w != nullptr);
    QCOMPARE(w->grammarPopUpButton()->count(), 2);
    QCOMPARE(w->grammarPopUpButton()->itemText(1), QStringLiteral("PNG"));
    QVERIFY(prompts->alerts.isEmpty());
    // No window for the grammar itself.
    int windows = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        windows += qobject_cast<DocumentWindow *>(top) && top->isVisible() ? 1 : 0;
    QCOMPARE(windows, 1);
    QVERIFY(docs.first()->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DocumentWindowTest::badGrammarFileIsReported()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    const QString broken = writeFile(dir, QStringLiteral("broken.grammar"), "<zelm><grammar name=\"X\"><structure");
    DocumentList::shared().open({QUrl::fromLocalFile(broken)});
    QCOMPARE(openedGrammars().count(), 0);
    QCOMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts.first().objectName, QStringLiteral("GrammarError"));
    QCOMPARE(prompts->alerts.first().title, QStringLiteral("Grammar couldn't be read"));
    QVERIFY(prompts->alerts.first().informativeText.contains(QStringLiteral("broken.grammar")));
    QVERIFY(DocumentList::shared().documents().isEmpty());
    // A missing file too, and nothing is listed.
    QVERIFY(openedGrammars().openGrammarFile(dir.filePath(QStringLiteral("missing.grammar"))) == nullptr);
    QCOMPARE(openedGrammars().count(), 0);
}

void DocumentWindowTest::resultsPaneRestoresItsWidth()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    OpenWindow open(writeFile(dir, QStringLiteral("bytes.bin"), QByteArray(64, 'x')));
    DocumentWindow &w = *open.window;
    AnimatedSplitter *split = w.mainSplitView();
    // No grammar: no results pane.
    QVERIFY(!open.doc->resultsVisible());
    QCOMPARE(split->sizes().value(1), 0);
    open.doc->setResultsVisible(true);
    QTRY_VERIFY(!split->isAnimating());
    const int shown = split->sizes().value(0);
    QVERIFY(split->sizes().value(1) > 100);
    split->setSizes({shown - 50, split->sizes().value(1) + 50});
    const int chosen = split->sizes().value(0);
    open.doc->setResultsVisible(false);
    QTRY_VERIFY(!split->isAnimating());
    QCOMPARE(split->sizes().value(1), 0);
    QCOMPARE(int(w.lastSplitViewSubViewLeftWidth()), chosen);
    open.doc->setResultsVisible(true);
    QTRY_VERIFY(!split->isAnimating());
    QCOMPARE(split->sizes().value(0), chosen);
}

void DocumentWindowTest::selectionsTableFitsItsRows()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    OpenWindow open(writeFile(dir, QStringLiteral("bytes.bin"), QByteArray(256, 'x')));
    DocumentWindow &w = *open.window;
    QTableView *table = w.selectionsTableView();
    SelectionController *selections = open.doc->selectionController();
    // The table is as tall as its rows and header, never more: no empty
    // band under the last row.
    auto fitsRows = [&](int rows) {
        return table->model()->rowCount() == rows && table->viewport()->height() == table->verticalHeader()->length()
               && w.hexSelectionsSplitView()->sizes().value(1) == table->height();
    };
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
        s->setStartAndEnd(first, first + 3, false);
        selections->addSelection(s);
    }
    QTRY_VERIFY(fitsRows(3));
    // The status bar counts every selection, also those added as a whole.
    auto *total = w.findChild<QLabel *>(QStringLiteral("selectionLengthLabel"));
    QVERIFY(total);
    QCOMPARE(total->text(), QStringLiteral("Selection: 9 bytes"));
    QTRY_VERIFY(total->width() >= total->sizeHint().width()); // laid out whole, not clipped
    test::screenshot(&w, QStringLiteral("selections-three-rows"));
    // No selection: the table collapses.
    selections->setInsertMode(true);
    selections->removeAllSelections();
    QTRY_COMPARE(w.hexSelectionsSplitView()->sizes().value(1), 0);
}

void DocumentWindowTest::exportWritesTextAndXml()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    OpenWindow open(writeFile(dir, QStringLiteral("image.png"), pngBytes(33, 21)));
    QVERIFY(chooseGrammarAndWait(*open.window, QStringLiteral("PNG")));
    QCOMPARE(mapping::MappingSession::of(*open.doc)->lastOutcome(), mapping::MappingSession::Outcome::Mapped);
    QVERIFY(open.doc->resultsVisible());
    QAction *asText = open.window->grammarActions()->exportResultsToText();
    QAction *asXml = open.window->grammarActions()->exportResultsToXML();
    QVERIFY(asText->isEnabled());
    QVERIFY(asXml->isEnabled());

    const QString textPath = dir.filePath(QStringLiteral("results.txt"));
    const QString xmlPath = dir.filePath(QStringLiteral("results.xml"));
    // An export over an existing file keeps its permissions.
    writeFile(dir, QStringLiteral("results.xml"), "old");
    QVERIFY(::chmod(QFile::encodeName(xmlPath).constData(), 0640) == 0);
    prompts->saveAnswers = {QUrl::fromLocalFile(textPath), QUrl::fromLocalFile(xmlPath)};
    asText->trigger();
    asXml->trigger();
    QVERIFY(prompts->alerts.isEmpty());
    QFile text(textPath);
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray textBytes = text.readAll();
    QVERIFY(textBytes.contains("IHDR"));
    QVERIFY(textBytes.contains("33"));
    QFile xml(xmlPath);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QByteArray xmlBytes = xml.readAll();
    QVERIFY(xmlBytes.startsWith("<?xml"));
    QVERIFY(xmlBytes.contains("IHDR"));
    // Nothing left behind but the two files and the image.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    // A new file gets what the umask allows, as any new file would; the
    // replaced one its own mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(textPath).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, 0666 & ~mask);
    QVERIFY(::stat(QFile::encodeName(xmlPath).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void DocumentWindowTest::exportFailureLeavesTheTarget()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    OpenWindow open(writeFile(dir, QStringLiteral("bytes.bin"), QByteArray(16, 'x')));
    // No results: a clear message, the file untouched.
    const QString target = writeFile(dir, QStringLiteral("old.txt"), "keep");
    QVERIFY(!open.window->exportResults(target, RESULTS_EXPORT_FORMAT_TEXT));
    QCOMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts.first().objectName, QStringLiteral("ExportError"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("keep"));
    // A folder that cannot be written.
    QVERIFY(!open.window->exportResults(QStringLiteral("/proc/nowhere/results.txt"), RESULTS_EXPORT_FORMAT_TEXT));
    QCOMPARE(prompts->alerts.size(), 2);
}

void DocumentWindowTest::helpOpensTheDocumentAnchor()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    OpenWindow open(writeFile(dir, QStringLiteral("bytes.bin"), QByteArray(16, 'x')));
    QList<QUrl> opened;
    UrlOpener::Handler previous = UrlOpener::setHandler([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    open.window->helpAction()->trigger();
    UrlOpener::setHandler(previous);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().fragment(), QStringLiteral("VantorixIt_ReferenceDocumentWithoutResults"));
}

VX_GUI_TEST_MAIN(DocumentWindowTest)
#include "documentwindow_test.moc"
