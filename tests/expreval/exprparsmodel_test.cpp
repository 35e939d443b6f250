// The parser against a model: a second, deliberately plain implementation
// of the language that scans every range again at each split (quadratic,
// recursive, fine for short texts).  Random texts must give the same code,
// error positions, variable list, value, written result, variable values
// and number of node evaluations in both.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "exprenv.h"

namespace {

using exprtest::Env;
using exprtest::SameDouble;

namespace model {

// Values start at 1, so 0 can mean "no token": Range uses it for the missing neighbour of a sign
// that opens a range.
enum Kind { OPEN = 1, CLOSE, PLUS, MINUS, MUL, DIV, POW, ASSIGN, AMP, COMMA, SEMI, IDENT, NUMBER };

// The offsets first and last are inclusive positions in the text: in "12+x" the number spans 0 to
// 1 and the plus 2 to 2. They are what the error positions are built from.
struct Tok {
    int kind;
    int first;
    int last;
    double value;
    std::string text;
};

enum NodeKind { N_LIST = 1, N_ADD, N_SUB, N_MUL, N_DIV, N_POW, N_NEG, N_NUM, N_VAR, N_ASSIGN, N_FUNC };

// A node owns its subtrees by value. Value arguments of a call go to kids, while names passed with
// "&" go to refs, so a reference argument is not evaluated and adds nothing to the node count.
struct Node {
    int kind = 0;
    double value = 0.0;
    std::string name;
    std::vector<Node> kids;
    std::vector<std::string> refs;
};

// A negative bound means that there is no limit on that side. The first pair counts value
// arguments, the second pair "&" arguments.
struct Bounds {
    int min, max, refMin, refMax;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Run tokenizes the text, checks the nesting and hands each statement to Range, which splits its
// tokens and recurses through Binary, Assign, Function and Operand. Each of these returns 0 or an
// error code, and the first nonzero code goes straight up. Nothing resets the tokens, variables or
// positions, so one Parser serves one text.
class Parser {
public:
    Parser(const std::map<std::string, double> &constants, const std::map<std::string, Bounds> &functions)
        : m_constants(constants), m_functions(functions)
    {
    }

    int code = 0;
    // Inclusive character offsets of the error. They stay -1 after a success and after errors
    // returned as a bare code, and the comparison checks that too.
    int start = -1;
    int end = -1;
    std::vector<std::string> variables;  // in the order they were added
    Node root;

    int Parse(const std::string &text)
    {
        code = Run(text);
        return code;
    }

private:
    // Takes inclusive token indexes and turns them into character offsets. With M_PI a constant,
    // "M_PI = 3" fails on tokens 0 to 1, which gives the positions 0 to 5.
    int Fail(int c, int firstTok, int lastTok)
    {
        start = m_t[firstTok].first;
        end = m_t[lastTok].last;
        return c;
    }
    int FailAt(int c, int s, int e)
    {
        start = s;
        end = e;
        return c;
    }
    // A repeated name keeps the place of its first use. Names added before an error stay in the
    // list, and Check compares the list for failed texts as well.
    void AddVariable(const std::string &name)
    {
        for (const std::string &v : variables) {
            if (v == name)
                return;
        }
        variables.push_back(name);
    }

