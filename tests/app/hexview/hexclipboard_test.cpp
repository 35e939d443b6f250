// The hex view's clipboard on real documents: the lazily made forms of a
// copy, the paste rules for our own entries, raw bytes and text, entries
// of other programs and runs, odd clipboard contents, the size limit with
// a 60,000,000-byte copy, cut, and saving the selection.

#include "editorfixture.h"
#include "window/documentlist.h"

#include "document/filewriter.h"
#include "hexview/hexclipboard.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <functional>

using namespace vx;
using namespace vx::test;

// Each case opens a document through the fixture, puts something on the application clipboard,
// sends key commands to the editor and then checks bytes, caret, beeps, undo state or clipboard
// contents. The table cases carry their clipboard contents as closures, which run only after the
// target document is open. The clipboard is shared by the whole process, so each test fills or
// clears it before relying on it. Saving works differently: the answers of the file dialog are
// laid out in advance, and the test waits for the write to end before it looks at the disk.
class HexClipboardTest : public QObject, public EditorFixture {
    Q_OBJECT
public:
    // Puts something on the clipboard for a case of a table.
    using Source = std::function<void(HexClipboardTest &)>;

    // Copies the bytes from a document of their own and returns to the
    // current one.
    void copyFromAnotherDocument(const Bytes &content, bool textColumn = false);
    // Builds an entry with one form or both. An empty format leaves out the data and a null text
    // leaves out the text, so a case can offer a single form and prove which one the paste falls
    // back to.
    static void putOnClipboard(const QString &format, const QByteArray &data, const QString &text = QString());
    static const QMimeData *clipboardData() { return QGuiApplication::clipboard()->mimeData(); }
    // Save selection writes on a file queue: runs the event loop until the
    // write has ended.
    bool writeEnds() const
    {
        // Polls while events are processed and gives up after 5000 ms with false, so callers wrap
        // it in QVERIFY. With no write under way it returns true at once.
        return QTest::qWaitFor([this] { return !m_editor->fileWriter()->busy(); }, 5000);
    }

private Q_SLOTS:
    // Qt Test calls init and cleanup around each row of a table as well, so a row never inherits
    // the document of the row before it.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void aCopyOffersThreeFormsMadeWhenAsked();
    void pasteRulesForEachSource_data();
    void pasteRulesForEachSource();
    void hexTextAndPlainText_data();
    void hexTextAndPlainText();
    void theCaretAdvancesByTheBytesInserted();
    void anArrayCopiedInAnotherCodePageIsConvertedForTheTextColumn();
    void aPrivateEntryOfAnotherRunIsNotPastedAsAnArray();
    void oddClipboardContentsBeepAndChangeNothing_data();
    void oddClipboardContentsBeepAndChangeNothing();
    void anEnormousTextFromAnotherProgramIsPastedOrRefusedWhole();
    void aCopyAboveTheSizeLimitOffersNoTextAndAsksAfterwards();
    void theEntryKeepsItsBytesAfterTheDocumentClosesAndLetsGoWhenReplaced();
    void beforeQuittingASmallEntryBecomesPlainDataAndALargeOneIsReleased();
    void cutCopiesDeletesAndUndoesInOneStep();
    void copyAndCutBeepWhileComposing();
    void saveSelectionWritesTheSelectionsInListOrder();
    void aFailedSaveOfTheSelectionIsReported();
    void saveSelectionAsksWithoutWaiting_data();
    void saveSelectionAsksWithoutWaiting();
};

// The tables store their closures in a QVariant, which needs the type known as a metatype. This
// has to stand after the class, where the nested type is complete.
Q_DECLARE_METATYPE(HexClipboardTest::Source)

void HexClipboardTest::copyFromAnotherDocument(const Bytes &content, bool textColumn)
{
    // open() points the fixture at the new document, so the three pointers are kept and put back
    // at the end. Some tests call this before they have opened anything; they then open a document
    // of their own before they use the editor.
    HexEditor *current = m_editor;
    document::ReferenceDocument *doc = m_doc;
    EditorHost *host = m_host;
    open(content, QStringLiteral("source.bin"));
    if (textColumn)
        key(Qt::Key_Tab);
    // The column is settled before the copy because it decides the text form: digits from the hex
    // column, characters from the text column.
    controller().selectAll();
    key(QKeySequence::Copy);
    m_editor = current;
    m_doc = doc;
    m_host = host;
}

