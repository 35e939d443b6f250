// The hex view's editor on real documents with the real core: typing in
// both modes and columns, undo names and steps, Backspace and Delete, the
// moves on the standard keys, input method compositions, a failing core
// call inside an edit, the context menu and the validation.

#include "editorfixture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

#include <functional>

#include "bytearray.h"

using namespace vx;
using namespace vx::test;

// Drives the editor with keys, typed text and input method events, and compares the document,
// selection, caret, beeps and undo steps with what is expected. Many cases are tables whose
// closures act on the fixture; the shared test body opens a document first, runs the closure and
// then checks the outcome. The fixture's host records beeps, scrolls and mode changes, so most
// checks on it compare a count before and after. Positions count from zero and both ends of a
// selection are included. Undo is used as a check of its own: after the expected number of steps
// the original bytes must be back.
class HexEditorTest : public QObject, public EditorFixture {
    Q_OBJECT
public:
    // What a case of a table does to the fixture.
    using Step = std::function<bool(HexEditorTest &)>;

private Q_SLOTS:
    // Runs before every row of a table too, which is why the tests can start from an empty undo
    // history.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void aNewDocumentIsInOverwriteModeWithByteZeroSelected();
    void hexDigitsInBothModes_data();
    void hexDigitsInBothModes();
    void overwriteTypingKeepsTheByteSelectedThenMovesOn();
    void aPendingDigitIsDroppedByMovesColumnSwitchesAndMouseDown_data();
    void aPendingDigitIsDroppedByMovesColumnSwitchesAndMouseDown();
    void aPendingDigitIsDroppedByUndo();
    void textInBothModes_data();
    void textInBothModes();
    void undoNamesOfTheEdits_data();
    void undoNamesOfTheEdits();
    void backspace_data();
    void backspace();
    void severalSelectionsAreDeletedAsMergedRangesAndOneUndoRestoresThem();
    void deleteRemovesTheSelectionOrTheByteAfterTheCaret();
    void movesOnTheStandardKeys_data();
    void movesOnTheStandardKeys();
    void movesToTheEndsAndPagesScrollTheView();
    void insertTogglesTheModeAndTabTheColumn();
    void theEditorClaimsItsOwnKeysBeforeMenuShortcuts();
    void saveUndoAndRedoKeys();
    void theCommandKeysAreTheActionsOnly_data();
    void theCommandKeysAreTheActionsOnly();
    void inputMethodCompositionInOverwriteMode();
    void inputMethodCompositionInInsertModeAndCancel();
    void aFailingCoreCallClosesTheBracketAndTheUndoGroup();
    void selectFindingSelectsTheHitAndScrollsToIt();
    void selectionDataForTheDocumentAndTheColumnsText();
    void contextMenuOverTheOffsetsSwitchesTheFormat();
    void contextMenuOutsideAndInsideTheSelectionForwardsItsCommands();
    void whatTheCommandsMayDo();
    void keysOnAnEmptyFileDoNoHarm();
    void theAvailabilitySignalsFollowTheState();
};

// Lets the tables keep closures in a QVariant, as the columns of this type need.
Q_DECLARE_METATYPE(HexEditorTest::Step)

void HexEditorTest::aNewDocumentIsInOverwriteModeWithByteZeroSelected()
{
    open(counting(8));
    QVERIFY(!controller().insertMode());
    // Overwrite mode shows its place as a selected byte, so the smallest selection runs from a
    // byte to itself.
    QCOMPARE(selection(), Range(0, 0));
    QVERIFY(!m_host->insertModes.empty());
    // The host must have been told of the mode as well, and the last report is the one that
    // counts.
    QVERIFY(!m_host->insertModes.back());

    // An empty file has no byte to stand on and stays in insert mode.
    open({}, QStringLiteral("empty.bin"));
    QVERIFY(controller().insertMode());
    QCOMPARE(controller().count(), 0);
}

// The file holds 0..31; `expected` is bytes 8..13 afterwards.
void HexEditorTest::hexDigitsInBothModes_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("first"); // selection (overwrite) or caret (insert: first)
    QTest::addColumn<qint64>("last");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Bytes>("expected");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<Range>("selectionAfter");
    QTest::addColumn<qint64>("caretAfter");
    QTest::addColumn<bool>("pending"); // a first digit waits
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("undoSteps"); // steps that restore the file

    // Takes the values in the order of the columns above. The stream operators fill the columns by
    // position, so both orders must be changed together.
    const auto row = [](const char *name, bool insert, qint64 first, qint64 last, const char *typed, Bytes expected,
                        qint64 length, Range selectionAfter, qint64 caretAfter, bool pending, int beeps, int undoSteps) {
        QTest::newRow(name) << insert << first << last << QString::fromLatin1(typed) << expected << length
                            << selectionAfter << caretAfter << pending << beeps << undoSteps;
    };
    // The first digit already makes a byte: 4 inserts 04 and the length grows to 33. The caret
    // stays on 10 because the byte is unfinished, and a range of -1 to -1 stands for no selection.
    row("insert, first digit", true, 10, 10, "4", {8, 9, 0x04, 10, 11, 12}, 33, {-1, -1}, 10, true, 0, 1);
    // The second digit rewrites the same byte from 04 to 41, so the length is still 33, and only
    // now does the caret move on. Each digit is an undo step, which makes two.
    row("insert, two digits", true, 10, 10, "41", {8, 9, 0x41, 10, 11, 12}, 33, {-1, -1}, 11, false, 0, 2);
    row("insert, four digits", true, 10, 10, "41aB", {8, 9, 0x41, 0xAB, 10, 11}, 34, {-1, -1}, 12, false, 0, 4);
    // In overwrite mode the digit replaces byte 10 by 0A and the length does not change. The byte
    // stays selected until its second digit comes.
    row("overwrite, first digit", false, 10, 10, "a", {8, 9, 0x0A, 11, 12, 13}, 32, {10, 10}, 10, true, 0, 1);
    row("overwrite, two digits", false, 10, 10, "aB", {8, 9, 0xAB, 11, 12, 13}, 32, {11, 11}, 11, false, 0, 2);
    // The four bytes 9 to 12 give way to a single one: 32 - 4 + 1 = 29. The bytes checked from
    // position 8 on are 8, the new 7F, and then the old ones from 13.
    row("overwrite a range", false, 9, 12, "7F", {8, 0x7F, 13, 14, 15, 16}, 29, {10, 10}, 10, false, 0, 2);
    // The first digit replaces the selected range in insert mode too. The unfinished byte is then
    // shown selected at 9, unlike an insert at a bare caret, where nothing is selected.
    row("insert over a selection", true, 9, 12, "7", {8, 0x07, 13, 14, 15, 16}, 29, {9, 9}, 9, true, 0, 1);
    // A rejected character beeps once, changes nothing and leaves no undo step.
    row("not a digit", false, 10, 10, "G", {8, 9, 10, 11, 12, 13}, 32, {10, 10}, 10, false, 1, 0);
    row("text not starting with a digit", false, 10, 10, "x", {8, 9, 10, 11, 12, 13}, 32, {10, 10}, 10, false, 1, 0);
}

