// Grammar edits while a binary document maps with the grammar: every edit
// through a node first stops the runs that read the grammar and waits for
// them to let go, then changes the grammar on the window's thread, and the
// document maps again with the changed grammar.  The test runs under
// ThreadSanitizer (label "threaded"), which reports any read of the
// grammar on the worker that is not ordered before the edit.
#include "documentfixture.h"

#include "document/referencedocument.h"
#include "grammar/elementkindnodes.h"
#include "grammar/structurenode.h"
#include "mapping/mappingsession.h"
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "grammar.h"
#include "structure.h"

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
    MappingSession &session = *MappingSession::of(*doc);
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
        value->setValue(QStringLiteral("length"), round % 2 == 0 ? 2 : 1);
        record->setValue(QStringLiteral("description"), QStringLiteral("round %1").arg(round));
        value->setValue(QStringLiteral("displayType"), round % 2 == 0 ? 3 : 1);
        top->setValue(QStringLiteral("defaultEndian"), round % 2 == 0 ? 2 : 3);
        value->setValue(QStringLiteral("name"), QStringLiteral("Value %1").arg(round));
        edits += 5;
        QCoreApplication::processEvents();
    }
    QVERIFY(edits > 0);
    // The last edits are what the last run maps with.
    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 120000);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QCOMPARE(value->name(), QStringLiteral("Value 11"));
    QCOMPARE(value->value(QStringLiteral("length")).toString(), QStringLiteral("1"));
    QCOMPARE(record->description(), QStringLiteral("round 11"));
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 60000);
}

VX_GUI_TEST_MAIN(GrammarEditsTest)
#include "grammaredits_test.moc"
