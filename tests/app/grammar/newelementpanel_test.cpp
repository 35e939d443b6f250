// The new-element panel over a real grammar: its title for what it adds,
// the fixed-value box that follows the value handed over, Add (also on
// Return) naming, colouring and inserting the element with or without a
// split element, Cancel and re-use letting go of what the panel held, and
// Add refused with a message when the structure or its grammar has gone.
#include "guitest.h"

#include <QCheckBox>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "grammar/newelementpanel.h"
#include "grammar/structurenode.h"
#include "text/stringbridge.h"

#include "elementnumber.h"
#include "elementvalues.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "ownership.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "value.h"

using namespace vx;
using vx::grammar::NewElementPanel;

namespace {

// "Header" is 16 bytes: a 4-byte number, 8 unused bytes and a tail of 4
// that no element claims.
const char kGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Gaps" start="id:1">
        <structure name="Header" id="1" length="16" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="Kind" id="101" type="integer" length="4"/>
            <binary name="Fill" id="102" length="8" unused="yes"/>
        </structure>
        <structure name="Other" id="2">
            <binary name="B" id="201" length="1"/>
        </structure>
    </grammar>
</zelm>
)";

// Gives an empty string for a null handle or a failed query, so a missing element shows up as a
// mismatch in a comparison instead of stopping the test.
QString nameOf(HSTRUCTUREELEMENT h)
{
    HSTRING hName = nullptr;
    if (h == nullptr || StructureElementQueryName(h, &hName) != RC_SUCCESS)
        return {};
    return StringBridge::stringFromHandle(hName);
}

// The names and byte lengths of a structure's elements, as "name:length".
QStringList layoutOf(HSTRUCTURE hStructure)
{
    // The order of the list is the order of the elements in the structure, so one comparison
    // covers names, sizes and sequence. The freshly read Header gives "Kind:4", "Fill:8"; its
    // unclaimed tail has no entry.
    QStringList out;
    // Stays 0 if the count can't be read, and the result is then an empty list.
    int count = 0;
    StructureQueryElementCount(hStructure, &count);
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT h = nullptr;
        StructureQueryElementByIndex(hStructure, i, &h);
        INT64 length = 0;
        StructureElementQueryLength(h, &length, nullptr, nullptr);
        out << QStringLiteral("%1:%2").arg(nameOf(h)).arg(length);
    }
    return out;
}

// Makes a number element that belongs to no structure yet. The caller holds the returned reference
// and gives it up by moving it into the panel; the result is empty if creation fails.
Ref<HSTRUCTUREELEMENT> newNumber(const char *name, INT64 length)
{
    Ref<HSTRUCTUREELEMENT> element;
    Ref<HSTRING> hName = StringBridge::stringHandle(QString::fromLatin1(name));
    if (StructureElementCreate(element.out(), ELEMENT_NUMBER, hName.get(), TRUE) != RC_SUCCESS)
        return {};
    StructureElementSetLength(element.get(), length, nullptr, LENGTH_UNIT_BYTES);
    return element;
}

// Wraps an unsigned number in a value the panel can be handed as a fixed value. The result is
// empty if either call fails.
Ref<HVALUE> numberValue(UINT64 number)
{
    Ref<HVALUE> value;
    if (ValueCreate(value.out()) != RC_SUCCESS || ValueSetNumberUnsigned(value.get(), number) != RC_SUCCESS)
        return {};
    return value;
}

// Counts the releases of the elements it is attached to.
int g_released = 0;
// Ignores its argument and bumps one shared counter, so a test tells the elements apart only by
// when the count goes up.
RC countRelease(void *)
{
    ++g_released;
    return RC_SUCCESS;
}

} // namespace

// Each test function, and each data row of one, runs between its own init() and cleanup(), so it
// starts from a freshly read grammar and a new panel. Changes one test makes to Header are never
// seen by the next.
class NewElementPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void title_data();
    void title();
    void fixedValueBoxFollowsTheValue();
    void addNamesColoursAndInserts_data();
    void addNamesColoursAndInserts();
    void returnAdds();
    void addingAStructureNeverAddsAFixedValue();
    void cancelAndReuseLetGo();
    void takenNameBeepsAndStaysOpen();
    void addRefusedWhenTheTargetHasGone_data();
    void addRefusedWhenTheTargetHasGone();
    void accessibleNames();
    void colourChosenWithoutWaiting();

