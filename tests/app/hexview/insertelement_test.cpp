// Inserting a grammar element from the hex view, in the program's own
// application object with real files: when the context menu offers
// "Insert" and what it holds, the element each kind prepares from the
// selected bytes (sizes, fixed values in the structure's byte order and
// signedness, string layouts, names, the panel's place), a new user's
// cycle from the gap in a mapped file to the saved grammar mapping the same
// again, and bad input: a closed grammar, a run in progress, stale results,
// no selection, huge selections, a code page of two bytes per character.
#include "guitest.h"
#include "sessionof.h"
#include "openwindow.h"
#include "programdocuments.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

#include "actions/windowactions.h"
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/newelementpanel.h"
#include "grammar/structureelementnode.h"
#include "hexview/elementinserter.h"
#include "hexview/hexview.h"
#include "lifecycle/vantorixitapplication.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "mapping/mappingsession.h"
#include "platform/settings.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "text/codepages.h"
#include "text/stringbridge.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <elementnumber.h>
#include <elementstring.h>
#include <elementvalues.h>
#include <grammar.h>
#include <results.h>
#include <structure.h>
#include <structureelement.h>
#include <value.h>

using namespace vx;
using vx::grammar::NewElementPanel;
using vx::mapping::MappingSession;
using vx::window::DocumentList;
using vx::window::GrammarWindow;

namespace {

using vx::test::writeFileAt;

using test::closeEverything;
using test::openedGrammars;

// Records of 16 bytes: Kind (4), Fill (4, unused), then 8 bytes no element
// claims (the structure's end).  `header` holds the structure's defaults.
QByteArray gapGrammar(const char *header = R"(endian="little" signed="no")",
                      const char *tail = "")
{
    // The header text lands last inside Record's opening tag and the tail after its closing tag,
    // so a caller can add attributes or further structures. File comes before Record, which is why
    // the tests fetch Record as node 1. The spelling of the length attribute and the space after
    // it matter: hugeSelection removes exactly that text to set another length.
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Gaps" start="id:1" fileextension="gap">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Record" id="101" structure="id:2" repeatmax="unlimited"/>
        </structure>
        <structure name="Record" id="2" length="16" encoding="ISO-8859-1" fillcolor="E0F0FF" )") +
           header + R"(>
            <number name="Kind" id="201" type="integer" length="4"/>
            <binary name="Fill" id="202" length="4" unused="yes"/>
        </structure>)" +
           tail + R"(
    </grammar>
</zelm>
)";
}

// `count` records; record r has Kind r, Fill "FFFFFFFF" and its tail
// begins with `tail` (the rest zeros).
QByteArray records(int count, const QByteArray &tail = QByteArray())
{
    // Record r starts at offset 16 * r. In record 1, Kind covers bytes 16 to 19, Fill 20 to 23 and
    // the unclaimed end 24 to 31.
    QByteArray out;
    for (int r = 0; r < count; ++r) {
        // Kind is four bytes, little endian, but just its lowest byte is set, so the value equals
        // r for counts up to 256.
        QByteArray record(16, '\0');
        record[0] = char(r);
        for (int i = 4; i < 8; ++i)
            record[i] = char(0xFF);
        // The number of bytes taken out equals the number put in, at most 8, so the record stays
        // 16 bytes long. A tail of 3 bytes fills offsets 8 to 10 and leaves zeros at 11 to 15; a
        // longer tail is cut.
        record.replace(8, qMin<qsizetype>(tail.size(), 8), tail.left(8));
        out += record;
    }
    return out;
}

// Every result of the tree as "name start length", depth first.
void describe(HRESULT hResult, int depth, QStringList &out)
{
    // A result whose children can't be counted adds nothing and ends the recursion, as does a leaf
    // with a count of 0.
    int count = 0;
    if (ResultQueryChildCount(hResult, &count) != RC_SUCCESS)
        return;
    for (int i = 0; i < count; ++i) {
        HRESULT hChild = nullptr;
        ResultQueryChildByIndex(hResult, i, &hChild);
        HSTRING hName = nullptr;
        ResultQueryName(hChild, &hName);
        FILEPOS start = 0, length = 0;
        ResultQueryStart(hChild, &start);
        ResultQueryLength(hChild, &length);
        // The indent is one space per level below the root's children. An element of a record sits
        // two levels down, so the tests look for lines such as "  Version 8 4" with two leading
        // spaces.
        out << QStringLiteral("%1%2 %3 %4")
                   .arg(QString(depth, QLatin1Char(' ')), StringBridge::stringFromHandle(hName))
                   .arg(start)
                   .arg(length);
        // The child's own line goes out before its children's, so two lists compare equal when
        // names, offsets, lengths, nesting and order agree.
        describe(hChild, depth + 1, out);
    }
}

QStringList describeResults(MappingSession *session)
{
    // The root itself gets no line. A session without results gives an empty list, which is not
    // told apart from a root without children.
    QStringList out;
    if (session->hRootResult() != nullptr)
        describe(session->hRootResult(), 0, out);
    return out;
}

QString elementName(HSTRUCTUREELEMENT h)
{
    // A null handle or a failed query gives a null string, so a comparison with an expected name
    // fails instead of crashing.
    HSTRING hName = nullptr;
    if (h == nullptr || StructureElementQueryName(h, &hName) != RC_SUCCESS)
        return {};
    return StringBridge::stringFromHandle(hName);
}