    // Leaves a nonempty token list that ends in SEMI, or returns a code: 9 for nothing but blanks
    // and comments, 5 for a character outside the language, 13 for an overlong token.
    int Tokenize(const std::string &text)
    {
        if (text.empty())
            return 9;
        bool comment = false;
        size_t i = 0;
        while (i < text.size()) {
            char c = text[i];
            if (comment) {
                // The line end that closes a comment is consumed with it.
                comment = !(c == '\n' || c == '\r');
                ++i;
                continue;
            }
            if (c == '#') {
                comment = true;
                ++i;
                continue;
            }
            // The two tables run in parallel: the index of a character in singles picks its kind,
            // so both must change together.
            static const std::string singles = "()+-*/^=&,;";
            static const int kinds[] = {OPEN, CLOSE, PLUS, MINUS, MUL, DIV, POW, ASSIGN, AMP, COMMA, SEMI};
            size_t at = c != '\0' ? singles.find(c) : std::string::npos;
            if (at != std::string::npos) {
                m_t.push_back({kinds[at], int(i), int(i), 0.0, std::string(1, c)});
                ++i;
                continue;
            }
            // From here j is the position just past the token.
            size_t j = i;
            int kind = 0;
            if (IsDigit(c) || c == '.') {
                kind = NUMBER;
                // Only a lower-case "0x" starts a hexadecimal number; "0X1F" becomes the number 0
                // followed by the name X1F.
                if (text.compare(i, 2, "0x") == 0) {
                    j = i + 2;
                    while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])))
                        ++j;
                } else {
                    // Digits, at most one point, digits. There is no exponent, so "1e3" gives the
                    // number 1 and the name e3, and "1.5.2" gives 1.5 and .2.
                    while (j < text.size() && IsDigit(text[j]))
                        ++j;
                    if (j < text.size() && text[j] == '.')
                        ++j;
                    while (j < text.size() && IsDigit(text[j]))
                        ++j;
                }
            } else if (IsLetter(c) || c == '_') {
                // A name may contain points after its first character, so "x.y" is a single name.
                kind = IDENT;
                j = i + 1;
                while (j < text.size() && (IsLetter(text[j]) || IsDigit(text[j]) || text[j] == '_' || text[j] == '.'))
                    ++j;
            } else if (IsBlank(c)) {
                ++i;
                continue;
            } else {
                return FailAt(5, int(i), int(i));
            }
            // atof reads the hexadecimal form as well, so "0x1F" becomes 31.
            std::string token = text.substr(i, j - i);
            m_t.push_back({kind, int(i), int(j - 1), kind == NUMBER ? std::atof(token.c_str()) : 0.0, token});
            i = j;
        }
        if (m_t.empty())
            return 9;
        // Lengths are checked after the whole text has been split, so a bad character anywhere
        // wins over an overlong token before it. The longest token accepted has 255 characters.
        for (const Tok &t : m_t) {
            if (t.last - t.first + 1 >= 256)
                return FailAt(13, t.first, t.last);
        }
        // The added semicolon sits one past the last character. For "(1" the unclosed bracket is
        // therefore reported at 2, the length of the text.
        if (m_t.back().kind != SEMI)
            m_t.push_back({SEMI, int(text.size()), int(text.size()), 0.0, ";"});
        return 0;
    }

    // Nesting and empty statements are checked over the whole text before any statement is parsed,
    // so a later bracket error wins over an earlier operand error: "1 2; )" gives 10 at offset 5,
    // not the -1 of "1 2".
    int Run(const std::string &text)
    {
        int c = Tokenize(text);
        if (c != 0)
            return c;
        int depth = 0;
        int statements = 0;
        for (size_t i = 0; i < m_t.size(); ++i) {
            int k = m_t[i].kind;
            if (k == OPEN)
                ++depth;
            if (k == CLOSE && --depth < 0)
                return Fail(10, int(i), int(i));
            if (k == SEMI) {
                // A semicolon inside brackets, at the very start or right after another one is an
                // error. A single one at the end is fine, as Tokenize then adds none.
                if (depth > 0 || i == 0 || m_t[i - 1].kind == SEMI)
                    return Fail(11, int(i), int(i));
                ++statements;
            }
        }
        root.kind = N_LIST;
        // Sized once before the recursion, so the references handed to Range stay valid.
        root.kids.resize(statements);
        int s = 0;
        int child = 0;
        for (size_t i = 0; i < m_t.size(); ++i) {
            if (m_t[i].kind != SEMI)
                continue;
            c = Range(s, int(i) - 1, root.kids[child++]);
            if (c != 0)
                return c;
            s = int(i) + 1;
        }
        return 0;
    }

    // Parses the tokens s to e, both inclusive, into n. One scan notes where each class of
    // operator stands outside brackets; the range is then split at the loosest-binding one found,
    // and the parts are scanned again by the recursive calls. An empty range, such as a missing
    // argument, gives -1 without a position.
    int Range(int s, int e, Node &n)
    {
        if (e < s)
            return -1;
        // The first "=", sign and bracket pair are kept, but the last binary operator of each
        // class. Splitting at the last one groups to the left: "8-3-2" is (8-3)-2 = 3, and "2^3^2"
        // is (2^3)^2 = 64.
        int depth = 0, open = -1, close = -1, eq = -1, mul = -1, pow = -1, unary = -1, bin = -1;
        for (int i = s; i <= e; ++i) {
            int k = m_t[i].kind;
            if (k == OPEN) {
                if (depth == 0 && open < 0)
                    open = i;
                ++depth;
                continue;
            }
            if (k == CLOSE) {
                if (--depth < 0)
                    return Fail(10, i, i);
                // The first return to depth 0 closes the first bracket; later pairs do not move
                // it.
                if (depth == 0 && open >= 0 && close < 0)
                    close = i;
                continue;
            }
            // Whatever stands inside brackets is left to the call that parses their content.
            if (depth != 0)
                continue;
            if (k == ASSIGN && eq < 0)
                eq = i;
            if (k == MUL || k == DIV)
                mul = i;
            if (k == POW)
                pow = i;
            if (k == PLUS || k == MINUS) {
                int before = i > s ? m_t[i - 1].kind : 0;
                // A plus or minus is a sign when it opens the range or follows another operator or
                // "=". In "a--b" the first minus is binary and the second a sign.
                bool isUnary = i == s || before == PLUS || before == MINUS || before == MUL || before == DIV ||
                               before == ASSIGN || before == POW;
                if (isUnary) {
                    if (unary < 0)
                        unary = i;
                } else {
                    bin = i;
                }
            }
        }
        if (depth != 0)
            return 10;
        // The order of these tests is the precedence, loosest first. Signs come after the power,
        // so they bind tighter: "-2^2" splits at "^" into -2 and 2 and gives 4.
        if (eq >= 0)
            return Assign(s, e, eq, n);
        if (bin >= 0)
            return Binary(s, e, bin, n);
        if (mul >= 0)
            return Binary(s, e, mul, n);
        if (pow >= 0)
            return Binary(s, e, pow, n);
        // With no other operator left outside brackets, the sign is the first token of the range.
        // A plus makes no node, a minus makes one; the node count compared in Check depends on
        // that.
        if (unary >= 0) {
            if (m_t[unary].kind == PLUS)
                return Range(unary + 1, e, n);
            n.kind = N_NEG;
            n.kids.resize(1);
            return Range(unary + 1, e, n.kids[0]);
        }
        if (open < 0)
            return Operand(s, e, n);
        // The first pair must enclose the whole range, so "(1)(2)" gives 11. Matching brackets are
        // dropped without a node of their own.
        if (open == s) {
            if (close != e)
                return 11;
            if (close == s + 1)
                return Fail(11, s, e);
            return Range(s + 1, e - 1, n);
        }
        // The range now begins with something before a bracket, so it must be a call that ends
        // with its own closing bracket; "min(1) 2" fails here.
        if (close != e)
            return 11;
        if (open - 1 > s)  // operands side by side before a call
            return -1;
        return Function(s, e, open, n);
    }

    // Splits at token k, which needs at least one token on either side; "2*" gives 11 at the
    // operator. The left side is parsed first, which settles both the variable order and which of
    // two errors is reported.
    int Binary(int s, int e, int k, Node &n)
    {
        if (!(s < k && k < e))
            return Fail(11, k, k);
        static const std::map<int, int> kinds = {{PLUS, N_ADD}, {MINUS, N_SUB}, {MUL, N_MUL}, {DIV, N_DIV}, {POW, N_POW}};
        n.kind = kinds.at(m_t[k].kind);
        n.kids.resize(2);
        int c = Range(s, k - 1, n.kids[0]);
        if (c != 0)
            return c;
        return Range(k + 1, e, n.kids[1]);
    }

    // The target must be the one token before the first "=", and something must follow it. In "a =
    // b = 3" the rest "b = 3" goes back through Range, so assignments group to the right.
    int Assign(int s, int e, int k, Node &n)
    {
        if (k != s + 1 || k >= e)
            return Fail(11, k, k);
        if (m_t[s].kind != IDENT)
            return Fail(11, s, k);
        if (m_constants.count(m_t[s].text))
            return Fail(21, s, k);
        // Added before the right side is parsed, so "x = y" lists x before y.
        AddVariable(m_t[s].text);
        n.kind = N_ASSIGN;
        n.name = m_t[s].text;
        n.kids.resize(1);
        return Range(k + 1, e, n.kids[0]);
    }

    // An operand is exactly one token. Two side by side, as in "1 2", give -1 without a position,
    // while a lone token of the wrong kind, such as "&", gives -1 with one.
    int Operand(int s, int e, Node &n)
    {
        if (s != e)
            return -1;
        if (m_t[s].kind == NUMBER) {
            n.kind = N_NUM;
            n.value = m_t[s].value;
            return 0;
        }
        if (m_t[s].kind != IDENT)
            return Fail(-1, s, s);
        n.kind = N_VAR;
        n.name = m_t[s].text;
        // A constant is not listed as a variable; the evaluator likewise looks among the constants
        // first.
        if (!m_constants.count(n.name))
            AddVariable(n.name);
        return 0;
    }

    // Token p is the opening bracket and e its closing one. The arguments are counted and checked
    // against the bounds before any is parsed, so a wrong count (15) wins over an error inside an
    // argument.
    int Function(int s, int e, int p, Node &n)
    {
        if (m_t[p - 1].kind != IDENT)
            return Fail(11, p - 1, p);
        auto it = m_functions.find(m_t[p - 1].text);
        if (it == m_functions.end())
            return Fail(14, p - 1, p - 1);
        // Anything between the brackets counts as one argument, and each comma outside inner
        // brackets adds one: "min(1,2)" has two, "f()" none.
        int depth = 0, args = e > p + 1 ? 1 : 0, refs = 0;
        for (int j = p + 1; j < e; ++j) {
            int k = m_t[j].kind;
            if (k == OPEN)
                ++depth;
            else if (k == CLOSE && --depth < 0)
                return Fail(10, j, j);
            if (depth != 0 || k == OPEN || k == CLOSE)
                continue;
            if (k == COMMA)
                ++args;
            if (k == AMP) {
                // An "&" outside inner brackets may only open an argument.
                if (!(j == p + 1 || m_t[j - 1].kind == COMMA))
                    return 11;
                ++refs;
            }
        }
        if (depth != 0)
            return 10;
        const Bounds &b = it->second;
        int values = args - refs;
        if ((b.min >= 0 && values < b.min) || (b.max >= 0 && values > b.max) || (b.refMin >= 0 && refs < b.refMin) ||
            (b.refMax >= 0 && refs > b.refMax))
            return Fail(15, s, e);
        n.kind = N_FUNC;
        n.name = it->first;
        if (args == 0)
            return 0;
        int a = p + 1;
        depth = 0;
        // The loop includes e, so the closing bracket ends the last argument just as a comma ends
        // the others.
        for (int j = p + 1; j <= e; ++j) {
            if (j < e) {
                int k = m_t[j].kind;
                if (k == OPEN)
                    ++depth;
                if (k == CLOSE)
                    --depth;
                if (!(k == COMMA && depth == 0))
                    continue;
            }
            int last = j - 1;
            if (a <= last && m_t[a].kind == AMP) {
                // A reference argument is exactly "&" and one name.
                if (last != a + 1)
                    return Fail(11, a, j);
                if (m_t[a + 1].kind != IDENT)
                    return Fail(11, a, a + 1);
                if (m_constants.count(m_t[a + 1].text))
                    return FailAt(22, m_t[a].first, m_t[a + 1].first);
                AddVariable(m_t[a + 1].text);
                n.refs.push_back(m_t[a + 1].text);
            } else {
                // Growing the vector may move earlier kids, but those are finished, and the
                // reference to the new one is used only during this call.
                n.kids.emplace_back();
                int c = Range(a, last, n.kids.back());
                if (c != 0)
                    return c;
            }
            a = j + 1;
        }
        return 0;
    }

    // Both maps are held by reference and must outlive the parser.
    const std::map<std::string, double> &m_constants;
    const std::map<std::string, Bounds> &m_functions;
    std::vector<Tok> m_t;
};

