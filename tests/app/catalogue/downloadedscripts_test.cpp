// Scripts of a grammar that arrived by download: its mapping asks before any
// script runs, the answer is kept by the file's content, and a refusal fails
// the mapping with a message while no script runs.  A grammar the user wrote
// or opened from disk is never asked about.  A downloaded grammar that one of
// the user's grammars reaches by reference maps nothing and runs no script
// until the user allows it; allowed, the mapping runs again with its
// scripts.  The program's own catalogue, real documents and the Lua and
// Python engines.
#include "guitest.h"
#include "sessionof.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "messages/logmessage.h"
#include "messages/messagelist.h"
#include "platform/scriptpermissions.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace vx;
using vx::document::ReferenceDocument;
using vx::mapping::MappingSession;
using vx::window::DocumentController;
using Outcome = MappingSession::Outcome;

namespace {

enum Origin { Disk, Download, DownloadAllowedBefore, DownloadOfOtherContentAllowedBefore };

QByteArray hashOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? scriptpermissions::contentHash(f) : QByteArray();
}

// The scripted grammar at `path`, with `extra` appended to change its content.
void writeGrammar(const QString &path, const QByteArray &extra)
{
    QFile fixture(QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/scripted/records-lua.grammar"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(fixture.readAll() + extra);
}

bool logged(const MessageList &messages, const QString &module, const QString &text)
{
    for (qsizetype i = 0; i < messages.countOfMessages(); ++i) {
        const LogMessage m = messages.messageAt(i);
        if (m.module == module && m.message.contains(text))
            return true;
    }
    return false;
}

// A file of the scripted records format: "VR", one record of tag 1, the
// identifier 300 as two bytes, and a payload of two bytes.
const QByteArray kRecords("VR\x01\x01\xAC\x02\x02"
                          "ab",
                          9);

// A document window over a file after the first run of a grammar over it
// ended, its runs writing to the document's own message list.
struct MappedDocument {
    std::unique_ptr<DocumentController> shown;
    ReferenceDocument *doc = nullptr;
    MappingSession *session = nullptr;
    MessageList *messages = nullptr;
    int before = 0; // runs finished before the first

    ~MappedDocument()
    {
        shown.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

void openAndMap(const QString &data, HGRAMMAR hGrammar, MappedDocument *out)
{
    out->shown.reset(DocumentController::openDocument(QUrl::fromLocalFile(data)));
    QVERIFY(out->shown != nullptr);
    out->doc = out->shown->document();
    out->session = vx::test::sessionOf(*out->doc);
    out->messages = out->doc->messageList();
    out->before = out->session->finishedRuns();
    out->doc->switchToGrammar(hGrammar, true);
    QTRY_VERIFY_WITH_TIMEOUT(out->session->finishedRuns() > out->before && !out->session->inProgress(), 30000);
}

} // namespace

class DownloadedScriptsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void firstMappingAsksAndARefusalRunsNothing_data();
    void firstMappingAsksAndARefusalRunsNothing();
    void referencedDownloadRunsScriptsOnlyAfterConsent_data();
    void referencedDownloadRunsScriptsOnlyAfterConsent();
};

void DownloadedScriptsTest::cleanup()
{
    catalogue::GrammarManager::shared().openedGrammars().closeAll();
}

void DownloadedScriptsTest::firstMappingAsksAndARefusalRunsNothing_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("written or opened from disk") << int(Disk) << QList<int>{} << false << Outcome::Mapped;
    QTest::newRow("downloaded, allowed") << int(Download) << QList<int>{0} << true << Outcome::Mapped;
    QTest::newRow("downloaded, refused") << int(Download) << QList<int>{1} << true << Outcome::Failed;
    QTest::newRow("downloaded, question dismissed") << int(Download) << QList<int>{-1} << true << Outcome::Failed;
    QTest::newRow("downloaded, this content allowed before")
        << int(DownloadAllowedBefore) << QList<int>{} << false << Outcome::Mapped;
    QTest::newRow("downloaded again with other content")
        << int(DownloadOfOtherContentAllowedBefore) << QList<int>{1} << true << Outcome::Failed;
}