void sendMove(QWidget *viewport, const QPointF &point)
{
    // A move changes no button, hence NoButton first; the left button is listed as held, which is
    // what makes the move part of a drag.
    QMouseEvent move(QEvent::MouseMove, point, viewport->mapToGlobal(point), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    // sendEvent delivers before it returns, so the event may live on the stack and the selection
    // has followed by the time of the release.
    QCoreApplication::sendEvent(viewport, &move);
}

// Selects bytes first to last (on one line) with the mouse, as a user drags.
void dragSelect(HexView &view, qint64 first, qint64 last)
{
    // Both ends are inclusive: 8 to 13 selects six bytes, and equal ends are used for a single
    // byte. The points come from the view's layout, so the window must be shown first; openAndMap
    // waits for that.
    QWidget *vp = view.viewport();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, view.pointForByte(first, false).toPoint());
    sendMove(vp, view.pointForByte(last, false));
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, view.pointForByte(last, false).toPoint());
}

QAction *child(const QMenu *menu, const char *objectName)
{
    // findChild searches below the direct children too, and gives null for an unknown name. A null
    // menu passes through as null, so lookups can be chained on a menu that offers nothing.
    return menu != nullptr ? menu->findChild<QAction *>(QLatin1String(objectName)) : nullptr;
}

} // namespace

// A fixture that starts afresh for every test function and every data row: init and cleanup run
// around each, and openAndMap fills the pointers a test works with. The helpers build on each
// other, insert on menuAt and both on the view that openAndMap stored, so a test that touches the
// view calls openAndMap first.
class InsertElementTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void proposalRules_data();
    void proposalRules();
    void panelPlacement_data();
    void panelPlacement();
    void menuOffersInsert_data();
    void menuOffersInsert();
    void proposals_data();
    void proposals();
    void namesAndTargets();
    void newUserCycle();
    void insertAfterTheGrammarClosed();
    void insertWhileARunMaps();
    void staleResultsAreRefused();
    void noSelectionReadsAtTheElement();
    void hugeSelection();

private:
    // Opens the grammar text and the file in windows and maps the file.
    bool openAndMap(const QByteArray &grammar, const QByteArray &bytes);
    // The context menu over `byte` (owned by the caller).
    std::unique_ptr<QMenu> menuAt(qint64 byte);
    // Chooses Insert > `item` over `byte` (`target`: a structures submenu's entry).
    bool insert(qint64 byte, const char *item, const QString &target = QString());
    // Read from the view at each call, so m_view must be set. The result can be null as long as no
    // element was prepared, which staleResultsAreRefused allows for.
    NewElementPanel *panel() const { return m_view->elementInserter()->panel(); }
    bool waitForRun(int runsBefore);

    // Owns the folder that the grammar and data files are written to, so it has to outlive the
    // documents opened from them.
    std::unique_ptr<test::FreshFolders> m_folders;
    // Collects the alerts and beeps of a test, so that refusals can be counted and compared by
    // object name.
    std::unique_ptr<test::PromptsScope> m_prompts;
    // This pointer and the four below are borrowed from the application. They are valid from
    // openAndMap until the window or document closes; newUserCycle replaces the grammar window
    // after reopening it.
    document::ReferenceDocument *m_doc = nullptr;
    window::DocumentWindow *m_window = nullptr;
    HexView *m_view = nullptr;
    GrammarWindow *m_grammarWindow = nullptr;
    MappingSession *m_session = nullptr;
    // Kept so that newUserCycle can read the saved text and open the same grammar again.
    QString m_grammarPath;
};

void InsertElementTest::init()
{
    // The folders and the prompts come first, so whatever closing leftover windows or writing
    // settings does already happens within them.
    m_folders = std::make_unique<test::FreshFolders>();
    m_prompts = std::make_unique<test::PromptsScope>();
    closeEverything();
    // With this on, an edit to the grammar starts a new run by itself; the tests that add an
    // element and then call waitForRun depend on it. staleResultsAreRefused switches it off for
    // its own run.
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    Settings::shared().setValue(QStringLiteral("SuggestGrammars"), false);
}

void InsertElementTest::cleanup()
{
    // Windows close before the grammars do, and the deferred deletes are run before the pointers
    // are dropped. The prompts and the folders go last, since closing may still ask something or
    // touch the files.
    closeEverything();
    openedGrammars().closeAll();
    test::drainDeferredDeletes();
    m_doc = nullptr;
    m_window = nullptr;
    m_view = nullptr;
    m_grammarWindow = nullptr;
    m_session = nullptr;
    m_prompts.reset();
    m_folders.reset();
}

bool InsertElementTest::waitForRun(int runsBefore)
{
    // The count must be read before the action that starts a run, since a quick run may be over
    // before the wait begins. With 3 runs before, the wait ends at 4 or more with none in
    // progress. Being finished is not enough: the last run must also have mapped and left results.
    return QTest::qWaitFor([&] { return m_session->finishedRuns() > runsBefore && !m_session->inProgress(); }, 20000) &&
           m_session->lastOutcome() == MappingSession::Outcome::Mapped && m_session->hResults() != nullptr;
}

bool InsertElementTest::openAndMap(const QByteArray &grammar, const QByteArray &bytes)
{
    // The grammar is opened before the data file and is waited for, so that it is the one entry in
    // the list and index 0 below names it. A step that fails returns false with the pointers
    // partly set; cleanup clears them.
    m_grammarPath = writeFileAt(m_folders->root() + QStringLiteral("/gaps.grammar"), grammar);
    const QString file = writeFileAt(m_folders->root() + QStringLiteral("/data.gap"), bytes);
    if (m_grammarPath.isEmpty() || file.isEmpty())
        return false;
    DocumentList::shared().open({QUrl::fromLocalFile(m_grammarPath)});
    if (!QTest::qWaitFor([] { return openedGrammars().count() == 1 && !GrammarWindow::windows().isEmpty(); }, 10000))
        return false;
    m_grammarWindow = GrammarWindow::windows().first();
    const QList<document::ReferenceDocument *> docs = DocumentList::shared().open({QUrl::fromLocalFile(file)});
    if (docs.size() != 1)
        return false;
    m_doc = docs.first();
    // The first controller is this document's, because init closed what was open before.
    m_window = DocumentList::shared().controllers().first()->window();
    m_window->resize(1000, 600);
    m_window->show();
    // The view's points are used for mouse events, so the window has to be on screen at its final
    // size before a test asks for them.
    if (!QTest::qWaitForWindowExposed(m_window))
        return false;
    m_view = m_window->hexView();
    m_session = vx::test::sessionOf(*m_doc);
    // Taken before useGrammar, which starts the run that is waited for.
    const int before = m_session->finishedRuns();
    m_doc->useGrammar(0);
    return waitForRun(before);
}