private:
    HSTRUCTURE header() const;
    // The unused element at index 1 of Header. Ask for it before anything is inserted: once Fill
    // has been cut at its start, index 1 is the new element.
    HSTRUCTUREELEMENT fill() const;
    // The panel handed a 4-byte number for Header's tail (or into Fill).
    void handOver(Ref<HSTRUCTUREELEMENT> element, HSTRUCTUREELEMENT hSplit, quint64 skipped);

    // Records beeps, alerts and colour questions and supplies the answers, so a test can check
    // what the user would have been told without a dialog being worked by hand.
    std::unique_ptr<test::PromptsScope> m_prompts;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The manager and the grammar are plain handles with no owner object, so cleanup() has to
    // destroy them itself, the grammar first.
    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    std::unique_ptr<QWidget> m_window;
    // Not owned here: it is a child of m_window and dies with it.
    NewElementPanel *m_panel = nullptr;
};

// Builds the fixture from the outside in: prompts first, then the grammar read through a manager,
// then the window with the panel in it.
void NewElementPanelTest::init()
{
    m_prompts = std::make_unique<test::PromptsScope>();
    m_dir = std::make_unique<QTemporaryDir>();
    const QString path = m_dir->filePath(QStringLiteral("gaps.grammar"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(kGrammar);
    // Closed before the manager reads the path, because the text may still sit in the file's write
    // buffer until then.
    f.close();
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC(RC_SUCCESS));
    const Ref<HSTRING> hPath = StringBridge::stringHandle(path);
    QCOMPARE(GrammarManagerReadGrammarFile(m_hManager, nullptr, hPath.get(), nullptr, &m_hGrammar), RC(RC_SUCCESS));
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("window"));
    m_window->resize(500, 300);
    m_panel = new NewElementPanel(m_window.get());
    // The counter is global and keeps its value between tests; the exact counts checked later need
    // it to start from 0.
    g_released = 0;
}

// Takes things down in the reverse order of use: the panel may still hold a structure or an
// element, so it goes before the grammar they belong to, and the grammar goes before its manager.
void NewElementPanelTest::cleanup()
{
    m_window.reset();
    // Widgets and wrappers may have been queued with deleteLater; running those deletes now keeps
    // them from happening after the grammar is destroyed.
    test::drainDeferredDeletes();
    // Null when init() stopped before the grammar was read. Otherwise the wrappers are detached
    // and the manager told to forget the grammar while the handle is still valid, and only then is
    // it destroyed.
    if (m_hGrammar != nullptr) {
        grammar::detachGrammarWrappers(m_hGrammar);
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
        GrammarDestroy(m_hGrammar);
    }
    m_hGrammar = nullptr;
    test::drainDeferredDeletes();
    GrammarManagerDestroy(m_hManager);
    m_hManager = nullptr;
    m_prompts.reset();
}

// The start node named by "id:1" in the grammar text. It is looked up on every call and is null if
// the query fails.
HSTRUCTURE NewElementPanelTest::header() const
{
    HSTRUCTURE h = nullptr;
    GrammarQueryStartNode(m_hGrammar, &h);
    return h;
}

HSTRUCTUREELEMENT NewElementPanelTest::fill() const
{
    HSTRUCTUREELEMENT h = nullptr;
    StructureQueryElementByIndex(header(), 1, &h);
    return h;
}

