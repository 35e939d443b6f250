// The grammar document with real files and the real core: a new grammar and
// one named after an extension, reads that replace the grammar only when
// they succeed, the version question, saving by identifier, the close
// question, the listener, closing, which takes the grammar out of the
// binary documents' pop-ups, and a close that waits for the running save.

#include "filebytes.h"
#include "grammarwindows.h"
#include "guitest.h"
#include "heldsaves.h"
#include "openwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "actions/windowactions.h"
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/documentservices.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/inspectorpanes.h"
#include "platform/safesave.h"
#include "platform/userinfo.h"
#include "text/stringbridge.h"
#include "window/documentlist.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <grammar.h>
#include <grammarmanager.h>
#include <structure.h>
#include <structureelement.h>
#include <structurewriter.h>

using namespace vx;
using vx::window::DocumentList;
using vx::window::GrammarDocument;
using vx::window::GrammarWindow;
using vx::test::openedGrammars;
using vx::test::readFile;
using vx::test::writeFile;
using vx::SaveStep;
using vx::setSaveFaultHookForTesting;

namespace {

// The query's result code is dropped, so n starts at -1: a call that never writes it gives a
// number that no comparison in these tests expects.
int structureCount(HGRAMMAR h)
{
    int n = -1;
    GrammarQueryNodeCount(h, &n);
    return n;
}

// The smallest grammar the tests work with: one structure, "Main", which is also the start
// structure, holding one number. Tests rely on that single "<structure " tag, so adding a
// structure makes the count 2. Several also compare a file on disk with this text byte for byte,
// so any change to the layout changes what they expect.
QByteArray grammarText(const QByteArray &version, const QByteArray &name = "Alpha")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"" + version + "\">\n"
           "    <grammar name=\"" + name + "\" start=\"id:1\" fileextension=\"abc\">\n"
           "        <structure name=\"Main\" id=\"1\">\n"
           "            <number name=\"n\" id=\"2\" type=\"integer\" length=\"1\"/>\n"
           "        </structure>\n"
           "    </grammar>\n</zelm>\n";
}

// Opens through File > Open's path and waits for the read's end; the
// window, or nullptr when the read failed.
GrammarWindow *openAndWait(const QString &path)
{
    // The window just opened is looked for at the end of the list. With no window at all the index
    // is -1, for which value() returns a null pointer where last() would be undefined.
    DocumentList::shared().open({QUrl::fromLocalFile(path)});
    GrammarWindow *w = GrammarWindow::windows().value(GrammarWindow::windows().size() - 1);
    if (w == nullptr)
        return nullptr;
    // A failed read deletes the window while the event loop runs, so a plain pointer would dangle.
    // The QPointer turns null instead, and the wait ends on either outcome: window gone, or window
    // visible.
    QPointer<GrammarWindow> alive = w;
    QTest::qWaitFor([alive] { return alive.isNull() || alive->isVisible(); }, 5000);
    // Deletions still pending run before the final look at the pointer, so a window already on its
    // way out is reported as nullptr and not handed to the test.
    test::drainDeferredDeletes();
    return alive.isNull() ? nullptr : alive.data();
}

// A grammar file in a folder of its own, opened the way File > Open opens
// it, with fresh folders and recorded prompts.
struct OpenedGrammarFile {
    // The order of the members matters, as they are initialised in this order: the folders and the
    // prompt recorder must be in place before window opens the file, and dir must exist before
    // path is written into it.
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    QString path;
    // Null when the read failed, and null again once a test has closed the window, which is why
    // tests check it before use.
    QPointer<GrammarWindow> window;
    // The file carries version 0.1.0, for which no version question is asked, so the recorded
    // alerts start out empty. Tests that expect an untouched file compare it with
    // grammarText("0.1.0").
    explicit OpenedGrammarFile(const char *name)
        : path(writeFile(dir, QString::fromLatin1(name), grammarText("0.1.0"))), window(openAndWait(path))
    {
    }
};

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Q_OBJECT in a source file needs the moc output included at the end of that
// same file.
class GrammarDocumentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void newGrammar();
    void saveAsProposesTheGrammarsName_data();
    void saveAsProposesTheGrammarsName();
    void saveAsAsksWithoutWaiting_data();
    void saveAsAsksWithoutWaiting();
    void namedAfterAnExtension_data();
    void namedAfterAnExtension();
    void badFilesAreRefused_data();
    void badFilesAreRefused();
    void newerVersionAsks_data();
    void newerVersionAsks();
    void failedRevertKeepsTheGrammarAndTheFile();
    void revertAsksFirst_data();
    void revertAsksFirst();
    void savesByIdentifierWithTheVersion();
    void closeQuestionAndClosing();
    void everyChangeMarksTheDocument();
    void insertedElementIsSelected();
    void createGrammarFromABinaryDocument();
    void aCreatedGrammarWindowComesToTheFront();
    void editsWhileSavingAreNotSaved_data();
    void editsWhileSavingAreNotSaved();
    void savedBytesAreTheCoreWritesBytes();
    void aFailedSaveLeavesTheFileAsItWas_data();
    void aFailedSaveLeavesTheFileAsItWas();
    void closeWaitsForTheRunningSave_data();
    void closeWaitsForTheRunningSave();
    void readsOfSeveralDocumentsOneClosedEarly_data();
    void readsOfSeveralDocumentsOneClosedEarly();
};

// Qt Test calls this after each test and each data row, even when a failed check returned early.
// Windows left open would otherwise stay in the shared window and grammar lists, whose absolute
// counts the next test compares.
void GrammarDocumentTest::cleanup()
{
    test::closeGrammarWindows();
}