// A math call's code: errno (read after a barrier, so the compiler cannot
// carry the cleared value across the call), or a NaN out of arguments
// without one, or an infinity out of finite arguments.
int MathCode(double value, std::initializer_list<double> args)
{
    asm volatile("" ::: "memory");
    bool nanIn = false;
    bool finiteIn = true;
    for (double a : args) {
        nanIn = nanIn || std::isnan(a);
        finiteIn = finiteIn && std::isfinite(a);
    }
    // Depends on the caller clearing errno right before the math call. A NaN or infinity that
    // comes from such an argument is accepted; one that arises from finite arguments gives 23.
    bool bad = errno != 0 || (std::isnan(value) && !nanIn) || (std::isinf(value) && finiteIn);
    return bad ? 23 : 0;
}

// Evaluates a model tree; supports the functions the generators use.
class Evaluator {
public:
    // Assignments and rand write straight into the caller's variables map, which Check afterwards
    // compares with the parser's values.
    Evaluator(const std::map<std::string, double> &constants, std::map<std::string, double> &variables)
        : m_constants(constants), m_variables(variables)
    {
    }

    // One per entry into Eval, the statement list and a failing node included.
    long nodes = 0;
    bool supported = true;

    // Returns 0 or an error code. The value left in r matters on failure too, as Check compares
    // it: "1; 2/0" returns 18 with r still 1, because the division fails before it writes r.
    int Eval(const Node &n, double &r)
    {
        ++nodes;
        switch (n.kind) {
        case N_LIST:
            for (const Node &k : n.kids) {
                int c = Eval(k, r);
                if (c != 0)
                    return c;
            }
            return 0;
        case N_ADD:
        case N_SUB:
        case N_MUL:
        case N_DIV:
        case N_POW: {
            // Operands go into locals, so a failing one leaves r alone. Left comes before right,
            // which shows when the left one assigns: "(a = 5) + a" is 10.
            double l = 0.0, rr = 0.0;
            int c = Eval(n.kids[0], l);
            if (c == 0)
                c = Eval(n.kids[1], rr);
            if (c != 0)
                return c;
            switch (n.kind) {
            case N_ADD:
                r = l + rr;
                return 0;
            case N_SUB:
                r = l - rr;
                return 0;
            case N_MUL:
                r = l * rr;
                return 0;
            case N_DIV:
                if (rr == 0.0)
                    return 18;
                r = l / rr;
                return 0;
            default:
                errno = 0;
                r = std::pow(l, rr);
                return MathCode(r, {l, rr});
            }
        }
        case N_NEG: {
            double v = 0.0;
            int c = Eval(n.kids[0], v);
            if (c == 0)
                r = -v;
            return c;
        }
        case N_NUM:
            r = n.value;
            return 0;
        case N_VAR:
            r = m_constants.count(n.name) ? m_constants.at(n.name) : m_variables[n.name];
            return 0;
        case N_ASSIGN: {
            // The variable changes only when the right side succeeds.
            int c = Eval(n.kids[0], r);
            if (c == 0)
                m_variables[n.name] = r;
            return c;
        }
        default:
            return Function(n, r);
        }
    }

private:
    int Args(const Node &n, std::vector<double> &v)
    {
        v.assign(n.kids.size(), 0.0);
        for (size_t i = 0; i < n.kids.size(); ++i) {
            int c = Eval(n.kids[i], v[i]);
            if (c != 0)
                return c;
        }
        return 0;
    }

