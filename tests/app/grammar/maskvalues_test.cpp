// Masks and fixed values over real core elements: how typed text becomes a
// value by its type (a table), the colour a mask gives its fixed values,
// the notices of a value's change and rename, the working copy the mask
// sheet edits (apply in add and change mode, discard), and bad input.

#include "guitest.h"
#include "grammarfixture.h"

#include <QPointer>
#include <QTest>

#include "grammar/elementkindnodes.h"
#include "grammar/maskvalues.h"
#include "grammar/structurenode.h"
#include "text/hextext.h"
#include "text/stringbridge.h"
#include "elementnumber.h"
#include "elementvalues.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "mask.h"
#include "ownership.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "value.h"

using namespace vx::grammar;
using vx::Ref;
using vx::test::drainDeferredDeletes;

using vx::test::NoticeLog;

// These tests work on the wrappers directly, without a sheet. init() builds a grammar with one
// empty structure, and each test appends the number elements it needs through number(), so nothing
// depends on a fixture file.
class MaskValuesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void typedInputByValueType_data();
    void typedInputByValueType();
    void maskColoursItsFixedValues_data();
    void maskColoursItsFixedValues();
    void valueChangesAnnounceFixedValues();
    void unnamedMaskAndValue();
    void applyingANewMaskWithoutValuesAddsOne();
    void applyingAChangedMaskReplacesTheOld();
    void discardingLeavesTheElementAsItWas();
    void wideMasksKeepTheirValue();
    void sheetTextConversions_data();
    void sheetTextConversions();
    void valueWrappersGoWithTheGrammar();
    void aLetGoNodeWrapsNoValueAgain();

private:
    // Each call appends another number element to the structure and returns its node, or null on
    // failure. The caller does not delete the node; it goes when the grammar's wrappers are
    // detached.
    StructureElementNumberNode *number(const char *name = "n");

    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    // A borrowed handle after init(): the grammar keeps the structure alive, so cleanup() does not
    // destroy it.
    HSTRUCTURE m_hStructure = nullptr;
    std::unique_ptr<vx::test::PromptsScope> m_prompts;
};

void MaskValuesTest::init()
{
    m_prompts = std::make_unique<vx::test::PromptsScope>();
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
    QCOMPARE(GrammarCreate(&m_hGrammar, m_hManager), RC_SUCCESS);
    QCOMPARE(StructureCreate(&m_hStructure, m_hGrammar), RC_SUCCESS);
    QCOMPARE(GrammarAddNode(m_hGrammar, m_hStructure), RC_SUCCESS);
    // Gives up only the reference from creation. The grammar took its own when the node was added,
    // which is why number() can still use the handle afterwards.
    StructureDestroy(m_hStructure);
}

void MaskValuesTest::cleanup()
{
    // Wrappers are detached and deleted while their core objects still exist; only then is the
    // grammar unregistered and destroyed. The manager goes last because the grammar was created
    // with it.
    detachGrammarWrappers(m_hGrammar);
    drainDeferredDeletes();
    GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
    GrammarDestroy(m_hGrammar);
    drainDeferredDeletes();
    GrammarManagerDestroy(m_hManager);
    m_prompts.reset();
}

StructureElementNumberNode *MaskValuesTest::number(const char *name)
{
    int index = -1;
    HSTRUCTUREELEMENT h = nullptr;
    // The index is valid only if the append succeeded. The second call is not made otherwise, so
    // the starting -1 is never used for a lookup.
    if (StructureAppendElementOfType(m_hStructure, ELEMENT_NUMBER, name, &index) != RC_SUCCESS ||
        StructureQueryElementByIndex(m_hStructure, index, &h) != RC_SUCCESS)
        return nullptr;
    return kindNodeForHandle<StructureElementNumberNode>(h);
}

