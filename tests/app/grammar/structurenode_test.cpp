// The structure node over png.grammar and generated grammars: every key of
// the inspector as a row (value written, value read back, notices in order),
// the choice lists, the name alert, children, new elements and what a
// removed structure leaves behind.

#include "guitest.h"
#include "grammarfixture.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "grammar/choicelist.h"
#include "grammar/elementkindnodes.h"
#include "grammar/grammararray.h"
#include "grammar/maskvalues.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "text/stringbridge.h"
#include "ownership.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "elementvalues.h"
#include "wykstring.h"

using namespace vx::grammar;
using vx::Ref;
using vx::test::drainDeferredDeletes;

using vx::test::NoticeLog;

namespace {

// Gives the two notices of one property write in the order a node sends them: pair("name") is
// "will:name", then "did:name". The key has to be spelled as the notices spell the property, since
// the tests compare these strings literally.
QStringList pair(const char *key)
{
    return {QStringLiteral("will:") + QLatin1String(key), QStringLiteral("did:") + QLatin1String(key)};
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not only around each test function, so a
// row that renames or rebases a structure can't disturb the next one. The object itself is shared
// by the whole run, which is why cleanup() has to put the handle fields back to null.
class StructureNodeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void keyTable_data();
    void keyTable();
    void readsOfTheFixture_data();
    void readsOfTheFixture();
    void endianAndSignedEntries_data();
    void endianAndSignedEntries();
    void baseAndBuildingBlockLists();
    void noneClearsOnlyItsOwnLink();
    void repeatCountElementByIndex();
    void codepagesList();
    void choiceListModelsFollowTheNode();
    void choiceListsAreProperties_data();
    void choiceListsAreProperties();
    void elementsOfferTheGrammarsStructures();
    void duplicateNameAlertsAndKeepsTheName_data();
    void duplicateNameAlertsAndKeepsTheName();
    void anElementMakesTheLeafAnExpander();
    void newElementsAndTheirNames();
    void structureRefInVariableOrderRepeatsFromZero();
    void insertingAChildLeavesNoExtraReference();
    void removeFromEnclosingLetsGoOfTheStructure();
    void removedChildrenLetGoOfTheirWrappers();
    void structureChoicesOfTheAppendMenu_data();
    void structureChoicesOfTheAppendMenu();
    void elementsAreNoTopLevelStructures();

private:
    // Gives null when the lookup fails or finds nothing. The tests use the handle without
    // releasing it; one that needs it beyond the structure's removal takes a reference of its own.
    HSTRUCTURE structureNamed(const char *name) const;
    // Looks in the generated grammar as soon as there is one, so after generated() the names of
    // the fixture, such as "Chunk", are no longer found through here.
    StructureNode *node(const char *name) const;
    // A grammar of two top-level structures "A" (with a number "n" and an
    // embedded structure "inner") and "B", made here.
    HGRAMMAR generated();

    // Has to outlive both grammars: they are unregistered from it and destroyed before it goes.
    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    // Null in the tests that work on the fixture. Any other value redirects structureNamed() and
    // node() to this grammar, and cleanup() releases it.
    HGRAMMAR m_hGenerated = nullptr;
    // Records alerts and beeps in place of showing them. A new one is made for each row, so tests
    // can compare its counts with plain numbers instead of differences.
    std::unique_ptr<vx::test::PromptsScope> m_prompts;
};

// The prompts are set up before the grammar is read and let go last in cleanup(), so they cover
// loading and teardown as well as the test itself.
void StructureNodeTest::init()
{
    m_prompts = std::make_unique<vx::test::PromptsScope>();
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
    m_hGrammar = vx::test::readFixtureGrammar(m_hManager, "grammars/png.grammar");
    QVERIFY(m_hGrammar != nullptr);
    QVERIFY(m_hGrammar != nullptr);
}

void StructureNodeTest::cleanup()
{
    // Most rows never make a second grammar, hence the null check. For each one that exists the
    // order matters: the wrappers let go while their handles are still valid, then the manager
    // forgets the grammar, then it is destroyed.
    for (HGRAMMAR h : {m_hGrammar, m_hGenerated}) {
        if (h == nullptr)
            continue;
        detachGrammarWrappers(h);
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, h);
        GrammarDestroy(h);
    }
    // The test object lives on, and structureNamed() prefers m_hGenerated whenever it isn't null:
    // a stale handle here would send the next test's lookups into a destroyed grammar.
    m_hGrammar = m_hGenerated = nullptr;
    // Detached wrappers may still wait in the event queue for their deletion. They go now, before
    // the manager does.
    drainDeferredDeletes();
    GrammarManagerDestroy(m_hManager);
    m_prompts.reset();
}

HSTRUCTURE StructureNodeTest::structureNamed(const char *name) const
{
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QString::fromUtf8(name));
    HSTRUCTURE h = nullptr;
    BOOL found = FALSE;
    // Success of the call and a match are two separate answers: a name that doesn't exist can come
    // back with RC_SUCCESS and found still FALSE. Both have to hold before h means anything.
    if (GrammarQueryNodeByName(m_hGenerated != nullptr ? m_hGenerated : m_hGrammar, hName.get(), &h, &found) !=
            RC_SUCCESS ||
        found == FALSE)
        return nullptr;
    return h;
}

// Tests call this repeatedly for one structure and compare the pointers, so they count on
// forHandle() giving the same wrapper for the same handle.
StructureNode *StructureNodeTest::node(const char *name) const
{
    HSTRUCTURE h = structureNamed(name);
    return h != nullptr ? StructureNode::forHandle(h) : nullptr;
}

