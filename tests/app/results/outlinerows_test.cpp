// The outline's rows worked out from the expanded rows alone: which rows a
// set of expansions shows and in what order, the row of each index and back,
// stepping to the next and previous row, and that an expanded list keeps
// nothing per child.
#include "guitest.h"

#include "results/outlinerows.h"

#include <QStandardItemModel>

using vx::results::OutlineRows;

namespace {

// A (A0, A1 (A1a, A1b), A2), B, C (C0, C1 (C1x)).
std::unique_ptr<QStandardItemModel> sampleTree()
{
    auto model = std::make_unique<QStandardItemModel>();
    // The parent is auto because both the model, for top rows, and an item, for children, are
    // passed; both have appendRow(). The parent takes ownership of the new item, so the pointers
    // handed back serve only to hang further rows below them.
    const auto add = [](auto *parent, const char *name) {
        auto *item = new QStandardItem(QString::fromLatin1(name));
        parent->appendRow(item);
        return item;
    };
    QStandardItem *a = add(model.get(), "A");
    add(a, "A0");
    QStandardItem *a1 = add(a, "A1");
    add(a1, "A1a");
    add(a1, "A1b");
    add(a, "A2");
    add(model.get(), "B");
    QStandardItem *c = add(model.get(), "C");
    add(c, "C0");
    add(add(c, "C1"), "C1x");
    return model;
}

// Searches all levels from the first top row and stops at the first hit. The match is exact, so
// "A" does not find "A0", and the names in sampleTree() are unique, so one hit is enough. With no
// hit, value(0) gives an invalid index.
QModelIndex find(const QStandardItemModel &model, const QString &name)
{
    const QModelIndexList hits = model.match(model.index(0, 0), Qt::DisplayRole, name, 1,
                                             Qt::MatchExactly | Qt::MatchRecursive);
    return hits.value(0);
}

// Reads the rows through count() and indexAt() alone, so a comparison with its result checks the
// order as well as the number of rows.
QStringList shown(const OutlineRows &rows)
{
    QStringList names;
    for (int i = 0; i < rows.count(); ++i)
        names << rows.indexAt(i).data().toString();
    return names;
}

} // namespace

// Qt Test runs each private slot as a test; the slot ending in _data fills the table for the slot
// of the same name, which then runs once per table row.
class OutlineRowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void expansionsShowTheirRows_data();
    void expansionsShowTheirRows();
    void aLongExpandedListKeepsNothingPerRow();
    void expandingToADepth();
};

void OutlineRowsTest::expansionsShowTheirRows_data()
{
    // Steps: "+X" expands X, "-X" collapses it; then the rows shown.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("hidden"); // rows that have no place
    QTest::newRow("nothing open") << QStringList{} << QStringList{"A", "B", "C"} << QStringList{"A0", "A1a", "C1x"};
    QTest::newRow("a top row open") << QStringList{"+A"} << QStringList{"A", "A0", "A1", "A2", "B", "C"}
                                    << QStringList{"A1a", "C0"};
    QTest::newRow("two levels open")
        << QStringList{"+A", "+A1"} << QStringList{"A", "A0", "A1", "A1a", "A1b", "A2", "B", "C"} << QStringList{"C0"};
    QTest::newRow("the inner row first, as the caret opens them")
        << QStringList{"+A1", "+A"} << QStringList{"A", "A0", "A1", "A1a", "A1b", "A2", "B", "C"} << QStringList{};
    // A1 is recorded as open although its parent A is closed, so it adds nothing to the rows shown
    // until A opens too.
    QTest::newRow("an open row under a closed one stays hidden")
        << QStringList{"+A1"} << QStringList{"A", "B", "C"} << QStringList{"A1a", "A0"};
    // With nothing open, C stands at row 2. A adds three rows and A1 two more, which puts C at row
    // 7 and its own children from row 8 on.
    QTest::newRow("rows after an open one move down")
        << QStringList{"+A", "+A1", "+C", "+C1"}
        << QStringList{"A", "A0", "A1", "A1a", "A1b", "A2", "B", "C", "C0", "C1", "C1x"} << QStringList{};
    // Closing A must not forget that A1 is open: the next case opens A alone and expects A1a and
    // A1b back.
    QTest::newRow("closing a row hides its open children")
        << QStringList{"+A", "+A1", "-A"} << QStringList{"A", "B", "C"} << QStringList{"A1a", "A0"};
    QTest::newRow("and opening it again shows them")
        << QStringList{"+A", "+A1", "-A", "+A"} << QStringList{"A", "A0", "A1", "A1a", "A1b", "A2", "B", "C"}
        << QStringList{};
    QTest::newRow("a leaf does not open") << QStringList{"+B", "+A0"} << QStringList{"A", "B", "C"} << QStringList{};
    // "-A" closes a row that was never open, so that step has to report no change.
    QTest::newRow("the last rows open") << QStringList{"+C", "+C1", "-A"}
                                        << QStringList{"A", "B", "C", "C0", "C1", "C1x"} << QStringList{"A0"};
}