    // The names handled before Args decide for themselves what is evaluated; the functions after
    // it get all their values up front.
    int Function(const Node &n, double &r)
    {
        std::vector<double> v;
        if (n.name == "if" || n.name == "select") {
            double t = 0.0;
            int c = Eval(n.kids[0], t);
            if (c != 0)
                return c;
            // Only the chosen argument is evaluated, so the others neither count as nodes nor
            // assign anything. A select with two choices takes the second for zero and above:
            // select(5, 1, 2) gives 2, while select(5, 1, 2, 3) gives 3.
            size_t chosen = n.name == "if" ? (t != 0.0 ? 1 : 2)
                                           : (t < 0.0 ? 1 : (t == 0.0 || n.kids.size() == 3 ? 2 : 3));
            return Eval(n.kids[chosen], r);
        }
        if (n.name == "many") {
            // Each argument writes r in turn, so the last value remains, or the one before a
            // failing argument.
            for (const Node &k : n.kids) {
                int c = Eval(k, r);
                if (c != 0)
                    return c;
            }
            return 0;
        }
        if (n.name == "rand") {
            double &seed = m_variables[n.refs[0]];
            int64_t k = INT64_MIN;
            // Converting an out-of-range double to an integer is undefined, so such seeds, and
            // NaN, which fails both comparisons, become INT64_MIN.
            if (seed >= -9223372036854775808.0 && seed < 9223372036854775808.0)
                k = static_cast<int64_t>(seed);
            // The product is taken unsigned because signed overflow is undefined. Seed 0 becomes
            // 2531011; shifted right by 16 that is 38, so the result is 38 / 32768.
            k = static_cast<int64_t>(static_cast<uint64_t>(k) * 214013u + 2531011u);
            seed = static_cast<double>(k);
            r = ((k >> 16) & 0x7FFF) / 32768.0;
            return 0;
        }
        int c = Args(n, v);
        if (c != 0)
            return c;
        if (n.name == "min" || n.name == "max") {
            double best = v[0];
            for (size_t i = 1; i < v.size(); ++i) {
                // Strict comparison keeps the first of equal values, and a NaN in first place
                // stays the result.
                if (n.name == "min" ? v[i] < best : v[i] > best)
                    best = v[i];
            }
            r = best;
        } else if (n.name == "abs") {
            r = v[0] >= 0.0 ? v[0] : -v[0];
        } else if (n.name == "sin") {
            errno = 0;
            r = std::sin(v[0]);
            return MathCode(r, {v[0]});
        } else if (n.name == "and") {
            r = v[0] != 0.0 && v[1] != 0.0 ? 1.0 : 0.0;
        } else if (n.name == "not") {
            r = v[0] == 0.0 ? 1.0 : 0.0;
        } else if (n.name == "avg") {
            double sum = 0.0;
            for (double x : v)
                sum += x;
            r = sum / static_cast<double>(v.size());
        } else {
            // Check then skips the comparison of the evaluation; the parse has been compared
            // already.
            supported = false;
        }
        return 0;
    }

