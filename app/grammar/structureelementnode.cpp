#include "structureelementnode.h"

#include "changekeys.h"
#include "maskvalues.h"
#include "nodetext.h"
#include "platform/prompts.h"
#include "text/stringbridge.h"
#include "structurenode.h"
#include "elementvalues.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "wykstring.h"

namespace vx::grammar {

namespace {

RC elementChange(HSTRUCTUREELEMENT hElement, BOOL bWill, STRUCTURE_ELEMENT_CHANGE change)
{
    const char *key = elementChangeKey(static_cast<int>(change));
    if (key == nullptr)
        return RC_SUCCESS;
    if (StructureElementNode *node = StructureElementNode::forHandle(hElement))
        node->announceFromCore(bWill != FALSE, key);
    return RC_SUCCESS;
}

} // namespace

StructureElementNode::StructureElementNode(HSTRUCTUREELEMENT hElement)
{
    RC rc = m_element.Share(hElement);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    setWrapper();
}

StructureElementNode::~StructureElementNode()
{
    setBeingDestroyed();
    // Deleted while still in the slot (only by an owner that bypasses the
    // event loop): empty the slot so the core never calls a dead wrapper.
    if (attachedToCore() && m_element.get() != nullptr)
        StructureElementSetWrapper(m_element.get(), nullptr, nullptr, nullptr);
    releaseElement();
}

void StructureElementNode::releaseElement()
{
    m_element.reset();
}

void StructureElementNode::setWrapper()
{
    if (m_element.get() == nullptr)
        return;
    RC rc = StructureElementSetWrapper(m_element.get(), static_cast<GrammarNode *>(this), &ObjectDestroyCallback,
                                       &elementChange);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    markAttached(true);
}

StructureElementNode *StructureElementNode::forHandle(HSTRUCTUREELEMENT hElement)
{
    void *pWrapper = nullptr;
    RC rc = StructureElementQueryWrapper(hElement, &pWrapper);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    if (pWrapper != nullptr)
        return qobject_cast<StructureElementNode *>(static_cast<GrammarNode *>(pWrapper));
    ELEMENT_TYPE type = ELEMENT_NONE;
    rc = StructureElementQueryType(hElement, &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    StructureElementNode *node = newElementNodeOfType(type, hElement);
    if (node != nullptr && !node->attachedToCore())
        node->deleteLater();
    return node;
}

QStringList StructureElementNode::types()
{
    return {tr("Binary"), tr("Bit Field"), tr("Grammar Reference"), tr("Number"),
            tr("String"), tr("Offset"), tr("Structure Reference"), tr("Custom")};
}

int StructureElementNode::type() const
{
    if (m_element.get() == nullptr)
        return 0;
    ELEMENT_TYPE type = ELEMENT_NONE;
    RC rc = StructureElementQueryType(m_element.get(), &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return type;
}

QString StructureElementNode::name() const
{
    HSTRING hName = nullptr;
    RC rc = StructureElementQueryName(m_element.get(), &hName);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    if (hName == nullptr)
        return tr("<unnamed>");
    return StringBridge::stringFromHandle(hName);
}

void StructureElementNode::setName(const QString &name)
{
    if (!isAcceptableName(name)) {
        Prompts::current().beep();
        return;
    }
    const Ref<HSTRING> hName = StringBridge::stringHandle(name);
    if (!hName)
        return;
    RC rc = StructureElementSetName(m_element.get(), hName.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

QString StructureElementNode::description() const
{
    HSTRING hText = nullptr;
    RC rc = StructureElementQueryDescription(m_element.get(), &hText);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QStringLiteral("");
    }
    return hText == nullptr ? QStringLiteral("") : StringBridge::stringFromHandle(hText);
}

int StructureElementNode::lengthUnit() const
{
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    RC rc = StructureElementQueryLength(m_element.get(), nullptr, nullptr, &unit);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return unit;
}

void StructureElementNode::setLengthUnit(int unit)
{
    announcedChange("lengthUnit", [&] {
        RC rc = StructureElementSetLengthUnit(m_element.get(), static_cast<LENGTH_UNIT>(unit));
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
}

GrammarNode *StructureElementNode::parentNode() const
{
    HSTRUCTUREELEMENT hParent = nullptr;
    RC rc = StructureElementQueryParent(m_element.get(), &hParent);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    return hParent != nullptr ? forHandle(hParent) : nullptr;
}

bool StructureElementNode::hasParent() const
{
    HSTRUCTUREELEMENT hParent = nullptr;
    RC rc = StructureElementQueryParent(m_element.get(), &hParent);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return hParent != nullptr;
}

GrammarNode *StructureElementNode::enclosingStructure() const
{
    HSTRUCTURE hStructure = nullptr;
    RC rc = StructureElementQueryEnclosingStructure(m_element.get(), &hStructure);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    return hStructure != nullptr ? StructureNode::forHandle(hStructure) : nullptr;
}

QVariant StructureElementNode::length() const
{
    INT64 length = 0;
    HSTRING hExpression = nullptr;
    RC rc = StructureElementQueryLength(m_element.get(), &length, &hExpression, nullptr);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QVariant();
    }
    return numberOrExpression(length, hExpression);
}

void StructureElementNode::setLength(const QVariant &value)
{
    const LENGTH_UNIT unit = static_cast<LENGTH_UNIT>(lengthUnit());
    // A number is stored as it is; anything else is an expression that must
    // pass the check first.
    if (isNumberVariant(value)) {
        RC rc = StructureElementSetLength(m_element.get(), value.toLongLong(), nullptr, unit);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        return;
    }
    const QString text = value.toString();
    if (!checkExpression(text))
        return;
    const Ref<HSTRING> hText = StringBridge::stringHandle(text);
    if (!hText)
        return;
    RC rc = StructureElementSetLength(m_element.get(), 0, hText.get(), unit);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

bool StructureElementNode::lengthInherited() const
{
    BOOL b = FALSE;
    RC rc = StructureElementQueryLengthInherited(m_element.get(), &b);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return b != FALSE;
}

void StructureElementNode::setLengthInherited(bool inherited)
{
    Q_EMIT willChange(QStringLiteral("lengthEnabled"));
    Q_EMIT willChange(QStringLiteral("lengthUnit"));
    Q_EMIT willChange(QStringLiteral("length"));
    announcedChange("lengthInherited", [&] {
        RC rc = StructureElementSetLengthInherited(m_element.get(), inherited ? TRUE : FALSE);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
    Q_EMIT didChange(QStringLiteral("length"));
    Q_EMIT didChange(QStringLiteral("lengthUnit"));
    Q_EMIT didChange(QStringLiteral("lengthEnabled"));
}

bool StructureElementNode::lengthEnabled() const
{
    return true;
}

QString StructureElementNode::repeatMin() const
{
    return readRepeat(&StructureElementQueryRepeatMin, m_element.get());
}

void StructureElementNode::setRepeatMin(const QString &text)
{
    writeRepeat(&StructureElementSetRepeatMin, m_element.get(), text, false);
}

QString StructureElementNode::repeatMax() const
{
    return readRepeat(&StructureElementQueryRepeatMax, m_element.get());
}

void StructureElementNode::setRepeatMax(const QString &text)
{
    writeRepeat(&StructureElementSetRepeatMax, m_element.get(), text, true);
}

QColor StructureElementNode::strokeColor() const
{
    return readColor(&StructureElementQueryStrokeColor, m_element.get(), BlackRgbColor);
}

void StructureElementNode::setStrokeColor(const QColor &color)
{
    writeColor(&StructureElementSetStrokeColor, m_element.get(), color);
}

QColor StructureElementNode::fillColor() const
{
    return readColor(&StructureElementQueryFillColor, m_element.get(), WhiteRgbColor);
}

void StructureElementNode::setFillColor(const QColor &color)
{
    writeColor(&StructureElementSetFillColor, m_element.get(), color);
}

int StructureElementNode::countOfFixedValues() const
{
    int count = 0;
    RC rc = StructureElementQueryFixedValueCount(m_element.get(), &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return count;
}

FixedValue *StructureElementNode::objectInFixedValuesAtIndex(int index) const
{
    HVALUE hValue = nullptr;
    RC rc = StructureElementQueryFixedValue(m_element.get(), index, &hValue);
    if (rc != RC_SUCCESS || hValue == nullptr) {
        TRACE_FATAL("No fixed value at index '%d'", index);
        return nullptr;
    }
    return FixedValue::forHandle(hValue, m_element.get());
}

bool StructureElementNode::fixedValuesInherited() const
{
    BOOL b = FALSE;
    RC rc = StructureElementQueryFixedValuesInherited(m_element.get(), &b);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return b != FALSE;
}

void StructureElementNode::setFixedValuesInherited(bool inherited)
{
    Q_EMIT willChange(QStringLiteral("fixedValuesInherited"));
    RC rc = StructureElementSetFixedValuesInherited(m_element.get(), inherited ? TRUE : FALSE);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    Q_EMIT didChange(QStringLiteral("fixedValuesInherited"));
}

int StructureElementNode::countOfChildren() const
{
    if (type() != ELEMENT_STRUCTURE)
        return 0;
    HSTRUCTURE hStructure = nullptr;
    RC rc = StructureElementStructureQueryStructure(m_element.get(), &hStructure);
    if (rc != RC_SUCCESS || hStructure == nullptr) {
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        return 0;
    }
    int count = 0;
    rc = StructureQueryElementCount(hStructure, &count);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return count;
}

bool StructureElementNode::isLeaf() const
{
    return countOfChildren() == 0;
}

QString StructureElementNode::displayValue() const
{
    switch (type()) {
    case ELEMENT_NONE:
        return tr("None");
    case ELEMENT_BINARY:
        return tr("Binary");
    case ELEMENT_NUMBER:
        return tr("Number");
    case ELEMENT_STRING:
        return tr("String");
    case ELEMENT_OFFSET:
        return tr("Offset");
    case ELEMENT_STRUCTURE:
        return tr("Structure");
    case ELEMENT_STRUCTURE_REF:
        return tr("Structure Ref");
    default:
        return QString();
    }
}

QString StructureElementNode::icon() const
{
    return QStringLiteral("StructureElement.png");
}

namespace {

bool readFlag(RC (*query)(HSTRUCTUREELEMENT, BOOL *), HSTRUCTUREELEMENT h)
{
    BOOL b = FALSE;
    RC rc = query(h, &b);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return b != FALSE;
}

void writeFlag(RC (*setter)(HSTRUCTUREELEMENT, BOOL), HSTRUCTUREELEMENT h, bool value)
{
    RC rc = setter(h, value ? TRUE : FALSE);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

struct FlagKey {
    const char *key;
    RC (*query)(HSTRUCTUREELEMENT, BOOL *);
    RC (*setter)(HSTRUCTUREELEMENT, BOOL);
};

// Flags that read and write straight through to one core call each.
const FlagKey kFlagKeys[] = {
    {"mustMatch", &StructureElementQueryMustMatch, &StructureElementSetMustMatch},
    {"strokeColorInherited", &StructureElementQueryStrokeColorInherited, &StructureElementSetStrokeColorInherited},
    {"fillColorInherited", &StructureElementQueryFillColorInherited, &StructureElementSetFillColorInherited},
    {"repeatMinInherited", &StructureElementQueryRepeatMinInherited, &StructureElementSetRepeatMinInherited},
    {"repeatMaxInherited", &StructureElementQueryRepeatMaxInherited, &StructureElementSetRepeatMaxInherited},
};

const FlagKey *flagKey(const QString &key)
{
    for (const FlagKey &f : kFlagKeys) {
        if (key == QLatin1String(f.key))
            return &f;
    }
    return nullptr;
}

} // namespace

QVariant StructureElementNode::value(const QString &key) const
{
    if (const FlagKey *f = flagKey(key))
        return readFlag(f->query, m_element.get());
    if (key == QLatin1String("type"))
        return type();
    if (key == QLatin1String("length"))
        return length();
    if (key == QLatin1String("lengthInherited"))
        return lengthInherited();
    if (key == QLatin1String("lengthEnabled"))
        return lengthEnabled();
    if (key == QLatin1String("repeatMin"))
        return repeatMin();
    if (key == QLatin1String("repeatMax"))
        return repeatMax();
    if (key == QLatin1String("strokeColor"))
        return strokeColor();
    if (key == QLatin1String("fillColor"))
        return fillColor();
    if (key == QLatin1String("countOfFixedValues") || key == QLatin1String("fixedValues"))
        return countOfFixedValues();
    if (key == QLatin1String("fixedValuesInherited"))
        return fixedValuesInherited();
    if (key == QLatin1String("displayValue"))
        return displayValue();
    if (key == QLatin1String("handle"))
        return QVariant::fromValue(static_cast<void *>(m_element.get()));
    return GrammarNode::value(key);
}

void StructureElementNode::setValue(const QString &key, const QVariant &value)
{
    if (const FlagKey *f = flagKey(key)) {
        announcedChange(f->key, [&] { writeFlag(f->setter, m_element.get(), value.toBool()); });
        return;
    }
    if (key == QLatin1String("name"))
        setName(value.toString());
    else if (key == QLatin1String("description")) {
        const Ref<HSTRING> hText = StringBridge::stringHandle(value.toString());
        RC rc = StructureElementSetDescription(m_element.get(), hText.get());
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    } else if (key == QLatin1String("length"))
        setLength(value);
    else if (key == QLatin1String("lengthUnit"))
        setLengthUnit(value.toInt());
    else if (key == QLatin1String("lengthInherited"))
        setLengthInherited(value.toBool());
    else if (key == QLatin1String("repeatMin"))
        setRepeatMin(value.toString());
    else if (key == QLatin1String("repeatMax"))
        setRepeatMax(value.toString());
    else if (key == QLatin1String("strokeColor"))
        setStrokeColor(value.value<QColor>());
    else if (key == QLatin1String("fillColor"))
        setFillColor(value.value<QColor>());
    else if (key == QLatin1String("fixedValuesInherited"))
        setFixedValuesInherited(value.toBool());
    // Everything else is read-only here.
}

void StructureElementNode::removeObjectFromEnclosing()
{
    if (m_element.get() == nullptr)
        return;
    // This node and the wrappers of the element's values, masks and
    // embedded structure go with it.
    detachElementWrappers(m_element.get());
    RC rc = StructureElementDeleteFromStructure(m_element.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // Our own reference goes with the handle, or the element would outlive
    // every holder.
    releaseElement();
}

GrammarNode *StructureElementNode::copy() const
{
    Ref<HSTRUCTUREELEMENT> copy;
    RC rc = StructureElementCreateCopy(copy.out(), m_element.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // The node takes its own reference; the copy's first one goes here.
    return newElementNodeOfType(type(), copy.get());
}

} // namespace vx::grammar
