// Evaluation of parsed trees and the built-in functions.
//
// Evaluation recurses once per tree level; the parser bounds the levels
// (EXPR_MAX_NESTING) and keeps flat sums and products in one chain node,
// evaluated in a loop.  Nothing here allocates.
#include "exprint.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ctime>

namespace {

constexpr double PI = 3.141592653589793;

// The "randomize" call counter, shared by the whole process.
std::atomic<int> s_randomizeCalls{0};

// The break poll: one decrement per node evaluation, and a question to the
// callback when the countdown has run out.
inline bool _Broken(EXPR_OBJECT *obj)
{
    if (obj->breakCountdown-- > 0)
        return false;
    obj->breakCountdown = obj->breakInterval;
    return exprGetBreakResult(obj) != 0;
}

int _Eval(EXPR_OBJECT *obj, EXPR_NODE *node, double *result);

// Numbers and variables, the commonest operands, without a call; the break
// poll counts them as any other node.
inline int _EvalOperand(EXPR_OBJECT *obj, EXPR_NODE *node, double *result)
{
    switch (node->type) {
    case EXPR_NODE_NUMBER:
        if (_Broken(obj))
            return EXPR_CODE_BROKEN;
        *result = node->data.value;
        return EXPR_CODE_SUCCESS;
    case EXPR_NODE_VARIABLE:
        if (_Broken(obj))
            return EXPR_CODE_BROKEN;
        *result = *node->data.vaddr;
        return EXPR_CODE_SUCCESS;
    default:
        return _Eval(obj, node, result);
    }
}

// Math check.  errno is cleared before the call and read after a compiler
// barrier: without it GCC may carry the cleared value across a libm call it
// knows as a builtin (sin, cos and tan at -O1 and above), and the code would
// depend on the optimisation level.  The result is checked as well, so a
// domain, pole or overflow error is one whatever errno says: a NaN out of
// arguments without a NaN, or an infinity out of finite arguments.
inline int _MathCode(double value, std::initializer_list<double> args)
{
    asm volatile("" ::: "memory");
    if (errno != 0)
        return EXPR_CODE_BAD_VALUE;
    bool nanIn = false;
    bool finiteIn = true;
    for (double a : args) {
        nanIn = nanIn || std::isnan(a);
        finiteIn = finiteIn && std::isfinite(a);
    }
    if ((std::isnan(value) && !nanIn) || (std::isinf(value) && finiteIn))
        return EXPR_CODE_BAD_VALUE;
    return EXPR_CODE_SUCCESS;
}

// The value is written either way.
template <typename F>
inline int _Checked(double *result, std::initializer_list<double> args, F f)
{
    errno = 0;
    double value = f();
    *result = value;
    return _MathCode(value, args);
}

int _EvalChain(EXPR_OBJECT *obj, EXPR_NODE *node, double *result)
{
    EXPR_NODE *nodes = node->data.oper.nodes;
    const unsigned char *ops = node->data.oper.ops;
    int count = node->data.oper.count;
    // The chain stands for count - 1 nested binary nodes: the outermost was
    // polled on entry, the inner ones are polled now, before any operand, as
    // a descent through the nested nodes would.
    for (int i = 2; i < count; ++i) {
        if (_Broken(obj))
            return EXPR_CODE_BROKEN;
    }
    double acc = 0.0;
    int code = _EvalOperand(obj, &nodes[0], &acc);
    if (code != EXPR_CODE_SUCCESS)
        return code;
    for (int i = 1; i < count; ++i) {
        double right = 0.0;
        code = _EvalOperand(obj, &nodes[i], &right);
        if (code != EXPR_CODE_SUCCESS)
            return code;
        switch (ops[i]) {
        case EXPR_NODE_ADD:
            acc = acc + right;
            break;
        case EXPR_NODE_SUBTRACT:
            acc = acc - right;
            break;
        case EXPR_NODE_MULTIPLY:
            acc = acc * right;
            break;
        case EXPR_NODE_DIVIDE:
            if (right == 0.0)
                return EXPR_CODE_DIVISION_BY_ZERO;
            acc = acc / right;
            break;
        default: {
            double base = acc;
            errno = 0;
            acc = std::pow(base, right);
            if (_MathCode(acc, {base, right}) != EXPR_CODE_SUCCESS) {
                // Only the outermost operation writes the caller's result.
                if (i == count - 1)
                    *result = acc;
                return EXPR_CODE_BAD_VALUE;
            }
            break;
        }
        }
    }
    *result = acc;
    return EXPR_CODE_SUCCESS;
}

// One step of the seed of "rand" and "random"; gives a number from 0 to
// 32767.
int _NextRandom(double *seed)
{
    double s = *seed;
    int64_t k = INT64_MIN;
    if (s >= -9223372036854775808.0 && s < 9223372036854775808.0)
        k = static_cast<int64_t>(s);
    uint64_t next = static_cast<uint64_t>(k) * 214013u + 2531011u;
    *seed = static_cast<double>(static_cast<int64_t>(next));
    return static_cast<int>((next >> 16) & 0x7FFF);
}

// Evaluates the first n arguments into v, left to right.
inline int _Args(EXPR_OBJECT *obj, EXPR_NODE *args, int n, double *v)
{
    for (int i = 0; i < n; ++i) {
        int code = _EvalOperand(obj, &args[i], &v[i]);
        if (code != EXPR_CODE_SUCCESS)
            return code;
    }
    return EXPR_CODE_SUCCESS;
}

// ---- The built-in functions ---------------------------------------------------------------

using Call = ExprBuiltinCall;
constexpr int kOk = EXPR_CODE_SUCCESS;

inline int _Set(double *result, double value)
{
    *result = value;
    return kOk;
}

// min and max: the arguments in order, the first of the best kept.
template <bool bMax>
int _Extreme(Call &c, double *result)
{
    double best = 0.0;
    int code = _Eval(c.obj, &c.args[0], &best);
    if (code != kOk)
        return code;
    for (int i = 1; i < c.count; ++i) {
        double v = 0.0;
        if ((code = _Eval(c.obj, &c.args[i], &v)) != kOk)
            return code;
        if (bMax ? v > best : v < best)
            best = v;
    }
    return _Set(result, best);
}

int _If(Call &c, double *result)
{
    double test = 0.0;
    int code = _Eval(c.obj, &c.args[0], &test);
    if (code != kOk)
        return code;
    return _Eval(c.obj, &c.args[test != 0.0 ? 1 : 2], result);
}

// select (test, negative, zero [, positive]): without the fourth argument
// a positive test takes the zero branch.
int _Select(Call &c, double *result)
{
    double test = 0.0;
    int code = _Eval(c.obj, &c.args[0], &test);
    if (code != kOk)
        return code;
    int chosen = test < 0.0 ? 1 : (test == 0.0 || c.count == 3 ? 2 : 3);
    return _Eval(c.obj, &c.args[chosen], result);
}

int _Avg(Call &c, double *result)
{
    double sum = 0.0;
    for (int i = 0; i < c.count; ++i) {
        double v = 0.0;
        int code = _Eval(c.obj, &c.args[i], &v);
        if (code != kOk)
            return code;
        sum += v;
    }
    return _Set(result, sum / c.count);
}

// poly (x, coefficients from the highest power down).
int _Poly(Call &c, double *result)
{
    double x = 0.0;
    int code = _Eval(c.obj, &c.args[0], &x);
    if (code != kOk)
        return code;
    double sum = 0.0;
    for (int i = 1; i < c.count; ++i) {
        double coefficient = 0.0;
        if ((code = _Eval(c.obj, &c.args[i], &coefficient)) != kOk)
            return code;
        sum += coefficient * std::pow(x, static_cast<double>(c.count - 1 - i));
    }
    return _Set(result, sum);
}

// for (init, test, step, body...): the result is the last body's.
int _For(Call &c, double *result)
{
    double scratch = 0.0;
    double test = 0.0;
    int code = _Eval(c.obj, &c.args[0], &scratch);
    if (code == kOk)
        code = _Eval(c.obj, &c.args[1], &test);
    while (code == kOk && test != 0.0) {
        for (int i = 3; i < c.count && code == kOk; ++i)
            code = _Eval(c.obj, &c.args[i], result);
        if (code == kOk)
            code = _Eval(c.obj, &c.args[2], &scratch);
        if (code == kOk)
            code = _Eval(c.obj, &c.args[1], &test);
    }
    return code;
}

// many (expressions...): the result is the last one's.
int _Many(Call &c, double *result)
{
    for (int i = 0; i < c.count; ++i) {
        int code = _Eval(c.obj, &c.args[i], result);
        if (code != kOk)
            return code;
    }
    return kOk;
}

int _Randomize(Call &c, double *)
{
    auto calls = static_cast<uint64_t>(s_randomizeCalls.fetch_add(1, std::memory_order_relaxed)) + 1;
    uint64_t seed = (static_cast<uint64_t>(static_cast<int64_t>(std::clock())) + calls + 1024u) *
                    static_cast<uint64_t>(static_cast<int64_t>(std::time(nullptr)));
    *c.refs[0] = static_cast<double>(seed);
    return kOk;
}

// A function of the C library with errno as its failure.
#define VX_MATH1(fn) [](Call &c, double *r) { return _Checked(r, {c.v[0]}, [&] { return fn(c.v[0]); }); }
#define VX_MATH2(expr) [](Call &c, double *r) { [[maybe_unused]] double x = c.v[0], y = c.v[1]; return _Checked(r, {x, y}, [&] { return expr; }); }
#define VX_PLAIN(expr) [](Call &c, double *r) { [[maybe_unused]] double x = c.v[0], y = c.v[1], z = c.v[2]; return _Set(r, expr); }

} // namespace

