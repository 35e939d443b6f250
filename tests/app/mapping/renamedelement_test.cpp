// Renaming an element that an expression names, in the program's own
// application object with real files: the repeat maximum of the records is
// the element "count", so a new name leaves the expression without its
// variable.  The document maps again (automatic parsing on) or offers Parse
// (off); the outline then shows no records and the message names the
// missing variable, and the old name back maps the four records again with
// the message gone.  A renamed structure asks for a new mapping the same
// way.
#include "guitest.h"
#include "sessionof.h"
#include "openwindow.h"
#include "documentfixture.h"
#include "programdocuments.h"

#include <QAction>

#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "mapping/mappingsession.h"
#include "messages/messagelist.h"
#include "platform/settings.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "window/grammarwindow.h"

#include <grammar.h>
#include <results.h>
#include <structure.h>

using namespace vx;
using vx::mapping::MappingSession;
using vx::window::GrammarWindow;
using Outcome = MappingSession::Outcome;

namespace {

using test::hasMessage;
using vx::test::writeFileAt;

// A count byte, as many one-byte records as it says, and the rest.
const QByteArray kCounted = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Counted" start="id:1" fileextension="cnt">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="count" id="2" type="integer" length="1"/>
            <structure name="Record" id="3" repeatmin="0" repeatmax="count">
                <number name="Value" id="4" type="integer" length="1"/>
            </structure>
            <binary name="Rest" id="5"/>
        </structure>
    </grammar>
</zelm>
)";

const QString kMissing = QStringLiteral("Variable 'count' not found");

// The rows of the outline below the file's structure whose names start
// with `prefix`.
int outlineRows(window::DocumentWindow *w, const QString &prefix)
{
    const QAbstractItemModel &model = *w->resultsView()->model();
    // Children hang off the first column.
    const QModelIndex file = test::findResultRow(model, QStringLiteral("File")).siblingAtColumn(0);
    if (!file.isValid())
        return -1;
    int rows = 0;
    for (int r = 0, n = model.rowCount(file); r < n; ++r) {
        if (model.index(r, results::ResultsModel::NameColumn, file).data().toString().startsWith(prefix))
            ++rows;
    }
    return rows;
}

// The window with its outline open, under the data row's name.
void shoot(window::DocumentWindow *w, const QString &name)
{
    w->resultsView()->expandAll();
    QTest::qWait(50);
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    test::screenshot(w, name + QLatin1Char('-') + row);
}

} // namespace

class RenamedElementTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void aRenameMapsAgain_data();
    void aRenameMapsAgain();

private:
    // Maps again as the setting says: waits for the run the rename started,
    // or finds Parse enabled and presses it.
    bool mapAgain(bool automatic, window::DocumentWindow *w, int runsBefore);

    std::unique_ptr<test::ProgramScope> m_program;
    MappingSession *m_session = nullptr;
};

void RenamedElementTest::init()
{
    m_program = std::make_unique<test::ProgramScope>();
    Settings::shared().setValue(QStringLiteral("SuggestGrammars"), false);
}

void RenamedElementTest::cleanup()
{
    m_session = nullptr;
    m_program.reset();
}

bool RenamedElementTest::mapAgain(bool automatic, window::DocumentWindow *w, int runsBefore)
{
    if (!automatic) {
        // Nothing maps by itself; Parse says the grammar changed.
        QCoreApplication::processEvents();
        if (m_session->finishedRuns() != runsBefore || m_session->inProgress()) {
            qWarning("a run started with automatic parsing off");
            return false;
        }
        if (!w->parseToolbarItem()->isEnabled()) {
            qWarning("Parse is not enabled after the rename");
            return false;
        }
        shoot(w, QStringLiteral("renamed-parse-enabled"));
        w->parseToolbarItem()->trigger();
    }
    return QTest::qWaitFor([&] { return m_session->finishedRuns() > runsBefore && !m_session->inProgress(); },
                           20000);
}

void RenamedElementTest::aRenameMapsAgain_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("automatic parsing") << true;
    QTest::newRow("parse by hand") << false;
}

