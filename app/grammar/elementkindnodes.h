// The element kinds.  They only differ in class for now: their own keys
// ("displayType", "encoding", "endian", "masks", ...) come with the element
// inspectors.
#pragma once

#include "structureelementnode.h"

namespace vx::grammar {

class StructureElementBinaryNode : public StructureElementNode {
    Q_OBJECT
public:
    explicit StructureElementBinaryNode(HSTRUCTUREELEMENT hElement) : StructureElementNode(hElement) {}
};

class StructureElementCustomNode : public StructureElementNode {
    Q_OBJECT
public:
    explicit StructureElementCustomNode(HSTRUCTUREELEMENT hElement) : StructureElementNode(hElement) {}
};

class StructureElementGrammarRefNode : public StructureElementNode {
    Q_OBJECT
public:
    explicit StructureElementGrammarRefNode(HSTRUCTUREELEMENT hElement) : StructureElementNode(hElement) {}
};

class StructureElementNumberNode : public StructureElementNode {
    Q_OBJECT
public:
    explicit StructureElementNumberNode(HSTRUCTUREELEMENT hElement) : StructureElementNode(hElement) {}
};

class StructureElementStringNode : public StructureElementNode {
    Q_OBJECT
public:
    explicit StructureElementStringNode(HSTRUCTUREELEMENT hElement) : StructureElementNode(hElement) {}
};

class StructureElementOffsetNode : public StructureElementNode {
    Q_OBJECT
public:
    explicit StructureElementOffsetNode(HSTRUCTUREELEMENT hElement) : StructureElementNode(hElement) {}
};

class StructureElementScriptNode : public StructureElementNode {
    Q_OBJECT
public:
    explicit StructureElementScriptNode(HSTRUCTUREELEMENT hElement) : StructureElementNode(hElement) {}
};

class StructureElementStructureRefNode : public StructureElementNode {
    Q_OBJECT
public:
    explicit StructureElementStructureRefNode(HSTRUCTUREELEMENT hElement) : StructureElementNode(hElement) {}
};

} // namespace vx::grammar