void OutlineRowsTest::expansionsShowTheirRows()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, hidden);
    // The outline is given a bare pointer to this model. Being declared first, the model is
    // destroyed last and outlives the outline.
    const auto model = sampleTree();
    OutlineRows outline;
    outline.setModel(model.get());
    for (const QString &step : steps) {
        const QModelIndex index = find(*model, step.mid(1));
        QVERIFY2(index.isValid(), qPrintable(step));
        const bool opens = step.startsWith(QLatin1Char('+'));
        const bool leaf = !model->hasChildren(index);
        // Worked out before the call below, since it needs the state from before the step. A leaf
        // never changes, nor does a row already in the wanted state.
        const bool changes = !leaf && outline.isExpanded(index) != opens;
        QCOMPARE(outline.setExpanded(index, opens), changes);
        // This is the row's own state, whether or not it is shown: after "+A1" alone, A1 counts as
        // expanded under a closed A.
        QCOMPARE(outline.isExpanded(index), opens && !leaf);
    }
    QCOMPARE(outline.count(), rows.size());
    QCOMPARE(shown(outline), rows);
    // Each row's index finds its row again, and stepping walks the same list.
    QModelIndex walk = outline.indexAt(0);
    for (int i = 0; i < rows.size(); ++i) {
        const QModelIndex at = outline.indexAt(i);
        QCOMPARE(outline.rowOf(at), i);
        QCOMPARE(walk, at);
        if (i > 0)
            QCOMPARE(outline.previous(at), outline.indexAt(i - 1));
        walk = outline.next(walk);
    }
    // The loop's last step went past the final row, where next() must give an invalid index.
    QVERIFY(!walk.isValid());
    QVERIFY(!outline.previous(outline.indexAt(0)).isValid());
    QVERIFY(!outline.indexAt(-1).isValid());
    QVERIFY(!outline.indexAt(rows.size()).isValid());
    for (const QString &name : hidden)
        QCOMPARE(outline.rowOf(find(*model, name)), -1);
}

// A list of 50,000 rows open: its rows are found by arithmetic, with only
// the open row kept.
void OutlineRowsTest::aLongExpandedListKeepsNothingPerRow()
{
    QStandardItemModel model;
    auto *list = new QStandardItem(QStringLiteral("list"));
    QList<QStandardItem *> children;
    for (int i = 0; i < 50000; ++i)
        children << new QStandardItem(QString::number(i));
    list->appendRows(children);
    auto *inner = new QStandardItem(QStringLiteral("inner"));
    // Item 25000 gets a child so that it can be opened later; until then it counts as one row like
    // its siblings.
    children[25000]->appendRow(inner);
    model.appendRow(list);
    model.appendRow(new QStandardItem(QStringLiteral("after")));

    OutlineRows outline;
    outline.setModel(&model);
    QVERIFY(outline.setExpanded(model.index(0, 0), true));
    QCOMPARE(outline.expandedCount(), 1);
    // The list itself, its 50,000 children and "after". The list takes row 0, so child n stands at
    // row n + 1: row 30001 is "30000".
    QCOMPARE(outline.count(), 50002);
    QCOMPARE(outline.indexAt(30001).data().toString(), QStringLiteral("30000"));
    QCOMPARE(outline.indexAt(50001).data().toString(), QStringLiteral("after"));
    QCOMPARE(outline.rowOf(model.index(49999, 0, model.index(0, 0))), 50000);

    // One row deep in the list open: the rows after it move by one.
    QVERIFY(outline.setExpanded(inner->parent()->index(), true));
    QCOMPARE(outline.expandedCount(), 2);
    // Item 25000 is at row 25001, so its child takes 25002 and "25001" moves from there to 25003.
    QCOMPARE(outline.indexAt(25002).data().toString(), QStringLiteral("inner"));
    QCOMPARE(outline.indexAt(25003).data().toString(), QStringLiteral("25001"));
    QCOMPARE(outline.rowOf(model.index(1, 0)), 50002);
    QCOMPARE(outline.next(inner->index()).data().toString(), QStringLiteral("25001"));
    // Stepping back from a row whose previous sibling is open lands on that sibling's last shown
    // descendant, not on the sibling.
    QCOMPARE(outline.previous(model.index(25001, 0, model.index(0, 0))), inner->index());

    // Only the expansions go; the model stays set, so its two top rows are still shown.
    outline.clear();
    QCOMPARE(outline.count(), 2);
    QCOMPARE(outline.expandedCount(), 0);
}

void OutlineRowsTest::expandingToADepth()
{
    const auto model = sampleTree();
    OutlineRows outline;
    outline.setModel(model.get());
    // An invalid index stands for the whole model. Depth 0 opens just the top rows: A and C show
    // their children, while A1 and C1 stay closed.
    outline.expandRecursively(QModelIndex(), 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(shown(outline), (QStringList{"A", "A0", "A1", "A2", "B", "C", "C0", "C1"}));
    // Without a depth everything below C opens, so C1x appears; A1, outside that branch, stays
    // closed.
    outline.expandRecursively(find(*model, QStringLiteral("C")));
    QCOMPARE(shown(outline), (QStringList{"A", "A0", "A1", "A2", "B", "C", "C0", "C1", "C1x"}));
    outline.expandRecursively(QModelIndex());
    QCOMPARE(shown(outline),
             (QStringList{"A", "A0", "A1", "A1a", "A1b", "A2", "B", "C", "C0", "C1", "C1x"}));
}

// The test class is defined in a source file, so moc's output for it has to be included here,
// after the class.
VX_GUI_TEST_MAIN(OutlineRowsTest)
#include "outlinerows_test.moc"
