// The hex view's clipboard on real documents: the lazily made forms of a
// copy, the paste rules for our own entries, raw bytes and text, entries
// of other programs and runs, odd clipboard contents, the size limit with
// a 60,000,000-byte copy, cut, and saving the selection.

#include "hexedittest.h"

#include <QFileInfo>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPointer>

using namespace vx;
using namespace vxtest;

namespace {

class HexClipboardTest : public EditorTest {
public:
    // Copies the bytes from a document of their own and returns to the
    // current one.
    void copyFromAnotherDocument(const Bytes &content, bool textColumn = false)
    {
        // open() makes the new document the current one by replacing these three pointers. They
        // belong together: restoring only some would leave the helpers working on the editor of
        // one document and the host of another. The source document stays open.
        HexEditor *current = m_editor;
        document::ReferenceDocument *doc = m_doc;
        TestHost *host = m_host;
        open(content, QStringLiteral("source.bin"));
        // The column decides the text form of the copy: hex digits from the hex column, characters
        // from the text column.
        if (textColumn)
            key(Qt::Key_Tab);
        controller().selectAll();
        key(QKeySequence::Copy);
        m_editor = current;
        m_doc = doc;
        m_host = host;
    }

    // An empty format or a null text leaves that part out, so an entry can hold just one of them.
    // The clipboard takes ownership of the QMimeData, so it isn't deleted here.
    static void putOnClipboard(const QString &format, const QByteArray &data, const QString &text = QString())
    {
        auto *mime = new QMimeData;
        if (!format.isEmpty())
            mime->setData(format, data);
        if (!text.isNull())
            mime->setText(text);
        QGuiApplication::clipboard()->setMimeData(mime);
    }

    // Fetched anew at each use, because the object is replaced with each new clipboard entry.
    static const QMimeData *clipboardData() { return QGuiApplication::clipboard()->mimeData(); }
};

TEST_F(HexClipboardTest, ACopyOffersThreeFormsMadeWhenAsked)
{
    open(ascii("ABCDEF"));
    select(0, 1);
    key(QKeySequence::Copy);
    // The cast succeeds only for the object our own copy put there; plain data from elsewhere
    // gives null.
    const auto *own = qobject_cast<const ByteArrayMimeData *>(clipboardData());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->formats(), (QStringList{QStringLiteral("ByteArrayWrapperPBoardType"),
                                           QStringLiteral("application/octet-stream"), QStringLiteral("text/plain")}));
    EXPECT_EQ(clipboardData()->text(), QStringLiteral("4142"));
    EXPECT_EQ(clipboardData()->data(QStringLiteral("application/octet-stream")), QByteArray("AB"));
    // What other readers see of the private form: the run and the code page,
    // no address.
    const QByteArray privateForm = clipboardData()->data(QStringLiteral("ByteArrayWrapperPBoardType"));
    EXPECT_TRUE(privateForm.contains("StartID=" + ByteArrayMimeData::startID().toUtf8()));
    EXPECT_TRUE(privateForm.contains("Encoding=ISO_8859-1:1987"));

    // The copy shares the bytes as they were: later edits do not reach it.
    select(0, 0);
    // Two typed digits replace the first byte, 0x41, by 0xFF. The clipboard text must still be
    // made from the old bytes, even though it is produced only on request.
    type(QStringLiteral("FF"));
    EXPECT_EQ(bytes()[0], 0xFF);
    EXPECT_EQ(clipboardData()->text(), QStringLiteral("4142"));

    // From the text column the text form is the characters.
    key(Qt::Key_Tab);
    select(2, 4);
    key(QKeySequence::Copy);
    EXPECT_EQ(clipboardData()->text(), QStringLiteral("CDE"));

    // Several selections go in list order.
    select(4, 4);
    addSelection(1, 2);
    key(Qt::Key_Tab);
    key(QKeySequence::Copy);
    EXPECT_EQ(clipboardData()->text(), QStringLiteral("45" "4243"));
}

struct PasteCase {
    const char *name;
    bool insert;
    // Both ends are included: 4 to 5 is two bytes.
    qint64 first, last; // selection, or the caret in insert mode
    Bytes expected;
    qint64 caret;
};