// Runs one row and then undoes it step by step, so the table fixes the number of steps as well as
// the result.
void HexEditorTest::hexDigitsInBothModes()
{
    QFETCH(bool, insert);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(QString, typed);
    QFETCH(Bytes, expected);
    QFETCH(qint64, length);
    QFETCH(Range, selectionAfter);
    QFETCH(qint64, caretAfter);
    QFETCH(bool, pending);
    QFETCH(int, beeps);
    QFETCH(int, undoSteps);

    open(counting(32));
    place(insert, first, last);
    // Counted after the placing, so that only the typing can add beeps.
    const int beepsBefore = m_host->beeps;
    type(typed);
    const Bytes after = bytes();
    QCOMPARE(qint64(after.size()), length);
    // Compares six bytes from position 8, enough to show the edited place with its neighbours
    // while the rows stay short.
    QCOMPARE(Bytes(after.begin() + 8, after.begin() + 14), expected);
    QCOMPARE(selection(), selectionAfter);
    QCOMPARE(controller().cursorPos(), caretAfter);
    QCOMPARE(m_editor->editingByte(), pending);
    QCOMPARE(m_host->beeps - beepsBefore, beeps);
    QCOMPARE(undo().groupingLevel(), 0);
    for (int i = 0; i < undoSteps; ++i)
        QVERIFY(undo().undo());
    // With the loop above this fixes the count exactly: too few steps fail there and a surplus
    // step fails here.
    QVERIFY(!undo().canUndo());
    QCOMPARE(bytes(), counting(32));
}

// Follows one byte through both digits and back, watching the selection at each stage.
void HexEditorTest::overwriteTypingKeepsTheByteSelectedThenMovesOn()
{
    Bytes file = counting(8);
    // FF makes the effect of the first digit clear: the result is 0A, so the old byte is dropped
    // whole and neither of its halves survives.
    file[5] = 0xFF;
    open(file);
    select(5, 5);
    type(QStringLiteral("A"));
    QCOMPARE(bytes()[5], 0x0A);
    QCOMPARE(selection(), Range(5, 5));
    QVERIFY(m_editor->editingByte());
    QCOMPARE(m_editor->selectMode(), 1);
    type(QStringLiteral("B"));
    QCOMPARE(bytes()[5], 0xAB);
    QCOMPARE(selection(), Range(6, 6));
    QVERIFY(!m_editor->editingByte());
    // Undo restores the byte and the one-byte selection from before.
    QVERIFY(undo().undo());
    QCOMPARE(bytes()[5], 0x0A);
    QCOMPARE(selection(), Range(5, 5));
    QVERIFY(undo().undo());
    QCOMPARE(bytes()[5], 0xFF);
    QCOMPARE(selection(), Range(5, 5));
}

// Each row is something that happens between two digits and must end the unfinished byte.
void HexEditorTest::aPendingDigitIsDroppedByMovesColumnSwitchesAndMouseDown_data()
{
    QTest::addColumn<Step>("interrupt");
    QTest::newRow("move") << Step([](HexEditorTest &t) { return t.key(Qt::Key_Right); });
    // Two presses lead to the text column and back, so the digit typed next is read in the hex
    // column again. The first result is kept in a variable so that both presses take place in any
    // case.
    QTest::newRow("tab") << Step([](HexEditorTest &t) {
        const bool toText = t.key(Qt::Key_Tab);
        return t.key(Qt::Key_Tab) && toText;
    });
    QTest::newRow("mouse down") << Step([](HexEditorTest &t) {
        // Calls the reset directly in place of a mouse press, so the row needs no mouse event or
        // position.
        t.m_editor->resetIntermediateTextEditingModes(true);
        return true;
    });
}

void HexEditorTest::aPendingDigitIsDroppedByMovesColumnSwitchesAndMouseDown()
{
    QFETCH(Step, interrupt);
    open(counting(16));
    select(4, 4);
    type(QStringLiteral("1"));
    QVERIFY(m_editor->editingByte());
    interrupt(*this);
    QVERIFY(!m_editor->editingByte());
    // Read after the interruption because the move goes on to byte 5 while the other rows stay on
    // 4. If the digit were still waiting on byte 4, typing 2 would give 12; the expected 02 shows
    // a fresh byte.
    const qint64 at = selection().first;
    type(QStringLiteral("2"));
    QVERIFY2(bytes()[size_t(at)] == 0x02, "a new byte begins");
}

// Undo takes away the byte that was half typed, so the waiting digit must go with it. Otherwise
// the next digit would complete a byte that is no longer there.
void HexEditorTest::aPendingDigitIsDroppedByUndo()
{
    open(counting(16));
    select(4, 4);
    type(QStringLiteral("1"));
    QVERIFY(undo().undo());
    QVERIFY(!m_editor->editingByte());
    QCOMPARE(bytes(), counting(16));
}

