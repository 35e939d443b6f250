// Tokenizer and parser.
//
// The language splits a range of tokens at its loosest operator: the first
// "=", else the last binary "+" or "-", else the last "*" or "/", else the
// last "^", else a leading sign, a parenthesised range, a call or a single
// operand; each part is then split the same way.  Done literally, that scans
// every range again at each split, which is quadratic in the length of a
// flat sum and recurses once per term.  Here one pass over the tokens first
// links every token to the operators of its own parenthesis level (the last
// of each precedence class at or before it, the first "=" and "(" at or after
// it), so each split is found in constant time; and the operators of one
// class in one range become one chain node, parsed and evaluated in a loop.
// The trees, error codes and error positions are those of the literal split,
// including which error is reported when a text has several: the operator
// checks of a chain come first (right to left), then its operands, left to
// right, as the nested splits would meet them.
#include "exprint.h"
#include "exprchar.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>

namespace {

enum TokenKind : int {
    TK_NONE = 0,
    TK_OPEN,
    TK_CLOSE,
    TK_PLUS,
    TK_MINUS,
    TK_MULTIPLY,
    TK_DIVIDE,
    TK_POWER,
    TK_ASSIGN,
    TK_AMPERSAND,
    TK_COMMA,
    TK_SEMICOLON,
    TK_IDENTIFIER,
    TK_NUMBER,
};

// A token and its links.  Links, -1 meaning none: match, the other
// parenthesis of a pair; bin, mul, pow, the last binary "+"/"-", "*"/"/"
// and "^" at or before the token on its level; eq, open, the first "=" and
// "(" at or after the token on its level.  A parenthesis pair belongs to the
// level around it.  Number values are read when a number becomes an operand.
struct Token {
    int kind;
    int first;  // byte index of the first character
    int last;   // byte index of the last character
    int match;
    int bin;
    int mul;
    int pow;
    int eq;
    int open;
};

// An array from exprAllocMem, released on scope exit.
template <typename T>
class MemArray {
public:
    MemArray() = default;
    MemArray(const MemArray &) = delete;
    MemArray &operator=(const MemArray &) = delete;
    ~MemArray() { exprFreeMem(m_p); }
    bool Allocate(size_t count)
    {
        exprFreeMem(m_p);
        m_p = nullptr;
        if (count == 0 || count > SIZE_MAX / sizeof(T))
            return false;
        m_p = static_cast<T *>(exprAllocMem(count * sizeof(T)));
        return m_p != nullptr;
    }
    T *Get() const { return m_p; }
    T &operator[](size_t i) const { return m_p[i]; }

private:
    T *m_p = nullptr;
};

int _SingleCharKind(unsigned char c)
{
    switch (c) {
    case '(':
        return TK_OPEN;
    case ')':
        return TK_CLOSE;
    case '+':
        return TK_PLUS;
    case '-':
        return TK_MINUS;
    case '*':
        return TK_MULTIPLY;
    case '/':
        return TK_DIVIDE;
    case '^':
        return TK_POWER;
    case '=':
        return TK_ASSIGN;
    case '&':
        return TK_AMPERSAND;
    case ',':
        return TK_COMMA;
    case ';':
        return TK_SEMICOLON;
    default:
        return TK_NONE;
    }
}

// A "+" or "-" right after one of these is a sign, not an operation.
bool _IsSignContext(int kind)
{
    return kind == TK_PLUS || kind == TK_MINUS || kind == TK_MULTIPLY || kind == TK_DIVIDE || kind == TK_ASSIGN ||
           kind == TK_POWER;
}

int _NodeKindOf(int tokenKind)
{
    switch (tokenKind) {
    case TK_PLUS:
        return EXPR_NODE_ADD;
    case TK_MINUS:
        return EXPR_NODE_SUBTRACT;
    case TK_MULTIPLY:
        return EXPR_NODE_MULTIPLY;
    case TK_DIVIDE:
        return EXPR_NODE_DIVIDE;
    default:
        return EXPR_NODE_POWER;
    }
}

// The value of a number token, read as the C library reads it in the "C"
// locale whatever the process locale is: "0x" and hex digits, or digits with
// at most one ".".  "0x" alone and "." alone are 0.  Tokens are at most
// EXPR_MAX_TOKEN_LENGTH long, which keeps every value finite.
double _NumberValue(const char *first, const char *end)
{
    double value = 0.0;
    std::from_chars_result r;
    if (end - first >= 2 && first[0] == '0' && first[1] == 'x')
        r = std::from_chars(first + 2, end, value, std::chars_format::hex);
    else
        r = std::from_chars(first, end, value, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range)
        return HUGE_VAL;
    return r.ec == std::errc() ? value : 0.0;
}

// One pass over the text.  Without a token array it counts the tokens and
// finds invalid characters (5); with one it fills it and finds tokens that
// are too long (13).  So, as in two separate passes, an invalid character
// anywhere wins over a long token before it.
int _Scan(const char *text, int length, Token *tokens, int *count, int *errorStart, int *errorEnd)
{
    int n = 0;
    bool comment = false;
    int i = 0;
    while (i < length) {
        auto c = static_cast<unsigned char>(text[i]);
        if (comment) {
            if (c == '\n' || c == '\r')
                comment = false;
            ++i;
            continue;
        }
        if (c == '#') {
            comment = true;
            ++i;
            continue;
        }
        int kind = _SingleCharKind(c);
        if (kind != TK_NONE) {
            if (tokens != nullptr)
                tokens[n] = Token{kind, i, i, -1, -1, -1, -1, -1, -1};
            ++n;
            ++i;
            continue;
        }
        int j = i;
        if (exprIsDigit(c) || c == '.') {
            kind = TK_NUMBER;
            if (c == '0' && i + 1 < length && text[i + 1] == 'x') {
                j = i + 2;
                while (j < length && exprIsHexDigit(static_cast<unsigned char>(text[j])))
                    ++j;
            } else {
                while (j < length && exprIsDigit(static_cast<unsigned char>(text[j])))
                    ++j;
                if (j < length && text[j] == '.')
                    ++j;
                while (j < length && exprIsDigit(static_cast<unsigned char>(text[j])))
                    ++j;
            }
        } else if (exprIsIdentStart(c)) {
            kind = TK_IDENTIFIER;
            j = i + 1;
            while (j < length && exprIsIdentChar(static_cast<unsigned char>(text[j])))
                ++j;
        } else if (exprIsBlank(c)) {
            ++i;
            continue;
        } else {
            *errorStart = i;
            *errorEnd = i;
            return EXPR_CODE_INVALID_CHARACTER;
        }
        if (tokens != nullptr) {
            if (j - i > EXPR_MAX_TOKEN_LENGTH) {
                *errorStart = i;
                *errorEnd = j - 1;
                return EXPR_CODE_BAD_IDENTIFIER;
            }
            tokens[n] = Token{kind, i, j - 1, -1, -1, -1, -1, -1, -1};
        }
        ++n;
        i = j;
    }
    *count = n;
    return EXPR_CODE_SUCCESS;
}

// Tokens of the text, always ending with ";" (appended at the text's length
// when the text does not end with one).
int _Tokenize(EXPR_OBJECT *obj, const char *text, size_t length, MemArray<Token> &tokens, int &count)
{
    if (length == 0)
        return EXPR_CODE_EMPTY;
    // Positions are ints; the appended ";" sits at index length.
    if (length > static_cast<size_t>(INT_MAX) - 1)
        return EXPR_CODE_GENERAL;
    int textLength = static_cast<int>(length);
    int n = 0;
    int code = _Scan(text, textLength, nullptr, &n, &obj->errorStart, &obj->errorEnd);
    if (code != EXPR_CODE_SUCCESS)
        return code;
    if (n == 0)
        return EXPR_CODE_EMPTY;
    if (!tokens.Allocate(static_cast<size_t>(n) + 1))
        return EXPR_CODE_NO_MEMORY;
    code = _Scan(text, textLength, tokens.Get(), &n, &obj->errorStart, &obj->errorEnd);
    if (code != EXPR_CODE_SUCCESS)
        return code;
    if (tokens[n - 1].kind != TK_SEMICOLON)
        tokens[n++] = Token{TK_SEMICOLON, textLength, textLength, -1, -1, -1, -1, -1, -1};
    count = n;
    return EXPR_CODE_SUCCESS;
}

class Parser {
public:
    Parser(EXPR_OBJECT *obj, const char *text, Token *tokens, int count)
        : m_obj(obj), m_text(text), m_tok(tokens), m_count(count)
    {
    }