// Describes one insertion to the panel the way a caller would: what is added, where, and the
// element itself. It doesn't show the panel, so a test can still change the type, value or colour
// before calling showWindow().
void NewElementPanelTest::handOver(Ref<HSTRUCTUREELEMENT> element, HSTRUCTUREELEMENT hSplit, quint64 skipped)
{
    m_panel->setType(ELEMENT_NUMBER);
    m_panel->setElementSize(4);
    // Offset 4 is where Fill begins, right after the 4-byte Kind. With 2 bytes skipped the
    // position is 6.
    m_panel->setPosition(qint64(4 + skipped));
    m_panel->setSurroundingStructure(QStringLiteral("Header"));
    QVERIFY(m_panel->setHStructure(header()));
    QVERIFY(m_panel->setHStructureElementSplit(hSplit));
    // The move leaves the panel with the reference the test had. The release counts rely on this:
    // a copy kept by the test would hold the element alive after the panel lets go.
    m_panel->setHStructureElementToAdd(std::move(element));
    m_panel->setSkippedBytes(skipped);
}

// Each row gives the four inputs of the title and the text expected from them. The size appears in
// decimal, the position in hexadecimal with capital digits and no padding: 16 becomes 0x10.
void NewElementPanelTest::title_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QString>("title");
    QTest::newRow("number") << int(ELEMENT_NUMBER) << quint64(4) << qint64(16) << QStringLiteral("Header")
                            << QStringLiteral("Add Number of size 4 at position 0x10 to Header");
    // A position of 5000000000 doesn't fit in 32 bits, so the row fails if the position is
    // narrowed anywhere on its way to the title.
    QTest::newRow("binary, large") << int(ELEMENT_BINARY) << quint64(104857600) << qint64(5000000000)
                                   << QStringLiteral("Big")
                                   << QStringLiteral("Add Binary of size 104857600 at position 0x12A05F200 to Big");
    QTest::newRow("string") << int(ELEMENT_STRING) << quint64(5) << qint64(0) << QStringLiteral("A b")
                            << QStringLiteral("Add String of size 5 at position 0x0 to A b");
    QTest::newRow("offset") << int(ELEMENT_OFFSET) << quint64(8) << qint64(3) << QStringLiteral("H")
                            << QStringLiteral("Add Offset of size 8 at position 0x3 to H");
    QTest::newRow("structure") << int(ELEMENT_STRUCTURE) << quint64(6) << qint64(7) << QStringLiteral("H")
                               << QStringLiteral("Add Structure of size 6 at position 0x7 to H");
    QTest::newRow("structure reference") << int(ELEMENT_STRUCTURE_REF) << quint64(1) << qint64(7)
                                         << QStringLiteral("H")
                                         << QStringLiteral("Add Structure Ref of size 1 at position 0x7 to H");
    // A type the title has no word for still gives a complete title, with "<unknown>" in its
    // place.
    QTest::newRow("custom") << int(ELEMENT_CUSTOM) << quint64(2) << qint64(1) << QStringLiteral("H")
                            << QStringLiteral("Add <unknown> of size 2 at position 0x1 to H");
    QTest::newRow("long structure name")
        << int(ELEMENT_NUMBER) << quint64(4) << qint64(0x4A2C18) << QStringLiteral("BMP file information header")
        << QStringLiteral("Add Number of size 4 at position 0x4A2C18 to BMP file information header");
}

void NewElementPanelTest::title()
{
    QFETCH(int, type);
    QFETCH(quint64, size);
    QFETCH(qint64, position);
    QFETCH(QString, structure);
    QFETCH(QString, title);
    m_panel->setType(type);
    m_panel->setElementSize(size);
    m_panel->setPosition(position);
    m_panel->setSurroundingStructure(structure);
    QVERIFY(m_panel->setHStructure(header()));
    // The same 4-byte number is handed over in every row, whatever the type and size. The title
    // must therefore come from the values set on the panel, not from the element.
    m_panel->setHStructureElementToAdd(newNumber("<New Element>", 4));
    m_panel->showWindow();
    QCOMPARE(m_panel->windowTitle(), title);
    QCOMPARE(m_panel->accessibleName(), title);
    // The title is whole in the panel, and the panel is wide enough for it
    // in the title bar.
    QCOMPARE(m_panel->titleLabel()->text(), title);
    QVERIFY(m_panel->titleLabel()->isVisible());
    // Measured in the panel's own font; the width has to exceed the bare text.
    QVERIFY2(m_panel->width() > m_panel->fontMetrics().horizontalAdvance(title),
             qPrintable(QStringLiteral("%1 pixels wide").arg(m_panel->width())));
    QVERIFY(!m_panel->nameProblemLabel()->isVisible());
    // The prepared element's name, selected for typing over it.
    QCOMPARE(m_panel->nameField()->text(), QStringLiteral("<New Element>"));
    QCOMPARE(m_panel->nameField()->selectedText(), QStringLiteral("<New Element>"));
    m_panel->cancel();
}

