// The hex view's editor on real documents with the real core: typing in
// both modes and columns, undo names and steps, Backspace and Delete, the
// moves on the standard keys, input method compositions, a failing core
// call inside an edit, the context menu and the validation.

#include "hexedittest.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QMenu>

using namespace vx;
using namespace vxtest;

namespace {

// Adds nothing to EditorTest. It gives the tables below a type to name, so that a case can hold a
// lambda that receives the running test and drives its helpers.
class HexEditorTest : public EditorTest {};

TEST_F(HexEditorTest, ANewDocumentIsInOverwriteModeWithByteZeroSelected)
{
    // counting(n) holds the values 0 to n-1, so a byte's value is also its original position and a
    // shifted or lost byte shows at once.
    open(counting(8));
    EXPECT_FALSE(controller().insertMode());
    // selection() gives the first and the last selected byte, both included, so (0, 0) is one byte
    // and not an empty range.
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(0, 0)));
    // The list must be known to hold something before back() is called on it.
    ASSERT_FALSE(m_host->insertModes.empty());
    EXPECT_FALSE(m_host->insertModes.back());

    // An empty file has no byte to stand on and stays in insert mode.
    open({}, QStringLiteral("empty.bin"));
    EXPECT_TRUE(controller().insertMode());
    EXPECT_EQ(controller().count(), 0);
}

// One typing run on a 32-byte file. place() reads first and last as a selection in overwrite mode;
// in insert mode an equal pair is a bare caret, and a real range stays a selection that the typing
// replaces.
struct HexTypingCase {
    const char *name;
    bool insert;
    qint64 first, last; // selection (overwrite) or caret (insert: first)
    const char *typed;
    Bytes expected;           // bytes 8..13 afterwards (the file holds 0..31 before)
    qint64 length;            // file length afterwards
    std::pair<qint64, qint64> selectionAfter; // {-1,-1}: none
    qint64 caretAfter;
    bool pending;             // a first digit waits
    int beeps;
    // Each accepted digit is a step of its own, so "41aB" needs four undos; a rejected key leaves
    // none.
    int undoSteps;            // steps that restore the file
};

TEST_F(HexEditorTest, HexDigitsInBothModes)
{
    // Worked example: "7F" over bytes 9 to 12 removes four bytes and puts one in, 32 - 4 + 1 = 29.
    // The first digit replaces the range in one step and the second only completes the byte, hence
    // two undo steps. In "overwrite, first digit" the a writes 0x0A, the value byte 10 already
    // has, so there the pending flag and the undo step show that the digit was taken.
    const HexTypingCase cases[] = {
        {"insert, first digit", true, 10, 10, "4", {8, 9, 0x04, 10, 11, 12}, 33, {-1, -1}, 10, true, 0, 1},
        {"insert, two digits", true, 10, 10, "41", {8, 9, 0x41, 10, 11, 12}, 33, {-1, -1}, 11, false, 0, 2},
        {"insert, four digits", true, 10, 10, "41aB", {8, 9, 0x41, 0xAB, 10, 11}, 34, {-1, -1}, 12, false, 0, 4},
        {"overwrite, first digit", false, 10, 10, "a", {8, 9, 0x0A, 11, 12, 13}, 32, {10, 10}, 10, true, 0, 1},
        {"overwrite, two digits", false, 10, 10, "aB", {8, 9, 0xAB, 11, 12, 13}, 32, {11, 11}, 11, false, 0, 2},
        {"overwrite a range", false, 9, 12, "7F", {8, 0x7F, 13, 14, 15, 16}, 29, {10, 10}, 10, false, 0, 2},
        {"insert over a selection", true, 9, 12, "7", {8, 0x07, 13, 14, 15, 16}, 29, {9, 9}, 9, true, 0, 1},
        {"not a digit", false, 10, 10, "G", {8, 9, 10, 11, 12, 13}, 32, {10, 10}, 10, false, 1, 0},
        {"text not starting with a digit", false, 10, 10, "x", {8, 9, 10, 11, 12, 13}, 32, {10, 10}, 10, false, 1, 0},
    };
    for (const HexTypingCase &c : cases) {
        SCOPED_TRACE(c.name);
        open(counting(32));
        place(c.insert, c.first, c.last);
        // Beeps are compared as a difference, so a case doesn't depend on what happened before it.
        const int beepsBefore = m_host->beeps;
        type(QString::fromLatin1(c.typed));
        const Bytes after = bytes();
        // The length has to be right before the next line runs, because that line forms iterators
        // up to offset 14.
        ASSERT_EQ(qint64(after.size()), c.length);
        // The half-open range 8 to 14 gives the six bytes 8 to 13 that the table lists: two before
        // the edit position 10 and four from it on.
        EXPECT_EQ(Bytes(after.begin() + 8, after.begin() + 14), c.expected);
        EXPECT_EQ(selection(), c.selectionAfter);
        EXPECT_EQ(controller().cursorPos(), c.caretAfter);
        EXPECT_EQ(m_editor->editingByte(), c.pending);
        EXPECT_EQ(m_host->beeps - beepsBefore, c.beeps);
        // A level above 0 would mean that an edit left its undo group open, and later edits would
        // then fall into the same step.
        EXPECT_EQ(undo().groupingLevel(), 0);
        for (int i = 0; i < c.undoSteps; ++i)
            ASSERT_TRUE(undo().undo());
        // Together with the loop this pins the number of steps exactly: undoSteps undos succeed
        // and then nothing is left. For a rejected key the loop doesn't run, and this alone shows
        // that no empty step was recorded.
        EXPECT_FALSE(undo().canUndo());
        EXPECT_EQ(bytes(), counting(32));
    }
}