// What counts for the callers is the side effect: m_hGenerated is set, and from then on node("A")
// and node("B") resolve here. It must therefore run before the first node() call that is meant for
// this grammar.
HGRAMMAR StructureNodeTest::generated()
{
    GrammarCreate(&m_hGenerated, m_hManager);
    for (const char *name : {"A", "B"}) {
        HSTRUCTURE h = nullptr;
        StructureCreate(&h, m_hGenerated);
        Ref<HSTRING> hName = vx::StringBridge::stringHandle(QString::fromLatin1(name));
        StructureSetName(h, hName.get());
        GrammarAddNode(m_hGenerated, h);
        // Gives back only the reference from StructureCreate(). The grammar has taken its own by
        // now, so the structure stays and is found again by name just below.
        StructureDestroy(h);
    }
    HSTRUCTURE hA = structureNamed("A");
    int index = 0;
    // The order is part of the contract: tests reach "n" as child 0 and "inner" as child 1, and
    // the count element test needs a number standing before the embedded structure.
    StructureAppendElementOfType(hA, ELEMENT_NUMBER, "n", &index);
    StructureAppendElementOfType(hA, ELEMENT_STRUCTURE, "inner", &index);
    return m_hGenerated;
}

// Each row writes one property of "Chunk" (png.grammar) through set() and
// reads it back through get(); the notices are the ones the node sent,
// in order.
void StructureNodeTest::keyTable_data()
{
    QTest::addColumn<Prop>("key");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("readBack");
    QTest::addColumn<QStringList>("notices");
    auto row = [](const char *name, Prop key, const QVariant &w, const QVariant &r, const QStringList &n) {
        QTest::newRow(name) << key << w << r << n;
    };
    row("name", Prop::Name, QStringLiteral("Chunk2"), QStringLiteral("Chunk2"), pair("name"));
    row("description", Prop::Description, QStringLiteral("any"), QStringLiteral("any"), pair("description"));
    row("length number", Prop::Length, QStringLiteral("16"), QStringLiteral("16"), pair("length"));
    row("length expression", Prop::Length, QStringLiteral("Length + 12"), QStringLiteral("Length + 12"), pair("length"));
    // A length of zero is shown as no length at all. The write still sends its two notices,
    // although Chunk had an empty length before.
    row("length zero reads empty", Prop::Length, QStringLiteral("0"), QStringLiteral(""), pair("length"));
    row("repeatMin", Prop::RepeatMin, QStringLiteral("0"), QStringLiteral("0"), pair("repeatMin"));
    row("repeatMax Unlimited", Prop::RepeatMax, QStringLiteral("Unlimited"), QStringLiteral("Unlimited"), pair("repeatMax"));
    row("repeatMax number", Prop::RepeatMax, QStringLiteral("5"), QStringLiteral("5"), pair("repeatMax"));
    // The small letters have to come back unchanged, so a node that normalised the spelling to
    // "Unlimited" would fail this row.
    row("repeatMax lower case is an expression", Prop::RepeatMax, QStringLiteral("unlimited"), QStringLiteral("unlimited"),
        pair("repeatMax"));
    // Chunk starts with order 1 in the fixture, so 2 is a real change. It is also the value
    // structureRefInVariableOrderRepeatsFromZero() sets.
    row("elementOrder", Prop::ElementOrder, 2, 2, pair("elementOrder"));
    row("defaultEndian", Prop::DefaultEndian, 3, 3, pair("defaultEndian"));
    row("defaultSigned", Prop::DefaultSigned, 2, 2, pair("defaultSigned"));
    row("defaultEncoding", Prop::DefaultEncoding, QStringLiteral("UTF-8"), QStringLiteral("UTF-8"), pair("defaultEncoding"));
    row("alignment", Prop::Alignment, 4, quint64(4), pair("alignment"));
    row("debug", Prop::Debug, true, true, pair("debug"));
    row("strokeColor", Prop::StrokeColor, QColor(255, 0, 0), QColor(255, 0, 0), pair("strokeColor"));
    row("fillColor", Prop::FillColor, QColor(0, 0, 255), QColor(0, 0, 255), pair("fillColor"));
    // Writing the entry writes the underlying property inside its own change, so the notices nest:
    // will:endianEntry, will:defaultEndian, did:defaultEndian, did:endianEntry. Entry 1 is stored
    // as endian 3 and translated back to 1 on reading.
    row("endianEntry Little", Prop::EndianEntry, 1, 1,
        QStringList{QStringLiteral("will:endianEntry")} + pair("defaultEndian") + QStringList{QStringLiteral("did:endianEntry")});
    // A top-level structure without base has nothing to inherit from: entry 0
    // leaves it with its own value.
    row("endianEntry 0 at the top", Prop::EndianEntry, 0, 2,
        QStringList{QStringLiteral("will:endianEntry")} + pair("defaultEndian") + QStringList{QStringLiteral("did:endianEntry")});
    // Nested like the endian rows. The entry and the stored value differ here: entry 1, Signed, is
    // kept as defaultSigned 2.
    row("signedEntry Signed", Prop::SignedEntry, 1, 1,
        QStringList{QStringLiteral("will:signedEntry")} + pair("defaultSigned") + QStringList{QStringLiteral("did:signedEntry")});
    // Chunk is unsigned, which is value 1 in defaultSigned but entry 2 in the pop-up, so 2 is what
    // comes back. The notices are sent even though the value stays as it was.
    row("signedEntry 0 at the top", Prop::SignedEntry, 0, 2,
        QStringList{QStringLiteral("will:signedEntry")} + pair("defaultSigned") + QStringList{QStringLiteral("did:signedEntry")});
    // A refused write is silent as well: the empty list means that not even a "will" notice may go
    // out.
    row("lengthOffsetInherited takes no write", Prop::LengthOffsetInherited, true, false, QStringList());
    row("displayValue is read-only", Prop::DisplayValue, QStringLiteral("x"), QStringLiteral(""), QStringList());
    // A property of another kind reads as nothing and takes no write.
    row("an element's number type", Prop::NumberType, 2, QVariant(), QStringList());
    row("an element's delimiter", Prop::Delimiter, QStringLiteral("00"), QVariant(), QStringList());
}

