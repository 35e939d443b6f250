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


# ---------------------------------------------------------------------------
# Python: the flat functions of _orvandine and the start-up text

PY_ITERATORS = ("ElementIterator", "StructureIterator")
PY_DOC_CLASSES = ("GrammarManager", "Grammar", "Results", "Result", "StructureMapper", "Orvandine")
PY_DOC_DUMMY = ("Results", "Result", "StructureMapper", "Orvandine")
PY_NUMBER = {
    "int": "ToInt", "ENDIAN_TYPE": "ToInt", "LOG_SEVERITY": "ToInt", "ORDER_TYPE": "ToInt",
    "SIGNED_TYPE": "ToInt", "ELEMENT_TYPE": "ToInt", "long long": "ToInt64",
    "unsigned long long": "ToUInt64", "size_t": "ToUInt64", "unsigned char": "ToByte", "double": "ToDouble",
}
PY_NUMBER_TEMP = {"ToInt": "int", "ToInt64": "INT64", "ToUInt64": "UINT64", "ToByte": "BYTE", "ToDouble": "double"}
MARKERS = {
    "Value": [("NumberValue", "A fake number value class"), ("StringValue", "A fake string value class")],
    "ElementIterator": [
        ("BinaryElement", "A fake binary element class"),
        ("GrammarRefElement", "A fake grammar reference element class"),
        ("NumberElement", "A fake number element class"),
        ("OffsetElement", "A fake offset element class"),
        ("ScriptElement", "A fake script element class"),
        ("StringElement", "A fake string element class"),
        ("StructureElement", "A fake structure element class"),
        ("StructureRefElement", "A fake structure reference element class")],
}


def py_rows(api):
    return [r for r in api.rows if r.py is not None]


def py_classes(api):
    """Classes in table order, the iterators included."""
    out = []
    for r in py_rows(api):
        if r.cls is not None and r.cls not in out:
            out.append(r.cls)
    return out


def py_flat_name(row):
    if row.kind == "runtime" or row.cls is None:
        return row.name
    if row.kind == "new":
        return "new_" + row.cls
    if row.kind == "delete":
        return "delete_" + row.cls
    if row.kind in ("dummy_get", "dummy_set"):
        return "%s_%s" % (row.cls, row.kind)
    if row.kind in ("field_get", "field_set"):
        return "%s_%s_%s" % (row.cls, row.name, row.kind.split("_")[1])
    if row.kind == "register":
        return "%s_swigregister" % row.cls
    return "%s_%s" % (row.cls, row.name)


def py_declared_self(cls):
    return cls + " *"


def py_doc(row):
    if row.cls not in PY_DOC_CLASSES or row.kind == "register":
        return None
    if row.kind in ("dummy_get", "dummy_set") and row.cls not in PY_DOC_DUMMY:
        return None
    parts = [] if row.kind == "new" else ["self"]
    if row.kind == "dummy_set":
        parts.append("int dummy")
    for p in row.params:
        parts.append("%s %s" % (p.declared.split("|")[0], p.name))
    return "%s(%s)" % (py_flat_name(row), (" " + ", ".join(parts)) if parts else "")


def py_type_ref(api, cls):
    return "&kType_%s" % cls


def py_result(api, row):
    """(declaration, expression giving the PyObject, empty check)."""
    kind, _, arg = row.result.partition(":")
    if kind in ("int", "i64"):
        return RESULT_DECL[kind], "FromInt64(static_cast<INT64>(r))", "r"
    if kind == "enum":
        return "%s r = static_cast<%s>(0);" % (arg, arg), "FromInt64(static_cast<INT64>(r))", "r"
    if kind == "u64":
        return RESULT_DECL[kind], "FromUInt64(r)", "r"
    if kind == "dbl":
        return RESULT_DECL[kind], "FromDouble(r)", "r"
    if kind == "text":
        return RESULT_DECL[kind], "FromString(r)", "r"
    if kind == "ctext":
        return RESULT_DECL[kind], "FromText(r)", "r"
    if kind == "str":
        return RESULT_DECL[kind], "FromText(r.p)", "r.p"
    if kind in ("obj", "own"):
        handle = api.class_by_name[arg][2]
        if row.kind == "new":
            return "%s r = nullptr;" % handle, "NewHandleObject(&kType_%s, r)" % arg, "r"
        owns = "true" if kind == "own" else "false"
        return "%s r = nullptr;" % handle, "FromObject(m, &kType_%s, r, %s)" % (arg, owns), "r"
    if kind == "h":
        init = "LENGTH_UNIT_BYTES" if arg == "LENGTH_UNIT" else "0"
        fn = {"BOOL": "FromBool", "LENGTH_UNIT": "FromLengthUnit", "RC": "FromRC"}[arg]
        return "%s r = %s;" % (arg, init), "%s(r)" % fn, "r"
    if kind in ("nil", "none"):
        return None, "None()", None
    raise SystemExit("api.table: unknown Python result %r" % row.result)