// Input typed for a fixed value of a number element (unsigned or signed,
// decimal or hex display), of a binary and of a string: what the value
// reads afterwards, or that it was refused with a beep and kept "5".
void MaskValuesTest::typedInputByValueType_data()
{
    // As the row names tell, the types used are 1 binary, 3 unsigned, 4 signed, 5 float and 6
    // string. For the display, 1 is decimal, 3 hex and 5 binary digits, and 0 leaves the element's
    // setting alone.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("display");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("readBack"); // null: refused
    // A refused row must pass QString() and not an empty literal: the test tells the two apart
    // with isNull().
    auto row = [](const char *name, int type, int display, const QVariant &in, const QString &out) {
        QTest::newRow(name) << type << display << in << out;
    };
    row("unsigned decimal", 3, 1, QStringLiteral("42"), QStringLiteral("42"));
    row("unsigned blanks and plus", 3, 1, QStringLiteral(" +42 "), QStringLiteral("42"));
    // This is 2^64 - 1, the largest unsigned value. The next row is one higher and must be
    // refused, not wrapped round to 0 or cut to the largest.
    row("unsigned largest", 3, 1, QStringLiteral("18446744073709551615"), QStringLiteral("18446744073709551615"));
    row("unsigned above the range", 3, 1, QStringLiteral("18446744073709551616"), QString());
    row("unsigned negative", 3, 1, QStringLiteral("-1"), QString());
    row("unsigned no number", 3, 1, QStringLiteral("abc"), QString());
    // The whole text has to be a number; the leading 12 is not taken on its own.
    row("unsigned digits then text", 3, 1, QStringLiteral("12abc"), QString());
    row("unsigned empty", 3, 1, QStringLiteral(""), QString());
    row("unsigned hex text", 3, 3, QStringLiteral("1F"), QStringLiteral("0x1F"));
    row("unsigned hex 0x", 3, 3, QStringLiteral("0xff"), QStringLiteral("0xFF"));
    row("unsigned hex not hex", 3, 3, QStringLiteral("1G"), QString());
    // A number in the variant is stored as it is and not read as text in the display's base. As
    // hex text "31" it would have become 0x31 instead of 0x1F.
    row("unsigned hex number as it is", 3, 3, QVariant(quint64(31)), QStringLiteral("0x1F"));
    row("unsigned negative number", 3, 1, QVariant(qint64(-3)), QString());
    row("unsigned binary digits", 3, 5, QStringLiteral("1010"), QString(60, QLatin1Char('0')) + QStringLiteral("1010"));
    // Blanks between the digits are skipped. The nine digits are read back with 55 zeros before
    // them, 64 in all.
    row("unsigned binary kerned", 3, 5, QStringLiteral("1 00000001"),
        QString(55, QLatin1Char('0')) + QStringLiteral("100000001"));
    row("unsigned binary not binary", 3, 5, QStringLiteral("102"), QString());
    row("unsigned binary too long", 3, 5, QString(65, QLatin1Char('1')), QString());
    // Sixty-four ones are the bit pattern of -1. A signed value takes them as bits, so this is no
    // overflow, although the same number in decimal would be.
    row("signed binary all ones", 4, 5, QString(64, QLatin1Char('1')), QString(64, QLatin1Char('1')));
    row("signed decimal", 4, 1, QStringLiteral("-5"), QStringLiteral("-5"));
    row("signed lowest", 4, 1, QStringLiteral("-9223372036854775808"), QStringLiteral("-9223372036854775808"));
    // This is 2^63, one above the largest signed value, while the lowest one, -2^63, is accepted
    // in the row above.
    row("signed above the range", 4, 1, QStringLiteral("9223372036854775808"), QString());
    row("signed no number", 4, 1, QStringLiteral("x"), QString());
    row("signed number", 4, 1, QVariant(qint64(-7)), QStringLiteral("-7"));
    row("binary", 1, 0, QStringLiteral("0D0A"), QStringLiteral("0D0A"));
    row("binary no hex", 1, 0, QStringLiteral("xyz"), QString());
    row("string", 6, 0, QStringLiteral("text"), QStringLiteral("text"));
    row("float", 5, 0, QStringLiteral("2.5"), QStringLiteral("2.500000"));
    row("float no number", 5, 0, QStringLiteral("two"), QString());
}