std::unique_ptr<QMenu> InsertElementTest::menuAt(qint64 byte)
{
    // The point is in the coordinates of the editor's viewport, the same ones dragSelect uses. The
    // caller's pointer deletes the menu together with its submenus and actions, so actions found
    // in it must not be kept longer.
    return std::unique_ptr<QMenu>(m_view->editor()->menuForPosition(m_view->pointForByte(byte, false).toPoint()));
}

bool InsertElementTest::insert(qint64 byte, const char *item, const QString &target)
{
    // The menu lives to the end of this function, which keeps the action alive while it triggers.
    std::unique_ptr<QMenu> menu = menuAt(byte);
    QAction *insertItem = child(menu.get(), "insertElementMenuItem");
    if (insertItem == nullptr || insertItem->menu() == nullptr)
        return false;
    QAction *kind = child(insertItem->menu(), item);
    if (kind == nullptr)
        return false;
    // A null target means a plain kind; a given name means the kind has to carry a submenu. The
    // test is for null, so an empty but non-null name would be looked up as an entry.
    if (target.isNull()) {
        kind->trigger();
    } else {
        if (kind->menu() == nullptr)
            return false;
        const QList<QAction *> targets = kind->menu()->actions();
        auto it = std::find_if(targets.begin(), targets.end(), [&](QAction *a) { return test::shownText(a->text()) == target; });
        if (it == targets.end())
            return false;
        (*it)->trigger();
    }
    // True says that a panel is visible, not that it is a new one. Callers that choose again with
    // the panel open therefore check what it holds as well.
    return panel() != nullptr && panel()->isVisible();
}

// ---- The rules as tables -------------------------------------------------------------------

void InsertElementTest::proposalRules_data()
{
    // The string rows fix an order of rules for one-byte code pages. A first byte that counts the
    // rest wins: in 03 41 42 00 three bytes follow, and 01 00 is read the same way although it
    // ends in zero. One zero at the end after a non-zero byte means zero-terminated; two zeros are
    // taken as padding of a fixed length. Number sizes 1 to 4 stay as they are, 5 becomes 4, and
    // 12 is capped at 8.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("multiByte");
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("numberSize");
    QTest::newRow("41 42 43 00 00") << QByteArray::fromHex("4142430000") << false << int(STRING_LENGTH_FIXED) << 4;
    QTest::newRow("03 41 42 00") << QByteArray::fromHex("03414200") << false << int(STRING_LENGTH_PASCAL) << 4;
    QTest::newRow("41 42 00") << QByteArray::fromHex("414200") << false << int(STRING_LENGTH_ZERO_TERMINATED) << 3;
    QTest::newRow("41 42 43") << QByteArray::fromHex("414243") << false << int(STRING_LENGTH_FIXED) << 3;
    // A single zero has a first byte equal to the count of bytes after it, yet it is expected as
    // an empty zero-terminated string, not as a length byte.
    QTest::newRow("00") << QByteArray::fromHex("00") << false << int(STRING_LENGTH_ZERO_TERMINATED) << 1;
    QTest::newRow("00 00") << QByteArray::fromHex("0000") << false << int(STRING_LENGTH_FIXED) << 2;
    QTest::newRow("01 00") << QByteArray::fromHex("0100") << false << int(STRING_LENGTH_PASCAL) << 2;
    QTest::newRow("8 bytes") << QByteArray::fromHex("4142434445464700") << false
                             << int(STRING_LENGTH_ZERO_TERMINATED) << 8;
    QTest::newRow("12 bytes") << QByteArray(12, 'a') << false << int(STRING_LENGTH_FIXED) << 8;
    // Read as single bytes this would end in 42 00 and count as zero-terminated. With two bytes
    // per character that last zero is half of a character, so the length stays fixed.
    QTest::newRow("two-byte code page") << QByteArray::fromHex("41004200") << true << int(STRING_LENGTH_FIXED) << 4;
    QTest::newRow("two-byte, zero end") << QByteArray::fromHex("410000") << true << int(STRING_LENGTH_FIXED) << 3;
}

void InsertElementTest::proposalRules()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, multiByte);
    QFETCH(int, layout);
    QFETCH(int, numberSize);
    const qint64 n = bytes.size();
    // The step through quint8 keeps bytes from 80 upwards positive; a plain char may be signed and
    // would turn FF into -1.
    auto at = [&](qint64 i) { return int(quint8(bytes[i])); };
    // The rule sees just the first byte, the last two and the size, not the whole selection. One
    // byte has no last but one, so index 0 stands in for it instead of a negative index.
    QCOMPARE(int(ElementInserter::proposedStringLayout(n, at(0), at(n > 1 ? n - 2 : 0), at(n - 1), multiByte)),
             layout);
    QCOMPARE(ElementInserter::proposedNumberSize(n), numberSize);
}

void InsertElementTest::panelPlacement_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("topLeft");
    const QSize panel(400, 200);
    Q_UNUSED(panel);
    // The panel is 400 by 200 and centred on the pointer: 500 - 200 = 300 and 400 - 100 = 300.
    QTest::newRow("centred") << QPoint(500, 400) << QPoint(300, 300);
    QTest::newRow("near the left edge") << QPoint(10, 400) << QPoint(0, 300);
    // Centring would give 819, 667. The panel must end at the screen's edge, so the corner is held
    // at 1024 - 400 = 624 and 768 - 200 = 568.
    QTest::newRow("near the bottom right") << QPoint(1019, 767) << QPoint(624, 568);
    QTest::newRow("above the top") << QPoint(500, -50) << QPoint(300, 0);
}