def py_convert(api, declared, pos, var, out, optional):
    """Statements converting a[pos-1] into var; returns the C type."""
    a = "a[%d]" % (pos - 1)
    d = cstr(declared)
    if declared in PY_NUMBER:
        conv = PY_NUMBER[declared]
        temp = PY_NUMBER_TEMP[conv]
        ctype = NUMBER_TYPES[declared][0]
        out.append("    %s t%d = 0;" % (temp, pos))
        out.append("    if (!%s(%s, kName, %d, %s, &t%d))" % (conv, a, pos, d, pos))
        out.append("        return nullptr;")
        out.append("    %s %s = static_cast<%s>(t%d);" % (ctype, var, ctype, pos))
    elif declared in TEXT_TYPES:
        out.append("    const char *%s = nullptr;" % var)
        out.append("    if (!ToText(%s, kName, %d, %s, &%s))" % (a, pos, d, var))
        out.append("        return nullptr;")
    elif declared == "bool":
        out.append("    BOOL %s = FALSE;" % var)
        out.append("    if (!ToBool(%s, kName, %d, %s, &%s))" % (a, pos, d, var))
        out.append("        return nullptr;")
    elif declared in VALUE_HANDLES:
        ctype, handle, _ = VALUE_HANDLES[declared]
        out.append("    const void *v%d = nullptr;" % pos)
        out.append("    if (!ToValue(%s, kName, %d, %s, &%s, &v%d))" % (a, pos, d, handle, pos))
        out.append("        return nullptr;")
        out.append("    %s %s = *static_cast<const %s *>(v%d);" % (ctype, var, ctype, pos))
    else:
        if declared in POINTER_HANDLES:
            ctype, handle = POINTER_HANDLES[declared]
            ref = "&" + handle
        else:
            cls = class_of_declared(api, declared)
            ctype = api.class_by_name[cls][2]
            ref = py_type_ref(api, cls)
        out.append("    void *v%d = nullptr;" % pos)
        out.append("    if (!ToObject(%s, kName, %d, %s, %s, &v%d))" % (a, pos, d, ref, pos))
        out.append("        return nullptr;")
        out.append("    %s %s = static_cast<%s>(v%d);" % (ctype, var, ctype, pos))
        return "object"
    return "value"