void HexClipboardTest::putOnClipboard(const QString &format, const QByteArray &data, const QString &text)
{
    // setMimeData takes ownership of the object, so it is not deleted here.
    auto *mime = new QMimeData;
    if (!format.isEmpty())
        mime->setData(format, data);
    // The test is for null and not for empty: an empty string that is not null would still add a
    // text form.
    if (!text.isNull())
        mime->setText(text);
    QGuiApplication::clipboard()->setMimeData(mime);
}

// Reads back the forms of one copy, edits the document underneath it, then copies again from the
// text column and from two selections to show what the text form depends on.
void HexClipboardTest::aCopyOffersThreeFormsMadeWhenAsked()
{
    open(ascii("ABCDEF"));
    select(0, 1);
    key(QKeySequence::Copy);
    // The cast succeeds only while the clipboard hands back the very object the editor put there;
    // an entry rebuilt as plain data gives null.
    const auto *own = qobject_cast<const ByteArrayMimeData *>(clipboardData());
    QVERIFY(own != nullptr);
    // Comparing string lists checks the order of the formats too, with the private form first and
    // the text last.
    QCOMPARE(own->formats(), (QStringList{QStringLiteral("ByteArrayWrapperPBoardType"),
                                          QStringLiteral("application/octet-stream"), QStringLiteral("text/plain")}));
    QCOMPARE(clipboardData()->text(), QStringLiteral("4142"));
    QCOMPARE(clipboardData()->data(QStringLiteral("application/octet-stream")), QByteArray("AB"));
    // What other readers see of the private form: the run and the code page,
    // no address.
    const QByteArray privateForm = clipboardData()->data(QStringLiteral("ByteArrayWrapperPBoardType"));
    QVERIFY(privateForm.contains("StartID=" + ByteArrayMimeData::startID().toUtf8()));
    QVERIFY(privateForm.contains("Encoding=ISO-8859-1"));

    // The copy shares the bytes as they were: later edits do not reach it.
    select(0, 0);
    // Two digits complete byte 0, which turns from 41 into FF. A copy that read the document on
    // request would now give "FF42".
    type(QStringLiteral("FF"));
    QCOMPARE(bytes()[0], 0xFF);
    QCOMPARE(clipboardData()->text(), QStringLiteral("4142"));

    // From the text column the text form is the characters.
    key(Qt::Key_Tab);
    // Both ends of a selection are included, so 2 to 4 covers the three characters C, D and E.
    select(2, 4);
    key(QKeySequence::Copy);
    QCOMPARE(clipboardData()->text(), QStringLiteral("CDE"));

    // Several selections go in list order.
    select(4, 4);
    // This range lies before the first one in the document but after it in the list. The copy
    // therefore gives 45 for byte 4 and then 42 43 for bytes 1 and 2.
    addSelection(1, 2);
    key(Qt::Key_Tab);
    key(QKeySequence::Copy);
    QCOMPARE(clipboardData()->text(), QStringLiteral("45" "4243"));
}

// Each source of AA BB CC pasted into 0..9 at each place.
void HexClipboardTest::pasteRulesForEachSource_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<qint64>("first"); // selection, or the caret in insert mode
    QTest::addColumn<qint64>("last");
    QTest::addColumn<Bytes>("expected");
    QTest::addColumn<qint64>("caret");

    // All three sources stand for the same three bytes, so one table of places serves them all and
    // the rows are every pairing, 3 times 5. The text source gives bytes because the target
    // document is in the hex column.
    const std::pair<const char *, Source> sources[] = {
        {"own array", [](HexClipboardTest &t) { t.copyFromAnotherDocument({0xAA, 0xBB, 0xCC}); }},
        {"raw bytes of another program",
         [](HexClipboardTest &) { putOnClipboard(QStringLiteral("application/octet-stream"), QByteArray("\xAA\xBB\xCC")); }},
        {"hex text", [](HexClipboardTest &) { putOnClipboard(QString(), {}, QStringLiteral("AABBCC")); }},
    };
    struct Place {
        const char *name;
        bool insert;
        qint64 first, last;
        Bytes expected;
        qint64 caret;
    };
    // In overwrite mode a one-byte selection marks a starting point: three pasted bytes cover 4, 5
    // and 6 and the length stays 10. A longer selection is replaced whole, so two bytes out and
    // three in give 11. At 8 only two bytes are left to cover and the third extends the document;
    // the caret then rests on the last byte, 10, and not at 8 + 3 = 11. Insert mode may leave the
    // caret past the end, at 13.
    const Place places[] = {
        {"one-byte selection at 4", false, 4, 4, {0, 1, 2, 3, 0xAA, 0xBB, 0xCC, 7, 8, 9}, 7},
        {"two-byte selection", false, 4, 5, {0, 1, 2, 3, 0xAA, 0xBB, 0xCC, 6, 7, 8, 9}, 7},
        {"two bytes before the end", false, 8, 8, {0, 1, 2, 3, 4, 5, 6, 7, 0xAA, 0xBB, 0xCC}, 10},
        {"insert mode caret 3", true, 3, 3, {0, 1, 2, 0xAA, 0xBB, 0xCC, 3, 4, 5, 6, 7, 8, 9}, 6},
        {"insert mode at the end", true, 10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xBB, 0xCC}, 13},
    };
    for (const auto &[sourceName, source] : sources)
        for (const Place &p : places)
            QTest::addRow("%s: %s", sourceName, p.name) << source << p.insert << p.first << p.last << p.expected
                                                        << p.caret;
}