void InsertElementTest::panelPlacement()
{
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, topLeft);
    // The screen is passed in as a rectangle, so the result doesn't depend on the display the test
    // runs on. For the oversized panel below, holding the right edge alone would give 1024 - 2000
    // = -976; the left and top edges take precedence and give 0.
    QCOMPARE(ElementInserter::panelTopLeft(pointer, QSize(400, 200), QRect(0, 0, 1024, 768)), topLeft);
    // A screen smaller than the panel keeps its top-left corner on it.
    QCOMPARE(ElementInserter::panelTopLeft(pointer, QSize(2000, 1000), QRect(0, 0, 1024, 768)), QPoint(0, 0));
}

// ---- The menu ------------------------------------------------------------------------------------

void InsertElementTest::menuOffersInsert_data()
{
    // Offsets are file offsets with both ends included. Insert needs two things at once: the
    // clicked byte is unclaimed or in an unused element, and it lies in the selection. The third
    // row fails the first condition, the fourth the second, as byte 9 is free but 0 to 3 are
    // selected.
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("clicked");
    QTest::addColumn<bool>("offered");
    QTest::newRow("structure's end, selected") << qint64(8) << qint64(13) << qint64(10) << true;
    QTest::newRow("unused element, selected") << qint64(4) << qint64(6) << qint64(5) << true;
    QTest::newRow("used element, selected") << qint64(0) << qint64(3) << qint64(1) << false;
    QTest::newRow("structure's end, not selected") << qint64(0) << qint64(3) << qint64(9) << false;
    QTest::newRow("second record's end") << qint64(24) << qint64(31) << qint64(31) << true;
}

void InsertElementTest::menuOffersInsert()
{
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, clicked);
    QFETCH(bool, offered);
    QVERIFY(openAndMap(gapGrammar(), records(4)));
    // The selection has to exist before the menu is built, since what the menu offers is decided
    // then.
    dragSelect(*m_view, first, last);
    std::unique_ptr<QMenu> menu = menuAt(clicked);
    QAction *insertItem = child(menu.get(), "insertElementMenuItem");
    // The row's expectation is checked in both directions; a row without the item ends here, as
    // the rest looks inside it.
    QCOMPARE(insertItem != nullptr, offered);
    if (!offered)
        return;
    // First in the menu, before the selection's commands.
    QCOMPARE(menu->actions().first(), insertItem);
    QCOMPARE(test::shownText(insertItem->text()), QStringLiteral("Insert"));
    QMenu *kinds = insertItem->menu();
    // The submenu shows under its item's title; screen readers hear its own.
    QCOMPARE(kinds->accessibleName(), QStringLiteral("Insert Menu"));
    QStringList titles;
    for (QAction *a : kinds->actions())
        titles << vx::test::shownText(a->text());
    // The comparison covers the order as well as the titles, so a new kind has to be added here at
    // its place.
    QCOMPARE(titles, (QStringList{"Binary", "Number", "Offset", "String", "Structure", "Structure Reference"}));
    // Offsets and references choose among the top-level structures.
    for (const char *name : {"addOffset", "addStructureRef"}) {
        // The targets appear in the order of the grammar text, File before Record. Record is
        // listed too, although it is the structure being inserted into.
        QAction *a = child(kinds, name);
        QVERIFY(a->menu() != nullptr);
        QStringList targets;
        for (QAction *t : a->menu()->actions())
            targets << vx::test::shownText(t->text());
        QCOMPARE(targets, (QStringList{"File", "Record"}));
    }
    // One row is enough for the pictures; the others would write the same names again.
    if (QByteArray(QTest::currentDataTag()) == "structure's end, selected") {
        test::screenshot(menu.get(), QStringLiteral("context-menu"));
        test::screenshot(kinds, QStringLiteral("insert-menu"));
    }
}

// ---- What each kind prepares ----------------------------------------------------------------