def py_body(api, row, out, overload_form=None):
    """One flat function following the table row."""
    params = lua_params(api, row)
    if overload_form is not None:
        params[1] = (overload_form, TypeInfo(api, overload_form), True, params[1][3])
    if row.cls is not None and row.kind != "new":
        params[0] = (py_declared_self(row.cls),) + params[0][1:]
    pattern = [i for i, (_, _, _, name) in enumerate(params) if name == "patternLength"]
    script_count = len(params) - len(pattern)
    out.append("    PyObject *a[8] = {};")
    out.append("    if (!Unpack(args, kName, %d, a))" % script_count)
    out.append("        return nullptr;")
    required = []
    pos = 0
    for k, (declared, info, optional, name) in enumerate(params, 1):
        var = "arg%d" % k
        if name == "patternLength":
            out.append("    UINT64 %s = static_cast<UINT64>(view%d.len);" % (var, k - 1))
            continue
        pos += 1
        if declared == "BYTE const *" and k < len(params) and params[k][3] == "patternLength":
            out.append("    Py_buffer view%d;" % k)
            out.append("    if (!ToPattern(a[%d], kName, %d, %s, &view%d))" % (pos - 1, pos, cstr(declared), k))
            out.append("        return nullptr;")
            out.append("    const BYTE *%s = static_cast<const BYTE *>(view%d.buf);" % (var, k))
            out.append("    struct ViewGuard { Py_buffer *p; ~ViewGuard() { ReleasePattern(p); } } guard%d{&view%d};"
                       % (k, k))
            continue
        kind = py_convert(api, declared, pos, var, out, optional)
        if kind == "object" and not optional and declared not in POINTER_HANDLES:
            required.append(var)
    for cond in row.require:
        out.append("    if (!(%s))" % cond)
        out.append("        return RaiseText(%s);" % cstr("Contract violation: require: " + cond))
    decl, expr, empty = py_result(api, row)
    if decl:
        out.append("    " + decl)
    text_form = [params[1][3]] if overload_form in TEXT_TYPES else []
    if row.call != "-":
        call, temps = expand_call(row.call, params, text_form)
        indent = "    "
        if required:
            out.append("    if (%s) {" % " && ".join("%s != nullptr" % v for v in required))
            indent = "        "
        for t in temps:
            out.append("%sHSTRING s_%s = TempString(%s);" % (indent, t, t))
        out.append("%sHandleRC(%s, %s);" % (indent, call, cstr(row.core)))
        for t in temps:
            out.append("%sReleaseTempString(s_%s);" % (indent, t))
        if required:
            out.append("    }")
    else:
        for k, (_, info, _, _) in enumerate(params, 1):
            if info.kind in ("object", "pointer"):
                out.append("    (void)arg%d;" % k)
    for cond in row.ensure:
        out.append("    if (!(%s))" % cond.replace("result", empty))
        out.append("        return RaiseText(%s);" % cstr("Contract violation: ensure: " + cond))
    out.append("    return %s;" % expr)


def py_function(api, row):
    name = py_flat_name(row)
    cls = row.cls
    head = ["static PyObject *f_%s(PyObject *m, PyObject *args)" % name, "{",
            "    static const char kName[] = %s;" % cstr(name)]
    body = []
    t = "&kType_%s" % cls if cls else None
    if row.kind == "register":
        body.append("    return Register(m, args, %s, kName);" % t)
    elif row.kind == "delete":
        body.append("    (void)m;")
        body.append("    return Destroy(args, %s, kName);" % t)
    elif row.kind == "dummy_get":
        body.append("    (void)m;")
        body.append("    return DummyGet(args, %s, kName);" % t)
    elif row.kind == "dummy_set":
        body.append("    (void)m;")
        body.append("    return DummySet(args, %s, kName);" % t)
    elif row.kind in ("field_get", "field_set"):
        field = "kFieldIndex" if row.name == "iCurrentIndex" else "kFieldStructure"
        body.append("    return IteratorField(m, args, %s, kName, %s, %s);"
                    % (t, field, "true" if row.kind == "field_set" else "false"))
    elif row.kind == "new" and cls in PY_ITERATORS:
        body.append("    return IteratorNew(m, args, %s, kName);" % t)
    elif row.kind == "pymethod":
        what = {"currentIndex": "kCurrentIndex", "__len__": "kLen", "__getitem__": "kGetItem",
                "nextElement": "kNextElement"}[row.name]
        body.append("    return IteratorCall(m, args, %s, kName, %s);" % (t, what))
    elif row.params and "|" in row.params[0].declared:
        forms = row.params[0].declared.split("|")
        struct_name = cls
        message = ("Wrong number or type of arguments for overloaded function '%s'.\n"
                   "  Possible C/C++ prototypes are:\n" % name
                   + "".join("    %s::%s(%s)\n" % (struct_name, row.name, f) for f in forms))
        obj_form = [f for f in forms if f not in TEXT_TYPES][0]
        text_form = [f for f in forms if f in TEXT_TYPES][0]
        obj_cls = class_of_declared(api, obj_form)
        defs = []
        for suffix, form in (("object", obj_form), ("text", text_form)):
            d = ["static PyObject *f_%s__%s(PyObject *m, PyObject *args)" % (name, suffix), "{",
                 "    static const char kName[] = %s;" % cstr(name)]
            py_body(api, row, d, overload_form=form)
            d.append("}")
            defs.append("\n".join(d))
        body += ["    if (PyTuple_GET_SIZE(args) == 2) {",
                 "        void *p = nullptr;",
                 "        PyObject *self = PyTuple_GET_ITEM(args, 0), *value = PyTuple_GET_ITEM(args, 1);",
                 "        bool bSelf = self == Py_None || ToObject(self, kName, 1, \"%s *\", &kType_%s, &p);"
                 % (cls, cls),
                 "        PyErr_Clear();",
                 "        if (bSelf && value != Py_None && ToObject(value, kName, 2, \"%s\", &kType_%s, &p))"
                 % (obj_form, obj_cls),
                 "            return f_%s__object(m, args);" % name,
                 "        PyErr_Clear();",
                 "        if (bSelf && (value == Py_None || PyUnicode_Check(value)))",
                 "            return f_%s__text(m, args);" % name,
                 "    }",
                 "    PyErr_SetString(PyExc_NotImplementedError, %s);" % cstr(message),
                 "    return nullptr;"]
        return "\n\n".join(defs) + "\n\n" + "\n".join(head + body + ["}"])
    else:
        py_body(api, row, body)
    return "\n".join(head + body + ["}"])