// Runs one row: the paste must be offered, must change exactly the expected bytes, and must come
// undone in a single step even where it both removed and added bytes.
void HexClipboardTest::pasteRulesForEachSource()
{
    QFETCH(Source, source);
    QFETCH(bool, insert);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(Bytes, expected);
    QFETCH(qint64, caret);
    open(counting(10));
    // This runs after open() because the source with its own document switches the fixture away
    // and back to the current one. The selection is placed only afterwards.
    source(*this);
    place(insert, first, last);
    QVERIFY(m_editor->canPaste());
    QVERIFY(key(QKeySequence::Paste));
    QCOMPARE(bytes(), expected);
    QCOMPARE(controller().cursorPos(), caret);
    // Level 0 means that the paste closed the undo group it worked in. A group left open would
    // swallow the edits that follow.
    QCOMPARE(undo().groupingLevel(), 0);
    QVERIFY(undo().undo());
    QCOMPARE(bytes(), counting(10));
}

// Pasted between "x" and "y" in insert mode.
void HexClipboardTest::hexTextAndPlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("textColumn");
    QTest::addColumn<Bytes>("inserted");
    // The column decides how digits are read: "4142" becomes the two bytes 41 42 in the hex column
    // and stays four characters in the text column.
    QTest::newRow("hex digits, hex column") << QStringLiteral("4142") << false << Bytes{0x41, 0x42};
    QTest::newRow("hex digits, text column") << QStringLiteral("4142") << true << ascii("4142");
    // The blank is not a hex digit, so the whole text counts as characters, even in the hex
    // column. Blanks are not skipped.
    QTest::newRow("blank between pairs, hex column") << QStringLiteral("41 42") << false << ascii("41 42");
    QTest::newRow("blank between pairs, text column") << QStringLiteral("41 42") << true << ascii("41 42");
    // With an odd count the first digit stands alone: "ABC" is read as A and BC, giving 0A BC.
    QTest::newRow("odd digit count") << QStringLiteral("ABC") << false << Bytes{0x0A, 0xBC};
    QTest::newRow("words") << QStringLiteral("hello") << false << ascii("hello");
}

// Pastes into the middle of a two-byte document, so that bytes put in the wrong place or lost at
// either edge would show.
void HexClipboardTest::hexTextAndPlainText()
{
    QFETCH(QString, text);
    QFETCH(bool, textColumn);
    QFETCH(Bytes, inserted);
    open(ascii("xy"));
    if (textColumn)
        key(Qt::Key_Tab);
    // Insert mode is set before the caret is placed, as position 1 then means the gap between the
    // two bytes and not the second byte.
    insertMode(true);
    controller().gotoPosition(1);
    QGuiApplication::clipboard()->setText(text);
    key(QKeySequence::Paste);
    Bytes expected{'x'};
    for (unsigned char b : inserted)
        expected.push_back(b);
    expected.push_back('y');
    QCOMPARE(bytes(), expected);
    QCOMPARE(controller().cursorPos(), 1 + qint64(inserted.size()));
}