// A new grammar is usable at once: it has a header, one start structure and a place in the list of
// opened grammars, yet counts as unmodified, so closing it untouched has no edit to ask about.
void GrammarDocumentTest::newGrammar()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = GrammarWindow::showNew();
    GrammarDocument *doc = w->document();
    HGRAMMAR h = doc->hGrammar();
    QVERIFY(h != nullptr);
    QCOMPARE(test::headerText(h, &GrammarQueryName), QStringLiteral("New grammar"));
    QCOMPARE(test::headerText(h, &GrammarQueryDescription), QStringLiteral("Grammar for my file format"));
    QCOMPARE(test::headerText(h, &GrammarQueryAuthor), UserInfo::fullName());
    QCOMPARE(structureCount(h), 1);
    QCOMPARE(test::startStructureName(h), QStringLiteral("Unnamed"));
    QVERIFY(!doc->isModified());
    QVERIFY(doc->isNewDocument());
    // "[*]" is Qt's placeholder for the modified mark. windowTitle() returns it literally,
    // whatever isWindowModified() says, so the title checks in these tests contain it in both
    // states.
    QCOMPARE(w->windowTitle(), QStringLiteral("Untitled[*]"));
    QCOMPARE(w->descriptionView()->toPlainText(), QStringLiteral("Grammar for my file format"));
    // Listed for the binary documents while open.
    QCOMPARE(openedGrammars().count(), 1);
    QCOMPARE(openedGrammars().grammarAt(0), h);
    // The window must really be on screen before it is searched for controls without accessible
    // names and photographed.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(test::missingAccessibleNames(w), QStringList());
    test::screenshot(w, QStringLiteral("grammar-document-new"));
}

void GrammarDocumentTest::saveAsProposesTheGrammarsName_data()
{
    // The null row leaves the name alone, while the row of blanks does set one. The test therefore
    // asks isNull() and not isEmpty().
    QTest::addColumn<QString>("name"); // null: as a new grammar comes
    QTest::addColumn<QString>("proposed");
    QTest::newRow("new grammar") << QString() << "New grammar.grammar";
    QTest::newRow("named on the sheet") << "Tape archive" << "Tape archive.grammar";
    // The extension is added only when it is missing: "tar.grammar" must not become
    // "tar.grammar.grammar".
    QTest::newRow("with the extension") << "tar.grammar" << "tar.grammar";
    // A "/" in the name would point into another folder, so it becomes "-"; dots at the start are
    // dropped, and a name with nothing left after trimming falls back to "Untitled".
    QTest::newRow("folder separator") << "TIFF/EP" << "TIFF-EP.grammar";
    QTest::newRow("leading dots") << "..hidden" << "hidden.grammar";
    QTest::newRow("only blanks") << "   " << "Untitled.grammar";
}

// Only the proposed file name is of interest. It is read from the recorded save question, after
// which the test checks that the cancelled dialog still ends the save.
void GrammarDocumentTest::saveAsProposesTheGrammarsName()
{
    QFETCH(QString, name);
    QFETCH(QString, proposed);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = GrammarWindow::showNew();
    if (!name.isNull())
        QCOMPARE(test::setHeaderText(w->hGrammar(), &GrammarSetName, name), RC(RC_SUCCESS));
    // The dialog is cancelled: nothing is written, and the Save As ends as
    // a failed write does.
    QSignalSpy ended(w->document(), &GrammarDocument::writeEnded);
    // True means that the save was started, not that anything was written. The outcome comes later
    // through writeEnded, here with false because no answer was queued for the dialog.
    QVERIFY(w->document()->saveAs());
    QCOMPARE(prompts->saveQuestions.size(), 1);
    QCOMPARE(prompts->saveQuestions.first().suggestedName, proposed);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().toBool(), false);
}

void GrammarDocumentTest::saveAsAsksWithoutWaiting_data()
{
    QTest::addColumn<bool>("viaClose"); // Save answered to the close question
    QTest::addColumn<bool>("chosen");   // else the save dialog is cancelled
    QTest::newRow("Save As, a file chosen") << false << true;
    QTest::newRow("Save As, cancelled") << false << false;
    QTest::newRow("close, Save, a file chosen") << true << true;
    QTest::newRow("close, Save, cancelled") << true << false;
}

// The place of an untitled grammar is chosen while the window's thread
// goes on; the answer then writes, or ends the save as failed, and a close
// that asked for the save closes or stays open after it.
void GrammarDocumentTest::saveAsAsksWithoutWaiting()
{
    QFETCH(bool, viaClose);
    QFETCH(bool, chosen);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    QPointer<GrammarWindow> w = GrammarWindow::showNew();
    QPointer<GrammarDocument> doc = w->document();
    w->structureActions()->addStructure()->trigger();
    QVERIFY(doc->isModified());
    const QString path = dir.filePath(QStringLiteral("later.grammar"));
    // Without a queued answer the save dialog counts as cancelled, so the rows differ only in
    // whether this URL is there.
    if (chosen)
        prompts->saveAnswers << QUrl::fromLocalFile(path);
    prompts->alertAnswers << 0; // Save, when the close asks
    // From here on answers are kept back until answerPending() delivers one, so the test can look
    // at the state while a question is still open.
    prompts->holdAnswers = true;
    QSignalSpy ended(doc.data(), &GrammarDocument::writeEnded);
    // close() is refused because its question has no answer yet. Delivering the held "Save" brings
    // up the save dialog, so both branches go on from the same point: one save question asked and
    // one answer outstanding.
    if (viaClose) {
        QVERIFY(!w->close());
        QCOMPARE(prompts->alerts.last().objectName, QStringLiteral("SaveChangesQuestion"));
        QVERIFY(prompts->answerPending());
    } else {
        QVERIFY(doc->saveAs());
    }
    // The call came back with the save dialog up, and the event loop turns.
    QCOMPARE(prompts->saveQuestions.size(), 1);
    QCOMPARE(prompts->pending.size(), 1);
    bool turned = false;
    // A zero timer fires only when the event loop runs. Its firing while the dialog is unanswered,
    // with no writeEnded recorded, shows that the save does not block the thread.
    QTimer::singleShot(0, doc.data(), [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    QVERIFY(ended.isEmpty());
    QVERIFY(w->isVisible());
    // This delivers the save dialog's answer; the write, or the failure that a cancelled dialog
    // counts as, follows from it.
    QVERIFY(prompts->answerPending());
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().toBool(), chosen);
    QCOMPARE(QFileInfo::exists(path), chosen);
    // A close that asked for the save completes once the file is written and takes window and
    // document with it, so nothing below may touch them in that row.
    if (viaClose && chosen) {
        QTRY_VERIFY(w.isNull());
        return;
    }
    // In the other rows the window survives. After a cancelled dialog the close is given up too,
    // and the edit is still there to save, with the title unchanged.
    QTRY_VERIFY(!doc->isClosePending());
    QVERIFY(w->isVisible());
    QCOMPARE(doc->isModified(), !chosen);
    QCOMPARE(w->windowTitle(), chosen ? QStringLiteral("later.grammar[*]") : QStringLiteral("Untitled[*]"));
}

void GrammarDocumentTest::namedAfterAnExtension_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("uti");
    QTest::addColumn<QString>("storedExtension");
    // A grammar stores either a type or an extension. For png the type "public.png" is kept and
    // the extension stays empty; for xyz, which has no usable type, the extension is kept and the
    // type stays empty.
    QTest::newRow("known type") << "png" << "public.png" << "PNG grammar" << "Grammar for PNG files" << "PNG file"
                                << "public.png" << "";
    QTest::newRow("unknown extension") << "xyz" << "" << "XYZ grammar" << "Grammar for XYZ files" << "XYZ file"
                                       << "" << "xyz";
    // A binary document's type is "public.data" when the table does not
    // know its extension: never a grammar's type.
    QTest::newRow("data type") << "xyz" << "public.data" << "XYZ grammar" << "Grammar for XYZ files" << "XYZ file"
                               << "" << "xyz";
    // Identifiers that start with "dyn." are generated for extensions without a declared type.
    // They say no more than the extension itself, so the expected result is the same as with no
    // type at all.
    QTest::newRow("dynamic type") << "xyz" << "dyn.ah62d4rv4ge81e" << "XYZ grammar" << "Grammar for XYZ files"
                                  << "XYZ file" << "" << "xyz";
}