void HexEditorTest::textInBothModes_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Bytes>("expected"); // the whole file afterwards
    QTest::addColumn<qint64>("caretAfter");
    QTest::addColumn<int>("beeps");

    // Keeps each case on one line; the order of the stream must match the columns above.
    const auto row = [](const char *name, const char *encoding, bool insert, qint64 first, qint64 last,
                        const QString &typed, Bytes expected, qint64 caretAfter, int beeps) {
        QTest::newRow(name) << QString::fromLatin1(encoding) << insert << first << last << typed << expected
                            << caretAfter << beeps;
    };
    // Two characters typed onto one selected byte cover two bytes, 1 and 2. The length stays 6 and
    // the caret ends at 3.
    row("overwrite", "ISO-8859-1", false, 1, 1, QStringLiteral("xy"), {0, 'x', 'y', 3, 4, 5}, 3, 0);
    // A range is removed first, so three bytes go and one comes: four are left.
    row("overwrite a range", "ISO-8859-1", false, 1, 3, QStringLiteral("x"), {0, 'x', 4, 5}, 2, 0);
    row("insert", "ISO-8859-1", true, 2, 2, QStringLiteral("ab"), {0, 1, 'a', 'b', 2, 3, 4, 5}, 4, 0);
    row("latin-1 letter", "ISO-8859-1", true, 0, 0, QStringLiteral("\u00e9"), {0xE9, 0, 1, 2, 3, 4, 5}, 1, 0);
    // The euro sign has no byte in ISO-8859-1, so the text is refused with a beep and the caret
    // stays where it was.
    row("not in the code page", "ISO-8859-1", true, 0, 0, QStringLiteral("\u20ac"), {0, 1, 2, 3, 4, 5}, 0, 1);
    row("cjk not in latin-1", "ISO-8859-1", false, 2, 2, QStringLiteral("\u8a9e"), {0, 1, 2, 3, 4, 5}, 2, 1);
    // One character takes two bytes here, so the caret moves from 1 to 3.
    row("utf-8 two bytes", "UTF-8", true, 1, 1, QStringLiteral("\u00e9"), {0, 0xC3, 0xA9, 1, 2, 3, 4, 5}, 3, 0);
}

// The column is switched before the typing because the same letters would be taken as hex digits
// or refused in the hex column.
void HexEditorTest::textInBothModes()
{
    QFETCH(QString, encoding);
    QFETCH(bool, insert);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(QString, typed);
    QFETCH(Bytes, expected);
    QFETCH(qint64, caretAfter);
    QFETCH(int, beeps);

    open(counting(6));
    // The code page is set before any text is typed, as it decides which bytes the characters
    // become.
    m_host->setCurrentEncoding(encoding);
    key(Qt::Key_Tab);
    QVERIFY(m_editor->editingText());
    place(insert, first, last);
    const int beepsBefore = m_host->beeps;
    type(typed);
    QCOMPARE(bytes(), expected);
    QCOMPARE(controller().cursorPos(), caretAfter);
    QCOMPARE(m_host->beeps - beepsBefore, beeps);
    QCOMPARE(undo().groupingLevel(), 0);
}

// Undo and redo names differ on purpose in these rows: the undo name describes the edit the user
// made, the redo name the bytes it touches.
void HexEditorTest::undoNamesOfTheEdits_data()
{
    QTest::addColumn<Step>("edit");
    QTest::addColumn<QString>("undoName");
    QTest::addColumn<QString>("redoName");
    QTest::newRow("hex insert") << Step([](HexEditorTest &t) {
        t.insertMode(true);
        t.controller().gotoPosition(10);
        t.type(QStringLiteral("4"));
        return true;
    }) << QStringLiteral("insert text at position 10")
                                << QStringLiteral("insert byte at position 10");
    // After an overwrite has been undone, the redo name speaks of deleting the byte, although the
    // undo name called the edit an overwrite.
    QTest::newRow("hex overwrite") << Step([](HexEditorTest &t) {
        t.select(5, 5);
        t.type(QStringLiteral("4"));
        return true;
    }) << QStringLiteral("overwrite text at position 5")
                                   << QStringLiteral("delete byte at position 5");
    QTest::newRow("text committed by an input method") << Step([](HexEditorTest &t) {
        t.key(Qt::Key_Tab);
        t.insertMode(true);
        t.controller().gotoPosition(16);
        // A commit without a composition before it is handled as plain typing: three characters in
        // this code page are three bytes.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("abc"));
        t.m_editor->inputMethodEvent(&commit);
        return true;
    }) << QStringLiteral("insert text at position 16")
                                                       << QStringLiteral("insert 3 bytes at position 16");
    QTest::newRow("backspace") << Step([](HexEditorTest &t) {
        t.select(5, 5);
        return t.key(Qt::Key_Backspace);
    }) << QStringLiteral("delete at position 5 with length 1")
                               << QStringLiteral("delete byte at position 5");
    QTest::newRow("cut") << Step([](HexEditorTest &t) {
        t.select(3, 6);
        return t.key(QKeySequence::Cut);
    }) << QStringLiteral("cut at position 3 with length 4")
                         << QStringLiteral("delete 4 bytes at position 3");
    QTest::newRow("paste") << Step([](HexEditorTest &t) {
        t.select(0, 3);
        // The copy comes before the switch to insert mode, which turns the selection into a bare
        // caret and would leave nothing to copy.
        t.key(QKeySequence::Copy);
        t.insertMode(true);
        t.controller().gotoPosition(16);
        return t.key(QKeySequence::Paste);
    }) << QStringLiteral("paste at position 16 with length 4")
                           << QStringLiteral("insert 4 bytes at position 16");
}

// The undo name must be read before undo() and the redo name after it, since each belongs to the
// step that is next in its direction.
void HexEditorTest::undoNamesOfTheEdits()
{
    QFETCH(Step, edit);
    QFETCH(QString, undoName);
    QFETCH(QString, redoName);
    open(counting(32));
    edit(*this);
    QCOMPARE(undo().undoActionName(), undoName);
    QVERIFY(undo().undo());
    QCOMPARE(undo().redoActionName(), redoName);
    QCOMPARE(bytes(), counting(32));
}