// Uses characters that take two bytes each in UTF-8, so a count of characters and a count of bytes
// give different results: the caret goes from 1 to 5 and not to 3, and the undo name says length
// 4.
void HexClipboardTest::theCaretAdvancesByTheBytesInserted()
{
    open(ascii("xy"));
    m_host->setCurrentEncoding(QStringLiteral("UTF-8"));
    key(Qt::Key_Tab);
    insertMode(true);
    controller().gotoPosition(1);
    QGuiApplication::clipboard()->setText(QStringLiteral("\u00e9\u00e9")); // 2 characters, 4 bytes
    key(QKeySequence::Paste);
    QCOMPARE(bytes(), (Bytes{'x', 0xC3, 0xA9, 0xC3, 0xA9, 'y'}));
    QCOMPARE(controller().cursorPos(), 5);
    QCOMPARE(undo().undoActionName(), QStringLiteral("paste at position 1 with length 4"));
}

// The copied entry remembers the code page of its document. Pasting into a text column with
// another code page converts the characters, whereas the hex column moves the bytes untouched.
void HexClipboardTest::anArrayCopiedInAnotherCodePageIsConvertedForTheTextColumn()
{
    copyFromAnotherDocument({'a', 0xE9}, true); // Latin-1 "a\u00e9"
    open(ascii("xy"));
    m_host->setCurrentEncoding(QStringLiteral("UTF-8"));
    key(Qt::Key_Tab);
    insertMode(true);
    controller().gotoPosition(1);
    key(QKeySequence::Paste);
    // The letter a stays one byte and E9 becomes C3 A9, so three bytes go in and the caret moves
    // from 1 to 4.
    QCOMPARE(bytes(), (Bytes{'x', 'a', 0xC3, 0xA9, 'y'}));
    QCOMPARE(controller().cursorPos(), 4);
    // The hex column takes the bytes as they are.
    key(Qt::Key_Tab);
    controller().gotoPosition(0);
    key(QKeySequence::Paste);
    QCOMPARE(bytes(), (Bytes{'a', 0xE9, 'x', 'a', 0xC3, 0xA9, 'y'}));
}

// An entry of our own format is taken as an array only when its run matches this one. Otherwise
// the paste falls back to the other forms of the entry, here the text.
void HexClipboardTest::aPrivateEntryOfAnotherRunIsNotPastedAsAnArray()
{
    open(ascii("xy"));
    insertMode(true);
    controller().gotoPosition(1);
    const QByteArray foreign = "StartID=2026-01-01T00:00:00.000\nEncoding=ISO_8859-1:1987\n";
    putOnClipboard(QStringLiteral("ByteArrayWrapperPBoardType"), foreign, QStringLiteral("hi"));
    // The first question looks only at whether the format is present, so it is true even for a
    // foreign entry; the second one tries to get the array and fails. Callers have to expect this
    // pair of answers.
    QVERIFY(m_editor->clipboard()->pasteboardHasByteArray());
    QVERIFY(!m_editor->clipboard()->pasteboardByteArray(nullptr));
    key(QKeySequence::Paste);
    QCOMPARE(bytes(), ascii("xhiy"));

    // Nothing but the foreign private form: nothing to paste.
    putOnClipboard(QStringLiteral("ByteArrayWrapperPBoardType"), foreign);
    const int beeps = m_host->beeps;
    key(QKeySequence::Paste);
    QCOMPARE(m_host->beeps, beeps + 1);
    QCOMPARE(bytes(), ascii("xhiy"));
}

// Each row offers something that cannot become bytes: no entry at all, a format the view does not
// read, data of length zero, characters the code page lacks, or a text without characters.
void HexClipboardTest::oddClipboardContentsBeepAndChangeNothing_data()
{
    QTest::addColumn<Source>("put");
    QTest::newRow("empty clipboard") << Source([](HexClipboardTest &) { QGuiApplication::clipboard()->clear(); });
    QTest::newRow("only an image type") << Source(
        [](HexClipboardTest &) { putOnClipboard(QStringLiteral("image/png"), QByteArray("\x89PNG", 4)); });
    QTest::newRow("empty bytes") << Source(
        [](HexClipboardTest &) { putOnClipboard(QStringLiteral("application/octet-stream"), QByteArray()); });
    QTest::newRow("text outside the code page") << Source(
        [](HexClipboardTest &) { QGuiApplication::clipboard()->setText(QStringLiteral("\u20ac\u8a9e")); });
    QTest::newRow("empty text") << Source([](HexClipboardTest &) { QGuiApplication::clipboard()->setText(QString()); });
}