// The five header values are compared with the columns of the current row; QTEST looks each one up
// by the name given as its second argument.
void GrammarDocumentTest::namedAfterAnExtension()
{
    QFETCH(QString, extension);
    QFETCH(QString, fileType);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = GrammarWindow::showNew(extension, fileType);
    HGRAMMAR h = w->hGrammar();
    QTEST(test::headerText(h, &GrammarQueryName), "name");
    QTEST(test::headerText(h, &GrammarQueryDescription), "description");
    QTEST(test::startStructureName(h), "start");
    QTEST(test::headerText(h, &GrammarQueryUTI), "uti");
    QTEST(test::headerText(h, &GrammarQueryFileExtension), "storedExtension");
    // No information sheet for a grammar made for a file.
    QVERIFY(!w->document()->isNewDocument());
    QVERIFY(!w->document()->isModified());
}

void GrammarDocumentTest::badFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    // The empty file has a code and a sentence of its own. The other rows share one code and leave
    // reason empty, which skips the check of the sentence's wording.
    QTest::newRow("empty") << QByteArray() << 79 << "The file is empty.";
    // The first 120 bytes end right after fileextension="abc", just before the ">" of the grammar
    // tag, so the text stops inside a start tag.
    QTest::newRow("truncated") << grammarText("0.1.0").left(120) << -4 << "";
    // The length is given because the content begins with a zero byte: without it QByteArray would
    // stop there and this row would repeat the empty one. Three control bytes and the seven
    // letters of "garbage" make 10.
    QTest::newRow("not xml") << QByteArray("\x00\x01\x02garbage", 10) << -4 << "";
    // An entity that expands without end must not hang or eat the memory.
    QTest::newRow("hostile entities")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;"
                      "&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;"
                      "&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;"
                      "&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;"
                      "\">]><zelm><grammar name=\"&h;\"/></zelm>")
        << -4 << "";
}

// Each file is read twice: first the way a user opens it, to check that no window or list entry
// remains and that one alert names the file, then by a document without a window, which can still
// be asked for the code afterwards.
void GrammarDocumentTest::badFilesAreRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(QString, reason);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("bad.grammar"), content);
    QVERIFY(openAndWait(path) == nullptr);
    QCOMPARE(GrammarWindow::windows().size(), 0);
    QCOMPARE(openedGrammars().count(), 0);
    QCOMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts.first().title, QStringLiteral("Grammar couldn't be read"));
    QVERIFY(prompts->alerts.first().informativeText.startsWith(path + QStringLiteral(": ")));
    if (!reason.isEmpty())
        QVERIFY(prompts->alerts.first().informativeText.endsWith(reason));
    // The reading document itself says which code it was.
    GrammarDocument doc;
    QSignalSpy ended(&doc, &GrammarDocument::readFinished);
    // Starting the read succeeds even for a bad file; the refusal arrives with readFinished, which
    // is why the spy is set up first.
    QVERIFY(doc.readFromUrl(QUrl::fromLocalFile(path)));
    QVERIFY(ended.wait(5000));
    QCOMPARE(ended.first().first().toBool(), false);
    QCOMPARE(doc.lastReadProblem().code, code);
    QVERIFY(doc.hadErrorWhileReading());
    QVERIFY(doc.hGrammar() == nullptr);
    // The file is as it was.
    QCOMPARE(readFile(path), content);
}

void GrammarDocumentTest::newerVersionAsks_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("asks");
    QTest::newRow("newer") << QByteArray("9.0") << true;
    QTest::newRow("equal") << QByteArray("0.1.0") << false;
    QTest::newRow("older") << QByteArray("0.0.9") << false;
    // An empty version attribute counts as no version and raises no question.
    QTest::newRow("none") << QByteArray("") << false;
}