void MaskValuesTest::typedInputByValueType()
{
    QFETCH(int, type);
    QFETCH(int, display);
    QFETCH(QVariant, input);
    QFETCH(QString, readBack);
    StructureElementNumberNode *n = number();
    QVERIFY(n != nullptr);
    if (display != 0)
        n->set(Prop::DisplayType, display);
    HVALUE hValue = nullptr;
    QCOMPARE(ValueCreate(&hValue), RC_SUCCESS);
    // The starting value 5 is what a refused input must leave in place.
    QCOMPARE(ValueSetNumberUnsigned(hValue, 5), RC_SUCCESS);
    // Only signed and float values are given their type beforehand. For binary and string the
    // stored value starts out as an unsigned number, and the type passed to setValueWithType()
    // decides how the input is read.
    if (type == 4 || type == 5)
        QCOMPARE(ValueSetType(hValue, VALUE_TYPE(type)), RC_SUCCESS);
    // From here on the value is the element's to release, so the test does not destroy it.
    QCOMPARE(StructureElementAddFixedValue(n->elementHandle(), hValue), RC_SUCCESS);
    FixedValue *value = n->objectInFixedValuesAtIndex(0);
    QVERIFY(value != nullptr);
    const QString before = value->valueText();
    const bool stored = value->setValueWithType(input, type);
    QCOMPARE(stored, !readBack.isNull());
    if (readBack.isNull()) {
        QCOMPARE((*m_prompts)->beeps, 1);
        // The text is compared with the one read before and not with "5", because the display type
        // decides how the 5 is written, for instance with 64 binary digits.
        QCOMPARE(value->valueText(), before);
    } else {
        QCOMPARE((*m_prompts)->beeps, 0);
        QCOMPARE(value->valueText(), readBack);
    }
}

void MaskValuesTest::maskColoursItsFixedValues_data()
{
    QTest::addColumn<quint64>("mask");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<bool>("red");
    // A value is red when it has a bit that the mask lacks. 0x30 lies within 0xF0, while 0x31 in
    // the third row has the bit 0x01 left over. Zero has no bits and so fits.
    QTest::newRow("inside F0") << quint64(0xF0) << quint64(0x30) << false;
    QTest::newRow("zero") << quint64(0xF0) << quint64(0) << false;
    QTest::newRow("a bit outside") << quint64(0xF0) << quint64(0x31) << true;
    QTest::newRow("all 64 bits") << ~quint64(0) << ~quint64(0) << false;
    // The masks have to be compared over all 64 bits: here only bit 63 is outside, which a
    // narrower comparison would miss.
    QTest::newRow("top bit outside") << quint64(0x7FFFFFFFFFFFFFFF) << quint64(0x8000000000000000) << true;
}

void MaskValuesTest::maskColoursItsFixedValues()
{
    QFETCH(quint64, mask);
    QFETCH(quint64, value);
    QFETCH(bool, red);
    StructureElementNumberNode *n = number();
    auto *bitMask = new BitMask(n->elementHandle());
    bitMask->setMaskValue(mask);
    QCOMPARE(bitMask->maskValue(), mask);
    // The call returns the index of the new value, so the first one gives 0.
    QCOMPARE(bitMask->addFixedValue(), 0);
    FixedValue *fixed = bitMask->objectInFixedValuesAtIndex(0);
    QVERIFY(fixed != nullptr);
    // The mask makes itself the decider of the values it hands out. This works before the mask is
    // added to the element, which the sheet needs for its working copy.
    QCOMPARE(fixed->textColorDecider(), bitMask);
    // The number is written straight into the core, past the wrapper, so the colour must be worked
    // out when it is asked for.
    QCOMPARE(ValueSetNumberUnsigned(fixed->valueHandle(), value), RC_SUCCESS);
    QCOMPARE(fixed->textColor(), red ? QColor(Qt::red) : QColor(Qt::black));
    QCOMPARE(fixed->get(Prop::TextColor).value<QColor>(), fixed->textColor());
    QVERIFY(n->addBitMask(bitMask));
    QCOMPARE(n->countOfMasks(), 1);
    QCOMPARE(n->objectInMasksAtIndex(0), bitMask);
    // An index past the end gives null, so a caller may ask without checking the count first.
    QCOMPARE(n->objectInMasksAtIndex(1), nullptr);
}

