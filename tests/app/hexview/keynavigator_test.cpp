// The hex editor's one move command on a real document: every move, with
// and without extending the selection, in overwrite and insert mode, from
// the first byte, the middle and the end of the file.  16 bytes a line, 4
// lines a page, 100 bytes (the last line holds 4).

#include "editorfixture.h"

using namespace vx;
using namespace vx::test;

namespace {
// Both ends of a Range count as inside, so {21, 21} is one byte and {20, 36} is seventeen. That
// leaves no valid pair to stand for an empty selection, and -1 can't be mistaken for a byte
// position.
const Range kNone{-1, -1}; // no selection
} // namespace

// QTest stores table cells by metatype, so the two enums are registered for addColumn and QFETCH.
// The macro has to stand outside any namespace and ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(vx::MoveAction)
Q_DECLARE_METATYPE(vx::SelectAction)

class KeyNavigatorTest : public QObject, public EditorFixture {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls init before each data row and cleanup after it, not once per test function, so
    // no row starts from the selection, mode or counters of the one before. The fixture's own
    // functions are no slots, hence these forwarders.
    void init() { setUp(); }
    // This runs even when a QCOMPARE has failed and returned early from the test function.
    void cleanup() { tearDown(); }
    // QTest pairs a table with its test by the _data suffix; both have to be private slots to be
    // found.
    void moveCursor_data();
    void moveCursor();
    void pagesWithoutExtendOnlyScroll_data();
    void pagesWithoutExtendOnlyScroll();
    void anEmptyFileIgnoresEveryMove();
};