void GrammarDocumentTest::newerVersionAsks()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, asks);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("v.grammar"), grammarText(version));
    GrammarWindow *w = openAndWait(path);
    QVERIFY(w != nullptr);
    QCOMPARE(w->document()->versionRead(), QString::fromLatin1(version));
    // The question may come after the window is shown. Letting pending events run first gives it
    // time to appear, without which the rows that expect no alert would prove little.
    test::drainDeferredDeletes();
    QCoreApplication::processEvents();
    if (!asks) {
        QVERIFY(prompts->alerts.isEmpty());
        return;
    }
    QCOMPARE(prompts->alerts.size(), 1);
    const Alert &alert = prompts->alerts.first();
    QCOMPARE(alert.title, QStringLiteral("Version mismatch"));
    QCOMPARE(alert.informativeText,
             QStringLiteral("The opened grammar was created with version 9.0, you run version %1")
                 .arg(QCoreApplication::applicationVersion()));
    QCOMPARE(alert.buttons, (QStringList{QStringLiteral("Check for new version"), QStringLiteral("Ignore"),
                                         QStringLiteral("Go to Download Page")}));
    // The grammar is open whatever the answer.
    QCOMPARE(openedGrammars().count(), 1);
    QVERIFY(w->isVisible());
}

// Two reverts follow each other: the first finds a good file and swaps the grammar, the second
// finds a broken one and must change nothing in memory. The failed read then also blocks saving,
// so the document cannot overwrite a file it was unable to read.
void GrammarDocumentTest::failedRevertKeepsTheGrammarAndTheFile()
{
    OpenedGrammarFile opened("a.grammar");
    GrammarWindow *w = opened.window;
    QVERIFY(w != nullptr);
    GrammarDocument *doc = w->document();
    HGRAMMAR before = doc->hGrammar();
    // A good revert replaces the grammar with the file's.
    writeFile(opened.dir, QStringLiteral("a.grammar"), grammarText("0.1.0", "Beta"));
    QSignalSpy ended(doc, &GrammarDocument::readFinished);
    QVERIFY(doc->revert());
    QVERIFY(ended.wait(5000));
    // The result is taken out of the spy, not just read, as the same spy serves the second revert
    // and first() would still give the old result.
    QVERIFY(ended.takeFirst().first().toBool());
    QCOMPARE(test::headerText(doc->hGrammar(), &GrammarQueryName), QStringLiteral("Beta"));
    // The new grammar takes the old one's place in the list of opened grammars: still one entry,
    // now with the document's current handle. A stale entry would offer binary documents a grammar
    // that was replaced.
    QCOMPARE(openedGrammars().count(), 1);
    QCOMPARE(openedGrammars().grammarAt(0), doc->hGrammar());
    QCOMPARE(w->outline()->model()->rowCount(), 1);
    Q_UNUSED(before);
    // Another program leaves the file broken: the revert fails, the grammar
    // read before stays, and no save touches the file any more.
    const QByteArray broken = grammarText("0.1.0").left(90);
    writeFile(opened.dir, QStringLiteral("a.grammar"), broken);
    HGRAMMAR kept = doc->hGrammar();
    QVERIFY(doc->revert());
    QVERIFY(ended.wait(5000));
    QVERIFY(!ended.takeFirst().first().toBool());
    // Comparing handles shows that the very same grammar stays, not an equal one read again.
    QCOMPARE(doc->hGrammar(), kept);
    QCOMPARE(test::headerText(kept, &GrammarQueryName), QStringLiteral("Beta"));
    QVERIFY(doc->hadErrorWhileReading());
    QCOMPARE(opened.prompts->alerts.size(), 1);
    // The alert of the failed revert is cleared so that the count below covers the refused save
    // alone.
    opened.prompts->alerts.clear();
    // save() returns false at once here: the save is refused before any write begins, so there is
    // no writeEnded to wait for.
    QVERIFY(!doc->save());
    QCOMPARE(opened.prompts->alerts.size(), 1);
    QCOMPARE(opened.prompts->alerts.first().title, QStringLiteral("Grammar document couldn't be written"));
    QCOMPARE(readFile(opened.path), broken);
}

void GrammarDocumentTest::revertAsksFirst_data()
{
    QTest::addColumn<int>("answer"); // -1: dismissed (Escape)
    // The numbers are positions in the list of buttons: 0 is "Revert" and 1 is "Cancel", which
    // matches cancelButton below. -1 must act like "Cancel".
    QTest::newRow("Revert") << 0;
    QTest::newRow("Cancel") << 1;
    QTest::newRow("dismissed") << -1;
}

// File > Revert to Saved asks before it throws the edits away; only
// "Revert" reads the file again.
void GrammarDocumentTest::revertAsksFirst()
{
    QFETCH(int, answer);
    OpenedGrammarFile opened("a.grammar");
    GrammarWindow *w = opened.window;
    QVERIFY(w != nullptr);
    GrammarDocument *doc = w->document();
    HGRAMMAR edited = doc->hGrammar();
    QCOMPARE(test::setHeaderText(edited, &GrammarSetName, QStringLiteral("Edited")), RC(RC_SUCCESS));
    doc->markModified();
    QVERIFY(w->fileActions()->revert()->isEnabled());
    opened.prompts->alertAnswers = {answer};
    QSignalSpy read(doc, &GrammarDocument::readFinished);

    w->fileActions()->revert()->trigger();
    QCOMPARE(opened.prompts->alerts.size(), 1);
    // The reference points into the list of recorded alerts, so it is good only as long as no
    // further alert is added.
    const Alert &question = opened.prompts->alerts.first();
    QCOMPARE(question.objectName, QStringLiteral("RevertQuestion"));
    QCOMPARE(question.title, QStringLiteral("Revert to the saved version?"));
    QCOMPARE(question.buttons, (QStringList{QStringLiteral("Revert"), QStringLiteral("Cancel")}));
    QCOMPARE(question.cancelButton, 1);
    if (answer == 0) {
        QVERIFY(read.wait(5000));
        QVERIFY(read.first().first().toBool());
        QCOMPARE(test::headerText(doc->hGrammar(), &GrammarQueryName), QStringLiteral("Alpha"));
        QVERIFY(!doc->isModified());
    } else {
        // A read that was wrongly started would end later, through the event loop. The wait gives
        // it time to show up in the spy before its absence is checked.
        QTest::qWait(50);
        QCOMPARE(read.size(), 0);
        QCOMPARE(doc->hGrammar(), edited);
        QCOMPARE(test::headerText(doc->hGrammar(), &GrammarQueryName), QStringLiteral("Edited"));
        QVERIFY(doc->isModified());
    }
    QCOMPARE(opened.prompts->alerts.size(), 1);
    // In every row the file keeps its first content: reverting reads it and cancelling leaves it
    // alone, and neither writes the edited name.
    QCOMPARE(readFile(opened.path), grammarText("0.1.0"));
}