TEST_F(HexEditorTest, OverwriteTypingKeepsTheByteSelectedThenMovesOn)
{
    Bytes file = counting(8);
    // The value 0xFF shows that the first digit replaces the whole byte. If it changed only the
    // low half, the result would be 0xFA instead of 0x0A.
    file[5] = 0xFF;
    open(file);
    select(5, 5);
    type(QStringLiteral("A"));
    EXPECT_EQ(bytes()[5], 0x0A);
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(5, 5)));
    EXPECT_TRUE(m_editor->editingByte());
    EXPECT_EQ(m_editor->selectMode(), 1);
    type(QStringLiteral("B"));
    // The second digit moves the first one up by four bits: 0x0A becomes 0xA0, and with B added
    // 0xAB. Only now is the byte complete, so the selection moves on to byte 6.
    EXPECT_EQ(bytes()[5], 0xAB);
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(6, 6)));
    EXPECT_FALSE(m_editor->editingByte());
    // Undo restores the byte and the one-byte selection from before.
    ASSERT_TRUE(undo().undo());
    // This undo takes back the second digit only. The byte returns to its half-typed value 0x0A,
    // and the selection returns from 6 to 5.
    EXPECT_EQ(bytes()[5], 0x0A);
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(5, 5)));
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(bytes()[5], 0xFF);
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(5, 5)));
}

TEST_F(HexEditorTest, APendingDigitIsDroppedByMovesColumnSwitchesAndUndo)
{
    // Each entry does something that must end a half-typed byte. They take the test as a parameter
    // because the table is built before the document of each round is opened.
    const std::pair<const char *, std::function<void(HexEditorTest &)>> interruptions[] = {
        {"move", [](HexEditorTest &t) { t.key(Qt::Key_Right); }},
        {"tab", [](HexEditorTest &t) {
             // Two Tabs lead to the text column and back. After a single one the 2 typed below
             // would go in as the character '2', which is 0x32, and not as a hex digit.
             t.key(Qt::Key_Tab);
             t.key(Qt::Key_Tab);
         }},
        {"mouse down", [](HexEditorTest &t) { t.m_editor->resetIntermediateTextEditingModes(true); }},
    };
    for (const auto &[name, interrupt] : interruptions) {
        SCOPED_TRACE(name);
        open(counting(16));
        select(4, 4);
        type(QStringLiteral("1"));
        ASSERT_TRUE(m_editor->editingByte());
        interrupt(*this);
        EXPECT_FALSE(m_editor->editingByte());
        // Read after the interruption, because the move changes which byte is selected while the
        // other cases need not.
        const qint64 at = selection().first;
        type(QStringLiteral("2"));
        // If the 1 were still waiting, the 2 would complete it to 0x12.
        EXPECT_EQ(bytes()[size_t(at)], 0x02) << "a new byte begins";
    }
    open(counting(16));
    select(4, 4);
    type(QStringLiteral("1"));
    // Undo has to forget the waiting digit along with the byte change; otherwise the next digit
    // would complete a byte that no longer holds the first one.
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(m_editor->editingByte());
    EXPECT_EQ(bytes(), counting(16));
}

// One run in the text column of a 6-byte file. The typed text is a QString, since some cases use
// characters outside Latin-1 and the number of bytes written depends on the encoding.
struct TextTypingCase {
    const char *name;
    const char *encoding;
    bool insert;
    qint64 first, last;
    QString typed;
    Bytes expected; // the whole file afterwards
    qint64 caretAfter;
    int beeps;
};

TEST_F(HexEditorTest, TextInBothModes)
{
    // The same letter U+00E9 is the single byte 0xE9 in Latin-1 but 0xC3 0xA9 in UTF-8, so the
    // caret advances by bytes and not by characters: from 1 to 3 in the UTF-8 case. A character
    // the encoding can't express leaves file and caret alone and beeps once. Overwriting the range
    // 1 to 3 with x leaves 6 - 3 + 1 = 4 bytes.
    const TextTypingCase cases[] = {
        {"overwrite", "ISO_8859-1:1987", false, 1, 1, QStringLiteral("xy"), {0, 'x', 'y', 3, 4, 5}, 3, 0},
        {"overwrite a range", "ISO_8859-1:1987", false, 1, 3, QStringLiteral("x"), {0, 'x', 4, 5}, 2, 0},
        {"insert", "ISO_8859-1:1987", true, 2, 2, QStringLiteral("ab"), {0, 1, 'a', 'b', 2, 3, 4, 5}, 4, 0},
        {"latin-1 letter", "ISO_8859-1:1987", true, 0, 0, QStringLiteral("\u00e9"), {0xE9, 0, 1, 2, 3, 4, 5}, 1, 0},
        {"not in the code page", "ISO_8859-1:1987", true, 0, 0, QStringLiteral("\u20ac"), {0, 1, 2, 3, 4, 5}, 0, 1},
        {"cjk not in latin-1", "ISO_8859-1:1987", false, 2, 2, QStringLiteral("\u8a9e"), {0, 1, 2, 3, 4, 5}, 2, 1},
        {"utf-8 two bytes", "UTF-8", true, 1, 1, QStringLiteral("\u00e9"), {0, 0xC3, 0xA9, 1, 2, 3, 4, 5}, 3, 0},
    };
    for (const TextTypingCase &c : cases) {
        SCOPED_TRACE(c.name);
        open(counting(6));
        // The encoding has to be set before the typing, because it decides which bytes the
        // characters become.
        m_host->setCurrentEncoding(QString::fromLatin1(c.encoding));
        key(Qt::Key_Tab);
        // Each round presses Tab once, which relies on open() starting in the hex column. In the
        // wrong column the letters would be taken for hex digits, so the case stops here.
        ASSERT_TRUE(m_editor->editingText());
        place(c.insert, c.first, c.last);
        const int beepsBefore = m_host->beeps;
        type(c.typed);
        EXPECT_EQ(bytes(), c.expected);
        EXPECT_EQ(controller().cursorPos(), c.caretAfter);
        EXPECT_EQ(m_host->beeps - beepsBefore, c.beeps);
        EXPECT_EQ(undo().groupingLevel(), 0);
    }
}