TEST_F(HexClipboardTest, PasteRulesForEachSource)
{
    const PasteCase cases[] = {
        {"one-byte selection at 4", false, 4, 4, {0, 1, 2, 3, 0xAA, 0xBB, 0xCC, 7, 8, 9}, 7},
        {"two-byte selection", false, 4, 5, {0, 1, 2, 3, 0xAA, 0xBB, 0xCC, 6, 7, 8, 9}, 7},
        {"two bytes before the end", false, 8, 8, {0, 1, 2, 3, 4, 5, 6, 7, 0xAA, 0xBB, 0xCC}, 10},
        {"insert mode caret 3", true, 3, 3, {0, 1, 2, 0xAA, 0xBB, 0xCC, 3, 4, 5, 6, 7, 8, 9}, 6},
        {"insert mode at the end", true, 10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xBB, 0xCC}, 13},
    };
    // Each source puts the same three bytes on the clipboard in another form, so one table of
    // results serves for all of them. The fixture is passed in because the first source has to
    // open a document.
    const std::pair<const char *, std::function<void(HexClipboardTest &)>> sources[] = {
        {"own array", [](HexClipboardTest &t) { t.copyFromAnotherDocument({0xAA, 0xBB, 0xCC}); }},
        {"raw bytes of another program",
         [](HexClipboardTest &) { putOnClipboard(QStringLiteral("application/octet-stream"), QByteArray("\xAA\xBB\xCC")); }},
        {"hex text", [](HexClipboardTest &) { putOnClipboard(QString(), {}, QStringLiteral("AABBCC")); }},
    };
    for (const auto &[sourceName, source] : sources) {
        for (const PasteCase &c : cases) {
            SCOPED_TRACE(std::string(sourceName) + ": " + c.name);
            // The target is opened before the source runs, since copyFromAnotherDocument() returns
            // to whatever document was current. The selection is placed last.
            open(counting(10));
            source(*this);
            place(c.insert, c.first, c.last);
            EXPECT_TRUE(m_editor->canPaste());
            EXPECT_TRUE(key(QKeySequence::Paste));
            EXPECT_EQ(bytes(), c.expected);
            EXPECT_EQ(controller().cursorPos(), c.caret);
            // Level 0 means the paste closed its undo group. One undo must then restore the ten
            // bytes, also where a selection was deleted first.
            EXPECT_EQ(undo().groupingLevel(), 0);
            ASSERT_TRUE(undo().undo());
            EXPECT_EQ(bytes(), counting(10));
        }
    }
}

TEST_F(HexClipboardTest, HexTextAndPlainText)
{
    struct Case {
        const char *name;
        QString text;
        bool textColumn;
        Bytes inserted;
    };
    // Text counts as hex only when it is pasted into the hex column and consists of digits alone.
    // One blank is enough to have it inserted as characters. With an odd count the first digit
    // stands alone: "ABC" becomes 0A BC.
    const Case cases[] = {
        {"hex digits, hex column", QStringLiteral("4142"), false, {0x41, 0x42}},
        {"hex digits, text column", QStringLiteral("4142"), true, ascii("4142")},
        {"blank between pairs, hex column", QStringLiteral("41 42"), false, ascii("41 42")},
        {"blank between pairs, text column", QStringLiteral("41 42"), true, ascii("41 42")},
        {"odd digit count", QStringLiteral("ABC"), false, {0x0A, 0xBC}},
        {"words", QStringLiteral("hello"), false, ascii("hello")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(ascii("xy"));
        if (c.textColumn)
            key(Qt::Key_Tab);
        insertMode(true);
        controller().gotoPosition(1);
        QGuiApplication::clipboard()->setText(c.text);
        key(QKeySequence::Paste);
        Bytes expected{'x'};
        expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
        expected.push_back('y');
        EXPECT_EQ(bytes(), expected);
        EXPECT_EQ(controller().cursorPos(), 1 + qint64(c.inserted.size()));
    }
}

TEST_F(HexClipboardTest, TheCaretAdvancesByTheBytesInserted)
{
    open(ascii("xy"));
    // Set before the paste, because the text is converted with the encoding current at that
    // moment.
    m_host->setCurrentEncoding(QStringLiteral("UTF-8"));
    key(Qt::Key_Tab);
    insertMode(true);
    controller().gotoPosition(1);
    QGuiApplication::clipboard()->setText(QStringLiteral("\u00e9\u00e9")); // 2 characters, 4 bytes
    key(QKeySequence::Paste);
    EXPECT_EQ(bytes(), (Bytes{'x', 0xC3, 0xA9, 0xC3, 0xA9, 'y'}));
    // Start 1 plus 4 bytes. Counting the two characters would leave the caret at 3, in the middle
    // of the inserted text.
    EXPECT_EQ(controller().cursorPos(), 5);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("paste at position 1 with length 4"));
}