void DownloadedScriptsTest::firstMappingAsksAndARefusalRunsNothing()
{
    QFETCH(int, origin);
    QFETCH(QList<int>, answers);
    QFETCH(bool, asked);
    QFETCH(Outcome, outcome);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    prompts->alertAnswers = answers;
    const QString path = folders.root() + "/records-lua.grammar";
    writeGrammar(path, QByteArray());
    switch (origin) {
    case Disk:
        break;
    case Download:
        scriptpermissions::rememberDownload(path, hashOf(path));
        break;
    case DownloadAllowedBefore:
        scriptpermissions::rememberDownload(path, hashOf(path));
        scriptpermissions::allow(hashOf(path));
        break;
    case DownloadOfOtherContentAllowedBefore: {
        const QString earlier = folders.root() + "/earlier.grammar";
        writeGrammar(earlier, "<!-- earlier -->\n");
        scriptpermissions::allow(hashOf(earlier));
        scriptpermissions::rememberDownload(path, hashOf(path));
        break;
    }
    }
    HGRAMMAR hGrammar = catalogue::GrammarManager::shared().openedGrammars().openGrammarFile(path);
    QVERIFY(hGrammar != nullptr);

    const QString data = folders.root() + "/records.bin";
    {
        QFile f(data);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kRecords);
    }
    MappedDocument mapped;
    openAndMap(data, hGrammar, &mapped);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(mapped.session->lastOutcome(), outcome);

    QCOMPARE(prompts->alerts.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(prompts->alerts[0].title, QString("'records-lua.grammar' runs Lua or Python scripts. Run them?"));
        QCOMPARE(prompts->alerts[0].buttons, (QStringList{"Run", "Cancel"}));
    }
    // The element script of Count logs "count 1" when it runs.
    QCoreApplication::processEvents();
    const bool ran = logged(*mapped.messages, "TST", "count 1");
    if (outcome == Outcome::Mapped) {
        QVERIFY(ran);
        QVERIFY(mapped.session->hResults() != nullptr);
        QCOMPARE(mapped.doc->hGrammar(), hGrammar);
    } else {
        QVERIFY(!ran);
        QVERIFY(mapped.session->hResults() == nullptr);
        QVERIFY(mapped.doc->hGrammar() == nullptr);
        QVERIFY(logged(*mapped.messages, "STR", "The scripts of 'records-lua.grammar' were not allowed to run"));
    }
    QCOMPARE(scriptpermissions::allowed(hashOf(path)), outcome == Outcome::Mapped && origin != Disk);

    // The answer is kept: the next mapping of the same content does not ask.
    if (outcome == Outcome::Mapped) {
        const int again = mapped.session->finishedRuns();
        mapped.doc->parse();
        QTRY_VERIFY_WITH_TIMEOUT(mapped.session->finishedRuns() > again && !mapped.session->inProgress(), 30000);
        QCOMPARE(mapped.session->lastOutcome(), Outcome::Mapped);
        QCOMPARE(prompts->alerts.size(), asked ? 1 : 0);
    }
}

namespace {

QByteArray grammarDocument(const QByteArray &name, const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n<grammar name=\"" + name +
           "\" start=\"id:1\">\n<structure name=\"" + name +
           "\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" + body +
           "</structure>\n</grammar>\n</zelm>\n";
}

void writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

void DownloadedScriptsTest::referencedDownloadRunsScriptsOnlyAfterConsent_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("depth"); // grammar references from the mapped grammar to the downloaded one
    QTest::addColumn<bool>("allow");
    for (const char *language : {"Lua", "Python"}) {
        for (int depth : {1, 2}) {
            for (bool allow : {false, true}) {
                QTest::addRow("%s, depth %d, %s", language, depth, allow ? "allowed" : "refused")
                    << QString::fromLatin1(language) << depth << allow;
            }
        }
    }
}

