// Keys, typing, input methods and the clipboard through the real hex view
// (shown, focused): the view hands them to its editor, and the
// bytes, the selection and the drawing follow.  Screenshots of each state.

#include "editorfixture.h"
#include "window/documentlist.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTemporaryDir>

#include "actions/windowactions.h"
#include "hexview/hexview.h"

#include <QAction>

using namespace vx;
using namespace vx::test;

namespace {

// Clipboard data that counts how often it is asked what it holds: on a
// display server each question is a round trip (and one on to the
// clipboard's owner, possibly another program).
class AskCountingMimeData : public QMimeData {
public:
    static inline int s_asked = 0;
    bool hasFormat(const QString &mimeType) const override
    {
        ++s_asked;
        return QMimeData::hasFormat(mimeType);
    }
    QStringList formats() const override
    {
        ++s_asked;
        return QMimeData::formats();
    }
};

} // namespace

class HexViewKeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void typingInBothColumnsAndModes();
    void selectCopyAndPasteWithTheKeys();
    void anInputMethodCompositionThroughTheView();
    void pagingLeavesTheClipboardAlone();
    void pasteFollowsTheClipboardSeenOnActivation();

private:
    // A document over the bytes in a shown, focused view, wired in the
    // document's load order.
    void open(const Bytes &content);
    Bytes bytes() const { return arrayBytes(m_doc->hByteArray()); }
    SelectionController &controller() const { return *m_doc->selectionController(); }
    Range selection() const
    {
        const Selection *s = controller().selectionInProgress();
        return s == nullptr ? Range(-1, -1) : Range(s->firstByte(), s->lastByte());
    }
    // The key as the user presses it: the Edit commands' keys reach their
    // actions (enabled as a window enables them) before the view.
    void press(QKeySequence::StandardKey standard)
    {
        m_actions->update(m_view->editor()->editState());
        const QKeyCombination combo = QKeySequence(standard)[0];
        QTest::keyClick(m_view.get(), combo.key(), combo.keyboardModifiers());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FreshFolders> m_folders;
    std::unique_ptr<PromptsScope> m_prompts;
    std::unique_ptr<document::ReferenceDocument> m_doc;
    std::unique_ptr<HexView> m_view;
    std::unique_ptr<EditActions> m_actions;
};

void HexViewKeysTest::init()
{
    m_folders = std::make_unique<FreshFolders>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_prompts = std::make_unique<PromptsScope>();
}

void HexViewKeysTest::cleanup()
{
    m_actions.reset();
    m_view.reset();
    m_doc.reset();
    QGuiApplication::clipboard()->clear();
    drainDeferredDeletes();
    m_prompts.reset();
    m_dir.reset();
    m_folders.reset();
}

void HexViewKeysTest::open(const Bytes &content)
{
    const QString path = m_dir->filePath(QStringLiteral("view.bin"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char *>(content.data()), qint64(content.size()));
    f.close();
    m_doc = std::make_unique<document::ReferenceDocument>(vx::window::DocumentList::shared().services());
    QVERIFY(m_doc->readFromUrl(QUrl::fromLocalFile(path)));
    m_view = std::make_unique<HexView>();
    m_view->resize(760, 260);
    m_view->setCurrentEncoding(QStringLiteral("ISO-8859-1"));
    m_view->setSelectionController(m_doc->selectionController());
    m_view->setByteArray(m_doc->hByteArray());
    m_view->setUndoManager(m_doc->undoManager());
    m_view->followDocument(m_doc.get());
    // The window's Edit commands, bound as a window binds them, own the
    // commands' keys.
    m_actions = std::make_unique<EditActions>();
    m_view->editor()->bindActions(*m_actions);
    m_doc->undoManager()->bindActions(m_actions->undo(), m_actions->redo());
    m_view->addActions(m_actions->findChildren<QAction *>());
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->activateWindow();
    // The actions' keys work in the active window only.
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    m_view->setFocus();
}

void HexViewKeysTest::typingInBothColumnsAndModes()
{
    open(counting(48));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!controller().insertMode());
    QCOMPARE(selection(), Range(0, 0));

    QTest::keyClick(m_view.get(), Qt::Key_4, Qt::NoModifier);
    QVERIFY(m_view->editor()->editingByte());
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-overwrite-first-digit"));
    QTest::keyClick(m_view.get(), Qt::Key_1, Qt::NoModifier);
    QCOMPARE(bytes()[0], 0x41);
    QCOMPARE(selection(), Range(1, 1));
    QVERIFY(m_view->lineText(0).contains(QStringLiteral("41 01 02")));

    QTest::keyClick(m_view.get(), Qt::Key_Tab);
    QVERIFY(m_view->editor()->editingText());
    QTest::keyClicks(m_view.get(), QStringLiteral("hi"));
    QCOMPARE(bytes()[1], 'h');
    QCOMPARE(bytes()[2], 'i');
    QCOMPARE(selection(), Range(3, 3));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-text-column-typed"));

    QTest::keyClick(m_view.get(), Qt::Key_Insert);
    QVERIFY(controller().insertMode());
    QTest::keyClicks(m_view.get(), QStringLiteral("XY"));
    QCOMPARE(bytes().size(), size_t(50));
    QCOMPARE(controller().cursorPos(), 5);
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(bytes().size(), size_t(49));
    QCOMPARE(controller().cursorPos(), 4);
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-insert-mode-after-backspace"));

    press(QKeySequence::Undo);
    QCOMPARE(bytes().size(), size_t(50));
    press(QKeySequence::MoveToEndOfDocument);
    QCOMPARE(controller().cursorPos(), 50);
}

