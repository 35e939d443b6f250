/* Types shared by the grammar model: unique IDs, element kinds, the number
 * enumerations, the length record, the change codes of elements, structures
 * and grammars, and the callback shapes of listeners and wrappers.
 *
 * The grammar model's functions are declared in grammar.h, structure.h,
 * structureelement.h, grammarmanager.h and grammarscript.h. */
#ifndef VX_GRAMMARTYPES_H
#define VX_GRAMMARTYPES_H

#include "basetypes.h"
#include "byteorder.h" /* ENDIAN_TYPE */
#include "log.h"

VX_EXTERN_C_BEGIN

/* Unique ID of a structure, element or script: issued by the grammar's
 * GrammarManager from 1 upward, never reused; 0 means none yet. */
typedef int32_t UNIQUE_ID;

typedef enum ELEMENT_TYPE {
    ELEMENT_NONE = 0,
    ELEMENT_BINARY = 1,
    ELEMENT_CUSTOM = 2,
    ELEMENT_GRAMMAR_REF = 3,
    ELEMENT_NUMBER = 4,
    ELEMENT_STRING = 5,
    ELEMENT_OFFSET = 6,
    ELEMENT_SCRIPT = 7,
    ELEMENT_STRUCTURE = 8,
    ELEMENT_STRUCTURE_REF = 9,
    /* Every int is a value of the type: callers may pass any. */
    ELEMENT_TYPE_INT_MIN = -2147483647 - 1,
    ELEMENT_TYPE_INT_MAX = 2147483647
} ELEMENT_TYPE;

/* Element order of a structure. */
typedef enum ORDER_TYPE {
    ORDER_TYPE_NONE = 0,
    ORDER_TYPE_FIXED = 1,
    ORDER_TYPE_VARIABLE = 2,
    /* Every int is a value of the type: callers may pass any. */
    ORDER_TYPE_INT_MIN = -2147483647 - 1,
    ORDER_TYPE_INT_MAX = 2147483647
} ORDER_TYPE;

/* The number enumerations (also used by offsets and structure defaults);
 * 0 means not set in each. */
typedef enum NUMBER_TYPE {
    NUMBER_TYPE_NONE = 0,
    NUMBER_INTEGER = 1,
    NUMBER_FLOAT = 2,
    /* Every int is a value of the type: callers may pass any. */
    NUMBER_TYPE_INT_MIN = -2147483647 - 1,
    NUMBER_TYPE_INT_MAX = 2147483647
} NUMBER_TYPE;

typedef enum SIGNED_TYPE {
    SIGNED_TYPE_NONE = 0,
    SIGNED_TYPE_UNSIGNED = 1,
    SIGNED_TYPE_SIGNED = 2,
    /* Every int is a value of the type: callers may pass any. */
    SIGNED_TYPE_INT_MIN = -2147483647 - 1,
    SIGNED_TYPE_INT_MAX = 2147483647
} SIGNED_TYPE;

typedef enum NUMBER_DISPLAY_TYPE {
    NUMBER_DISPLAY_NONE = 0,
    NUMBER_DISPLAY_DECIMAL = 1,
    NUMBER_DISPLAY_EXPONENT = 2,
    NUMBER_DISPLAY_HEX = 3,
    NUMBER_DISPLAY_OCTAL = 4,
    NUMBER_DISPLAY_BINARY = 5,
    /* Every int is a value of the type: callers may pass any. */
    NUMBER_DISPLAY_TYPE_INT_MIN = -2147483647 - 1,
    NUMBER_DISPLAY_TYPE_INT_MAX = 2147483647
} NUMBER_DISPLAY_TYPE;

/* A length-like property: a number, or an expression.  The expression text
 * is kept only while it names variables (then with its evaluator) or failed
 * to parse; a constant expression is evaluated at once into the number. */
