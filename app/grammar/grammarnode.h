// The node every row of a grammar outline is made of.  Its subclasses read
// and write the core objects directly (nothing is cached); the core's change
// callbacks come back as willChange/didChange signals that carry the
// property (nodeproperty.h), so views and binders listen per property.  The
// properties a form binds to directly (name, description) are Qt properties
// as well, notified when their did notice arrives.
//
// The abstract node itself keeps plain stored values; every subclass that
// wraps a core object replaces the accessors by ones that go to the core.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QMap>

#include "basetypes.h"
#include "grammar/nodeproperty.h"

namespace vx::grammar {

class GrammarNode : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)

public:
    explicit GrammarNode(QObject *parent = nullptr);
    ~GrammarNode() override;

    // A property of the node; one the node's kind does not have reads as an
    // invalid QVariant and ignores writes.
    virtual QVariant get(Prop prop) const;
    virtual void set(Prop prop, const QVariant &value);

    virtual QString name() const;
    virtual void setName(const QString &name);
    // The description property (Prop::Description).
    QString description() const;
    virtual int lengthUnit() const;
    virtual void setLengthUnit(int unit);
    virtual GrammarNode *parentNode() const;
    virtual GrammarNode *enclosingStructure() const;
    virtual void *handle() const;
    virtual QString helpAnchor() const;
    virtual QString icon() const;
    virtual bool isLeaf() const;
    virtual bool displayBold() const;
    virtual bool hasParent() const;
    virtual bool insideBitField() const;

    virtual int countOfChildren() const;
    virtual GrammarNode *objectInChildrenAtIndex(int index) const;
    virtual void insertObjectInChildrenAtIndex(GrammarNode *node, int index);
    virtual void removeObjectFromChildrenAtIndex(int index);
    virtual void replaceObjectInChildrenAtIndex(int index, GrammarNode *node);
    virtual int countOfSuperStructures() const;
    virtual GrammarNode *objectInSuperStructuresAtIndex(int index) const;

    virtual void removeObjectFromEnclosing();
    void removeObjectIdenticalTo(GrammarNode *node);

    // A new node over a copy of what this one stands for; the caller owns
    // a node that is not attached to a core object (see attachedToCore()).
    virtual GrammarNode *copy() const;

    // Checks a length or repeat expression the user typed: true when it
    // parses and evaluates once (names are not looked up).  An expression
    // that parses but cannot be evaluated is explained by an alert (through
    // the prompts, without waiting for it); a parse failure is only traced.
    bool checkExpression(const QString &text) const;

    // True while a core object holds this node in its wrapper slot.
    bool attachedToCore() const { return m_attached; }

    // Sends the will or did notice of a property (the core callbacks' end),
    // and after a did notice the Qt property's own notify signal.
    void announce(bool will, Prop prop);
    // The core's notice of a property, passed on unless the node announces
    // that property itself around the change (announcedChange).
    void announceFromCore(bool will, Prop prop);

    // Runs one core change between the node's own will and did notices of
    // the property: the core announces some properties under another code
    // (a string's or a number's flags share codes with others) or not at
    // all, and a property's observers must hear of every change.  What the
    // core announces of the same property meanwhile is not sent twice.
    template <class F>
    void announcedChange(Prop prop, F &&change)
    {
        const Prop outer = m_ownProp;
        announce(true, prop);
        m_ownProp = prop;
        change();
        m_ownProp = outer;
        announce(false, prop);
    }

Q_SIGNALS:
    void willChange(vx::grammar::Prop prop);
    void didChange(vx::grammar::Prop prop);
    void nameChanged();
    void descriptionChanged();

protected:
    // The core dropped this wrapper (destroy callback): it lives on until the
    // event loop deletes it, like an autoreleased object.
    friend int objectDestroyCallbackImpl(void *pWrapper);
    void markAttached(bool attached) { m_attached = attached; }
    bool beingDestroyed() const { return m_beingDestroyed; }
    void setBeingDestroyed() { m_beingDestroyed = true; }

private:
    QMap<Prop, QVariant> m_stored;
    bool m_attached = false;
    bool m_beingDestroyed = false;
    Prop m_ownProp = Prop::None; // the property announcedChange announces now
};

// The destroy callback installed with every wrapper (FNWRAPPERDESTROY):
// schedules the wrapper's deletion for when the event loop next runs.
RC ObjectDestroyCallback(void *pWrapper);

} // namespace vx::grammar
