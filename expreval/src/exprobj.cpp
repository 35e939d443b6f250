// The expression object: its lists, its tree and its parse state.
#include "exprint.h"

#include <climits>
#include <cstring>

// Releases what the node owns but not the node itself, since a node may be one element of its
// parent's array; whoever allocated the array or single node frees it after this call.
void exprFreeNodeData(EXPR_NODE *node)
{
    // Recursion is bounded: the parser refuses trees deeper than
    // EXPR_MAX_NESTING, and chains are flat.
    if (node == nullptr)
        return;
    switch (node->type) {
    case EXPR_NODE_LIST:
    case EXPR_NODE_ADD:
    case EXPR_NODE_SUBTRACT:
    case EXPR_NODE_MULTIPLY:
    case EXPR_NODE_DIVIDE:
    case EXPR_NODE_POWER:
    case EXPR_NODE_NEGATE:
        if (node->data.oper.nodes != nullptr) {
            // After a parse that failed halfway, the children not yet reached are still zeroed by
            // exprAllocMem, so walking the full count is harmless.
            for (int i = 0; i < node->data.oper.count; ++i)
                exprFreeNodeData(&node->data.oper.nodes[i]);
            // For a chain node the operator bytes share this allocation, behind the children, so
            // they go with it and need no call of their own.
            exprFreeMem(node->data.oper.nodes);
        }
        break;
    // Only the child node is owned; the target address comes from the variable list and is left
    // alone.
    case EXPR_NODE_ASSIGN:
        exprFreeNodeData(node->data.assign.node);
        exprFreeMem(node->data.assign.node);
        break;
    case EXPR_NODE_FUNCTION:
        if (node->data.function.nodes != nullptr) {
            for (int i = 0; i < node->data.function.nodeCount; ++i)
                exprFreeNodeData(&node->data.function.nodes[i]);
            exprFreeMem(node->data.function.nodes);
        }
        // Stands outside the test above because a call with only "&" arguments has refs but no
        // nodes. The variables referred to are not freed.
        exprFreeMem(node->data.function.refs);
        break;
    default:
        break;
    }
    std::memset(node, 0, sizeof(*node));
}

namespace {

void _FreeTree(EXPR_OBJECT *obj)
{
    if (obj->root != nullptr) {
        exprFreeNodeData(obj->root);
        exprFreeMem(obj->root);
        obj->root = nullptr;
    }
}

} // namespace

extern "C" {

// The lists, breaker and userData are only stored; exprFree does not release them, so they stay
// with the caller.
int exprCreate(EXPR_OBJECT **obj, EXPR_FUNC_LIST *functions, EXPR_VALUE_LIST *variables,
               EXPR_VALUE_LIST *constants, EXPR_BREAK_CALLBACK breaker, void *userData)
{
    if (obj == nullptr)
        return EXPR_CODE_NULL_POINTER;
    // The memory comes zeroed, so root and both parse flags start clear without being set below.
    // On failure the caller's pointer becomes null.
    auto *o = static_cast<EXPR_OBJECT *>(exprAllocMem(sizeof(EXPR_OBJECT)));
    *obj = o;
    if (o == nullptr)
        return EXPR_CODE_NO_MEMORY;
    o->functions = functions;
    o->variables = variables;
    o->constants = constants;
    o->breaker = breaker;
    o->userData = userData;
    o->breakInterval = EXPR_BREAK_INTERVAL;
    o->breakCountdown = 0;
    o->errorStart = -1;
    o->errorEnd = -1;
    return EXPR_CODE_SUCCESS;
}

int exprFree(EXPR_OBJECT *obj)
{
    if (obj != nullptr) {
        _FreeTree(obj);
        exprFreeMem(obj);
    }
    return EXPR_CODE_SUCCESS;
}

// Drops the tree and both flags so that the object can parse again; lists, break settings and the
// last error position stay.
int exprClear(EXPR_OBJECT *obj)
{
    if (obj != nullptr) {
        _FreeTree(obj);
        obj->parsedGood = 0;
        obj->parsedBad = 0;
    }
    return EXPR_CODE_SUCCESS;
}

// Parses once per object: after either outcome further calls are refused until exprClear. A null
// text sets neither flag, so the call can be repeated with a real one.
int exprParseBuffer(EXPR_OBJECT *obj, const char *text, size_t length)
{
    if (obj == nullptr)
        return EXPR_CODE_NULL_POINTER;
    obj->errorStart = -1;
    obj->errorEnd = -1;
    if (obj->parsedBad)
        return EXPR_CODE_PARSED_BAD;
    if (obj->parsedGood)
        return EXPR_CODE_PARSED_GOOD;
    if (text == nullptr)
        return EXPR_CODE_NULL_POINTER;
    // A failed parse may leave a partial tree in root, which exprClear or exprFree releases later.
    int code = exprParseText(obj, text, length);
    obj->parsedGood = code == EXPR_CODE_SUCCESS;
    obj->parsedBad = code != EXPR_CODE_SUCCESS;
    return code;
}

int exprParse(EXPR_OBJECT *obj, const char *text)
{
    return exprParseBuffer(obj, text, text != nullptr ? std::strlen(text) : 0);
}

void exprGetErrorPosition(EXPR_OBJECT *obj, int *start, int *end)
{
    if (start != nullptr)
        *start = obj != nullptr ? obj->errorStart : -1;
    if (end != nullptr)
        *end = obj != nullptr ? obj->errorEnd : -1;
}

EXPR_FUNC_LIST *exprGetFuncList(EXPR_OBJECT *obj)
{
    return obj != nullptr ? obj->functions : nullptr;
}

EXPR_VALUE_LIST *exprGetVarList(EXPR_OBJECT *obj)
{
    return obj != nullptr ? obj->variables : nullptr;
}

EXPR_VALUE_LIST *exprGetConstList(EXPR_OBJECT *obj)
{
    return obj != nullptr ? obj->constants : nullptr;
}

EXPR_BREAK_CALLBACK exprGetBreakFunc(EXPR_OBJECT *obj)
{
    return obj != nullptr ? obj->breaker : nullptr;
}

void *exprGetUserData(EXPR_OBJECT *obj)
{
    return obj != nullptr ? obj->userData : nullptr;
}

void exprSetUserData(EXPR_OBJECT *obj, void *userData)
{
    if (obj != nullptr)
        obj->userData = userData;
}

void exprSetBreakCount(EXPR_OBJECT *obj, int count)
{
    if (obj == nullptr)
        return;
    // Negating INT_MIN would overflow an int, so it maps to INT_MAX; -5 simply becomes 5.
    int interval = count == INT_MIN ? INT_MAX : (count < 0 ? -count : count);
    obj->breakInterval = interval;
    // A shorter interval takes effect at once: with 900 left and a new interval of 100, the
    // countdown drops to 100. A longer one leaves it unchanged.
    if (obj->breakCountdown > interval)
        obj->breakCountdown = interval;
}

} // extern "C"
