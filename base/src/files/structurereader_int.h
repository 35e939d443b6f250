// The grammar file reader's internals shared by the node loop
// (structurereader.cpp) and the element handlers (structurehandlers.cpp).
#pragma once

#include "basetypes.h"
#include "grammartypes.h"
#include "log.h"
#include "mem.h"
#include "value.h"

#include <libxml/xmlreader.h>
#include <libxml/xmlschemas.h>

#include <map>
#include <string>
#include <vector>

// The recognised elements; the open-element stack holds these.
enum GRAMMAR_TAG : int32_t {
    TAG_NONE = 0,
    TAG_ZELM,
    TAG_GRAMMAR,
    TAG_STRUCTURES,
    TAG_STRUCTURE,
    TAG_BINARY,
    TAG_CUSTOM,
    TAG_GRAMMARREF,
    TAG_NUMBER,
    TAG_OFFSET,
    TAG_SCRIPTELEMENT,
    TAG_STRING,
    TAG_MASK,
    TAG_STRUCTREF,
    TAG_FIXEDVALUES,
    TAG_FIXEDVALUE,
    TAG_SCRIPT,
    TAG_SCRIPTS,
    TAG_DESCRIPTION
};

// One referenced or defined structure or element.  Every record is owned by
// the context's record list; the ID and name tables point into it.
struct REFERENCED_ELEMENT {
    char placeholder[256]; // what made the record by reference, for messages
    int fileId;            // the key it is known under in the file, 0 for none
    BOOL defined;          // a definition has claimed it
    HSTRUCTURE structure;  // a reference, or NULL
    HSTRUCTUREELEMENT element; // a reference, or NULL
    size_t order;          // its place in the context's record list
};

// How a structure is named in an "extends": by file ID (id != 0) or by the
// name of a top-level structure.
struct STRUCTURE_KEY {
    int id = 0;
    std::string name;
};

// A top-level structure read out of document order.  Its elements take
// their parents from its base's elements (and the rest of the base's
// elements after them) only when the base has been read completely, so a
// structure that extends one the document defines later (itself or in a
// structure nested in it) waits: its subtree is copied and read once every
// base it waits for is complete.
struct DEFERRED_STRUCTURE {
    xmlDocPtr doc = nullptr;            // the copied subtree, owned
    HSTRUCTURE structure = nullptr;     // claimed in document order (its record holds it)
    HSTRING comment = nullptr;          // the comment before it, held
    std::vector<STRUCTURE_KEY> waits;   // bases not read completely when it was met
    std::vector<STRUCTURE_KEY> defines; // what its subtree defines
    size_t cRecordsBefore = 0;          // records made before it in the document
};

struct GRAMMAR_READ_CONTEXT {
    HGRAMMAR grammar = nullptr;  // borrowed
    HLOGSRC logSrc = nullptr;
    bool logAttached = false;
    xmlTextReaderPtr reader = nullptr;
    xmlSchemaPtr schema = nullptr; // freed after the reader
    const char *pszModule = "SRD";
    char version[20] = {0};
    bool headerDone = false;
    bool grammarSeen = false;
    GROWARRAY structureStack{}; // HSTRUCTURE, borrowed (records hold them)
    GROWARRAY openStack{};      // GRAMMAR_TAG
    HSTRUCTUREELEMENT currentElement = nullptr; // borrowed (its record holds it)
    GRAMMAR_TAG currentElementTag = TAG_NONE;
    HVALUE currentFixedValue = nullptr; // held
    HMASK currentMask = nullptr;        // held
    HSTRING pendingDescription = nullptr; // held
    HSTRING pendingComment = nullptr;     // held
    HSCRIPT currentScript = nullptr;      // held
    HSTRINGFACTORY factory = nullptr;     // the grammar's (borrowed)
    GROWARRAY records{};                  // REFERENCED_ELEMENT *, owned
    std::map<int, REFERENCED_ELEMENT *> idTable;
    std::map<std::string, REFERENCED_ELEMENT *> nameTable;
    // An element skipped for want of a name: its subtree is passed over
    // up to the end tag at this depth (-1: nothing skipped).
    int skipDepth = -1;
    // The open script element has taken its own script already; a second
    // script is the one attached to it.
    bool ownScriptTaken = false;
    // Messages the read has logged (its own and the XML library's), so that
    // a failure that none explains gets one.
    int cMessages = 0;
    // The input's byte scanner: once it has refused the input, the XML
    // library's complaints about the input breaking off are not logged.
    const class ReaderAttributeGuard *pGuard = nullptr;
    // The XML library's messages, counted for the cap on them.
    int cXmlMessages = 0;
    // Structures waiting for their bases, in document order (owned).
    std::vector<DEFERRED_STRUCTURE> deferred;
    // The structure a deferred subtree defines, taken by its start tag when
    // it is read at last.
    HSTRUCTURE claimedStructure = nullptr;
    // Bases among waiting structures that would close a loop: dropped while
    // the structure that names them is read.
    std::vector<STRUCTURE_KEY> loopKeys;
    // A top-level structure is complete: waiting ones may be due.
    bool replayWanted = false;
    // While a waiting structure is read: the records made after it in the
    // document, before it was read ([laterFrom, laterTo) in the record
    // list), which a relative-to of it must not find.
    size_t laterFrom = 0;
    size_t laterTo = 0;
};

