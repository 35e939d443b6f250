// The wrappers of masks and values: BitMask for a number element's bit mask
// with its fixed values, DataValue for a core Value read and written as
// text, and FixedValue, the DataValue of one element (its fixed values, its
// minimum and maximum, a mask's fixed values), which tells the element
// about every change.  Like the structure and element nodes, a core object
// holds at most one wrapper, and the wrapper one reference to its object
// (and to the element); always go through forHandle().
//
// The mask sheet edits a working copy (BitMask::workingCopy()) and hands the
// result to the number element with applyMaskEdit(); a discarded sheet just
// drops the copy.
#pragma once

#include <QColor>
#include <QPointer>
#include <QVariant>

#include "grammarnode.h"
#include "grammartypes.h"
#include "ownership.h"

namespace vx::grammar {

class StructureElementNumberNode;

// Decides the colour a fixed value's text is drawn in.
class TextColorDecider {
public:
    virtual ~TextColorDecider() = default;
    virtual QColor textColorForNumber(quint64 number) const = 0;
};

class DataValue : public GrammarNode {
    Q_OBJECT

public:
    // Takes a reference to the value and, with `attach`, attaches itself to
    // it.
    explicit DataValue(HVALUE hValue, bool attach = true);
    ~DataValue() override;

    HVALUE valueHandle() const { return m_value.get(); }
    void *handle() const override { return m_value.get(); }

    // Name, Value, and read-only Description, Type and DisplayType.
    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;

    int type() const;
    virtual int displayType() const { return 0; }
    QString name() const override;
    void setName(const QString &name) override;
    QString description() const;
    // The value's text in displayType(); a null text when the core refuses.
    QString valueText() const;
    // Stores text or a number by the value's own type.
    void setValueText(const QVariant &input);
    // Stores text or a number read by `type` (VALUE_TYPE): see the .cpp.
    // False when the input was refused (with a beep) or the core failed.
    virtual bool setValueWithType(const QVariant &input, int type);

protected:
    bool storeWithType(const QVariant &input, int type);

    Ref<HVALUE> m_value;
};

class FixedValue : public DataValue {
    Q_OBJECT

public:
    // Takes a reference to the value and, when given, to the element.
    FixedValue(HVALUE hValue, HSTRUCTUREELEMENT hElement, bool attach = true);
    ~FixedValue() override;

    // The wrapper attached to the value, or a new one for the element.  A
    // node let go of by its core object asks with `attach` false: the new
    // wrapper then stays unattached and goes when the event loop next runs,
    // for an attached one would keep the element (and itself) alive once
    // nothing else detaches it.
    static FixedValue *forHandle(HVALUE hValue, HSTRUCTUREELEMENT hElement, bool attach = true);

    HSTRUCTUREELEMENT elementHandle() const { return m_element.get(); }
    // The number element's display type; 0 for other elements or none.
    int displayType() const override;
    // Bracketed by the element's change code 23 (fixed values); refused
    // without element.
    bool setValueWithType(const QVariant &input, int type) override;
    // Bracketed by code 24 (a fixed value's name).
    void setName(const QString &name) override;

    // Black without a decider, else the decider's colour for the value.
    QColor textColor() const;
    // The decider is held weakly: a mask wrapper outlives its values' rows.
    void setTextColorDecider(QObject *decider) { m_decider = decider; }
    QObject *textColorDecider() const { return m_decider; }

    // TextColor besides the value's properties.
    QVariant get(Prop prop) const override;

private:
    Ref<HSTRUCTUREELEMENT> m_element;
    QPointer<QObject> m_decider;
};

class BitMask : public GrammarNode, public TextColorDecider {
    Q_OBJECT

public:
    // A new core mask named "<unnamed>" for the number element.
    explicit BitMask(HSTRUCTUREELEMENT hElement);
    // Takes a reference to the mask and, when given, to the element.
    BitMask(HMASK hMask, HSTRUCTUREELEMENT hElement, bool attachToMask = true);
    ~BitMask() override;

    // As FixedValue::forHandle().
    static BitMask *forHandle(HMASK hMask, HSTRUCTUREELEMENT hElement, bool attach = true);

    HMASK maskHandle() const { return m_mask.get(); }
    void *handle() const override { return m_mask.get(); }
    HSTRUCTUREELEMENT elementHandle() const { return m_element.get(); }

    // Name, Value (the 64-bit mask as an unsigned number) and read-only
    // FixedValues (their count).
    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;

    QString name() const override;
    void setName(const QString &name) override;
    quint64 maskValue() const;
    void setMaskValue(quint64 value);
    int countOfFixedValues() const;
    FixedValue *objectInFixedValuesAtIndex(int index);
    // Red when the number has a bit outside the mask, else black.
    QColor textColorForNumber(quint64 number) const override;

    // ---- What the mask sheet needs ------------------------------------------
    // A new wrapper around a copy of this mask (name, value, description,
    // copies of the fixed values) in the same element, owned by the caller
    // until applied; nullptr when the copy fails.
    BitMask *workingCopy() const;
    // Appends a fixed value 0 (announced as FixedValues); its index, or -1.
    int addFixedValue();
    void removeFixedValue(int index);
    // Detaches this wrapper from its mask, which a working copy nobody
    // applied then takes along when it goes.
    void discard();

private:
    void attach();

    Ref<HMASK> m_mask;
    Ref<HSTRUCTUREELEMENT> m_element;
};

// Applies an edited working copy to the number element: a copy without
// fixed values first gets one named like the mask, with the mask's value;
// then the copy is added (`original` nullptr: a new mask) or replaces
// `original`, whose wrapper is detached.  False when the core refused (the
// element is then as before).
bool applyMaskEdit(StructureElementNumberNode *model, BitMask *original, BitMask *edited);

// Empties the wrapper slot of a value (the wrapper goes when the event loop
// next runs).  A value's wrapper holds the value: call it before the value
// leaves its list, or the two keep each other alive.
void detachValueWrapper(HVALUE hValue);
// The same for every fixed value of a mask.
void detachMaskValueWrappers(HMASK hMask);

} // namespace vx::grammar