// Runs one row: look up the node, log its notices, write, compare the notices, then read back. The
// log is attached after the lookup, so whatever making the wrapper may send isn't counted.
void StructureNodeTest::keyTable()
{
    QFETCH(Prop, key);
    QFETCH(QVariant, written);
    QFETCH(QVariant, readBack);
    QFETCH(QStringList, notices);
    StructureNode *chunk = node("Chunk");
    QVERIFY(chunk != nullptr);
    NoticeLog log;
    log.attach(chunk);
    chunk->set(key, written);
    // Checked before the read, so the list can hold only what the write caused.
    QCOMPARE(log.lines, notices);
    const QVariant read = chunk->get(key);
    // Two QColor values can differ in their internal form and still be the same colour, so the
    // rgb() values are compared. Rows that expect an invalid variant take the other branch and
    // match only another invalid one.
    if (readBack.typeId() == QMetaType::QColor)
        QCOMPARE(read.value<QColor>().rgb(), readBack.value<QColor>().rgb());
    else
        QCOMPARE(read, readBack);
    // None of these writes may ask the user anything. That includes the rename, since no other
    // structure holds the name "Chunk2".
    QCOMPARE((*m_prompts)->alerts.size(), 0);
}

void StructureNodeTest::readsOfTheFixture_data()
{
    QTest::addColumn<QString>("structure");
    QTest::addColumn<Prop>("key");
    QTest::addColumn<QVariant>("expected");
    auto row = [](const char *s, Prop k, const QVariant &v) {
        // The row name joins structure and property, so one property can be checked on several
        // structures and a failure still says which one it was.
        QTest::addRow("%s %s", s, propName(k)) << QString::fromUtf8(s) << k << v;
    };
    row("PNG file", Prop::DisplayBold, true);
    row("PNG file", Prop::IsStartStructure, true);
    row("Chunk", Prop::DisplayBold, false);
    // The fixture derives "IDAT chunk" from "Chunk". The next rows show the same link in two more
    // forms: the display value and the parent name both give the name of the base.
    row("IDAT chunk", Prop::HasParent, true);
    row("IDAT chunk", Prop::DisplayValue, QStringLiteral("Chunk"));
    row("IDAT chunk", Prop::ParentName, QStringLiteral("Chunk"));
    // A missing link reads as the text of the first pop-up entry, not as an empty string, so the
    // inspector can match it against its list.
    row("Chunk", Prop::ParentName, QStringLiteral("<none>"));
    row("Chunk", Prop::BuildingBlockName, QStringLiteral("<none>"));
    row("Chunk", Prop::HasParent, false);
    row("Chunk", Prop::IsBaseStructure, true);
    row("Chunk", Prop::HasParentOrEnclosingStructure, true); // the root encloses it
    row("Chunk", Prop::Length, QStringLiteral(""));
    row("Chunk", Prop::RepeatMin, QStringLiteral("1"));
    row("Chunk", Prop::RepeatMax, QStringLiteral("1"));
    row("Chunk", Prop::ElementOrder, 1);
    row("Chunk", Prop::DefaultEndian, 2);
    row("Chunk", Prop::DefaultSigned, 1);
    row("Chunk", Prop::DefaultEncoding, QStringLiteral("ISO-8859-1")); // the canonical name
    row("Chunk", Prop::IsLeaf, false);
    row("Chunk", Prop::Icon, QStringLiteral("Structure.png"));
    row("Chunk", Prop::HelpAnchor, QStringLiteral("VantorixIt_GrammarStructure"));
    row("Chunk", Prop::StrokeColor, QColor(0x40, 0x40, 0x40));
    row("Chunk", Prop::FillColor, QColor(0xF0, 0xF0, 0xF0));
    row("Chunk", Prop::CountElementIndex, 0);
    row("Chunk", Prop::EndianEntry, 2);
    // Pop-up entries and stored values are different scales. Chunk's defaultSigned is 1 and shows
    // as entry 2, Unsigned; for the endian both numbers happen to be 2.
    row("Chunk", Prop::SignedEntry, 2);
}

void StructureNodeTest::readsOfTheFixture()
{
    QFETCH(QString, structure);
    QFETCH(Prop, key);
    QFETCH(QVariant, expected);
    // The byte array from toUtf8() is a temporary that lives until the end of the full expression,
    // long enough for node(), which doesn't keep the pointer.
    StructureNode *n = node(structure.toUtf8().constData());
    QVERIFY(n != nullptr);
    const QVariant read = n->get(key);
    if (expected.typeId() == QMetaType::QColor)
        QCOMPARE(read.value<QColor>().rgb(), expected.value<QColor>().rgb());
    else
        QCOMPARE(read, expected);
}

