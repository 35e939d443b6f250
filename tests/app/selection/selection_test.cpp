/*
 * Drives a SelectionController without a window and checks the selected ranges, the caret and the
 * moving edge after gotos, moves, mouse drags, undo and file length changes. Model wires the
 * controller to a recording Observer and an UndoManager, then sets the length before the mode. The
 * tests act on the controller directly or on its selection in progress, then read the state back
 * as pairs of inclusive byte positions. Two modes run through the cases: in insert mode the caret
 * stands between bytes and may have no selection, while in overwrite mode the byte at the caret is
 * itself selected.
 */
#include "guitest.h"

#include "selection/caretobserver.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"

using namespace vx;

// Records what the model tells the view.
struct Observer : CaretObserver {
    // Appended in call order, so updates.last() is the latest position the controller reported.
    QList<qint64> updates, visible, caretMoves;
    int hides = 0, shows = 0;
    // The largest qint64 as the limit makes ordinary positions valid until a test lowers it.
    qint64 invalidFrom = std::numeric_limits<qint64>::max();
    void updateForPosition(qint64 p) override { updates << p; }
    void caretPosChanged(qint64 p) override { caretMoves << p; }
    void ensurePosVisible(qint64 p) override { visible << p; }
    // The limit itself is invalid: with invalidFrom at 50, byte 49 passes and byte 50 does not.
    bool selectionByteValid(qint64 p) override { return p < invalidFrom; }
    void updateContentOfSelection(Selection *) override {}
    void hideCaret() override { ++hides; }
    void showCaret() override { ++shows; }
};

struct Model {
    // Declared before the controller, which is given their addresses: members are destroyed in
    // reverse order, so both outlive it.
    Observer observer;
    UndoManager undo;
    SelectionController c;
    // The length must go in before the mode, because an empty file refuses overwrite mode:
    // Model(0, false) would stay in insert mode.
    Model(qint64 length, bool insert, int bytesPerLine = 16)
    {
        c.setCaretObserver(&observer);
        c.setUndoManager(&undo);
        c.setFileLength(length);
        c.setBytesPerLine(bytesPerLine);
        // Passing through insert mode first makes the overwrite case a real change of mode,
        // whatever mode the controller starts in.
        c.setInsertMode(true);
        c.setInsertMode(insert);
    }
    // Copies the ranges into plain pairs that QCOMPARE can check against a literal list. Both ends
    // are inclusive, so {20, 20} is one byte. With visible set, the merged ranges meant for
    // display are read instead of the controller's own list.
    QList<QPair<qint64, qint64>> ranges(bool visible = false) const
    {
        QList<QPair<qint64, qint64>> out;
        for (const ByteRange &s : visible ? c.visibleSelections() : c.ranges())
            out << qMakePair(s.first, s.last);
        return out;
    }
};

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// the rows for the slot without the suffix, which then runs once a row.
class SelectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void gotoPositionClamps_data();
    void gotoPositionClamps();
    void emptyFileStaysInInsertMode();
    void everyMoveGoesThroughOneEntry_data();
    void everyMoveGoesThroughOneEntry();
    void verticalSelectionMoves();
    void flipOverTheAnchor();
    void displayMerges_data();
    void displayMerges();
    void rangesAreValues();
    void selectionForPosition();
    void undoRestoresTheSelectionOfAnEdit();
    void undoRestoresSeveralSelections();
    void fileLengthCutsSelections();
    void aShorterFileKeepsNoCaretBeyondItsEnd_data();
    void aShorterFileKeepsNoCaretBeyondItsEnd();
    void keyboardSelectionGrowsAndShrinks();
    void lineAndDocumentSelectionMoves();
    void mouseSelection();
    void invalidLastByteBeeps();
};