// Fills the table that moveCursor runs through, one call per row. Expected values are written out
// by hand rather than computed, so the test doesn't repeat the arithmetic it is checking.
void KeyNavigatorTest::moveCursor_data()
{
    // Each column name must be the same as the variable QFETCH declares for it, and the types must
    // match exactly, as QTest does no conversion.
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("from"); // the selected byte, or the caret in insert mode
    QTest::addColumn<MoveAction>("move");
    QTest::addColumn<SelectAction>("select");
    QTest::addColumn<Range>("selected"); // afterwards
    QTest::addColumn<qint64>("caret");   // afterwards, in insert mode without a selection

    using M = MoveAction;
    // The pages appear in the table only with extend: a plain page move leaves caret and selection
    // alone and is covered by pagesWithoutExtendOnlyScroll.
    const SelectAction move = SelectAction::Move, extend = SelectAction::Extend;
    // The rows fill this struct by position, so a field added or moved here shifts the meaning of
    // every row below.
    struct Row {
        // QTest prints the name on failure and accepts it on the command line to run a single row,
        // so it should stay unique.
        const char *name;
        bool insert;
        // 100 is a valid start in insert mode only, where it means the place after the last byte;
        // overwrite mode ends at 99.
        qint64 from;
        MoveAction action;
        SelectAction select;
        Range selected;
        // Rows that expect a selection carry -1 here, and moveCursor doesn't compare it for them.
        qint64 caret;
    };
    const Row rows[] = {
        // Overwrite mode: the caret is the one selected byte.
        {"overwrite middle next char", false, 20, M::NextChar, move, {21, 21}, -1},
        {"overwrite middle previous char", false, 20, M::PreviousChar, move, {19, 19}, -1},
        {"overwrite middle next line", false, 20, M::NextLine, move, {36, 36}, -1},
        {"overwrite middle previous line", false, 20, M::PreviousLine, move, {4, 4}, -1},
        {"overwrite middle start of line", false, 20, M::StartOfLine, move, {16, 16}, -1},
        {"overwrite middle end of line", false, 20, M::EndOfLine, move, {31, 31}, -1},
        {"overwrite middle start of document", false, 20, M::StartOfDocument, move, {0, 0}, -1},
        {"overwrite middle end of document", false, 20, M::EndOfDocument, move, {99, 99}, -1},
        {"overwrite middle extend next char", false, 20, M::NextChar, extend, {20, 21}, -1},
        {"overwrite middle extend previous char", false, 20, M::PreviousChar, extend, {19, 20}, -1},
        {"overwrite middle extend next line", false, 20, M::NextLine, extend, {20, 36}, -1},
        {"overwrite middle extend previous line", false, 20, M::PreviousLine, extend, {4, 20}, -1},
        {"overwrite middle extend next page", false, 20, M::NextPage, extend, {20, 84}, -1},
        {"overwrite middle extend previous page", false, 20, M::PreviousPage, extend, {0, 20}, -1},
        {"overwrite middle extend start of line", false, 20, M::StartOfLine, extend, {16, 20}, -1},
        {"overwrite middle extend end of line", false, 20, M::EndOfLine, extend, {20, 31}, -1},
        {"overwrite middle extend start of document", false, 20, M::StartOfDocument, extend, {0, 20}, -1},
        {"overwrite middle extend end of document", false, 20, M::EndOfDocument, extend, {20, 99}, -1},
        // At the first byte nothing goes further back.
        {"overwrite first next char", false, 0, M::NextChar, move, {1, 1}, -1},
        {"overwrite first previous char", false, 0, M::PreviousChar, move, {0, 0}, -1},
        {"overwrite first next line", false, 0, M::NextLine, move, {16, 16}, -1},
        {"overwrite first previous line", false, 0, M::PreviousLine, move, {0, 0}, -1},
        {"overwrite first start of line", false, 0, M::StartOfLine, move, {0, 0}, -1},
        {"overwrite first end of line", false, 0, M::EndOfLine, move, {15, 15}, -1},
        {"overwrite first start of document", false, 0, M::StartOfDocument, move, {0, 0}, -1},
        {"overwrite first end of document", false, 0, M::EndOfDocument, move, {99, 99}, -1},
        {"overwrite first extend next char", false, 0, M::NextChar, extend, {0, 1}, -1},
        {"overwrite first extend previous char", false, 0, M::PreviousChar, extend, {0, 0}, -1},
        {"overwrite first extend next line", false, 0, M::NextLine, extend, {0, 16}, -1},
        {"overwrite first extend previous line", false, 0, M::PreviousLine, extend, {0, 0}, -1},
        {"overwrite first extend next page", false, 0, M::NextPage, extend, {0, 64}, -1},
        {"overwrite first extend previous page", false, 0, M::PreviousPage, extend, {0, 0}, -1},
        {"overwrite first extend start of line", false, 0, M::StartOfLine, extend, {0, 0}, -1},
        {"overwrite first extend end of line", false, 0, M::EndOfLine, extend, {0, 15}, -1},
        {"overwrite first extend start of document", false, 0, M::StartOfDocument, extend, {0, 0}, -1},
        {"overwrite first extend end of document", false, 0, M::EndOfDocument, extend, {0, 99}, -1},
        // At the last byte nothing goes further on; a line down from the
        // short last line stays there.
        {"overwrite last next char", false, 99, M::NextChar, move, {99, 99}, -1},
        {"overwrite last previous char", false, 99, M::PreviousChar, move, {98, 98}, -1},
        {"overwrite last next line", false, 99, M::NextLine, move, {99, 99}, -1},
        {"overwrite last previous line", false, 99, M::PreviousLine, move, {83, 83}, -1},
        {"overwrite last start of line", false, 99, M::StartOfLine, move, {96, 96}, -1},
        {"overwrite last end of line", false, 99, M::EndOfLine, move, {99, 99}, -1},
        {"overwrite last start of document", false, 99, M::StartOfDocument, move, {0, 0}, -1},
        {"overwrite last end of document", false, 99, M::EndOfDocument, move, {99, 99}, -1},
        {"overwrite last extend next char", false, 99, M::NextChar, extend, {99, 99}, -1},
        {"overwrite last extend previous char", false, 99, M::PreviousChar, extend, {98, 99}, -1},
        {"overwrite last extend next line", false, 99, M::NextLine, extend, {99, 99}, -1},
        {"overwrite last extend previous line", false, 99, M::PreviousLine, extend, {83, 99}, -1},
        {"overwrite last extend next page", false, 99, M::NextPage, extend, {99, 99}, -1},
        {"overwrite last extend previous page", false, 99, M::PreviousPage, extend, {35, 99}, -1},
        {"overwrite last extend start of line", false, 99, M::StartOfLine, extend, {96, 99}, -1},
        {"overwrite last extend end of line", false, 99, M::EndOfLine, extend, {99, 99}, -1},
        {"overwrite last extend start of document", false, 99, M::StartOfDocument, extend, {0, 99}, -1},
        {"overwrite last extend end of document", false, 99, M::EndOfDocument, extend, {99, 99}, -1},
        // Insert mode: the caret lies between bytes (0 to 100); extending
        // starts with the byte after the caret (before it going back).
        {"insert middle next char", true, 20, M::NextChar, move, kNone, 21},
        {"insert middle previous char", true, 20, M::PreviousChar, move, kNone, 19},
        {"insert middle next line", true, 20, M::NextLine, move, kNone, 36},
        {"insert middle previous line", true, 20, M::PreviousLine, move, kNone, 4},
        {"insert middle start of line", true, 20, M::StartOfLine, move, kNone, 16},
        {"insert middle end of line", true, 20, M::EndOfLine, move, kNone, 31},
        {"insert middle start of document", true, 20, M::StartOfDocument, move, kNone, 0},
        {"insert middle end of document", true, 20, M::EndOfDocument, move, kNone, 100},
        {"insert middle extend next char", true, 20, M::NextChar, extend, {20, 20}, -1},
        {"insert middle extend previous char", true, 20, M::PreviousChar, extend, {19, 19}, -1},
        {"insert middle extend next line", true, 20, M::NextLine, extend, {20, 36}, -1},
        {"insert middle extend previous line", true, 20, M::PreviousLine, extend, {4, 20}, -1},
        {"insert middle extend next page", true, 20, M::NextPage, extend, {20, 84}, -1},
        {"insert middle extend previous page", true, 20, M::PreviousPage, extend, {0, 20}, -1},
        {"insert middle extend start of line", true, 20, M::StartOfLine, extend, {16, 20}, -1},
        {"insert middle extend end of line", true, 20, M::EndOfLine, extend, {20, 31}, -1},
        {"insert middle extend start of document", true, 20, M::StartOfDocument, extend, {0, 20}, -1},
        {"insert middle extend end of document", true, 20, M::EndOfDocument, extend, {20, 99}, -1},
        {"insert start next char", true, 0, M::NextChar, move, kNone, 1},
        {"insert start previous char", true, 0, M::PreviousChar, move, kNone, 0},
        {"insert start next line", true, 0, M::NextLine, move, kNone, 16},
        {"insert start previous line", true, 0, M::PreviousLine, move, kNone, 0},
        {"insert start start of line", true, 0, M::StartOfLine, move, kNone, 0},
        {"insert start end of line", true, 0, M::EndOfLine, move, kNone, 15},
        {"insert start start of document", true, 0, M::StartOfDocument, move, kNone, 0},
        {"insert start end of document", true, 0, M::EndOfDocument, move, kNone, 100},
        {"insert start extend next char", true, 0, M::NextChar, extend, {0, 0}, -1},
        {"insert start extend previous char", true, 0, M::PreviousChar, extend, {0, 0}, -1},
        {"insert start extend next line", true, 0, M::NextLine, extend, {0, 16}, -1},
        {"insert start extend previous line", true, 0, M::PreviousLine, extend, {0, 0}, -1},
        {"insert start extend next page", true, 0, M::NextPage, extend, {0, 64}, -1},
        {"insert start extend previous page", true, 0, M::PreviousPage, extend, {0, 0}, -1},
        {"insert start extend end of line", true, 0, M::EndOfLine, extend, {0, 15}, -1},
        {"insert start extend end of document", true, 0, M::EndOfDocument, extend, {0, 99}, -1},
        {"insert end next char", true, 100, M::NextChar, move, kNone, 100},
        {"insert end previous char", true, 100, M::PreviousChar, move, kNone, 99},
        {"insert end next line", true, 100, M::NextLine, move, kNone, 100},
        {"insert end previous line", true, 100, M::PreviousLine, move, kNone, 84},
        {"insert end start of line", true, 100, M::StartOfLine, move, kNone, 96},
        {"insert end start of document", true, 100, M::StartOfDocument, move, kNone, 0},
        {"insert end end of document", true, 100, M::EndOfDocument, move, kNone, 100},
        {"insert end end of line", true, 100, M::EndOfLine, move, kNone, 99},
        // From the end of the file a selection never takes in a byte beyond
        // it: it starts with the last byte, and there is nothing after the
        // caret to select.
        {"insert end extend next char", true, 100, M::NextChar, extend, kNone, 100},
        {"insert end extend previous char", true, 100, M::PreviousChar, extend, {99, 99}, -1},
        {"insert end extend next line", true, 100, M::NextLine, extend, {99, 99}, -1},
        {"insert end extend previous line", true, 100, M::PreviousLine, extend, {83, 99}, -1},
        {"insert end extend next page", true, 100, M::NextPage, extend, {99, 99}, -1},
        {"insert end extend previous page", true, 100, M::PreviousPage, extend, {35, 99}, -1},
        {"insert end extend start of line", true, 100, M::StartOfLine, extend, {96, 99}, -1},
        {"insert end extend end of line", true, 100, M::EndOfLine, extend, {99, 99}, -1},
        {"insert end extend start of document", true, 100, M::StartOfDocument, extend, {0, 99}, -1},
        {"insert end extend end of document", true, 100, M::EndOfDocument, extend, {99, 99}, -1},
    };
    // The values must be streamed in the order of the addColumn calls.
    for (const Row &r : rows)
        QTest::newRow(r.name) << r.insert << r.from << r.action << r.select << r.selected << r.caret;
}