TEST_F(HexEditorTest, UndoNamesOfTheEdits)
{
    // undoName is read right after the edit, redoName after one undo. They differ: overwriting
    // byte 5 is undone as "overwrite text at position 5", but the redo is called "delete byte at
    // position 5", which names a byte change and not the user's action.
    struct Case {
        const char *name;
        std::function<void(HexEditorTest &)> edit;
        QString undoName;
        QString redoName;
    };
    const Case cases[] = {
        {"hex insert", [](HexEditorTest &t) {
             t.insertMode(true);
             t.controller().gotoPosition(10);
             t.type(QStringLiteral("4"));
         },
         QStringLiteral("insert text at position 10"), QStringLiteral("insert byte at position 10")},
        {"hex overwrite", [](HexEditorTest &t) {
             t.select(5, 5);
             t.type(QStringLiteral("4"));
         },
         QStringLiteral("overwrite text at position 5"), QStringLiteral("delete byte at position 5")},
        {"text committed by an input method", [](HexEditorTest &t) {
             t.key(Qt::Key_Tab);
             t.insertMode(true);
             t.controller().gotoPosition(16);
             // A commit that no preedit came before, as when an input method delivers finished
             // text at once. It has to be one edit: the redo name speaks of 3 bytes, and a single
             // undo takes all of "abc" away.
             QInputMethodEvent commit;
             commit.setCommitString(QStringLiteral("abc"));
             t.m_editor->inputMethodEvent(&commit);
         },
         QStringLiteral("insert text at position 16"), QStringLiteral("insert 3 bytes at position 16")},
        {"backspace", [](HexEditorTest &t) {
             t.select(5, 5);
             t.key(Qt::Key_Backspace);
         },
         QStringLiteral("delete at position 5 with length 1"), QStringLiteral("delete byte at position 5")},
        {"cut", [](HexEditorTest &t) {
             t.select(3, 6);
             t.key(QKeySequence::Cut);
         },
         QStringLiteral("cut at position 3 with length 4"), QStringLiteral("delete 4 bytes at position 3")},
        {"paste", [](HexEditorTest &t) {
             // The four bytes are copied while they are still selected. Going to position 16
             // afterwards leaves a bare caret there, so the paste inserts and replaces nothing.
             t.select(0, 3);
             t.key(QKeySequence::Copy);
             t.insertMode(true);
             t.controller().gotoPosition(16);
             t.key(QKeySequence::Paste);
         },
         QStringLiteral("paste at position 16 with length 4"), QStringLiteral("insert 4 bytes at position 16")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(counting(32));
        c.edit(*this);
        EXPECT_EQ(undo().undoActionName(), c.undoName);
        // The undo comes before the redo name is read, since there is nothing to redo until then.
        // The whole edit has to be one step, as the file is compared after this single undo.
        ASSERT_TRUE(undo().undo());
        EXPECT_EQ(undo().redoActionName(), c.redoName);
        EXPECT_EQ(bytes(), counting(32));
    }
}

TEST_F(HexEditorTest, Backspace)
{
    struct Case {
        const char *name;
        bool insert;
        qint64 first, last; // selection, or the caret in insert mode (first)
        Bytes expected;
        qint64 caret;
        int beeps;
    };
    // A single selected byte is deleted and the selection steps back: from 7 to 6, while at 0 it
    // stays at 0. After a range, 2 to 5, the selection stays where the range began. In insert mode
    // the byte before the caret goes, so caret 5 removes byte 4, and caret 0 has nothing before it
    // and beeps.
    const Case cases[] = {
        {"selected byte 7", false, 7, 7, {0, 1, 2, 3, 4, 5, 6, 8, 9}, 6, 0},
        {"selected byte 0", false, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0},
        {"selected range", false, 2, 5, {0, 1, 6, 7, 8, 9}, 2, 0},
        {"insert mode caret 5", true, 5, 5, {0, 1, 2, 3, 5, 6, 7, 8, 9}, 4, 0},
        {"insert mode caret 0", true, 0, 0, counting(10), 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(counting(10));
        place(c.insert, c.first, c.last);
        const int beeps = m_host->beeps;
        // The key counts as handled even when there is nothing to delete and the editor only
        // beeps.
        EXPECT_TRUE(key(Qt::Key_Backspace));
        EXPECT_EQ(bytes(), c.expected);
        EXPECT_EQ(controller().cursorPos(), c.caret);
        EXPECT_EQ(m_host->beeps - beeps, c.beeps);
        // Only overwrite mode ends with a byte selected; in insert mode the caret check above is
        // enough.
        if (!c.insert) {
            EXPECT_EQ(selection(), (std::pair<qint64, qint64>(c.caret, c.caret)));
        }
        EXPECT_EQ(m_editor->selectMode(), 0);
    }
}

TEST_F(HexEditorTest, SeveralSelectionsAreDeletedAsMergedRangesAndOneUndoRestoresThem)
{
    open(counting(20));
    select(10, 12);
    addSelection(2, 4);   // before the first one in the list
    addSelection(11, 15); // overlapping the first one
    addSelection(5, 5);   // touching the second one
    // The selections are kept as they were added and are not merged in the list. Merging happens
    // only when they are deleted.
    ASSERT_EQ(controller().count(), 4);
    key(Qt::Key_Backspace);
    // The four selections cover 2 to 5 and 10 to 15, so 4 + 6 = 10 of the 20 bytes go. Deleting 10
    // to 12 and 11 to 15 one after the other would remove bytes 11 and 12 twice, and with them two
    // that were never selected.
    EXPECT_EQ(bytes(), (Bytes{0, 1, 6, 7, 8, 9, 16, 17, 18, 19}));
    EXPECT_EQ(controller().cursorPos(), 2);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(bytes(), counting(20));
    EXPECT_EQ(controller().count(), 4) << "the selections come back too";
}

TEST_F(HexEditorTest, DeleteRemovesTheSelectionOrTheByteAfterTheCaret)
{
    open(counting(6));
    select(1, 2);
    EXPECT_TRUE(key(QKeySequence::Delete));
    EXPECT_EQ(bytes(), (Bytes{0, 3, 4, 5}));
    // In overwrite mode the byte that moved up into the gap is selected, here the one with value
    // 3.
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(1, 1)));
    insertMode(true);
    // The file now has four bytes, so position 3 stands before the last one. Delete removes that
    // byte and the caret stays at 3, which is then the end of the file, and the next Delete beeps.
    controller().gotoPosition(3);
    key(QKeySequence::Delete);
    EXPECT_EQ(bytes(), (Bytes{0, 3, 4}));
    EXPECT_EQ(controller().cursorPos(), 3);
    const int beeps = m_host->beeps;
    key(QKeySequence::Delete);
    EXPECT_EQ(m_host->beeps, beeps + 1) << "nothing after the caret";
    EXPECT_EQ(bytes(), (Bytes{0, 3, 4}));
}

