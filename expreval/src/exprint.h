// Internal layout of the expression library's objects, shared by its units.
#pragma once

#include "expreval.h"

#include <cstddef>

// Node kinds.  Kinds 2 to 6 hold a left-to-right chain of one or more binary
// operations of one precedence level: operand 0, then for each further
// operand i the operation ops[i] (one of the kinds 2 to 6) with operand i.
// A chain of n operands stands for n - 1 nested binary nodes, so a flat sum
// needs neither a deep tree nor deep recursion; its kind is that of its last
// (outermost) operation.
enum : int {
    EXPR_NODE_UNKNOWN = 0,
    EXPR_NODE_LIST = 1,
    EXPR_NODE_ADD = 2,
    EXPR_NODE_SUBTRACT = 3,
    EXPR_NODE_MULTIPLY = 4,
    EXPR_NODE_DIVIDE = 5,
    EXPR_NODE_POWER = 6,
    EXPR_NODE_NEGATE = 7,
    EXPR_NODE_NUMBER = 8,
    EXPR_NODE_VARIABLE = 9,
    EXPR_NODE_ASSIGN = 10,
    EXPR_NODE_FUNCTION = 11,
};

// Function id stored for functions that a callback computes.
constexpr int EXPR_FUNCTION_ID_CALLBACK = 11;

struct _ExprNode {
    int type;
    int functionId;  // FUNCTION
    union {
        // LIST (one child per statement), chains (ops follows the children
        // in the same allocation), NEGATE (one child).
        struct {
            EXPR_NODE *nodes;
            const unsigned char *ops;
            int count;
        } oper;
        double value;   // NUMBER
        double *vaddr;  // VARIABLE
        struct {
            double *vaddr;
            EXPR_NODE *node;  // array of one
        } assign;
        struct {
            EXPR_FUNCTION_CALLBACK callback;
            EXPR_NODE *nodes;
            double **refs;
            int nodeCount;
            int refCount;
        } function;
    } data;
};

struct _ExprObject {
    EXPR_FUNC_LIST *functions;
    EXPR_VALUE_LIST *variables;
    EXPR_VALUE_LIST *constants;
    EXPR_NODE *root;
    EXPR_BREAK_CALLBACK breaker;
    void *userData;
    int parsedGood;
    int parsedBad;
    int breakInterval;
    int breakCountdown;
    int errorStart;
    int errorEnd;
};

struct _ExprFuncEntry {
    char *name;
    size_t nameLength;
    EXPR_FUNCTION_CALLBACK callback;
    int min;
    int max;
    int refMin;
    int refMax;
    int functionId;
    _ExprFuncEntry *next;
};

struct _ExprFuncList {
    _ExprFuncEntry *head;
};

struct _ExprValueEntry {
    char *name;
    size_t nameLength;
    double value;
    double *address;  // outside double, or NULL
    _ExprValueEntry *next;
    _ExprValueEntry *nextInBucket;
    size_t hash;
};

struct _ExprValueList {
    _ExprValueEntry *head;
    size_t count;
    // Hash index over the entries, built once the list grows past a handful
    // of names (a text may use many thousands of variables).  NULL: search
    // the chain.
    _ExprValueEntry **buckets;
    size_t bucketCount;
};

// Where an entry's value lives.
inline double *exprValEntryAddress(_ExprValueEntry *entry)
{
    return entry->address != nullptr ? entry->address : &entry->value;
}

// Lookups and adds by a name that need not be NUL-terminated (the parser
// names tokens inside the text).  The name is taken as valid.
_ExprValueEntry *exprValListFind(EXPR_VALUE_LIST *list, const char *name, size_t length);
int exprValListAddEntry(EXPR_VALUE_LIST *list, const char *name, size_t length, double value, double *address,
                        _ExprValueEntry **entry);
_ExprFuncEntry *exprFuncListFind(EXPR_FUNC_LIST *list, const char *name, size_t length);

// Releases what a node owns (its children, recursively), not the node.
void exprFreeNodeData(EXPR_NODE *node);

// Builds the tree of obj from the text (obj has no tree yet).  On failure
// the error positions are set and whatever tree was built stays attached.
int exprParseText(EXPR_OBJECT *obj, const char *text, size_t length);

// Test seam: every allocation from the (n + 1)-th from now on fails; a
// negative n turns failures off.  exprMemQueryFailures gives the number of
// failed allocations so far.
void exprMemSetFailAfter(long long n);
long long exprMemQueryFailures();

// A call of a built-in function as its evaluation sees it.
struct ExprBuiltinCall {
    EXPR_OBJECT *obj;
    EXPR_NODE *args;  // the value arguments' nodes
    int count;        // how many there are
    double **refs;    // the reference arguments
    double v[5];      // the values of the arguments (not for lazy functions)
};

// The built-in functions: index id - 1 holds the function of that id, with
// the bounds of its value and reference argument counts (-1: no bound), and
// its evaluation.  A lazy function evaluates its argument nodes itself (if,
// for, many: not every argument, or not once); the others get the values
// of their arguments, evaluated left to right, in call.v (at most five).
struct ExprBuiltin {
    const char *name;
    int min;
    int max;
    int refMin;
    int refMax;
    bool lazy;
    int (*eval)(ExprBuiltinCall &call, double *result);
};
constexpr int EXPR_BUILTIN_COUNT = 49;
extern const ExprBuiltin g_exprBuiltins[EXPR_BUILTIN_COUNT];