// The pop-up entries and the core's values they stand for.
void StructureNodeTest::endianAndSignedEntries_data()
{
    // The columns hold the entry chosen in the pop-up and the two values it turns into. Entry 1
    // gives endian 3 and sign 2, entry 2 gives endian 2 and sign 1. The order is reversed between
    // the scales, so neither can be passed on for the other.
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("endian");
    QTest::addColumn<int>("sign");
    QTest::newRow("0 inherits") << 0 << 0 << 0;
    QTest::newRow("1 Little Signed") << 1 << 3 << 2;
    QTest::newRow("2 Big Unsigned") << 2 << 2 << 1;
    // One past the last entry and one before the first. Both map to 0, the same value as
    // "inherits", so an odd index never turns into a byte order or a sign.
    QTest::newRow("3 none") << 3 << 0 << 0;
    QTest::newRow("-1 none") << -1 << 0 << 0;
}

void StructureNodeTest::endianAndSignedEntries()
{
    QFETCH(int, entry);
    QFETCH(int, endian);
    QFETCH(int, sign);
    QCOMPARE(endianForEntry(entry), endian);
    QCOMPARE(signedForEntry(entry), sign);
    // The way back is checked only for real values: 0 comes from the entries 0, 3 and -1 alike and
    // so has no single entry to return to.
    if (endian != 0) {
        QCOMPARE(entryForEndian(endian), entry);
        QCOMPARE(entryForSigned(sign), entry);
    }
    // Through a node of an embedded structure, which inherits from the one
    // that encloses it.
    StructureNode *entries = node("PLTE chunk")->objectInChildrenAtIndex(2) != nullptr
                                 ? qobject_cast<StructureNode *>(node("PLTE chunk")->objectInChildrenAtIndex(2))
                                 : nullptr;
    QVERIFY(entries != nullptr);
    QCOMPARE(entries->name(), QStringLiteral("Entry"));
    // The rows 3 and -1 are about the two conversion functions only. They are not written to a
    // node.
    if (entry < 0 || entry > 2)
        return;
    entries->set(Prop::EndianEntry, entry);
    entries->set(Prop::SignedEntry, entry);
    QCOMPARE(entries->get(Prop::EndianEntry).toInt(), entry);
    QCOMPARE(entries->get(Prop::SignedEntry).toInt(), entry);
    // With entry 0 the node reports 0 as its entry but the inherited value as its default: endian
    // 2 and sign 1, taken from the enclosing structure. The pair of reads tells "inherits big"
    // from "is big itself", where the entry would be 2.
    QCOMPARE(entries->get(Prop::DefaultEndian).toInt(), entry == 0 ? 2 : endian); // inherits big
    QCOMPARE(entries->get(Prop::DefaultSigned).toInt(), entry == 0 ? 1 : sign);   // and unsigned
    // The text in brackets names the value in force on this node. After entry 1 it says Little,
    // although the enclosing structure is big endian; after 0 and 2 it says Big.
    QCOMPARE(entries->objectInEndianEntriesAtIndex(0),
             entry == 1 ? QStringLiteral("derived (Little)") : QStringLiteral("derived (Big)"));
    QCOMPARE(entries->objectInSignedEntriesAtIndex(0),
             entry == 1 ? QStringLiteral("derived (Signed)") : QStringLiteral("derived (Unsigned)"));
    // The first entry changes with the node and was checked above, so mid(1) leaves just the fixed
    // ones.
    QCOMPARE(entries->choiceList(StructureNode::Choices::EndianEntries)->entries().mid(1),
             (QStringList{QStringLiteral("Little"), QStringLiteral("Big")}));
    QCOMPARE(entries->choiceList(StructureNode::Choices::SignedEntries)->entries().mid(1),
             (QStringList{QStringLiteral("Signed"), QStringLiteral("Unsigned")}));
}

// Walks through both link lists of a structure, then through writes by name: a name that can't be
// resolved, and one the list offers.
void StructureNodeTest::baseAndBuildingBlockLists()
{
    StructureNode *chunk = node("Chunk");
    const QStringList bases = chunk->choiceList(StructureNode::Choices::SuperStructures)->entries();
    QVERIFY(bases.size() > 1);
    QCOMPARE(bases.first(), QStringLiteral("<none>"));
    QVERIFY(!bases.contains(QStringLiteral("Chunk")));
    QVERIFY(!bases.contains(QStringLiteral("IDAT chunk"))); // Chunk is its ancestor
    QVERIFY(bases.contains(QStringLiteral("IHDR chunk")));
    QCOMPARE(chunk->countOfSuperStructures(), bases.size());
    QCOMPARE(chunk->objectInSuperStructuresAtIndex(0), nullptr);
    // An embedded structure offers only "<none>".
    auto *chunks = qobject_cast<StructureNode *>(node("PNG file")->objectInChildrenAtIndex(1));
    QVERIFY(chunks != nullptr);
    QCOMPARE(chunks->choiceList(StructureNode::Choices::SuperStructures)->entries(), QStringList{QStringLiteral("<none>")});
    const QStringList blocks = chunk->choiceList(StructureNode::Choices::PotentialBuildingBlocks)->entries();
    QCOMPARE(blocks.first(), QStringLiteral("<none>"));
    QCOMPARE(blocks.size(), chunk->countOfPotentialBuilingBlocks());
    // An unknown name changes nothing.
    NoticeLog log;
    log.attach(chunk);
    chunk->setParentName(QStringLiteral("no such structure"));
    chunk->setBuildingBlockName(QStringLiteral("no such structure"));
    // An unknown name is dropped before anything is announced. Observers don't even see a "will"
    // without a change.
    QCOMPARE(log.lines, QStringList());
    QCOMPARE(chunk->parentName(), QStringLiteral("<none>"));
    // A candidate becomes the base.
    chunk->setParentName(QStringLiteral("IHDR chunk"));
    QCOMPARE(chunk->parentName(), QStringLiteral("IHDR chunk"));
    QCOMPARE(chunk->displayValue(), QStringLiteral("IHDR chunk"));
    QVERIFY(chunk->hasParent());
    // Compares wrappers, not names: the parent has to be the very node that a lookup by name
    // returns.
    QCOMPARE(chunk->parentNode(), node("IHDR chunk"));
}

