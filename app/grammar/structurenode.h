// The wrapper of one core structure.  This holds what the shared wrapper
// machinery needs (identity, the change callback, name and children); the
// structure inspector's own properties build on it.
#pragma once

#include "grammarnode.h"
#include "grammartypes.h"
#include "ownership.h"

namespace vx::grammar {

class StructureNode : public GrammarNode {
    Q_OBJECT

public:
    // Takes a reference to the structure and attaches itself to it.
    explicit StructureNode(HSTRUCTURE hStructure);
    ~StructureNode() override;

    // The wrapper attached to the structure, or a new one (nullptr when the
    // query fails).
    static StructureNode *forHandle(HSTRUCTURE hStructure);

    HSTRUCTURE structureHandle() const { return m_structure.get(); }
    void *handle() const override { return m_structure.get(); }

    QVariant value(const QString &key) const override;
    QString name() const override;
    bool isLeaf() const override;
    int countOfChildren() const override;
    // The element's node, or for an embedded structure that structure's node.
    GrammarNode *objectInChildrenAtIndex(int index) const override;

private:
    Ref<HSTRUCTURE> m_structure;
};

// Empties the wrapper slot of every structure and element of the grammar, so
// that each wrapper lets go of its core reference.  A wrapper holds its
// object and the object holds its wrapper: without this the last release of
// the grammar would leave every wrapped object alive.  Call it before the
// last release; the wrappers go when the event loop next runs.
void detachGrammarWrappers(HGRAMMAR hGrammar);

// The same for one structure and everything embedded in it (a structure
// leaving its grammar).
void detachStructureWrappers(HSTRUCTURE hStructure);

} // namespace vx::grammar