    const std::map<std::string, double> &m_constants;
    std::map<std::string, double> &m_variables;
};

} // namespace model

// The language's 49 built-in functions.
const char *const kFunctions[] = {
    "abs",  "mod",    "ipart",     "fpart",  "min",        "max",        "pow",        "sqrt",       "sin",  "sinh",
    "asin", "cos",    "cosh",      "acos",   "tan",        "tanh",       "atan",       "atan2",      "log",  "pow10",
    "ln",   "exp",    "logn",      "ceil",   "floor",      "rand",       "random",     "randomize",  "deg",  "rad",
    "recttopolr", "recttopola", "poltorectx", "poltorecty", "if", "select", "equal", "above", "below", "avg",
    "clip", "clamp",  "pntchange", "poly",   "and",        "or",         "not",        "for",        "many",
};

// Brackets, minus and comma are listed twice to come up more often. Some pieces are there to fail
// or to split, such as "nosuch" and "1e3".
const std::vector<std::string> kPieces = {
    "1",   "2",   "0",    "3",   ".5",  "0x1F", "7.25", "x",   "a",   "b",   "M_PI", "min", "max", "if",
    "many", "sin", "abs", "rand", "select", "and", "not", "avg", "nosuch", "(", "(",  ")",   ")",   "+",
    "-",   "-",   "*",   "/",    "^",   "=",   "&",    ",",   ",",   ";",   " ",   "\t",  "#c\n", "1e3",
};