void StructureNodeTest::noneClearsOnlyItsOwnLink()
{
    StructureNode *idat = node("IDAT chunk");
    idat->setBuildingBlockName(QStringLiteral("IHDR chunk"));
    QCOMPARE(idat->buildingBlockName(), QStringLiteral("IHDR chunk"));
    idat->setParentName(QStringLiteral("<none>"));
    QCOMPARE(idat->parentName(), QStringLiteral("<none>"));
    QCOMPARE(idat->buildingBlockName(), QStringLiteral("IHDR chunk"));
    idat->setParentName(QStringLiteral("Chunk"));
    idat->setBuildingBlockName(QStringLiteral("<none>"));
    QCOMPARE(idat->buildingBlockName(), QStringLiteral("<none>"));
    QCOMPARE(idat->parentName(), QStringLiteral("Chunk"));
}

void StructureNodeTest::repeatCountElementByIndex()
{
    generated();
    // "inner" stands after the number "n": n is its first candidate.
    auto *inner = qobject_cast<StructureNode *>(node("A")->objectInChildrenAtIndex(1));
    QVERIFY(inner != nullptr);
    QCOMPARE(inner->countElementIndex(), 0);
    // Only "n" is offered: it stands before "inner" in A. Node names carry angle brackets, so the
    // element created as "n" appears as "<n>".
    const QStringList candidates = inner->choiceList(StructureNode::Choices::PotentialCountElements)->entries();
    QCOMPARE(candidates, (QStringList{QStringLiteral("<none>"), QStringLiteral("<n>")}));
    inner->setCountElementIndex(1);
    QCOMPARE(inner->countElementIndex(), 1);
    // Asks the core directly. Reading countElementIndex() back could succeed on a value cached in
    // the node, while this shows that the link was really stored.
    HSTRUCTUREELEMENT hCount = nullptr;
    QCOMPARE(StructureQueryRepeatCountElement(inner->structureHandle(), &hCount), RC_SUCCESS);
    QCOMPARE(StructureElementNode::forHandle(hCount)->name(), QStringLiteral("<n>"));
    // The list has two entries, so 5 is out of range. Such a write keeps the old link instead of
    // clearing it, and a read at that index gives an empty string.
    inner->setCountElementIndex(5); // past the candidates: unchanged
    QCOMPARE(inner->countElementIndex(), 1);
    QCOMPARE(inner->objectInPotentialCountElementsAtIndex(5), QString());
    inner->setCountElementIndex(0);
    QCOMPARE(inner->countElementIndex(), 0);
}

void StructureNodeTest::codepagesList()
{
    // The code pages don't depend on a node, so count and entries are static; the node's list has
    // to agree with them. The bound of 10 only guards against a nearly empty list and isn't the
    // expected number.
    const int count = StructureNode::countOfCodepages();
    QVERIFY(count > 10);
    const QStringList pages = node("Chunk")->choiceList(StructureNode::Choices::Codepages)->entries();
    QCOMPARE(pages.size(), count);
    QVERIFY(pages.contains(QStringLiteral("UTF-8")));
    QCOMPARE(pages.first(), StructureNode::objectInCodepagesAtIndex(0));
}

// The lists the inspector's pop-ups offer are properties of the node, the
// same entries as its choice lists.
void StructureNodeTest::choiceListsAreProperties_data()
{
    QTest::addColumn<QString>("structure");
    QTest::addColumn<Prop>("list");
    QTest::addColumn<int>("choices");
    for (const char *s : {"Chunk", "IHDR chunk", "PNG file"}) {
        // Ties each list property to the choice list it must mirror. A new list needs a line here
        // to be covered; the loops then make one row per structure and list.
        const std::pair<Prop, StructureNode::Choices> lists[] = {
            {Prop::SuperStructureNames, StructureNode::Choices::SuperStructures},
            {Prop::BuildingBlockNames, StructureNode::Choices::PotentialBuildingBlocks},
            {Prop::CountElementNames, StructureNode::Choices::PotentialCountElements},
            {Prop::EndianEntries, StructureNode::Choices::EndianEntries},
            {Prop::SignedEntries, StructureNode::Choices::SignedEntries},
            {Prop::Codepages, StructureNode::Choices::Codepages}};
        for (const auto &[list, choices] : lists)
            QTest::addRow("%s %s", s, propName(list)) << QString::fromUtf8(s) << list << int(choices);
    }
}

void StructureNodeTest::choiceListsAreProperties()
{
    QFETCH(QString, structure);
    QFETCH(Prop, list);
    QFETCH(int, choices);
    StructureNode *n = node(structure.toUtf8().constData());
    QVERIFY(n != nullptr);
    const QStringList entries = n->choiceList(StructureNode::Choices(choices))->entries();
    // Without this check two empty lists would count as equal and the comparison below would prove
    // nothing.
    QVERIFY(!entries.isEmpty());
    QCOMPARE(n->get(list).toStringList(), entries);
}