// ---- Messages (structurereader.cpp) ------------------------------------------

// A message to the read's Log: module "SRD" (or the script reader's), number
// 2000, position of the current node (bNoPosition: all zeros).
void ReaderMessage(GRAMMAR_READ_CONTEXT &ctx, LOG_SEVERITY severity, int flags, bool bNoPosition,
                   const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 5, 6)))
#endif
    ;

// The structured error handler of the reader: the XML library's messages
// logged with their severity and position (user data: the context).
void ReaderStructuredError(void *pUserData, xmlErrorPtr pError);

// ---- Attributes ----------------------------------------------------------------

// The attribute's UTF-8 text; false when absent.
bool ReaderAttributeText(xmlTextReaderPtr pReader, const char *pszName, std::string &text);
// A new String of the grammar's factory from the attribute (the caller owns
// it); *phString stays NULL when absent.
RC ReaderAttributeString(GRAMMAR_READ_CONTEXT &ctx, const char *pszName, HSTRING *phString);
// "yes"/"true" (and for signedness also "YES"/"TRUE").
bool ReaderBooleanText(const std::string &text, bool bSignedForm);
// The integer form: sign, 0x hex, leading-0 octal, decimal, "unlimited".
int ReaderIntegerText(const std::string &text);
// Parses an unsigned 64-bit integer in prefixed notation (with an optional
// sign that negates it modulo 2^64).  Trailing text is ignored; no digits
// give 0.
UINT64 ReaderPrefixedUInt64(const char *psz);
// Three two-digit hexadecimal numbers; false (traced) otherwise.
bool ReaderColourText(const std::string &text, RGB_COLOR *pColor);
// Hexadecimal bytes: every non-hex character skipped, an odd count makes
// the first digit a byte of its own.  1 when memory runs out.
RC ReaderHexBytes(const std::string &text, BYTEBUFFER *pBytes);
// A Value of the type from the text (binary: hex bytes; integers: prefixed
// notation; float: decimal or hexadecimal floating form; string: text).  A
// type without values traces "Not implemented for value type '%d'" and
// gives 5.
RC ReaderValueFromText(GRAMMAR_READ_CONTEXT &ctx, VALUE_TYPE type, const std::string &text, HVALUE *phValue);

// ---- Lookups -------------------------------------------------------------------

// Binds a structure definition or reference to its record (see the file
// format's references): by file ID, else by top-level name when byName.
RC ReaderQueryStructure(GRAMMAR_READ_CONTEXT &ctx, int id, HSTRING hName, bool bByName, bool bIsReference,
                        const char *pszPlaceholder, HSTRUCTURE *phStructure);
// The same for elements, by file ID only.
RC ReaderQueryStructureElement(GRAMMAR_READ_CONTEXT &ctx, int id, HSTRING hName, ELEMENT_TYPE kind,
                               bool bIsReference, const char *pszPlaceholder, HSTRUCTUREELEMENT *phElement);
// The record under the file ID as the document has it so far, or NULL: a
// structure read out of order finds no record made after its place.
REFERENCED_ELEMENT *ReaderFindRecord(GRAMMAR_READ_CONTEXT &ctx, int id);

// ---- Structures read out of order ------------------------------------------------

// At a top-level structure's start tag: when the structure, or one nested
// in it, extends a structure not read completely yet, claims the structure
// (id, name) as defined here, keeps its subtree for later and sets
// *pbDeferred (the caller then passes over the subtree).
RC ReaderDeferStructure(GRAMMAR_READ_CONTEXT &ctx, int id, HSTRING hName, bool *pbDeferred);
// A top-level structure has been read completely.
void ReaderStructureComplete(GRAMMAR_READ_CONTEXT &ctx);
// Whether the base named by the text of an "extends" is to be dropped as
// closing a loop among waiting structures.
bool ReaderBaseClosesLoop(const GRAMMAR_READ_CONTEXT &ctx, const std::string &extendsText);

// ---- Stacks --------------------------------------------------------------------

HSTRUCTURE ReaderInnermostStructure(const GRAMMAR_READ_CONTEXT &ctx);
GRAMMAR_TAG ReaderInnermostTag(const GRAMMAR_READ_CONTEXT &ctx);
RC ReaderPushStructure(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTURE hStructure);
void ReaderPopStructure(GRAMMAR_READ_CONTEXT &ctx);

// Releases a held String / Value / Mask / Script and clears the slot.
void ReaderReleaseString(HSTRING &h);

// ---- Element handlers (structurehandlers.cpp) ------------------------------------

typedef RC (*FNREADERSTART)(GRAMMAR_READ_CONTEXT &ctx, bool *pbDoNotPush);
typedef RC (*FNREADEREND)(GRAMMAR_READ_CONTEXT &ctx);

struct READER_ELEMENT_FUNCTIONS {
    const char *pszTag;
    FNREADERSTART pfStart;
    FNREADEREND pfEnd;
    GRAMMAR_TAG tag;
};

// The dispatch table, one row per recognised element, first match wins.
extern const READER_ELEMENT_FUNCTIONS ReaderElementFunctions[];
extern const int ReaderElementFunctionCount;

// The script element at the reader's node; the reader is left on its end.
RC ReaderScriptFromXml(HSCRIPT hScript, xmlTextReaderPtr pReader);
