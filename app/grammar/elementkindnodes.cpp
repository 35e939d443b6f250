#include "elementkindnodes.h"

#include "maskvalues.h"
#include "nodetext.h"
#include "platform/prompts.h"
#include "text/hextext.h"
#include "text/stringbridge.h"
#include "elementcustom.h"
#include "elementgrammarref.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementvalues.h"
#include "grammar.h"
#include "grammarscript.h"
#include "mask.h"
#include "mem.h"
#include "rc.h"
#include "scriptservices.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

namespace vx::grammar {

namespace {

using H = HSTRUCTUREELEMENT;

// The core's enumerations read and written as int.
template <class E, RC (*Query)(H, E *)>
RC queryInt(H h, int *pValue)
{
    E e = E(0);
    const RC rc = Query(h, &e);
    *pValue = int(e);
    return rc;
}

template <class E, RC (*Set)(H, E)>
RC setInt(H h, int value)
{
    return Set(h, E(value));
}

// A key of a kind whose value is an enumeration, a flag or a text, with the
// keys whose values follow from it.
struct IntKey {
    const char *key;
    RC (*query)(H, int *);
    RC (*setter)(H, int);
    int zeroReadsAs; // 0: no rule
    const char *extras[5];
};

struct FlagKey {
    const char *key;
    RC (*query)(H, BOOL *);
    RC (*setter)(H, BOOL);
    const char *extras[3];
};

struct TextKey {
    const char *key;
    RC (*query)(H, HSTRING *);
    RC (*setter)(H, HSTRING);
};

template <class T, size_t N>
const T *findKey(const T (&table)[N], const QString &key)
{
    for (const T &k : table) {
        if (key == QLatin1String(k.key))
            return &k;
    }
    return nullptr;
}

// Announces the dependent keys around `change`: will in the listed order,
// did in reverse.
template <size_t N, class F>
void aroundExtras(StructureElementNode *node, const char *const (&extras)[N], F &&change)
{
    size_t n = 0;
    while (n < N && extras[n] != nullptr)
        node->announce(true, extras[n++]);
    change();
    while (n > 0)
        node->announce(false, extras[--n]);
}

QVariant readInt(const IntKey &k, H h)
{
    int v = 0;
    RC rc = k.query(h, &v);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return v == 0 && k.zeroReadsAs != 0 ? k.zeroReadsAs : v;
}

QVariant readFlag(const FlagKey &k, H h)
{
    BOOL b = FALSE;
    RC rc = k.query(h, &b);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return b != FALSE;
}

QVariant readText(const TextKey &k, H h)
{
    HSTRING hText = nullptr;
    RC rc = k.query(h, &hText);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return hText != nullptr ? StringBridge::stringFromHandle(hText) : QString();
}

template <size_t NI, size_t NF, size_t NT>
QVariant readKey(const IntKey (&ints)[NI], const FlagKey (&flags)[NF], const TextKey (&texts)[NT], const QString &key,
                 H h, bool *found)
{
    *found = true;
    if (const IntKey *k = findKey(ints, key))
        return readInt(*k, h);
    if (const FlagKey *k = findKey(flags, key))
        return readFlag(*k, h);
    if (const TextKey *k = findKey(texts, key))
        return readText(*k, h);
    *found = false;
    return QVariant();
}

template <size_t NI, size_t NF, size_t NT>
bool writeKey(StructureElementNode *node, const IntKey (&ints)[NI], const FlagKey (&flags)[NF],
              const TextKey (&texts)[NT], const QString &key, const QVariant &value)
{
    const H h = node->elementHandle();
    if (const IntKey *k = findKey(ints, key)) {
        aroundExtras(node, k->extras, [&] {
            node->announcedChange(k->key, [&] {
                RC rc = k->setter(h, value.toInt());
                if (rc != RC_SUCCESS)
                    TRACE_RC(rc);
            });
        });
        return true;
    }
    if (const FlagKey *k = findKey(flags, key)) {
        aroundExtras(node, k->extras, [&] {
            node->announcedChange(k->key, [&] {
                RC rc = k->setter(h, value.toBool() ? TRUE : FALSE);
                if (rc != RC_SUCCESS)
                    TRACE_RC(rc);
            });
        });
        return true;
    }
    if (const TextKey *k = findKey(texts, key)) {
        // A null text clears; the core keeps a copy of any other.
        const QString text = value.toString();
        Ref<HSTRING> hText;
        if (!value.isNull() && !(hText = StringBridge::stringHandle(text)))
            return true;
        node->announcedChange(k->key, [&] {
            RC rc = k->setter(h, hText.get());
            if (rc != RC_SUCCESS)
                TRACE_RC(rc);
        });
        return true;
    }
    return false;
}

// The names of candidate elements from a core query that fills an array.
QList<H> elementArray(RC (*query)(H, GROWARRAY *), H h)
{
    QList<H> list;
    GROWARRAY array;
    GrowArrayInit(&array, sizeof(H), 0, nullptr);
    RC rc = query(h, &array);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    else {
        for (int32_t i = 0; i < array.cUsedEntries; ++i)
            list << *static_cast<H *>(GrowArrayEntry(&array, i));
    }
    GrowArrayClear(&array, FALSE);
    return list;
}

// ---- Number --------------------------------------------------------------------

const IntKey kNumberInts[] = {
    {"numberType", &queryInt<NUMBER_TYPE, StructureElementNumberQueryType>,
     &setInt<NUMBER_TYPE, StructureElementNumberSetType>, NUMBER_INTEGER,
     {"isFloat", "displayTypeEnabled", "length", "lengthUnit", nullptr}},
    {"endian", &queryInt<ENDIAN_TYPE, StructureElementNumberQueryEndianess>,
     &setInt<ENDIAN_TYPE, StructureElementNumberSetEndianess>, 0, {nullptr}},
    {"signedType", &queryInt<SIGNED_TYPE, StructureElementNumberQuerySigned>,
     &setInt<SIGNED_TYPE, StructureElementNumberSetSigned>, 0, {nullptr}},
    {"displayType", &queryInt<NUMBER_DISPLAY_TYPE, StructureElementNumberQueryDisplay>,
     &setInt<NUMBER_DISPLAY_TYPE, StructureElementNumberSetDisplay>, NUMBER_DISPLAY_DECIMAL, {"fixedValues", nullptr}},
};

const FlagKey kNumberFlags[] = {
    {"numberTypeInherited", &StructureElementNumberQueryTypeInherited, &StructureElementNumberSetTypeInherited,
     {"numberType", nullptr}},
    {"endianInherited", &StructureElementNumberQueryEndianessInherited, &StructureElementNumberSetEndianessInherited,
     {"endian", nullptr}},
    {"signedTypeInherited", &StructureElementNumberQuerySignedInherited, &StructureElementNumberSetSignedInherited,
     {"signedType", nullptr}},
    {"displayTypeInherited", &StructureElementNumberQueryDisplayInherited,
     &StructureElementNumberSetDisplayInherited, {"displayType", "fixedValues", nullptr}},
    {"minValueInherited", &StructureElementQueryMinValueInherited, &StructureElementSetMinValueInherited, {nullptr}},
    {"maxValueInherited", &StructureElementQueryMaxValueInherited, &StructureElementSetMaxValueInherited, {nullptr}},
};

const TextKey kNoTexts[] = {{"", nullptr, nullptr}};

// ---- String --------------------------------------------------------------------

const IntKey kStringInts[] = {
    {"stringType", &queryInt<STRING_TYPE, StructureElementStringQueryType>,
     &setInt<STRING_TYPE, StructureElementStringSetType>, 1, {"delimiterEnabled", "lengthEnabled", nullptr}},
};

const FlagKey kStringFlags[] = {
    {"stringTypeInherited", &StructureElementStringQueryTypeInherited, &StructureElementStringSetTypeInherited,
     {nullptr}},
    {"delimiterInherited", &StructureElementStringQueryDelimiterInherited,
     &StructureElementStringSetDelimiterInherited, {"delimiter", nullptr}},
    {"encodingInherited", &StructureElementStringQueryEncodingInherited, &StructureElementStringSetEncodingInherited,
     {nullptr}},
};

// ---- Offset --------------------------------------------------------------------

const IntKey kOffsetInts[] = {
    {"endian", &queryInt<ENDIAN_TYPE, StructureElementOffsetQueryEndianess>,
     &setInt<ENDIAN_TYPE, StructureElementOffsetSetEndianess>, 0, {nullptr}},
};

const FlagKey kOffsetFlags[] = {
    {"followNullReference", &StructureElementOffsetQueryFollowNullReference,
     &StructureElementOffsetSetFollowNullReference, {nullptr}},
    {"endianInherited", &StructureElementOffsetQueryEndianessInherited, &StructureElementOffsetSetEndianessInherited,
     {nullptr}},
    {"additionalOffsetInherited", &StructureElementOffsetQueryAdditionalOffsetInherited,
     &StructureElementOffsetSetAdditionalOffsetInherited, {nullptr}},
    {"displayTypeInherited", &StructureElementOffsetQueryDisplayInherited,
     &StructureElementOffsetSetDisplayInherited, {"displayType", "additionalOffset", nullptr}},
};

const TextKey kOffsetTexts[] = {
    {"referencedStructure", &StructureElementOffsetQueryReferencedName, &StructureElementOffsetSetReferencedName},
};

// ---- Grammar reference, structure reference, script ---------------------------------

const IntKey kNoInts[] = {{"", nullptr, nullptr, 0, {nullptr}}};
const FlagKey kNoFlags[] = {{"", nullptr, nullptr, {nullptr}}};

const TextKey kGrammarRefTexts[] = {
    {"referencedFileName", &StructureElementGrammarRefQueryFileName, &StructureElementGrammarRefSetFileName},
    {"referencedUTI", &StructureElementGrammarRefQueryUTI, &StructureElementGrammarRefSetUTI},
    {"referencedFileExtension", &StructureElementGrammarRefQueryFileExtension,
     &StructureElementGrammarRefSetFileExtension},
};

const TextKey kStructureRefTexts[] = {
    {"referencedStructure", &StructureElementStructureRefQueryName, &StructureElementStructureRefSetName},
};

const IntKey kScriptInts[] = {
    {"scriptEngine", &queryInt<SCRIPT_LANGUAGE, StructureElementScriptQueryLanguage>,
     &setInt<SCRIPT_LANGUAGE, StructureElementScriptSetLanguage>, 0, {nullptr}},
};

template <size_t NI, size_t NF, size_t NT>
QStringList keysOf(const IntKey (&ints)[NI], const FlagKey (&flags)[NF], const TextKey (&texts)[NT],
                   QStringList computed)
{
    QStringList list;
    for (const IntKey &k : ints)
        if (*k.key != 0)
            list << QString::fromLatin1(k.key);
    for (const FlagKey &k : flags)
        if (*k.key != 0)
            list << QString::fromLatin1(k.key);
    for (const TextKey &k : texts)
        if (*k.key != 0)
            list << QString::fromLatin1(k.key);
    return list + computed;
}

// The empty key of the placeholder rows matches no key the node is asked
// for (an empty key is never looked up).
bool isRealKey(const QString &key) { return !key.isEmpty(); }

} // namespace

// ---- Factories -------------------------------------------------------------------

StructureElementNode *newElementNodeOfType(int type, HSTRUCTUREELEMENT hElement)
{
    switch (type) {
    case ELEMENT_BINARY:
        return new StructureElementBinaryNode(hElement);
    case ELEMENT_CUSTOM:
        return new StructureElementCustomNode(hElement);
    case ELEMENT_GRAMMAR_REF:
        return new StructureElementGrammarRefNode(hElement);
    case ELEMENT_NUMBER:
        return new StructureElementNumberNode(hElement);
    case ELEMENT_STRING:
        return new StructureElementStringNode(hElement);
    case ELEMENT_OFFSET:
        return new StructureElementOffsetNode(hElement);
    case ELEMENT_SCRIPT:
        return new StructureElementScriptNode(hElement);
    case ELEMENT_STRUCTURE:
        // An embedded structure is reached through its structure node.
        return nullptr;
    case ELEMENT_STRUCTURE_REF:
        return new StructureElementStructureRefNode(hElement);
    default:
        return new StructureElementNode(hElement);
    }
}

StructureElementNode *createElementNode(int type, const QString &name)
{
    if (type == ELEMENT_STRUCTURE)
        return nullptr;
    const Ref<HSTRING> hName = StringBridge::stringHandle(name);
    if (!hName)
        return nullptr;
    Ref<HSTRUCTUREELEMENT> hElement;
    RC rc = StructureElementCreate(hElement.out(), static_cast<ELEMENT_TYPE>(type), hName.get(), TRUE);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // The node takes its own reference; the creation reference goes here.
    StructureElementNode *node = newElementNodeOfType(type, hElement.get());
    if (node != nullptr && !node->attachedToCore()) {
        node->deleteLater();
        return nullptr;
    }
    return node;
}

QString StructureElementBinaryNode::displayValue() const { return tr("Binary"); }
QString StructureElementCustomNode::displayValue() const { return tr("Custom"); }
QString StructureElementGrammarRefNode::displayValue() const { return tr("Grammar Reference"); }
QString StructureElementNumberNode::displayValue() const { return tr("Number"); }
QString StructureElementStringNode::displayValue() const { return tr("String"); }
QString StructureElementOffsetNode::displayValue() const { return tr("Offset"); }
QString StructureElementScriptNode::displayValue() const { return tr("Script"); }
QString StructureElementStructureRefNode::displayValue() const { return tr("Structure Reference"); }

// ---- Number --------------------------------------------------------------------------

QStringList StructureElementNumberNode::kindKeys()
{
    return keysOf(kNumberInts, kNumberFlags, kNoTexts,
                  {QStringLiteral("isFloat"), QStringLiteral("displayTypeEnabled"), QStringLiteral("lengthValues"),
                   QStringLiteral("length"), QStringLiteral("minValue"), QStringLiteral("maxValue"),
                   QStringLiteral("masks")});
}

QVariant StructureElementNumberNode::value(const QString &key) const
{
    bool found = false;
    if (isRealKey(key)) {
        const QVariant v = readKey(kNumberInts, kNumberFlags, kNoTexts, key, m_element.get(), &found);
        if (found)
            return v;
    }
    if (key == QLatin1String("isFloat"))
        return isFloat();
    if (key == QLatin1String("displayTypeEnabled"))
        return displayTypeEnabled();
    if (key == QLatin1String("lengthValues"))
        return lengthValues();
    if (key == QLatin1String("minValue"))
        return minValue();
    if (key == QLatin1String("maxValue"))
        return maxValue();
    if (key == QLatin1String("masks") || key == QLatin1String("countOfMasks"))
        return countOfMasks();
    return StructureElementNode::value(key);
}

void StructureElementNumberNode::setValue(const QString &key, const QVariant &value)
{
    if (isRealKey(key) && writeKey(this, kNumberInts, kNumberFlags, kNoTexts, key, value))
        return;
    if (key == QLatin1String("length"))
        setNumberLength(value);
    else if (key == QLatin1String("minValue"))
        setMinValue(value);
    else if (key == QLatin1String("maxValue"))
        setMaxValue(value);
    else
        StructureElementNode::setValue(key, value);
}

int StructureElementNumberNode::numberType() const { return value(QStringLiteral("numberType")).toInt(); }
bool StructureElementNumberNode::isFloat() const { return numberType() == NUMBER_FLOAT; }
int StructureElementNumberNode::displayType() const { return value(QStringLiteral("displayType")).toInt(); }

bool StructureElementNumberNode::displayTypeEnabled() const
{
    return !isFloat() && !value(QStringLiteral("displayTypeInherited")).toBool();
}

QStringList StructureElementNumberNode::lengthValues() const
{
    const bool bits = lengthUnit() == LENGTH_UNIT_BITS;
    if (numberType() == NUMBER_INTEGER) {
        if (bits)
            return {QStringLiteral("8"), QStringLiteral("16"), QStringLiteral("24"), QStringLiteral("32"),
                    QStringLiteral("64")};
        return {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("8")};
    }
    if (bits)
        return {QStringLiteral("32"), QStringLiteral("64")};
    return {QStringLiteral("4"), QStringLiteral("8")};
}

void StructureElementNumberNode::setNumberLength(const QVariant &length)
{
    const LENGTH_UNIT unit = static_cast<LENGTH_UNIT>(lengthUnit());
    RC rc;
    if (isNumberVariant(length)) {
        rc = StructureElementNumberSetLength(m_element.get(), length.toLongLong(), nullptr, unit);
    } else {
        const QString text = length.toString();
        if (!checkExpression(text)) {
            Prompts::current().beep();
            return;
        }
        const Ref<HSTRING> hText = StringBridge::stringHandle(text);
        if (!hText)
            return;
        rc = StructureElementNumberSetLength(m_element.get(), 0, hText.get(), unit);
    }
    if (rc != RC_SUCCESS) {
        // The core refuses a length its number type cannot have.
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

QString StructureElementNumberNode::limit(bool max) const
{
    HVALUE hValue = nullptr;
    RC rc = max ? StructureElementQueryMaxValue(m_element.get(), &hValue)
                : StructureElementQueryMinValue(m_element.get(), &hValue);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    if (hValue == nullptr) {
        if (!max)
            TRACE_INFO("No min value");
        return QString();
    }
    FixedValue *value = FixedValue::forHandle(hValue, m_element.get());
    return value != nullptr ? value->valueText() : QString();
}

QString StructureElementNumberNode::minValue() const { return limit(false); }
QString StructureElementNumberNode::maxValue() const { return limit(true); }

void StructureElementNumberNode::setLimit(bool max, const QVariant &text)
{
    auto set = max ? &StructureElementSetMaxValue : &StructureElementSetMinValue;
    RC rc;
    if (text.isNull() || (text.typeId() == QMetaType::QString && text.toString().isNull())) {
        // The element lets its own value go: its wrapper first, which holds it.
        if (!value(QLatin1String(max ? "maxValueInherited" : "minValueInherited")).toBool()) {
            HVALUE hOld = nullptr;
            if ((max ? StructureElementQueryMaxValue(m_element.get(), &hOld)
                     : StructureElementQueryMinValue(m_element.get(), &hOld)) == RC_SUCCESS)
                detachValueWrapper(hOld);
        }
        rc = set(m_element.get(), nullptr);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        return;
    }
    VALUE_TYPE type = VALUE_TYPE_NONE;
    rc = StructureElementQueryValueType(m_element.get(), &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    HVALUE hValue = nullptr;
    rc = max ? StructureElementQueryMaxValue(m_element.get(), &hValue)
             : StructureElementQueryMinValue(m_element.get(), &hValue);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    if (hValue != nullptr) {
        if (FixedValue *value = FixedValue::forHandle(hValue, m_element.get()))
            value->setValueWithType(text, type);
        return;
    }
    // No value yet: a new one is filled first and handed to the element only
    // when the text was taken, so refused text leaves no empty value behind.
    Ref<HVALUE> hNew;
    rc = ValueCreate(hNew.out());
    if (rc == RC_SUCCESS && type == VALUE_TYPE_UNSIGNED)
        rc = ValueSetNumberUnsigned(hNew.get(), 0);
    else if (rc == RC_SUCCESS && type == VALUE_TYPE_SIGNED)
        rc = ValueSetNumberSigned(hNew.get(), 0);
    else if (rc == RC_SUCCESS && type == VALUE_TYPE_FLOAT)
        rc = ValueSetNumberFloat(hNew.get(), 0);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    FixedValue *value = FixedValue::forHandle(hNew.get(), m_element.get());
    const bool stored = value != nullptr && value->setValueWithType(text, type);
    if (!stored) {
        rc = ValueSetWrapper(hNew.get(), nullptr, nullptr);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        return;
    }
    // The element takes the reference over, also when it fails.
    rc = set(m_element.get(), hNew.release());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void StructureElementNumberNode::setMinValue(const QVariant &text) { setLimit(false, text); }
void StructureElementNumberNode::setMaxValue(const QVariant &text) { setLimit(true, text); }

int StructureElementNumberNode::countOfMasks() const
{
    int count = 0;
    RC rc = StructureElementNumberQueryMaskCount(m_element.get(), &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return count;
}

BitMask *StructureElementNumberNode::objectInMasksAtIndex(int index) const
{
    HMASK hMask = nullptr;
    RC rc = StructureElementNumberQueryMaskByIndex(m_element.get(), index, &hMask);
    if (rc != RC_SUCCESS || hMask == nullptr) {
        TRACE_FATAL("No mask at index '%d'", index);
        return nullptr;
    }
    return BitMask::forHandle(hMask, m_element.get());
}

bool StructureElementNumberNode::addBitMask(BitMask *mask)
{
    if (mask == nullptr)
        return false;
    RC rc = StructureElementNumberAddMask(m_element.get(), mask->maskHandle());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

bool StructureElementNumberNode::replaceBitMask(BitMask *oldMask, BitMask *newMask)
{
    if (oldMask == nullptr || newMask == nullptr)
        return false;
    RC rc = StructureElementNumberReplaceMask(m_element.get(), oldMask->maskHandle(), newMask->maskHandle());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

void StructureElementNumberNode::removeMaskAtIndex(int index)
{
    HMASK hMask = nullptr;
    if (StructureElementNumberQueryMaskByIndex(m_element.get(), index, &hMask) == RC_SUCCESS)
        detachMaskValueWrappers(hMask);
    RC rc = StructureElementNumberRemoveMask(m_element.get(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// ---- String --------------------------------------------------------------------------

QStringList StructureElementStringNode::kindKeys()
{
    return keysOf(kStringInts, kStringFlags, kNoTexts,
                  {QStringLiteral("hasFixedLength"), QStringLiteral("delimiterEnabled"), QStringLiteral("lengthEnabled"),
                   QStringLiteral("length"), QStringLiteral("delimiter"), QStringLiteral("encoding")});
}

QVariant StructureElementStringNode::value(const QString &key) const
{
    bool found = false;
    if (isRealKey(key)) {
        const QVariant v = readKey(kStringInts, kStringFlags, kNoTexts, key, m_element.get(), &found);
        if (found)
            return v;
    }
    if (key == QLatin1String("hasFixedLength"))
        return stringType() == 1;
    if (key == QLatin1String("delimiterEnabled"))
        return stringType() == 4 && !value(QStringLiteral("delimiterInherited")).toBool();
    if (key == QLatin1String("length"))
        return stringLength();
    if (key == QLatin1String("delimiter"))
        return delimiter();
    if (key == QLatin1String("encoding"))
        return encoding();
    return StructureElementNode::value(key);
}

void StructureElementStringNode::setValue(const QString &key, const QVariant &value)
{
    if (isRealKey(key) && writeKey(this, kStringInts, kStringFlags, kNoTexts, key, value))
        return;
    if (key == QLatin1String("length"))
        setStringLength(value.toString());
    else if (key == QLatin1String("delimiter"))
        setDelimiter(value.toString());
    else if (key == QLatin1String("encoding"))
        setEncoding(value.toString());
    else
        StructureElementNode::setValue(key, value);
}

int StructureElementStringNode::stringType() const { return value(QStringLiteral("stringType")).toInt(); }

bool StructureElementStringNode::lengthEnabled() const
{
    const int type = stringType();
    return !lengthInherited() && (type == 1 || type == 3);
}

QString StructureElementStringNode::stringLength() const
{
    INT64 length = 0;
    HSTRING hExpression = nullptr;
    RC rc = StructureElementStringQueryLength(m_element.get(), &length, &hExpression, nullptr);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return numberOrExpression(length, hExpression);
}

void StructureElementStringNode::setStringLength(const QString &text)
{
    const Ref<HSTRING> hText = StringBridge::stringHandle(text);
    if (!hText)
        return;
    RC rc = StructureElementStringSetLength(m_element.get(), 0, hText.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QString StructureElementStringNode::delimiter() const
{
    const BYTEBUFFER *pDelimiter = nullptr;
    RC rc = StructureElementStringQueryDelimiter(m_element.get(), &pDelimiter);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    if (pDelimiter == nullptr)
        return QString();
    return HexText::hexFromBytes(reinterpret_cast<const char *>(pDelimiter->pEntries),
                                 qsizetype(pDelimiter->cUsedEntries));
}

void StructureElementStringNode::setDelimiter(const QString &hex)
{
    const QByteArray bytes = HexText::dataFromHex(hex);
    if (bytes.isEmpty())
        return;
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    if (ByteBufferEnsure(&buffer, UINT64(bytes.size())) != RC_SUCCESS) {
        TRACE_RC(RC_OUT_OF_MEMORY);
        return;
    }
    memcpy(buffer.pEntries, bytes.constData(), size_t(bytes.size()));
    buffer.cUsedEntries = UINT64(bytes.size());
    announcedChange("delimiter", [&] {
        RC rc = StructureElementStringSetDelimiter(m_element.get(), &buffer);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
    ByteBufferClear(&buffer);
}

QString StructureElementStringNode::encoding() const
{
    ENCODING encoding = nullptr;
    RC rc = StructureElementStringQueryEncoding(m_element.get(), &encoding);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return encoding != nullptr ? QString::fromLatin1(encoding) : QString();
}

void StructureElementStringNode::setEncoding(const QString &name)
{
    if (!isKnownCodepage(name)) {
        Prompts::current().beep();
        return;
    }
    const QByteArray ascii = name.toLatin1();
    RC rc = StructureElementStringSetEncoding(m_element.get(), ascii.constData());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

// ---- Structure reference -------------------------------------------------------------

QStringList StructureElementStructureRefNode::kindKeys()
{
    return keysOf(kNoInts, kNoFlags, kStructureRefTexts, {});
}

QVariant StructureElementStructureRefNode::value(const QString &key) const
{
    bool found = false;
    if (isRealKey(key)) {
        const QVariant v = readKey(kNoInts, kNoFlags, kStructureRefTexts, key, m_element.get(), &found);
        if (found)
            return v;
    }
    return StructureElementNode::value(key);
}

void StructureElementStructureRefNode::setValue(const QString &key, const QVariant &value)
{
    if (!isRealKey(key) || !writeKey(this, kNoInts, kNoFlags, kStructureRefTexts, key, value))
        StructureElementNode::setValue(key, value);
}

// ---- Offset ----------------------------------------------------------------------------

QStringList StructureElementOffsetNode::kindKeys()
{
    return keysOf(kOffsetInts, kOffsetFlags, kOffsetTexts,
                  {QStringLiteral("displayType"), QStringLiteral("additionalOffset"),
                   QStringLiteral("relativeToNodeIndex"), QStringLiteral("potentialRelativeToNodes"),
                   QStringLiteral("referencedSizeNodeIndex"), QStringLiteral("potentialReferencedSizeNodes")});
}

QVariant StructureElementOffsetNode::value(const QString &key) const
{
    bool found = false;
    if (isRealKey(key)) {
        const QVariant v = readKey(kOffsetInts, kOffsetFlags, kOffsetTexts, key, m_element.get(), &found);
        if (found)
            return v;
    }
    if (key == QLatin1String("displayType"))
        return displayType();
    if (key == QLatin1String("additionalOffset"))
        return additionalOffset();
    if (key == QLatin1String("relativeToNodeIndex"))
        return relativeToNodeIndex();
    if (key == QLatin1String("potentialRelativeToNodes"))
        return potentialRelativeToNodes();
    if (key == QLatin1String("referencedSizeNodeIndex"))
        return referencedSizeNodeIndex();
    if (key == QLatin1String("potentialReferencedSizeNodes"))
        return potentialReferencedSizeNodes();
    return StructureElementNode::value(key);
}

void StructureElementOffsetNode::setValue(const QString &key, const QVariant &value)
{
    if (isRealKey(key) && writeKey(this, kOffsetInts, kOffsetFlags, kOffsetTexts, key, value))
        return;
    if (key == QLatin1String("displayType"))
        setDisplayType(value.toInt());
    else if (key == QLatin1String("additionalOffset"))
        setAdditionalOffset(value);
    else if (key == QLatin1String("relativeToNodeIndex"))
        setRelativeToNodeIndex(value.toInt());
    else if (key == QLatin1String("referencedSizeNodeIndex"))
        setReferencedSizeNodeIndex(value.toInt());
    else
        StructureElementNode::setValue(key, value);
}

int StructureElementOffsetNode::displayType() const
{
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    RC rc = StructureElementOffsetQueryDisplay(m_element.get(), &display);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return display == NUMBER_DISPLAY_NONE ? NUMBER_DISPLAY_DECIMAL : display;
}

void StructureElementOffsetNode::setDisplayType(int display)
{
    announce(true, "additionalOffset");
    RC rc = StructureElementOffsetSetDisplay(m_element.get(), static_cast<NUMBER_DISPLAY_TYPE>(display));
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    announce(false, "additionalOffset");
}

QString StructureElementOffsetNode::additionalOffset() const
{
    INT64 number = 0;
    HSTRING hExpression = nullptr;
    RC rc = StructureElementOffsetQueryAdditionalOffset(m_element.get(), &number, &hExpression, nullptr);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    if (hExpression != nullptr)
        return StringBridge::stringFromHandle(hExpression);
    switch (displayType()) {
    case NUMBER_DISPLAY_HEX:
        return QStringLiteral("0x") + QString::number(static_cast<qulonglong>(number), 16).toUpper();
    case NUMBER_DISPLAY_OCTAL:
        return QStringLiteral("\\0") + QString::number(static_cast<qulonglong>(number), 8);
    default:
        return QString::number(static_cast<qlonglong>(number));
    }
}

void StructureElementOffsetNode::setAdditionalOffset(const QVariant &value)
{
    INT64 number = 0;
    Ref<HSTRING> hText;
    if (isNumberVariant(value)) {
        number = value.toLongLong();
    } else if (value.typeId() == QMetaType::QString) {
        hText = StringBridge::stringHandle(value.toString());
        if (!hText)
            return;
    }
    announcedChange("additionalOffset", [&] {
        RC rc = StructureElementOffsetSetAdditionalOffset(m_element.get(), number, hText.get(), LENGTH_UNIT_BYTES);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
}

QList<HSTRUCTUREELEMENT> StructureElementOffsetNode::candidates(bool size) const
{
    return elementArray(size ? &StructureElementOffsetQueryPotentialReferencedSizeElements
                             : &StructureElementOffsetQueryPotentialRelativeToElements,
                        m_element.get());
}

namespace {

QStringList candidateNames(const QString &first, const QList<HSTRUCTUREELEMENT> &candidates)
{
    QStringList names{first};
    for (HSTRUCTUREELEMENT h : candidates) {
        HSTRING hName = nullptr;
        if (StructureElementQueryName(h, &hName) == RC_SUCCESS && hName != nullptr)
            names << StringBridge::stringFromHandle(hName);
    }
    return names;
}

} // namespace

QStringList StructureElementOffsetNode::potentialRelativeToNodes() const
{
    return candidateNames(tr("File Start"), candidates(false));
}

QStringList StructureElementOffsetNode::potentialReferencedSizeNodes() const
{
    return candidateNames(tr("Size inside referenced structure"), candidates(true));
}

int StructureElementOffsetNode::candidateIndex(bool size) const
{
    HSTRUCTUREELEMENT hChosen = nullptr;
    RC rc = size ? StructureElementOffsetQueryReferencedSizeElement(m_element.get(), &hChosen)
                 : StructureElementOffsetQueryRelativeToElement(m_element.get(), &hChosen);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    if (hChosen == nullptr)
        return 0;
    const qsizetype at = candidates(size).indexOf(hChosen);
    return at < 0 ? 0 : int(at) + 1;
}

void StructureElementOffsetNode::setCandidateIndex(bool size, int index)
{
    HSTRUCTUREELEMENT hChosen = nullptr;
    if (index != 0) {
        const QList<HSTRUCTUREELEMENT> list = candidates(size);
        if (index < 1 || index - 1 >= list.size())
            return;
        hChosen = list.at(index - 1);
    }
    announcedChange(size ? "referencedSizeNodeIndex" : "relativeToNodeIndex", [&] {
        RC rc = size ? StructureElementOffsetSetReferencedSizeElement(m_element.get(), hChosen)
                     : StructureElementOffsetSetRelativeToElement(m_element.get(), hChosen);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
}

int StructureElementOffsetNode::relativeToNodeIndex() const { return candidateIndex(false); }
void StructureElementOffsetNode::setRelativeToNodeIndex(int index) { setCandidateIndex(false, index); }
int StructureElementOffsetNode::referencedSizeNodeIndex() const { return candidateIndex(true); }
void StructureElementOffsetNode::setReferencedSizeNodeIndex(int index) { setCandidateIndex(true, index); }

// ---- Grammar reference ------------------------------------------------------------------

QStringList StructureElementGrammarRefNode::kindKeys()
{
    return keysOf(kNoInts, kNoFlags, kGrammarRefTexts, {});
}

QVariant StructureElementGrammarRefNode::value(const QString &key) const
{
    bool found = false;
    if (isRealKey(key)) {
        const QVariant v = readKey(kNoInts, kNoFlags, kGrammarRefTexts, key, m_element.get(), &found);
        if (found)
            return v;
    }
    return StructureElementNode::value(key);
}

void StructureElementGrammarRefNode::setValue(const QString &key, const QVariant &value)
{
    if (!isRealKey(key) || !writeKey(this, kNoInts, kNoFlags, kGrammarRefTexts, key, value))
        StructureElementNode::setValue(key, value);
}

// ---- Script ----------------------------------------------------------------------------------

QStringList StructureElementScriptNode::kindKeys()
{
    return keysOf(kScriptInts, kNoFlags, kNoTexts, {QStringLiteral("script")});
}

QVariant StructureElementScriptNode::value(const QString &key) const
{
    bool found = false;
    if (isRealKey(key)) {
        const QVariant v = readKey(kScriptInts, kNoFlags, kNoTexts, key, m_element.get(), &found);
        if (found)
            return v;
    }
    if (key == QLatin1String("script"))
        return script();
    return StructureElementNode::value(key);
}

void StructureElementScriptNode::setValue(const QString &key, const QVariant &value)
{
    if (isRealKey(key) && writeKey(this, kScriptInts, kNoFlags, kNoTexts, key, value))
        return;
    if (key == QLatin1String("script")) {
        if (!value.isNull())
            setScript(value.toString());
        return;
    }
    StructureElementNode::setValue(key, value);
}

QString StructureElementScriptNode::script() const
{
    HSTRING hSource = nullptr;
    RC rc = StructureElementScriptQuerySource(m_element.get(), &hSource);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return hSource != nullptr ? StringBridge::stringFromHandle(hSource) : QString();
}

void StructureElementScriptNode::setScript(const QString &source)
{
    if (source.isNull())
        return;
    const Ref<HSTRING> hSource = StringBridge::stringHandle(source);
    if (!hSource)
        return;
    RC rc = RC_SUCCESS;
    announcedChange("script", [&] {
        rc = StructureElementScriptSetSource(m_element.get(), hSource.get());
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
    if (rc != RC_SUCCESS)
        return;
    // The check compiles the text once; what the engine says about it goes
    // to the grammar's log.  The source stays stored either way.
    HLOGSRC hLogSrc = nullptr;
    HSTRINGFACTORY hFactory = nullptr;
    HGRAMMAR hGrammar = nullptr;
    if (StructureElementQueryGrammar(m_element.get(), &hGrammar) == RC_SUCCESS && hGrammar != nullptr) {
        if ((rc = GrammarQueryLogSrc(hGrammar, &hLogSrc)) != RC_SUCCESS)
            TRACE_RC(rc);
        if ((rc = GrammarQueryStringFactory(hGrammar, &hFactory)) != RC_SUCCESS)
            TRACE_RC(rc);
    }
    Ref<HSCRIPTENGINE> engine;
    const auto language = static_cast<SCRIPT_LANGUAGE>(value(QStringLiteral("scriptEngine")).toInt());
    rc = ScriptEngineCreate(engine.out(), language, hLogSrc, hFactory);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    rc = ScriptEngineLoad(engine.get(), hSource.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// ---- Custom ----------------------------------------------------------------------------------

QStringList StructureElementCustomNode::kindKeys() { return {QStringLiteral("scriptName")}; }

QVariant StructureElementCustomNode::value(const QString &key) const
{
    if (key == QLatin1String("scriptName"))
        return scriptName();
    return StructureElementNode::value(key);
}

QString StructureElementCustomNode::scriptName() const
{
    HSCRIPT hScript = nullptr;
    RC rc = StructureElementCustomQueryScript(m_element.get(), &hScript);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    if (hScript == nullptr)
        return QString();
    HSTRING hName = nullptr;
    rc = ScriptQueryName(hScript, &hName);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return hName != nullptr ? StringBridge::stringFromHandle(hName) : QString();
}

} // namespace vx::grammar