void DownloadedScriptsTest::referencedDownloadRunsScriptsOnlyAfterConsent()
{
    QFETCH(QString, language);
    QFETCH(int, depth);
    QFETCH(bool, allow);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    prompts->alertAnswers = {allow ? 0 : 1};
    prompts->holdAnswers = true;
    // Each script leaves a file of its own when it runs: the element script
    // of C and the script element S of the downloaded grammar.
    const QString elementMark = folders.root() + "/element-script-ran";
    const QString scriptMark = folders.root() + "/script-element-ran";
    auto mark = [&](const QString &file) {
        return (language == "Lua" ? "local f = io.open('" + file + "', 'a') f:write('ran') f:close()"
                                  : "open('" + file + "', 'a').write('ran')")
            .toUtf8();
    };
    const QByteArray lang = language.toUtf8();
    QString referenced = folders.root() + "/inner.grammar";
    writeFile(referenced, grammarDocument("Inner", "<number name=\"C\" type=\"integer\" length=\"1\"><script name=\"Mark\" "
                                                   "type=\"Element\"><source language=\"" + lang + "\">" +
                                                       mark(elementMark) + "</source></script></number>\n"
                                                       "<scriptelement name=\"S\"><script name=\"S\" type=\"Element\">"
                                                       "<source language=\"" + lang + "\">" + mark(scriptMark) +
                                                       "</source></script></scriptelement>\n"));
    const QByteArray hash = hashOf(referenced);
    scriptpermissions::rememberDownload(referenced, hash);
    // The user's own grammars, written on disk: each maps a byte and hands
    // the rest to the next.
    for (int level = 0; level < depth; ++level) {
        const QString path = folders.root() + QString("/level%1.grammar").arg(level);
        writeFile(path, grammarDocument("Level" + QByteArray::number(level),
                                        "<number name=\"N" + QByteArray::number(level) +
                                            "\" type=\"integer\" length=\"1\"/>\n<grammarref name=\"Ref\" filename=\"" +
                                            referenced.toUtf8() + "\"/>\n"));
        referenced = path;
    }
    HGRAMMAR hGrammar = catalogue::GrammarManager::shared().openedGrammars().openGrammarFile(referenced);
    QVERIFY(hGrammar != nullptr);

    const QString data = folders.root() + "/four.bin";
    writeFile(data, QByteArray("\x01\x02\x03\x04", 4));
    MappedDocument mapped;
    openAndMap(data, hGrammar, &mapped);
    if (QTest::currentTestFailed())
        return;

    // The first run maps the user's grammars without asking, keeps the
    // downloaded one from mapping and asks about it once it is over.
    QTRY_COMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts[0].title, QString("'inner.grammar' runs Lua or Python scripts. Run them?"));
    QCOMPARE(prompts->alerts[0].buttons, (QStringList{"Run", "Cancel"}));
    QCoreApplication::processEvents();
    QVERIFY(logged(*mapped.messages, "MAP", "The scripts of 'inner.grammar' were not allowed to run, so it maps nothing."));
    QVERIFY(!QFile::exists(elementMark));
    QVERIFY(!QFile::exists(scriptMark));
    test::screenshot(mapped.shown->window(), QString("referenced-%1-depth%2-first-run").arg(language).arg(depth));
    QVERIFY(prompts->answerPending());
    QCOMPARE(scriptpermissions::allowed(hash), allow);
    if (allow) {
        // The mapping runs again, now with the downloaded grammar's scripts.
        QTRY_VERIFY_WITH_TIMEOUT(mapped.session->finishedRuns() > mapped.before + 1 && !mapped.session->inProgress(), 30000);
        QCOMPARE(mapped.session->lastOutcome(), Outcome::Mapped);
        QCOMPARE(mapped.doc->hGrammar(), hGrammar);
    } else {
        QTest::qWait(200); // no further run
        QCOMPARE(mapped.session->finishedRuns(), mapped.before + 1);
    }
    QCOMPARE(QFile::exists(elementMark), allow);
    QCOMPARE(QFile::exists(scriptMark), allow);
    QCOMPARE(prompts->alerts.size(), 1);
}

VX_GUI_TEST_MAIN(DownloadedScriptsTest)
#include "downloadedscripts_test.moc"