// Follows the box through two insertions: disabled with no value, enabled once one is handed over,
// disabled again after Add, and enabled for the next value.
void NewElementPanelTest::fixedValueBoxFollowsTheValue()
{
    QSignalSpy available(m_panel, &NewElementPanel::fixedValueAvailableChanged);
    handOver(newNumber("n", 4), nullptr, 0);
    m_panel->showWindow();
    QVERIFY(!m_panel->fixedValueCheckBox()->isEnabled());
    m_panel->setHFixedValue(numberValue(0x44434241));
    // Shown a second time while already open, now with a value.
    m_panel->showWindow();
    QVERIFY(m_panel->fixedValueAvailable());
    QVERIFY(m_panel->fixedValueCheckBox()->isEnabled());
    test::screenshot(m_panel, QStringLiteral("with-fixed-value"));
    // Without the box ticked the element gets no fixed value.
    m_panel->setAddFixedValue(false);
    // Fetched before Add because the panel holds nothing afterwards. The handle stays usable,
    // since the structure keeps the inserted element.
    HSTRUCTUREELEMENT hAdded = m_panel->hStructureElementToAdd();
    QVERIFY(m_panel->addElement());
    // Starts at -1 so that the 0 checked below can only have come from the query.
    int values = -1;
    QCOMPARE(StructureElementQueryFixedValueCount(hAdded, &values), RC(RC_SUCCESS));
    QCOMPARE(values, 0);
    // Add lets go of the value as well, and the box follows it.
    QVERIFY(!m_panel->fixedValueCheckBox()->isEnabled());
    // With it ticked, the value handed over.
    handOver(newNumber("m", 4), nullptr, 0);
    m_panel->setHFixedValue(numberValue(7));
    m_panel->showWindow();
    m_panel->setAddFixedValue(true);
    hAdded = m_panel->hStructureElementToAdd();
    QVERIFY(m_panel->addElement());
    QCOMPARE(StructureElementQueryFixedValueCount(hAdded, &values), RC(RC_SUCCESS));
    QCOMPARE(values, 1);
    HVALUE hValue = nullptr;
    UINT64 number = 0;
    QCOMPARE(StructureElementQueryFixedValue(hAdded, 0, &hValue), RC(RC_SUCCESS));
    QCOMPARE(ValueQueryNumberUnsigned(hValue, &number), RC(RC_SUCCESS));
    QCOMPARE(number, UINT64(7));
    // The user's choice stays for the next insertion.
    QVERIFY(m_panel->addFixedValue());
    // At least three changes: on with the first value, off after the first Add, on with the second
    // value. The check is a lower bound, so further notifications don't break it.
    QVERIFY(available.size() >= 3);
}

// The rows cover both ways of inserting: without a split element the new one is appended, with one
// it is placed inside that element. An invalid QColor() means no colour was chosen.
void NewElementPanelTest::addNamesColoursAndInserts_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<quint64>("skipped");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QStringList>("layout");
    // Header's tail: appended after a fill of the skipped bytes.
    QTest::newRow("tail") << false << quint64(0) << QColor()
                          << QStringList{"Kind:4", "Fill:8", "Version:4"};
    // The two skipped bytes get an element of their own, so the new element doesn't follow Fill
    // directly.
    QTest::newRow("tail after two bytes")
        << false << quint64(2) << QColor(255, 0, 0)
        << QStringList{"Kind:4", "Fill:8", "<Binary Fill Bytes>:2", "Version:4"};
    // Inside the unused element: it is cut around the new one.
    QTest::newRow("start of Fill") << true << quint64(0) << QColor(0, 128, 255)
                                   << QStringList{"Kind:4", "Version:4", "Fill:4"};
    // Fill's 8 bytes become 2 before, 4 for the new element and 2 after. Names in a structure must
    // differ, so the second piece is called "Fill-1".
    QTest::newRow("middle of Fill") << true << quint64(2) << QColor()
                                    << QStringList{"Kind:4", "Fill:2", "Version:4", "Fill-1:2"};
}

