// The wrapper of one core structure: an outline node whose children are the
// structure's elements, and the model of the structure inspector.  Every
// property reads the core on each access and writes through the core at
// once; the core's change codes come back as will/did notices of their
// properties (structureChangeProp()).  The inspector's pop-up menus read the
// choice lists (choiceList()).
#pragma once

#include <QColor>
#include <QMap>
#include <QStringList>

#include "grammarnode.h"
#include "grammartypes.h"
#include "ownership.h"

namespace vx::grammar {

class ChoiceList;

class StructureNode : public GrammarNode {
    Q_OBJECT

public:
    // Takes a reference to the structure and to its referencing element and
    // attaches itself to the structure.
    explicit StructureNode(HSTRUCTURE hStructure);
    ~StructureNode() override;

    // The wrapper attached to the structure, or a new one (nullptr when the
    // query fails).
    static StructureNode *forHandle(HSTRUCTURE hStructure);

    HSTRUCTURE structureHandle() const { return m_structure.get(); }
    void *handle() const override { return m_structure.get(); }
    HGRAMMAR grammarHandle() const;

    // The properties of the structure inspector (the table in the .cpp).
    QVariant get(Prop prop) const override;
    void set(Prop prop, const QVariant &value) override;

    QString name() const override;
    // A name that a sibling already has is refused with an alert, which
    // does not wait for its answer.
    void setName(const QString &name) override;
    QString displayValue() const;
    QString helpAnchor() const override;
    QString icon() const override;
    bool displayBold() const override;
    bool isStartStructure() const;
    bool hasParent() const override;
    GrammarNode *parentNode() const override;
    GrammarNode *enclosingStructure() const override;
    bool isBaseStructure() const;
    QString parentName() const;
    void setParentName(const QString &name);
    QString buildingBlockName() const;
    void setBuildingBlockName(const QString &name);
    QString length() const;
    void setLength(const QString &text);
    int countElementIndex() const;
    void setCountElementIndex(int index);
    bool isLeaf() const override;

    // ---- Choice lists (entry 0 is the "none" or "derived" entry) ----------
    int countOfSuperStructures() const override;
    // The candidate's node (nullptr for entry 0 and outside the list).
    GrammarNode *objectInSuperStructuresAtIndex(int index) const override;
    QString superStructureName(int index) const;
    int countOfPotentialBuilingBlocks() const;
    QString objectInPotentialBuilingBlocksAtIndex(int index) const;
    int countOfPotentialCountElements() const;
    QString objectInPotentialCountElementsAtIndex(int index) const;
    static int countOfCodepages();
    static QString objectInCodepagesAtIndex(int index);
    int countOfEndianEntries() const { return 3; }
    QString objectInEndianEntriesAtIndex(int index) const;
    int countOfSignedEntries() const { return 3; }
    QString objectInSignedEntriesAtIndex(int index) const;
    enum class Choices {
        SuperStructures,
        PotentialBuildingBlocks,
        PotentialCountElements,
        Codepages,
        EndianEntries,
        SignedEntries
    };
    // The list model of the choices (nullptr for a value outside the
    // enumeration); a child of this node, reloaded after each did notice.
    ChoiceList *choiceList(Choices which);

    // ---- Children ----------------------------------------------------------
    int countOfChildren() const override;
    // The element's node, or for an embedded structure that structure's node.
    GrammarNode *objectInChildrenAtIndex(int index) const override;
    // Inserts the node's element (a structure node's referencing element).
    void insertObjectInChildrenAtIndex(GrammarNode *node, int index) override;
    void removeObjectFromChildrenAtIndex(int index) override;
    int indexOfObject(GrammarNode *node) const;

    // ---- New elements -------------------------------------------------------
    static QString elementNameForType(int type);
    void insertStructureElementOfType(int type, int index);
    void insertOffset(const QString &structureName, int index);
    void insertStructureRef(const QString &structureName, int index);
    void insertCustomElement(HSCRIPT hScript, int index);
    QString uniqueElementName() const;

    bool isAncestorOf(GrammarNode *node) const;
    bool isEnclosing(GrammarNode *node) const;

    // Detaches itself, deletes the structure from its enclosing structure
    // and lets go of both references.
    void removeObjectFromEnclosing() override;
    GrammarNode *copy() const override;

private:
    // The repeat-count candidates, made anew for each call.
    QList<HSTRUCTUREELEMENT> potentialCountElements() const;
    QList<HSTRUCTURE> potentialParents() const;
    HSTRUCTURE topLevelStructureNamed(const QString &name) const;
    void insertNewReferringElement(ELEMENT_TYPE type, const QString &structureName, int index);

    Ref<HSTRUCTURE> m_structure;
    Ref<HSTRUCTUREELEMENT> m_referencingElement;
    QString m_noParentStructure;
    QMap<Choices, ChoiceList *> m_lists;
};

// The property a core STRUCTURE_CHANGE code announces; Prop::None when the
// code announces nothing (also for codes outside the core's list).
Prop structureChangeProp(int code);

// Empties the wrapper slot of every structure and element of the grammar, so
// that each wrapper lets go of its core reference.  A wrapper holds its
// object and the object holds its wrapper: without this the last release of
// the grammar would leave every wrapped object alive.  Call it before the
// last release; the wrappers go when the event loop next runs.
void detachGrammarWrappers(HGRAMMAR hGrammar);

// The same for one structure and everything embedded in it (a structure
// leaving its grammar).
void detachStructureWrappers(HSTRUCTURE hStructure);

// The same for one element (its values and masks, an embedded structure).
void detachElementWrappers(HSTRUCTUREELEMENT hElement);

} // namespace vx::grammar
