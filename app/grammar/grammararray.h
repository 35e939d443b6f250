// The list of a grammar's top-level structures as the outline sees it: each
// entry is the StructureNode of one structure, in the grammar's order, read
// from the core on each access.  The array holds one reference to its
// grammar, so whoever holds the array keeps the grammar alive.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "basetypes.h"
#include "ownership.h"

class QAction;
class QMenu;
class QWidget;

namespace vx::grammar {

class GrammarNode;
class StructureNode;

class GrammarArray : public QObject {
    Q_OBJECT

public:
    explicit GrammarArray(HGRAMMAR hGrammar, QObject *parent = nullptr);
    ~GrammarArray() override;

    HGRAMMAR hGrammar() const { return m_grammar.get(); }
    // Moves the array to another grammar (or none), announcing "count".
    void setHGrammar(HGRAMMAR hGrammar);

    int count() const;
    StructureNode *objectAtIndex(int index) const;
    // Only structure nodes are taken; anything else is ignored.
    void insertObject(GrammarNode *node, int index);
    void addObject(GrammarNode *node);
    void removeObjectAtIndex(int index);
    void removeLastObject();
    void replaceObjectAtIndex(int index, GrammarNode *node);

    // The same under the outline's "children" key.
    int countOfChildren() const { return count(); }
    StructureNode *objectInChildrenAtIndex(int index) const { return objectAtIndex(index); }
    void insertObjectInChildrenAtIndex(GrammarNode *node, int index) { insertObject(node, index); }
    void removeObjectFromChildrenAtIndex(int index) { removeObjectAtIndex(index); }
    void replaceObjectInChildrenAtIndex(int index, GrammarNode *node) { replaceObjectAtIndex(index, node); }

    // Brackets several core changes of one user action, so the grammar's
    // listeners hear one event (when fire is set) at the end.  Nests.
    void disableUpdates();
    void enableUpdates(bool fire);

    // A menu titled "Structures menu" with one entry per structure except
    // the one named `except` (a null string skips none); each entry carries
    // its StructureNode as data (QVariant of QObject*) and the structure's
    // name as it was then (entryName()), shown with an access letter and
    // any '&' of the name as written; choosing one calls
    // `chosen` with the entry, in `context`'s thread and never once
    // `context` went.  nullptr when no structure is left.
    static QString entryName(const QAction *entry);
    QMenu *structuresMenuExcept(const QString &except, QObject *context, std::function<void(QAction *entry)> chosen,
                                QWidget *parent = nullptr) const;

Q_SIGNALS:
    // Around setHGrammar(): the list of structures is another.
    void countWillChange();
    void countDidChange();

private:
    Ref<HGRAMMAR> m_grammar;
};

} // namespace vx::grammar
