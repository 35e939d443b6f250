// The eight element kinds on the element node: each adds the properties of
// its kind's data (a number's type, byte order, display and masks, a
// string's type, delimiter and encoding, an offset's target and base, a
// script's source ...) in a table of its own.  Every property reads the core
// on each access and writes through the core at once.  Notices reach
// observers from the core's change callback (elementChangeProp()) and from
// the writes: for properties that others depend on, will notices of the
// dependent ones in the order listed, the core call between the property's
// own will and did notice (the core sends some under another code or none),
// then the did notices in reverse order.
#pragma once

#include <QStringList>

#include "structureelementnode.h"

namespace vx::grammar {

class BitMask;

// Makes a new core element of the type with that name (the kind's
// defaults filled in) and its node, which holds the creation reference.
// nullptr for a structure-type element or a failed creation.
StructureElementNode *createElementNode(int type, const QString &name);

// The properties of a kind's own table (ELEMENT_TYPE; none for a binary or
// another type without one).
QList<Prop> elementKindProps(int type);

// The attached node of the element when it is of class T, else nullptr.
template <class T>
T *kindNodeForHandle(HSTRUCTUREELEMENT hElement)
{
    return qobject_cast<T *>(StructureElementNode::forHandle(hElement));
}

class StructureElementBinaryNode : public StructureElementNode {
    Q_OBJECT
public:
    using StructureElementNode::StructureElementNode;
    QString helpAnchor() const override { return QStringLiteral("VantorixIt_GrammarBinaryElement"); }
    QString icon() const override { return QStringLiteral("StructureElementBinary.png"); }
    QString displayValue() const override;
};

class StructureElementNumberNode : public StructureElementNode {
    Q_OBJECT
public:
    using StructureElementNode::StructureElementNode;
    QString helpAnchor() const override { return QStringLiteral("VantorixIt_GrammarNumberElement"); }
    QString icon() const override { return QStringLiteral("StructureElementNumber.png"); }
    QString displayValue() const override;

    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;

    int numberType() const;
    bool isFloat() const;
    int displayType() const;
    bool displayTypeEnabled() const;
    // The lengths offered for the number's type in its length unit.
    QStringList lengthValues() const;
    // A number is stored as it is; text must pass the expression check,
    // else the beep sounds and nothing is stored.
    void setNumberLength(const QVariant &length);
    QString minValue() const;
    QString maxValue() const;
    // Null text clears the value; other text is read by the element's
    // value type into its own value (or its parent's while inherited).
    void setMinValue(const QVariant &text);
    void setMaxValue(const QVariant &text);

    int countOfMasks() const;
    BitMask *objectInMasksAtIndex(int index) const;
    bool addBitMask(BitMask *mask);
    bool replaceBitMask(BitMask *oldMask, BitMask *newMask);
    void removeMaskAtIndex(int index);

private:
    QString limit(bool max) const;
    void setLimit(bool max, const QVariant &text);
};

class StructureElementStringNode : public StructureElementNode {
    Q_OBJECT
public:
    using StructureElementNode::StructureElementNode;
    QString helpAnchor() const override { return QStringLiteral("VantorixIt_GrammarStringElement"); }
    QString icon() const override { return QStringLiteral("StructureElementString.png"); }
    QString displayValue() const override;

    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;

    int stringType() const;
    bool lengthEnabled() const override;
    QString stringLength() const;
    void setStringLength(const QString &text);
    // The delimiter bytes as upper-case hex digits; null when none.
    QString delimiter() const;
    // Hex digits become the delimiter; text that gives no byte changes
    // nothing.
    void setDelimiter(const QString &hex);
};

class StructureElementStructureRefNode : public StructureElementNode {
    Q_OBJECT
public:
    using StructureElementNode::StructureElementNode;
    QString helpAnchor() const override { return QStringLiteral("VantorixIt_GrammarStructRefElement"); }
    QString icon() const override { return QStringLiteral("StructureElementStructRef.png"); }
    QString displayValue() const override;
    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;
};

class StructureElementOffsetNode : public StructureElementNode {
    Q_OBJECT
public:
    using StructureElementNode::StructureElementNode;
    QString helpAnchor() const override { return QStringLiteral("VantorixIt_GrammarOffsetElement"); }
    QString icon() const override { return QStringLiteral("StructureElementOffset.png"); }
    QString displayValue() const override;

    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;

    int displayType() const;
    void setDisplayType(int display);
    // "0x%llX" with hex display, a backslash and octal digits with octal
    // display, else decimal; the expression when there is one.
    QString additionalOffset() const;
    // A number is stored as it is, text as an expression (unchecked),
    // anything else as 0.
    void setAdditionalOffset(const QVariant &value);
    // "File Start" / "Size inside referenced structure", then the names of
    // the candidates, made anew on each call.
    QStringList potentialRelativeToNodes() const;
    QStringList potentialReferencedSizeNodes() const;
    int relativeToNodeIndex() const;
    void setRelativeToNodeIndex(int index);
    int referencedSizeNodeIndex() const;
    void setReferencedSizeNodeIndex(int index);

private:
    QList<HSTRUCTUREELEMENT> candidates(bool size) const;
    int candidateIndex(bool size) const;
    void setCandidateIndex(bool size, int index);
};

class StructureElementGrammarRefNode : public StructureElementNode {
    Q_OBJECT
public:
    using StructureElementNode::StructureElementNode;
    QString helpAnchor() const override { return QStringLiteral("VantorixIt_GrammarRefElement"); }
    QString icon() const override { return QStringLiteral("StructureElementStructRef.png"); }
    QString displayValue() const override;
    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;
};

class StructureElementScriptNode : public StructureElementNode {
    Q_OBJECT
public:
    using StructureElementNode::StructureElementNode;
    QString helpAnchor() const override { return QStringLiteral("VantorixIt_GrammarScriptElement"); }
    QString icon() const override { return QStringLiteral("StructureElementScript.png"); }
    QString displayValue() const override;
    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;

    QString script() const;
    // Stores the source (null text: nothing), then compiles it once in an
    // engine of the element's language made for the check, whose messages
    // go to the grammar's log.  Call it when editing finishes, not per key.
    void setScript(const QString &source);
};

class StructureElementCustomNode : public StructureElementNode {
    Q_OBJECT
public:
    using StructureElementNode::StructureElementNode;
    QString helpAnchor() const override { return QStringLiteral("VantorixIt_GrammarCustomElement"); }
    QString icon() const override { return QStringLiteral("StructureElementCustom.png"); }
    QString displayValue() const override;
    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;
    QString scriptName() const;
};

} // namespace vx::grammar
