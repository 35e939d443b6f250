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

// Math check: errno cleared before the call and read after it; the value is
// written either way.
template <typename F>
inline int _Checked(double *result, F f)
{
    errno = 0;
    double value = f();
    *result = value;
    return errno != 0 ? EXPR_CODE_BAD_VALUE : EXPR_CODE_SUCCESS;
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
        default:
            errno = 0;
            acc = std::pow(acc, right);
            if (errno != 0) {
                // Only the outermost operation writes the caller's result.
                if (i == count - 1)
                    *result = acc;
                return EXPR_CODE_BAD_VALUE;
            }
            break;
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
    EXPR_NODE *a = f.nodes;

    // The lazy ones and those with any number of arguments first.
    switch (id) {
    case 5:    // min
    case 6: {  // max
        double best = 0.0;
        int code = _Eval(obj, &a[0], &best);
        if (code != EXPR_CODE_SUCCESS)
            return code;
        for (int i = 1; i < c; ++i) {
            double v = 0.0;
            code = _Eval(obj, &a[i], &v);
            if (code != EXPR_CODE_SUCCESS)
                return code;
            if (id == 5 ? v < best : v > best)
                best = v;
        }
        *result = best;
        return EXPR_CODE_SUCCESS;
    }
    case 35: {  // if
        double test = 0.0;
        int code = _Eval(obj, &a[0], &test);
        if (code != EXPR_CODE_SUCCESS)
            return code;
        return _Eval(obj, &a[test != 0.0 ? 1 : 2], result);
    }
    case 36: {  // select
        double test = 0.0;
        int code = _Eval(obj, &a[0], &test);
        if (code != EXPR_CODE_SUCCESS)
            return code;
        int chosen = test < 0.0 ? 1 : (test == 0.0 || c == 3 ? 2 : 3);
        return _Eval(obj, &a[chosen], result);
    }
    case 40: {  // avg
        double sum = 0.0;
        for (int i = 0; i < c; ++i) {
            double v = 0.0;
            int code = _Eval(obj, &a[i], &v);
            if (code != EXPR_CODE_SUCCESS)
                return code;
            sum += v;
        }
        *result = sum / c;
        return EXPR_CODE_SUCCESS;
    }
    case 44: {  // poly: coefficients from the highest power down
        double x = 0.0;
        int code = _Eval(obj, &a[0], &x);
        if (code != EXPR_CODE_SUCCESS)
            return code;
        double sum = 0.0;
        for (int i = 1; i < c; ++i) {
            double coefficient = 0.0;
            code = _Eval(obj, &a[i], &coefficient);
            if (code != EXPR_CODE_SUCCESS)
                return code;
            sum += coefficient * std::pow(x, static_cast<double>(c - 1 - i));
        }
        *result = sum;
        return EXPR_CODE_SUCCESS;
    }
    case 48: {  // for (init, test, step, body...)
        double scratch = 0.0;
        double test = 0.0;
        int code = _Eval(obj, &a[0], &scratch);
        if (code == EXPR_CODE_SUCCESS)
            code = _Eval(obj, &a[1], &test);
        while (code == EXPR_CODE_SUCCESS && test != 0.0) {
            for (int i = 3; i < c && code == EXPR_CODE_SUCCESS; ++i)
                code = _Eval(obj, &a[i], result);
            if (code == EXPR_CODE_SUCCESS)
                code = _Eval(obj, &a[2], &scratch);
            if (code == EXPR_CODE_SUCCESS)
                code = _Eval(obj, &a[1], &test);
        }
        return code;
    }
    case 49:  // many
        for (int i = 0; i < c; ++i) {
            int code = _Eval(obj, &a[i], result);
            if (code != EXPR_CODE_SUCCESS)
                return code;
        }
        return EXPR_CODE_SUCCESS;
    case 26: {  // rand
        *result = _NextRandom(f.refs[0]) / 32768.0;
        return EXPR_CODE_SUCCESS;
    }
    case 28: {  // randomize
        auto calls = static_cast<uint64_t>(s_randomizeCalls.fetch_add(1, std::memory_order_relaxed)) + 1;
        uint64_t seed = (static_cast<uint64_t>(static_cast<int64_t>(std::clock())) + calls + 1024u) *
                        static_cast<uint64_t>(static_cast<int64_t>(std::time(nullptr)));
        *f.refs[0] = static_cast<double>(seed);
        return EXPR_CODE_SUCCESS;
    }
    default:
        break;
    }

    // Fixed argument counts of at most five, all evaluated first.
    double v[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    int code = _Args(obj, a, c, v);
    if (code != EXPR_CODE_SUCCESS)
        return code;
    double x = v[0];
    double y = v[1];
    double z = v[2];
    switch (id) {
    case 1:
        *result = x >= 0.0 ? x : -x;
        return EXPR_CODE_SUCCESS;
    case 2:
        return _Checked(result, [&] { return std::fmod(x, y); });
    case 3:
        return _Checked(result, [&] {
            double whole = 0.0;
            std::modf(x, &whole);
            return whole;
        });
    case 4:
        return _Checked(result, [&] {
            double whole = 0.0;
            return std::modf(x, &whole);
        });
    case 7:
        return _Checked(result, [&] { return std::pow(x, y); });
    case 8:
        return _Checked(result, [&] { return std::sqrt(x); });
    case 9:
        return _Checked(result, [&] { return std::sin(x); });
    case 10:
        return _Checked(result, [&] { return std::sinh(x); });
    case 11:
        return _Checked(result, [&] { return std::asin(x); });
    case 12:
        return _Checked(result, [&] { return std::cos(x); });
    case 13:
        return _Checked(result, [&] { return std::cosh(x); });
    case 14:
        return _Checked(result, [&] { return std::acos(x); });
    case 15:
        return _Checked(result, [&] { return std::tan(x); });
    case 16:
        return _Checked(result, [&] { return std::tanh(x); });
    case 17:
        return _Checked(result, [&] { return std::atan(x); });
    case 18:
        return _Checked(result, [&] { return std::atan2(x, y); });
    case 19:
        return _Checked(result, [&] { return std::log10(x); });
    case 20:
        return _Checked(result, [&] { return std::pow(10.0, x); });
    case 21:
        return _Checked(result, [&] { return std::log(x); });
    case 22:
        return _Checked(result, [&] { return std::exp(x); });
    case 23: {
        double base = std::log(y);
        if (base == 0.0)
            return EXPR_CODE_BAD_VALUE;
        *result = std::log(x) / base;
        return EXPR_CODE_SUCCESS;
    }
    case 24:
        *result = std::ceil(x);
        return EXPR_CODE_SUCCESS;
    case 25:
        *result = std::floor(x);
        return EXPR_CODE_SUCCESS;
    case 27: {  // random: the bounds first, then the seed steps
        int r = _NextRandom(f.refs[0]);
        *result = x + r / 32767.0 * (y - x);
        return EXPR_CODE_SUCCESS;
    }
    case 29:
        *result = 180.0 * x / PI;
        return EXPR_CODE_SUCCESS;
    case 30:
        *result = PI * x / 180.0;
        return EXPR_CODE_SUCCESS;
    case 31:
        return _Checked(result, [&] { return std::sqrt(x * x + y * y); });
    case 32: {
        double angle = std::atan2(y, x);
        *result = angle < 0.0 ? angle + 2.0 * PI : angle;
        return EXPR_CODE_SUCCESS;
    }
    case 33:
        return _Checked(result, [&] { return x * std::cos(y); });
    case 34:
        return _Checked(result, [&] { return x * std::sin(y); });
    case 37:
        *result = x == y ? 1.0 : 0.0;
        return EXPR_CODE_SUCCESS;
    case 38:
        *result = x > y ? 1.0 : 0.0;
        return EXPR_CODE_SUCCESS;
    case 39:
        *result = x < y ? 1.0 : 0.0;
        return EXPR_CODE_SUCCESS;
    case 41:
        *result = x < y ? y : (z < x ? z : x);
        return EXPR_CODE_SUCCESS;
    case 42: {
        double r = std::fmod(x - y, z - y);
        *result = r >= 0.0 ? r + y : r + z;
        return EXPR_CODE_SUCCESS;
    }
    case 43: {  // pntchange (x1, x2, y1, y2, v)
        double w = v[3];
        double span = y - x;
        *result = span == 0.0 ? x : z + (v[4] - x) / span * (w - z);
        return EXPR_CODE_SUCCESS;
    }
    case 45:
        *result = (x != 0.0 && y != 0.0) ? 1.0 : 0.0;
        return EXPR_CODE_SUCCESS;
    case 46:
        *result = (x != 0.0 || y != 0.0) ? 1.0 : 0.0;
        return EXPR_CODE_SUCCESS;
    case 47:
        *result = x == 0.0 ? 1.0 : 0.0;
        return EXPR_CODE_SUCCESS;
    default:
        return EXPR_CODE_GENERAL;
    }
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