// Ids are positions in this table (id 1 is the first row): the parser's
// function list and stored expressions use them, so rows are only ever
// added at the end.
const ExprBuiltin g_exprBuiltins[EXPR_BUILTIN_COUNT] = {
    {"abs", 1, 1, 0, 0, false, VX_PLAIN(x >= 0.0 ? x : -x)},
    {"mod", 2, 2, 0, 0, false, VX_MATH2(std::fmod(x, y))},
    {"ipart", 1, 1, 0, 0, false,
     [](Call &c, double *r) {
         return _Checked(r, {c.v[0]}, [&] {
             double whole = 0.0;
             std::modf(c.v[0], &whole);
             return whole;
         });
     }},
    {"fpart", 1, 1, 0, 0, false,
     [](Call &c, double *r) {
         return _Checked(r, {c.v[0]}, [&] {
             double whole = 0.0;
             return std::modf(c.v[0], &whole);
         });
     }},
    {"min", 1, -1, 0, 0, true, _Extreme<false>},
    {"max", 1, -1, 0, 0, true, _Extreme<true>},
    {"pow", 2, 2, 0, 0, false, VX_MATH2(std::pow(x, y))},
    {"sqrt", 1, 1, 0, 0, false, VX_MATH1(std::sqrt)},
    {"sin", 1, 1, 0, 0, false, VX_MATH1(std::sin)},
    {"sinh", 1, 1, 0, 0, false, VX_MATH1(std::sinh)},
    {"asin", 1, 1, 0, 0, false, VX_MATH1(std::asin)},
    {"cos", 1, 1, 0, 0, false, VX_MATH1(std::cos)},
    {"cosh", 1, 1, 0, 0, false, VX_MATH1(std::cosh)},
    {"acos", 1, 1, 0, 0, false, VX_MATH1(std::acos)},
    {"tan", 1, 1, 0, 0, false, VX_MATH1(std::tan)},
    {"tanh", 1, 1, 0, 0, false, VX_MATH1(std::tanh)},
    {"atan", 1, 1, 0, 0, false, VX_MATH1(std::atan)},
    {"atan2", 2, 2, 0, 0, false, VX_MATH2(std::atan2(x, y))},
    {"log", 1, 1, 0, 0, false, VX_MATH1(std::log10)},
    {"pow10", 1, 1, 0, 0, false, VX_MATH1([](double x) { return std::pow(10.0, x); })},
    {"ln", 1, 1, 0, 0, false, VX_MATH1(std::log)},
    {"exp", 1, 1, 0, 0, false, VX_MATH1(std::exp)},
    {"logn", 2, 2, 0, 0, false,
     [](Call &c, double *r) {
         double base = std::log(c.v[1]);
         if (base == 0.0)
             return static_cast<int>(EXPR_CODE_BAD_VALUE);
         return _Set(r, std::log(c.v[0]) / base);
     }},
    {"ceil", 1, 1, 0, 0, false, VX_PLAIN(std::ceil(x))},
    {"floor", 1, 1, 0, 0, false, VX_PLAIN(std::floor(x))},
    {"rand", 0, 0, 1, 1, false, [](Call &c, double *r) { return _Set(r, _NextRandom(c.refs[0]) / 32768.0); }},
    // The bounds first, then the seed steps.
    {"random", 2, 2, 1, 1, false,
     [](Call &c, double *r) {
         int k = _NextRandom(c.refs[0]);
         return _Set(r, c.v[0] + k / 32767.0 * (c.v[1] - c.v[0]));
     }},
    {"randomize", 0, 0, 1, 1, false, _Randomize},
    {"deg", 1, 1, 0, 0, false, VX_PLAIN(180.0 * x / PI)},
    {"rad", 1, 1, 0, 0, false, VX_PLAIN(PI * x / 180.0)},
    {"recttopolr", 2, 2, 0, 0, false, VX_MATH2(std::sqrt(x * x + y * y))},
    {"recttopola", 2, 2, 0, 0, false,
     [](Call &c, double *r) {
         double angle = std::atan2(c.v[1], c.v[0]);
         return _Set(r, angle < 0.0 ? angle + 2.0 * PI : angle);
     }},
    {"poltorectx", 2, 2, 0, 0, false, VX_MATH2(x * std::cos(y))},
    {"poltorecty", 2, 2, 0, 0, false, VX_MATH2(x * std::sin(y))},
    {"if", 3, 3, 0, 0, true, _If},
    {"select", 3, 4, 0, 0, true, _Select},
    {"equal", 2, 2, 0, 0, false, VX_PLAIN(x == y ? 1.0 : 0.0)},
    {"above", 2, 2, 0, 0, false, VX_PLAIN(x > y ? 1.0 : 0.0)},
    {"below", 2, 2, 0, 0, false, VX_PLAIN(x < y ? 1.0 : 0.0)},
    {"avg", 1, -1, 0, 0, true, _Avg},
    {"clip", 3, 3, 0, 0, false, VX_PLAIN(x < y ? y : (z < x ? z : x))},
    // clamp (v, low, high) wraps into [low, high).
    {"clamp", 3, 3, 0, 0, false,
     [](Call &c, double *r) {
         double k = std::fmod(c.v[0] - c.v[1], c.v[2] - c.v[1]);
         return _Set(r, k >= 0.0 ? k + c.v[1] : k + c.v[2]);
     }},
    // pntchange (x1, x2, y1, y2, v)
    {"pntchange", 5, 5, 0, 0, false,
     [](Call &c, double *r) {
         double span = c.v[1] - c.v[0];
         return _Set(r, span == 0.0 ? c.v[0] : c.v[2] + (c.v[4] - c.v[0]) / span * (c.v[3] - c.v[2]));
     }},
    {"poly", 2, -1, 0, 0, true, _Poly},
    {"and", 2, 2, 0, 0, false, VX_PLAIN((x != 0.0 && y != 0.0) ? 1.0 : 0.0)},
    {"or", 2, 2, 0, 0, false, VX_PLAIN((x != 0.0 || y != 0.0) ? 1.0 : 0.0)},
    {"not", 1, 1, 0, 0, false, VX_PLAIN(x == 0.0 ? 1.0 : 0.0)},
    {"for", 4, -1, 0, 0, true, _For},
    {"many", 1, -1, 0, 0, true, _Many},
};

