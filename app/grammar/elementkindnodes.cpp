/*
 * Gives the kinds of structure element their node classes: the factories choose the class by core
 * type, and the accessors read and write the element through m_element. A property access enters
 * get() or set(), looks in the kind's table and lands in a direct core call or in one of the
 * accessors; what the table lacks goes to StructureElementNode. The accessors query the core
 * afresh, so the element holds the state and not the node. Several writes wrap their core call in
 * announcedChange() so that observers hear of the property they alter.
 */
#include "elementkindnodes.h"

#include "maskvalues.h"
#include "nodetext.h"
#include "proptable.h"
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

} // namespace

// ---- Factories -------------------------------------------------------------------

StructureElementNode *newElementNodeOfType(int type, HSTRUCTUREELEMENT hElement)
{
    // Callers must be ready for nullptr with ELEMENT_STRUCTURE. A type with no case of its own
    // still gets a plain StructureElementNode, so such an element keeps the shared properties.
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
    // Refused before anything is created, because newElementNodeOfType() has no node for this type
    // and the core element would be made for nothing.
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
    // A node that failed to attach is handed to deleteLater() instead of the caller, who thus gets
    // either an attached node or nullptr. hElement drops the creation reference on this path too.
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

int StructureElementNumberNode::numberType() const { return get(Prop::NumberType).toInt(); }
bool StructureElementNumberNode::isFloat() const { return numberType() == NUMBER_FLOAT; }
int StructureElementNumberNode::displayType() const { return get(Prop::DisplayType).toInt(); }

bool StructureElementNumberNode::displayTypeEnabled() const
{
    return !isFloat() && !get(Prop::DisplayTypeInherited).toBool();
}

QStringList StructureElementNumberNode::lengthValues() const
{
    // The lists offer the same widths in either unit, 24 bits being 3 bytes. A type other than
    // NUMBER_INTEGER gets the shorter list of 32 and 64 bits, or 4 and 8 bytes.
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
    // A numeric variant goes to the core as a number with no expression; anything else goes as
    // expression text with the number 0. The text "4" therefore arrives as an expression and the
    // number 4 as a plain length, both in the element's present unit. Text that fails
    // checkExpression() does not reach the core, so the old length stays.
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
    // Shared by both limits. A null QString stands for a failed query as well as for no limit;
    // setLimit() takes a null text as a request to clear, so an absent limit that is read here and
    // written back stays absent.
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
    FixedValue *value = FixedValue::forHandle(hValue, m_element.get(), attachedToCore());
    return value != nullptr ? value->valueText() : QString();
}

QString StructureElementNumberNode::minValue() const { return limit(false); }
QString StructureElementNumberNode::maxValue() const { return limit(true); }

void StructureElementNumberNode::setLimit(bool max, const QVariant &text)
{
    auto set = max ? &StructureElementSetMaxValue : &StructureElementSetMinValue;
    RC rc;
    // The null QString is tested apart because QVariant::isNull() in Qt 6 is false for a variant
    // that holds one. An empty but non-null string is no request to clear and goes on to be read
    // as a value.
    if (text.isNull() || (text.typeId() == QMetaType::QString && text.toString().isNull())) {
        // The element lets its own value go: its wrapper first, which holds it.
        if (!get(max ? Prop::MaxValueInherited : Prop::MinValueInherited).toBool()) {
            // The inherited flag guards this step: with it set, the query may return a value that
            // is not the element's own and whose wrapper must stay. If the query fails, the
            // detaching is skipped and the limit is still cleared below.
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
    // The element's value type decides how the text is read, so both branches below need it first;
    // if it cannot be had, nothing is written.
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
        if (FixedValue *value = FixedValue::forHandle(hValue, m_element.get(), attachedToCore()))
            value->setValueWithType(text, type);
        return;
    }
    // No value yet: a new one is filled first and handed to the element only
    // when the text was taken, so refused text leaves no empty value behind.
    Ref<HVALUE> hNew;
    // The new value gets a zero of the element's type, so that it is already typed when
    // setValueWithType() fills it; for other types it stays as created. Each step runs only while
    // rc is RC_SUCCESS, so the one check after the chain covers both creation and typing.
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
    FixedValue *value = FixedValue::forHandle(hNew.get(), m_element.get(), attachedToCore());
    const bool stored = value != nullptr && value->setValueWithType(text, type);
    if (!stored) {
        // hNew drops its reference when this scope ends, so the wrapper is unlinked first;
        // otherwise the value would go away with a wrapper still registered on it.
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
    // This is also what Prop::Masks yields, a number and not a list; the masks themselves are
    // fetched by index through objectInMasksAtIndex(). A failed query reads as no masks.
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
    return BitMask::forHandle(hMask, m_element.get(), attachedToCore());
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
    // Wrappers of the values under the mask are detached while hMask is still valid, because the
    // removal below may destroy it. If the lookup fails, the removal is tried all the same, and
    // its result code is the one traced.
    if (StructureElementNumberQueryMaskByIndex(m_element.get(), index, &hMask) == RC_SUCCESS)
        detachMaskValueWrappers(hMask);
    RC rc = StructureElementNumberRemoveMask(m_element.get(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// ---- String --------------------------------------------------------------------------

int StructureElementStringNode::stringType() const { return get(Prop::StringType).toInt(); }

bool StructureElementStringNode::lengthEnabled() const
{
    // Types 1 and 3 take a length that can be set; type 1 is also the one behind
    // Prop::HasFixedLength, and type 4 the one that enables the delimiter. An inherited length
    // stays locked whatever the type.
    const int type = stringType();
    return !get(Prop::LengthInherited).toBool() && (type == 1 || type == 3);
}

QString StructureElementStringNode::stringLength() const
{
    // The core answers with a number and an expression handle, and numberOrExpression() makes one
    // text of the pair. Handles from a query are used without being released, here and in the
    // other readers, while created ones are held in a Ref.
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
    // The text goes in as an expression with the number 0, so even a plain 16 takes the expression
    // argument. Without a string handle the old length stays in place.
    const Ref<HSTRING> hText = StringBridge::stringHandle(text);
    if (!hText)
        return;
    RC rc = StructureElementStringSetLength(m_element.get(), 0, hText.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QString StructureElementStringNode::delimiter() const
{
    // The pointer leads to a buffer that is only read here and must not be cleared. No delimiter
    // and a failed query both come out as a null string.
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
    // Text that yields no bytes changes nothing, so emptying the field does not remove a
    // delimiter.
    const QByteArray bytes = HexText::dataFromHex(hex);
    if (bytes.isEmpty())
        return;
    BYTEBUFFER buffer;
    // The order matters: the buffer is initialised before any other use, ByteBufferEnsure()
    // provides the room before memcpy() writes to pEntries, and the used count is set by hand
    // because copying does not touch it. Two decoded bytes end with cUsedEntries at 2.
    ByteBufferInit(&buffer);
    if (ByteBufferEnsure(&buffer, UINT64(bytes.size())) != RC_SUCCESS) {
        TRACE_RC(RC_OUT_OF_MEMORY);
        return;
    }
    memcpy(buffer.pEntries, bytes.constData(), size_t(bytes.size()));
    buffer.cUsedEntries = UINT64(bytes.size());
    announcedChange(Prop::Delimiter, [&] {
        RC rc = StructureElementStringSetDelimiter(m_element.get(), &buffer);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
    // This comes after the announced change, since the lambda passes the core a pointer to this
    // local buffer.
    ByteBufferClear(&buffer);
}

// ---- Structure reference -------------------------------------------------------------

// ---- Offset ----------------------------------------------------------------------------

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
    // The stored offset does not change here, but its text does, since additionalOffset() formats
    // by displayType(): 16 reads as 16 in decimal and as 0x10 in hex. That is why
    // Prop::AdditionalOffset is announced.
    announce(true, Prop::AdditionalOffset);
    RC rc = StructureElementOffsetSetDisplay(m_element.get(), static_cast<NUMBER_DISPLAY_TYPE>(display));
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    announce(false, Prop::AdditionalOffset);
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
    // An expression takes precedence and is returned as text whatever the display; the number is
    // formatted only when there is none.
    if (hExpression != nullptr)
        return StringBridge::stringFromHandle(hExpression);
    switch (displayType()) {
    case NUMBER_DISPLAY_HEX:
        // The unsigned cast shows a negative offset as 64-bit two's complement: 255 gives 0xFF and
        // -1 gives 0xFFFFFFFFFFFFFFFF. toUpper() applies to the digits alone, which leaves the x
        // of the prefix small.
        return QStringLiteral("0x") + QString::number(static_cast<qulonglong>(number), 16).toUpper();
    case NUMBER_DISPLAY_OCTAL:
        return QStringLiteral("\\0") + QString::number(static_cast<qulonglong>(number), 8);
    default:
        return QString::number(static_cast<qlonglong>(number));
    }
}

void StructureElementOffsetNode::setAdditionalOffset(const QVariant &value)
{
    // A number goes in with a null text, a string as text with the number 0. A value of another
    // type, an invalid QVariant included, writes 0 with no expression.
    INT64 number = 0;
    Ref<HSTRING> hText;
    if (isNumberVariant(value)) {
        number = value.toLongLong();
    } else if (value.typeId() == QMetaType::QString) {
        hText = StringBridge::stringHandle(value.toString());
        if (!hText)
            return;
    }
    announcedChange(Prop::AdditionalOffset, [&] {
        RC rc = StructureElementOffsetSetAdditionalOffset(m_element.get(), number, hText.get(), LENGTH_UNIT_BYTES);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
}

QList<HSTRUCTUREELEMENT> StructureElementOffsetNode::candidates(bool size) const
{
    return coreHandleList<HSTRUCTUREELEMENT>(size ? &StructureElementOffsetQueryPotentialReferencedSizeElements
                                                  : &StructureElementOffsetQueryPotentialRelativeToElements,
                                             m_element.get());
}

namespace {

QStringList candidateNames(const QString &first, const QList<HSTRUCTUREELEMENT> &candidates)
{
    // The fixed first entry stands for no chosen element, which is why positions in the handle
    // list are one lower than the indexes the node reports.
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
    // Turns the chosen handle into an index: no choice gives 0, and the handle at list position 2
    // gives 3. A failed query, or a handle that is not among the present candidates, also reads as
    // 0.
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
    // The reverse of candidateIndex(): 0 keeps hChosen null and so clears the choice, while 3
    // takes list position 2. With only two candidates, 3 is out of range and the call returns
    // before any notice goes out, as it does for a negative index.
    if (index != 0) {
        const QList<HSTRUCTUREELEMENT> list = candidates(size);
        if (index < 1 || index - 1 >= list.size())
            return;
        hChosen = list.at(index - 1);
    }
    announcedChange(size ? Prop::ReferencedSizeNodeIndex : Prop::RelativeToNodeIndex, [&] {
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

// ---- Script ----------------------------------------------------------------------------------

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
    // rc lives outside the lambda so that the outcome of the store is known afterwards; this
    // relies on announcedChange() having run the lambda before it returns. If the store fails,
    // there is nothing new to check.
    RC rc = RC_SUCCESS;
    announcedChange(Prop::Script, [&] {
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
    // The log and the string factory come from the grammar that holds the element. Without a
    // grammar both handles stay null and the engine is created all the same; a failed query for
    // either one is traced and does not stop the check.
    if (StructureElementQueryGrammar(m_element.get(), &hGrammar) == RC_SUCCESS && hGrammar != nullptr) {
        if ((rc = GrammarQueryLogSrc(hGrammar, &hLogSrc)) != RC_SUCCESS)
            TRACE_RC(rc);
        if ((rc = GrammarQueryStringFactory(hGrammar, &hFactory)) != RC_SUCCESS)
            TRACE_RC(rc);
    }
    // The engine serves this one check and is let go on return. Its language is read through the
    // node's own property, so the text is checked in the language the element is set to at this
    // moment.
    Ref<HSCRIPTENGINE> engine;
    const auto language = static_cast<SCRIPT_LANGUAGE>(get(Prop::ScriptEngine).toInt());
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

QString StructureElementCustomNode::scriptName() const
{
    // The name takes two steps, from the element to its script and from the script to its name. A
    // null string covers a missing script, a script without a name and a failed query alike.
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

// ---- The kinds' property tables -------------------------------------------------

namespace {

using NumberRow = PropRow<StructureElementNumberNode>;
using StringRow = PropRow<StructureElementStringNode>;
using OffsetRow = PropRow<StructureElementOffsetNode>;
using GrammarRefRow = PropRow<StructureElementGrammarRefNode>;
using StructureRefRow = PropRow<StructureElementStructureRefNode>;
using ScriptRow = PropRow<StructureElementScriptNode>;
using CustomRow = PropRow<StructureElementCustomNode>;

// Flags, enumerations and texts through one core call each are written
// between the node's own notices and those of their dependents.

using KindNumber = StructureElementNumberNode;
using NumberRows = CoreRows<KindNumber, H>;
// The properties listed after a row's own are its dependents. A new number type alters isFloat(),
// displayTypeEnabled() and the permitted lengths, so views of those would go stale if they were
// dropped from the list. A row with nullptr in place of a setter is computed from other state.
// Getters may call get() for another property, as isFloat() does for NumberType, but a row that
// read its own property that way would recurse without end.
const NumberRow kNumberProps[] = {
    NumberRows::enumeration<NUMBER_TYPE, &StructureElementNumberQueryType, &StructureElementNumberSetType, NUMBER_INTEGER>(
        Prop::NumberType, true, Prop::IsFloat, Prop::DisplayTypeEnabled, Prop::Length, Prop::LengthUnit),
    NumberRows::flag<&StructureElementNumberQueryTypeInherited, &StructureElementNumberSetTypeInherited>(
        Prop::NumberTypeInherited, true, Prop::NumberType),
    NumberRows::enumeration<ENDIAN_TYPE, &StructureElementNumberQueryEndianess, &StructureElementNumberSetEndianess>(
        Prop::Endian, true),
    NumberRows::flag<&StructureElementNumberQueryEndianessInherited, &StructureElementNumberSetEndianessInherited>(
        Prop::EndianInherited, true, Prop::Endian),
    NumberRows::enumeration<SIGNED_TYPE, &StructureElementNumberQuerySigned, &StructureElementNumberSetSigned>(
        Prop::SignedType, true),
    NumberRows::flag<&StructureElementNumberQuerySignedInherited, &StructureElementNumberSetSignedInherited>(
        Prop::SignedTypeInherited, true, Prop::SignedType),
    NumberRows::enumeration<NUMBER_DISPLAY_TYPE, &StructureElementNumberQueryDisplay, &StructureElementNumberSetDisplay,
             NUMBER_DISPLAY_DECIMAL>(
        Prop::DisplayType, true, Prop::FixedValues),
    NumberRows::flag<&StructureElementNumberQueryDisplayInherited, &StructureElementNumberSetDisplayInherited>(
        Prop::DisplayTypeInherited, true, Prop::DisplayType, Prop::FixedValues),
    NumberRows::flag<&StructureElementQueryMinValueInherited, &StructureElementSetMinValueInherited>(
        Prop::MinValueInherited, true),
    NumberRows::flag<&StructureElementQueryMaxValueInherited, &StructureElementSetMaxValueInherited>(
        Prop::MaxValueInherited, true),
    {Prop::IsFloat, [](const KindNumber &n) -> QVariant { return n.isFloat(); }, nullptr},
    {Prop::DisplayTypeEnabled, [](const KindNumber &n) -> QVariant { return n.displayTypeEnabled(); }, nullptr},
    {Prop::LengthValues, [](const KindNumber &n) -> QVariant { return n.lengthValues(); }, nullptr},
    {Prop::Length, [](const KindNumber &n) { return n.length(); },
     [](KindNumber &n, const QVariant &v) { n.setNumberLength(v); }},
    {Prop::MinValue, [](const KindNumber &n) -> QVariant { return n.minValue(); },
     [](KindNumber &n, const QVariant &v) { n.setMinValue(v); }},
    {Prop::MaxValue, [](const KindNumber &n) -> QVariant { return n.maxValue(); },
     [](KindNumber &n, const QVariant &v) { n.setMaxValue(v); }},
    {Prop::Masks, [](const KindNumber &n) -> QVariant { return n.countOfMasks(); }, nullptr},
};

using KindString = StructureElementStringNode;
using StringRows = CoreRows<KindString, H>;
// StringType lists DelimiterEnabled and LengthEnabled because both are computed from it. Type 4
// with a delimiter of its own enables the delimiter field; type 4 with an inherited one does not.
// Length and Delimiter go through node methods because they need converting: a number or
// expression to one text, and bytes to hex.
const StringRow kStringProps[] = {
    StringRows::enumeration<STRING_TYPE, &StructureElementStringQueryType, &StructureElementStringSetType, 1>(
        Prop::StringType, true, Prop::DelimiterEnabled, Prop::LengthEnabled),
    StringRows::flag<&StructureElementStringQueryTypeInherited, &StructureElementStringSetTypeInherited>(
        Prop::StringTypeInherited, true),
    StringRows::flag<&StructureElementStringQueryDelimiterInherited, &StructureElementStringSetDelimiterInherited>(
        Prop::DelimiterInherited, true, Prop::Delimiter),
    StringRows::flag<&StructureElementStringQueryEncodingInherited, &StructureElementStringSetEncodingInherited>(
        Prop::EncodingInherited, true),
    {Prop::HasFixedLength, [](const KindString &n) -> QVariant { return n.stringType() == 1; }, nullptr},
    {Prop::DelimiterEnabled,
     [](const KindString &n) -> QVariant { return n.stringType() == 4 && !n.get(Prop::DelimiterInherited).toBool(); },
     nullptr},
    {Prop::Length, [](const KindString &n) -> QVariant { return n.stringLength(); },
     [](KindString &n, const QVariant &v) { n.setStringLength(v.toString()); }},
    {Prop::Delimiter, [](const KindString &n) -> QVariant { return n.delimiter(); },
     [](KindString &n, const QVariant &v) { n.setDelimiter(v.toString()); }},
    StringRows::codepage<&StructureElementStringQueryEncoding, &StructureElementStringSetEncoding>(Prop::Encoding),
};

using KindOffset = StructureElementOffsetNode;
using OffsetRows = CoreRows<KindOffset, H>;
// DisplayType uses the node's methods and not an enumeration row, since reading maps
// NUMBER_DISPLAY_NONE to decimal and writing announces the additional offset. DisplayTypeInherited
// lists AdditionalOffset for a like reason: switching the flag can change the display and with it
// the text. Each index property belongs to the list of names beside it, where 0 is the fixed first
// entry.
const OffsetRow kOffsetProps[] = {
    OffsetRows::enumeration<ENDIAN_TYPE, &StructureElementOffsetQueryEndianess, &StructureElementOffsetSetEndianess>(
        Prop::Endian, true),
    OffsetRows::flag<&StructureElementOffsetQueryFollowNullReference, &StructureElementOffsetSetFollowNullReference>(
        Prop::FollowNullReference, true),
    OffsetRows::flag<&StructureElementOffsetQueryEndianessInherited, &StructureElementOffsetSetEndianessInherited>(
        Prop::EndianInherited, true),
    OffsetRows::flag<&StructureElementOffsetQueryAdditionalOffsetInherited,
             &StructureElementOffsetSetAdditionalOffsetInherited>(
        Prop::AdditionalOffsetInherited, true),
    OffsetRows::flag<&StructureElementOffsetQueryDisplayInherited, &StructureElementOffsetSetDisplayInherited>(
        Prop::DisplayTypeInherited, true, Prop::DisplayType, Prop::AdditionalOffset),
    OffsetRows::text<&StructureElementOffsetQueryReferencedName, &StructureElementOffsetSetReferencedName>(
        Prop::ReferencedStructure, true),
    {Prop::DisplayType, [](const KindOffset &n) -> QVariant { return n.displayType(); },
     [](KindOffset &n, const QVariant &v) { n.setDisplayType(v.toInt()); }},
    {Prop::AdditionalOffset, [](const KindOffset &n) -> QVariant { return n.additionalOffset(); },
     [](KindOffset &n, const QVariant &v) { n.setAdditionalOffset(v); }},
    {Prop::RelativeToNodeIndex, [](const KindOffset &n) -> QVariant { return n.relativeToNodeIndex(); },
     [](KindOffset &n, const QVariant &v) { n.setRelativeToNodeIndex(v.toInt()); }},
    {Prop::PotentialRelativeToNodes, [](const KindOffset &n) -> QVariant { return n.potentialRelativeToNodes(); },
     nullptr},
    {Prop::ReferencedSizeNodeIndex, [](const KindOffset &n) -> QVariant { return n.referencedSizeNodeIndex(); },
     [](KindOffset &n, const QVariant &v) { n.setReferencedSizeNodeIndex(v.toInt()); }},
    {Prop::PotentialReferencedSizeNodes,
     [](const KindOffset &n) -> QVariant { return n.potentialReferencedSizeNodes(); }, nullptr},
};

using KindGrammarRef = StructureElementGrammarRefNode;
using GrammarRefRows = CoreRows<KindGrammarRef, H>;
// Each text has one query and one set call in the core, so the rows need no accessor in the node
// class. None of the three names another as a dependent.
const GrammarRefRow kGrammarRefProps[] = {
    GrammarRefRows::text<&StructureElementGrammarRefQueryFileName, &StructureElementGrammarRefSetFileName>(
        Prop::ReferencedFileName, true),
    GrammarRefRows::text<&StructureElementGrammarRefQueryUTI, &StructureElementGrammarRefSetUTI>(
        Prop::ReferencedUTI, true),
    GrammarRefRows::text<&StructureElementGrammarRefQueryFileExtension,
             &StructureElementGrammarRefSetFileExtension>(
        Prop::ReferencedFileExtension, true),
};

using KindStructureRef = StructureElementStructureRefNode;
using StructureRefRows = CoreRows<KindStructureRef, H>;
// Prop::ReferencedStructure also has a row in kOffsetProps with other core calls behind it; the
// node's class decides which pair runs.
const StructureRefRow kStructureRefProps[] = {
    StructureRefRows::text<&StructureElementStructureRefQueryName, &StructureElementStructureRefSetName>(
        Prop::ReferencedStructure, true),
};

using KindScript = StructureElementScriptNode;
using ScriptRows = CoreRows<KindScript, H>;
// setScript() reads ScriptEngine for its check, so code that changes both should set the language
// first; otherwise the new text is checked in the old language.
const ScriptRow kScriptProps[] = {
    ScriptRows::enumeration<SCRIPT_LANGUAGE, &StructureElementScriptQueryLanguage, &StructureElementScriptSetLanguage>(
        Prop::ScriptEngine, true),
    {Prop::Script, [](const KindScript &n) -> QVariant { return n.script(); },
     [](KindScript &n, const QVariant &v) { n.setScript(v.toString()); }},
};

using KindCustom = StructureElementCustomNode;
using CustomRows = CoreRows<KindCustom, H>;
// The name is that of the script and not of the element, so it can be read here but has no setter.
const CustomRow kCustomProps[] = {
    {Prop::ScriptName, [](const KindCustom &n) -> QVariant { return n.scriptName(); }, nullptr},
};

// Taking the table by array reference lets the compiler supply N, so a new row joins the list with
// no count to keep in step.
template <class Node, std::size_t N>
QList<Prop> kindTableProps(const PropRow<Node> (&table)[N])
{
    QList<Prop> list;
    for (const PropRow<Node> &row : table)
        list << row.prop;
    return list;
}

} // namespace

QList<Prop> elementKindProps(int type)
{
    // Lists what a kind adds to the shared properties, in table order. A type without a table,
    // such as ELEMENT_BINARY, gives an empty list, which means no additions and not a failure. A
    // new table needs a case here as well as its line in the macro list below.
    switch (type) {
    case ELEMENT_NUMBER:
        return kindTableProps(kNumberProps);
    case ELEMENT_STRING:
        return kindTableProps(kStringProps);
    case ELEMENT_OFFSET:
        return kindTableProps(kOffsetProps);
    case ELEMENT_GRAMMAR_REF:
        return kindTableProps(kGrammarRefProps);
    case ELEMENT_STRUCTURE_REF:
        return kindTableProps(kStructureRefProps);
    case ELEMENT_SCRIPT:
        return kindTableProps(kScriptProps);
    case ELEMENT_CUSTOM:
        return kindTableProps(kCustomProps);
    default:
        return {};
    }
}

// Each kind reads its own table first, then the properties every element
// shares; a write the kind's table lacks goes to the shared ones.
#define VX_KIND_PROPERTIES(Class, table)                                                                     \
    QVariant Class::get(Prop prop) const                                                                     \
    {                                                                                                        \
        return getThroughTable(table, *this, prop, [&] { return StructureElementNode::get(prop); });         \
    }                                                                                                        \
    void Class::set(Prop prop, const QVariant &value)                                                        \
    {                                                                                                        \
        if (!setThroughTable(table, *this, prop, value))                                                     \
            StructureElementNode::set(prop, value);                                                          \
    }

// The base calls in the macro are qualified with the class name, because a plain get() or set()
// would enter the same override again. Prop::MinValue, for example, is found in kNumberProps for a
// number node, but a string node has no row for it and passes it to the base.
// StructureElementBinaryNode has no table and so no line here.
VX_KIND_PROPERTIES(StructureElementNumberNode, kNumberProps)
VX_KIND_PROPERTIES(StructureElementStringNode, kStringProps)
VX_KIND_PROPERTIES(StructureElementOffsetNode, kOffsetProps)
VX_KIND_PROPERTIES(StructureElementGrammarRefNode, kGrammarRefProps)
VX_KIND_PROPERTIES(StructureElementStructureRefNode, kStructureRefProps)
VX_KIND_PROPERTIES(StructureElementScriptNode, kScriptProps)
VX_KIND_PROPERTIES(StructureElementCustomNode, kCustomProps)

#undef VX_KIND_PROPERTIES

} // namespace vx::grammar