TEST_F(HexClipboardTest, AnArrayCopiedInAnotherCodePageIsConvertedForTheTextColumn)
{
    copyFromAnotherDocument({'a', 0xE9}, true); // Latin-1 "a\u00e9"
    open(ascii("xy"));
    m_host->setCurrentEncoding(QStringLiteral("UTF-8"));
    key(Qt::Key_Tab);
    insertMode(true);
    controller().gotoPosition(1);
    key(QKeySequence::Paste);
    // The entry remembers its Latin-1 encoding, so 0xE9 is read as a character and written as C3
    // A9 in UTF-8. Two copied bytes become three, and the caret moves from 1 to 4.
    EXPECT_EQ(bytes(), (Bytes{'x', 'a', 0xC3, 0xA9, 'y'}));
    EXPECT_EQ(controller().cursorPos(), 4);
    // The hex column takes the bytes as they are.
    key(Qt::Key_Tab);
    controller().gotoPosition(0);
    key(QKeySequence::Paste);
    EXPECT_EQ(bytes(), (Bytes{'a', 0xE9, 'x', 'a', 0xC3, 0xA9, 'y'}));
}

TEST_F(HexClipboardTest, APrivateEntryOfAnotherRunIsNotPastedAsAnArray)
{
    open(ascii("xy"));
    insertMode(true);
    controller().gotoPosition(1);
    // Shaped like our private form but with the StartID of another run. Only that ID tells that
    // the array it describes isn't available in this process.
    const QByteArray foreign = "StartID=2026-01-01T00:00:00.000\nEncoding=ISO_8859-1:1987\n";
    putOnClipboard(QStringLiteral("ByteArrayWrapperPBoardType"), foreign, QStringLiteral("hi"));
    // Having the type and being able to get the array are two questions. Here the first is true
    // and the second false, so the paste falls back to the text "hi".
    EXPECT_TRUE(m_editor->clipboard()->pasteboardHasByteArray());
    EXPECT_FALSE(m_editor->clipboard()->pasteboardByteArray(nullptr));
    key(QKeySequence::Paste);
    EXPECT_EQ(bytes(), ascii("xhiy"));

    // Nothing but the foreign private form: nothing to paste.
    putOnClipboard(QStringLiteral("ByteArrayWrapperPBoardType"), foreign);
    // Beeps add up in the host, so the test compares with the count taken just before the key.
    const int beeps = m_host->beeps;
    key(QKeySequence::Paste);
    EXPECT_EQ(m_host->beeps, beeps + 1);
    EXPECT_EQ(bytes(), ascii("xhiy"));
}