// An element offers the names of its grammar's top-level structures (what
// a reference may name) and the code pages, as the structures do.
void StructureNodeTest::elementsOfferTheGrammarsStructures()
{
    GrammarNode *element = node("Chunk")->objectInChildrenAtIndex(0);
    QVERIFY(element != nullptr);
    QStringList names;
    int count = 0;
    QCOMPARE(GrammarQueryNodeCount(m_hGrammar, &count), RC_SUCCESS);
    // Builds the expected names from the core, index by index, so the comparison covers the order
    // of the structures as well as the set of names.
    for (int i = 0; i < count; ++i) {
        HSTRUCTURE h = nullptr;
        HSTRING hName = nullptr;
        QCOMPARE(GrammarQueryNodeByIndex(m_hGrammar, i, &h), RC_SUCCESS);
        QCOMPARE(StructureQueryName(h, &hName), RC_SUCCESS);
        names << vx::StringBridge::stringFromHandle(hName);
    }
    QVERIFY(names.contains(QStringLiteral("Chunk")));
    QCOMPARE(element->get(Prop::StructureNames).toStringList(), names);
    QCOMPARE(element->get(Prop::Codepages).toStringList(),
             node("Chunk")->choiceList(StructureNode::Choices::Codepages)->entries());
}

// A view keeps the pointer to a choice list, so the node must hand out one lasting object per list
// and refresh it in place. The test checks identity first, then the rows, then the reset after a
// change.
void StructureNodeTest::choiceListModelsFollowTheNode()
{
    StructureNode *chunk = node("Chunk");
    ChoiceList *list = chunk->choiceList(StructureNode::Choices::EndianEntries);
    QCOMPARE(chunk->choiceList(StructureNode::Choices::EndianEntries), list);
    // A number outside the enumeration gives null, not some default list.
    QCOMPARE(chunk->choiceList(StructureNode::Choices(99)), nullptr);
    QCOMPARE(list->rowCount(), 3);
    QCOMPARE(list->data(list->index(2)).toString(), QStringLiteral("Big"));
    // Rows are 0 derived, 1 Little and 2 Big. Row 3 is one past the end and has to give an invalid
    // variant.
    QCOMPARE(list->data(list->index(3)), QVariant());
    QSignalSpy reset(list, &QAbstractItemModel::modelReset);
    chunk->set(Prop::DefaultEndian, 3);
    // At least one reset is needed for views to read the entries again. The exact number is left
    // open, since one write may refresh the list more than once.
    QVERIFY(reset.count() >= 1);
    QCOMPARE(list->data(list->index(0)).toString(), QStringLiteral("derived (Little)"));
}

// Two kinds of refusal: a name already taken raises an alert, a name that is malformed only beeps.
// In both the old name stays. No row expects an alert and a beep together.
void StructureNodeTest::duplicateNameAlertsAndKeepsTheName_data()
{
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("alerts");
    QTest::addColumn<int>("beeps");
    QTest::newRow("a sibling's name") << "Chunk" << "IHDR chunk" << "Chunk" << 1 << 0;
    // Names are unique per level. "Chunks" is embedded in "PNG file", so it collides with that
    // structure's element "Signature", not with a top-level structure.
    QTest::newRow("an element of the enclosing structure") << "Chunks" << "Signature" << "Chunks" << 1 << 0;
    // Confirming a field without a change writes the same name again. The node must not find
    // itself as the duplicate.
    QTest::newRow("its own name") << "Chunk" << "Chunk" << "Chunk" << 0 << 0;
    QTest::newRow("a new name") << "Chunk" << "Block" << "Block" << 0 << 0;
    QTest::newRow("control characters") << "Chunk" << "a\x01\tb" << "Chunk" << 0 << 1;
    QTest::newRow("a line break") << "Chunk" << "two\nlines" << "Chunk" << 0 << 1;
    QTest::newRow("empty") << "Chunk" << "" << "Chunk" << 0 << 1;
}