// Backspace removes a selection if there is one and otherwise the byte before the caret. The rows
// differ mainly in where the caret goes afterwards.
void HexEditorTest::backspace_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("first"); // selection, or the caret in insert mode (first)
    QTest::addColumn<qint64>("last");
    QTest::addColumn<Bytes>("expected");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<int>("beeps");
    // In overwrite mode deleting the single selected byte steps back to the one before it, from 7
    // to 6. At byte 0 there is none before, so the selection stays on 0.
    QTest::newRow("selected byte 7") << false << qint64(7) << qint64(7) << Bytes{0, 1, 2, 3, 4, 5, 6, 8, 9} << qint64(6)
                                     << 0;
    QTest::newRow("selected byte 0") << false << qint64(0) << qint64(0) << Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9} << qint64(0)
                                     << 0;
    // After a longer range the caret stays at its start, 2, and does not step back.
    QTest::newRow("selected range") << false << qint64(2) << qint64(5) << Bytes{0, 1, 6, 7, 8, 9} << qint64(2) << 0;
    QTest::newRow("insert mode caret 5") << true << qint64(5) << qint64(5) << Bytes{0, 1, 2, 3, 5, 6, 7, 8, 9}
                                         << qint64(4) << 0;
    // Nothing stands before the caret, so the key beeps; the test still expects the key to be
    // taken as handled.
    QTest::newRow("insert mode caret 0") << true << qint64(0) << qint64(0) << counting(10) << qint64(0) << 1;
}

void HexEditorTest::backspace()
{
    QFETCH(bool, insert);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(Bytes, expected);
    QFETCH(qint64, caret);
    QFETCH(int, beeps);
    open(counting(10));
    place(insert, first, last);
    const int beepsBefore = m_host->beeps;
    QVERIFY(key(Qt::Key_Backspace));
    QCOMPARE(bytes(), expected);
    QCOMPARE(controller().cursorPos(), caret);
    QCOMPARE(m_host->beeps - beepsBefore, beeps);
    // Only overwrite mode shows the caret as a selected byte, so insert mode is left out of this
    // check.
    if (!insert)
        QCOMPARE(selection(), Range(caret, caret));
    QCOMPARE(m_editor->selectMode(), 0);
}

// Deleting the ranges one after another would shift the later ones and delete overlapping bytes
// twice, so they have to be sorted and joined first.
void HexEditorTest::severalSelectionsAreDeletedAsMergedRangesAndOneUndoRestoresThem()
{
    open(counting(20));
    select(10, 12);
    addSelection(2, 4);   // before the first one in the list
    addSelection(11, 15); // overlapping the first one
    addSelection(5, 5);   // touching the second one
    QCOMPARE(controller().count(), 4);
    key(Qt::Key_Backspace);
    // The four ranges join into 2 to 5 and 10 to 15, which removes 4 + 6 = 10 of the 20 bytes. The
    // caret goes to the start of the lowest range.
    QCOMPARE(bytes(), (Bytes{0, 1, 6, 7, 8, 9, 16, 17, 18, 19}));
    QCOMPARE(controller().cursorPos(), 2);
    QVERIFY(undo().undo());
    QCOMPARE(bytes(), counting(20));
    QVERIFY2(controller().count() == 4, "the selections come back too");
}

// Covers the forward delete in three situations: a selection, a caret with a byte after it, and a
// caret at the end.
void HexEditorTest::deleteRemovesTheSelectionOrTheByteAfterTheCaret()
{
    open(counting(6));
    select(1, 2);
    QVERIFY(key(QKeySequence::Delete));
    QCOMPARE(bytes(), (Bytes{0, 3, 4, 5}));
    QCOMPARE(selection(), Range(1, 1));
    insertMode(true);
    controller().gotoPosition(3);
    // The document has four bytes now and the caret is before the last one. That byte goes and the
    // caret keeps its position, which becomes the end.
    key(QKeySequence::Delete);
    QCOMPARE(bytes(), (Bytes{0, 3, 4}));
    QCOMPARE(controller().cursorPos(), 3);
    const int beeps = m_host->beeps;
    key(QKeySequence::Delete);
    QVERIFY2(m_host->beeps == beeps + 1, "nothing after the caret");
    QCOMPARE(bytes(), (Bytes{0, 3, 4}));
}

// Overwrite mode, 16 bytes a line, 100 bytes, byte 20 selected.
void HexEditorTest::movesOnTheStandardKeys_data()
{
    QTest::addColumn<Step>("press");
    QTest::addColumn<Range>("after");
    // The key is captured by value, as the closure runs long after this call has returned.
    const auto row = [](const char *name, QKeySequence::StandardKey k, Range after) {
        QTest::newRow(name) << Step([k](HexEditorTest &t) { return t.key(k); }) << after;
    };
    row("right", QKeySequence::MoveToNextChar, {21, 21});
    row("left", QKeySequence::MoveToPreviousChar, {19, 19});
    // Moving by a line adds or takes one line length: 20 + 16 = 36 and 20 - 16 = 4.
    row("down", QKeySequence::MoveToNextLine, {36, 36});
    row("up", QKeySequence::MoveToPreviousLine, {4, 4});
    // Byte 20 is on the second line, which covers 16 to 31, so these are its two ends.
    row("start of line", QKeySequence::MoveToStartOfLine, {16, 16});
    row("end of line", QKeySequence::MoveToEndOfLine, {31, 31});
    row("first byte", QKeySequence::MoveToStartOfDocument, {0, 0});
    row("last byte", QKeySequence::MoveToEndOfDocument, {99, 99});
    // Shift extends from byte 20, which stays part of the range in either direction: 20 to 21 to
    // the right and 19 to 20 to the left.
    row("shift right", QKeySequence::SelectNextChar, {20, 21});
    row("shift left", QKeySequence::SelectPreviousChar, {19, 20});
    row("shift down", QKeySequence::SelectNextLine, {20, 36});
    // Going back must shrink the range to byte 20 again and not extend it on the other side, so
    // the fixed end has to be remembered between keys.
    QTest::newRow("shift down, shift up") << Step([](HexEditorTest &t) {
        return t.key(QKeySequence::SelectNextLine) && t.key(QKeySequence::SelectPreviousLine);
    }) << Range(20, 20);
    row("shift end of line", QKeySequence::SelectEndOfLine, {20, 31});
    row("shift start of document", QKeySequence::SelectStartOfDocument, {0, 20});
    row("shift end of document", QKeySequence::SelectEndOfDocument, {20, 99});
    // The end moves from 20 to 84, which is 64 bytes or four lines of 16.
    row("shift page down", QKeySequence::SelectNextPage, {20, 84});
    row("select all", QKeySequence::SelectAll, {0, 99});
    // Without Shift the page key leaves the selection alone, unlike the plain arrow keys.
    row("page down only scrolls", QKeySequence::MoveToNextPage, {20, 20});
}

