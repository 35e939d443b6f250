// The Structure record and the helpers the other grammar units use.
#pragma once

#include "grammarobject_int.h"
#include "grammartypes.h"
#include "mem.h"
#include "ownership_int.h"
#include "structure.h"
#include "structureelement_int.h"

struct _Structure {
    uint32_t tag; // "STRU", "FRED" once freed
    RecordLife life;
    UNIQUE_ID id;
    HSTRUCTURE base;                 // internal
    GROWARRAY derived;               // HSTRUCTURE, borrowed: the structures whose base this is
    HSTRUCTURE enclosing;            // internal
    HSTRUCTUREELEMENT referencing;   // internal
    HSTRUCTUREELEMENT alignment;     // external
    HSTRING comment;
    HSTRING description;
    HSTRING name;
    LENGTH_DATA length;
    UINT64 alignmentBytes;
    BOOL alignmentSetHere;
    int32_t lengthOffset;
    BOOL lengthOffsetSetHere;
    BOOL zombie;
    BOOL debug;
    BOOL debugSetHere;
    HSTRUCTUREELEMENT repeatCountElement; // strong
    REPEAT_DATA repeatMin;
    REPEAT_DATA repeatMax;
    ORDER_TYPE order;
    BOOL orderSetHere;
    GROWARRAY elements;              // HSTRUCTUREELEMENT, one external reference each
    HSORTCOL nameIndex;              // name String (own reference) -> element
    BOOL root;
    BOOL floating;
    GROWARRAY floatings;             // HSTRUCTURE, one internal reference each
    HSTRUCTURE buildingBlock;        // internal
    RGB_COLOR stroke;
    BOOL strokeSetHere;
    RGB_COLOR fill;
    BOOL fillSetHere;
    ENDIAN_TYPE endian;
    BOOL endianSetHere;
    SIGNED_TYPE sign;
    BOOL signSetHere;
    ENCODING encoding;
    BOOL encodingSetHere;
    HGRAMMAR grammar;                // internal
    void *wrapper;
    FNWRAPPERDESTROY wrapperDestroy;
    FNSTRUCTURECHANGE wrapperChange;
};

constexpr uint32_t STRUCTURE_TAG = MakeRecordTag('S', 'T', 'R', 'U');
constexpr uint32_t STRUCTURE_FREED_TAG = MakeRecordTag('F', 'R', 'E', 'D');

inline HSTRUCTUREELEMENT *StructureElements(HSTRUCTURE h)
{
    return static_cast<HSTRUCTUREELEMENT *>(h->elements.pEntries);
}
inline int StructureElementCountOf(HSTRUCTURE h)
{
    return h->elements.cUsedEntries;
}

// The grammar while it is live (NULL for none or a grammar whose contents
// are gone).
HGRAMMAR StructureLiveGrammar(HSTRUCTURE hStructure);
bool StructureIsLive(HSTRUCTURE hStructure);
// The grammar's LogSrc, or NULL.
HLOGSRC StructureLogSrc(HSTRUCTURE hStructure);
// The name index entry of an element: removal by identity, entry under the
// element's current name (an owned reference to the name).
void StructureIndexRemove(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement);
RC StructureIndexInsert(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement);
// Whether making hTarget reachable from hFrom (as base or enclosing
// structure) would close a loop through base and enclosing links; 1 when
// memory runs out.
RC StructureFindLoop(HSTRUCTURE hFrom, HSTRUCTURE hTarget, bool *pbLoop);
// Clears, in every structure and element reachable from the structure
// through its elements, the links that other objects hold by external
// reference across the tree (repeat-count elements, offsets, structure
// references), without announcing.  Used when a grammar lets go of its
// structures, so that recursive grammars are released too.
void StructureClearCrossLinks(HSTRUCTURE hStructure);
// Makes the element (which embeds the structure) its referencing element
// when the structure has none, so that the structure is never represented
// by two elements.
RC StructureAdoptReferencingElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement);
// The index of the last element of hEnclosing that embeds hNested; -1 when
// none does.
int StructureEmbeddingIndex(HSTRUCTURE hEnclosing, HSTRUCTURE hNested);
// Moves the structure and every structure it embeds to another grammar.
RC StructureRebindGrammar(HSTRUCTURE hStructure, HGRAMMAR hGrammar);

// StructureWillChange and StructureDidChange with flags added to those of
// the grammar event the code maps to: an element's change that its
// structure code alone does not tell (a renamed element, which
// expressions may name) passes them on this way.
RC StructureWillChangeWithFlags(HSTRUCTURE hStructure, STRUCTURE_CHANGE change, UINT64 extraFlags);
RC StructureDidChangeWithFlags(HSTRUCTURE hStructure, STRUCTURE_CHANGE change, UINT64 extraFlags);

// Scope guard of a compound edit (ownership_int.h).
using vx::ChangeSuspension;