// Joins 1 to 25 random pieces. About half of them get no space after them, so neighbours can fuse
// into new names or numbers.
std::string _Soup(std::mt19937 &rng)
{
    std::string text;
    size_t pieces = 1 + rng() % 25;
    for (size_t i = 0; i < pieces; ++i) {
        text += kPieces[rng() % kPieces.size()];
        if (rng() % 2 == 0)
            text += ' ';
    }
    // About one text in fifty gets a non-ASCII character or a NUL. Passing a std::string keeps the
    // NUL, which a plain C string would lose.
    if (rng() % 50 == 0)
        text.insert(rng() % (text.size() + 1), rng() % 2 ? "\xC3\xA9" : std::string(1, '\0'));
    return text;
}

// Mostly well-formed expressions.
std::string _Expression(std::mt19937 &rng, int depth);

std::string _Term(std::mt19937 &rng, int depth)
{
    static const char *numbers[] = {"0", "1", "2", "3", "0.5", "0x10", "10"};
    static const char *names[] = {"a", "b", "x", "M_PI"};
    static const char *functions[] = {"min", "max", "abs", "sin", "avg", "many"};
    // Below depth 3 only numbers and names remain, which ends the recursion.
    int choice = depth > 3 ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % 10);
    switch (choice) {
    case 0:
        return numbers[rng() % std::size(numbers)];
    case 1:
        return names[rng() % std::size(names)];
    case 2:
        return "(" + _Expression(rng, depth + 1) + ")";
    case 3:
        return "-" + _Term(rng, depth + 1);
    case 4:
        return "+" + _Term(rng, depth + 1);
    case 5: {
        std::string name = functions[rng() % std::size(functions)];
        std::string call = name + "(";
        size_t args = name == "abs" || name == "sin" ? 1 : 1 + rng() % 3;
        for (size_t i = 0; i < args; ++i)
            call += (i ? ", " : "") + _Expression(rng, depth + 1);
        return call + ")";
    }
    case 6:
        return "if(" + _Expression(rng, depth + 1) + ", " + _Expression(rng, depth + 1) + ", " +
               _Expression(rng, depth + 1) + ")";
    case 7:
        // Index 0 to 2 leaves out M_PI, as a constant can be neither a reference nor a target.
        return "rand(&" + std::string(names[rng() % 3]) + ")";
    case 8:
        return "(" + std::string(names[rng() % 3]) + " = " + _Expression(rng, depth + 1) + ")";
    default:
        return "select(" + _Expression(rng, depth + 1) + ", 1, 2" + (rng() % 2 ? ", 3)" : ")");
    }
}