TEST_F(HexClipboardTest, OddClipboardContentsBeepAndChangeNothing)
{
    struct Case {
        const char *name;
        std::function<void()> put;
    };
    const Case cases[] = {
        {"empty clipboard", [] { QGuiApplication::clipboard()->clear(); }},
        {"only an image type", [] { putOnClipboard(QStringLiteral("image/png"), QByteArray("\x89PNG", 4)); }},
        {"empty bytes", [] { putOnClipboard(QStringLiteral("application/octet-stream"), QByteArray()); }},
        {"text outside the code page", [] { QGuiApplication::clipboard()->setText(QStringLiteral("\u20ac\u8a9e")); }},
        {"empty text", [] { QGuiApplication::clipboard()->setText(QString()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(ascii("abc"));
        // In the text column the text has to be converted to the document's code page, which is
        // what makes the case with characters outside it fail.
        key(Qt::Key_Tab);
        // With something selected, a paste that deleted before looking at the clipboard would lose
        // the "b".
        select(1, 1);
        c.put();
        const int beeps = m_host->beeps;
        key(QKeySequence::Paste);
        EXPECT_EQ(m_host->beeps, beeps + 1);
        EXPECT_EQ(bytes(), ascii("abc"));
        EXPECT_EQ(undo().groupingLevel(), 0);
        // A refused paste must not leave an empty step in the undo list either.
        EXPECT_FALSE(undo().canUndo());
    }
}

TEST_F(HexClipboardTest, AnEnormousTextFromAnotherProgramIsPastedOrRefusedWhole)
{
    constexpr int kChars = 8000000;
    QString text(kChars, QLatin1Char('a'));
    // Changes each seventh character so that a shifted or repeated block would show. The "<" takes
    // offset 0, so index 7 of the text lands at offset 8, and 7 % 26 gives the "h" checked below.
    for (int i = 0; i < kChars; i += 7)
        text[i] = QChar(u'a' + (i % 26));
    open(ascii("<>"));
    key(Qt::Key_Tab);
    insertMode(true);
    controller().gotoPosition(1);
    QGuiApplication::clipboard()->setText(text);
    key(QKeySequence::Paste);
    EXPECT_EQ(m_doc->length(), kChars + 2);
    EXPECT_EQ(controller().cursorPos(), kChars + 1);
    EXPECT_EQ(bytes()[8], 'h');

    // One character the code page lacks, at the very end: nothing is pasted.
    text[kChars - 1] = QChar(0x20AC);
    QGuiApplication::clipboard()->setText(text);
    const int beeps = m_host->beeps;
    key(QKeySequence::Paste);
    EXPECT_EQ(m_host->beeps, beeps + 1);
    EXPECT_EQ(m_doc->length(), kChars + 2);
    EXPECT_EQ(undo().groupingLevel(), 0);
}

TEST_F(HexClipboardTest, ACopyAboveTheSizeLimitOffersNoTextAndAsksAfterwards)
{
    constexpr qint64 kSize = 60000000;
    const QString path = m_dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kSize));
        // Marks on both sides of the cut.
        ASSERT_TRUE(f.seek(52428799));
        f.write("\x5A\x7E", 2);
    }
    auto doc = std::make_unique<document::ReferenceDocument>();
    ASSERT_TRUE(doc->readFromUrl(QUrl::fromLocalFile(path)));
    attach(std::move(doc));
    key(QKeySequence::SelectAll);
    ASSERT_EQ(controller().totalLength(), kSize);
    key(QKeySequence::Copy);

    const auto *own = qobject_cast<const ByteArrayMimeData *>(clipboardData());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->byteArrayLength(), kSize);
    // The formats are still announced for a copy this large. Asking what is there must not raise
    // the question; only asking for the data does.
    EXPECT_TRUE(clipboardData()->hasText());
    EXPECT_TRUE(clipboardData()->hasFormat(QStringLiteral("application/octet-stream")));
    // The counter is static and may already have been raised by other tests, so only the
    // difference counts.
    const int posted = ByteArrayMimeData::sizeAlertsPosted();
    EXPECT_TRUE(clipboardData()->text().isEmpty());
    EXPECT_TRUE(m_prompts->alerts.empty()) << "the question comes after the request";
    // The alert is posted to the event loop, because the request for the text has to return first.
    // The test therefore waits for it instead of checking at once.
    ASSERT_TRUE(waitFor([&] { return !m_prompts->alerts.empty(); }));
    EXPECT_EQ(ByteArrayMimeData::sizeAlertsPosted(), posted + 1);
    const Alert &alert = m_prompts->alerts.front();
    EXPECT_EQ(alert.title, QStringLiteral("Do you really want to pass 60000000 bytes to the clipboard?"));
    EXPECT_EQ(alert.informativeText, QStringLiteral("The size limit can be set in the preferences window."));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("No"), QStringLiteral("Truncate")}));

    const QByteArray data = clipboardData()->data(QStringLiteral("application/octet-stream"));
    ASSERT_EQ(data.size(), 52428800);
    EXPECT_EQ(data.back(), '\x5A');
    EXPECT_EQ(data.front(), '\0');

    // Pasting the whole copy shares its storage and doubles the document.
    insertMode(true);
    controller().gotoPosition(kSize);
    key(QKeySequence::Paste);
    EXPECT_EQ(m_doc->length(), 2 * kSize);
    EXPECT_EQ(controller().cursorPos(), 2 * kSize);
}

TEST_F(HexClipboardTest, TheEntryKeepsItsBytesAfterTheDocumentClosesAndLetsGoWhenReplaced)
{
    copyFromAnotherDocument(ascii("keep"));
    // A guarded pointer only watches the entry. It doesn't keep it alive and turns null when the
    // clipboard lets go of it.
    QPointer<const QMimeData> entry = clipboardData();
    ASSERT_TRUE(qobject_cast<const ByteArrayMimeData *>(entry.data()));
    // The source document and its editor go away.
    m_editors.clear();
    m_docs.clear();
    open(ascii("<>"));
    insertMode(true);
    controller().gotoPosition(1);
    key(QKeySequence::Paste);
    EXPECT_EQ(bytes(), ascii("<keep>"));
    QGuiApplication::clipboard()->setText(QStringLiteral("other"));
    drainDeferredDeletes();
    EXPECT_TRUE(entry.isNull()) << "replacing the entry releases the copied bytes";
}