def gen_py(api):
    rows = py_rows(api)
    classes = py_classes(api)
    defs = []
    destroys = {}
    for row in rows:
        if row.kind == "runtime":
            continue
        if row.kind == "delete" and row.call != "-":
            handle = api.class_by_name[row.cls][2]
            expr = re.sub(r"\bself\b", "static_cast<%s>(p)" % handle, row.call)
            defs.append("static void d_%s(void *p)\n{\n    HandleRC(%s, %s);\n}" % (row.cls, expr, cstr(row.core)))
            destroys[row.cls] = "d_" + row.cls
        defs.append(py_function(api, row))
    destroys["StructureIterator"] = "DestroyStructureIterator"
    destroys["ElementIterator"] = "DestroyElementIterator"
    out = [HEADER, '#include "apiops.h"', '#include "python/pyruntime.h"', "", "namespace vxpy {", ""]
    for slot, cls in enumerate(classes):
        text = cls + " *"
        out.append("extern const Type kType_%s;" % cls)
    out.append("")
    out.append("namespace {")
    out.append("")
    for row in rows:
        if row.kind == "delete" and row.call != "-":
            out.append("void d_%s(void *p);" % row.cls)
    out.append("")
    out.append("} // namespace")
    out.append("")
    for slot, cls in enumerate(classes):
        out.append("const Type kType_%s = {%s, %s, %d};" % (cls, cstr(cls + " *"), destroys.get(cls, "nullptr"), slot))
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("\n\n".join(d.replace("static void d_", "void d_") for d in defs))
    out.append("")
    out.append("PyMethodDef kMethods[] = {")
    for row in rows:
        name = py_flat_name(row)
        doc = py_doc(row)
        doc = cstr(doc) if doc else "nullptr"
        if row.kind == "runtime":
            out.append("    {%s, reinterpret_cast<PyCFunction>(InstanceMethod), METH_O, nullptr}," % cstr(name))
        else:
            out.append("    {%s, f_%s, METH_VARARGS, %s}," % (cstr(name), name, doc))
    out.append("    {nullptr, nullptr, 0, nullptr}};")
    out.append("")
    out.append("const Constant kConstants[] = {")
    for name, text, number in api.constants:
        if text is not None:
            out.append("    {%s, %s, 0}," % (cstr(name), cstr(text)))
        else:
            out.append("    {%s, nullptr, %d}," % (cstr(name), number))
    out.append("};")
    out.append("")
    out.append("const char kStartup[] = R\"startup(%s)startup\";" % gen_py_startup(api))
    out.append("")
    out.append("} // namespace")
    out.append("} // namespace vxpy")
    out.append("")
    out.append("static const PythonSwigClass kEngineClasses[] = {")
    for name, cls in api.engine:
        out.append("    {%s, &vxpy::kType_%s}," % (cstr(name), cls))
    out.append("};")
    out.append("")
    out.append("namespace vxpy {")
    out.append("")
    out.append("const Module kOrvandine = {kMethods, kConstants, %d, kEngineClasses, %d, %d, kStartup};"
               % (len(api.constants), len(api.engine), len(classes)))
    out.append("")
    out.append("} // namespace vxpy")
    return "\n".join(out) + "\n"