// The text column and a selected byte in the middle are chosen so that a paste which went ahead
// would change the document.
void HexClipboardTest::oddClipboardContentsBeepAndChangeNothing()
{
    QFETCH(Source, put);
    open(ascii("abc"));
    key(Qt::Key_Tab);
    select(1, 1);
    put(*this);
    const int beeps = m_host->beeps;
    key(QKeySequence::Paste);
    QCOMPARE(m_host->beeps, beeps + 1);
    QCOMPARE(bytes(), ascii("abc"));
    QCOMPARE(undo().groupingLevel(), 0);
    // This catches a step left behind by a refused paste that opened and closed an undo group
    // around nothing.
    QVERIFY(!undo().canUndo());
}

// The conversion must be all or nothing. A large text makes a conversion in pieces likely to show
// itself, either at a seam or as a partly pasted text.
void HexClipboardTest::anEnormousTextFromAnotherProgramIsPastedOrRefusedWhole()
{
    constexpr int kChars = 8000000;
    QString text(kChars, QLatin1Char('a'));
    // Every seventh character gets a letter from its index, so the content is not uniform and a
    // shifted piece can be noticed.
    for (int i = 0; i < kChars; i += 7)
        text[i] = QChar(u'a' + (i % 26));
    open(ascii("<>"));
    key(Qt::Key_Tab);
    insertMode(true);
    controller().gotoPosition(1);
    QGuiApplication::clipboard()->setText(text);
    key(QKeySequence::Paste);
    QCOMPARE(m_doc->length(), kChars + 2);
    QCOMPARE(controller().cursorPos(), kChars + 1);
    // Byte 0 is the bracket, so byte 8 is the character at index 7, which was set to the letter 7
    // places after a, that is h.
    QCOMPARE(bytes()[8], 'h');

    // One character the code page lacks, at the very end: nothing is pasted.
    text[kChars - 1] = QChar(0x20AC);
    QGuiApplication::clipboard()->setText(text);
    const int beeps = m_host->beeps;
    key(QKeySequence::Paste);
    QCOMPARE(m_host->beeps, beeps + 1);
    QCOMPARE(m_doc->length(), kChars + 2);
    QCOMPARE(undo().groupingLevel(), 0);
}

// Follows one oversized entry through its readers: text is refused, raw bytes are cut short, and a
// paste inside the program still gets everything.
void HexClipboardTest::aCopyAboveTheSizeLimitOffersNoTextAndAsksAfterwards()
{
    constexpr qint64 kSize = 60000000;
    const QString path = m_dir->filePath(QStringLiteral("big.bin"));
    {
        // The block closes the file before the document reads it, so the two marked bytes are
        // written out by then.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Growing a file by resize fills it with zero bytes, which gives the size without building
        // it in memory.
        QVERIFY(f.resize(kSize));
        // Marks on both sides of the cut.
        QVERIFY(f.seek(52428799));
        // 5A lands on index 52428799, the last byte that is handed out, and 7E on 52428800, the
        // first one cut off.
        f.write("\x5A\x7E", 2);
    }
    auto doc = std::make_unique<document::ReferenceDocument>(vx::window::DocumentList::shared().services());
    QVERIFY(doc->readFromUrl(QUrl::fromLocalFile(path)));
    attach(std::move(doc));
    key(QKeySequence::SelectAll);
    QCOMPARE(controller().totalLength(), kSize);
    key(QKeySequence::Copy);

    const auto *own = qobject_cast<const ByteArrayMimeData *>(clipboardData());
    QVERIFY(own != nullptr);
    QCOMPARE(own->byteArrayLength(), kSize);
    // Asking which forms exist must not make any of them, so the size does not matter yet.
    QVERIFY(clipboardData()->hasText());
    QVERIFY(clipboardData()->hasFormat(QStringLiteral("application/octet-stream")));
    const int posted = ByteArrayMimeData::sizeAlertsPosted();
    // The text request is answered at once with nothing. The question to the user is only posted,
    // so it appears when the event loop next runs and not inside the request.
    QVERIFY(clipboardData()->text().isEmpty());
    QVERIFY2(m_prompts->alerts.isEmpty(), "the question comes after the request");
    QVERIFY(QTest::qWaitFor([&] { return !m_prompts->alerts.isEmpty(); }, 3000));
    QCOMPARE(ByteArrayMimeData::sizeAlertsPosted(), posted + 1);
    const Alert &alert = m_prompts->alerts.front();
    QCOMPARE(alert.title, QStringLiteral("Do you really want to pass 60000000 bytes to the clipboard?"));
    QCOMPARE(alert.informativeText, QStringLiteral("The size limit can be set in the preferences window."));
    QCOMPARE(alert.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("No"), QStringLiteral("Truncate")}));

    const QByteArray data = clipboardData()->data(QStringLiteral("application/octet-stream"));
    // The limit is 50 times 1024 times 1024 bytes, and the last one of them is the mark 5A.
    QCOMPARE(data.size(), 52428800);
    QCOMPARE(data.back(), '\x5A');
    QCOMPARE(data.front(), '\0');

    // Pasting the whole copy shares its storage and doubles the document.
    insertMode(true);
    controller().gotoPosition(kSize);
    key(QKeySequence::Paste);
    // The private path is not subject to the limit: all 60000000 bytes arrive, and not the
    // 52428800 that a reader of the raw bytes gets.
    QCOMPARE(m_doc->length(), 2 * kSize);
    QCOMPARE(controller().cursorPos(), 2 * kSize);
}

