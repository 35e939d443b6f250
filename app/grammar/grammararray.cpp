/*
 * Presents the structures of a grammar as an indexed list without keeping a copy: counts, reads,
 * insertions and removals are core calls on the one shared grammar handle, and nodes are looked up
 * from structure handles as they are asked for. Core failures are traced and at most show as zero
 * or nullptr. Removal has a fixed order: the structure is found and its wrappers are detached
 * before the core lets it go. The menu builder walks the same count and index calls.
 */
#include "grammararray.h"

#include <QAction>
#include <QMenu>

#include "platform/accessletters.h"
#include "structurenode.h"
#include "grammar.h"
#include "structure.h"
#include "structureelement.h"
#include "rc.h"
#include "trace.h"

namespace vx::grammar {

namespace {

// One more reference of the grammar in the holder (NULL: empty).
Ref<HGRAMMAR> takeReference(HGRAMMAR hGrammar)
{
    Ref<HGRAMMAR> held;
    if (const RC rc = held.Share(hGrammar); rc != RC_SUCCESS)
        TRACE_RC(rc);
    return held;
}

} // namespace

GrammarArray::GrammarArray(HGRAMMAR hGrammar, QObject *parent) : QObject(parent), m_grammar(takeReference(hGrammar))
{
}

GrammarArray::~GrammarArray() = default;

void GrammarArray::setHGrammar(HGRAMMAR hGrammar)
{
    Q_EMIT countWillChange();
    // The new reference is taken before the assignment drops the old one, so setting the same
    // grammar again never leaves it without this array's reference in between.
    m_grammar = takeReference(hGrammar);
    Q_EMIT countDidChange();
}

int GrammarArray::count() const
{
    if (m_grammar.get() == nullptr)
        return 0;
    int count = 0;
    RC rc = GrammarQueryNodeCount(m_grammar.get(), &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return count;
}

StructureNode *GrammarArray::objectAtIndex(int index) const
{
    HSTRUCTURE hStructure = nullptr;
    RC rc = GrammarQueryNodeByIndex(m_grammar.get(), index, &hStructure);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    return StructureNode::forHandle(hStructure);
}

void GrammarArray::insertObject(GrammarNode *node, int index)
{
    auto *structure = qobject_cast<StructureNode *>(node);
    if (structure == nullptr)
        return;
    RC rc = GrammarInsertNodeAtIndex(m_grammar.get(), structure->structureHandle(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void GrammarArray::addObject(GrammarNode *node)
{
    auto *structure = qobject_cast<StructureNode *>(node);
    if (structure == nullptr)
        return;
    RC rc = GrammarAddNode(m_grammar.get(), structure->structureHandle());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void GrammarArray::removeObjectAtIndex(int index)
{
    // A structure leaving the grammar lets its wrappers go (they stay usable
    // until the event loop runs), or wrapper and structure would keep each
    // other alive.
    HSTRUCTURE hStructure = nullptr;
    // The structure must be looked up before the deletion, because afterwards the index names its
    // successor: once index 1 of A, B, C is deleted, index 1 is C.
    if (GrammarQueryNodeByIndex(m_grammar.get(), index, &hStructure) == RC_SUCCESS)
        detachStructureWrappers(hStructure);
    RC rc = GrammarDeleteNodeAtIndex(m_grammar.get(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void GrammarArray::removeLastObject()
{
    HSTRUCTUREELEMENT hElement = nullptr;
    HSTRUCTURE hRoot = nullptr;
    const int n = count();
    if (n > 0 && GrammarQueryRootNode(m_grammar.get(), &hRoot) == RC_SUCCESS &&
        StructureQueryElementByIndex(hRoot, n - 1, &hElement) == RC_SUCCESS) {
        HSTRUCTURE hStructure = nullptr;
        if (StructureElementStructureQueryStructure(hElement, &hStructure) == RC_SUCCESS)
            detachStructureWrappers(hStructure);
    }
    RC rc = GrammarRemoveLastNode(m_grammar.get());
    // Until the removal succeeds, hElement is only borrowed from the root. The early return
    // therefore comes before the holder below, which would otherwise give back a reference that
    // was never handed over.
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // The core hands the removed structure's referencing element to the
    // caller; nobody here wants it, so the holder gives it back at once.
    Ref<HSTRUCTUREELEMENT> removed(hElement);
}

void GrammarArray::replaceObjectAtIndex(int, GrammarNode *) {}

void GrammarArray::disableUpdates()
{
    RC rc = GrammarDisableChangeCallback(m_grammar.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void GrammarArray::enableUpdates(bool fire)
{
    RC rc = GrammarEnableChangeCallback(m_grammar.get(), fire ? TRUE : FALSE);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

namespace {
// Key under which an entry keeps the plain structure name, since its visible text has been escaped
// and given an access letter and no longer compares equal to it.
constexpr const char *kEntryNameProperty = "vxStructureName";
} // namespace

QMenu *GrammarArray::structuresMenuExcept(const QString &except, QObject *context,
                                          std::function<void(QAction *entry)> chosen, QWidget *parent) const
{
    QMenu *menu = nullptr;
    const int n = count();
    for (int i = 0; i < n; ++i) {
        StructureNode *node = objectAtIndex(i);
        if (node == nullptr)
            continue;
        const QString name = node->name();
        // The null test matters because Qt treats a null and an empty string as equal: without it,
        // a null `except` would leave out a structure whose name is empty.
        if (!except.isNull() && name == except)
            continue;
        if (menu == nullptr) {
            menu = new QMenu(tr("Structures menu"), parent);
            menu->setObjectName(QStringLiteral("StructuresMenu"));
        }
        QAction *action = menu->addAction(AccessLetters::escaped(name));
        action->setData(QVariant::fromValue<QObject *>(node));
        action->setProperty(kEntryNameProperty, name);
        // The lambda may hold the bare action pointer because the action is itself the sender, so
        // it exists whenever the signal fires.
        if (context != nullptr && chosen)
            QObject::connect(action, &QAction::triggered, context, [action, chosen] { chosen(action); });
    }
    AccessLetters::give(menu);
    return menu;
}

QString GrammarArray::entryName(const QAction *entry)
{
    return entry != nullptr ? entry->property(kEntryNameProperty).toString() : QString();
}

} // namespace vx::grammar
