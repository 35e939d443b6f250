// Grammar edits while a binary document maps with the grammar: a run maps
// with its own copy of the grammar, so an edit through a node changes the
// grammar on the window's thread at once, also while a run is busy in a
// script, and the document maps again with the changed grammar.  Once a
// run has ended its results show the document's own structures and
// elements.  The tests run under ThreadSanitizer (label "threaded"), which
// reports any read of the grammar on a worker while the window's thread
// changes it.
#include "documentfixture.h"
#include "sessionof.h"

#include "document/referencedocument.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "grammar/elementkindnodes.h"
#include "grammar/structurenode.h"
#include "mapping/mappingsession.h"
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "grammar.h"
#include "results.h"
#include "wykstring.h"
#include "structure.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

using namespace vx;
using namespace vx::test;
using vx::document::ReferenceDocument;
using vx::grammar::StructureElementNode;
using vx::grammar::StructureNode;
using vx::mapping::MappingSession;
using Outcome = MappingSession::Outcome;

namespace {

// One record of a one-byte number after another, to the end of the file:
// a run over a few hundred KiB keeps the worker busy for a while.
const QByteArray kRecords = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n"
                            "<grammar name=\"Records\" start=\"id:1\">\n"
                            "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                            "<structure name=\"Record\" id=\"2\" repeatmin=\"0\" repeatmax=\"unlimited\">\n"
                            "<number name=\"Value\" id=\"3\" type=\"integer\" length=\"1\"/>\n"
                            "</structure>\n</structure>\n</grammar>\n</zelm>\n";

// A script element that notes its start, sleeps in one call and notes its
// end, then a two-byte number and the rest of the file.
QByteArray sleepingGrammar(const QString &dir, int seconds)
{
    const QByteArray d = QFile::encodeName(dir);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n<grammar name=\"Sleeping\" "
           "start=\"id:1\">\n<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
           "<scriptelement name=\"Script\"><script name=\"Script script\" type=\"Element\"><source "
           "language=\"Python\">import time\nopen(r'" +
           d + "/started', 'w').close()\ntime.sleep(" + QByteArray::number(seconds) + ")\nopen(r'" + d +
           "/finished', 'w').close()\n</source></script></scriptelement>\n"
           "<number name=\"A\" id=\"2\" type=\"integer\" length=\"2\"/>\n"
           "<binary name=\"Rest\" id=\"3\"/>\n"
           "</structure>\n</grammar>\n</zelm>\n";
}

} // namespace

class GrammarEditsTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        setUp();
        Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    }
    void cleanup() { tearDown(); }
    void nodeEditsWhileTheDocumentMaps();
    void anEditReturnsWhileARunIsBusyInAScript();
};

void GrammarEditsTest::nodeEditsWhileTheDocumentMaps()
{
    HGRAMMAR hGrammar = readGrammarFile(writeFile(QStringLiteral("records.grammar"), kRecords));
    QVERIFY(hGrammar != nullptr);
    QByteArray bytes(256 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("records.bin"), bytes));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    doc->switchToGrammar(hGrammar, true);
    QVERIFY(session.inProgress());

    HSTRUCTURE hTop = nullptr;
    QCOMPARE(GrammarQueryStartNode(hGrammar, &hTop), RC_SUCCESS);
    QPointer<StructureNode> top = StructureNode::forHandle(hTop);
    QVERIFY(top);
    auto *record = qobject_cast<StructureNode *>(top->objectInChildrenAtIndex(0));
    QVERIFY(record != nullptr);
    auto *value = qobject_cast<grammar::StructureElementNumberNode *>(record->objectInChildrenAtIndex(0));
    QVERIFY(value != nullptr);

    // Edits of every kind of node while runs map: each one stops the run it
    // finds and starts the next.
    int edits = 0;
    for (int round = 0; round < 12; ++round) {
        QTRY_VERIFY_WITH_TIMEOUT(session.inProgress(), 30000);
        value->set(vx::grammar::Prop::Length, round % 2 == 0 ? 2 : 1);
        record->set(vx::grammar::Prop::Description, QStringLiteral("round %1").arg(round));
        value->set(vx::grammar::Prop::DisplayType, round % 2 == 0 ? 3 : 1);
        top->set(vx::grammar::Prop::DefaultEndian, round % 2 == 0 ? 2 : 3);
        value->set(vx::grammar::Prop::Name, QStringLiteral("Value %1").arg(round));
        edits += 5;
        QCoreApplication::processEvents();
    }
    QVERIFY(edits > 0);
    // The last edits are what the last run maps with.
    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 120000);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QCOMPARE(value->name(), QStringLiteral("Value 11"));
    QCOMPARE(value->get(vx::grammar::Prop::Length).toString(), QStringLiteral("1"));
    QCOMPARE(record->description(), QStringLiteral("round 11"));
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 60000);
}