void StructureNodeTest::duplicateNameAlertsAndKeepsTheName()
{
    QFETCH(QString, structure);
    QFETCH(QString, newName);
    QFETCH(QString, after);
    QFETCH(int, alerts);
    QFETCH(int, beeps);
    // "Chunks" is an embedded structure and is therefore fetched as child 1 of "PNG file"; the
    // other rows name top-level structures.
    StructureNode *n = structure == QLatin1String("Chunks")
                           ? qobject_cast<StructureNode *>(node("PNG file")->objectInChildrenAtIndex(1))
                           : node(structure.toUtf8().constData());
    QVERIFY(n != nullptr);
    n->setName(newName);
    QCOMPARE(n->name(), after);
    QCOMPARE((*m_prompts)->alerts.size(), alerts);
    QCOMPARE((*m_prompts)->beeps, beeps);
    // Only the duplicate rows get this far. The alert has a single button: it informs, and there
    // is nothing to decide.
    if (alerts == 1) {
        const vx::Alert &a = (*m_prompts)->alerts.first();
        QCOMPARE(a.title, QStringLiteral("Element with that name already exists"));
        QCOMPARE(a.informativeText, QStringLiteral("Duplicate elements are not allowed."));
        QCOMPARE(a.buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(a.icon, QMessageBox::Warning);
    }
}

// "B" is generated without elements, so it starts as a leaf. The outline needs the isLeaf notices
// to give the row its expander when the first child arrives.
void StructureNodeTest::anElementMakesTheLeafAnExpander()
{
    generated();
    StructureNode *b = node("B");
    QVERIFY(b->isLeaf());
    NoticeLog log;
    log.attach(b);
    b->insertStructureElementOfType(ELEMENT_NUMBER, 0);
    QVERIFY(!b->isLeaf());
    // Looks for the two notices instead of comparing the whole log, because an insertion may
    // announce other properties too. Only their presence and order are required.
    QVERIFY(log.lines.contains(QStringLiteral("will:isLeaf")));
    QVERIFY(log.lines.contains(QStringLiteral("did:isLeaf")));
    QVERIFY(log.lines.indexOf(QStringLiteral("will:isLeaf")) < log.lines.indexOf(QStringLiteral("did:isLeaf")));
}

void StructureNodeTest::newElementsAndTheirNames()
{
    // Type 0 gets the same name as type 3, so an unknown kind still yields a usable name.
    const std::pair<int, const char *> names[] = {
        {1, "new binary"}, {2, "new custom element"}, {3, "new element"}, {4, "new number"}, {5, "new string"},
        {6, "new offset"}, {7, "new script"}, {8, "new structure"}, {9, "new struct ref"}, {0, "new element"}};
    for (const auto &[type, name] : names)
        QCOMPARE(StructureNode::elementNameForType(type), QString::fromLatin1(name));
    generated();
    StructureNode *b = node("B");
    b->insertStructureElementOfType(ELEMENT_STRING, 0);
    b->insertStructureElementOfType(ELEMENT_STRING, 1);
    QCOMPARE(b->countOfChildren(), 2);
    QCOMPARE(b->objectInChildrenAtIndex(0)->name(), QStringLiteral("<new string>"));
    // The second string would repeat the first one's name, so it gets "-1". The suffix goes inside
    // the brackets.
    QCOMPARE(b->objectInChildrenAtIndex(1)->name(), QStringLiteral("<new string-1>"));
    QCOMPARE(b->uniqueElementName(), QStringLiteral("<new element>"));
    // Both offsets go in at index 0, each pushing the rest down. The children end up as the offset
    // to "Missing", the offset to "A", "<new string>" and "<new string-1>", which is why child 1
    // is read as an offset below.
    b->insertOffset(QStringLiteral("A"), 0);
    b->insertOffset(QStringLiteral("Missing"), 0); // unresolved, still inserted
    QCOMPARE(b->countOfChildren(), 4);
    QCOMPARE(b->objectInChildrenAtIndex(1)->get(Prop::Type).toInt(), int(ELEMENT_OFFSET));
    QCOMPARE(b->indexOfObject(b->objectInChildrenAtIndex(3)), 3);
    QVERIFY(node("A")->isEnclosing(qobject_cast<StructureNode *>(node("A")->objectInChildrenAtIndex(1))));
    // Enclosing and ancestry are different relations. "A" encloses "inner", but it is no ancestor
    // of "B": an offset that points at "A" doesn't make it a base.
    QVERIFY(!node("A")->isAncestorOf(b));
}

void StructureNodeTest::structureRefInVariableOrderRepeatsFromZero()
{
    generated();
    StructureNode *b = node("B");
    b->insertStructureRef(QStringLiteral("A"), 0);
    QCOMPARE(b->objectInChildrenAtIndex(0)->get(Prop::RepeatMin).toString(), QStringLiteral("1"));
    // The minimum is chosen at insertion, from the order in force at that moment. The first
    // reference, made under the original order, gets 1; the one inserted after the switch to 2
    // gets 0.
    b->set(Prop::ElementOrder, 2);
    b->insertStructureRef(QStringLiteral("A"), 1);
    QCOMPARE(b->countOfChildren(), 2);
    QCOMPARE(b->objectInChildrenAtIndex(1)->get(Prop::RepeatMin).toString(), QStringLiteral("0"));
}

// A child moved into a structure: the structure holds the element, and the
// insertion keeps no reference of its own (the element goes with the
// grammar; the sanitizer run would report one left behind).
void StructureNodeTest::insertingAChildLeavesNoExtraReference()
{
    generated();
    StructureNode *b = node("B");
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QStringLiteral("moved"));
    HSTRUCTUREELEMENT hElement = nullptr;
    QCOMPARE(StructureElementCreate(&hElement, ELEMENT_BINARY, hName.get(), TRUE), RC_SUCCESS);
    {
        QPointer<StructureElementNode> n = StructureElementNode::forHandle(hElement);
        QVERIFY(n);
        b->insertObjectInChildrenAtIndex(n, 0);
        QCOMPARE(b->countOfChildren(), 1);
        // Insertion must keep the wrapper it was given; a second node for the same element would
        // leave callers holding the wrong one.
        QCOMPARE(b->objectInChildrenAtIndex(0), n.data());
    }
    // Has to follow the insertion: from here on only the structure keeps the element alive. The
    // count below would show if it had not taken a reference.
    StructureElementDestroy(hElement); // the creation reference
    // Nothing to insert: refused.
    b->insertObjectInChildrenAtIndex(nullptr, 0);
    QCOMPARE(b->countOfChildren(), 1);
    b->removeObjectFromChildrenAtIndex(0);
    QVERIFY(b->isLeaf());
}

void StructureNodeTest::removeFromEnclosingLetsGoOfTheStructure()
{
    generated();
    HSTRUCTURE hB = structureNamed("B");
    HSTRUCTURE hHeld = nullptr;
    // Keeps the structure alive after the grammar drops it, so its wrapper slot can still be
    // queried at the end.
    QCOMPARE(StructureCreateReference(&hHeld, hB), RC_SUCCESS);
    QPointer<StructureNode> b = StructureNode::forHandle(hB);
    int before = 0;
    QCOMPARE(GrammarQueryNodeCount(m_hGenerated, &before), RC_SUCCESS);
    b->removeObjectFromEnclosing();
    int after = 0;
    QCOMPARE(GrammarQueryNodeCount(m_hGenerated, &after), RC_SUCCESS);
    QCOMPARE(after, before - 1);
    // The node lets go of its handle at once but is deleted later, through the event loop. In
    // between it must still answer calls: without a handle it reads as a leaf and as no start
    // structure.
    QCOMPARE(b->structureHandle(), nullptr);
    QVERIFY(b->isLeaf());
    QCOMPARE(b->get(Prop::IsStartStructure).toBool(), false);
    drainDeferredDeletes();
    QVERIFY(!b);
    // Our reference is the last: the node kept none.
    void *pWrapper = reinterpret_cast<void *>(1);
    QCOMPARE(StructureQueryWrapper(hHeld, &pWrapper), RC_SUCCESS);
    QCOMPARE(pWrapper, nullptr);
    QCOMPARE(StructureDestroy(hHeld), RC_SUCCESS);
}