// A fixed value's new value announces the element's fixed values; a new
// name is a change of labels only, with no key of its own.
void MaskValuesTest::valueChangesAnnounceFixedValues()
{
    StructureElementNumberNode *n = number();
    HVALUE hValue = nullptr;
    QCOMPARE(ValueCreate(&hValue), RC_SUCCESS);
    QCOMPARE(ValueSetNumberUnsigned(hValue, 1), RC_SUCCESS);
    QCOMPARE(StructureElementAddFixedValue(n->elementHandle(), hValue), RC_SUCCESS);
    FixedValue *value = n->objectInFixedValuesAtIndex(0);
    NoticeLog log;
    // The log is attached after the setup, so it holds only the notices caused by the edits below.
    log.attach(n);
    // The will and did notices come from the element's node, not from the value's wrapper, so
    // whoever watches the element learns of a change in one of its values.
    value->set(Prop::Value, QStringLiteral("9"));
    QCOMPARE(log.lines, (QStringList{QStringLiteral("will:fixedValues"), QStringLiteral("did:fixedValues")}));
    QCOMPARE(value->get(Prop::Value).toString(), QStringLiteral("9"));
    log.lines.clear();
    value->set(Prop::Name, QStringLiteral("nine"));
    QCOMPARE(log.lines, QStringList());
    QCOMPARE(value->name(), QStringLiteral("nine"));
    // A line break is not allowed in a name: the new name is refused with a beep and the old one
    // stays.
    value->setName(QStringLiteral("bad\nname"));
    QCOMPARE(value->name(), QStringLiteral("nine"));
    QCOMPARE((*m_prompts)->beeps, 1);
    QCOMPARE(n->objectInFixedValuesAtIndex(3), nullptr);
    // A value without element is refused: nothing to tell.
    HVALUE hLoose = nullptr;
    QCOMPARE(ValueCreate(&hLoose), RC_SUCCESS);
    FixedValue *loose = FixedValue::forHandle(hLoose, nullptr);
    QVERIFY(!loose->setValueWithType(QStringLiteral("3"), 3));
    // This value belongs to no grammar, so detaching the grammar's wrappers in cleanup() does not
    // reach it. Its wrapper is taken off by hand, and then the test gives up its own reference.
    ValueSetWrapper(hLoose, nullptr, nullptr);
    ValueDestroy(hLoose);
}

void MaskValuesTest::unnamedMaskAndValue()
{
    StructureElementNumberNode *n = number();
    auto *mask = new BitMask(n->elementHandle());
    QCOMPARE(mask->name(), QStringLiteral("<unnamed>"));
    QCOMPARE(mask->addFixedValue(), 0);
    FixedValue *value = mask->objectInFixedValuesAtIndex(0);
    QCOMPARE(value->name(), QStringLiteral("<unnamed>"));
    QCOMPARE(value->description(), QString(""));
    QCOMPARE(value->valueText(), QStringLiteral("0"));
    QCOMPARE(mask->objectInFixedValuesAtIndex(1), nullptr);
    // The mask was never added to the element, so nobody else would let it go.
    mask->discard();
}

// The sheet in add mode: the working copy is the new mask; applied without
// fixed values it gets one named like it, with its value.
void MaskValuesTest::applyingANewMaskWithoutValuesAddsOne()
{
    StructureElementNumberNode *n = number();
    auto *fresh = new BitMask(n->elementHandle());
    fresh->setName(QStringLiteral("High nibble"));
    fresh->setMaskValue(0xF0);
    // A null original means add mode: there is no mask to replace, so the new one is appended.
    QVERIFY(applyMaskEdit(n, nullptr, fresh));
    QCOMPARE(n->countOfMasks(), 1);
    BitMask *added = n->objectInMasksAtIndex(0);
    // The wrapper handed in becomes the element's own one; no second wrapper is made for the mask.
    QCOMPARE(added, fresh);
    QCOMPARE(added->countOfFixedValues(), 1);
    FixedValue *only = added->objectInFixedValuesAtIndex(0);
    QCOMPARE(only->name(), QStringLiteral("High nibble"));
    UINT64 v = 0;
    QCOMPARE(ValueQueryNumberUnsigned(only->valueHandle(), &v), RC_SUCCESS);
    QCOMPARE(v, UINT64(0xF0));
}