// The run sleeps in its script when the number gets a new length and a new
// name: both edits return before the script wakes.  The sleeping run is
// cancelled and the next one maps with the edited grammar; its results show
// the document's own element, and a later rename maps again.
void GrammarEditsTest::anEditReturnsWhileARunIsBusyInAScript()
{
    const QString started = m_dir->filePath(QStringLiteral("started"));
    const QString finished = m_dir->filePath(QStringLiteral("finished"));
    HGRAMMAR hGrammar =
        readGrammarFile(writeFile(QStringLiteral("sleeping.grammar"), sleepingGrammar(m_dir->path(), 3)));
    QVERIFY(hGrammar != nullptr);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("sleeping.bin"), QByteArray(64, '\x03')));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    doc->switchToGrammar(hGrammar, true);
    const quint64 sleepingRun = session.currentRunId();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 60000);

    HSTRUCTURE hTop = nullptr;
    QCOMPARE(GrammarQueryStartNode(hGrammar, &hTop), RC_SUCCESS);
    QPointer<StructureNode> top = StructureNode::forHandle(hTop);
    QVERIFY(top);
    auto *number = qobject_cast<grammar::StructureElementNumberNode *>(top->objectInChildrenAtIndex(1));
    QVERIFY(number != nullptr);
    QElapsedTimer edit;
    edit.start();
    number->set(vx::grammar::Prop::Length, 1);
    number->set(vx::grammar::Prop::Name, QStringLiteral("B"));
    const qint64 editMs = edit.elapsed();
    // Back while the script still sleeps: nothing waited for the run.
    QVERIFY2(!QFile::exists(finished), qPrintable(QStringLiteral("the edits took %1 ms").arg(editMs)));
    QCOMPARE(number->get(vx::grammar::Prop::Length).toString(), QStringLiteral("1"));
    QCOMPARE(number->name(), QStringLiteral("B"));
    QVERIFY(session.currentRunId() != sleepingRun); // the length asked for a new run
    QVERIFY(session.inProgress());

    QFile::remove(started);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(finished), 60000);
    QFile::remove(finished);
    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 60000);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QVERIFY(QFile::exists(finished)); // the new run ran the script to its end

    // The results point at the document's element, mapped one byte long.
    const QList<HRESULT> mapped = resultsOfElement(session.hResults(), number->elementHandle());
    QCOMPARE(mapped.size(), 1);
    FILEPOS length = 0;
    QCOMPARE(ResultQueryLength(mapped.first(), &length), RC_SUCCESS);
    QCOMPARE(length, FILEPOS(1));
    QCOMPARE(resultName(mapped.first()), QStringLiteral("B"));

    // A new name maps again (expressions may name the element); the new
    // run's results show it.
    const int runs = session.finishedRuns();
    QFile::remove(finished);
    number->set(vx::grammar::Prop::Name, QStringLiteral("C"));
    QVERIFY(session.inProgress());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(finished), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 60000);
    QCOMPARE(session.finishedRuns(), runs + 1);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    const QList<HRESULT> remapped = resultsOfElement(session.hResults(), number->elementHandle());
    QCOMPARE(remapped.size(), 1);
    QCOMPARE(resultName(remapped.first()), QStringLiteral("C"));
    QVERIFY(!m_docs.empty() && m_docs.back()->window() != nullptr);
    test::screenshot(m_docs.back()->window(), QStringLiteral("renamed-after-the-run"));
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 60000);
}

VX_GUI_TEST_MAIN(GrammarEditsTest)
#include "grammaredits_test.moc"