TEST_F(HexEditorTest, MovesOnTheStandardKeys)
{
    struct Case {
        const char *name;
        // Returns what key() returned, so that the loop can check that the editor handled the key.
        std::function<bool(HexEditorTest &)> press;
        // Byte 20 is on the line of bytes 16 to 31. Down and up move by 16, to 36 and 4; the line
        // keys go to 16 and 31. With Shift, byte 20 stays in the selection and the other end
        // moves, so Shift+Left gives 19 to 20. A page is four lines here: 20 + 4 * 16 = 84.
        std::pair<qint64, qint64> after;
    };
    // Overwrite mode, 16 bytes a line, 100 bytes, byte 20 selected.
    const Case cases[] = {
        {"right", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToNextChar); }, {21, 21}},
        {"left", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToPreviousChar); }, {19, 19}},
        {"down", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToNextLine); }, {36, 36}},
        {"up", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToPreviousLine); }, {4, 4}},
        {"start of line", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToStartOfLine); }, {16, 16}},
        {"end of line", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToEndOfLine); }, {31, 31}},
        {"first byte", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToStartOfDocument); }, {0, 0}},
        {"last byte", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToEndOfDocument); }, {99, 99}},
        {"shift right", [](HexEditorTest &t) { return t.key(QKeySequence::SelectNextChar); }, {20, 21}},
        {"shift left", [](HexEditorTest &t) { return t.key(QKeySequence::SelectPreviousChar); }, {19, 20}},
        {"shift down", [](HexEditorTest &t) { return t.key(QKeySequence::SelectNextLine); }, {20, 36}},
        {"shift down, shift up", [](HexEditorTest &t) {
             // Both keys have to be handled. The second one takes the extension back, so that only
             // byte 20 remains selected.
             return t.key(QKeySequence::SelectNextLine) && t.key(QKeySequence::SelectPreviousLine);
         },
         {20, 20}},
        {"shift end of line", [](HexEditorTest &t) { return t.key(QKeySequence::SelectEndOfLine); }, {20, 31}},
        {"shift start of document", [](HexEditorTest &t) { return t.key(QKeySequence::SelectStartOfDocument); }, {0, 20}},
        {"shift end of document", [](HexEditorTest &t) { return t.key(QKeySequence::SelectEndOfDocument); }, {20, 99}},
        {"shift page down", [](HexEditorTest &t) { return t.key(QKeySequence::SelectNextPage); }, {20, 84}},
        {"select all", [](HexEditorTest &t) { return t.key(QKeySequence::SelectAll); }, {0, 99}},
        {"page down only scrolls", [](HexEditorTest &t) { return t.key(QKeySequence::MoveToNextPage); }, {20, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(counting(100));
        // Each key starts from the same single byte, so that an extended selection from one case
        // doesn't become the anchor of the next.
        select(20, 20);
        EXPECT_TRUE(c.press(*this));
        EXPECT_EQ(selection(), c.after);
        EXPECT_EQ(m_editor->selectMode(), 1);
    }
    open(counting(100));
    key(QKeySequence::MoveToEndOfDocument);
    EXPECT_EQ(m_host->scrolledToEnd, 1);
    key(QKeySequence::MoveToStartOfDocument);
    EXPECT_EQ(m_host->scrolledToStart, 1);
    // Page down leaves the selection alone, so its effect shows only in the number of page scrolls
    // the host was asked for.
    key(QKeySequence::MoveToNextPage);
    EXPECT_EQ(m_host->pageScrolls, 1);
}

