// The wrapper of one core structure element: the properties every element
// kind shares, read from and written to the core on each access.  The kind
// classes (elementkindnodes.h) add their own properties.
//
// Wrapper rule: a core element has at most one wrapper, kept in its wrapper
// slot; the slot owns the wrapper and the wrapper holds one reference to the
// element.  Always go through forHandle(), which asks the element first.
#pragma once

#include <QColor>
#include <QStringList>

#include "grammarnode.h"
#include "grammartypes.h"
#include "ownership.h"

namespace vx::grammar {

class FixedValue;
class StructureNode;

class StructureElementNode : public GrammarNode {
    Q_OBJECT

public:
    // Takes a reference to the element and attaches itself to it.  A failed
    // reference leaves a node without element (traced).
    explicit StructureElementNode(HSTRUCTUREELEMENT hElement);
    ~StructureElementNode() override;

    // The wrapper attached to the element, or a new one of the class for the
    // element's type.  A structure-type element gives nullptr (its structure
    // node stands for it), as does a failed query.  A node that could not be
    // attached is deleted when the event loop next runs.
    static StructureElementNode *forHandle(HSTRUCTUREELEMENT hElement);

    // The element-type labels the user interface offers, in menu order.
    static QStringList types();

    HSTRUCTUREELEMENT elementHandle() const { return m_element.get(); }
    void *handle() const override { return m_element.get(); }

    // Installs this node in the element's wrapper slot (with the change
    // callback); subclasses that create a new core element call it too.
    void setWrapper();

    // The properties every element kind shares (the table in the .cpp).
    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;

    QString name() const override;
    void setName(const QString &name) override;
    int lengthUnit() const override;
    void setLengthUnit(int unit) override;
    GrammarNode *parentNode() const override;
    GrammarNode *enclosingStructure() const override;
    bool hasParent() const override;
    QString icon() const override;
    bool isLeaf() const override;
    int countOfChildren() const override;

    int type() const;
    QVariant length() const;
    void setLength(const QVariant &length);
    virtual bool lengthEnabled() const;
    int countOfFixedValues() const;
    // The element's fixed value at the index (its own or, while inherited,
    // its parent's); nullptr outside the list.
    FixedValue *objectInFixedValuesAtIndex(int index) const;
    virtual QString displayValue() const;

    void removeObjectFromEnclosing() override;
    GrammarNode *copy() const override;

private:
    void releaseElement();

protected:
    Ref<HSTRUCTUREELEMENT> m_element;
};

// The property a core STRUCTURE_ELEMENT_CHANGE code announces; Prop::None
// when the code announces nothing (also for codes outside the core's list).
Prop elementChangeProp(int code);

// The node of an element (none for an embedded structure); also used by copy().
StructureElementNode *newElementNodeOfType(int type, HSTRUCTUREELEMENT hElement);

} // namespace vx::grammar