void NewElementPanelTest::addNamesColoursAndInserts()
{
    QFETCH(bool, split);
    QFETCH(quint64, skipped);
    QFETCH(QColor, color);
    QFETCH(QStringList, layout);
    handOver(newNumber("<New Element>", 4), split ? fill() : nullptr, skipped);
    m_panel->setElementColor(color);
    m_panel->showWindow();
    // Showing the panel selected the proposed name, so the typed text replaces it. Without that
    // selection the two would run together and the layout check would fail.
    QTest::keyClicks(m_panel->nameField(), QStringLiteral("Version"));
    HSTRUCTUREELEMENT hAdded = m_panel->hStructureElementToAdd();
    QSignalSpy added(m_panel, &NewElementPanel::elementAdded);
    QVERIFY(m_panel->addElement());
    QCOMPARE(added.size(), 1);
    QCOMPARE(layoutOf(header()), layout);
    QCOMPARE(nameOf(hAdded), QStringLiteral("Version"));
    const RGB_COLOR *fillColor = nullptr;
    QCOMPARE(StructureElementQueryFillColor(hAdded, &fillColor), RC(RC_SUCCESS));
    // The grammar stores each colour channel as a fraction of 1, hence the scaling and rounding:
    // 128 is stored as about 0.502, and times 255 it rounds back to 128. Rows without a colour
    // skip this.
    if (color.isValid()) {
        QVERIFY(fillColor != nullptr);
        QCOMPARE(qRound(fillColor->red * 255), color.red());
        QCOMPARE(qRound(fillColor->green * 255), color.green());
        QCOMPARE(qRound(fillColor->blue * 255), color.blue());
    }
    // Closed, holding nothing.
    QVERIFY(!m_panel->isVisible());
    // Letting go matters because the panel stays alive for the next insertion and must not keep
    // handles to a structure that may be deleted meanwhile.
    QVERIFY(m_panel->hStructure() == nullptr);
    QVERIFY(m_panel->hStructureElementSplit() == nullptr);
    QVERIFY(m_panel->hStructureElementToAdd() == nullptr);
}

void NewElementPanelTest::returnAdds()
{
    handOver(newNumber("<New Element>", 4), nullptr, 0);
    m_window->show();
    m_panel->showWindow();
    // The key must not be sent before the panel is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    QTest::keyClicks(m_panel->nameField(), QStringLiteral("Typed"));
    QTest::keyClick(m_panel->nameField(), Qt::Key_Return);
    QCOMPARE(layoutOf(header()), (QStringList{"Kind:4", "Fill:8", "Typed:4"}));
    QVERIFY(!m_panel->isVisible());
}