#undef VX_MATH1
#undef VX_MATH2
#undef VX_PLAIN

namespace {

int _EvalBuiltin(EXPR_OBJECT *obj, EXPR_NODE *node, double *result)
{
    auto &f = node->data.function;
    int id = node->functionId;
    if (id < 1 || id > EXPR_BUILTIN_COUNT)
        return EXPR_CODE_GENERAL;
    // An entry added by hand may give a built-in id other bounds than its
    // own: never read arguments that are not there.
    const ExprBuiltin &b = g_exprBuiltins[id - 1];
    int c = f.nodeCount;
    if (c < b.min || (b.max >= 0 && c > b.max) || f.refCount < b.refMin || (b.refMax >= 0 && f.refCount > b.refMax))
        return EXPR_CODE_ARGUMENT_COUNT;
    Call call{obj, f.nodes, c, f.refs, {0.0, 0.0, 0.0, 0.0, 0.0}};
    if (!b.lazy) {
        int code = _Args(obj, f.nodes, c, call.v);
        if (code != kOk)
            return code;
    }
    return b.eval(call, result);
}

int _Eval(EXPR_OBJECT *obj, EXPR_NODE *node, double *result)
{
    if (_Broken(obj))
        return EXPR_CODE_BROKEN;
    switch (node->type) {
    case EXPR_NODE_LIST:
        for (int i = 0; i < node->data.oper.count; ++i) {
            int code = _Eval(obj, &node->data.oper.nodes[i], result);
            if (code != EXPR_CODE_SUCCESS)
                return code;
        }
        return EXPR_CODE_SUCCESS;
    case EXPR_NODE_ADD:
    case EXPR_NODE_SUBTRACT:
    case EXPR_NODE_MULTIPLY:
    case EXPR_NODE_DIVIDE:
    case EXPR_NODE_POWER:
        return _EvalChain(obj, node, result);
    case EXPR_NODE_NEGATE: {
        double v = 0.0;
        int code = _EvalOperand(obj, node->data.oper.nodes, &v);
        if (code != EXPR_CODE_SUCCESS)
            return code;
        *result = -v;
        return EXPR_CODE_SUCCESS;
    }
    case EXPR_NODE_NUMBER:
        *result = node->data.value;
        return EXPR_CODE_SUCCESS;
    case EXPR_NODE_VARIABLE:
        *result = *node->data.vaddr;
        return EXPR_CODE_SUCCESS;
    case EXPR_NODE_ASSIGN: {
        int code = _Eval(obj, node->data.assign.node, result);
        if (code != EXPR_CODE_SUCCESS)
            return code;
        *node->data.assign.vaddr = *result;
        return EXPR_CODE_SUCCESS;
    }
    case EXPR_NODE_FUNCTION:
        if (node->data.function.callback != nullptr) {
            auto &f = node->data.function;
            return f.callback(obj, f.nodes, f.nodeCount, f.refs, f.refCount, result);
        }
        return _EvalBuiltin(obj, node, result);
    default:
        return EXPR_CODE_GENERAL;
    }
}

} // namespace

extern "C" {

int exprEval(EXPR_OBJECT *obj, double *result)
{
    if (obj == nullptr)
        return EXPR_CODE_NULL_POINTER;
    if (!obj->parsedGood || obj->parsedBad || obj->root == nullptr)
        return EXPR_CODE_NOT_PARSED;
    double dropped = 0.0;
    return _Eval(obj, obj->root, result != nullptr ? result : &dropped);
}

int exprEvalNode(EXPR_OBJECT *obj, EXPR_NODE *nodes, int index, double *result)
{
    if (obj == nullptr || nodes == nullptr)
        return EXPR_CODE_NULL_POINTER;
    double dropped = 0.0;
    return _Eval(obj, &nodes[index], result != nullptr ? result : &dropped);
}

int exprGetBreakResult(EXPR_OBJECT *obj)
{
    if (obj == nullptr || obj->breaker == nullptr)
        return 0;
    return obj->breaker(obj);
}

} // extern "C"
