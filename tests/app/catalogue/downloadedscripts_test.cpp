// Scripts of a grammar that arrived by download: its mapping asks before any
// script runs, the answer is kept by the file's content, and a refusal fails
// the mapping with a message while no script runs.  A grammar the user wrote
// or opened from disk is never asked about.  The program's own catalogue,
// real documents and the Lua engine.
#include "guitest.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "messages/logmessage.h"
#include "messages/messagedialogcontroller.h"
#include "platform/scriptpermissions.h"
#include "window/documentcontroller.h"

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

bool logged(const MessageDialogController &messages, const QString &module, const QString &text)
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

} // namespace

class DownloadedScriptsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void firstMappingAsksAndARefusalRunsNothing_data();
    void firstMappingAsksAndARefusalRunsNothing();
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
    std::unique_ptr<DocumentController> shown(DocumentController::openDocument(QUrl::fromLocalFile(data)));
    QVERIFY(shown != nullptr);
    ReferenceDocument *doc = shown->document();
    MappingSession &session = *MappingSession::of(*doc);
    MessageDialogController &messages = *doc->messageDialogController();
    session.setMessageController(&messages);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hGrammar, true);
    QTRY_VERIFY_WITH_TIMEOUT(session.finishedRuns() > before && !session.inProgress(), 30000);
    QCOMPARE(session.lastOutcome(), outcome);

    QCOMPARE(prompts->alerts.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(prompts->alerts[0].title, QString("'records-lua.grammar' runs Lua or Python scripts. Run them?"));
        QCOMPARE(prompts->alerts[0].buttons, (QStringList{"Run", "Cancel"}));
    }
    // The element script of Count logs "count 1" when it runs.
    QCoreApplication::processEvents();
    const bool ran = logged(messages, "TST", "count 1");
    if (outcome == Outcome::Mapped) {
        QVERIFY(ran);
        QVERIFY(session.hResults() != nullptr);
        QCOMPARE(doc->hGrammar(), hGrammar);
    } else {
        QVERIFY(!ran);
        QVERIFY(session.hResults() == nullptr);
        QVERIFY(doc->hGrammar() == nullptr);
        QVERIFY(logged(messages, "STR", "The scripts of 'records-lua.grammar' were not allowed to run"));
    }
    QCOMPARE(scriptpermissions::allowed(hashOf(path)), outcome == Outcome::Mapped && origin != Disk);

    // The answer is kept: the next mapping of the same content does not ask.
    if (outcome == Outcome::Mapped) {
        const int again = session.finishedRuns();
        doc->parse();
        QTRY_VERIFY_WITH_TIMEOUT(session.finishedRuns() > again && !session.inProgress(), 30000);
        QCOMPARE(session.lastOutcome(), Outcome::Mapped);
        QCOMPARE(prompts->alerts.size(), asked ? 1 : 0);
    }
    shown.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

VX_GUI_TEST_MAIN(DownloadedScriptsTest)
#include "downloadedscripts_test.moc"