// Builds an element that embeds a structure, and hands it over with a fixed value and the box
// ticked. The name and the colour have to land on the embedded structure.
void NewElementPanelTest::addingAStructureNeverAddsAFixedValue()
{
    Ref<HSTRUCTURE> structure;
    QCOMPARE(StructureCreate(structure.out(), m_hGrammar), RC(RC_SUCCESS));
    Ref<HSTRING> proposed = StringBridge::stringHandle(QStringLiteral("<new structure>"));
    QCOMPARE(StructureSetName(structure.get(), proposed.get()), RC(RC_SUCCESS));
    Ref<HSTRUCTUREELEMENT> element;
    QCOMPARE(StructureElementCreateStructure(element.out(), structure.get()), RC(RC_SUCCESS));
    QCOMPARE(StructureElementSetLength(element.get(), 4, nullptr, LENGTH_UNIT_BYTES), RC(RC_SUCCESS));
    handOver(std::move(element), nullptr, 0);
    // handOver() has set the type to number, so it is corrected afterwards.
    m_panel->setType(ELEMENT_STRUCTURE);
    m_panel->setHFixedValue(numberValue(1));
    m_panel->setAddFixedValue(true);
    m_panel->setElementColor(QColor(0, 255, 0));
    m_panel->showWindow();
    // The proposed name was given to the structure only, so the panel must read it from there.
    QCOMPARE(m_panel->nameField()->text(), QStringLiteral("<new structure>"));
    m_panel->setElementName(QStringLiteral("Trailer"));
    QVERIFY(m_panel->addElement());
    // The embedded structure takes the name and the colour.
    HSTRING hName = nullptr;
    QCOMPARE(StructureQueryName(structure.get(), &hName), RC(RC_SUCCESS));
    QCOMPARE(StringBridge::stringFromHandle(hName), QStringLiteral("Trailer"));
    const RGB_COLOR *color = nullptr;
    QCOMPARE(StructureQueryFillColor(structure.get(), &color), RC(RC_SUCCESS));
    // Exact comparison works here because full and zero channels, 255 and 0, map to exactly 1 and
    // 0.
    QVERIFY(color != nullptr && color->green == 1.0f && color->red == 0.0f);
    QCOMPARE(layoutOf(header()), (QStringList{"Kind:4", "Fill:8", "Trailer:4"}));
    QVERIFY(m_panel->hFixedValue() == nullptr);
}

void NewElementPanelTest::cancelAndReuseLetGo()
{
    Ref<HSTRUCTUREELEMENT> first = newNumber("first", 4);
    // The release function attached here runs when the last reference to the element goes, which
    // makes the panel's letting go visible in g_released.
    QCOMPARE(StructureElementSetWrapper(first.get(), this, &countRelease, nullptr), RC(RC_SUCCESS));
    handOver(std::move(first), fill(), 0);
    m_panel->setHFixedValue(numberValue(3));
    m_panel->showWindow();
    // Handed a second element while open: the first goes at once.
    Ref<HSTRUCTUREELEMENT> second = newNumber("second", 4);
    QCOMPARE(StructureElementSetWrapper(second.get(), this, &countRelease, nullptr), RC(RC_SUCCESS));
    // The test lets go explicitly, with the panel still open; the count is checked before the
    // second element is handed over, so the release can only be the first one's.
    m_panel->discard();
    QCOMPARE(g_released, 1);
    handOver(std::move(second), nullptr, 0);
    m_panel->showWindow();
    // The value handed over with the first element must not carry over to the second.
    QVERIFY(!m_panel->fixedValueCheckBox()->isEnabled());
    // Cancel lets go of the second and leaves the grammar as it was.
    m_panel->cancelButton()->click();
    QCOMPARE(g_released, 2);
    QVERIFY(!m_panel->isVisible());
    QVERIFY(m_panel->hStructure() == nullptr && m_panel->hStructureElementToAdd() == nullptr);
    // Fill is still one piece of 8 bytes, although the first element was to be put inside it:
    // handing over a split element cuts nothing until Add.
    QCOMPARE(layoutOf(header()), (QStringList{"Kind:4", "Fill:8"}));
    // Escape is Cancel too.
    Ref<HSTRUCTUREELEMENT> third = newNumber("third", 4);
    QCOMPARE(StructureElementSetWrapper(third.get(), this, &countRelease, nullptr), RC(RC_SUCCESS));
    handOver(std::move(third), nullptr, 0);
    m_window->show();
    m_panel->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    QTest::keyClick(m_panel->nameField(), Qt::Key_Escape);
    QCOMPARE(g_released, 3);
    QVERIFY(!m_panel->isVisible());
}