void HexClipboardTest::theEntryKeepsItsBytesAfterTheDocumentClosesAndLetsGoWhenReplaced()
{
    copyFromAnotherDocument(ascii("keep"));
    // A QPointer turns null when its object is destroyed, so it can show the release later without
    // keeping the entry alive.
    QPointer<const QMimeData> entry = clipboardData();
    QVERIFY(qobject_cast<const ByteArrayMimeData *>(entry.data()));
    // The source document and its editor go away.
    m_editors.clear();
    m_docs.clear();
    open(ascii("<>"));
    insertMode(true);
    controller().gotoPosition(1);
    key(QKeySequence::Paste);
    QCOMPARE(bytes(), ascii("<keep>"));
    QGuiApplication::clipboard()->setText(QStringLiteral("other"));
    // The entry may be released through a deferred delete, so those are run before the pointer is
    // checked.
    drainDeferredDeletes();
    QVERIFY2(entry.isNull(), "replacing the entry releases the copied bytes");
}

// Covers both sides of the hand-over limit. Up to it the entry is replaced by ordinary data that
// can stay behind; above it nothing is left.
void HexClipboardTest::beforeQuittingASmallEntryBecomesPlainDataAndALargeOneIsReleased()
{
    open(ascii("quit"));
    key(Qt::Key_Tab);
    controller().selectAll();
    key(QKeySequence::Copy);
    QPointer<const QMimeData> entry = clipboardData();
    HexClipboard::releaseBeforeQuit();
    drainDeferredDeletes();
    QVERIFY(entry.isNull());
    QCOMPARE(qobject_cast<const ByteArrayMimeData *>(clipboardData()), nullptr);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("quit"));
    QCOMPARE(clipboardData()->data(QStringLiteral("application/octet-stream")), QByteArray("quit"));

    // One byte more than the limit is the smallest size that takes the other path.
    open(Bytes(size_t(HexClipboard::kHandOverLimit) + 1, 0x11), QStringLiteral("large.bin"));
    controller().selectAll();
    key(QKeySequence::Copy);
    HexClipboard::releaseBeforeQuit();
    drainDeferredDeletes();
    QCOMPARE(qobject_cast<const ByteArrayMimeData *>(clipboardData()), nullptr);
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
}

void HexClipboardTest::cutCopiesDeletesAndUndoesInOneStep()
{
    open(ascii("abcdef"));
    select(1, 3);
    QVERIFY(m_editor->canCopy());
    key(QKeySequence::Cut);
    QCOMPARE(bytes(), ascii("aef"));
    // In overwrite mode one byte stays selected, so after the cut the selection stands on e, which
    // moved up to position 1.
    QCOMPARE(selection(), Range(1, 1));
    QCOMPARE(clipboardData()->data(QStringLiteral("application/octet-stream")), QByteArray("bcd"));
    QVERIFY(undo().undo());
    QCOMPARE(bytes(), ascii("abcdef"));
    QCOMPARE(selection(), Range(1, 3));
}