void RenamedElementTest::aRenameMapsAgain()
{
    QFETCH(bool, automatic);
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), automatic);
    const QString grammarPath = writeFileAt(m_program->root() + QStringLiteral("/counted.grammar"), kCounted);
    const QString file = writeFileAt(m_program->root() + QStringLiteral("/data.cnt"),
                                     QByteArray("\x04\x0A\x0B\x0C\x0D\xEE\xEE\xEE", 8));
    QVERIFY(!grammarPath.isEmpty() && !file.isEmpty());
    const test::GrammarAndDocument opened = test::openGrammarAndDocument(grammarPath, file);
    QVERIFY(opened.window != nullptr);
    GrammarWindow *grammarWindow = opened.grammarWindow;
    document::ReferenceDocument *doc = opened.doc;
    window::DocumentWindow *w = opened.window;
    m_session = vx::test::sessionOf(*doc);
    int before = m_session->finishedRuns();
    doc->useGrammar(0);
    QVERIFY(QTest::qWaitFor([&] { return m_session->finishedRuns() > before && !m_session->inProgress(); }, 20000));
    QCOMPARE(m_session->lastOutcome(), Outcome::Mapped);
    HGRAMMAR hGrammar = grammarWindow->hGrammar();
    QCOMPARE(doc->hGrammar(), hGrammar);
    QTRY_COMPARE(outlineRows(w, QStringLiteral("Record")), 4);
    QVERIFY(!hasMessage(doc->messageList(), kMissing));
    QVERIFY(!w->parseToolbarItem()->isEnabled());

    HSTRUCTURE hTop = nullptr;
    QCOMPARE(GrammarQueryStartNode(hGrammar, &hTop), RC_SUCCESS);
    QPointer<grammar::StructureNode> top = grammar::StructureNode::forHandle(hTop);
    QVERIFY(top);
    auto *count = qobject_cast<grammar::StructureElementNode *>(top->objectInChildrenAtIndex(0));
    auto *record = qobject_cast<grammar::StructureNode *>(top->objectInChildrenAtIndex(1));
    QVERIFY(count != nullptr && record != nullptr);
    QCOMPARE(count->name(), QStringLiteral("count"));
    QCOMPARE(record->name(), QStringLiteral("Record"));

    // The repeat maximum no longer finds its variable: no records, and the
    // message says why.
    before = m_session->finishedRuns();
    count->set(vx::grammar::Prop::Name, QStringLiteral("num"));
    QCOMPARE(count->name(), QStringLiteral("num"));
    QVERIFY(mapAgain(automatic, w, before));
    QCOMPARE(m_session->lastOutcome(), Outcome::Mapped);
    QCOMPARE(doc->hGrammar(), hGrammar);
    QTRY_COMPARE(outlineRows(w, QStringLiteral("Record")), 0);
    QTRY_VERIFY(hasMessage(doc->messageList(), kMissing));
    QVERIFY(!w->parseToolbarItem()->isEnabled());
    shoot(w, QStringLiteral("renamed-variable-not-found"));

    // The old name back: the four records again, and the new run's
    // messages no longer name the variable.
    before = m_session->finishedRuns();
    count->set(vx::grammar::Prop::Name, QStringLiteral("count"));
    QVERIFY(mapAgain(automatic, w, before));
    QCOMPARE(m_session->lastOutcome(), Outcome::Mapped);
    QTRY_COMPARE(outlineRows(w, QStringLiteral("Record")), 4);
    QVERIFY(!hasMessage(doc->messageList(), kMissing));
    QCOMPARE(int(test::resultsOfElement(m_session->hResults(), count->elementHandle()).size()), 1);
    shoot(w, QStringLiteral("renamed-back-mapped"));

    // A structure's new name maps again too.
    before = m_session->finishedRuns();
    record->set(vx::grammar::Prop::Name, QStringLiteral("Entry"));
    QVERIFY(mapAgain(automatic, w, before));
    QCOMPARE(m_session->lastOutcome(), Outcome::Mapped);
    QTRY_COMPARE(outlineRows(w, QStringLiteral("Entry")), 4);
    QCOMPARE(outlineRows(w, QStringLiteral("Record")), 0);
}

VX_GUI_TEST_MAIN(RenamedElementTest)
#include "renamedelement_test.moc"