// A name clash is treated as a correctable slip: the panel beeps, explains itself and keeps the
// element, so that a second Add can succeed with the same one.
void NewElementPanelTest::takenNameBeepsAndStaysOpen()
{
    handOver(newNumber("<New Element>", 4), nullptr, 0);
    m_panel->showWindow();
    m_panel->setElementName(QStringLiteral("Kind"));
    QVERIFY(!m_panel->addElement());
    QCOMPARE((*m_prompts)->beeps, 1);
    QVERIFY(m_panel->isVisible());
    QVERIFY(m_panel->hStructureElementToAdd() != nullptr);
    QCOMPARE(layoutOf(header()), (QStringList{"Kind:4", "Fill:8"}));
    // The panel says why.
    QVERIFY(m_panel->nameProblemLabel()->isVisible());
    QCOMPARE(m_panel->nameProblemLabel()->text(),
             QStringLiteral("\u201cHeader\u201d already has an element named \u201cKind\u201d. Choose another name."));
    test::screenshot(m_panel, QStringLiteral("taken-name"));
    // Typing another name takes the reason away.
    QTest::keyClick(m_panel->nameField(), Qt::Key_2);
    QVERIFY(!m_panel->nameProblemLabel()->isVisible());
    // Another name goes in.
    m_panel->setElementName(QStringLiteral("Kind2"));
    QVERIFY(m_panel->addElement());
    QCOMPARE(layoutOf(header()), (QStringList{"Kind:4", "Fill:8", "Kind2:4"}));
}

// One row for each thing that can disappear while the panel is open, with the explanation the user
// gets for it.
void NewElementPanelTest::addRefusedWhenTheTargetHasGone_data()
{
    QTest::addColumn<QString>("gone");
    QTest::addColumn<QString>("message");
    QTest::newRow("grammar closed") << QStringLiteral("grammar") << QStringLiteral("The grammar of \u201cHeader\u201d was closed.");
    QTest::newRow("structure removed") << QStringLiteral("structure")
                                       << QStringLiteral("\u201cHeader\u201d is no longer part of its grammar.");
    QTest::newRow("split element removed")
        << QStringLiteral("split") << QStringLiteral("The element at this position is no longer part of \u201cHeader\u201d.");
}

void NewElementPanelTest::addRefusedWhenTheTargetHasGone()
{
    QFETCH(QString, gone);
    QFETCH(QString, message);
    // "Other" stands in for Header here, so that removing it leaves the
    // start structure alone.
    HSTRUCTURE hOther = nullptr;
    // Nodes are counted in the order of the grammar text: Header is 0, Other is 1. B is the only
    // element of Other.
    QCOMPARE(GrammarQueryNodeByIndex(m_hGrammar, 1, &hOther), RC(RC_SUCCESS));
    HSTRUCTUREELEMENT hB = nullptr;
    QCOMPARE(StructureQueryElementByIndex(hOther, 0, &hB), RC(RC_SUCCESS));
    bool open = true;
    // The panel asks this function whether the grammar is still open. Answering from a flag lets
    // the test "close" the grammar while it stays alive for cleanup().
    m_panel->setGrammarOpenCheck([&open](HGRAMMAR) { return open; });
    Ref<HSTRUCTUREELEMENT> element = newNumber("x", 1);
    QCOMPARE(StructureElementSetWrapper(element.get(), this, &countRelease, nullptr), RC(RC_SUCCESS));
    m_panel->setType(ELEMENT_NUMBER);
    // The handle is Other's but the name given is "Header", so the messages must quote the name
    // set on the panel.
    m_panel->setSurroundingStructure(QStringLiteral("Header"));
    QVERIFY(m_panel->setHStructure(hOther));
    QVERIFY(m_panel->setHStructureElementSplit(hB));
    m_panel->setHStructureElementToAdd(std::move(element));
    m_panel->showWindow();
    QVERIFY(NewElementPanel::structureIsInGrammar(hOther, m_hGrammar));
    if (gone == QLatin1String("grammar")) {
        open = false;
    } else if (gone == QLatin1String("structure")) {
        // Wrappers are detached while the structure still exists, the same order cleanup() uses
        // for the whole grammar.
        grammar::detachStructureWrappers(hOther);
        QCOMPARE(GrammarDeleteNodeAtIndex(m_hGrammar, 1), RC(RC_SUCCESS));
        QVERIFY(!NewElementPanel::structureIsInGrammar(hOther, m_hGrammar));
    } else {
        BOOL found = FALSE;
        QCOMPARE(StructureDeleteElement(hOther, hB, &found), RC(RC_SUCCESS));
        QVERIFY(found);
    }
    // Add has to notice the loss itself: nothing has told the panel since it was shown.
    QVERIFY(!m_panel->addElement());
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts.first().objectName, QStringLiteral("NewElementRefused"));
    QCOMPARE((*m_prompts)->alerts.first().title, QStringLiteral("The element can't be added."));
    QCOMPARE((*m_prompts)->alerts.first().informativeText, message);
    // Closed as by Cancel: nothing held, the element released.
    QVERIFY(!m_panel->isVisible());
    QVERIFY(m_panel->hStructure() == nullptr && m_panel->hStructureElementSplit() == nullptr);
    // The refused element was never inserted and the panel held the last reference, so closing the
    // panel releases it exactly once.
    QCOMPARE(g_released, 1);
}