std::string _Expression(std::mt19937 &rng, int depth)
{
    static const char *ops[] = {" + ", " - ", " * ", " / ", " ^ ", "+", "-", "*", "/", "^"};
    // Now and then an assignment of the whole, and a second statement.
    std::string text = depth == 0 && rng() % 5 == 0 ? "x = " : "";
    text += _Term(rng, depth);
    size_t terms = rng() % 4;
    for (size_t i = 0; i < terms; ++i)
        text += ops[rng() % std::size(ops)] + _Term(rng, depth);
    // The second statement is made at depth 1, so it adds neither a third one nor a leading "x =
    // ".
    if (depth == 0 && rng() % 5 == 0)
        text += "; " + _Expression(rng, 1);
    return text;
}

// The user data must point to a long, here the polls member of Comparison.
int _CountAll(EXPR_OBJECT *obj)
{
    ++*static_cast<long *>(exprGetUserData(obj));
    return 0;
}

// The parser and the model side by side over one evaluator's lists.
class Comparison {
public:
    // The model gets its constants and argument bounds from the evaluator's own lists, so a
    // difference points at the parsing and not at the tables.
    Comparison() : env(_CountAll, &polls)
    {
        const char *name = nullptr;
        double value = 0.0;
        for (EXPR_VALUE_ENTRY *e = exprValListGetNext(env.constants, &name, &value, nullptr, nullptr); e != nullptr;
             e = exprValListGetNext(env.constants, &name, &value, nullptr, e))
            constants[name] = value;
        // Every built-in function: the soup glues pieces into names such as
        // "asin", which the language knows as well.
        for (const char *fn : kFunctions) {
            model::Bounds b{};
            EXPECT_EQ(exprFuncListGet(env.functions, fn, nullptr, nullptr, &b.min, &b.max, &b.refMin, &b.refMax), 0)
                << fn;
            functions[fn] = b;
        }
    }