void InsertElementTest::proposals_data()
{
    QTest::addColumn<QByteArray>("header");  // the structure's defaults
    QTest::addColumn<QString>("encoding");   // the view's code page
    QTest::addColumn<QByteArray>("tail");    // bytes at 8 in the first record
    QTest::addColumn<int>("selected");       // bytes selected from 8
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("layout");         // strings
    // The dash is a marker for a kind that offers no fixed value; a real value starts with a minus
    // only when digits follow.
    QTest::addColumn<QString>("value");      // numbers: the fixed value, "-" none
    const QByteArray little = R"(endian="little" signed="no")";
    const QString latin1 = QStringLiteral("ISO-8859-1");
    // Marks rows that aren't strings; proposals skips the layout check for negative numbers.
    const int none = -1;
    // Six bytes give a number of four. Read little endian, 01 02 03 04 is 0x04030201, which is
    // 67305985; bytes 05 and 06 stay outside. The next row reads the same bytes big endian as
    // 0x01020304, 16909060.
    QTest::newRow("6 bytes as Number") << little << latin1 << QByteArray::fromHex("010203040506") << 6
                                       << QByteArray("addNumber") << quint64(4) << none << QStringLiteral("67305985");
    QTest::newRow("Number, big endian") << QByteArray(R"(endian="big" signed="no")") << latin1
                                        << QByteArray::fromHex("010203040506") << 6 << QByteArray("addNumber")
                                        << quint64(4) << none << QStringLiteral("16909060");
    // Five selected bytes become four, FE FF FF FF, which is -2 when the structure says signed.
    // The same bytes unsigned would be 4294967294.
    QTest::newRow("Number, signed") << QByteArray(R"(endian="little" signed="yes")") << latin1
                                    << QByteArray::fromHex("FEFFFFFFFF") << 5 << QByteArray("addNumber")
                                    << quint64(4) << none << QStringLiteral("-2");
    // The value is 0x8000000000000001, above the largest signed 64-bit number, so it shows that
    // the unsigned path keeps the top bit.
    QTest::newRow("8 bytes as Number") << little << latin1 << QByteArray::fromHex("0100000000000080") << 8
                                       << QByteArray("addNumber") << quint64(8) << none
                                       << QStringLiteral("9223372036854775809");
    // Three bytes are kept as an odd size and not rounded to two or four: 0x030201 is 197121.
    QTest::newRow("3 bytes as Number") << little << latin1 << QByteArray::fromHex("010203") << 3
                                       << QByteArray("addNumber") << quint64(3) << none << QStringLiteral("197121");
    QTest::newRow("1 byte as Number") << little << latin1 << QByteArray::fromHex("7F") << 1
                                      << QByteArray("addNumber") << quint64(1) << none << QStringLiteral("127");
    QTest::newRow("41 42 43 00 00 as String") << little << latin1 << QByteArray::fromHex("4142430000") << 5
                                              << QByteArray("addString") << quint64(5)
                                              << int(STRING_LENGTH_FIXED) << QStringLiteral("-");
    QTest::newRow("03 41 42 00 as String") << little << latin1 << QByteArray::fromHex("03414200") << 4
                                           << QByteArray("addString") << quint64(4) << int(STRING_LENGTH_PASCAL)
                                           << QStringLiteral("-");
    QTest::newRow("41 42 00 as String") << little << latin1 << QByteArray::fromHex("414200") << 3
                                        << QByteArray("addString") << quint64(3)
                                        << int(STRING_LENGTH_ZERO_TERMINATED) << QStringLiteral("-");
    QTest::newRow("41 42 43 as String") << little << latin1 << QByteArray::fromHex("414243") << 3
                                        << QByteArray("addString") << quint64(3) << int(STRING_LENGTH_FIXED)
                                        << QStringLiteral("-");
    // The bytes that made a zero-terminated string two rows up give a fixed length here. The
    // structure's encoding is ISO-8859-1 in both, so it is the view's code page that decides.
    QTest::newRow("41 42 00 in UTF-16") << little << QStringLiteral("UTF-16LE") << QByteArray::fromHex("414200")
                                        << 3 << QByteArray("addString") << quint64(3) << int(STRING_LENGTH_FIXED)
                                        << QStringLiteral("-");
    QTest::newRow("6 bytes as Binary") << little << latin1 << QByteArray::fromHex("010203040506") << 6
                                       << QByteArray("addBinary") << quint64(6) << none << QStringLiteral("-");
    QTest::newRow("6 bytes as Structure") << little << latin1 << QByteArray::fromHex("010203040506") << 6
                                          << QByteArray("addStructure") << quint64(6) << none
                                          << QStringLiteral("-");
}

void InsertElementTest::proposals()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, encoding);
    QFETCH(QByteArray, tail);
    QFETCH(int, selected);
    QFETCH(QByteArray, item);
    QFETCH(quint64, size);
    QFETCH(int, layout);
    QFETCH(QString, value);
    QVERIFY(openAndMap(gapGrammar(header.constData()), records(3, tail)));
    // Set after mapping, because the document exists from then on. The next check makes sure the
    // view took it over before the proposal reads it.
    m_doc->setCurrentEncoding(encoding);
    QCOMPARE(m_view->currentEncoding(), encoding);
    // The end is inclusive, hence the - 1: six bytes from 8 are 8 to 13.
    dragSelect(*m_view, 8, 8 + selected - 1);
    // The click falls inside the selection, at 11 for six bytes and at 8 for one. The position is
    // still expected to be 8, so it must come from the selection's start and not from the click.
    QVERIFY(insert(8 + selected / 2, item.constData()));
    NewElementPanel *p = panel();
    QCOMPARE(p->elementSize(), size);
    QCOMPARE(p->position(), qint64(8));
    QCOMPARE(p->skippedBytes(), quint64(0));
    QCOMPARE(p->surroundingStructure(), QStringLiteral("Record"));
    QVERIFY(p->hStructureElementSplit() == nullptr); // the structure's end holds no element
    HSTRUCTUREELEMENT hElement = p->hStructureElementToAdd();
    QVERIFY(hElement != nullptr);
    INT64 length = 0;
    QCOMPARE(StructureElementQueryLength(hElement, &length, nullptr, nullptr), RC(RC_SUCCESS));
    // The length is asked from the prepared element itself too, so that the size shown in the
    // panel and the one that would be inserted can't drift apart.
    QCOMPARE(quint64(length), size);
    if (layout >= 0) {
        STRING_TYPE type = STRING_LENGTH_NONE;
        QCOMPARE(StructureElementStringQueryType(hElement, &type), RC(RC_SUCCESS));
        QCOMPARE(int(type), layout);
    }
    // Strings, binaries and structures offer no fixed value, and the check box has to be disabled
    // along with it.
    if (value == QLatin1String("-")) {
        QVERIFY(!p->fixedValueAvailable());
        QVERIFY(!p->fixedValueCheckBox()->isEnabled());
    } else {
        QVERIFY(p->fixedValueCheckBox()->isEnabled());
        HVALUE hValue = p->hFixedValue();
        QVERIFY(hValue != nullptr);
        INT64 s = 0;
        UINT64 u = 0;
        // The sign picks the query. The signed one can't return 9223372036854775809, and the
        // unsigned one has no way to express -2.
        if (value.startsWith(QLatin1Char('-'))) {
            QCOMPARE(ValueQueryNumberSigned(hValue, &s), RC(RC_SUCCESS));
            QCOMPARE(QString::number(s), value);
        } else {
            QCOMPARE(ValueQueryNumberUnsigned(hValue, &u), RC(RC_SUCCESS));
            QCOMPARE(QString::number(u), value);
        }
    }
    if (QByteArray(QTest::currentDataTag()) == "6 bytes as Number") {
        QCOMPARE(p->windowTitle(), QStringLiteral("Add Number of size 4 at position 0x8 to Record"));
        QCOMPARE(test::missingAccessibleNames(p), QStringList());
        test::screenshot(p, QStringLiteral("panel-number"));
    }
    // Preparing sent the grammar's window nothing, and left it unmodified.
    QVERIFY(!m_grammarWindow->document()->isModified());
    // Cancelling must leave the grammar as unmodified as preparing did; the element was the
    // panel's own until then.
    p->cancel();
    QVERIFY(!m_grammarWindow->document()->isModified());
}