// The file has 10 bytes. Insert mode allows the caret at 0 to 10, one place after the last byte;
// overwrite mode needs a byte under it and stops at 9. So target 10 stays 10 in the first and
// becomes 9 in the second.
void SelectionTest::gotoPositionClamps_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<int>("selectedByte"); // -1: none
    QTest::newRow("insert after the end") << true << qint64(10) << qint64(10) << -1;
    QTest::newRow("insert beyond") << true << qint64(99) << qint64(10) << -1;
    QTest::newRow("overwrite at the end") << false << qint64(10) << qint64(9) << 9;
    QTest::newRow("negative") << false << qint64(-5) << qint64(0) << 0;
    QTest::newRow("insert negative") << true << qint64(-5) << qint64(0) << -1;
}

void SelectionTest::gotoPositionClamps()
{
    QFETCH(bool, insert);
    QFETCH(qint64, target);
    QFETCH(qint64, caret);
    QFETCH(int, selectedByte);
    Model m(10, insert);
    // Starts from the middle, so a row that expects 0 can't pass merely because the caret never
    // moved.
    m.c.gotoPosition(5);
    m.c.gotoPosition(target);
    QCOMPARE(m.c.cursorPos(), caret);
    // Insert rows expect no selection after a goto, and overwrite rows exactly one selected byte.
    if (selectedByte < 0) {
        QCOMPARE(m.c.count(), 0);
    } else {
        QCOMPARE(m.c.count(), 1);
        QCOMPARE(m.ranges().first(), qMakePair(qint64(selectedByte), qint64(selectedByte)));
    }
    // The observer must hear the clamped position, not the requested one: 10 for a target of 99.
    QCOMPARE(m.observer.updates.last(), caret);
}

// Overwrite mode selects the byte at the caret, and an empty file has none, so the switch is
// refused and insert mode stays on.
void SelectionTest::emptyFileStaysInInsertMode()
{
    Model m(0, true);
    m.c.setInsertMode(false);
    QVERIFY(m.c.insertMode());
    QCOMPARE(m.c.count(), 0);
}

// Overwrite mode, 100 bytes, 16 a line, byte 20 selected, a page of 64
// bytes: where each move and each move of the selection's edge ends.
void SelectionTest::everyMoveGoesThroughOneEntry_data()
{
    QTest::addColumn<int>("where");
    QTest::addColumn<int>("select");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<bool>("changed");
    // The enums are stored as int because Qt Test checks a value's type against its column; the
    // test body casts them back.
    const auto row = [](const char *name, MoveAction where, SelectAction select, qint64 first, qint64 last,
                        bool changed) {
        QTest::newRow(name) << int(where) << int(select) << first << last << changed;
    };
    using M = MoveAction;
    const SelectAction move = SelectAction::Move, extend = SelectAction::Extend;
    row("next char", M::NextChar, move, 21, 21, true);
    row("previous char", M::PreviousChar, move, 19, 19, true);
    row("next line", M::NextLine, move, 36, 36, true);
    row("previous line", M::PreviousLine, move, 4, 4, true);
    // Without extending, a page move leaves byte 20 selected and returns false, since nothing in
    // the selection changed.
    row("next page: the view scrolls", M::NextPage, move, 20, 20, false);
    row("previous page: the view scrolls", M::PreviousPage, move, 20, 20, false);
    // With 16 bytes a line, byte 20 lies on the line from 16 to 31.
    row("start of line", M::StartOfLine, move, 16, 16, true);
    row("end of line", M::EndOfLine, move, 31, 31, true);
    row("start of document", M::StartOfDocument, move, 0, 0, true);
    row("end of document", M::EndOfDocument, move, 99, 99, true);
    // When extending, byte 20 is the anchor and stays selected in both directions: one step
    // forward gives 20 to 21, one step back 19 to 20.
    row("extend to next char", M::NextChar, extend, 20, 21, true);
    row("extend to previous char", M::PreviousChar, extend, 19, 20, true);
    row("extend to next line", M::NextLine, extend, 20, 36, true);
    row("extend to previous line", M::PreviousLine, extend, 4, 20, true);
    // A page of 64 moves the edge from 20 to 84. Upward it would reach -44 and is cut to 0.
    row("extend by a page down", M::NextPage, extend, 20, 84, true);
    row("extend by a page up", M::PreviousPage, extend, 0, 20, true);
    row("extend to start of line", M::StartOfLine, extend, 16, 20, true);
    row("extend to end of line", M::EndOfLine, extend, 20, 31, true);
    row("extend to start of document", M::StartOfDocument, extend, 0, 20, true);
    row("extend to end of document", M::EndOfDocument, extend, 20, 99, true);
}