    // Parses the text with both and, when it parses, evaluates it with both;
    // *pCode gets the parser's code, *pbEvaluated whether the model could
    // evaluate it too.
    void Check(const std::string &text, int *pCode, bool *pbEvaluated)
    {
        SCOPED_TRACE("text: " + text);
        *pbEvaluated = false;
        model::Parser ref(constants, functions);
        int expected = ref.Parse(text);
        int code = env.Parse(text);
        *pCode = code;
        ASSERT_EQ(code, expected);
        ASSERT_EQ(env.Position(), std::make_pair(ref.start, ref.end));
        // The evaluator's list is expected newest first, hence the reversed order.
        std::vector<std::string> order(ref.variables.rbegin(), ref.variables.rend());
        ASSERT_EQ(env.Variables(), order);
        if (code != 0)
            return;

        std::map<std::string, double> values;
        for (const std::string &name : order) {
            // Both sides start from the same values, which include a negative one and a fraction.
            double v = name == "a" ? 2.0 : name == "b" ? -3.0 : name == "x" ? 0.5 : 1.25;
            values[name] = v;
            ASSERT_EQ(exprValListSet(env.variables, name.c_str(), v), 0);
        }
        model::Evaluator refEval(constants, values);
        // Both results start at 99, so an evaluation that fails before writing anything still
        // compares equal.
        double expectedResult = 99.0;
        int expectedCode = refEval.Eval(ref.root, expectedResult);
        if (!refEval.supported)
            return;
        *pbEvaluated = true;
        exprSetBreakCount(env.obj, 0);
        polls = 0;
        double result = 99.0;
        ASSERT_EQ(exprEval(env.obj, &result), expectedCode);
        ASSERT_TRUE(SameDouble(result, expectedResult)) << result << " against " << expectedResult;
        ASSERT_EQ(polls, refEval.nodes);
        for (const std::string &name : order)
            ASSERT_TRUE(SameDouble(env.Var(name.c_str()), values[name])) << name;
    }

private:
    // Declared before env, which receives its address, so the counter is initialised before env is
    // built and outlives it.
    long polls = 0;
    Env env;
    std::map<std::string, double> constants;
    std::map<std::string, model::Bounds> functions;
};

// Texts on which the two once disagreed, with the parser's code.
TEST(ExprParseModel, AgreesOnTextsThatOnceParted)
{
    // The text splits at "+" first, which makes "select" without brackets a variable; the count of
    // asin's arguments then fails before the stray "^" could give 11.
    const struct {
        const char *text;
        int code;
    } kept[] = {
        // "a" and "sin" glued into "asin", a function of one argument: two
        // arguments are counted before either is parsed.
        {"#c\n  select + asin(^ not*select #c\n,0 )", 15},
    };
    Comparison both;
    for (const auto &k : kept) {
        int code = 0;
        bool evaluated = false;
        both.Check(k.text, &code, &evaluated);
        // A failed ASSERT leaves only Check itself, so the caller has to ask for it.
        ASSERT_FALSE(HasFatalFailure()) << k.text;
        EXPECT_EQ(code, k.code) << k.text;
    }
}

TEST(ExprParseModel, AgreesWithThePlainSplitOnRandomTexts)
{
    // VX_TEST_SEED repeats a failed run.
    const char *given = std::getenv("VX_TEST_SEED");
    unsigned seed = given != nullptr ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    Comparison both;
    int parsed = 0;
    int evaluated = 0;
    // Even rounds use the soup and odd ones the expressions, 30000 of each.
    for (int round = 0; round < 60000; ++round) {
        std::string text = round % 2 == 0 ? _Soup(rng) : _Expression(rng, 0);
        int code = 0;
        bool bEvaluated = false;
        both.Check(text, &code, &bEvaluated);
        if (HasFatalFailure())
            return;
        parsed += code == 0 ? 1 : 0;
        evaluated += bEvaluated ? 1 : 0;
    }
    // The generators must reach both outcomes often enough to mean something.
    EXPECT_GT(parsed, 20000) << evaluated;
    EXPECT_GT(evaluated, 20000);
}

} // namespace