void InsertElementTest::namesAndTargets()
{
    QVERIFY(openAndMap(gapGrammar(), records(3)));
    HSTRUCTURE hRecord = nullptr;
    QCOMPARE(GrammarQueryNodeByIndex(m_grammarWindow->hGrammar(), 1, &hRecord), RC(RC_SUCCESS));
    // Two structures in a row: the second is proposed "<new structure-1>".
    const struct {
        qint64 first, last;
        const char *name;
    } steps[] = {{12, 13, "<new structure>"}, {14, 15, "<new structure-1>"}};
    // The first pair leaves bytes 8 to 11 free before it, which are filled by an element of their
    // own; the second starts right where the first ended and needs none. That explains five
    // elements after two insertions.
    for (const auto &step : steps) {
        dragSelect(*m_view, step.first, step.last);
        QVERIFY(insert(step.first, "addStructure"));
        QCOMPARE(panel()->nameField()->text(), QString::fromLatin1(step.name));
        const int runs = m_session->finishedRuns();
        panel()->addButton()->click();
        // The next pass needs results of the changed grammar: its drag and menu work on them, and
        // results that no longer match are refused.
        QVERIFY(waitForRun(runs));
    }
    // The new structures took the last bytes of the record.
    int count = 0;
    QCOMPARE(StructureQueryElementCount(hRecord, &count), RC(RC_SUCCESS));
    QCOMPARE(count, 5); // Kind, Fill, fill bytes, <new structure>, <new structure-1>
    // An offset and a structure reference point at the structure chosen.
    dragSelect(*m_view, 4, 5);
    // Bytes 4 and 5 lie in Fill, so this goes through the unused element, unlike the structure's
    // end used above.
    QVERIFY(insert(4, "addStructureRef", QStringLiteral("File")));
    HSTRUCTURE hTarget = nullptr;
    QCOMPARE(StructureElementStructureRefQueryStructure(panel()->hStructureElementToAdd(), &hTarget),
             RC(RC_SUCCESS));
    HSTRUCTURE hFile = nullptr;
    // The start attribute names id 1, so the start node is File, fetched here on a second path to
    // compare the handles.
    QCOMPARE(GrammarQueryStartNode(m_grammarWindow->hGrammar(), &hFile), RC(RC_SUCCESS));
    QCOMPARE(hTarget, hFile);
    // Inside the unused element: it is the split element, the skipped
    // bytes are counted from its start.
    QCOMPARE(elementName(panel()->hStructureElementSplit()), QStringLiteral("Fill"));
    QCOMPARE(panel()->skippedBytes(), quint64(0));
    QCOMPARE(panel()->nameField()->text(), QStringLiteral("<New Element>"));
    // Choosing again while the panel is open replaces what it held.
    dragSelect(*m_view, 5, 6);
    QVERIFY(insert(6, "addOffset", QStringLiteral("Record")));
    // Fill starts at 4 and the selection at 5, so one byte is skipped, although the click was at
    // 6.
    QCOMPARE(panel()->skippedBytes(), quint64(1));
    QCOMPARE(panel()->type(), int(ELEMENT_OFFSET));
    QCOMPARE(StructureElementStructureRefQueryStructure(panel()->hStructureElementToAdd(), &hTarget),
             RC(RC_SUCCESS));
    QCOMPARE(hTarget, hRecord);
    panel()->cancel();
}

// ---- A new user's cycle ---------------------------------------------------------------------