void SelectionTest::everyMoveGoesThroughOneEntry()
{
    QFETCH(int, where);
    QFETCH(int, select);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(bool, changed);
    Model m(100, false);
    m.c.gotoPosition(20);
    // The return value tells whether the move changed anything, so it is checked along with the
    // range.
    QCOMPARE(m.c.move(MoveAction(where), SelectAction(select), 64), changed);
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{first, last}}));
}

// A line down and a line up again must cancel out: 20 + 16 = 36, then 36 - 16 = 20.
void SelectionTest::verticalSelectionMoves()
{
    Model m(100, false);
    m.c.gotoPosition(20);
    QVERIFY(m.c.move(MoveAction::NextLine, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{20, 36}}));
    // movingEnd() is 2 while the last byte is the edge that moves and 1 while it is the first, as
    // flipOverTheAnchor shows.
    QCOMPARE(m.c.movingEnd(), 2);
    QVERIFY(m.c.move(MoveAction::PreviousLine, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{20, 20}}));
    // Back at one byte there is no moving edge, so the next move may go either way.
    QCOMPARE(m.c.movingEnd(), 0);
}

// The moving edge at 29 goes up a line to 13 and so passes the anchor at 20. The anchor stays
// selected, the range becomes 13 to 20, and the edge that moves is now the first byte.
void SelectionTest::flipOverTheAnchor()
{
    Model m(100, false);
    m.c.gotoPosition(20);
    m.c.selectionInProgress()->setStartAndEnd(20, 29, false);
    // Names byte 29 as the moving edge, so that 20 is the anchor for the move that follows.
    m.c.setMovingEnd(2);
    QVERIFY(m.c.move(MoveAction::PreviousLine, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{13, 20}}));
    QCOMPARE(m.c.movingEnd(), 1);
}

// Both columns are flat lists of first and last positions in turn. Ranges that overlap or touch
// are shown as one: 0 to 3 and 4 to 7 give 0 to 7. A single free byte, such as 4 between 3 and 5,
// keeps them apart.
void SelectionTest::displayMerges_data()
{
    QTest::addColumn<QList<qint64>>("pairs");
    QTest::addColumn<QList<qint64>>("shown");
    QTest::newRow("inside") << QList<qint64>{0, 10, 2, 3} << QList<qint64>{0, 10};
    QTest::newRow("touching") << QList<qint64>{0, 3, 4, 7} << QList<qint64>{0, 7};
    QTest::newRow("gap") << QList<qint64>{0, 3, 5, 7} << QList<qint64>{0, 3, 5, 7};
    // The result is in file order whatever the order of adding: 0 to 3 and 2 to 12 join, and come
    // before 30 to 40.
    QTest::newRow("unordered") << QList<qint64>{30, 40, 0, 3, 2, 12} << QList<qint64>{0, 12, 30, 40};
}

void SelectionTest::displayMerges()
{
    QFETCH(QList<qint64>, pairs);
    QFETCH(QList<qint64>, shown);
    Model m(100, false);
    // Clears what overwrite mode may have selected, so the count at the end is that of the pairs
    // alone.
    m.c.removeAllSelections();
    for (int i = 0; i < pairs.size(); i += 2) {
        Selection *s = m.c.newSelection();
        s->setStartAndEnd(pairs[i], pairs[i + 1], false);
        m.c.addSelection(s);
    }
    QList<qint64> got;
    for (const auto &r : m.ranges(true))
        got << r.first << r.second;
    QCOMPARE(got, shown);
    QCOMPARE(m.c.count(), int(pairs.size() / 2)); // the controller's own list is untouched
}

