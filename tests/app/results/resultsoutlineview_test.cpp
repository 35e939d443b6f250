// The results outline across a mapping run, in a real window over real
// files: the row selected before the run is selected again afterwards,
// exactly that row and never one of its ancestors, or the first row four
// levels down when none was selected; and a connected hex view then
// selects the row's bytes as after a click.
#include "documentfixture.h"

#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "window/documentwindow.h"

#include <QFile>

using namespace vx;
using namespace vx::test;
using vx::mapping::MappingSession;
using vx::results::ResultsOutlineView;

using Path = QList<int>;

namespace {

// Four levels over 8 bytes: File > Outer > Inner > Lead (0-1) and Next
// (2-3), then Outer's Tail (4-7).
const char kNested[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Nested" start="id:1" author="Vantorix tests" fileextension="nest" complete="yes">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Outer" id="101" structure="id:2"/>
        </structure>
        <structure name="Outer" id="2" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Inner" id="201" structure="id:3"/>
            <number name="Tail" id="202" type="integer" length="4"/>
        </structure>
        <structure name="Inner" id="3" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="Lead" id="301" type="integer" length="2"/>
            <number name="Next" id="302" type="integer" length="2"/>
        </structure>
    </grammar>
</zelm>
)";

} // namespace

class ResultsOutlineViewTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }
    void aRunRestoresExactlyTheSelectedRowAndItsBytes_data();
    void aRunRestoresExactlyTheSelectedRowAndItsBytes();
};

void ResultsOutlineViewTest::aRunRestoresExactlyTheSelectedRowAndItsBytes_data()
{
    QTest::addColumn<QString>("firstGrammar");
    QTest::addColumn<Path>("selectedBefore"); // empty: no row selected
    QTest::addColumn<QString>("secondGrammar");
    QTest::addColumn<Path>("selectedAfter"); // empty: no row selected
    QTest::addColumn<qint64>("firstByte");   // -1: no hex selection
    QTest::addColumn<qint64>("lastByte");
    QTest::newRow("the kept row") << "Nested" << Path{0, 0, 1} << "Nested" << Path{0, 0, 1} << qint64(4) << qint64(7);
    QTest::newRow("the kept row four levels down")
        << "Nested" << Path{0, 0, 0, 1} << "Nested" << Path{0, 0, 0, 1} << qint64(2) << qint64(3);
    // The top structure has no length of its own: it covers the whole sample.
    QTest::newRow("the kept top row") << "Nested" << Path{0} << "Nested" << Path{0} << qint64(0) << qint64(122);
    QTest::newRow("none kept: the first row four levels down")
        << "Nested" << Path{} << "Nested" << Path{0, 0, 0, 0} << qint64(0) << qint64(1);
    // The other grammar's results have no such row: not its ancestor
    // (the signature) either.
    QTest::newRow("the kept row is not in the new results")
        << "Nested" << Path{0, 0, 0, 1} << "PNG" << Path{} << qint64(-1) << qint64(-1);
    QTest::newRow("none kept and no fourth level") << "Nested" << Path{} << "PNG" << Path{} << qint64(-1) << qint64(-1);
}

void ResultsOutlineViewTest::aRunRestoresExactlyTheSelectedRowAndItsBytes()
{
    QFETCH(QString, firstGrammar);
    QFETCH(Path, selectedBefore);
    QFETCH(QString, secondGrammar);
    QFETCH(Path, selectedAfter);
    QFETCH(qint64, firstByte);
    QFETCH(qint64, lastByte);

    PromptsScope prompts; // no question is expected: the file's name suggests no grammar
    QFile nestedFile(m_dir->filePath(QStringLiteral("nested.grammar")));
    QVERIFY(nestedFile.open(QIODevice::WriteOnly));
    nestedFile.write(kNested);
    nestedFile.close();
    const QHash<QString, HGRAMMAR> grammars{{QStringLiteral("Nested"), readGrammarFile(nestedFile.fileName())},
                                            {QStringLiteral("PNG"), readGrammarFile(fixturePath("grammars/png.grammar"))}};
    for (HGRAMMAR h : grammars)
        QVERIFY(h != nullptr);

    QFile sample(fixturePath("samples/png.png"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    document::ReferenceDocument *doc = open(writeFile(QStringLiteral("image.bin"), sample.readAll()));
    QVERIFY(doc != nullptr);
    window::DocumentWindow *w = window(doc);
    w->resize(1000, 600);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    MappingSession &session = *MappingSession::of(*doc);
    ResultsOutlineView &outline = *w->resultsView();
    results::ResultsModel &model = *outline.resultsModel();
    SelectionController &selections = *doc->selectionController();

    int ends = session.finishedRuns();
    doc->switchToGrammar(grammars.value(firstGrammar), true);
    QVERIFY(QTest::qWaitFor([&] { return session.finishedRuns() > ends; }, 20000));
    QCOMPARE(session.lastOutcome(), MappingSession::Outcome::Mapped);

    // The row is chosen while the outline is not connected, so only the
    // run's end can select its bytes.
    outline.setConnectedToHexView(false);
    selections.gotoPosition(0);
    selections.removeAllSelections();
    outline.selectionModel()->clearSelection();
    if (!selectedBefore.isEmpty()) {
        const QModelIndex row = model.indexForPath(selectedBefore);
        QVERIFY(row.isValid());
        outline.selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QCOMPARE(selections.count(), 0);
    outline.setConnectedToHexView(true);

    ends = session.finishedRuns();
    if (secondGrammar == firstGrammar)
        doc->parse();
    else
        doc->switchToGrammar(grammars.value(secondGrammar), true);
    QVERIFY(QTest::qWaitFor([&] { return session.finishedRuns() > ends; }, 20000));
    QCOMPARE(session.lastOutcome(), MappingSession::Outcome::Mapped);
    QVERIFY(model.rowCount() > 0);

    Path after;
    const QModelIndexList rows = outline.selectionModel()->selectedRows(0);
    QVERIFY(rows.size() <= 1);
    if (!rows.isEmpty())
        after = model.pathForIndex(rows.first());
    QCOMPARE(after, selectedAfter);
    if (firstByte < 0) {
        QCOMPARE(selections.count(), 0);
    } else {
        QCOMPARE(selections.count(), 1);
        QCOMPARE(selections.firstSelection()->firstByte(), firstByte);
        QCOMPARE(selections.firstSelection()->lastByte(), lastByte);
    }
    QVERIFY(prompts->alerts.isEmpty());
    QTest::qWait(50);
    if (QTest::currentDataTag() == QLatin1String("the kept row four levels down"))
        screenshot(w, QStringLiteral("outline-restored-after-run"));
}

VX_GUI_TEST_MAIN(ResultsOutlineViewTest)
#include "resultsoutlineview_test.moc"