// Puts the caret at the start position, checks that state, makes one move and compares selection,
// caret, modes and scroll counters. A failed comparison returns at once, so later checks can rely
// on the earlier ones.
void KeyNavigatorTest::moveCursor()
{
    QFETCH(bool, insert);
    QFETCH(qint64, from);
    QFETCH(MoveAction, move);
    QFETCH(SelectAction, select);
    QFETCH(Range, selected);
    QFETCH(qint64, caret);

    open(counting(100));
    SelectionController &c = controller();
    // The mode comes before the position because it decides what a position means: a selected byte
    // in overwrite mode, a bare caret in insert mode.
    c.setInsertMode(insert);
    QCOMPARE(c.insertMode(), insert);
    c.gotoPosition(from);
    // Checks the starting state, so that a wrong start is reported here and not as a wrong move.
    QCOMPARE(selection(), insert ? kNone : Range(from, from));

    m_editor->moveCursor(move, select);
    QCOMPARE(selection(), selected);
    // With a selection, the range alone describes the result; the caret is compared only when
    // nothing is selected.
    if (selected == kNone)
        QCOMPARE(c.cursorPos(), caret);
    // Moves and selections within the file only.
    if (selected != kNone) {
        QVERIFY(selected.first >= 0);
        // The end is inclusive, so 99 is the highest allowed, although the insert caret itself may
        // stand at 100.
        QVERIFY(selected.second < 100);
    }
    // The select mode is expected to be the same after a plain move and after an extending one.
    QCOMPARE(m_editor->selectMode(), 1);
    QCOMPARE(c.insertMode(), insert);
    // The first and last byte of the document are scrolled to as well.
    QCOMPARE(m_host->scrolledToStart, move == MoveAction::StartOfDocument && select == SelectAction::Move ? 1 : 0);
    // The whole condition chooses between 1 and 0. Extending to the end from 20 selects {20, 99}
    // yet expects 0 here, while a plain move to the end counts even when the caret was already
    // there.
    QCOMPARE(m_host->scrolledToEnd, move == MoveAction::EndOfDocument && select == SelectAction::Move ? 1 : 0);
}

