// Keys, typing, input methods and the clipboard through the real hex view
// (offscreen, shown, focused): the view hands them to its editor, and the
// bytes, the selection and the drawing follow.  Screenshots of each state.

#include "hexedittest.h"

#include <QInputMethodEvent>
#include <QTest>

#include "hexview/hexview.h"

using namespace vx;
using namespace vxtest;

namespace {

// Runs each test against one document and one view that work on the same state. open() writes the
// test's bytes to a temporary file, loads it into the document and hands the view that document's
// selection controller, byte array and undo manager. Keys and input method events are then sent to
// the view, while bytes(), controller() and selection() read the result from the document, so a
// check passes only if the view passed the edit on. Those helpers dereference the document, so
// open() has to come first.
class HexViewKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto prompts = std::make_unique<ScriptedPrompts>();
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        m_prompts = prompts.get();
        Prompts::install(std::move(prompts));
    }
    void TearDown() override
    {
        // The view goes before the document, since it was given the document's selection
        // controller and undo manager.
        m_view.reset();
        m_doc.reset();
        // The clipboard outlives the fixture, so a copy made by one test would otherwise be there
        // for the next.
        QGuiApplication::clipboard()->clear();
        drainDeferredDeletes();
        Prompts::install(nullptr);
    }

    // A document over the bytes in a shown, focused view, wired in the
    // document's load order.
    void open(const Bytes &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("view.bin"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(content.data()), qint64(content.size()));
        // Closing flushes QFile's buffer, so the document reads the complete content from disk.
        f.close();
        m_doc = std::make_unique<document::ReferenceDocument>();
        ASSERT_TRUE(m_doc->readFromUrl(QUrl::fromLocalFile(path)));
        m_view = std::make_unique<HexView>();
        m_view->resize(760, 260);
        // In this Latin-1 encoding a character up to U+00FF is one byte of the same value, which
        // the byte checks after typing and composing rely on.
        m_view->setCurrentEncoding(QStringLiteral("ISO_8859-1:1987"));
        m_view->setSelectionController(m_doc->selectionController());
        m_view->setByteArray(m_doc->hByteArray());
        m_view->setUndoManager(m_doc->undoManager());
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->activateWindow();
        m_view->setFocus();
    }

    Bytes bytes() const { return vxtest::ArrayBytes(m_doc->hByteArray()); }
    SelectionController &controller() const { return *m_doc->selectionController(); }
    // Both ends are inclusive: (0, 0) is one selected byte, and (-1, -1) means there is no
    // selection.
    std::pair<qint64, qint64> selection() const
    {
        const Selection *s = controller().selectionInProgress();
        return s == nullptr ? std::pair<qint64, qint64>(-1, -1) : std::pair(s->firstByte(), s->lastByte());
    }
    void press(QKeySequence::StandardKey standard)
    {
        // A standard key can have several bindings; this takes the first combination of the
        // primary one.
        const QKeyCombination combo = QKeySequence(standard)[0];
        QTest::keyClick(m_view.get(), combo.key(), combo.keyboardModifiers());
    }

    QTemporaryDir m_dir;
    test::FreshFolders m_folders;
    ScriptedPrompts *m_prompts = nullptr;
    std::unique_ptr<document::ReferenceDocument> m_doc;
    std::unique_ptr<HexView> m_view;
};

TEST_F(HexViewKeysTest, TypingInBothColumnsAndModes)
{
    open(counting(48));
    EXPECT_FALSE(controller().insertMode());
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(0, 0)));

    QTest::keyClick(m_view.get(), Qt::Key_4, Qt::NoModifier);
    EXPECT_TRUE(m_view->editingByte());
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-overwrite-first-digit"));
    // The second digit completes the byte: 4 then 1 gives 0x41 in place of 0x00, and the selection
    // moves on to byte 1.
    QTest::keyClick(m_view.get(), Qt::Key_1, Qt::NoModifier);
    EXPECT_EQ(bytes()[0], 0x41);
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(1, 1)));
    EXPECT_TRUE(m_view->lineText(0).contains(QStringLiteral("41 01 02")));

    QTest::keyClick(m_view.get(), Qt::Key_Tab);
    EXPECT_TRUE(m_view->editingText());
    QTest::keyClicks(m_view.get(), QStringLiteral("hi"));
    EXPECT_EQ(bytes()[1], 'h');
    EXPECT_EQ(bytes()[2], 'i');
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(3, 3)));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-text-column-typed"));

    QTest::keyClick(m_view.get(), Qt::Key_Insert);
    EXPECT_TRUE(controller().insertMode());
    // Insertion starts at byte 3, where the overwriting stopped: 48 + 2 = 50 bytes, with the caret
    // at 3 + 2 = 5.
    QTest::keyClicks(m_view.get(), QStringLiteral("XY"));
    EXPECT_EQ(bytes().size(), 50u);
    EXPECT_EQ(controller().cursorPos(), 5);
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    EXPECT_EQ(bytes().size(), 49u);
    EXPECT_EQ(controller().cursorPos(), 4);
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-insert-mode-after-backspace"));

    // One undo takes back the Backspace alone, not the typing before it, so the size returns from
    // 49 to 50.
    press(QKeySequence::Undo);
    EXPECT_EQ(bytes().size(), 50u);
    press(QKeySequence::MoveToEndOfDocument);
    // In insert mode the caret can stand behind the last byte (49), at a position equal to the
    // size.
    EXPECT_EQ(controller().cursorPos(), 50);
}

TEST_F(HexViewKeysTest, SelectCopyAndPasteWithTheKeys)
{
    open(ascii("0123456789abcdef0123456789ABCDEF"));
    press(QKeySequence::SelectNextChar);
    press(QKeySequence::SelectNextChar);
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(0, 2)));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-three-bytes-selected"));
    press(QKeySequence::Copy);
    // The hex column has the focus, so the text holds two digits a byte: '0', '1', '2' become 30,
    // 31, 32.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("303132"));
    press(QKeySequence::MoveToEndOfDocument);
    // In overwrite mode the end is the last byte itself, 31 of 32, not the position after it.
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(31, 31)));
    press(QKeySequence::Paste);
    // The paste replaces the selected 'F' with three bytes, so the document grows from 32 to 34.
    EXPECT_EQ(bytes(), ascii("0123456789abcdef0123456789ABCDE012"));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-pasted-at-the-end"));
}

TEST_F(HexViewKeysTest, AnInputMethodCompositionThroughTheView)
{
    open(ascii("hello"));
    QTest::keyClick(m_view.get(), Qt::Key_Tab);
    EXPECT_TRUE(static_cast<QWidget *>(m_view.get())->inputMethodQuery(Qt::ImEnabled).toBool());
    QInputMethodEvent preedit(QStringLiteral("\u00b4"), {});
    QCoreApplication::sendEvent(m_view.get(), &preedit);
    EXPECT_TRUE(m_view->hasMarkedText());
    // The uncommitted accent is already in the document: U+00B4 has overwritten 'h' as 0xB4.
    EXPECT_EQ(bytes(), (Bytes{0xB4, 'e', 'l', 'l', 'o'}));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-composition-marked"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(m_view.get(), &commit);
    EXPECT_FALSE(m_view->hasMarkedText());
    // The commit replaces the marked byte instead of adding one, so the length stays 5 and the
    // selection then moves to byte 1.
    EXPECT_EQ(bytes(), (Bytes{0xE9, 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(1, 1)));
}

} // namespace

VX_QT_TEST_MAIN()