void HexClipboardTest::copyAndCutBeepWhileComposing()
{
    open(ascii("abc"));
    key(Qt::Key_Tab);
    select(1, 1);
    // A known text is put there first, so an unwanted copy or cut would be seen to replace it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QInputMethodEvent preedit(QStringLiteral("e"), {});
    m_editor->inputMethodEvent(&preedit);
    QVERIFY(m_editor->hasMarkedText());
    const int beeps = m_host->beeps;
    key(QKeySequence::Copy);
    key(QKeySequence::Cut);
    QCOMPARE(m_host->beeps, beeps + 2);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

void HexClipboardTest::saveSelectionWritesTheSelectionsInListOrder()
{
    open(counting(10));
    select(6, 7);
    addSelection(2, 3);
    const QString target = m_dir->filePath(QStringLiteral("part.bin"));
    // The dialog takes its answer from this list, so the list must be filled before the save is
    // started.
    m_prompts->saveAnswers = {QUrl::fromLocalFile(target)};
    m_editor->saveSelection();
    QVERIFY(writeEnds());
    QCOMPARE(m_prompts->saveQuestions.size(), 1);
    QCOMPARE(m_prompts->saveQuestions.last().title, QStringLiteral("Save 4 bytes to disk"));
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("\x06\x07\x02\x03", 4));
    QVERIFY(m_prompts->alerts.isEmpty());

    // Over the document's own file: the document keeps reading its bytes.
    const QString own = m_doc->fileUrl().isEmpty() ? m_dir->filePath(QStringLiteral("doc.bin"))
                                                   : m_doc->fileUrl().toLocalFile();
    m_prompts->saveAnswers = {QUrl::fromLocalFile(own)};
    m_editor->saveSelection();
    QVERIFY(writeEnds());
    QCOMPARE(bytes(), counting(10));
    // The file has shrunk to the four saved bytes while the document still shows ten, so the
    // document does not depend on what now stands in that file.
    QCOMPARE(QFileInfo(own).size(), 4);
}

void HexClipboardTest::aFailedSaveOfTheSelectionIsReported()
{
    open(counting(10));
    select(0, 3);
    // The folders do not exist, so the write cannot create its file and the error path is reached.
    const QString target = m_dir->filePath(QStringLiteral("missing/folder/part.bin"));
    m_prompts->saveAnswers = {QUrl::fromLocalFile(target)};
    m_editor->saveSelection();
    QVERIFY(writeEnds());
    QCOMPARE(m_prompts->alerts.size(), 1);
    QCOMPARE(m_prompts->alerts[0].objectName, QStringLiteral("SaveSelectionError"));
    QVERIFY(m_prompts->alerts[0].title.contains(QStringLiteral("part.bin")));
    QVERIFY(!m_prompts->alerts[0].informativeText.isEmpty());
    QVERIFY(!QFileInfo::exists(target));

    // A cancelled dialog writes nothing and says nothing.
    m_prompts->alerts.clear();
    m_prompts->saveAnswers.clear();
    m_editor->saveSelection();
    QVERIFY(m_prompts->alerts.isEmpty());
}

// The place is chosen while the window's thread goes on; the answer then
// writes the selection, or nothing when the dialog was cancelled.
void HexClipboardTest::saveSelectionAsksWithoutWaiting_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::newRow("a file chosen") << true;
    QTest::newRow("cancelled") << false;
}

void HexClipboardTest::saveSelectionAsksWithoutWaiting()
{
    QFETCH(bool, chosen);
    open(counting(10));
    select(2, 5);
    const QString target = m_dir->filePath(QStringLiteral("later.bin"));
    m_prompts->saveAnswers = chosen ? QList<QUrl>{QUrl::fromLocalFile(target)} : QList<QUrl>{};
    // Holding the answers leaves the dialog open until answerPending(), which makes the time
    // between question and answer testable.
    m_prompts->holdAnswers = true;
    m_editor->saveSelection();
    QCOMPARE(m_prompts->saveQuestions.size(), 1);
    QCOMPARE(m_prompts->saveQuestions.last().title, QStringLiteral("Save 4 bytes to disk"));
    // The call came back with the dialog still up, and the event loop turns.
    QCOMPARE(m_prompts->pending.size(), 1);
    bool turned = false;
    // A timer of zero length fires only when the event loop runs, so it proves that
    // saveSelection() did not block.
    QTimer::singleShot(0, m_editor, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(m_prompts->answerPending());
    QVERIFY(writeEnds());
    QCOMPARE(QFileInfo::exists(target), chosen);
    if (chosen) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("\x02\x03\x04\x05", 4));
    }
    QVERIFY(m_prompts->alerts.isEmpty());
}

// The moc output is included after this line because the Q_OBJECT class is declared in this source
// and not in a header.
VX_CORE_TEST_MAIN(HexClipboardTest)
#include "hexclipboard_test.moc"
