// Function lists: a chain of entries, newest first, searched by name.
#include "exprint.h"

#include <cstring>

namespace {

// The successor is read before each release, because the entry that holds the link is gone
// afterwards.
void _FreeEntries(_ExprFuncEntry *entry)
{
    while (entry != nullptr) {
        _ExprFuncEntry *next = entry->next;
        exprFreeMem(entry);
        entry = next;
    }
}

// Puts swapped bounds in order, but only when both are real limits: (5, 2) becomes (2, 5), while
// (2, -1) stays, since a negative bound means no limit.
void _OrderBounds(int &lo, int &hi)
{
    if (lo >= 0 && hi >= 0 && lo > hi) {
        int t = lo;
        lo = hi;
        hi = t;
    }
}

// Shared by both public add functions. Every check and the allocation come before the entry is
// linked, so a failed add leaves the list as it was.
int _Add(EXPR_FUNC_LIST *list, const char *name, EXPR_FUNCTION_CALLBACK callback, int functionId, int min, int max,
         int refMin, int refMax)
{
    if (list == nullptr)
        return EXPR_CODE_NULL_POINTER;
    if (!exprValidIdent(name))
        return EXPR_CODE_BAD_IDENTIFIER;
    _OrderBounds(min, max);
    _OrderBounds(refMin, refMax);
    // strlen needs no NULL check here, as exprValidIdent has already refused NULL.
    size_t length = std::strlen(name);
    if (exprFuncListFind(list, name, length) != nullptr)
        return EXPR_CODE_EXISTS;
    // The name lives right after the entry, in the same allocation.
    auto *entry = static_cast<_ExprFuncEntry *>(exprAllocMem(sizeof(_ExprFuncEntry) + length + 1));
    if (entry == nullptr)
        return EXPR_CODE_NO_MEMORY;
    entry->name = reinterpret_cast<char *>(entry + 1);
    std::memcpy(entry->name, name, length);
    entry->nameLength = length;
    entry->callback = callback;
    entry->functionId = functionId;
    entry->min = min;
    entry->max = max;
    entry->refMin = refMin;
    entry->refMax = refMax;
    entry->next = list->head;
    list->head = entry;
    return EXPR_CODE_SUCCESS;
}

} // namespace

// Compares lengths first and then bytes, so name needs no terminator and case matters. The list
// must not be NULL. The cost grows with the number of entries.
_ExprFuncEntry *exprFuncListFind(EXPR_FUNC_LIST *list, const char *name, size_t length)
{
    for (_ExprFuncEntry *entry = list->head; entry != nullptr; entry = entry->next) {
        if (entry->nameLength == length && std::memcmp(entry->name, name, length) == 0)
            return entry;
    }
    return nullptr;
}

extern "C" {

int exprFuncListCreate(EXPR_FUNC_LIST **list)
{
    if (list == nullptr)
        return EXPR_CODE_NULL_POINTER;
    *list = static_cast<EXPR_FUNC_LIST *>(exprAllocMem(sizeof(EXPR_FUNC_LIST)));
    return *list == nullptr ? EXPR_CODE_NO_MEMORY : EXPR_CODE_SUCCESS;
}

int exprFuncListAddType(EXPR_FUNC_LIST *list, const char *name, int functionId, int min, int max, int refMin,
                        int refMax)
{
    // The NULL callback marks a built-in: _Eval calls a node's callback when there is one and
    // otherwise picks the function by id.
    return _Add(list, name, nullptr, functionId, min, max, refMin, refMax);
}

int exprFuncListAdd(EXPR_FUNC_LIST *list, const char *name, EXPR_FUNCTION_CALLBACK callback, int min, int max,
                    int refMin, int refMax)
{
    // EXPR_FUNCTION_ID_CALLBACK is 11, which is also the table id of "asin", so only a non-NULL
    // callback tells the two kinds apart.
    if (list != nullptr && callback == nullptr)
        return EXPR_CODE_NULL_POINTER;
    return _Add(list, name, callback, EXPR_FUNCTION_ID_CALLBACK, min, max, refMin, refMax);
}

// The outs are written only on success, and each may be NULL. Bounds come back in the order
// _OrderBounds gave them.
int exprFuncListGet(EXPR_FUNC_LIST *list, const char *name, EXPR_FUNCTION_CALLBACK *callback, int *functionId,
                    int *min, int *max, int *refMin, int *refMax)
{
    if (list == nullptr)
        return EXPR_CODE_NULL_POINTER;
    if (name == nullptr || *name == '\0')
        return EXPR_CODE_NOT_FOUND;
    const _ExprFuncEntry *entry = exprFuncListFind(list, name, std::strlen(name));
    if (entry == nullptr)
        return EXPR_CODE_NOT_FOUND;
    if (callback != nullptr)
        *callback = entry->callback;
    if (functionId != nullptr)
        *functionId = entry->functionId;
    if (min != nullptr)
        *min = entry->min;
    if (max != nullptr)
        *max = entry->max;
    if (refMin != nullptr)
        *refMin = entry->refMin;
    if (refMax != nullptr)
        *refMax = entry->refMax;
    return EXPR_CODE_SUCCESS;
}

int exprFuncListClear(EXPR_FUNC_LIST *list)
{
    if (list != nullptr) {
        _FreeEntries(list->head);
        // Without this reset, a later find, add or free would follow released entries.
        list->head = nullptr;
    }
    return EXPR_CODE_SUCCESS;
}

int exprFuncListFree(EXPR_FUNC_LIST *list)
{
    exprFuncListClear(list);
    exprFreeMem(list);
    return EXPR_CODE_SUCCESS;
}

} // extern "C"