// The sheet in change mode edits a copy; applying replaces the mask and
// lets the old wrapper go.
void MaskValuesTest::applyingAChangedMaskReplacesTheOld()
{
    StructureElementNumberNode *n = number();
    auto *first = new BitMask(n->elementHandle());
    first->setMaskValue(0x0F);
    QVERIFY(applyMaskEdit(n, nullptr, first));
    // The guarded pointer turns null when the wrapper is deleted, which the end of the test relies
    // on.
    QPointer<BitMask> original = n->objectInMasksAtIndex(0);
    BitMask *copy = original->workingCopy();
    QVERIFY(copy != nullptr);
    QCOMPARE(copy->maskValue(), quint64(0x0F));
    // The one value is the default that the first apply added; the copy takes it along.
    QCOMPARE(copy->countOfFixedValues(), 1);
    NoticeLog log;
    log.attach(copy);
    QCOMPARE(copy->addFixedValue(), 1);
    QCOMPARE(log.lines, (QStringList{QStringLiteral("will:fixedValues"), QStringLiteral("did:fixedValues")}));
    // The value copied from the original goes and the one just added stays. As the copy still has
    // a value, apply adds no default and the count remains 1.
    copy->removeFixedValue(0);
    copy->setMaskValue(0x3C);
    QCOMPARE(original->maskValue(), quint64(0x0F)); // only the copy changes
    QVERIFY(applyMaskEdit(n, original, copy));
    QCOMPARE(n->countOfMasks(), 1);
    QCOMPARE(n->objectInMasksAtIndex(0), copy);
    QCOMPARE(copy->countOfFixedValues(), 1);
    // The replaced wrapper is deleted later and not within apply, so it is gone only after the
    // drain.
    drainDeferredDeletes();
    QVERIFY(!original);
}

void MaskValuesTest::discardingLeavesTheElementAsItWas()
{
    StructureElementNumberNode *n = number();
    auto *first = new BitMask(n->elementHandle());
    first->setMaskValue(0x03);
    first->setName(QStringLiteral("low"));
    QVERIFY(applyMaskEdit(n, nullptr, first));
    // Watched by a guarded pointer, since discard() leaves the copy to deferred deletion.
    QPointer<BitMask> copy = first->workingCopy();
    copy->setMaskValue(0xFF00);
    copy->setName(QStringLiteral("changed"));
    copy->addFixedValue();
    copy->discard();
    drainDeferredDeletes();
    QVERIFY(!copy);
    QCOMPARE(n->countOfMasks(), 1);
    QCOMPARE(n->objectInMasksAtIndex(0)->maskValue(), quint64(0x03));
    QCOMPARE(n->objectInMasksAtIndex(0)->name(), QStringLiteral("low"));
    // The one value is the default from the first apply; the value added to the discarded copy
    // must not appear here.
    QCOMPARE(n->objectInMasksAtIndex(0)->countOfFixedValues(), 1);
}

void MaskValuesTest::wideMasksKeepTheirValue()
{
    StructureElementNumberNode *n = number();
    n->set(Prop::Length, 8);
    auto *wide = new BitMask(n->elementHandle());
    // This mask needs 37 bits. Anything on the way that held only 32 would turn it into
    // 0x34567890.
    wide->setMaskValue(0x1234567890ULL);
    QVERIFY(applyMaskEdit(n, nullptr, wide));
    BitMask *copy = wide->workingCopy();
    QCOMPARE(QString::number(copy->maskValue(), 16).toUpper(), QStringLiteral("1234567890"));
    QVERIFY(applyMaskEdit(n, wide, copy)); // applied unchanged
    QCOMPARE(n->objectInMasksAtIndex(0)->maskValue(), quint64(0x1234567890ULL));
    auto *all = new BitMask(n->elementHandle());
    all->setMaskValue(~quint64(0));
    QVERIFY(applyMaskEdit(n, nullptr, all));
    QCOMPARE(n->objectInMasksAtIndex(1)->maskValue(), ~quint64(0));
}

// The texts the mask sheet keeps in step, from the shared text helpers.
void MaskValuesTest::sheetTextConversions_data()
{
    QTest::addColumn<QString>("binary");
    QTest::addColumn<QString>("hex");
    QTest::newRow("101") << "101" << "05";
    QTest::newRow("F0") << "11110000" << "F0";
}

void MaskValuesTest::sheetTextConversions()
{
    QFETCH(QString, binary);
    QFETCH(QString, hex);
    QCOMPARE(vx::HexText::hexFromBinary(binary), hex);
    // The way back gives whole bytes, so "05" comes out with leading zeros as 00000101. Only the
    // last digits, as many as the input had, are compared.
    QCOMPARE(vx::HexText::binaryFromHex(hex).right(binary.size()), binary);
}