STARTUP_HEAD = '''# The start-up text of every Python engine: it turns the flat functions of
# _orvandine into the classes, functions and constants scripts use.
import sys
_orvandine = sys.modules["_orvandine"]


class _SwigProxy(object):
    """What every proxy class shares: the handle in this, its owns flag in
    thisown, and the text form."""

    thisown = property(lambda x: x.this.own(), lambda x, v: x.this.own(v), doc="The membership flag")

    def __setattr__(self, name, value):
        if name == "this" and type(value).__name__ == "SwigPyObject":
            self.__dict__["this"] = value
            return
        object.__setattr__(self, name, value)

    def __getattr__(self, name):
        raise AttributeError(name)

    def __repr__(self):
        try:
            strthis = "proxy of " + self.this.__repr__()
        except Exception:
            strthis = ""
        return "<%s.%s; %s >" % (self.__class__.__module__, self.__class__.__name__, strthis)

'''


def gen_py_startup(api):
    rows = py_rows(api)
    out = [STARTUP_HEAD]
    emitted_functions = False
    for cls in py_classes(api):
        crows = [r for r in rows if r.cls == cls]
        if not emitted_functions and cls == "Structure":
            for name, _, _ in api.constants:
                out.append("%s = _orvandine.%s" % (name, name))
            for r in rows:
                if r.kind == "func":
                    out.append("%s = _orvandine.%s" % (r.name, r.name))
            out.append("")
            emitted_functions = True
        out.append("")
        out.append("class %s(_SwigProxy):" % cls)
        out.append("    __swig_setmethods__ = {}")
        out.append("    __swig_getmethods__ = {}")
        fields = [r for r in crows if r.kind == "field_get"]
        if cls in PY_ITERATORS:
            for r in fields:
                out.append("    %s = property(_orvandine.%s_%s_get, _orvandine.%s_%s_set)"
                           % (r.name, cls, r.name, cls, r.name))
        else:
            out.append("    dummy = property(_orvandine.%s_dummy_get, _orvandine.%s_dummy_set)" % (cls, cls))
        out.append("")
        out.append("    def __init__(self, *args):")
        out.append("        this = _orvandine.new_%s(*args)" % cls)
        out.append("        try:")
        out.append("            self.this.append(this)")
        out.append("        except Exception:")
        out.append("            self.this = this")
        out.append("")
        out.append("    __swig_destroy__ = _orvandine.delete_%s" % cls)
        out.append("    __del__ = lambda self: None")
        for r in crows:
            if r.kind in ("method", "pymethod"):
                out.append("")
                out.append("    def %s(self, *args):" % r.name)
                out.append("        return _orvandine.%s_%s(self, *args)" % (cls, r.name))
        if cls == "Structure":
            out += ["", "    def elements(self, *args):", "        return ElementIterator(self)"]
        if cls == "Grammar":
            out += ["", "    def structures(self, *args):", "        return StructureIterator(self)"]
        if cls in PY_ITERATORS:
            out += ["", "    def __iter__(self):", "        return self",
                    "", "    def next(self):",
                    "        if self.currentIndex() >= self.__len__():",
                    "            raise StopIteration",
                    "        return self.nextElement()",
                    "", "    __next__ = next"]
        out.append("")
        out.append("")
        out.append("_orvandine.%s_swigregister(%s)" % (cls, cls))
        for marker, doc in MARKERS.get(cls, []):
            base = "Value" if cls == "Value" else "Element"
            out.append("")
            out.append("")
            out.append("class %s(%s):" % (marker, base))
            out.append("    %s" % repr(doc).replace("'", '"'))
            out.append("    pass")
        out.append("")
    out.append("")
    out.append('sys.argv = ["."]')
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--table", default=TABLE)
    args = parser.parse_args()
    api = Api(args.table)
    os.makedirs(args.out, exist_ok=True)
    files = {"lua_orvandine.cpp": gen_lua(api), "lua_apifuzz.lua": gen_fuzz(api),
             "py_orvandine.cpp": gen_py(api)}
    for name, text in files.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