// An element deleted through its structure, with a fixed value's wrapper,
// and a structure removed with an element node inside: every wrapper goes
// (and, under the sanitizer, nothing they held stays behind).
void StructureNodeTest::removedChildrenLetGoOfTheirWrappers()
{
    generated();
    StructureNode *a = node("A");
    auto *n = qobject_cast<StructureElementNumberNode *>(a->objectInChildrenAtIndex(0));
    QVERIFY(n != nullptr);
    n->setMinValue(QStringLiteral("3"));
    QPointer<FixedValue> limit;
    HVALUE hMin = nullptr;
    QCOMPARE(StructureElementQueryMinValue(n->elementHandle(), &hMin), RC_SUCCESS);
    // The limit's wrapper hangs on the element's value, one level below the element. It is the
    // piece most easily left over when only the element's own node is cleaned up.
    limit = FixedValue::forHandle(hMin, n->elementHandle());
    // The raw pointer n dangles after the removal. The guarded one turns null when the node is
    // deleted, which is what the test asks about.
    QPointer<StructureElementNode> element = n;
    QVERIFY(limit && element);
    a->removeObjectFromChildrenAtIndex(0);
    drainDeferredDeletes();
    QVERIFY(!element);
    QVERIFY(!limit);

    // With "n" gone, "inner" has moved from index 1 to 0.
    QPointer<StructureNode> inner = qobject_cast<StructureNode *>(a->objectInChildrenAtIndex(0));
    QVERIFY(inner);
    inner->insertStructureElementOfType(ELEMENT_NUMBER, 0);
    QPointer<GrammarNode> innerChild = inner->objectInChildrenAtIndex(0);
    QVERIFY(innerChild);
    // A single call on the outer structure has to take the nested child's wrapper along; nothing
    // here removes that child by itself.
    inner->removeObjectFromEnclosing();
    drainDeferredDeletes();
    QVERIFY(!inner);
    QVERIFY(!innerChild);
    QVERIFY(a->isLeaf());
}

// What the outline's Append menu offers beside the element kinds: the other
// top-level structures (none with one structure, so no offset or structure
// reference can be appended); each of two lists the other.
void StructureNodeTest::structureChoicesOfTheAppendMenu_data()
{
    QTest::addColumn<QStringList>("structures");
    QTest::addColumn<QString>("except");
    QTest::addColumn<QStringList>("offered"); // empty: no menu
    QTest::newRow("one structure") << QStringList{"Only"} << "Only" << QStringList();
    QTest::newRow("two, first") << QStringList{"A", "B"} << "A" << QStringList{"B"};
    QTest::newRow("two, second") << QStringList{"A", "B"} << "B" << QStringList{"A"};
    QTest::newRow("none skipped") << QStringList{"A", "B"} << QString() << QStringList{"A", "B"};
}

void StructureNodeTest::structureChoicesOfTheAppendMenu()
{
    QFETCH(QStringList, structures);
    QFETCH(QString, except);
    QFETCH(QStringList, offered);
    // generated() is fixed to two structures, so this test makes its own grammar. Storing it in
    // m_hGenerated leaves the release to cleanup().
    GrammarCreate(&m_hGenerated, m_hManager);
    for (const QString &name : structures) {
        HSTRUCTURE h = nullptr;
        StructureCreate(&h, m_hGenerated);
        Ref<HSTRING> hName = vx::StringBridge::stringHandle(name);
        StructureSetName(h, hName.get());
        GrammarAddNode(m_hGenerated, h);
        StructureDestroy(h);
    }
    GrammarArray array(m_hGenerated);
    std::unique_ptr<QMenu> menu(array.structuresMenuExcept(except, nullptr, nullptr));
    // With nothing to offer the result is null, not an empty menu, so a caller has to check before
    // showing it.
    if (offered.isEmpty()) {
        QVERIFY(menu == nullptr);
        return;
    }
    QVERIFY(menu != nullptr);
    QStringList titles;
    for (QAction *action : menu->actions())
        titles << vx::test::shownText(action->text());
    QCOMPARE(titles, offered);
}

// An element dropped at the top level is refused: the grammar's list takes
// only structure nodes.
void StructureNodeTest::elementsAreNoTopLevelStructures()
{
    generated();
    GrammarArray array(m_hGenerated);
    const int before = array.count();
    GrammarNode *element = node("A")->objectInChildrenAtIndex(0);
    QVERIFY(qobject_cast<StructureElementNode *>(element) != nullptr);
    // Inserting at an index and appending are separate ways in, so both are tried.
    array.insertObject(element, 0);
    array.addObject(element);
    QCOMPARE(array.count(), before);
    // The refused element must also stay where it was: "n" and "inner" are still the children of
    // "A".
    QCOMPARE(node("A")->countOfChildren(), 2);
}

VX_CORE_TEST_MAIN(StructureNodeTest)

#include "structurenode_test.moc"