TEST_F(HexClipboardTest, BeforeQuittingASmallEntryBecomesPlainDataAndALargeOneIsReleased)
{
    open(ascii("quit"));
    key(Qt::Key_Tab);
    controller().selectAll();
    key(QKeySequence::Copy);
    QPointer<const QMimeData> entry = clipboardData();
    // Replaces an entry that makes its forms on request by one that simply holds them, as nobody
    // could answer such requests once the program has ended.
    HexClipboard::releaseBeforeQuit();
    drainDeferredDeletes();
    EXPECT_TRUE(entry.isNull());
    EXPECT_EQ(qobject_cast<const ByteArrayMimeData *>(clipboardData()), nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("quit"));
    EXPECT_EQ(clipboardData()->data(QStringLiteral("application/octet-stream")), QByteArray("quit"));

    // One byte over the limit, the smallest size that has to be given up. Nothing is handed over
    // then, so the clipboard text is empty afterwards.
    open(Bytes(size_t(HexClipboard::kHandOverLimit) + 1, 0x11), QStringLiteral("large.bin"));
    controller().selectAll();
    key(QKeySequence::Copy);
    HexClipboard::releaseBeforeQuit();
    drainDeferredDeletes();
    EXPECT_EQ(qobject_cast<const ByteArrayMimeData *>(clipboardData()), nullptr);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(HexClipboardTest, CutCopiesDeletesAndUndoesInOneStep)
{
    open(ascii("abcdef"));
    select(1, 3);
    EXPECT_TRUE(m_editor->canCopy());
    key(QKeySequence::Cut);
    EXPECT_EQ(bytes(), ascii("aef"));
    // The caret stays where the cut began and now stands on the "e".
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(1, 1)));
    EXPECT_EQ(clipboardData()->data(QStringLiteral("application/octet-stream")), QByteArray("bcd"));
    // One undo has to bring back the bytes together with the selection from before the cut.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(bytes(), ascii("abcdef"));
    EXPECT_EQ(selection(), (std::pair<qint64, qint64>(1, 3)));
}

TEST_F(HexClipboardTest, CopyAndCutBeepWhileComposing)
{
    open(ascii("abc"));
    key(Qt::Key_Tab);
    select(1, 1);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Text still being composed, with nothing committed. Until the composition ends, copy and cut
    // are refused with a beep each and the earlier clipboard text has to survive.
    QInputMethodEvent preedit(QStringLiteral("e"), {});
    m_editor->inputMethodEvent(&preedit);
    ASSERT_TRUE(m_editor->hasMarkedText());
    const int beeps = m_host->beeps;
    key(QKeySequence::Copy);
    key(QKeySequence::Cut);
    EXPECT_EQ(m_host->beeps, beeps + 2);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(HexClipboardTest, SaveSelectionWritesTheSelectionsInListOrder)
{
    open(counting(10));
    // The later range is added second although it comes first in the document. The file has to
    // read 06 07 02 03, in the order of selecting.
    select(6, 7);
    addSelection(2, 3);
    const QString target = m_dir.filePath(QStringLiteral("part.bin"));
    m_prompts->saveUrl = QUrl::fromLocalFile(target);
    m_editor->saveSelection();
    EXPECT_EQ(m_prompts->saveTitle, QStringLiteral("Save 4 bytes to disk"));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\x06\x07\x02\x03", 4));
    EXPECT_TRUE(m_prompts->alerts.empty());

    // Over the document's own file: the document keeps reading its bytes.
    const QString own = m_doc->fileUrl().isEmpty() ? m_dir.filePath(QStringLiteral("doc.bin")) : m_doc->fileUrl().toLocalFile();
    m_prompts->saveUrl = QUrl::fromLocalFile(own);
    m_editor->saveSelection();
    EXPECT_EQ(bytes(), counting(10));
    EXPECT_EQ(QFileInfo(own).size(), 4);
}

TEST_F(HexClipboardTest, AFailedSaveOfTheSelectionIsReported)
{
    open(counting(10));
    select(0, 3);
    // The parent folders don't exist, so the file can't be created. The failure must show up as
    // one alert that names the file, and nothing may be left on disk.
    const QString target = m_dir.filePath(QStringLiteral("missing/folder/part.bin"));
    m_prompts->saveUrl = QUrl::fromLocalFile(target);
    m_editor->saveSelection();
    ASSERT_EQ(m_prompts->alerts.size(), 1u);
    EXPECT_EQ(m_prompts->alerts[0].objectName, QStringLiteral("SaveSelectionError"));
    EXPECT_TRUE(m_prompts->alerts[0].title.contains(QStringLiteral("part.bin")));
    EXPECT_FALSE(m_prompts->alerts[0].informativeText.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));

    // A cancelled dialog writes nothing and says nothing.
    m_prompts->alerts.clear();
    // An empty URL stands for a cancelled dialog. The alerts were cleared first, so an empty list
    // now means that cancelling isn't treated as a failure.
    m_prompts->saveUrl = QUrl();
    m_editor->saveSelection();
    EXPECT_TRUE(m_prompts->alerts.empty());
}

} // namespace

VX_QT_TEST_MAIN()