TEST_F(HexEditorTest, InsertTogglesTheModeAndTabTheColumn)
{
    open(counting(8));
    EXPECT_TRUE(key(Qt::Key_Insert));
    EXPECT_TRUE(controller().insertMode());
    EXPECT_TRUE(m_host->insertModes.back());
    EXPECT_TRUE(m_editor->hasBytes());
    key(Qt::Key_Insert);
    EXPECT_FALSE(controller().insertMode());
    EXPECT_FALSE(m_host->insertModes.back());

    EXPECT_FALSE(m_editor->editingText());
    EXPECT_TRUE(key(Qt::Key_Tab));
    EXPECT_TRUE(m_editor->editingText());
    // Qt reports Shift+Tab as Key_Backtab and not as Key_Tab with a modifier, so the editor has to
    // know both keys.
    EXPECT_TRUE(key(Qt::Key_Backtab, Qt::ShiftModifier));
    EXPECT_FALSE(m_editor->editingText());

    // The editor claims typing and its own keys before menu shortcuts, and
    // leaves the menu's keys to the menu.
    QKeyEvent backspace(QEvent::ShortcutOverride, Qt::Key_Backspace, Qt::NoModifier);
    // Qt sends ShortcutOverride before it looks for a matching shortcut. A widget that claims the
    // event gets the key as an ordinary key press; otherwise a menu shortcut for the same key
    // would win.
    EXPECT_TRUE(m_editor->wantsShortcutOverride(&backspace));
    QKeyEvent letter(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_TRUE(m_editor->wantsShortcutOverride(&letter));
    // This event carries the text "f" as plain typing would, so the Alt modifier has to be looked
    // at too. Without that, Alt+F could not open a menu.
    QKeyEvent mnemonic(QEvent::ShortcutOverride, Qt::Key_F, Qt::AltModifier, QStringLiteral("f"));
    EXPECT_FALSE(m_editor->wantsShortcutOverride(&mnemonic));
    // The combination is taken from the platform's own binding for Copy, so the test doesn't fix a
    // particular modifier key.
    const QKeyCombination copy = QKeySequence(QKeySequence::Copy)[0];
    QKeyEvent copyKey(QEvent::ShortcutOverride, copy.key(), copy.keyboardModifiers());
    EXPECT_FALSE(m_editor->wantsShortcutOverride(&copyKey));
}

TEST_F(HexEditorTest, SaveUndoAndRedoKeys)
{
    open(counting(8));
    int saves = 0;
    QObject::connect(m_editor, &HexEditor::saveRequested, [&] { ++saves; });
    key(QKeySequence::Save);
    EXPECT_EQ(saves, 1);
    type(QStringLiteral("7"));
    EXPECT_EQ(bytes()[0], 0x07);
    key(QKeySequence::Undo);
    EXPECT_EQ(bytes()[0], 0x00);
    key(QKeySequence::Redo);
    EXPECT_EQ(bytes()[0], 0x07);
    // The redo above used up the only step, so the next one has nothing to work on.
    const int beeps = m_host->beeps;
    key(QKeySequence::Redo);
    EXPECT_EQ(m_host->beeps, beeps + 1) << "nothing to redo";
}

TEST_F(HexEditorTest, InputMethodCompositionInOverwriteMode)
{
    open(ascii("hello"));
    key(Qt::Key_Tab);
    select(1, 1);
    // U+00B4 is an accent waiting for its letter. It is written into the document as 0xB4 in place
    // of the selected e while the composition runs, which is why the file changes before anything
    // is committed.
    QInputMethodEvent dead(QStringLiteral("\u00b4"), {});
    m_editor->inputMethodEvent(&dead);
    EXPECT_TRUE(m_editor->hasMarkedText());
    EXPECT_EQ(m_editor->markedRange().Pos, 1u);
    EXPECT_EQ(m_editor->markedRange().Length, 1u);
    EXPECT_EQ(bytes(), (Bytes{'h', 0xB4, 'l', 'l', 'o'}));
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(1, 1)));
    EXPECT_FALSE(m_editor->canCopy()) << "no copy while composing";

    // Each new preedit replaces the one before. The marked byte 0xB4 gives way to 0xE9 and 't',
    // and no further byte of the file is used up, so the length grows from 5 to 6.
    QInputMethodEvent composed(QStringLiteral("\u00e9t"), {});
    m_editor->inputMethodEvent(&composed);
    EXPECT_EQ(bytes(), (Bytes{'h', 0xE9, 't', 'l', 'l', 'o'}));
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(1, 2)));

    // The commit replaces the whole marked text, both bytes of it, and the selection moves to the
    // byte after the new one, as with typing in overwrite mode.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    m_editor->inputMethodEvent(&commit);
    EXPECT_FALSE(m_editor->hasMarkedText());
    EXPECT_EQ(bytes(), (Bytes{'h', 0xE9, 'l', 'l', 'o'}));
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(2, 2)));
    // The composition left no step of its own: one undo restores the file.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(bytes(), ascii("hello"));
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(HexEditorTest, InputMethodCompositionInInsertModeAndCancel)
{
    open(ascii("hello"));
    key(Qt::Key_Tab);
    insertMode(true);
    controller().gotoPosition(2);
    // Nothing is selected in insert mode, so the preedit is put between the bytes and all of
    // "hello" stays. The marked text, 2 to 3, is shown as the selection.
    QInputMethodEvent preedit(QStringLiteral("ab"), {});
    m_editor->inputMethodEvent(&preedit);
    EXPECT_EQ(bytes(), ascii("heabllo"));
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(2, 3)));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("xyz"));
    m_editor->inputMethodEvent(&commit);
    EXPECT_EQ(bytes(), ascii("hexyzllo"));
    // The caret stands after the committed text, at 2 + 3 = 5, and not where the marked text
    // ended.
    EXPECT_EQ(controller().cursorPos(), 5);

    QInputMethodEvent again(QStringLiteral("q"), {});
    m_editor->inputMethodEvent(&again);
    EXPECT_EQ(bytes(), ascii("hexyzqllo"));
    QInputMethodEvent cancel; // empty preedit, no commit
    m_editor->inputMethodEvent(&cancel);
    EXPECT_FALSE(m_editor->hasMarkedText());
    EXPECT_EQ(m_editor->markedRange().Length, 0u);
    // Cancelling removes only the marked q. The text committed before it stays, and the caret
    // returns to where the composition began.
    EXPECT_EQ(bytes(), ascii("hexyzllo"));
    EXPECT_EQ(controller().cursorPos(), 5);

    // In the hex column a composition beeps.
    key(Qt::Key_Tab);
    const int beeps = m_host->beeps;
    QInputMethodEvent hex(QStringLiteral("a"), {});
    m_editor->inputMethodEvent(&hex);
    EXPECT_EQ(m_host->beeps, beeps + 1);
    EXPECT_EQ(bytes(), ascii("hexyzllo"));
    // Input methods stay enabled in the hex column too; the editor turns the composition down
    // itself instead of switching them off.
    EXPECT_TRUE(m_editor->inputMethodQuery(Qt::ImEnabled).toBool());
    EXPECT_EQ(m_editor->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect(0, 0, 400, 20));
}