// Every mask and value wrapper is let go before the grammar: after the
// grammar's release nothing the test made is left (the sanitizer run
// reports a wrapper or core object left behind).
void MaskValuesTest::valueWrappersGoWithTheGrammar()
{
    StructureElementNumberNode *n = number();
    auto *mask = new BitMask(n->elementHandle());
    mask->addFixedValue();
    QVERIFY(applyMaskEdit(n, nullptr, mask));
    // The smallest and largest value are values of their own beside the masks, so they are set
    // here too and must be released along with the rest.
    n->setMinValue(QStringLiteral("1"));
    n->setMaxValue(QStringLiteral("9"));
    QPointer<BitMask> held = mask;
    QPointer<FixedValue> value = mask->objectInFixedValuesAtIndex(0);
    QVERIFY(held && value);
    // cleanup() detaches the same grammar once more, so a second call must do no harm.
    detachGrammarWrappers(m_hGrammar);
    drainDeferredDeletes();
    QVERIFY(!held);
    QVERIFY(!value);
}

// A view may still ask an element node for its values and masks after the
// node was let go of (its grammar closing, the element deleted) and before
// it goes: what it hands out then must not attach itself again, for an
// attached wrapper and its element would keep each other alive for good.
void MaskValuesTest::aLetGoNodeWrapsNoValueAgain()
{
    StructureElementNumberNode *n = number();
    HVALUE hFixed = nullptr;
    QCOMPARE(ValueCreate(&hFixed), RC_SUCCESS);
    QCOMPARE(ValueSetNumberUnsigned(hFixed, 7), RC_SUCCESS);
    QCOMPARE(StructureElementAddFixedValue(n->elementHandle(), hFixed), RC_SUCCESS);
    auto *edited = new BitMask(n->elementHandle());
    edited->addFixedValue();
    QVERIFY(applyMaskEdit(n, nullptr, edited));
    n->setMinValue(QStringLiteral("1"));
    HSTRUCTUREELEMENT hElement = n->elementHandle();
    // The core handles are fetched before the detach, so that the wrapper slots can be read from
    // the core afterwards without going through the node.
    HMASK hMask = nullptr;
    HVALUE hMaskValue = nullptr, hMin = nullptr;
    QCOMPARE(StructureElementNumberQueryMaskByIndex(hElement, 0, &hMask), RC_SUCCESS);
    QCOMPARE(MaskQueryFixedValueByIndex(hMask, 0, &hMaskValue), RC_SUCCESS);
    QCOMPARE(StructureElementQueryMinValue(hElement, &hMin), RC_SUCCESS);

    detachGrammarWrappers(m_hGrammar);
    // The node is let go but not deleted until the deferred deletes run. The calls below happen in
    // just that span.
    QPointer<StructureElementNumberNode> node = n;
    QPointer<FixedValue> fixed = n->objectInFixedValuesAtIndex(0);
    QPointer<BitMask> mask = n->objectInMasksAtIndex(0);
    // The node still answers with usable wrappers instead of null, so a view that asks late gets
    // its texts.
    QVERIFY(fixed && mask);
    QPointer<FixedValue> maskValue = mask->objectInFixedValuesAtIndex(0);
    QVERIFY(maskValue);
    QCOMPARE(fixed->valueText(), QStringLiteral("7"));
    QCOMPARE(n->minValue(), QStringLiteral("1"));
    void *pWrapper = nullptr;
    for (HVALUE hValue : {hFixed, hMaskValue, hMin}) {
        // The core values and the mask must show no wrapper, although wrappers for them were
        // handed out a moment ago.
        QCOMPARE(ValueQueryWrapper(hValue, &pWrapper), RC_SUCCESS);
        QCOMPARE(pWrapper, nullptr);
    }
    QCOMPARE(MaskQueryWrapper(hMask, &pWrapper), RC_SUCCESS);
    QCOMPARE(pWrapper, nullptr);

    drainDeferredDeletes();
    // The wrappers handed out late are not attached to anything, so they must go in the same drain
    // as the node.
    QVERIFY(!node && !fixed && !mask && !maskValue);
}

VX_CORE_TEST_MAIN(MaskValuesTest)

#include "maskvalues_test.moc"