void InsertElementTest::newUserCycle()
{
    // The same eight bytes end each of the four records. The first four are 42 in little endian,
    // and the EE bytes after them would show up in the value if too many were read.
    QVERIFY(openAndMap(gapGrammar(), records(4, QByteArray::fromHex("2A000000EEEEEEEE"))));
    GrammarWindow *gw = m_grammarWindow;
    QVERIFY(!gw->document()->isModified());
    // Taken before the edit, so that the new run can be shown to have changed the results.
    const QStringList before = describeResults(m_session);
    // Six unused bytes of the first record's end, with the mouse.
    dragSelect(*m_view, 8, 13);
    QCOMPARE(m_view->selectionController()->firstSelection()->length(), qint64(6));
    QVERIFY(insert(10, "addNumber"));
    NewElementPanel *p = panel();
    QCOMPARE(p->windowTitle(), QStringLiteral("Add Number of size 4 at position 0x8 to Record"));
    // The proposed name is selected, so the typing below replaces it; otherwise Version would be
    // added to the proposal.
    QCOMPARE(p->nameField()->selectedText(), QStringLiteral("<New Element>"));
    // The user names it, keeps the bytes as its fixed value and presses Return.
    p->activateWindow();
    QTest::keyClicks(p->nameField(), QStringLiteral("Version"));
    p->setAddFixedValue(true);
    test::screenshot(p, QStringLiteral("cycle-panel"));
    // Read before Return is pressed, as that key adds the element and starts the run.
    const int runs = m_session->finishedRuns();
    QTest::keyClick(p->nameField(), Qt::Key_Return);
    QVERIFY(!p->isVisible());
    // The grammar's window selects it and is modified; the file maps again.
    QVERIFY(gw->document()->isModified());
    auto *selected = qobject_cast<grammar::StructureElementNode *>(gw->outline()->selectedNode());
    QVERIFY(selected != nullptr);
    QCOMPARE(elementName(selected->elementHandle()), QStringLiteral("Version"));
    QVERIFY(waitForRun(runs));
    const QStringList after = describeResults(m_session);
    QVERIFY(after != before);
    // The element went into the structure, not into one record: it appears at 8 and again at 16 +
    // 8 = 24. The fixed value holds there too, because the records share their tail.
    QVERIFY(after.contains(QStringLiteral("  Version 8 4")));
    QVERIFY(after.contains(QStringLiteral("  Version 24 4")));
    test::screenshot(m_window, QStringLiteral("cycle-remapped"));
    test::screenshot(gw, QStringLiteral("cycle-grammar"));
    // Saved, closed, opened again and mapped: the same results.
    QSignalSpy written(gw->document(), &window::GrammarDocument::writeEnded);
    gw->fileActions()->save()->trigger();
    QVERIFY(written.wait(10000));
    QVERIFY(written.first().first().toBool());
    QFile saved(m_grammarPath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    QVERIFY(text.contains("name=\"Version\""));
    gw->close();
    // Closing leaves deletions to the event loop. They are run before the list is checked, so that
    // the grammar opened next is a fresh one read from disk.
    test::drainDeferredDeletes();
    QTRY_COMPARE(openedGrammars().count(), 0);
    DocumentList::shared().open({QUrl::fromLocalFile(m_grammarPath)});
    QTRY_COMPARE(openedGrammars().count(), 1);
    // The old window is gone, and gw with it; from here the member is the one to use.
    m_grammarWindow = GrammarWindow::windows().first();
    const int runsAgain = m_session->finishedRuns();
    // The reopened grammar is again the sole entry, so index 0 refers to it.
    m_doc->useGrammar(0);
    QVERIFY(waitForRun(runsAgain));
    QCOMPARE(describeResults(m_session), after);
    // The fixed value went along: the first four bytes of the selection.
    HSTRUCTURE hRecord = nullptr;
    // Handles from before the save belonged to the closed grammar, so the structure is fetched
    // anew.
    QCOMPARE(GrammarQueryNodeByIndex(m_grammarWindow->hGrammar(), 1, &hRecord), RC(RC_SUCCESS));
    HSTRUCTUREELEMENT hVersion = nullptr;
    // Kind is 0 and Fill 1; the selection began right at the structure's end, so no fill element
    // came between and Version is 2.
    QCOMPARE(StructureQueryElementByIndex(hRecord, 2, &hVersion), RC(RC_SUCCESS));
    QCOMPARE(elementName(hVersion), QStringLiteral("Version"));
    HVALUE hValue = nullptr;
    UINT64 number = 0;
    QCOMPARE(StructureElementQueryFixedValue(hVersion, 0, &hValue), RC(RC_SUCCESS));
    QCOMPARE(ValueQueryNumberUnsigned(hValue, &number), RC(RC_SUCCESS));
    QCOMPARE(number, UINT64(42));
}

// ---- Bad input -------------------------------------------------------------------------------

void InsertElementTest::insertAfterTheGrammarClosed()
{
    QVERIFY(openAndMap(gapGrammar(), records(3)));
    dragSelect(*m_view, 8, 11);
    // The panel now holds handles into the grammar that is about to close.
    QVERIFY(insert(8, "addBinary"));
    // The grammar's window closes while the panel is open.
    m_grammarWindow->close();
    test::drainDeferredDeletes();
    QTRY_COMPARE(openedGrammars().count(), 0);
    QVERIFY(panel()->isVisible());
    // Adding has to notice that the grammar is gone: the panel hides, its handles are cleared and
    // one alert is raised, without use of the old structure.
    panel()->addButton()->click();
    QVERIFY(!panel()->isVisible());
    QVERIFY(panel()->hStructure() == nullptr && panel()->hStructureElementToAdd() == nullptr);
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts.first().objectName, QStringLiteral("NewElementRefused"));
    // The view may still show the last results; inserting from them is
    // refused with a message, since their grammar is gone.
    dragSelect(*m_view, 8, 11);
    // Both outcomes are accepted, a menu without Insert or one whose command is refused. In the
    // second case the alert is the second in the list, since the list keeps growing during a test.
    std::unique_ptr<QMenu> menu = menuAt(9);
    if (QAction *insertItem = child(menu.get(), "insertElementMenuItem")) {
        child(insertItem->menu(), "addNumber")->trigger();
        QVERIFY(!panel()->isVisible());
        QCOMPARE((*m_prompts)->alerts.size(), 2);
        QCOMPARE((*m_prompts)->alerts.last().objectName, QStringLiteral("InsertElementRefused"));
        QCOMPARE((*m_prompts)->alerts.last().informativeText,
                 QStringLiteral("The grammar the results came from is no longer open."));
    }
}

void InsertElementTest::insertWhileARunMaps()
{
    QVERIFY(openAndMap(gapGrammar(), records(3)));
    dragSelect(*m_view, 8, 11);
    QVERIFY(insert(8, "addNumber"));
    // A run starts while the panel is open: the view holds no results
    // meanwhile, so no menu offers Insert, and Add still goes in.
    const int runs = m_session->finishedRuns();
    // On three small records the run may be over at once, so the check after it accepts a run in
    // progress or a finished one, and the menu is tested just in the first case.
    m_doc->parse();
    QVERIFY(m_session->inProgress() || m_session->finishedRuns() > runs);
    if (m_session->inProgress())
        QVERIFY(child(menuAt(9).get(), "insertElementMenuItem") == nullptr);
    QVERIFY(panel()->addElement());
    // The count was taken before parse(), so the earlier run may satisfy it by itself. The check
    // after it, for the new element at 8 with length 4, shows that the grammar with the addition
    // was mapped.
    QVERIFY(waitForRun(runs));
    QVERIFY(describeResults(m_session).contains(QStringLiteral("  <New Element> 8 4")));
    QVERIFY(m_grammarWindow->document()->isModified());
}