// A listener that refuses inserts (the core call fails inside the bracket).
RC refuseInserts(HBYTEARRAY, void *refuse, BOOL bWill, BYTEARRAY_CHANGE, BYTEARRAY_OPERATION operation,
                 const BYTEARRAYRANGE *)
{
    // The && chain as a whole is the condition of the ?: operator. Only the call made before an
    // insert is refused; deletes and the calls after a change pass, so an edit that deletes and
    // then inserts fails halfway.
    return *static_cast<bool *>(refuse) && bWill && operation == BYTEARRAY_OPERATION_INSERT ? 1 : 0;
}

TEST_F(HexEditorTest, AFailingCoreCallClosesTheBracketAndTheUndoGroup)
{
    open(counting(8));
    bool refuse = true;
    // The callback gets the address of the flag, so the test can switch the refusal on and off
    // without registering again.
    ASSERT_EQ(ByteArrayAddChangeCallback(m_doc->hByteArray(), &refuseInserts, &refuse), RC_SUCCESS);
    select(2, 3);
    type(QStringLiteral("5")); // deletes the selection, then the insert fails
    EXPECT_EQ(undo().groupingLevel(), 0);
    EXPECT_EQ(m_host->beeps, 1);
    // The digit was never written, so none may be waiting; the next digit has to begin a new byte.
    EXPECT_FALSE(m_editor->editingByte());
    // The deletion of bytes 2 and 3 had already happened when the insert failed, and it stays.
    EXPECT_EQ(bytes(), (Bytes{0, 1, 4, 5, 6, 7}));
    // What was done is one undo step of its own.
    refuse = false;
    // Undoing the deletion inserts the two bytes again, so the listener must have stopped refusing
    // by now.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(bytes(), counting(8));
    EXPECT_EQ(undo().groupingLevel(), 0);

    // The second failure has no deletion in front of it: a bare caret in insert mode and the text
    // column. The file must come out unchanged.
    refuse = true;
    insertMode(true);
    controller().gotoPosition(0);
    key(Qt::Key_Tab);
    type(QStringLiteral("x"));
    EXPECT_EQ(undo().groupingLevel(), 0);
    EXPECT_EQ(bytes(), counting(8));
    refuse = false;
    // The same key works once the listener gives way, so the failed attempt left nothing behind
    // that blocks editing.
    type(QStringLiteral("x"));
    EXPECT_EQ(bytes()[0], 'x');
    EXPECT_EQ(undo().groupingLevel(), 0);
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(bytes(), counting(8));
    // Removed with the same function and pointer it was added with, and before the local flag goes
    // out of scope, since the callback reads through that pointer.
    ASSERT_EQ(ByteArrayRemoveChangeCallback(m_doc->hByteArray(), &refuseInserts, &refuse), RC_SUCCESS);
}