typedef struct LENGTH_DATA {
    HSTRING expression;              /* owned; NULL for a plain number */
    INT64 length;                    /* the number */
    HEXPRESSIONEVALUATOR evaluator;  /* owned; only for expressions with variables */
    LENGTH_UNIT unit;
    BOOL setHere;
} LENGTH_DATA;

/* The all-zero length record answered where an element has no length. */
extern const LENGTH_DATA NonSetLengthData;

/* ---- Change codes -------------------------------------------------------- */

/* What changed in a StructureElement (0 to 45). */
typedef enum STRUCTURE_ELEMENT_CHANGE {
    STRUCTURE_ELEMENT_CHANGE_COMMENT = 0,
    STRUCTURE_ELEMENT_CHANGE_DESCRIPTION = 1,
    STRUCTURE_ELEMENT_CHANGE_DISPLAY = 2,
    STRUCTURE_ELEMENT_CHANGE_DISPLAY_INHERITED = 3,
    STRUCTURE_ELEMENT_CHANGE_ADDITIONAL_OFFSET = 4,
    STRUCTURE_ELEMENT_CHANGE_ADDITIONAL_OFFSET_INHERITED = 5,
    STRUCTURE_ELEMENT_CHANGE_DELIMITER = 6,
    STRUCTURE_ELEMENT_CHANGE_DELIMITER_INHERITED = 7,
    STRUCTURE_ELEMENT_CHANGE_ENCODING = 8,
    STRUCTURE_ELEMENT_CHANGE_ENCODING_INHERITED = 9,
    STRUCTURE_ELEMENT_CHANGE_ENDIAN = 10,
    STRUCTURE_ELEMENT_CHANGE_ENDIAN_INHERITED = 11,
    STRUCTURE_ELEMENT_CHANGE_FOLLOW_NULL_REFERENCE = 12,
    STRUCTURE_ELEMENT_CHANGE_LENGTH = 13,
    STRUCTURE_ELEMENT_CHANGE_LENGTH_INHERITED = 14,
    STRUCTURE_ELEMENT_CHANGE_NAME = 15,
    STRUCTURE_ELEMENT_CHANGE_NUMBER_TYPE = 16,
    STRUCTURE_ELEMENT_CHANGE_NUMBER_TYPE_INHERITED = 17,
    STRUCTURE_ELEMENT_CHANGE_PARENT = 18,
    STRUCTURE_ELEMENT_CHANGE_MASKS = 19,
    STRUCTURE_ELEMENT_CHANGE_MUST_MATCH = 20,
    STRUCTURE_ELEMENT_CHANGE_MIN_VALUE = 21,
    STRUCTURE_ELEMENT_CHANGE_MAX_VALUE = 22,
    STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES = 23,
    STRUCTURE_ELEMENT_CHANGE_FIXED_VALUE_NAME = 24,
    STRUCTURE_ELEMENT_CHANGE_FIXED_VALUES_INHERITED = 25,
    STRUCTURE_ELEMENT_CHANGE_REPEAT_MIN = 27,
    STRUCTURE_ELEMENT_CHANGE_REPEAT_MAX = 28,
    STRUCTURE_ELEMENT_CHANGE_SIGNED = 29,
    STRUCTURE_ELEMENT_CHANGE_SIGNED_INHERITED = 30,
    STRUCTURE_ELEMENT_CHANGE_FILL_COLOR = 31,
    STRUCTURE_ELEMENT_CHANGE_SCRIPT_SOURCE = 32,
    STRUCTURE_ELEMENT_CHANGE_SCRIPT = 33,
    STRUCTURE_ELEMENT_CHANGE_SCRIPT_LANGUAGE = 34,
    STRUCTURE_ELEMENT_CHANGE_STRING_TYPE = 35,
    STRUCTURE_ELEMENT_CHANGE_STROKE_COLOR = 36,
    STRUCTURE_ELEMENT_CHANGE_UTI = 37,
    STRUCTURE_ELEMENT_CHANGE_FILE_EXTENSION = 38,
    STRUCTURE_ELEMENT_CHANGE_FILE_NAME = 39,
    STRUCTURE_ELEMENT_CHANGE_REFERENCED_SIZE_ELEMENT = 40,
    STRUCTURE_ELEMENT_CHANGE_REFERENCED_STRUCTURE = 41,
    STRUCTURE_ELEMENT_CHANGE_RELATIVE_TO_ELEMENT = 42,
    STRUCTURE_ELEMENT_CHANGE_RESULT_MODIFIER = 43,
    STRUCTURE_ELEMENT_CHANGE_TYPE = 44,
    STRUCTURE_ELEMENT_CHANGE_UNUSED = 45,
    /* Every int is a value of the type: callers may pass any. */
    STRUCTURE_ELEMENT_CHANGE_INT_MIN = -2147483647 - 1,
    STRUCTURE_ELEMENT_CHANGE_INT_MAX = 2147483647
} STRUCTURE_ELEMENT_CHANGE;