void HexEditorTest::movesOnTheStandardKeys()
{
    QFETCH(Step, press);
    QFETCH(Range, after);
    open(counting(100));
    select(20, 20);
    QVERIFY(press(*this));
    QCOMPARE(selection(), after);
    QCOMPARE(m_editor->selectMode(), 1);
}

// The host counts scroll requests, so each count of 1 also shows that one key asks for one scroll
// and no more.
void HexEditorTest::movesToTheEndsAndPagesScrollTheView()
{
    open(counting(100));
    key(QKeySequence::MoveToEndOfDocument);
    QCOMPARE(m_host->scrolledToEnd, 1);
    key(QKeySequence::MoveToStartOfDocument);
    QCOMPARE(m_host->scrolledToStart, 1);
    key(QKeySequence::MoveToNextPage);
    QCOMPARE(m_host->pageScrolls, 1);
}

// Each toggle is checked in the core's controller and in the last report to the host, as the two
// could drift apart.
void HexEditorTest::insertTogglesTheModeAndTabTheColumn()
{
    open(counting(8));
    QVERIFY(key(Qt::Key_Insert));
    QVERIFY(controller().insertMode());
    QVERIFY(m_host->insertModes.back());
    QVERIFY(m_editor->hasBytes());
    key(Qt::Key_Insert);
    QVERIFY(!controller().insertMode());
    QVERIFY(!m_host->insertModes.back());

    QVERIFY(!m_editor->editingText());
    QVERIFY(key(Qt::Key_Tab));
    QVERIFY(m_editor->editingText());
    // Qt delivers Shift and Tab as a key of its own, Backtab. With two columns it has the same
    // effect as Tab.
    QVERIFY(key(Qt::Key_Backtab, Qt::ShiftModifier));
    QVERIFY(!m_editor->editingText());
}

// The editor claims typing and its own keys before menu shortcuts, and
// leaves the menu's keys to the menu.
void HexEditorTest::theEditorClaimsItsOwnKeysBeforeMenuShortcuts()
{
    open(counting(8));
    // Qt sends this event before it looks for a matching shortcut. Claiming it makes the key
    // arrive as an ordinary press in the editor.
    QKeyEvent backspace(QEvent::ShortcutOverride, Qt::Key_Backspace, Qt::NoModifier);
    QVERIFY(m_editor->wantsShortcutOverride(&backspace));
    QKeyEvent letter(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QVERIFY(m_editor->wantsShortcutOverride(&letter));
    // The event carries the text f, but with Alt held it must stay free for the menu, so the text
    // alone cannot decide.
    QKeyEvent mnemonic(QEvent::ShortcutOverride, Qt::Key_F, Qt::AltModifier, QStringLiteral("f"));
    QVERIFY(!m_editor->wantsShortcutOverride(&mnemonic));
    // The combination is taken from the platform's own binding, so the test holds wherever copy
    // has a different key.
    const QKeyCombination copy = QKeySequence(QKeySequence::Copy)[0];
    QKeyEvent copyKey(QEvent::ShortcutOverride, copy.key(), copy.keyboardModifiers());
    QVERIFY(!m_editor->wantsShortcutOverride(&copyKey));
}

// Checks the return value for a key the editor refuses, and the beep for one it accepts but cannot
// carry out.
void HexEditorTest::saveUndoAndRedoKeys()
{
    open(counting(8));
    // Save is the window's command: the editor leaves its key alone.
    QVERIFY(!key(QKeySequence::Save));
    QCOMPARE(m_host->beeps, 0);
    // Byte 0 is selected after opening, so the digit turns 00 into 07. That one digit is the step
    // which undo and redo then move across.
    type(QStringLiteral("7"));
    QCOMPARE(bytes()[0], 0x07);
    key(QKeySequence::Undo);
    QCOMPARE(bytes()[0], 0x00);
    key(QKeySequence::Redo);
    QCOMPARE(bytes()[0], 0x07);
    const int beeps = m_host->beeps;
    key(QKeySequence::Redo);
    QVERIFY2(m_host->beeps == beeps + 1, "nothing to redo");
}

// 8 bytes, byte 1 and 2 selected, "41" on the clipboard, one edit done
// and one undone: every Edit command is on.  The editor itself leaves each
// command's key alone (a second binding would run the command twice or
// fight the window's shortcut); the window's action runs it.
void HexEditorTest::theCommandKeysAreTheActionsOnly_data()
{
    // The standard keys are stored as integers and cast back when the test uses them.
    QTest::addColumn<int>("standard");
    QTest::newRow("copy") << int(QKeySequence::Copy);
    QTest::newRow("cut") << int(QKeySequence::Cut);
    QTest::newRow("paste") << int(QKeySequence::Paste);
    QTest::newRow("delete") << int(QKeySequence::Delete);
    QTest::newRow("select all") << int(QKeySequence::SelectAll);
    QTest::newRow("undo") << int(QKeySequence::Undo);
    QTest::newRow("redo") << int(QKeySequence::Redo);
}

// Sends the same key twice: straight to the editor, where nothing may happen, and then through the
// fixture, where the action must run.
void HexEditorTest::theCommandKeysAreTheActionsOnly()
{
    QFETCH(int, standard);
    open(counting(8));
    type(QStringLiteral("7"));
    select(3, 3);
    type(QStringLiteral("5"));
    // Two edits were made at bytes 0 and 3. Taking back the second leaves one step on each side,
    // so undo and redo both have something to do.
    QVERIFY(key(QKeySequence::Undo));
    QVERIFY(undo().canUndo());
    QVERIFY(undo().canRedo());
    select(1, 2);
    QGuiApplication::clipboard()->setText(QStringLiteral("41"));
    const Bytes before = bytes();
    const Range selected = selection();
    const int beeps = m_host->beeps;

    // The editor alone, the commands on as the window shows them.
    editActions()->update(m_editor->editState());
    const QKeyCombination combo = QKeySequence(QKeySequence::StandardKey(standard))[0];
    QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
    // False tells the caller that the key was not used, which leaves it to the action.
    QVERIFY(!m_editor->keyPressEvent(&press));
    QCOMPARE(bytes(), before);
    QCOMPARE(selection(), selected);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("41"));
    QCOMPARE(m_host->beeps, beeps);

    QVERIFY(key(QKeySequence::StandardKey(standard)));
    // Which of the three changes depends on the command: copy alters the clipboard, select all the
    // selection, and delete the bytes. Copying bytes 1 and 2 gives "0102", so it differs from the
    // text put there.
    QVERIFY2(bytes() != before || selection() != selected || QGuiApplication::clipboard()->text() != QStringLiteral("41"),
             "the action ran the command");
    QCOMPARE(m_host->beeps, beeps);
}