void SelectionTest::rangesAreValues()
{
    const ByteRange r{5, 9};
    // Both ends belong to the range: 9 - 5 + 1 = 5.
    QCOMPARE(r.length(), 5);
    QVERIFY(r.contains(5) && r.contains(9) && !r.contains(4) && !r.contains(10));
    QVERIFY(!r.isEmpty());
    QVERIFY(ByteRange{}.isEmpty());
    // Cut to a file of 8 bytes, and to one that ends before the range.
    QCOMPARE(r.clippedTo(8), (ByteRange{5, 7}));
    // A file of 5 bytes ends at byte 4, before the range starts, so nothing is left of it.
    QVERIFY(r.clippedTo(5).isEmpty());
    // The lower bound is cut as well: -3 is raised to 0.
    QCOMPARE((ByteRange{-3, 2}).clippedTo(8), (ByteRange{0, 2}));
    // Empty ranges go; the others are merged in file order.
    const QList<ByteRange> merged = mergedRanges({{20, 30}, {3, 1}, {0, 4}, {5, 6}, {25, 40}});
    // {3, 1} ends before it starts and counts as empty. 0 to 4 touches 5 to 6 and gives 0 to 6; 20
    // to 30 overlaps 25 to 40 and gives 20 to 40.
    QCOMPARE(merged, (QList<ByteRange>{{0, 6}, {20, 40}}));
    QVERIFY(mergedRanges({}).isEmpty());
    // A range is a copy: changing the selection later does not move it.
    Model m(100, false);
    m.c.gotoPosition(4);
    const QList<ByteRange> before = m.c.ranges();
    m.c.gotoPosition(50);
    QCOMPARE(before, (QList<ByteRange>{{4, 4}}));
    QCOMPARE(m.c.ranges(), (QList<ByteRange>{{50, 50}}));
}

// In overwrite mode the goto selects byte 4 alone, so its neighbour 5 must already find no
// selection.
void SelectionTest::selectionForPosition()
{
    Model m(100, false);
    m.c.gotoPosition(4);
    QVERIFY(m.c.selectionForPosition(4));
    QVERIFY(!m.c.selectionForPosition(5));
    QVERIFY(!m.c.byteWithinSelection(50));
}

void SelectionTest::undoRestoresTheSelectionOfAnEdit()
{
    // Typing a byte in overwrite mode: the selection state is saved before
    // and after, inside the document's undo group.
    Model m(100, false);
    m.c.gotoPosition(5);
    m.undo.beginUndoGrouping();
    // Has to come before the caret moves: saved later, undo would bring back byte 6 instead of
    // byte 5.
    m.c.registerStateForUndo(false);
    m.c.moveForward(1); // the caret moves on after the typed byte
    // Has to come after the move and before the group closes, so that redo brings back byte 6 as
    // part of the same step.
    m.c.registerStateForRedo();
    m.undo.setActionName("replace byte at position 5");
    m.undo.endUndoGrouping();
    QCOMPARE(m.ranges().first(), qMakePair(qint64(6), qint64(6)));
    QVERIFY(m.undo.undo());
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{5, 5}}));
    QCOMPARE(m.c.cursorPos(), qint64(5));
    QVERIFY(m.undo.redo());
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{6, 6}}));
    // A second undo proves that the redo put the undo state back for another round.
    QVERIFY(m.undo.undo());
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{5, 5}}));
    QVERIFY(!m.c.hasWaitingUndoState());
}