/* What changed in a Structure (1 to 36; 0 is no code). */
typedef enum STRUCTURE_CHANGE {
    STRUCTURE_CHANGE_NONE = 0,
    STRUCTURE_CHANGE_FLOATING_STRUCTURE = 1,
    STRUCTURE_CHANGE_BUILDING_BLOCK = 2,
    STRUCTURE_CHANGE_FLOATING = 3,
    STRUCTURE_CHANGE_ALIGNMENT = 4,
    STRUCTURE_CHANGE_ALIGNMENT_INHERITED = 5,
    STRUCTURE_CHANGE_COMMENT = 6,
    STRUCTURE_CHANGE_DEBUG = 7,
    STRUCTURE_CHANGE_DEFAULT_ENCODING = 8,
    STRUCTURE_CHANGE_ENCODING_INHERITED = 9,
    STRUCTURE_CHANGE_DEFAULT_ENDIAN = 10,
    STRUCTURE_CHANGE_ENDIAN_INHERITED = 11,
    STRUCTURE_CHANGE_DEFAULT_SIGNED = 12,
    STRUCTURE_CHANGE_SIGNED_INHERITED = 13,
    STRUCTURE_CHANGE_DESCRIPTION = 14,
    STRUCTURE_CHANGE_LENGTH = 15,
    STRUCTURE_CHANGE_LENGTH_INHERITED = 16,
    STRUCTURE_CHANGE_LENGTH_OFFSET = 17,
    STRUCTURE_CHANGE_LENGTH_OFFSET_INHERITED = 18,
    STRUCTURE_CHANGE_NAME = 19,
    STRUCTURE_CHANGE_REPEAT_COUNT_ELEMENT = 20,
    STRUCTURE_CHANGE_REPEAT_MIN = 21,
    STRUCTURE_CHANGE_REPEAT_MIN_INHERITED = 22,
    STRUCTURE_CHANGE_REPEAT_MAX = 23,
    STRUCTURE_CHANGE_REPEAT_MAX_INHERITED = 24,
    STRUCTURE_CHANGE_ORDER = 25,
    STRUCTURE_CHANGE_ORDER_INHERITED = 26,
    STRUCTURE_CHANGE_EXTENDS = 27,
    STRUCTURE_CHANGE_FILL_COLOR = 28,
    STRUCTURE_CHANGE_FILL_COLOR_INHERITED = 29,
    STRUCTURE_CHANGE_STROKE_COLOR = 30,
    STRUCTURE_CHANGE_STROKE_COLOR_INHERITED = 31,
    STRUCTURE_CHANGE_START_STRUCTURE = 32,
    STRUCTURE_CHANGE_ELEMENTS = 33,
    STRUCTURE_CHANGE_ELEMENT_COLOR = 34,
    STRUCTURE_CHANGE_ELEMENT_LABEL = 35,
    STRUCTURE_CHANGE_ELEMENT_DEFINITION = 36,
    /* Every int is a value of the type: callers may pass any. */
    STRUCTURE_CHANGE_INT_MIN = -2147483647 - 1,
    STRUCTURE_CHANGE_INT_MAX = 2147483647
} STRUCTURE_CHANGE;