// Follows one grammar from creation through an edit and its first save to reading it back, so that
// what is kept on disk is checked both as text and through the core.
void GrammarDocumentTest::savesByIdentifierWithTheVersion()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    GrammarWindow *w = GrammarWindow::showNew(QStringLiteral("png"), QStringLiteral("public.png"));
    GrammarDocument *doc = w->document();
    w->structureActions()->addStructure()->trigger();
    QVERIFY(doc->isModified());
    QCOMPARE(w->windowTitle(), QStringLiteral("Untitled[*]"));
    QVERIFY(w->isWindowModified());
    // Save of an untitled grammar is Save As.
    const QString path = dir.filePath(QStringLiteral("made.grammar"));
    // The answer must be queued before Save is triggered, as an untitled document asks for a place
    // straight away.
    prompts->saveAnswers << QUrl::fromLocalFile(path);
    QSignalSpy written(doc, &GrammarDocument::writeEnded);
    w->fileActions()->save()->trigger();
    QVERIFY(written.wait(5000));
    QVERIFY(written.first().first().toBool());
    QVERIFY(!doc->isModified());
    QCOMPARE(w->windowTitle(), QStringLiteral("made.grammar[*]"));
    // Once saved, the list of opened grammars knows the file's path as well, not only the handle.
    QCOMPARE(openedGrammars().pathOf(doc->hGrammar()), path);
    const QByteArray saved = readFile(path);
    // The version written is the running program's own, the value a later read compares to decide
    // whether to ask about a newer one.
    QVERIFY(saved.contains("<zelm version=\"" + QCoreApplication::applicationVersion().toLatin1() + "\""));
    // The start structure is referred to by its identifier and not by its name, so renaming a
    // structure cannot break the reference.
    QVERIFY(saved.contains("start=\"id:"));
    QVERIFY(saved.contains("uti=\"public.png\""));
    // Reading it back gives the same structures.
    GrammarDocument again;
    QSignalSpy ended(&again, &GrammarDocument::readFinished);
    QVERIFY(again.readFromUrl(QUrl::fromLocalFile(path)));
    QVERIFY(ended.wait(5000));
    QVERIFY(ended.first().first().toBool());
    // Two structures: "PNG file", which came with the new grammar, and the one added above. The
    // start is still "PNG file", so the identifier led back to the right one.
    QCOMPARE(structureCount(again.hGrammar()), 2);
    QCOMPARE(test::startStructureName(again.hGrammar()), QStringLiteral("PNG file"));
    // This document has no window, and the clean-up after each test closes windows only, so its
    // grammar has to be given back here.
    again.close();
}

// Asks the close question twice on the same edited window, first cancelled and then answered with
// Don't Save, and follows the grammar out of both places that know it: the list of opened grammars
// and the manager's registry.
void GrammarDocumentTest::closeQuestionAndClosing()
{
    OpenedGrammarFile opened("c.grammar");
    QPointer<GrammarWindow> w = opened.window;
    QVERIFY(w);
    HGRAMMAR h = w->hGrammar();
    HGRAMMARMANAGER manager = window::DocumentList::shared().services().grammarManager;
    int registered = 0;
    // The registry may hold grammars besides this one, so the count is taken now and later
    // compared as one less, not with a fixed number.
    GrammarManagerQueryGrammarCount(manager, &registered);
    w->structureActions()->addStructure()->trigger();
    // Cancel keeps the window and the edit.
    opened.prompts->alertAnswers << 2;
    QVERIFY(!w->close());
    QCOMPARE(opened.prompts->alerts.last().objectName, QStringLiteral("SaveChangesQuestion"));
    // The cancelled close must be withdrawn completely, or the second close below would meet one
    // that is still pending.
    QTRY_VERIFY(!w->document()->isClosePending());
    QVERIFY(w->isVisible());
    QCOMPARE(structureCount(h), 2);
    // Don't Save closes it: the grammar leaves the list and the registry,
    // and the file is as it was.
    opened.prompts->alertAnswers << 1;
    w->close();
    QTRY_VERIFY(w.isNull());
    QCOMPARE(openedGrammars().count(), 0);
    int after = 0;
    GrammarManagerQueryGrammarCount(manager, &after);
    QCOMPARE(after, registered - 1);
    QCOMPARE(readFile(opened.path), grammarText("0.1.0"));
}

// The change is made through the core's own function and not through an action of the window, so
// the document has to learn of it from the grammar itself.
void GrammarDocumentTest::everyChangeMarksTheDocument()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = GrammarWindow::showNew();
    HGRAMMAR h = w->hGrammar();
    QVERIFY(!w->document()->isModified());
    HSTRUCTURE start = nullptr;
    QCOMPARE(GrammarQueryStartNode(h, &start), RC(RC_SUCCESS));
    // A colour change is a change too.
    const RGB_COLOR red{1.0f, 0.0f, 0.0f};
    QCOMPARE(StructureSetFillColor(start, &red), RC(RC_SUCCESS));
    QVERIFY(w->document()->isModified());
    QVERIFY(w->isWindowModified());
}

