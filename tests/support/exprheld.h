// Test holders for the expression library's objects (function lists, value
// lists, expression objects): the checked Held of held.h, which frees them
// with the library's own free functions.
#pragma once

#include "expreval.h"
#include "held.h"

namespace vx {

template <>
struct RefTraits<EXPR_FUNC_LIST *> {
    static RC Release(EXPR_FUNC_LIST *p) { return static_cast<RC>(exprFuncListFree(p)); }
};
template <>
struct RefTraits<EXPR_VALUE_LIST *> {
    static RC Release(EXPR_VALUE_LIST *p) { return static_cast<RC>(exprValListFree(p)); }
};
template <>
struct RefTraits<EXPR_OBJECT *> {
    static RC Release(EXPR_OBJECT *p) { return static_cast<RC>(exprFree(p)); }
};

} // namespace vx