    int ParseStatements(EXPR_NODE *root);

private:
    int Fail(int code, int firstToken, int lastToken)
    {
        return FailAt(code, m_tok[firstToken].first, m_tok[lastToken].last);
    }
    int FailAt(int code, int start, int end)
    {
        m_obj->errorStart = start;
        m_obj->errorEnd = end;
        return code;
    }
    const char *NameOf(int t) const { return m_text + m_tok[t].first; }
    size_t LengthOf(int t) const { return static_cast<size_t>(m_tok[t].last - m_tok[t].first + 1); }
    bool IsConstant(int t) const
    {
        return m_obj->constants != nullptr && exprValListFind(m_obj->constants, NameOf(t), LengthOf(t)) != nullptr;
    }

    int BuildLinks(int maxDepth);
    int VariableAddress(int t, double **address);
    int ParseRange(int s, int e, EXPR_NODE *node, int depth);
    int ParseChain(int s, int e, int k1, int Token::*member, EXPR_NODE *node, int depth);
    int ParseAssign(int s, int e, int k, EXPR_NODE *node, int depth);
    int ParseOperand(int s, int e, EXPR_NODE *node);
    int ParseFunction(int s, int e, int p, EXPR_NODE *node, int depth);

    EXPR_OBJECT *m_obj;
    const char *m_text;
    Token *m_tok;
    int m_count;
};

int Parser::ParseStatements(EXPR_NODE *root)
{
    // Statement split: parentheses must balance within each statement, and
    // no statement may be empty.
    int depth = 0;
    int maxDepth = 0;
    int statements = 0;
    for (int i = 0; i < m_count; ++i) {
        switch (m_tok[i].kind) {
        case TK_OPEN:
            if (++depth > maxDepth)
                maxDepth = depth;
            break;
        case TK_CLOSE:
            if (--depth < 0)
                return Fail(EXPR_CODE_UNMATCHED_PARENTHESIS, i, i);
            break;
        case TK_SEMICOLON:
            if (depth > 0 || i == 0 || m_tok[i - 1].kind == TK_SEMICOLON)
                return Fail(EXPR_CODE_SYNTAX, i, i);
            ++statements;
            break;
        default:
            break;
        }
    }
    int code = BuildLinks(maxDepth);
    if (code != EXPR_CODE_SUCCESS)
        return code;
    EXPR_NODE *nodes = exprAllocNodes(static_cast<size_t>(statements));
    if (nodes == nullptr)
        return EXPR_CODE_NO_MEMORY;
    root->type = EXPR_NODE_LIST;
    root->data.oper.nodes = nodes;
    root->data.oper.count = statements;
    int s = 0;
    int child = 0;
    for (int i = 0; i < m_count; ++i) {
        if (m_tok[i].kind != TK_SEMICOLON)
            continue;
        code = ParseRange(s, i - 1, &nodes[child++], 0);
        if (code != EXPR_CODE_SUCCESS)
            return code;
        s = i + 1;
    }
    return EXPR_CODE_SUCCESS;
}

int Parser::BuildLinks(int maxDepth)
{
    struct Last {
        int bin, mul, pow;
    };
    struct Next {
        int eq, open;
    };
    MemArray<int> opens;
    MemArray<Last> lastStack;
    MemArray<Next> nextStack;
    size_t levels = static_cast<size_t>(maxDepth) + 1;
    if (!opens.Allocate(levels) || !lastStack.Allocate(levels) || !nextStack.Allocate(levels))
        return EXPR_CODE_NO_MEMORY;
    Token *links = m_tok;

    Last last{-1, -1, -1};
    int sp = 0;
    for (int i = 0; i < m_count; ++i) {
        Token &l = links[i];
        switch (m_tok[i].kind) {
        case TK_OPEN:
            lastStack[sp] = last;
            opens[sp] = i;
            ++sp;
            l.bin = last.bin;
            l.mul = last.mul;
            l.pow = last.pow;
            last = Last{-1, -1, -1};
            continue;
        case TK_CLOSE:
            --sp;
            last = lastStack[sp];
            l.match = opens[sp];
            links[opens[sp]].match = i;
            break;
        case TK_PLUS:
        case TK_MINUS:
            // A sign at the start of a range is told apart when the range is
            // split; here only the token before decides.
            if (i > 0 && !_IsSignContext(m_tok[i - 1].kind))
                last.bin = i;
            break;
        case TK_MULTIPLY:
        case TK_DIVIDE:
            last.mul = i;
            break;
        case TK_POWER:
            last.pow = i;
            break;
        default:
            break;
        }
        l.bin = last.bin;
        l.mul = last.mul;
        l.pow = last.pow;
    }

    Next next{-1, -1};
    sp = 0;
    for (int i = m_count - 1; i >= 0; --i) {
        Token &l = links[i];
        switch (m_tok[i].kind) {
        case TK_CLOSE:
            l.eq = next.eq;
            l.open = next.open;
            nextStack[sp++] = next;
            next = Next{-1, -1};
            continue;
        case TK_OPEN:
            next = nextStack[--sp];
            next.open = i;
            break;
        case TK_ASSIGN:
            next.eq = i;
            break;
        default:
            break;
        }
        l.eq = next.eq;
        l.open = next.open;
    }
    return EXPR_CODE_SUCCESS;
}

int Parser::VariableAddress(int t, double **address)
{
    _ExprValueEntry *entry = exprValListFind(m_obj->variables, NameOf(t), LengthOf(t));
    if (entry == nullptr) {
        int code = exprValListAddEntry(m_obj->variables, NameOf(t), LengthOf(t), 0.0, nullptr, &entry);
        if (code != EXPR_CODE_SUCCESS)
            return code;
    }
    *address = exprValEntryAddress(entry);
    return EXPR_CODE_SUCCESS;
}

int Parser::ParseRange(int s, int e, EXPR_NODE *node, int depth)
{
    const Token *links = m_tok;
    for (;;) {
        if (e < s)
            return EXPR_CODE_GENERAL;
        if (depth > EXPR_MAX_NESTING)
            return Fail(EXPR_CODE_GENERAL, s, e);
        const Token &ls = links[s];
        const Token &le = links[e];
        if (ls.eq >= 0 && ls.eq <= e)
            return ParseAssign(s, e, ls.eq, node, depth);
        if (le.bin > s)
            return ParseChain(s, e, le.bin, &Token::bin, node, depth);
        if (le.mul >= s)
            return ParseChain(s, e, le.mul, &Token::mul, node, depth);
        if (le.pow >= s)
            return ParseChain(s, e, le.pow, &Token::pow, node, depth);
        int kind = m_tok[s].kind;
        if (kind == TK_PLUS) {
            // A plus sign makes no node.
            ++s;
            continue;
        }
        if (kind == TK_MINUS) {
            EXPR_NODE *child = exprAllocNodes(1);
            if (child == nullptr)
                return EXPR_CODE_NO_MEMORY;
            node->type = EXPR_NODE_NEGATE;
            node->data.oper.nodes = child;
            node->data.oper.count = 1;
            return ParseRange(s + 1, e, child, depth + 1);
        }
        int p = ls.open;
        if (p < 0 || p > e)
            return ParseOperand(s, e, node);
        if (links[p].match != e)
            return EXPR_CODE_SYNTAX;
        if (p == s) {
            if (e == s + 1)
                return Fail(EXPR_CODE_SYNTAX, s, e);
            ++s;
            --e;
            ++depth;
            continue;
        }
        // Operands side by side before a call ("3 sin(0)") are refused as
        // they are without one ("2 3").
        if (p - 1 > s)
            return EXPR_CODE_GENERAL;
        return ParseFunction(s, e, p, node, depth);
    }
}

int Parser::ParseChain(int s, int e, int k1, int Token::*member, EXPR_NODE *node, int depth)
{
    const Token *links = m_tok;
    // A "+" or "-" first in the range is a sign; "*", "/" or "^" there is an
    // operation without a left operand, which the checks below report.
    int lowest = member == &Token::bin ? s + 1 : s;
    int m = 0;
    for (int k = k1;;) {
        ++m;
        if (k - 1 < s || links[k - 1].*member < lowest)
            break;
        k = links[k - 1].*member;
    }

    int local[16];
    MemArray<int> heap;
    int *pos = local;
    if (m > 16) {
        if (!heap.Allocate(static_cast<size_t>(m)))
            return EXPR_CODE_NO_MEMORY;
        pos = heap.Get();
    }
    // Outermost operation first, as the nested splits check them.
    int rightEnd = e;
    int k = k1;
    for (int i = m - 1; i >= 0; --i) {
        if (!(s < k && k < rightEnd))
            return Fail(EXPR_CODE_SYNTAX, k, k);
        pos[i] = k;
        rightEnd = k - 1;
        if (i > 0)
            k = links[k - 1].*member;
    }

    size_t operands = static_cast<size_t>(m) + 1;
    auto *children = static_cast<EXPR_NODE *>(exprAllocMem(operands * sizeof(EXPR_NODE) + operands));
    if (children == nullptr)
        return EXPR_CODE_NO_MEMORY;
    auto *ops = reinterpret_cast<unsigned char *>(children + operands);
    for (int i = 1; i <= m; ++i)
        ops[i] = static_cast<unsigned char>(_NodeKindOf(m_tok[pos[i - 1]].kind));
    node->type = _NodeKindOf(m_tok[k1].kind);
    node->data.oper.nodes = children;
    node->data.oper.ops = ops;
    node->data.oper.count = static_cast<int>(operands);
    for (int i = 0; i <= m; ++i) {
        int a = i == 0 ? s : pos[i - 1] + 1;
        int b = i == m ? e : pos[i] - 1;
        int code = ParseRange(a, b, &children[i], depth + 1);
        if (code != EXPR_CODE_SUCCESS)
            return code;
    }
    return EXPR_CODE_SUCCESS;
}

int Parser::ParseAssign(int s, int e, int k, EXPR_NODE *node, int depth)
{
    if (k != s + 1 || k >= e)
        return Fail(EXPR_CODE_SYNTAX, k, k);
    if (m_tok[s].kind != TK_IDENTIFIER)
        return Fail(EXPR_CODE_SYNTAX, s, k);
    EXPR_NODE *child = exprAllocNodes(1);
    if (child == nullptr)
        return EXPR_CODE_NO_MEMORY;
    node->type = EXPR_NODE_ASSIGN;
    node->data.assign.node = child;
    if (IsConstant(s))
        return Fail(EXPR_CODE_ASSIGN_CONSTANT, s, k);
    if (m_obj->variables == nullptr)
        return EXPR_CODE_NO_VARIABLE_LIST;
    int code = VariableAddress(s, &node->data.assign.vaddr);
    if (code != EXPR_CODE_SUCCESS)
        return code;
    return ParseRange(k + 1, e, child, depth + 1);
}

int Parser::ParseOperand(int s, int e, EXPR_NODE *node)
{
    if (s != e)
        return EXPR_CODE_GENERAL;
    if (m_tok[s].kind == TK_NUMBER) {
        node->type = EXPR_NODE_NUMBER;
        node->data.value = _NumberValue(m_text + m_tok[s].first, m_text + m_tok[s].last + 1);
        return EXPR_CODE_SUCCESS;
    }
    if (m_tok[s].kind != TK_IDENTIFIER)
        return Fail(EXPR_CODE_GENERAL, s, s);
    if (m_obj->constants != nullptr) {
        _ExprValueEntry *constant = exprValListFind(m_obj->constants, NameOf(s), LengthOf(s));
        if (constant != nullptr) {
            node->type = EXPR_NODE_VARIABLE;
            node->data.vaddr = exprValEntryAddress(constant);
            return EXPR_CODE_SUCCESS;
        }
    }
    if (m_obj->variables == nullptr)
        return EXPR_CODE_NO_VARIABLE_LIST;
    double *address = nullptr;
    int code = VariableAddress(s, &address);
    if (code != EXPR_CODE_SUCCESS)
        return code;
    node->type = EXPR_NODE_VARIABLE;
    node->data.vaddr = address;
    return EXPR_CODE_SUCCESS;
}

int Parser::ParseFunction(int s, int e, int p, EXPR_NODE *node, int depth)
{
    const Token *links = m_tok;
    if (m_obj->functions == nullptr)
        return EXPR_CODE_NO_SUCH_FUNCTION;
    if (m_tok[s].kind != TK_IDENTIFIER)
        return Fail(EXPR_CODE_SYNTAX, s, p);
    const _ExprFuncEntry *entry = exprFuncListFind(m_obj->functions, NameOf(s), LengthOf(s));
    if (entry == nullptr || (entry->callback == nullptr && entry->functionId == 0))
        return Fail(EXPR_CODE_NO_SUCH_FUNCTION, s, s);

    // Count the arguments on the call's own level; nested parentheses are
    // stepped over whole.
    int arguments = e > p + 1 ? 1 : 0;
    int references = 0;
    for (int j = p + 1; j < e; ++j) {
        switch (m_tok[j].kind) {
        case TK_OPEN:
            j = links[j].match;
            break;
        case TK_COMMA:
            ++arguments;
            break;
        case TK_AMPERSAND:
            if (j != p + 1 && m_tok[j - 1].kind != TK_COMMA)
                return EXPR_CODE_SYNTAX;
            ++references;
            break;
        default:
            break;
        }
    }
    int values = arguments - references;
    if ((entry->min >= 0 && values < entry->min) || (entry->max >= 0 && values > entry->max) ||
        (entry->refMin >= 0 && references < entry->refMin) || (entry->refMax >= 0 && references > entry->refMax))
        return Fail(EXPR_CODE_ARGUMENT_COUNT, s, e);

    EXPR_NODE *nodes = nullptr;
    double **refs = nullptr;
    if (values > 0 && (nodes = exprAllocNodes(static_cast<size_t>(values))) == nullptr)
        return EXPR_CODE_NO_MEMORY;
    if (references > 0) {
        refs = static_cast<double **>(exprAllocMem(static_cast<size_t>(references) * sizeof(double *)));
        if (refs == nullptr) {
            exprFreeMem(nodes);
            return EXPR_CODE_NO_MEMORY;
        }
    }
    node->type = EXPR_NODE_FUNCTION;
    node->data.function.callback = entry->callback;
    node->functionId = entry->functionId;
    node->data.function.nodes = nodes;
    node->data.function.nodeCount = values;
    node->data.function.refs = refs;
    node->data.function.refCount = references;
    if (arguments == 0)
        return EXPR_CODE_SUCCESS;

    int a = p + 1;
    int value = 0;
    int reference = 0;
    for (int j = p + 1; j <= e; ++j) {
        int kind = m_tok[j].kind;
        if (j < e) {
            if (kind == TK_OPEN)
                j = links[j].match;
            if (kind != TK_COMMA)
                continue;
        }
        // The argument a..j-1, ended by the "," or ")" at j.
        int b = j - 1;
        if (a <= b && m_tok[a].kind == TK_AMPERSAND) {
            if (b != a + 1)
                return Fail(EXPR_CODE_SYNTAX, a, j);
            if (m_tok[a + 1].kind != TK_IDENTIFIER)
                return Fail(EXPR_CODE_SYNTAX, a, a + 1);
            if (IsConstant(a + 1))
                return FailAt(EXPR_CODE_CONSTANT_REFERENCE, m_tok[a].first, m_tok[a + 1].first);
            if (m_obj->variables == nullptr)
                return EXPR_CODE_NO_VARIABLE_LIST;
            int code = VariableAddress(a + 1, &refs[reference++]);
            if (code != EXPR_CODE_SUCCESS)
                return code;
        } else {
            int code = ParseRange(a, b, &nodes[value++], depth + 1);
            if (code != EXPR_CODE_SUCCESS)
                return code;
        }
        a = j + 1;
    }
    return EXPR_CODE_SUCCESS;
}

} // namespace

int exprParseText(EXPR_OBJECT *obj, const char *text, size_t length)
{
    MemArray<Token> tokens;
    int count = 0;
    int code = _Tokenize(obj, text, length, tokens, count);
    if (code != EXPR_CODE_SUCCESS)
        return code;
    obj->root = exprAllocNodes(1);
    if (obj->root == nullptr)
        return EXPR_CODE_NO_MEMORY;
    Parser parser(obj, text, tokens.Get(), count);
    return parser.ParseStatements(obj->root);
}