// Shows that an announcement from the grammar reaches the outline, the inspector and the modified
// mark together. Nothing is really inserted: the element announced is one the fixture already has.
void GrammarDocumentTest::insertedElementIsSelected()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(test::fixturePath("grammars/outline/outline.grammar"));
    QVERIFY(w != nullptr);
    HGRAMMAR h = w->hGrammar();
    HSTRUCTURE second = nullptr;
    QCOMPARE(GrammarQueryNodeByIndex(h, 1, &second), RC(RC_SUCCESS));
    HSTRUCTUREELEMENT element = nullptr;
    QCOMPARE(StructureQueryElementByIndex(second, 0, &element), RC(RC_SUCCESS));
    // What a hex view's insert announces once the element is in place.
    QCOMPARE(GrammarNotifyInsertedElement(h, element), RC(RC_SUCCESS));
    const QModelIndexList rows = w->outline()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    // Structure index 1 and element index 0 from the queries above give the outline path {1, 0},
    // so the selected row must be exactly that element.
    QCOMPARE(rows.first(), w->outlineModel()->indexAt({1, 0}));
    QCOMPARE(w->inspectorPanes()->node(), w->outlineModel()->nodeAt(rows.first()));
    QVERIFY(w->document()->isModified());
    test::screenshot(w, QStringLiteral("grammar-document-inserted-element"));
}

// A binary document has no direct access to grammar windows. It goes through the list of opened
// grammars, which hands back the handle of the grammar whose window was created.
void GrammarDocumentTest::createGrammarFromABinaryDocument()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    // This gives the list its way of creating grammar documents, so it has to come before the call
    // that uses it.
    DocumentList::installActions(openedGrammars());
    QVERIFY(openedGrammars().canCreateGrammarDocuments());
    HGRAMMAR h = openedGrammars().createGrammarDocument(QStringLiteral("png"), QStringLiteral("public.data"));
    QVERIFY(h != nullptr);
    QCOMPARE(GrammarWindow::windows().size(), 1);
    QCOMPARE(GrammarWindow::windows().first()->hGrammar(), h);
    QCOMPARE(test::headerText(h, &GrammarQueryName), QStringLiteral("PNG grammar"));
    // The table knows png: the grammar gets its type, never "public.data".
    QCOMPARE(test::headerText(h, &GrammarQueryUTI), QStringLiteral("public.png"));
    QCOMPARE(openedGrammars().grammarAt(0), h);
}

namespace {
// What happens to grammar windows, in order: shown, raised, activated.
class FrontEvents : public QObject {
public:
    QList<QEvent::Type> seen;
    // Installed on the application object, the filter sees the events of every object, so the cast
    // keeps only those meant for a grammar window. Returning false lets each event go on to its
    // receiver.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::ZOrderChange || type == QEvent::WindowActivate) &&
            qobject_cast<GrammarWindow *>(watched) != nullptr)
            seen << type;
        return false;
    }
};
} // namespace

// "Create grammar..." of a file's window: the new grammar's window comes
// to the front, active, and is raised again once it is active, so that a
// window manager that stacked it under the file's window when it mapped it
// has it on top in the end.
void GrammarDocumentTest::aCreatedGrammarWindowComesToTheFront()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    DocumentList::installActions(openedGrammars());
    QTemporaryDir dir;
    test::OpenWindow open(test::writeFile(dir, QStringLiteral("picture.png"), QByteArray(64, 'P')));
    QVERIFY(open.window != nullptr);
    // The file's window is made active first, so that the new window has to take the front from it
    // and is not active merely for being the only one.
    open.window->activateWindow();
    // Generous bounds: a loaded machine (a sanitizer build) is slow to deliver
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(open.window, 20000));
    FrontEvents events;
    // The filter goes in before the grammar is created, as Show and the first activation would
    // otherwise be missed. The guard takes it out again even when a check returns early.
    qApp->installEventFilter(&events);
    auto stopWatching = qScopeGuard([&] { qApp->removeEventFilter(&events); });

    open.doc->createGrammar();
    QCOMPARE(GrammarWindow::windows().size(), 1);
    GrammarWindow *created = GrammarWindow::windows().first();
    QVERIFY(QTest::qWaitForWindowActive(created, 20000));
    QCOMPARE(QApplication::activeWindow(), created);
    QVERIFY(open.window->isVisible());
    const qsizetype activated = events.seen.indexOf(QEvent::WindowActivate);
    // indexOf gives -1 for an event that was not seen, so a missing activation fails here too: -1
    // is never greater than another index or -1.
    QVERIFY(activated > events.seen.indexOf(QEvent::Show));
    // The last raise is compared with the first activation, since an earlier raise on showing the
    // window does not count. The check is repeated because the second raise may come only after
    // the window has become active.
    QTRY_VERIFY_WITH_TIMEOUT(events.seen.lastIndexOf(QEvent::ZOrderChange) > activated, 20000);
    test::screenshot(created, QStringLiteral("created-grammar-in-front"));
}

void GrammarDocumentTest::editsWhileSavingAreNotSaved_data()
{
    // An edit made after Save started, before the write ended; the file
    // holds the grammar as it was when Save was chosen.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("structures"); // in the grammar afterwards
    QTest::addColumn<QString>("name");   // the grammar's name afterwards
    QTest::newRow("none") << QString() << 1 << QStringLiteral("Alpha");
    QTest::newRow("structure added") << QStringLiteral("structure") << 2 << QStringLiteral("Alpha");
    QTest::newRow("renamed") << QStringLiteral("name") << 1 << QStringLiteral("Beta");
}

// The edit is made right after saveToUrl() returns, with no turn of the event loop in between, so
// it falls between the start of the save and writeEnded. The file must show the state before it,
// the grammar in memory the state after it.
void GrammarDocumentTest::editsWhileSavingAreNotSaved()
{
    QFETCH(QString, edit);
    QFETCH(int, structures);
    QFETCH(QString, name);
    OpenedGrammarFile opened("s.grammar");
    QPointer<GrammarWindow> w = opened.window;
    QVERIFY(w);
    GrammarDocument *doc = w->document();
    HGRAMMAR h = doc->hGrammar();
    const QString copy = opened.dir.filePath(QStringLiteral("copy.grammar"));
    QSignalSpy written(doc, &GrammarDocument::writeEnded);
    QVERIFY(doc->saveToUrl(QUrl::fromLocalFile(copy)));
    if (edit == QLatin1String("structure"))
        w->structureActions()->addStructure()->trigger();
    else if (edit == QLatin1String("name"))
        QVERIFY(GrammarSetName(h, StringBridge::stringHandle(QStringLiteral("Beta")).get()) == RC_SUCCESS);
    QVERIFY(written.wait(5000));
    QVERIFY(written.first().first().toBool());
    QCOMPARE(structureCount(h), structures);
    QCOMPARE(test::headerText(h, &GrammarQueryName), name);
    // What was not written stays a change to save.
    QCOMPARE(doc->isModified(), !edit.isEmpty());
    QCOMPARE(w->isWindowModified(), !edit.isEmpty());
    const QByteArray saved = readFile(copy);
    QVERIFY(saved.contains("name=\"Alpha\""));
    QVERIFY(!saved.contains("Beta"));
    // The space after the word makes this count opening tags only; "</structure>" does not match.
    QCOMPARE(saved.count("<structure "), 1);
}