// A composition is written into the document while it is still open, and each event replaces what
// the one before it wrote.
void HexEditorTest::inputMethodCompositionInOverwriteMode()
{
    open(ascii("hello"));
    key(Qt::Key_Tab);
    select(1, 1);
    QInputMethodEvent dead(QStringLiteral("\u00b4"), {});
    m_editor->inputMethodEvent(&dead);
    QVERIFY(m_editor->hasMarkedText());
    // The marked range counts bytes in the document: the accent is one byte, B4, and has taken the
    // place of the e at 1.
    QCOMPARE(m_editor->markedRange().Pos, 1u);
    QCOMPARE(m_editor->markedRange().Length, 1u);
    QCOMPARE(bytes(), (Bytes{'h', 0xB4, 'l', 'l', 'o'}));
    QCOMPARE(selection(), Range(1, 1));
    QVERIFY2(!m_editor->canCopy(), "no copy while composing");

    QInputMethodEvent composed(QStringLiteral("\u00e9t"), {});
    m_editor->inputMethodEvent(&composed);
    // The new composition replaces only the marked byte, so two bytes stand for one and the
    // document grows to six. The selection covers the whole composition.
    QCOMPARE(bytes(), (Bytes{'h', 0xE9, 't', 'l', 'l', 'o'}));
    QCOMPARE(selection(), Range(1, 2));

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    m_editor->inputMethodEvent(&commit);
    QVERIFY(!m_editor->hasMarkedText());
    // The commit removes both composed bytes and writes one, which brings the length back to five.
    // The selection then moves on to the byte after it.
    QCOMPARE(bytes(), (Bytes{'h', 0xE9, 'l', 'l', 'o'}));
    QCOMPARE(selection(), Range(2, 2));
    // The composition left no step of its own: one undo restores the file.
    QVERIFY(undo().undo());
    QCOMPARE(bytes(), ascii("hello"));
    QVERIFY(!undo().canUndo());
}

// In insert mode a composition pushes the following bytes aside, so cancelling it must close the
// gap again without touching the bytes around it.
void HexEditorTest::inputMethodCompositionInInsertModeAndCancel()
{
    open(ascii("hello"));
    key(Qt::Key_Tab);
    insertMode(true);
    controller().gotoPosition(2);
    QInputMethodEvent preedit(QStringLiteral("ab"), {});
    m_editor->inputMethodEvent(&preedit);
    // Two bytes go in at 2 and are shown selected as 2 to 3, although insert mode otherwise has a
    // bare caret.
    QCOMPARE(bytes(), ascii("heabllo"));
    QCOMPARE(selection(), Range(2, 3));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("xyz"));
    m_editor->inputMethodEvent(&commit);
    QCOMPARE(bytes(), ascii("hexyzllo"));
    // The three committed characters replace the two composed ones, so the caret is at 2 + 3 = 5.
    QCOMPARE(controller().cursorPos(), 5);

    QInputMethodEvent again(QStringLiteral("q"), {});
    m_editor->inputMethodEvent(&again);
    QCOMPARE(bytes(), ascii("hexyzqllo"));
    // An event with neither text ends the composition: the q is removed and the caret is back at
    // 5.
    QInputMethodEvent cancel; // empty preedit, no commit
    m_editor->inputMethodEvent(&cancel);
    QVERIFY(!m_editor->hasMarkedText());
    QCOMPARE(m_editor->markedRange().Length, 0u);
    QCOMPARE(bytes(), ascii("hexyzllo"));
    QCOMPARE(controller().cursorPos(), 5);

    // In the hex column a composition beeps.
    key(Qt::Key_Tab);
    const int beeps = m_host->beeps;
    QInputMethodEvent hex(QStringLiteral("a"), {});
    m_editor->inputMethodEvent(&hex);
    QCOMPARE(m_host->beeps, beeps + 1);
    QCOMPARE(bytes(), ascii("hexyzllo"));
    // The input method stays enabled in the hex column; the composition is turned away when it
    // arrives and not beforehand.
    QVERIFY(m_editor->inputMethodQuery(Qt::ImEnabled).toBool());
    QCOMPARE(m_editor->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect(0, 0, 400, 20));
}

namespace {
// A listener that refuses inserts (the core call fails inside the bracket).
RC refuseInserts(HBYTEARRAY, void *refuse, BOOL bWill, BYTEARRAY_CHANGE, BYTEARRAY_OPERATION operation,
                 const BYTEARRAYRANGE *)
{
    // A result other than 0 makes the core call fail. Only the notice before an insert is refused,
    // so deletions go through, and the flag is read at each call so that the test can switch it
    // without removing the listener.
    return *static_cast<bool *>(refuse) && bWill && operation == BYTEARRAY_OPERATION_INSERT ? 1 : 0;
}
} // namespace

