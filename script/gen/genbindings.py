#!/usr/bin/env python3
"""Writes the scripting API's wrappers from script/gen/api.table.

Usage: genbindings.py [--out FOLDER]

The output (by default script/Generated/ beside this folder) is committed; a
test regenerates it into a temporary folder and compares.  Standard library
only, and the output depends on nothing but the table, so that the same
table always gives the same bytes.
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "api.table")
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "Generated")

# ---------------------------------------------------------------------------
# Reading the table


class Param:
    def __init__(self, text):
        name, _, declared = text.partition(":")
        self.optional = name.endswith("?")
        self.name = name.rstrip("?").strip()
        self.declared = declared.strip()


class Row:
    def __init__(self, fields, line):
        if len(fields) not in (9, 10):
            raise SystemExit("api.table:%d: a row has 9 or 10 fields" % line)
        _, py, cls, kind, name, params, result, core, call = fields[:9]
        self.line = line
        self.py = None if py == "-" else int(py)
        self.cls = None if cls == "-" else cls
        self.kind = kind
        self.name = name
        self.params = [Param(p) for p in params.split(", ")] if params else []
        self.result = result
        self.core = core
        self.call = call
        self.require = []
        self.ensure = []
        if len(fields) == 10:
            for clause in fields[9].split("; "):
                what, _, cond = clause.partition(": ")
                (self.require if what == "require" else self.ensure).append(cond)


class Api:
    def __init__(self, path):
        self.classes = []   # (name, struct, handle, typename)
        self.handles = []   # (typename, ctype, kind)
        self.engine = []    # (name, class)
        self.rows = []
        self.constants = []  # (name, text or None, number or None)
        with open(path, encoding="utf-8") as f:
            for n, raw in enumerate(f, 1):
                line = raw.rstrip("\n")
                if not line.strip() or line.startswith("#"):
                    continue
                fields = [x.strip() for x in re.split(r" \|(?= |$)", line)]
                tag = fields[0]
                if tag == "class":
                    self.classes.append(tuple(fields[1:5]))
                elif tag == "handle":
                    self.handles.append(tuple(fields[1:4]))
                elif tag == "engine":
                    self.engine.append(tuple(fields[1:3]))
                elif tag == "row":
                    self.rows.append(Row(fields, n))
                elif tag == "const":
                    value = fields[2]
                    if value.startswith('"'):
                        self.constants.append((fields[1], value.strip('"'), None))
                    else:
                        self.constants.append((fields[1], None, int(value)))
                else:
                    raise SystemExit("api.table:%d: unknown line kind %r" % (n, tag))
        self.class_by_name = {c[0]: c for c in self.classes}
        self.check()

    def check(self):
        """The surface is fixed: a table that lost or gained a row is wrong."""
        py = [r.py for r in self.rows if r.py is not None]
        if py != list(range(1, 216)):
            raise SystemExit("api.table: the Python rows must be numbered 1 to 215 in order")
        if len(self.constants) != 58:
            raise SystemExit("api.table: 58 constants expected, found %d" % len(self.constants))
        if len(self.classes) != 14:
            raise SystemExit("api.table: 14 classes expected")
        shared = [r for r in self.rows if r.kind == "method" and r.py is not None]
        if len(shared) != 115:
            raise SystemExit("api.table: 115 shared methods expected, found %d" % len(shared))
        funcs = [r for r in self.rows if r.kind == "func"]
        if len(funcs) != 7:
            raise SystemExit("api.table: 7 module functions expected")

    def lua_rows(self):
        """Rows of the Lua module: classes of the API, and module functions."""
        return [r for r in self.rows
                if r.kind in ("new", "delete", "dummy_get", "dummy_set", "method", "func")
                and (r.cls is None or r.cls in self.class_by_name)]


# ---------------------------------------------------------------------------
# Declared types

NUMBER_TYPES = {
    # declared text: (C type, converter)
    "int": ("int", "ToInt"),
    "ENDIAN_TYPE": ("ENDIAN_TYPE", "ToInt"),
    "LOG_SEVERITY": ("int", "ToInt"),
    "ORDER_TYPE": ("ORDER_TYPE", "ToInt"),
    "SIGNED_TYPE": ("SIGNED_TYPE", "ToInt"),
    "ELEMENT_TYPE": ("ELEMENT_TYPE", "ToInt"),
    "long long": ("INT64", "ToInt64"),
    "unsigned long long": ("UINT64", "ToUInt64"),
    "size_t": ("UINT64", "ToUInt64"),
    "unsigned char": ("BYTE", "ToByte"),
    "double": ("double", "ToDouble"),
}
NOT_NEGATIVE = ("size_t", "unsigned char")
TEXT_TYPES = ("char const *", "char *")
# Values passed through a value handle: (C type, handle, reader)
VALUE_HANDLES = {
    "BOOL": ("BOOL", "kBoolHandle", "HandleBool(L, %d)"),
    "LENGTH_UNIT": ("LENGTH_UNIT", "kLengthUnitHandle", "HandleLengthUnit(L, %d)"),
    "INT64": ("INT64", "kInt64Handle", "*static_cast<const INT64 *>(ToObject(L, %d, kFailure, &kInt64Handle))"),
    "UINT64": ("UINT64", "kUInt64Handle", "*static_cast<const UINT64 *>(ToObject(L, %d, kFailure, &kUInt64Handle))"),
}
POINTER_HANDLES = {
    "BYTE *": ("BYTE *", "kByteHandle"),
    "BYTE const *": ("const BYTE *", "kByteHandle"),
    "double *": ("double *", "kDoubleHandle"),
    "INT64 *": ("INT64 *", "kInt64Handle"),
    "UINT64 *": ("UINT64 *", "kUInt64Handle"),
}
HANDLE_CONSTANTS = {"BOOL": "kBoolHandle", "LENGTH_UNIT": "kLengthUnitHandle", "RC": "kRCHandle",
                    "UINT64": "kUInt64Handle", "INT64": "kInt64Handle", "double": "kDoubleHandle",
                    "BYTE": "kByteHandle"}


class TypeInfo:
    """How one declared type is checked and converted in Lua."""

    def __init__(self, api, declared):
        self.declared = declared
        self.cls = None
        if declared in NUMBER_TYPES:
            self.check, (self.ctype, self.conv) = "CheckNumber", NUMBER_TYPES[declared]
            self.kind = "number"
        elif declared in TEXT_TYPES:
            self.check, self.ctype, self.kind = "CheckText", "const char *", "text"
        elif declared == "bool":
            self.check, self.ctype, self.kind = "CheckBoolean", "BOOL", "bool"
        elif declared in VALUE_HANDLES:
            self.check, self.kind = "CheckHandle", "value"
            self.ctype, self.handle, self.reader = VALUE_HANDLES[declared]
        elif declared in POINTER_HANDLES:
            self.check, self.kind = "CheckObject", "pointer"
            self.ctype, self.handle = POINTER_HANDLES[declared]
        else:
            self.check, self.kind = "CheckObject", "object"
            self.cls = class_of_declared(api, declared)
            self.ctype = api.class_by_name[self.cls][2]


def class_of_declared(api, declared):
    if declared == "HSTRUCTURE":
        return "Structure"
    if declared == "HRESULTS":
        return "Results"
    name = declared.rstrip(" *")
    if name not in api.class_by_name:
        raise SystemExit("api.table: unknown declared type %r" % declared)
    return name


def ident(text):
    return re.sub(r"[^A-Za-z0-9_]", "_", text)


def cstr(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


# ---------------------------------------------------------------------------
# Lua wrappers


def wrapper_name(row):
    if row.cls is None:
        return "w_" + row.name
    if row.kind == "new":
        return "w_new_" + row.cls
    return "w_%s_%s" % (row.cls, ident(row.name) if row.kind == "method" else row.kind)


def names(api, row):
    """(display name, failure name) of the argument errors."""
    if row.cls is None:
        return row.name, row.name
    struct = api.class_by_name[row.cls][1]
    if row.kind == "new":
        return "%s::%s" % (struct, row.cls), "new_" + row.cls
    if row.kind in ("dummy_get", "dummy_set"):
        return "%s::dummy" % struct, "%s_%s" % (row.cls, row.kind)
    return "%s::%s" % (struct, row.name), "%s_%s" % (row.cls, row.name)


def lua_params(api, row):
    """[(declared type text, TypeInfo, optional, name)] in argument order,
    the receiver first for methods and attribute accessors."""
    out = []
    if row.cls is not None and row.kind != "new":
        struct = api.class_by_name[row.cls][1]
        info = TypeInfo(api, row.cls + " *")
        out.append((struct + " *", info, False, "self"))
    for p in row.params:
        declared = p.declared.split("|")[0]  # an overload: each form replaces it
        out.append((declared, TypeInfo(api, declared), p.optional, p.name))
    return out


RESULT_DECL = {
    "none": None, "int": "int r = 0;", "i64": "INT64 r = 0;", "u64": "UINT64 r = 0;",
    "dbl": "double r = 0;", "text": "HSTRING r = nullptr;", "ctext": "const char *r = nullptr;",
    "str": "ApiText r = {};", "nil": None,
}


def result_code(api, result):
    """(declaration, push statement, empty check for 'result')."""
    kind, _, arg = result.partition(":")
    if kind in ("int", "i64", "dbl"):
        return RESULT_DECL[kind], "PushNumber(L, static_cast<lua_Number>(r));", "r"
    if kind == "enum":
        return "%s r = static_cast<%s>(0);" % (arg, arg), "PushNumber(L, static_cast<lua_Number>(r));", "r"
    if kind == "u64":
        return RESULT_DECL[kind], "PushUInt64(L, r);", "r"
    if kind == "text":
        return RESULT_DECL[kind], "PushString(L, r);", "r"
    if kind == "ctext":
        return RESULT_DECL[kind], "PushText(L, r);", "r"
    if kind == "str":
        return RESULT_DECL[kind], "PushText(L, r.p);", "r.p"
    if kind in ("obj", "own"):
        handle = api.class_by_name[arg][2]
        owns = "true" if kind == "own" else "false"
        return ("%s r = nullptr;" % handle, "PushObject(L, &kType_%s, r, %s);" % (arg, owns), "r")
    if kind == "h":
        ctype = {"BOOL": "BOOL", "LENGTH_UNIT": "LENGTH_UNIT", "RC": "RC"}[arg]
        push = {"BOOL": "PushBoolHandle", "LENGTH_UNIT": "PushLengthUnitHandle", "RC": "PushRCHandle"}[arg]
        init = "LENGTH_UNIT_BYTES" if arg == "LENGTH_UNIT" else "0"
        return "%s r = %s;" % (ctype, init), "%s(L, r);" % push, "r"
    if kind == "lit":
        return None, "lua_pushstring(L, %s);" % cstr(arg), None
    if kind == "nil":
        return None, "lua_pushnil(L);", None
    if kind == "none":
        return None, None, None
    raise SystemExit("api.table: unknown result %r" % result)


def expand_call(call, params, text_as_string=()):
    """The call template with parameters as argN and the temporaries named;
    gives the expression and the arguments that need a temporary String."""
    for name in text_as_string:
        call = re.sub(r"\b%s\b" % re.escape(name), "{S:%s}" % name, call)
    index = {name: i + 1 for i, (_, _, _, name) in enumerate(params)}

    def arg(m):
        word = m.group(0)
        return "arg%d" % index[word] if word in index else word

    call = re.sub(r"\b[A-Za-z_]\w*\b", arg, call)
    temps = []

    def temp(m):
        temps.append(m.group(1))
        return "s_" + m.group(1)

    call = re.sub(r"\{S:(\w+)\}", temp, call)
    call = re.sub(r"\{B:(\w+)\}", r"ApiBits(\1)", call)
    return call, temps


def emit_body(api, row, params, display, failure, out, call=None, text_as_string=()):
    n = len(params)
    out.append("    static const char kDisplay[] = %s;" % cstr(display))
    out.append("    static const char kFailure[] = %s;" % cstr(failure))
    out.append("    (void)kFailure;")
    out.append("    CheckCount(L, kDisplay, %d, %d);" % (n, n))
    for i, (declared, info, _, _) in enumerate(params, 1):
        out.append("    %s(L, %d, kDisplay, %s);" % (info.check, i, cstr(declared)))
    for i, (declared, info, _, _) in enumerate(params, 1):
        if info.kind == "object":
            out.append("    %s arg%d = static_cast<%s>(ToObject(L, %d, kFailure, &kType_%s));"
                       % (info.ctype, i, info.ctype, i, info.cls))
        elif info.kind == "pointer":
            out.append("    %s arg%d = static_cast<%s>(ToObject(L, %d, kFailure, &%s));"
                       % (info.ctype, i, info.ctype, i, info.handle))
        elif info.kind == "value":
            out.append("    ToObject(L, %d, kFailure, &%s);" % (i, info.handle))
    for i, (declared, info, _, _) in enumerate(params, 1):
        if info.kind == "number":
            conv = "%s(L, %d)" % (info.conv, i)
            if info.ctype not in ("int", "INT64", "UINT64", "BYTE", "double"):
                conv = "static_cast<%s>(%s)" % (info.ctype, conv)
            out.append("    %s arg%d = %s;" % (info.ctype, i, conv))
        elif info.kind == "text":
            out.append("    const char *arg%d = ToText(L, %d);" % (i, i))
        elif info.kind == "bool":
            out.append("    BOOL arg%d = ToBool(L, %d);" % (i, i))
        elif info.kind == "value":
            out.append("    %s arg%d = %s;" % (info.ctype, i, info.reader % i))
    for i, (declared, info, _, _) in enumerate(params, 1):
        if declared in NOT_NEGATIVE:
            out.append("    CheckNotNegative(L, %d);" % i)
    for cond in row.require:
        out.append("    if (!(%s))" % cond)
        out.append("        RaiseText(L, %s);" % cstr("Contract violation: require: " + cond))
    decl, push, empty = result_code(api, row.result)
    if decl:
        out.append("    " + decl)
    call = row.call if call is None else call
    if call == "-":
        for i, (_, info, _, _) in enumerate(params, 1):
            if info.kind in ("object", "pointer"):
                out.append("    (void)arg%d;" % i)
    else:
        expr, temps = expand_call(call, params, text_as_string)
        required = ["arg%d" % i for i, (_, info, optional, _) in enumerate(params, 1)
                    if info.kind == "object" and not optional]
        indent = "    "
        if required:
            # The core is not asked about an object the script did not give.
            out.append("    if (%s) {" % " && ".join("%s != nullptr" % a for a in required))
            indent = "        "
        for t in temps:
            out.append("%sHSTRING s_%s = TempString(%s);" % (indent, t, t))
        out.append("%sHandleRC(%s, %s);" % (indent, expr, cstr(row.core)))
        for t in temps:
            out.append("%sReleaseTempString(s_%s);" % (indent, t))
        if required:
            out.append("    }")
    for cond in row.ensure:
        out.append("    if (!(%s))" % cond.replace("result", empty))
        out.append("        RaiseText(L, %s);" % cstr("Contract violation: ensure: " + cond))
    if push:
        out.append("    " + push)
        out.append("    return 1;")
    else:
        out.append("    return 0;")


def emit_dummy(api, row, out):
    display, failure = names(api, row)
    params = lua_params(api, row)
    n = len(params)
    out.append("    static const char kDisplay[] = %s;" % cstr(display))
    out.append("    CheckCount(L, kDisplay, %d, %d);" % (n, n))
    for i, (declared, info, _, _) in enumerate(params, 1):
        out.append("    %s(L, %d, kDisplay, %s);" % (info.check, i, cstr(declared)))
    out.append("    ToObject(L, 1, %s, &kType_%s);" % (cstr(failure), row.cls))
    if row.kind == "dummy_get":
        # The attribute means nothing; reading it gives 0.
        out.append("    PushNumber(L, 0);")
        out.append("    return 1;")
    else:
        out.append("    return 0;")


def emit_overload(api, row, out_defs):
    """Structure.setName / setDescription: a text or a WykString."""
    display, failure = names(api, row)
    struct = api.class_by_name[row.cls][1]
    p = row.params[0]
    forms = p.declared.split("|")
    base = wrapper_name(row)
    bodies = []
    for k, declared in enumerate(forms):
        form_params = lua_params(api, row)
        form_params[1] = (declared, TypeInfo(api, declared), True, p.name)
        body = ["static int %s__%d(lua_State *L)" % (base, k), "{"]
        text_form = [p.name] if declared in TEXT_TYPES else []
        emit_body(api, row, form_params, display, failure, body, text_as_string=text_form)
        body.append("}")
        bodies.append("\n".join(body))
    text_k = [k for k, d in enumerate(forms) if d in TEXT_TYPES][0]
    obj_k = 1 - text_k
    obj_cls = class_of_declared(api, forms[obj_k])
    message = ("Wrong arguments for overloaded function '%s'\n  Possible C/C++ prototypes are:\n"
               % failure + "".join("    %s::%s(%s)\n" % (struct, row.name, d) for d in forms))
    d = ["static int %s(lua_State *L)" % base, "{",
         "    if (lua_gettop(L) == 2) {",
         "        Proxy *p = ToProxy(L, 2);",
         "        if (lua_isnil(L, 2) || (p != nullptr && p->type == &kType_%s))" % obj_cls,
         "            return %s__%d(L);" % (base, obj_k),
         "        if (lua_isstring(L, 2))",
         "            return %s__%d(L);" % (base, text_k),
         "    }",
         "    RaiseText(L, %s);" % cstr(message),
         "}"]
    out_defs.extend(bodies)
    out_defs.append("\n".join(d))


def emit_destroy(api, row):
    handle = api.class_by_name[row.cls][2]
    lines = ["static void d_%s(void *p)" % row.cls, "{"]
    expr = re.sub(r"\bself\b", "static_cast<%s>(p)" % handle, row.call)
    lines.append("    HandleRC(%s, %s);" % (expr, cstr(row.core)))
    lines.append("}")
    return "\n".join(lines)


HEADER = """// Generated by script/gen/genbindings.py from script/gen/api.table.
// Do not edit: change the table or the generator and run the generator.
"""


def gen_lua(api):
    defs = []
    rows = api.lua_rows()
    destroys = {}
    for row in rows:
        if row.kind == "delete":
            if row.call != "-":
                defs.append(emit_destroy(api, row))
                destroys[row.cls] = "d_" + row.cls
            continue
        if row.params and "|" in row.params[0].declared:
            emit_overload(api, row, defs)
            continue
        body = ["static int %s(lua_State *L)" % wrapper_name(row), "{"]
        if row.kind in ("dummy_get", "dummy_set"):
            emit_dummy(api, row, body)
        else:
            display, failure = names(api, row)
            emit_body(api, row, lua_params(api, row), display, failure, body)
        body.append("}")
        defs.append("\n".join(body))

    out = [HEADER, '#include "apiops.h"', '#include "lua/luaruntime.h"', "",
           "namespace vxlua {", ""]
    for typename, ctype, kind in api.handles:
        out.append("const Type %s = {%s, nullptr};" % (HANDLE_CONSTANTS[ctype], cstr(typename)))
    out.append("")
    for name, struct, handle, typename in api.classes:
        out.append("extern const Class kClass_%s;" % name)
        out.append("static const Type kType_%s = {%s, &kClass_%s};" % (name, cstr(typename), name))
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("\n\n".join(defs))
    out.append("")
    out.append("} // namespace")
    out.append("")
    for name, struct, handle, typename in api.classes:
        methods = [r for r in rows if r.cls == name and r.kind == "method"]
        out.append("static const Method kMethods_%s[] = {" % name)
        for r in methods:
            out.append("    {%s, %s}," % (cstr(r.name), wrapper_name(r)))
        out.append("    {nullptr, nullptr}};")
        out.append("static const Attribute kAttributes_%s[] = {" % name)
        out.append("    {\"dummy\", w_%s_dummy_get, w_%s_dummy_set}," % (name, name))
        out.append("    {nullptr, nullptr, nullptr}};")
        out.append("const Class kClass_%s = {%s, &kType_%s, w_new_%s, %s, kMethods_%s, kAttributes_%s};"
                   % (name, cstr(name), name, name, destroys.get(name, "nullptr"), name, name))
        out.append("")
    types = ["&kType_%s" % c[0] for c in api.classes] + ["&%s" % HANDLE_CONSTANTS[h[1]] for h in api.handles]
    out.append("static const Type *const kTypes[] = {")
    for t in types:
        out.append("    %s," % t)
    out.append("};")
    out.append("static const Class *const kClasses[] = {")
    for c in api.classes:
        out.append("    &kClass_%s," % c[0])
    out.append("};")
    out.append("static const Method kFunctions[] = {")
    for r in rows:
        if r.kind == "func":
            out.append("    {%s, %s}," % (cstr(r.name), wrapper_name(r)))
    out.append("    {nullptr, nullptr}};")
    out.append("static const Constant kConstants[] = {")
    for name, text, number in api.constants:
        if text is not None:
            out.append("    {%s, %s, 0}," % (cstr(name), cstr(text)))
        else:
            out.append("    {%s, nullptr, %d}," % (cstr(name), number))
    out.append("};")
    out.append("} // namespace vxlua")
    out.append("")
    out.append("static const LuaSwigClass kEngineClasses[] = {")
    for name, cls in api.engine:
        out.append("    {%s, &vxlua::kType_%s}," % (cstr(name), cls))
    out.append("};")
    out.append("")
    out.append("namespace vxlua {")
    out.append("")
    out.append("const Module kOrvandine = {kTypes, %d, kClasses, %d, kFunctions, kConstants, %d, kEngineClasses, %d};"
               % (len(types), len(api.classes), len(api.constants), len(api.engine)))
    out.append("")
    out.append("} // namespace vxlua")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# The Lua fuzz script: every constructor, method and module function with
# wrong values in every position.


def lua_sample(api, declared, name):
    info = TypeInfo(api, declared)
    if info.kind == "number":
        return {"ENDIAN_TYPE": "2", "ELEMENT_TYPE": "4"}.get(declared, "1")
    if info.kind == "text":
        return '"UTF-8"' if name == "encoding" else '"x"'
    if info.kind == "bool":
        return "true"
    if info.kind == "value":
        return {"BOOL": "H.bool", "LENGTH_UNIT": "H.unit"}.get(declared, "nil")
    if info.kind == "pointer":
        return "nil"
    return "S.%s" % info.cls


def gen_fuzz(api):
    out = ["-- Generated by script/gen/genbindings.py from script/gen/api.table.",
           "-- Every constructor, method and module function of the API, each with",
           "-- sample arguments (S: objects, H: handles) the driver fills in.",
           "return function(S, H)",
           "  return {"]
    for row in api.lua_rows():
        if row.kind not in ("new", "method", "func"):
            continue
        args = []
        if row.cls is not None and row.kind == "method":
            args.append("S.%s" % row.cls)
        for p in row.params:
            declared = p.declared.split("|")[0]
            args.append(lua_sample(api, declared, p.name))
        if row.cls is None:
            fn = "orvandine.%s" % row.name
            label = row.name
        elif row.kind == "new":
            fn = "orvandine.%s" % row.cls
            label = "new_" + row.cls
        else:
            fn = "S.%s and getmetatable(S.%s)['.fn'][%s]" % (row.cls, row.cls, cstr(row.name))
            label = "%s_%s" % (row.cls, row.name)
        out.append("    {%s, %s, {%s}, %d}," % (cstr(label), fn, ", ".join(args), len(args)))
    out.append("  }")
    out.append("end")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--table", default=TABLE)
    args = parser.parse_args()
    api = Api(args.table)
    os.makedirs(args.out, exist_ok=True)
    files = {"lua_orvandine.cpp": gen_lua(api), "lua_apifuzz.lua": gen_fuzz(api)}
    for name, text in files.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