/* The event a grammar listener receives (0 to 15). */
typedef enum GRAMMAR_CHANGE {
    GRAMMAR_CHANGE_OTHER = 0,
    GRAMMAR_CHANGE_NAME = 1,
    GRAMMAR_CHANGE_FILE_EXTENSION = 2,
    GRAMMAR_CHANGE_UTI = 3,
    GRAMMAR_CHANGE_AUTHOR = 4,
    GRAMMAR_CHANGE_EMAIL = 5,
    GRAMMAR_CHANGE_COMPLETE = 6,
    GRAMMAR_CHANGE_DESCRIPTION = 7,
    GRAMMAR_CHANGE_START_STRUCTURE = 8,
    GRAMMAR_CHANGE_STRUCTURE_LABEL = 10,
    GRAMMAR_CHANGE_STRUCTURE_DEFINITION = 11,
    GRAMMAR_CHANGE_COLORS = 12,
    GRAMMAR_CHANGE_STRUCTURES = 13,
    GRAMMAR_CHANGE_ELEMENT_INSERTED = 14,
    GRAMMAR_CHANGE_SCRIPT = 15,
    /* Every int is a value of the type: callers may pass any. */
    GRAMMAR_CHANGE_INT_MIN = -2147483647 - 1,
    GRAMMAR_CHANGE_INT_MAX = 2147483647
} GRAMMAR_CHANGE;

/* Flags of a grammar event, ORed. */
#define GRAMMAR_CHANGE_FLAG_RESULTS 1u /* the presentation of results changes */
#define GRAMMAR_CHANGE_FLAG_REMAP 2u   /* the mapping must be redone */
#define GRAMMAR_CHANGE_FLAG_COLORS 4u  /* colours change */

/* The record a grammar listener receives; it lives on the announcer's stack
 * for the duration of the call. */
typedef struct GRAMMAR_CHANGE_DATA {
    BOOL will;               /* 1 before the change, 0 after */
    GRAMMAR_CHANGE event;
    UINT64 flags;
    HSTRUCTUREELEMENT element; /* only for GRAMMAR_CHANGE_ELEMENT_INSERTED */
} GRAMMAR_CHANGE_DATA;

/* A grammar listener.  A nonzero result ends the announcement and is
 * returned by the setter (a failing will leaves the value unchanged). */
typedef RC (*FNGRAMMARCHANGED)(HGRAMMAR hGrammar, GRAMMAR_CHANGE_DATA *pData, void *pUserData);

/* Wrapper callbacks of structures and elements: the change callback hears
 * the object's own code with will 1 before and 0 after the change; the
 * destroy callback gets the wrapper object when it is detached. */
typedef RC (*FNSTRUCTURECHANGE)(HSTRUCTURE hStructure, BOOL bWill, STRUCTURE_CHANGE change);
typedef RC (*FNSTRUCTUREELEMENTCHANGE)(HSTRUCTUREELEMENT hElement, BOOL bWill, STRUCTURE_ELEMENT_CHANGE change);
typedef RC (*FNWRAPPERDESTROY)(void *pWrapper);

/* The application's answer to a grammar lookup by type identifier or file
 * extension: called with exactly one of the two set, *phFile preset to
 * NULL; stores a String naming a grammar file (the application keeps it) or
 * leaves NULL.  A nonzero result is an error the lookup returns. */
typedef RC (*FNQUERYGRAMMAR)(void *pUserData, HSTRING hUTI, HSTRING hFileExtension, HSTRING *phFile);

VX_EXTERN_C_END

#endif