// Makes an edit fail halfway, once after a deletion has succeeded and once with nothing done
// before it. In both cases the group must be closed and later edits must work.
void HexEditorTest::aFailingCoreCallClosesTheBracketAndTheUndoGroup()
{
    open(counting(8));
    // The listener holds the address of this variable, so it has to stay alive until the listener
    // is removed at the end.
    bool refuse = true;
    QCOMPARE(ByteArrayAddChangeCallback(m_doc->hByteArray(), &refuseInserts, &refuse), RC_SUCCESS);
    select(2, 3);
    type(QStringLiteral("5")); // deletes the selection, then the insert fails
    QCOMPARE(undo().groupingLevel(), 0);
    QCOMPARE(m_host->beeps, 1);
    QVERIFY(!m_editor->editingByte());
    // Bytes 2 and 3 are gone and no 05 has come in their place: the part that succeeded is kept
    // and not rolled back.
    QCOMPARE(bytes(), (Bytes{0, 1, 4, 5, 6, 7}));
    // What was done is one undo step of its own.
    refuse = false;
    // The flag is lowered before this because undoing a deletion puts bytes back, which the
    // listener could refuse as an insert.
    QVERIFY(undo().undo());
    QCOMPARE(bytes(), counting(8));
    QCOMPARE(undo().groupingLevel(), 0);

    refuse = true;
    insertMode(true);
    controller().gotoPosition(0);
    key(Qt::Key_Tab);
    type(QStringLiteral("x"));
    QCOMPARE(undo().groupingLevel(), 0);
    QCOMPARE(bytes(), counting(8));
    refuse = false;
    // The same key now works, which shows that the failure left neither the bracket nor the group
    // open.
    type(QStringLiteral("x"));
    QCOMPARE(bytes()[0], 'x');
    QCOMPARE(undo().groupingLevel(), 0);
    QVERIFY(undo().undo());
    QCOMPARE(bytes(), counting(8));
    // The listener is removed with the same function and pointer it was added with, while the flag
    // it points to still exists.
    QCOMPARE(ByteArrayRemoveChangeCallback(m_doc->hByteArray(), &refuseInserts, &refuse), RC_SUCCESS);
}

// Takes a position and a length and turns them into an inclusive range: 40 with length 4 ends at
// 43.
void HexEditorTest::selectFindingSelectsTheHitAndScrollsToIt()
{
    open(counting(64));
    m_editor->selectFinding(40, 4);
    QCOMPARE(selection(), Range(40, 43));
    QCOMPARE(m_host->scrolledTo, 40);
    // A finding without length still selects the byte at its position, since a range of no bytes
    // could not be shown.
    m_editor->selectFinding(7, 0);
    QCOMPARE(selection(), Range(7, 7));
}

void HexEditorTest::selectionDataForTheDocumentAndTheColumnsText()
{
    open(ascii("ABCDEFGHIJ"));
    select(6, 9);
    // This range is earlier in the document but second in the list, and the data follows the list.
    addSelection(1, 2);
    QCOMPARE(m_editor->selectionDataWithMaxLength(100), QByteArray("GHIJBC"));
    // The limit holds for each selection and not for the total: two bytes are taken from either
    // range, which makes four.
    QCOMPARE(m_editor->selectionDataWithMaxLength(2), QByteArray("GHBC"));
    QCOMPARE(m_editor->selectionDataWithMaxLength(0), QByteArray());
    // In the hex column every byte gives two digits, so the line break appears as 0A.
    QCOMPARE(m_editor->stringFromBytes("AB\n"), QStringLiteral("41420A"));
    key(Qt::Key_Tab);
    QCOMPARE(m_editor->stringFromBytes("AB"), QStringLiteral("AB"));
}

namespace {
// Gives the object names of the entries and leaves out separators, so the checks do not depend on
// the displayed text or on how the entries are grouped.
QStringList actionNames(const QMenu &menu)
{
    QStringList names;
    for (QAction *a : menu.actions())
        if (!a->isSeparator())
            names << a->objectName();
    return names;
}
} // namespace

// Over the offsets the menu offers the four formats, the current one
// checked, without shortcuts; choosing one sets the view's format.
void HexEditorTest::contextMenuOverTheOffsetsSwitchesTheFormat()
{
    open(counting(64));
    // Set before the menu is built, since the check mark is expected on the format in force at
    // that time.
    m_host->format = LineOffsetFormat::Octal;
    // The menu is handed over to the caller, so each one is held in a unique_ptr.
    std::unique_ptr<QMenu> offsets(m_editor->menuForPosition(QPoint(5, 5)));
    QCOMPARE(offsets->title(), QStringLiteral("Contextual Menu"));
    QCOMPARE(actionNames(*offsets), (QStringList{QStringLiteral("showLineOffsetHex"), QStringLiteral("showLineOffsetDecimal"),
                                                 QStringLiteral("showLineOffsetOctal"), QStringLiteral("showLineOffsetLine")}));
    QStringList titles;
    for (QAction *a : offsets->actions()) {
        titles << vx::test::shownText(a->text());
        QVERIFY(a->shortcut().isEmpty());
    }
    QCOMPARE(titles, (QStringList{QStringLiteral("Hex"), QStringLiteral("Decimal"), QStringLiteral("Octal"),
                                  QStringLiteral("Line")}));
    // Octal is the third entry. Triggering the fourth one afterwards must change the format in the
    // host.
    QVERIFY(offsets->actions()[2]->isChecked());
    offsets->actions()[3]->trigger();
    QCOMPARE(m_host->format, LineOffsetFormat::Line);
}