void SelectionTest::undoRestoresSeveralSelections()
{
    Model m(100, true);
    Selection *a = m.c.newSelection();
    a->setStartAndEnd(10, 19, false);
    m.c.addSelection(a);
    Selection *b = m.c.newSelection();
    // Set backwards, so the anchor is 40 while the range still reads 30 to 40.
    b->setStartAndEnd(40, 30, false);
    m.c.addSelection(b);
    m.undo.beginUndoGrouping();
    m.c.registerStateForUndo(true);
    m.c.gotoPosition(50); // the edit collapses the selections
    m.c.registerStateForRedo();
    m.undo.endUndoGrouping();
    // In insert mode the goto leaves just a caret, which is the state redo must bring back below.
    QCOMPARE(m.c.count(), 0);
    QVERIFY(m.undo.undo());
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{10, 19}, {30, 40}}));
    // The last selection added is the one in progress again, so extending it after an undo
    // continues where the user was.
    QCOMPARE(m.c.selectionInProgress(), m.c.selections().last());
    QCOMPARE(m.c.selectionInProgress()->start(), qint64(40)); // the anchor comes back too
    QVERIFY(m.observer.hides > 0);
    QVERIFY(m.undo.redo());
    QCOMPARE(m.c.count(), 0);
    QCOMPARE(m.c.cursorPos(), qint64(50));
}

// 10 to 60 is cut to 10 to 49 in a file of 50 bytes. 70 to 80 lies wholly beyond the end and moves
// to the last byte, 49, instead of vanishing, and the two are not merged. At length 0 there is no
// byte left, and the selections go.
void SelectionTest::fileLengthCutsSelections()
{
    Model m(100, false);
    m.c.removeAllSelections();
    for (auto [s, e] : {std::pair{10, 60}, std::pair{70, 80}}) {
        Selection *sel = m.c.newSelection();
        sel->setStartAndEnd(s, e, false);
        m.c.addSelection(sel);
    }
    m.c.setFileLength(50);
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{10, 49}, {49, 49}}));
    m.c.setFileLength(0);
    QCOMPARE(m.c.count(), 0);
}

// The caret comes back to the last place its mode allows: with 40 bytes that is 39 in overwrite
// mode and 40 in insert mode. A caret at or before that place stays put.
void SelectionTest::aShorterFileKeepsNoCaretBeyondItsEnd_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<qint64>("newLength");
    QTest::addColumn<qint64>("caretAfter");
    QTest::newRow("overwrite, caret cut off") << false << qint64(99) << qint64(40) << qint64(39);
    QTest::newRow("insert, caret cut off") << true << qint64(100) << qint64(40) << qint64(40);
    QTest::newRow("insert, caret at the new end") << true << qint64(40) << qint64(40) << qint64(40);
    QTest::newRow("overwrite, caret still inside") << false << qint64(10) << qint64(40) << qint64(10);
    QTest::newRow("emptied") << true << qint64(100) << qint64(0) << qint64(0);
}

// Revert after another program cut the file: the caret comes back inside,
// and the next move starts from there.
void SelectionTest::aShorterFileKeepsNoCaretBeyondItsEnd()
{
    QFETCH(bool, insert);
    QFETCH(qint64, caret);
    QFETCH(qint64, newLength);
    QFETCH(qint64, caretAfter);
    Model m(100, insert);
    m.c.gotoPosition(caret);
    QCOMPARE(m.c.cursorPos(), caret);
    m.c.setFileLength(newLength);
    QCOMPARE(m.c.cursorPos(), caretAfter);
    if (newLength == 0)
        return;
    // Moving on from the corrected caret shows that the controller now counts with the new length.
    m.c.move(MoveAction::EndOfDocument, SelectAction::Move);
    QCOMPARE(m.c.cursorPos(), insert ? newLength : newLength - 1);
}