TEST_F(HexEditorTest, SelectFindingSelectsTheHitAndScrollsToIt)
{
    open(counting(64));
    // The arguments are a position and a length, while the selection has an inclusive end: 40 + 4
    // - 1 = 43.
    m_editor->selectFinding(40, 4);
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(40, 43)));
    EXPECT_EQ(m_host->scrolledTo, 40);
    // A hit of length 0 still selects the byte at its position.
    m_editor->selectFinding(7, 0);
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(7, 7)));
}

TEST_F(HexEditorTest, SelectionDataForTheDocumentAndTheColumnsText)
{
    open(ascii("ABCDEFGHIJ"));
    select(6, 9);
    addSelection(1, 2);
    // The pieces follow the order in which the selections were made and not their place in the
    // file, so bytes 6 to 9 come before 1 and 2.
    EXPECT_EQ(m_editor->selectionDataWithMaxLength(100), QByteArray("GHIJBC"));
    // The limit applies to each selection by itself: two bytes of "GHIJ" and two of "BC", four in
    // all.
    EXPECT_EQ(m_editor->selectionDataWithMaxLength(2), QByteArray("GHBC"));
    EXPECT_EQ(m_editor->selectionDataWithMaxLength(0), QByteArray());
    // In the hex column each byte becomes two uppercase digits, the line feed included as 0A. In
    // the text column the same call gives the characters.
    EXPECT_EQ(m_editor->stringFromBytes("AB\n"), QStringLiteral("41420A"));
    key(Qt::Key_Tab);
    EXPECT_EQ(m_editor->stringFromBytes("AB"), QStringLiteral("AB"));
}

// Lists the object names in menu order, so a menu can be checked for which actions it offers apart
// from their visible titles. Separators are left out.
QStringList actionNames(const QMenu &menu)
{
    QStringList names;
    for (QAction *a : menu.actions())
        if (!a->isSeparator())
            names << a->objectName();
    return names;
}

TEST_F(HexEditorTest, ContextMenuByPlace)
{
    open(counting(64));
    m_host->format = LineOffsetFormat::Octal;
    // The caller owns the returned menu, so each one is held in a unique_ptr. The format is set
    // before the call because the check mark is expected to show it.
    std::unique_ptr<QMenu> offsets(m_editor->menuForPosition(QPoint(5, 5)));
    EXPECT_EQ(offsets->title(), QStringLiteral("Contextual Menu"));
    EXPECT_EQ(actionNames(*offsets), (QStringList{QStringLiteral("showLineOffsetHex"), QStringLiteral("showLineOffsetDecimal"),
                                                  QStringLiteral("showLineOffsetOctal"), QStringLiteral("showLineOffsetLine")}));
    QStringList titles;
    // Separators are not skipped here, so the comparison with exactly four titles also confirms
    // that the indexes 2 and 3 used below mean Octal and Line.
    for (QAction *a : offsets->actions()) {
        titles << a->text();
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Hex"), QStringLiteral("Decimal"), QStringLiteral("Octal"),
                                   QStringLiteral("Line")}));
    EXPECT_TRUE(offsets->actions()[2]->isChecked());
    offsets->actions()[3]->trigger();
    EXPECT_EQ(m_host->format, LineOffsetFormat::Line);

    select(16, 20);                  // line 1 of the stand-in layout
    QStringList forwarded;
    QObject::connect(m_editor, &HexEditor::findRequested, [&] { forwarded << QStringLiteral("find"); });
    QObject::connect(m_editor, &HexEditor::findUsingSelectionRequested,
                     [&] { forwarded << QStringLiteral("findUsingSelection"); });
    QObject::connect(m_editor, &HexEditor::compareCodePagesRequested,
                     [&] { forwarded << QStringLiteral("compare"); });
    std::unique_ptr<QMenu> outside(m_editor->menuForPosition(QPoint(40 + 10 * 8, 5)));
    EXPECT_EQ(actionNames(*outside), QStringList{QStringLiteral("find")});
    EXPECT_EQ(outside->actions()[0]->text(), QStringLiteral("Find..."));
    outside->actions()[0]->trigger();
    EXPECT_EQ(forwarded, QStringList{QStringLiteral("find")});

    std::unique_ptr<QMenu> inside(m_editor->menuForPosition(QPoint(40 + 10 * 2, 25)));
    EXPECT_EQ(actionNames(*inside), (QStringList{QStringLiteral("findUsingSelection"), QStringLiteral("showCodepageCompareDialog"),
                                                 QStringLiteral("saveSelection")}));
    QStringList insideTitles;
    for (QAction *a : inside->actions())
        insideTitles << a->text();
    EXPECT_EQ(insideTitles, (QStringList{QStringLiteral("Find using selection..."), QStringLiteral("Compare code pages..."),
                                         QStringLiteral("Save selection...")}));
    // Drops the "find" recorded by the outside menu, so that the list below holds only what the
    // inside menu sends.
    forwarded.clear();
    inside->actions()[0]->trigger();
    inside->actions()[1]->trigger();
    EXPECT_EQ(forwarded, (QStringList{QStringLiteral("findUsingSelection"), QStringLiteral("compare")}));
}

