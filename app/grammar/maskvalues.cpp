/*
 * Wraps the core's values and masks as Qt objects that can be read and changed by property or
 * method. An attached wrapper is registered with its core object, and forHandle() returns the
 * registered one or makes a new one. Typed input goes from set() through setValueText() and
 * setValueWithType() to storeWithType(), which parses it by the value's type and the number
 * display. FixedValue and BitMask announce their changes in pairs, and once the first half has
 * gone out the second follows even when the change fails. applyMaskEdit() finally brings an edited
 * copy into its number element.
 */
#include "maskvalues.h"

#include "elementkindnodes.h"
#include "nodetext.h"
#include "platform/prompts.h"
#include "text/hextext.h"
#include "text/hexnumberformatter.h"
#include "text/stringbridge.h"
#include "elementnumber.h"
#include "mask.h"
#include "rc.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

#include <cmath>

namespace vx::grammar {

namespace {

// A decimal number typed by the user, over the whole range of the type:
// blanks around it and a leading sign are allowed, anything else refuses
// the text (also a number out of range).
std::optional<quint64> unsignedFromDecimal(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    bool ok = false;
    const quint64 v = t.toULongLong(&ok, 10);
    // The sign test also refuses "-0", and "+-5", which has become "-5" by now.
    if (!ok || t.startsWith(QLatin1Char('-')))
        return std::nullopt;
    return v;
}

// Binary display: "0" and "1" with blanks between groups, 1 to 64 digits.
std::optional<quint64> unsignedFromBinary(const QString &text)
{
    quint64 v = 0;
    int digits = 0;
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        if (c != QLatin1Char('0') && c != QLatin1Char('1'))
            return std::nullopt;
        // A 65th digit would push the first one out of the 64-bit value; leading zeros count
        // towards the limit.
        if (++digits > 64)
            return std::nullopt;
        // Each digit shifts the value left by one place: "10 1" gives 1, 2 and then 5.
        v = (v << 1) | (c == QLatin1Char('1') ? 1u : 0u);
    }
    if (digits == 0)
        return std::nullopt;
    return v;
}

// Refuses text beyond the signed 64-bit range, -9223372036854775808 to 9223372036854775807, which
// toLongLong() reports through ok.
std::optional<qint64> signedFromDecimal(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

QString textOf(HSTRING hText)
{
    return hText != nullptr ? StringBridge::stringFromHandle(hText) : QString();
}

} // namespace

// ---- DataValue ------------------------------------------------------------------

DataValue::DataValue(HVALUE hValue, bool attach)
{
    RC rc = m_value.Share(hValue);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    if (!attach)
        return;
    // The pointer is stored as void and read back by forHandle() as GrammarNode, so it has to be
    // converted to that base class here; the address of the derived object need not be the same.
    rc = ValueSetWrapper(m_value.get(), static_cast<GrammarNode *>(this), &ObjectDestroyCallback);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    markAttached(true);
}

DataValue::~DataValue()
{
    setBeingDestroyed();
    // The core value may outlive this object, so its pointer back is cleared; otherwise
    // forHandle() would find a destroyed wrapper.
    if (attachedToCore() && m_value.get() != nullptr)
        ValueSetWrapper(m_value.get(), nullptr, nullptr);
}

// Returns 0 when the type cannot be read, and storeWithType() then stores nothing.
int DataValue::type() const
{
    VALUE_TYPE type = VALUE_TYPE(0);
    RC rc = ValueQueryType(m_value.get(), &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return type;
}

QString DataValue::name() const
{
    return readText(&ValueQueryName, m_value.get(), unnamedText());
}

void DataValue::setName(const QString &name)
{
    if (!isAcceptableName(name)) {
        Prompts::current().beep();
        return;
    }
    const Ref<HSTRING> hName = StringBridge::stringHandle(name);
    RC rc = ValueSetName(m_value.get(), hName.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QString DataValue::description() const
{
    HSTRING hText = nullptr;
    RC rc = ValueQueryDescription(m_value.get(), &hText);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QStringLiteral("");
    }
    return hText != nullptr ? textOf(hText) : QStringLiteral("");
}

QString DataValue::valueText() const
{
    Ref<HSTRING> hText;
    RC rc = StringCreate(hText.out(), nullptr);
    if (rc == RC_SUCCESS)
        rc = ValueQueryStringRepresentation(m_value.get(), hText.get(), static_cast<NUMBER_DISPLAY_TYPE>(displayType()));
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return StringBridge::stringFromHandle(hText.get());
}

void DataValue::setValueText(const QVariant &input)
{
    setValueWithType(input, type());
}

// Stores without announcing; FixedValue's own version puts change announcements around the same
// storeWithType().
bool DataValue::setValueWithType(const QVariant &input, int type)
{
    return storeWithType(input, type);
}

// How typed input becomes the value's content, by the value's type:
//   1 binary: text of hex digits, turned into bytes;
//   3 unsigned: a number as it is; text as hex digits with hex display, as
//     binary digits with binary display, else as a decimal number over the
//     whole unsigned range;
//   4 signed: a number as it is; text as hex or binary digits (taken as
//     signed) with hex or binary display, else as a decimal number;
//   5 float: a number, or text read as a decimal floating-point number;
//   6 string: the text;
//   any other type stores nothing.
// Text that is no number of its kind, or out of its range, is refused with
// a beep and the value stays as it was.
bool DataValue::storeWithType(const QVariant &input, int type)
{
    RC rc = RC_SUCCESS;
    const bool hex = displayType() == NUMBER_DISPLAY_HEX;
    const bool binary = displayType() == NUMBER_DISPLAY_BINARY;
    switch (type) {
    case VALUE_TYPE_BINARY: {
        const QString text = input.toString();
        if (!HexText::isHexString(text)) {
            Prompts::current().beep();
            return false;
        }
        const QByteArray bytes = HexText::dataFromHex(text);
        // The length is passed in bits: the four hex digits "0A1F" make 2 bytes, so 16.
        rc = ValueSetData(m_value.get(), reinterpret_cast<const BYTE *>(bytes.constData()), UINT64(bytes.size()) * 8, 0);
        break;
    }
    case VALUE_TYPE_UNSIGNED: {
        std::optional<quint64> v;
        if (isNumberVariant(input)) {
            // A negative number would wrap in toULongLong(), -1 becoming 18446744073709551615, so
            // these signed variant types are tested first.
            if (input.typeId() == QMetaType::Double || input.typeId() == QMetaType::Int ||
                input.typeId() == QMetaType::LongLong) {
                if (input.toDouble() < 0) {
                    Prompts::current().beep();
                    return false;
                }
            }
            v = input.toULongLong();
        } else {
            const QString text = input.toString();
            v = hex ? HexNumberFormatter::objectValueForString(text)
                : binary ? unsignedFromBinary(text)
                         : unsignedFromDecimal(text);
        }
        if (!v) {
            Prompts::current().beep();
            return false;
        }
        rc = ValueSetNumberUnsigned(m_value.get(), *v);
        break;
    }
    case VALUE_TYPE_SIGNED: {
        std::optional<qint64> v;
        if (isNumberVariant(input)) {
            v = input.toLongLong();
        } else if (hex || binary) {
            const QString text = input.toString();
            // The 64 bits are taken as two's complement, and shorter input is not sign-extended:
            // 64 binary ones give -1, but eight of them give 255.
            if (const std::optional<quint64> u =
                    hex ? HexNumberFormatter::objectValueForString(text) : unsignedFromBinary(text))
                v = static_cast<qint64>(*u);
        } else {
            v = signedFromDecimal(input.toString());
        }
        if (!v) {
            Prompts::current().beep();
            return false;
        }
        rc = ValueSetNumberSigned(m_value.get(), *v);
        break;
    }
    case VALUE_TYPE_FLOAT: {
        bool ok = isNumberVariant(input);
        const double v = ok ? input.toDouble() : input.toString().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v)) {
            Prompts::current().beep();
            return false;
        }
        rc = ValueSetNumberFloat(m_value.get(), v);
        break;
    }
    case VALUE_TYPE_STRING: {
        const Ref<HSTRING> hText = StringBridge::stringHandle(input.toString());
        if (!hText)
            return false;
        rc = ValueSetString(m_value.get(), hText.get());
        break;
    }
    default:
        return false;
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

QVariant DataValue::get(Prop prop) const
{
    switch (prop) {
    case Prop::Value:
        return valueText();
    case Prop::Description:
        return description();
    case Prop::Type:
        return type();
    case Prop::DisplayType:
        return displayType();
    default:
        return GrammarNode::get(prop);
    }
}

// Writes the content and the name; a request for any other property is silently ignored.
void DataValue::set(Prop prop, const QVariant &value)
{
    if (prop == Prop::Value)
        setValueText(value);
    else if (prop == Prop::Name)
        setName(value.toString());
}

// ---- FixedValue -------------------------------------------------------------------

FixedValue::FixedValue(HVALUE hValue, HSTRUCTUREELEMENT hElement, bool attach) : DataValue(hValue, attach)
{
    if (hElement != nullptr) {
        RC rc = m_element.Share(hElement);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
}

FixedValue::~FixedValue() = default;

// A registered wrapper is returned as it is, with hElement and attach ignored, so that a core
// value keeps one registered object. If that wrapper is of another class, the result is null. A
// new wrapper that is not attached, by request or by failure, is deleted once control returns to
// the event loop, so callers must not keep it.
FixedValue *FixedValue::forHandle(HVALUE hValue, HSTRUCTUREELEMENT hElement, bool attach)
{
    void *pWrapper = nullptr;
    RC rc = ValueQueryWrapper(hValue, &pWrapper);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    if (pWrapper != nullptr)
        return qobject_cast<FixedValue *>(static_cast<GrammarNode *>(pWrapper));
    auto *value = new FixedValue(hValue, hElement, attach);
    if (!value->attachedToCore())
        value->deleteLater();
    return value;
}

// The display is a setting of number elements. No element, another type of element or a failed
// query gives 0.
int FixedValue::displayType() const
{
    ELEMENT_TYPE type = ELEMENT_NONE;
    if (m_element.get() == nullptr || StructureElementQueryType(m_element.get(), &type) != RC_SUCCESS ||
        type != ELEMENT_NUMBER)
        return 0;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    RC rc = StructureElementNumberQueryDisplay(m_element.get(), &display);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return display;
}

// Nothing is stored when the first announcement fails. Once it has succeeded, the second call
// follows even if storeWithType() refuses the input, so that the pair stays balanced; a failure of
// that second call does not change the result.
bool FixedValue::setValueWithType(const QVariant &input, int type)
{
    RC rc = StructureElementWillChange(m_element.get(), STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    const bool stored = storeWithType(input, type);
    rc = StructureElementDidChange(m_element.get(), STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return stored;
}

// The name is tested before the announcement, so that a refused one beeps once and announces
// nothing.
void FixedValue::setName(const QString &name)
{
    if (!isAcceptableName(name)) {
        Prompts::current().beep();
        return;
    }
    const auto code = static_cast<STRUCTURE_ELEMENT_CHANGE>(24);
    RC rc = StructureElementWillChange(m_element.get(), code);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    DataValue::setName(name);
    rc = StructureElementDidChange(m_element.get(), code);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// The decider, for a mask's value the mask itself, judges the number; without one the text is
// black. A number that cannot be read counts as 0.
QColor FixedValue::textColor() const
{
    const auto *decider = dynamic_cast<const TextColorDecider *>(m_decider.data());
    if (decider == nullptr)
        return QColor(Qt::black);
    UINT64 number = 0;
    RC rc = ValueQueryNumberUnsigned(m_value.get(), &number);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return decider->textColorForNumber(number);
}

QVariant FixedValue::get(Prop prop) const
{
    if (prop == Prop::TextColor)
        return textColor();
    return DataValue::get(prop);
}

// ---- BitMask ----------------------------------------------------------------------

BitMask::BitMask(HSTRUCTUREELEMENT hElement)
{
    // A failed MaskCreate() leaves the wrapper without a mask and unattached. A failure to share
    // the element or to set the name is traced, and the mask is attached all the same.
    RC rc = MaskCreate(m_mask.out());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    if (hElement != nullptr && (rc = m_element.Share(hElement)) != RC_SUCCESS)
        TRACE_RC(rc);
    Ref<HSTRING> hName;
    rc = StringCreateFromCodepageString(hName.out(), nullptr, "ISO-8859-1", "<unnamed>");
    if (rc == RC_SUCCESS)
        rc = MaskSetName(m_mask.get(), hName.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    attach();
}

BitMask::BitMask(HMASK hMask, HSTRUCTUREELEMENT hElement, bool attachToMask)
{
    RC rc = m_mask.Share(hMask);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    if (hElement != nullptr && (rc = m_element.Share(hElement)) != RC_SUCCESS)
        TRACE_RC(rc);
    if (attachToMask)
        attach();
}

void BitMask::attach()
{
    RC rc = MaskSetWrapper(m_mask.get(), static_cast<GrammarNode *>(this), &ObjectDestroyCallback);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    markAttached(true);
}

BitMask::~BitMask()
{
    setBeingDestroyed();
    if (attachedToCore() && m_mask.get() != nullptr)
        MaskSetWrapper(m_mask.get(), nullptr, nullptr);
}

// Works as FixedValue::forHandle() does: a registered wrapper is reused, and an unattached new one
// lives only until the event loop runs again.
BitMask *BitMask::forHandle(HMASK hMask, HSTRUCTUREELEMENT hElement, bool attach)
{
    void *pWrapper = nullptr;
    RC rc = MaskQueryWrapper(hMask, &pWrapper);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    if (pWrapper != nullptr)
        return qobject_cast<BitMask *>(static_cast<GrammarNode *>(pWrapper));
    auto *mask = new BitMask(hMask, hElement, attach);
    if (!mask->attachedToCore())
        mask->deleteLater();
    return mask;
}

QString BitMask::name() const
{
    return readText(&MaskQueryName, m_mask.get(), unnamedText());
}

void BitMask::setName(const QString &name)
{
    if (!isAcceptableName(name)) {
        Prompts::current().beep();
        return;
    }
    const Ref<HSTRING> hName = StringBridge::stringHandle(name);
    announce(true, Prop::Name);
    RC rc = MaskSetName(m_mask.get(), hName.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    announce(false, Prop::Name);
}

quint64 BitMask::maskValue() const
{
    UINT64 value = 0;
    RC rc = MaskQueryValue(m_mask.get(), &value);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return value;
}

void BitMask::setMaskValue(quint64 value)
{
    announce(true, Prop::Value);
    RC rc = MaskSetValue(m_mask.get(), value);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    announce(false, Prop::Value);
}

int BitMask::countOfFixedValues() const
{
    int count = 0;
    RC rc = MaskQueryFixedValueCount(m_mask.get(), &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return count;
}

// A wrapper made here is attached only if the mask's own is, and gets this mask as the judge of
// its text colour; one already registered is returned unchanged. An index for which the core has
// no value is traced and gives null.
FixedValue *BitMask::objectInFixedValuesAtIndex(int index)
{
    HVALUE hValue = nullptr;
    RC rc = MaskQueryFixedValueByIndex(m_mask.get(), index, &hValue);
    if (rc != RC_SUCCESS || hValue == nullptr) {
        TRACE_FATAL("No fixed value at index '%d'", index);
        return nullptr;
    }
    void *pWrapper = nullptr;
    if (ValueQueryWrapper(hValue, &pWrapper) == RC_SUCCESS && pWrapper != nullptr)
        return qobject_cast<FixedValue *>(static_cast<GrammarNode *>(pWrapper));
    FixedValue *value = FixedValue::forHandle(hValue, m_element.get(), attachedToCore());
    if (value != nullptr)
        value->setTextColorDecider(this);
    return value;
}

// Red marks a number with bits outside the mask, since OR then adds to the mask. With mask 0x0F,
// 0x05 gives 0x0F and stays black, while 0x15 gives 0x1F and turns red.
QColor BitMask::textColorForNumber(quint64 number) const
{
    const quint64 mask = maskValue();
    return (number | mask) > mask ? QColor(Qt::red) : QColor(Qt::black);
}

// The caller has to see the copy through: either applyMaskEdit() hands it to a number element, or
// discard() ends it. Null means that the core could not make the copy.
BitMask *BitMask::workingCopy() const
{
    Ref<HMASK> hCopy;
    RC rc = MaskCreateCopy(hCopy.out(), m_mask.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // The wrapper takes its own reference; the copy's first one goes here.
    return new BitMask(hCopy.get(), m_element.get());
}

// Returns the index of the new value, which is the last one: with two values already there, 2. A
// failure gives -1.
int BitMask::addFixedValue()
{
    Ref<HVALUE> hValue;
    RC rc = ValueCreate(hValue.out());
    if (rc == RC_SUCCESS)
        rc = ValueSetNumberUnsigned(hValue.get(), 0);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return -1;
    }
    announce(true, Prop::FixedValues);
    // The mask takes the reference over, also when it fails.
    rc = MaskAddFixedValue(m_mask.get(), hValue.release());
    announce(false, Prop::FixedValues);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return -1;
    }
    return countOfFixedValues() - 1;
}

void BitMask::removeFixedValue(int index)
{
    // The wrapper is detached first, while the index still finds the value; after the removal the
    // same index means the next one, if any.
    HVALUE hValue = nullptr;
    if (MaskQueryFixedValueByIndex(m_mask.get(), index, &hValue) == RC_SUCCESS)
        detachValueWrapper(hValue);
    announce(true, Prop::FixedValues);
    RC rc = MaskRemoveFixedValue(m_mask.get(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    announce(false, Prop::FixedValues);
}

// Ends the link between this object and its mask, with the wrappers of the fixed values detached
// first. Does nothing for an unattached wrapper, which has no link to end. Callers let go of their
// pointers afterwards and do not use the object again.
void BitMask::discard()
{
    if (!attachedToCore())
        return;
    detachMaskValueWrappers(m_mask.get());
    RC rc = MaskSetWrapper(m_mask.get(), nullptr, nullptr);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QVariant BitMask::get(Prop prop) const
{
    if (prop == Prop::Value)
        return maskValue();
    if (prop == Prop::FixedValues)
        return countOfFixedValues();
    return GrammarNode::get(prop);
}

void BitMask::set(Prop prop, const QVariant &value)
{
    if (prop == Prop::Name)
        setName(value.toString());
    else if (prop == Prop::Value)
        setMaskValue(value.toULongLong());
}

void detachValueWrapper(HVALUE hValue)
{
    void *pWrapper = nullptr;
    if (hValue != nullptr && ValueQueryWrapper(hValue, &pWrapper) == RC_SUCCESS && pWrapper != nullptr) {
        RC rc = ValueSetWrapper(hValue, nullptr, nullptr);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
}

void detachMaskValueWrappers(HMASK hMask)
{
    int count = 0;
    if (hMask == nullptr || MaskQueryFixedValueCount(hMask, &count) != RC_SUCCESS)
        return;
    // Detaching removes no value, so the count and the indexes hold through the loop.
    for (int i = 0; i < count; ++i) {
        HVALUE hValue = nullptr;
        if (MaskQueryFixedValueByIndex(hMask, i, &hValue) == RC_SUCCESS)
            detachValueWrapper(hValue);
    }
}

// On true the element has the copy and the caller must not discard it; on false the copy is still
// the caller's to discard. With no original the copy is added, otherwise it takes the original's
// place.
bool applyMaskEdit(StructureElementNumberNode *model, BitMask *original, BitMask *edited)
{
    if (model == nullptr || edited == nullptr || edited->maskHandle() == nullptr)
        return false;
    // For example, a copy named "Flags" with mask 0x0F and no fixed values receives one value,
    // named "Flags", with the number 15.
    if (edited->countOfFixedValues() == 0) {
        Ref<HVALUE> hValue;
        const Ref<HSTRING> hName = StringBridge::stringHandle(edited->name());
        RC rc = ValueCreate(hValue.out());
        if (rc == RC_SUCCESS)
            rc = ValueSetNumberUnsigned(hValue.get(), edited->maskValue());
        if (rc == RC_SUCCESS)
            rc = ValueSetName(hValue.get(), hName.get());
        // release() gives up the reference for good: the mask takes it over even on failure, as in
        // BitMask::addFixedValue().
        if (rc == RC_SUCCESS)
            rc = MaskAddFixedValue(edited->maskHandle(), hValue.release());
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return false;
        }
    }
    if (original == nullptr)
        return model->addBitMask(edited);
    if (!model->replaceBitMask(original, edited))
        return false;
    // The original is let go only after the replacement has succeeded, so that a refused one
    // leaves its wrapper in place.
    original->discard();
    return true;
}

} // namespace vx::grammar