void KeyNavigatorTest::pagesWithoutExtendOnlyScroll_data()
{
    QTest::addColumn<bool>("insert");
    QTest::newRow("overwrite") << false;
    QTest::newRow("insert") << true;
}

// Plain page moves are checked by the host's signed page count, with selection and caret expected
// to stay put.
void KeyNavigatorTest::pagesWithoutExtendOnlyScroll()
{
    QFETCH(bool, insert);
    open(counting(100));
    SelectionController &c = controller();
    c.setInsertMode(insert);
    // Were the caret to follow the pages, it would go from 20 to 84, back to 20 and then to 0. Two
    // pages back against one forward make such a drift show at the end.
    c.gotoPosition(20);
    // This is {20, 20} in overwrite mode and kNone in insert mode, so one comparison serves both
    // rows.
    const Range before = selection();
    m_editor->moveCursor(MoveAction::NextPage, SelectAction::Move);
    QCOMPARE(m_host->pageScrolls, 1);
    m_editor->moveCursor(MoveAction::PreviousPage, SelectAction::Move);
    m_editor->moveCursor(MoveAction::PreviousPage, SelectAction::Move);
    // The count is a net one: 1 - 1 - 1 = -1.
    QCOMPARE(m_host->pageScrolls, -1);
    QCOMPARE(selection(), before);
    QCOMPARE(c.cursorPos(), 20);
}

// Tries both select actions for each move on a document with no bytes, where the last byte would
// work out as position -1.
void KeyNavigatorTest::anEmptyFileIgnoresEveryMove()
{
    open({}, QStringLiteral("empty.bin"));
    SelectionController &c = controller();
    // The test doesn't set the mode itself: an empty file is expected to open in insert mode, as
    // overwrite mode needs a byte to select.
    QVERIFY(c.insertMode());
    // The list is kept by hand, so a new MoveAction is tested here only once it is added.
    const MoveAction moves[] = {MoveAction::NextChar,     MoveAction::PreviousChar, MoveAction::NextLine,
                                MoveAction::PreviousLine, MoveAction::NextPage,     MoveAction::PreviousPage,
                                MoveAction::StartOfLine,  MoveAction::EndOfLine,    MoveAction::StartOfDocument,
                                MoveAction::EndOfDocument};
    // All twenty combinations run on the same document without a reset, so a change left by one
    // would also show in the next.
    for (MoveAction move : moves) {
        for (SelectAction select : {SelectAction::Move, SelectAction::Extend}) {
            m_editor->moveCursor(move, select);
            QCOMPARE(selection(), kNone);
            // With length 0, the start and the end of the document are the same place, and 0 is
            // the only valid caret.
            QCOMPARE(c.cursorPos(), 0);
        }
    }
}

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
VX_GUI_TEST_MAIN(KeyNavigatorTest)
#include "keynavigator_test.moc"