TEST_F(HexEditorTest, WhatTheCommandsMayDo)
{
    open(counting(8));
    // Overwrite mode: byte 0 is selected.
    EXPECT_TRUE(m_editor->canCopy());
    EXPECT_TRUE(m_editor->hasSelection());
    EXPECT_TRUE(m_editor->hasBytes());
    // The clipboard belongs to the application and may hold text from an earlier test, so it is
    // emptied before the first paste check.
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(m_editor->canPaste());
    QGuiApplication::clipboard()->setText(QStringLiteral("41"));
    EXPECT_TRUE(m_editor->canPaste());

    EXPECT_TRUE(m_editor->canDelete());
    insertMode(true); // the caret alone: nothing selected
    EXPECT_TRUE(m_editor->canDelete()) << "the byte after the caret";
    // Position 8 equals the file length. It is a valid place for the caret in insert mode but has
    // no byte after it.
    controller().gotoPosition(8);
    EXPECT_FALSE(m_editor->canDelete()) << "nothing after the caret";
    EXPECT_FALSE(m_editor->canCopy());
    EXPECT_FALSE(m_editor->hasSelection());

    open({}, QStringLiteral("empty.bin"));
    EXPECT_FALSE(m_editor->hasBytes());
    // Keys on an empty file do no harm.
    for (int k : {Qt::Key_Backspace, Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Down, Qt::Key_Insert})
        key(k);
    key(QKeySequence::Delete);
    key(QKeySequence::SelectNextChar);
    EXPECT_TRUE(bytes().empty());
    // The keys above included Insert, but an empty file has no byte to overwrite, so the digit
    // still has to go in as a new byte.
    type(QStringLiteral("4"));
    EXPECT_EQ(bytes(), Bytes{0x04});
}

TEST_F(HexEditorTest, TheAvailabilitySignalsFollowTheState)
{
    // Emptied before the document opens, so that pasting starts out unavailable and the text set
    // later is a real change.
    QGuiApplication::clipboard()->clear();
    open(counting(8));
    // Each list records every emission from here on, in order. Comparing whole lists therefore
    // also catches a signal that is sent again without a change; what open() itself sent is not
    // recorded.
    std::vector<bool> copy, del, selectionEmpty, paste, present;
    QObject::connect(m_editor, &HexEditor::copyAvailable, [&](bool on) { copy.push_back(on); });
    QObject::connect(m_editor, &HexEditor::deleteAvailable, [&](bool on) { del.push_back(on); });
    QObject::connect(m_editor, &HexEditor::selectionEmptyChanged, [&](bool empty) { selectionEmpty.push_back(empty); });
    QObject::connect(m_editor, &HexEditor::pasteAvailable, [&](bool on) { paste.push_back(on); });
    QObject::connect(m_editor, &HexEditor::bytesPresentChanged, [&](bool on) { present.push_back(on); });

    // Into insert mode: the one-byte selection becomes the caret, and the
    // byte after it can still be deleted.
    key(Qt::Key_Insert);
    EXPECT_EQ(copy, std::vector<bool>{false});
    EXPECT_EQ(selectionEmpty, std::vector<bool>{true});
    // Deleting was possible before and still is, so no signal may come.
    EXPECT_TRUE(del.empty());
    key(QKeySequence::MoveToEndOfDocument);
    EXPECT_EQ(del, std::vector<bool>{false}) << "nothing after the caret";
    // From the caret at 8 this selects byte 7, so copying and deleting become possible and the
    // selection is no longer empty.
    key(QKeySequence::SelectPreviousChar);
    EXPECT_EQ(copy, (std::vector<bool>{false, true}));
    EXPECT_EQ(del, (std::vector<bool>{false, true}));
    EXPECT_EQ(selectionEmpty, (std::vector<bool>{true, false}));

    // A composition forbids copying what is not yet written.
    key(Qt::Key_Tab);
    QInputMethodEvent preedit(QStringLiteral("a"), {});
    m_editor->inputMethodEvent(&preedit);
    // Only the latest value counts here, since the steps in between may send others.
    EXPECT_EQ(copy.back(), false);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("a"));
    m_editor->inputMethodEvent(&commit);

    QGuiApplication::clipboard()->setText(QStringLiteral("41"));
    // The news of a clipboard change can arrive through the event loop, so the test waits for it
    // instead of checking at once.
    ASSERT_TRUE(waitFor([&] { return !paste.empty(); }));
    EXPECT_EQ(paste, std::vector<bool>{true});
    // The contents changed during the composition, but the file never became empty, so the
    // presence of bytes did not change.
    EXPECT_TRUE(present.empty());

    // Every byte gone: nothing to select or to delete.
    key(QKeySequence::SelectAll);
    key(Qt::Key_Backspace);
    EXPECT_TRUE(bytes().empty());
    // One signal for the change from some bytes to none, however many were deleted.
    EXPECT_EQ(present, std::vector<bool>{false});
    EXPECT_EQ(del.back(), false);
    EXPECT_EQ(selectionEmpty.back(), true);
}

} // namespace

// QMenu and the clipboard need an application object to exist before the tests use them.
VX_QT_TEST_MAIN()