// A grammar large enough to leave the window in many pieces while the file
// queue writes them: the file holds exactly what the core writes.
void GrammarDocumentTest::savedBytesAreTheCoreWritesBytes()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    GrammarWindow *w = GrammarWindow::showNew();
    HGRAMMAR h = w->hGrammar();
    // 200 structures with 25 numbers each give 5,000 elements, enough to take the file past the
    // size checked below.
    for (int s = 0; s < 200; ++s) {
        HSTRUCTURE structure = nullptr;
        QCOMPARE(StructureCreate(&structure, h), RC(RC_SUCCESS));
        Ref<HSTRING> name = StringBridge::stringHandle(QStringLiteral("structure %1").arg(s));
        QCOMPARE(StructureSetName(structure, name.get()), RC(RC_SUCCESS));
        for (int e = 0; e < 25; ++e) {
            int index = 0;
            QCOMPARE(StructureAppendElementOfType(structure, ELEMENT_NUMBER, "field", &index), RC(RC_SUCCESS));
        }
        QCOMPARE(GrammarAddNode(h, structure), RC(RC_SUCCESS));
        // The handle made in this round is given back only after the grammar has been given the
        // structure; the other way round, GrammarAddNode would be called with a handle already
        // released.
        StructureDestroy(structure);
    }
    const QString saved = dir.filePath(QStringLiteral("saved.grammar"));
    QSignalSpy written(w->document(), &GrammarDocument::writeEnded);
    QVERIFY(w->document()->saveToUrl(QUrl::fromLocalFile(saved)));
    QVERIFY(written.wait(10000));
    QVERIFY(written.first().first().toBool());
    const QString direct = dir.filePath(QStringLiteral("direct.grammar"));
    const QByteArray version = QCoreApplication::applicationVersion().toLatin1();
    // The same version text goes into this file as into the saved one, as it is part of the
    // content and a different one would make the two differ.
    QCOMPARE(GrammarWriteToFile(h, version.constData(), StringBridge::stringHandle(direct).get(), TRUE),
             RC(RC_SUCCESS));
    const QByteArray bytes = readFile(saved);
    // 4 * 65536 is 262,144 bytes. A smaller file might be written in one go, and equal bytes would
    // then say nothing about putting many pieces together in order.
    QVERIFY2(bytes.size() > 4 * 65536, qPrintable(QString::number(bytes.size())));
    QVERIFY(bytes == readFile(direct));
}

void GrammarDocumentTest::aFailedSaveLeavesTheFileAsItWas_data()
{
    QTest::addColumn<SaveStep>("failing");
    QTest::newRow("no temporary file") << SaveStep::CreateTemporary;
    QTest::newRow("write") << SaveStep::Write;
    QTest::newRow("flush to disk") << SaveStep::Sync;
    QTest::newRow("rename") << SaveStep::Rename;
}

// A save that fails at any step leaves the file and its folder as they
// were, says so, and keeps the change to save; the next save writes it.
void GrammarDocumentTest::aFailedSaveLeavesTheFileAsItWas()
{
    QFETCH(SaveStep, failing);
    OpenedGrammarFile opened("f.grammar");
    QPointer<GrammarWindow> w = opened.window;
    QVERIFY(w);
    GrammarDocument *doc = w->document();
    w->structureActions()->addStructure()->trigger();
    QVERIFY(doc->isModified());
    // The list of entries is compared after the failure, which shows that no temporary file stays
    // behind, whichever step failed.
    const QStringList before = test::folderEntries(opened.dir.path());
    QSignalSpy written(doc, &GrammarDocument::writeEnded);
    {
        // The hook is asked at each step and makes the save fail where it returns true. It must
        // stay in place until writeEnded, because the steps run after save() has returned, and be
        // gone before the second save, which is what the block is for.
        setSaveFaultHookForTesting([failing](SaveStep step) { return step == failing; });
        const auto unhook = qScopeGuard([] { setSaveFaultHookForTesting({}); });
        QVERIFY(doc->save());
        QVERIFY(written.wait(5000));
    }
    QVERIFY(!written.first().first().toBool());
    QCOMPARE(readFile(opened.path), grammarText("0.1.0"));
    QCOMPARE(test::folderEntries(opened.dir.path()), before);
    QVERIFY(doc->isModified());
    QCOMPARE(opened.prompts->alerts.size(), 1);
    QCOMPARE(opened.prompts->alerts.first().title, QStringLiteral("Grammar document couldn't be written"));
    QVERIFY(doc->save());
    QVERIFY(written.wait(5000));
    // The spy now holds both results, the failed save first, so the second is read with last().
    QVERIFY(written.last().first().toBool());
    QVERIFY(!doc->isModified());
    // "Main" from the original file and the structure added before the failed save: the edit
    // survived the failure and was written by the next save.
    QCOMPARE(readFile(opened.path).count("<structure "), 2);
}

void GrammarDocumentTest::closeWaitsForTheRunningSave_data()
{
    QTest::addColumn<bool>("editBefore"); // a structure added before Save
    QTest::addColumn<bool>("editDuring"); // and one while the file is written
    QTest::newRow("unchanged") << false << false;
    QTest::newRow("saving its changes") << true << false;
    QTest::newRow("changed while saving") << true << true;
}