// Outside the selection only Find; inside it the selection's commands,
// each forwarded to the window.
void HexEditorTest::contextMenuOutsideAndInsideTheSelectionForwardsItsCommands()
{
    open(counting(64));
    select(16, 20); // line 1 of the stand-in layout
    QStringList forwarded;
    connect(m_editor, &HexEditor::findRequested, this, [&] { forwarded << QStringLiteral("find"); });
    connect(m_editor, &HexEditor::findUsingSelectionRequested, this,
            [&] { forwarded << QStringLiteral("findUsingSelection"); });
    connect(m_editor, &HexEditor::compareCodePagesRequested, this, [&] { forwarded << QStringLiteral("compare"); });
    // The point is on the first line at column 8, so it hits byte 8, outside the selection that
    // starts at 16.
    std::unique_ptr<QMenu> outside(m_editor->menuForPosition(QPoint(40 + 10 * 8, 5)));
    QCOMPARE(actionNames(*outside), QStringList{QStringLiteral("find")});
    QCOMPARE(test::shownText(outside->actions()[0]->text()), QStringLiteral("Find..."));
    outside->actions()[0]->trigger();
    QCOMPARE(forwarded, QStringList{QStringLiteral("find")});

    // The point is on the second line at column 2, so it hits byte 16 + 2 = 18, inside the
    // selection from 16 to 20.
    std::unique_ptr<QMenu> inside(m_editor->menuForPosition(QPoint(40 + 10 * 2, 25)));
    QCOMPARE(actionNames(*inside), (QStringList{QStringLiteral("findUsingSelection"), QStringLiteral("showCodepageCompareDialog"),
                                                QStringLiteral("saveSelection")}));
    QStringList insideTitles;
    for (QAction *a : inside->actions())
        insideTitles << vx::test::shownText(a->text());
    QCOMPARE(insideTitles, (QStringList{QStringLiteral("Find using selection..."), QStringLiteral("Compare code pages..."),
                                        QStringLiteral("Save selection...")}));
    forwarded.clear();
    // The first two entries come back as signals for the window to act on. The third is checked by
    // name and title and is not triggered here.
    inside->actions()[0]->trigger();
    inside->actions()[1]->trigger();
    QCOMPARE(forwarded, (QStringList{QStringLiteral("findUsingSelection"), QStringLiteral("compare")}));
}

// Walks the same editor through states in which the answers differ, mostly by moving between the
// two modes.
void HexEditorTest::whatTheCommandsMayDo()
{
    open(counting(8));
    // Overwrite mode: byte 0 is selected.
    QVERIFY(m_editor->canCopy());
    QVERIFY(m_editor->hasSelection());
    QVERIFY(m_editor->hasBytes());
    QGuiApplication::clipboard()->clear();
    QVERIFY(!m_editor->canPaste());
    QGuiApplication::clipboard()->setText(QStringLiteral("41"));
    QVERIFY(m_editor->canPaste());

    QVERIFY(m_editor->canDelete());
    insertMode(true); // the caret alone: nothing selected
    QVERIFY2(m_editor->canDelete(), "the byte after the caret");
    // Position 8 is the end of the eight bytes. Insert mode allows the caret there, and delete
    // then has nothing to remove.
    controller().gotoPosition(8);
    QVERIFY2(!m_editor->canDelete(), "nothing after the caret");
    QVERIFY(!m_editor->canCopy());
    QVERIFY(!m_editor->hasSelection());
}

// An empty document has no first or last byte, so any step that computes a position from the
// length could go below zero. The loop presses the keys without looking at their results.
void HexEditorTest::keysOnAnEmptyFileDoNoHarm()
{
    open({}, QStringLiteral("empty.bin"));
    QVERIFY(!m_editor->hasBytes());
    for (int k : {Qt::Key_Backspace, Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down, Qt::Key_Insert})
        key(k);
    key(QKeySequence::Delete);
    key(QKeySequence::SelectNextChar);
    QVERIFY(bytes().empty());
    type(QStringLiteral("4"));
    // After all those keys the editor must still accept a digit, and the first one alone makes a
    // complete byte of the document.
    QCOMPARE(bytes(), Bytes{0x04});
}

void HexEditorTest::theAvailabilitySignalsFollowTheState()
{
    // The clipboard is emptied before the editor is opened, so that pasting starts out as
    // unavailable and the later text causes a change.
    QGuiApplication::clipboard()->clear();
    open(counting(8));
    // The signals are collected in order. Comparing whole lists also catches one that is sent
    // twice or without a change.
    std::vector<bool> copy, del, selectionEmpty, paste, present;
    connect(m_editor, &HexEditor::copyAvailable, this, [&](bool on) { copy.push_back(on); });
    connect(m_editor, &HexEditor::deleteAvailable, this, [&](bool on) { del.push_back(on); });
    connect(m_editor, &HexEditor::selectionEmptyChanged, this, [&](bool empty) { selectionEmpty.push_back(empty); });
    connect(m_editor, &HexEditor::pasteAvailable, this, [&](bool on) { paste.push_back(on); });
    connect(m_editor, &HexEditor::bytesPresentChanged, this, [&](bool on) { present.push_back(on); });

    // Into insert mode: the one-byte selection becomes the caret, and the
    // byte after it can still be deleted.
    key(Qt::Key_Insert);
    QCOMPARE(copy, std::vector<bool>{false});
    QCOMPARE(selectionEmpty, std::vector<bool>{true});
    // No signal is expected, because deleting was possible before the switch and still is.
    QVERIFY(del.empty());
    key(QKeySequence::MoveToEndOfDocument);
    QVERIFY2(del == std::vector<bool>{false}, "nothing after the caret");
    key(QKeySequence::SelectPreviousChar);
    // Selecting the last byte backwards from the end makes copying and deleting possible again, so
    // each list gains one true.
    QCOMPARE(copy, (std::vector<bool>{false, true}));
    QCOMPARE(del, (std::vector<bool>{false, true}));
    QCOMPARE(selectionEmpty, (std::vector<bool>{true, false}));

    // A composition forbids copying what is not yet written.
    key(Qt::Key_Tab);
    QInputMethodEvent preedit(QStringLiteral("a"), {});
    m_editor->inputMethodEvent(&preedit);
    QVERIFY(!copy.back());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("a"));
    m_editor->inputMethodEvent(&commit);

    QGuiApplication::clipboard()->setText(QStringLiteral("41"));
    // News of a changed clipboard can arrive through the event loop, so the test waits for it
    // before comparing.
    QVERIFY(QTest::qWaitFor([&] { return !paste.empty(); }, 3000));
    QCOMPARE(paste, std::vector<bool>{true});
    // The document has held bytes all along, so nothing has been reported about their presence up
    // to here.
    QVERIFY(present.empty());

    // Every byte gone: nothing to select or to delete.
    key(QKeySequence::SelectAll);
    key(Qt::Key_Backspace);
    QVERIFY(bytes().empty());
    // Exactly one report, sent when the last byte went, and not one for each deleted byte.
    QCOMPARE(present, std::vector<bool>{false});
    QVERIFY(!del.back());
    QVERIFY(selectionEmpty.back());
}

// The moc output follows here because the class with Q_OBJECT is defined in this source.
VX_CORE_TEST_MAIN(HexEditorTest)
#include "hexeditor_test.moc"