void InsertElementTest::staleResultsAreRefused()
{
    QVERIFY(openAndMap(gapGrammar(), records(3)));
    // Without automatic mapping an edit leaves the results of the old grammar.
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), false);
    HSTRUCTURE hRecord = nullptr;
    QCOMPARE(GrammarQueryNodeByIndex(m_grammarWindow->hGrammar(), 1, &hRecord), RC(RC_SUCCESS));
    HSTRUCTUREELEMENT hKind = nullptr;
    QCOMPARE(StructureQueryElementByIndex(hRecord, 0, &hKind), RC(RC_SUCCESS));
    // Kind shrinks from 4 to 2 bytes directly through the grammar library. The results on screen
    // still have it at 4, so a position worked out from them would no longer fit the structure.
    QCOMPARE(StructureElementSetLength(hKind, 2, nullptr, LENGTH_UNIT_BYTES), RC(RC_SUCCESS));
    QVERIFY(m_doc->grammarChanged());
    dragSelect(*m_view, 8, 11);
    std::unique_ptr<QMenu> menu = menuAt(9);
    // The menu still offers Insert, as it is built from the old results; the refusal comes when
    // the command runs.
    QAction *number = child(child(menu.get(), "insertElementMenuItem")->menu(), "addNumber");
    QVERIFY(number != nullptr);
    number->trigger();
    // The panel may not have been created yet, so null counts as not shown.
    QVERIFY(panel() == nullptr || !panel()->isVisible());
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts.first().objectName, QStringLiteral("InsertElementRefused"));
    QCOMPARE((*m_prompts)->alerts.first().informativeText,
             QStringLiteral("The results no longer match the grammar.  Map the file again, then insert the element."));
}

void InsertElementTest::noSelectionReadsAtTheElement()
{
    QVERIFY(openAndMap(gapGrammar(), records(3, QByteArray::fromHex("4100000000000000"))));
    // The file starts with byte 00 (Kind 0); the clicked element's bytes
    // are what a proposal reads, never those at the start of the file.
    dragSelect(*m_view, 8, 9);
    ElementInserter *inserter = m_view->elementInserter();
    // The results under byte 9 are kept by hand, as opening a menu there would do, which lets the
    // selection change between that and the command.
    inserter->takeResultStackAt(9);
    // The selection moves away before the command runs.
    dragSelect(*m_view, 1, 1);
    QVERIFY(inserter->addStructureElement(ELEMENT_NUMBER));
    QCOMPARE(panel()->position(), qint64(8));
    // The size follows the selection in force when the command runs, now one byte long. Position
    // and value follow the clicked element instead: it starts at 8, where the byte is 41, while
    // the selected byte 1 is 00.
    QCOMPARE(panel()->elementSize(), quint64(1));
    QCOMPARE(panel()->skippedBytes(), quint64(1));
    UINT64 number = 0;
    QCOMPARE(ValueQueryNumberUnsigned(panel()->hFixedValue(), &number), RC(RC_SUCCESS));
    QCOMPARE(number, UINT64(0x41));
    panel()->cancel();
    // Nothing kept from a menu: the command ends with a beep.
    ElementInserter fresh(*m_view);
    QVERIFY(!fresh.addStructureElement(ELEMENT_NUMBER));
    QCOMPARE((*m_prompts)->beeps, 1);
}

void InsertElementTest::hugeSelection()
{
    // One record of 8 MiB whose end (all but 8 bytes) no element claims.
    const qint64 size = 8 * 1024 * 1024;
    // The last byte is zero and the one before it is not, which is the pattern for a
    // zero-terminated string over the whole selection.
    QByteArray bytes(size, 'x');
    bytes[size - 1] = '\0';
    // Record would carry two length attributes, which is not well-formed XML, so the first is
    // taken out. The new length, 8388608, equals 8 * 1024 * 1024, so the file holds exactly one
    // record.
    QVERIFY(openAndMap(gapGrammar(R"(endian="little" signed="no" length="8388608")").replace(
                           R"(length="16" )", ""),
                       bytes));
    // The selection is made through the controller, because dragSelect works within one line. The
    // drag ends on the last byte, which is included: 8388608 - 8 = 8388600 bytes are selected.
    m_view->selectionController()->mouseDownAtPosition(8, false);
    m_view->selectionController()->mouseDraggedToPosition(size - 1);
    // The number comes last on purpose of the check below: each choice replaces what the panel
    // held, so the number is what gets added.
    for (const char *item : {"addBinary", "addString", "addNumber"}) {
        QVERIFY2(insert(size / 2, item), item);
        const quint64 expected = QByteArray(item) == "addNumber" ? 8 : quint64(size - 8);
        QCOMPARE(panel()->elementSize(), expected);
        QCOMPARE(panel()->position(), qint64(8));
        if (QByteArray(item) == "addString") {
            STRING_TYPE type = STRING_LENGTH_NONE;
            QCOMPARE(StructureElementStringQueryType(panel()->hStructureElementToAdd(), &type), RC(RC_SUCCESS));
            QCOMPARE(int(type), int(STRING_LENGTH_ZERO_TERMINATED));
        }
    }
    const int runs = m_session->finishedRuns();
    QVERIFY(panel()->addElement());
    QVERIFY(waitForRun(runs));
    // The number takes 8 of the selected bytes from offset 8; the rest of the record stays
    // unclaimed.
    QVERIFY(describeResults(m_session).contains(QStringLiteral("  <New Element> 8 8")));
}

// The class uses Q_OBJECT inside a source file, so the generated moc code has to be included after
// its definition, which the last line does.
VX_GUI_TEST_MAIN(InsertElementTest)

#include "insertelement_test.moc"