// A window closed (or the program quitting) while the document's file is
// written: the close waits for the write's end, which the document hears
// of, and then goes on, asking only about changes the save did not take.
// The file holds the save, never a write that ended after the document.
void GrammarDocumentTest::closeWaitsForTheRunningSave()
{
    QFETCH(bool, editBefore);
    QFETCH(bool, editDuring);
    OpenedGrammarFile opened("w.grammar");
    QPointer<GrammarWindow> w = opened.window;
    QVERIFY(w);
    QPointer<GrammarDocument> doc = w->document();
    if (editBefore)
        w->structureActions()->addStructure()->trigger();
    // Both spies outlive the document. Their recorded signals can still be read after it is
    // deleted, which the checks at the end depend on.
    QSignalSpy written(doc.data(), &GrammarDocument::writeEnded);
    QSignalSpy closed(doc.data(), &GrammarDocument::closed);
    {
        test::HeldSaves held;
        QVERIFY(doc->save());
        // The write must have reached the point where it is held before the window is closed;
        // otherwise the close might come before the save has properly begun, and the test would
        // check another case.
        QVERIFY(QTest::qWaitFor([&] { return held.reached->load(); }, 5000));
        if (editDuring)
            w->structureActions()->addStructure()->trigger();
        opened.prompts->alertAnswers << 1; // Don't Save, should it be asked
        // The close is refused for now and nothing is asked yet: until the write has ended it is
        // not known which changes are left over.
        QVERIFY(!w->close());
        QVERIFY(doc->isClosePending());
        QVERIFY(w->isVisible());
        QCOMPARE(opened.prompts->alerts.size(), 0);
        QCOMPARE(closed.size(), 0);
        test::screenshot(w, QStringLiteral("grammar-close-waits-%1")
                                .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        // Releasing the write sets off the rest without a further call to close(): the write ends,
        // the pending close goes on, asks if there is a newer edit, and the window is deleted.
        held.release->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 5000);
    }
    QVERIFY(doc.isNull());
    QCOMPARE(written.size(), 1);
    QVERIFY(written.first().first().toBool());
    QCOMPARE(closed.size(), 1);
    QStringList asked;
    for (const Alert &alert : std::as_const(opened.prompts->alerts))
        asked << alert.objectName;
    QCOMPARE(asked, editDuring ? QStringList{QStringLiteral("SaveChangesQuestion")} : QStringList());
    const QByteArray saved = readFile(opened.path);
    // The structure added during the write is never in the file. With both edits the grammar held
    // three at the end while the file has two, "Main" and the one added before Save.
    QCOMPARE(saved.count("<structure "), editBefore ? 2 : 1);
    QVERIFY(saved.contains("name=\"Alpha\""));
    // The grammar is the only file in the folder, so neither the held write nor the close left a
    // temporary one behind.
    QCOMPARE(test::folderEntries(opened.dir.path()), QStringList{QStringLiteral("w.grammar")});
}

void GrammarDocumentTest::readsOfSeveralDocumentsOneClosedEarly_data()
{
    // Which of three documents opened at once closes before its read has
    // ended (-1: none).
    QTest::addColumn<int>("closed");
    QTest::newRow("none") << -1;
    QTest::newRow("first") << 0;
    QTest::newRow("middle") << 1;
    QTest::newRow("last") << 2;
}

// Three reads run at the same time and one window may be closed in the middle of its own. The
// others must still each get the grammar of their own file, and the grammar of the closed one must
// not stay registered.
void GrammarDocumentTest::readsOfSeveralDocumentsOneClosedEarly()
{
    QFETCH(int, closed);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    HGRAMMARMANAGER manager = window::DocumentList::shared().services().grammarManager;
    int registeredBefore = 0;
    GrammarManagerQueryGrammarCount(manager, &registeredBefore);
    const QList<QByteArray> names = {"One", "Two", "Three"};
    QList<QPointer<GrammarWindow>> windows;
    for (const QByteArray &name : names) {
        const QString path = writeFile(dir, QString::fromLatin1(name) + QStringLiteral(".grammar"),
                                       grammarText("0.1.0", name));
        windows << GrammarWindow::open(path);
        QVERIFY(windows.last());
        // No event loop has run since the window was opened, so the end of the read cannot have
        // been delivered yet. This makes sure that the close below really comes early.
        QVERIFY(windows.last()->document()->isBusy());
    }
    // Unlike a running save, a running read does not hold up the close: close() is accepted at
    // once.
    if (closed >= 0)
        QVERIFY(windows[closed]->close());
    const int expected = closed >= 0 ? 2 : 3;
    for (int i = 0; i < names.size(); ++i) {
        if (i == closed)
            continue;
        // The pointer is tested first because a window whose read failed would be gone, and asking
        // it for its visibility would crash the test instead of failing it.
        QTRY_VERIFY_WITH_TIMEOUT(windows[i] && windows[i]->isVisible(), 5000);
        QCOMPARE(test::headerText(windows[i]->hGrammar(), &GrammarQueryName), QString::fromLatin1(names[i]));
        QVERIFY(!windows[i]->document()->isBusy());
    }
    test::drainDeferredDeletes();
    if (closed >= 0)
        QVERIFY(windows[closed].isNull());
    QCOMPARE(openedGrammars().count(), expected);
    // The grammar read for the closed document left the registry with it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The count is taken afresh at each try, as the early closed document's read may end
            // only after its window is gone. With one of three closed, the registry must settle at
            // two more than before.
            int registered = 0;
            GrammarManagerQueryGrammarCount(manager, &registered);
            return registered == registeredBefore + expected;
        }(),
        5000);
    QVERIFY(prompts->alerts.isEmpty());
    // Any window still open will do for the picture: the second when the first was closed,
    // otherwise the first.
    test::screenshot(windows[closed == 0 ? 1 : 0], QStringLiteral("opened-%1").arg(closed));
}

VX_GUI_TEST_MAIN(GrammarDocumentTest)
#include "grammardocument_test.moc"