void NewElementPanelTest::accessibleNames()
{
    // A split element, a fixed value and a colour are all set, so the panel is looked over with
    // its box enabled and its colour filled in.
    handOver(newNumber("<New Element>", 4), fill(), 0);
    m_panel->setHFixedValue(numberValue(1));
    m_panel->setElementColor(QColor(255, 200, 0));
    m_panel->showWindow();
    // The helper lists the widgets without an accessible name; an empty list passes.
    QCOMPARE(test::missingAccessibleNames(m_panel), QStringList());
    QCOMPARE(m_panel->objectName(), QStringLiteral("NewElementPanel"));
    test::screenshot(m_panel, QStringLiteral("panel"));
    m_panel->cancel();
}

// The colour panel answers later: the panel goes on meanwhile (its name is
// typed), and the answer, when it comes, colours the element.
void NewElementPanelTest::colourChosenWithoutWaiting()
{
    (*m_prompts)->holdAnswers = true;
    (*m_prompts)->colorAnswers << QColor(0x12, 0x34, 0x56);
    // No element is handed over in this test. The name and the colour are the panel's own state
    // and can be set without one.
    m_window->show();
    auto *button = m_panel->findChild<QPushButton *>(QStringLiteral("colorButton"));
    auto *name = m_panel->findChild<QLineEdit *>(QStringLiteral("nameField"));
    QVERIFY(button != nullptr && name != nullptr);
    const QColor before = m_panel->elementColor();
    button->click();
    QCOMPARE((*m_prompts)->colorQuestions.size(), 1);
    QCOMPARE((*m_prompts)->pending.size(), 1);
    // The question is open but unanswered, so click() has returned without changing anything.
    QCOMPARE(m_panel->elementColor(), before);
    name->setText(QString());
    QTest::keyClicks(name, QStringLiteral("Tail"));
    QCOMPARE(m_panel->elementName(), QStringLiteral("Tail"));

    // Delivers the held answer, #123456, which must reach both the stored colour and the text on
    // the button.
    QVERIFY((*m_prompts)->answerPending());
    QCOMPARE(m_panel->elementColor(), QColor(0x12, 0x34, 0x56));
    QCOMPARE(button->text(), QStringLiteral("#123456"));

    // Cancelled (no answer left): the colour stays.
    button->click();
    // The single colour was used up by the first question, so this answer carries none. The panel
    // must take that as "keep what you have", not as an invalid colour to store.
    QVERIFY((*m_prompts)->answerPending());
    QCOMPARE(m_panel->elementColor(), QColor(0x12, 0x34, 0x56));
    m_panel->cancel();
}

// Supplies the main function that runs the class. Since the class is declared in a .cpp file, its
// generated moc code has to be included after it, or its meta-object would be undefined at link
// time.
VX_CORE_TEST_MAIN(NewElementPanelTest)

#include "newelementpanel_test.moc"