void SelectionTest::keyboardSelectionGrowsAndShrinks()
{
    Model m(100, true);
    m.c.gotoPosition(10);
    // In insert mode the first step selects byte 10 itself, so it takes two steps to reach 10 to
    // 11.
    QVERIFY(m.c.move(MoveAction::NextChar, SelectAction::Extend)); // the byte after the caret
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{10, 10}}));
    QVERIFY(m.c.move(MoveAction::NextChar, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{10, 11}}));
    QCOMPARE(m.c.movingEnd(), 2);
    QVERIFY(m.c.move(MoveAction::PreviousChar, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{10, 10}}));
    QCOMPARE(m.c.movingEnd(), 0);
    QVERIFY(m.c.selectAll());
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{0, 99}}));
    // Everything is selected already, so the second call reports no change.
    QVERIFY(!m.c.selectAll());
    QVERIFY(m.c.move(MoveAction::EndOfDocument, SelectAction::Move));
    QCOMPARE(m.c.cursorPos(), qint64(100));
}

// Extending to the start of the line or document, or to its end, adds to what is selected. From 20
// to 31 the start of line gives 16 to 31, with the anchor moved to 31, and not 16 to 20 as turning
// over the old anchor would.
void SelectionTest::lineAndDocumentSelectionMoves()
{
    Model m(100, false);
    m.c.gotoPosition(20);
    QVERIFY(m.c.move(MoveAction::EndOfLine, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{20, 31}}));
    QCOMPARE(m.c.movingEnd(), 2);
    // The edge is at byte 31 already, so nothing changes and the move returns false.
    QVERIFY(!m.c.move(MoveAction::EndOfLine, SelectAction::Extend));
    QVERIFY(m.c.move(MoveAction::StartOfLine, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{16, 31}}));
    QCOMPARE(m.c.selectionInProgress()->start(), qint64(31));
    QVERIFY(m.c.move(MoveAction::StartOfDocument, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{0, 31}}));
    QVERIFY(!m.c.move(MoveAction::StartOfDocument, SelectAction::Extend));
    QCOMPARE(m.c.movingEnd(), 1);
    QVERIFY(m.c.move(MoveAction::EndOfDocument, SelectAction::Extend));
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{0, 99}}));
    // The moving edge changes sides again, from the first byte to the last, without letting go of
    // byte 0.
    QCOMPARE(m.c.movingEnd(), 2);
}

// The caret at 10 stands between bytes 9 and 10. Dragging right to 14 selects 10 to 13, dragging
// left to 6 selects 6 to 9: the byte after the right-hand position is never included.
void SelectionTest::mouseSelection()
{
    Model m(100, true);
    m.c.mouseDownAtPosition(10, false);
    QCOMPARE(m.c.cursorPos(), qint64(10));
    m.c.mouseDraggedToPosition(14);
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{10, 13}}));
    m.c.mouseDraggedToPosition(6); // across the caret: anchored on its left now
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{6, 9}}));
    m.c.mouseDraggedToPosition(10); // back at the caret: collapses
    QCOMPARE(m.c.count(), 0);
    // The collapsed drag left the caret at 10, and the shift click selects from there up to the
    // byte before 20.
    m.c.mouseDownAtPosition(20, true); // shift in insert mode without selection
    QCOMPARE(m.ranges(), (QList<QPair<qint64, qint64>>{{10, 19}}));
}

// A last byte the observer rejects is refused: the selection stays as it was and one beep sounds.
// Setting the length to 5 ends at 3 + 5 - 1 = 7, below the limit of 50, and is accepted.
void SelectionTest::invalidLastByteBeeps()
{
    test::PromptsScope prompts;
    Model m(100, false);
    m.c.gotoPosition(3);
    m.observer.invalidFrom = 50;
    m.c.selectionInProgress()->setLastByte(60);
    QCOMPARE(prompts->beeps, 1);
    QCOMPARE(m.ranges().first(), qMakePair(qint64(3), qint64(3)));
    m.c.selectionInProgress()->setLength(5);
    QCOMPARE(m.ranges().first(), qMakePair(qint64(3), qint64(7)));
}

VX_GUI_TEST_MAIN(SelectionTest)
#include "selection_test.moc"