void HexViewKeysTest::selectCopyAndPasteWithTheKeys()
{
    open(ascii("0123456789abcdef0123456789ABCDEF"));
    if (QTest::currentTestFailed())
        return;
    press(QKeySequence::SelectNextChar);
    press(QKeySequence::SelectNextChar);
    QCOMPARE(selection(), Range(0, 2));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-three-bytes-selected"));
    press(QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("303132"));
    press(QKeySequence::MoveToEndOfDocument);
    QCOMPARE(selection(), Range(31, 31));
    press(QKeySequence::Paste);
    QCOMPARE(bytes(), ascii("0123456789abcdef0123456789ABCDE012"));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-pasted-at-the-end"));
}

void HexViewKeysTest::anInputMethodCompositionThroughTheView()
{
    open(ascii("hello"));
    if (QTest::currentTestFailed())
        return;
    QTest::keyClick(m_view.get(), Qt::Key_Tab);
    QVERIFY(static_cast<QWidget *>(m_view.get())->inputMethodQuery(Qt::ImEnabled).toBool());
    QInputMethodEvent preedit(QStringLiteral("\u00b4"), {});
    QCoreApplication::sendEvent(m_view.get(), &preedit);
    QVERIFY(m_view->editor()->hasMarkedText());
    QCOMPARE(bytes(), (Bytes{0xB4, 'e', 'l', 'l', 'o'}));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-composition-marked"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(m_view.get(), &commit);
    QVERIFY(!m_view->editor()->hasMarkedText());
    QCOMPARE(bytes(), (Bytes{0xE9, 'e', 'l', 'l', 'o'}));
    QCOMPARE(selection(), Range(1, 1));
}

void HexViewKeysTest::pagingLeavesTheClipboardAlone()
{
    open(counting(64 * 1024));
    if (QTest::currentTestFailed())
        return;
    auto *data = new AskCountingMimeData;
    data->setText(QStringLiteral("41"));
    QGuiApplication::clipboard()->setMimeData(data);
    QVERIFY(m_view->editor()->canPaste());
    const qint64 page = m_view->visibleHeight();
    QVERIFY(page > 0);
    AskCountingMimeData::s_asked = 0;
    for (int k = 0; k < 20; ++k)
        QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    QCOMPARE(AskCountingMimeData::s_asked, 0);
    QCOMPARE(m_view->scrollPosition(), 20 * page);
    // The caret stays; what the commands may do is unchanged.
    QCOMPARE(selection(), Range(0, 0));
    QVERIFY(m_view->editor()->canPaste());
    // The screen shows the lines the position says, and a screen reader
    // gets the same lines.
    const QString top = m_view->lineText(m_view->topLine());
    QVERIFY2(top.contains(QString::number(m_view->topLine() * m_view->bytesPerLine(), 16).toUpper()), qPrintable(top));
    QVERIFY(m_view->visibleText().startsWith(top));
    test::screenshot(m_view.get(), QStringLiteral("hexviewkeys-after-twenty-pages"));

    // A change of the clipboard is asked about once more, and followed.
    QGuiApplication::clipboard()->clear();
    QVERIFY(!m_view->editor()->canPaste());
    QTest::keyClick(m_view.get(), Qt::Key_PageUp);
    QCOMPARE(m_view->scrollPosition(), 19 * page);
}

void HexViewKeysTest::pasteFollowsTheClipboardSeenOnActivation()
{
    // A platform that does not tell of another program's change of the
    // clipboard: the window's next activation asks again.
    open(counting(16));
    if (QTest::currentTestFailed())
        return;
    QGuiApplication::clipboard()->clear();
    QVERIFY(!m_view->editor()->canPaste());
    QClipboard *clipboard = QGuiApplication::clipboard();
    const bool wasBlocked = clipboard->blockSignals(true);
    clipboard->setText(QStringLiteral("41"));
    clipboard->blockSignals(wasBlocked);
    QVERIFY(!m_view->editor()->canPaste());
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(m_view.get(), &activate);
    QVERIFY(m_view->editor()->canPaste());
    press(QKeySequence::Paste);
    QCOMPARE(bytes()[0], 0x41);
}

VX_CORE_TEST_MAIN(HexViewKeysTest)
#include "hexviewkeys_test.moc"
