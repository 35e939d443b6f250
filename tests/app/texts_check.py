#!/usr/bin/env python3
"""Fails when a user-visible text of the program is not seen by lupdate.

Usage: texts_check.py LUPDATE APP_SOURCE_DIR WORK_DIR

The program has one way to mark a text: tr() in a QObject class, or
QCoreApplication::translate with the one context "VantorixIt" (and
QT_TRANSLATE_NOOP with that context for tables translated later).  The
check looks at the texts from both ends, because neither end alone is
enough:

1. What is marked is really extracted.  lupdate runs over app/ as the
   build target vxapp_texts runs it; any warning fails (a tr() in a class
   without Q_OBJECT, a tr() it cannot attribute to a class), and every
   literal inside tr(), translate() or a NOOP macro, found by our own scan
   of the sources, must come back in lupdate's output for its file.  The
   context must be the fixed one, and a text must use %1 placeholders
   (QString::arg), never printf conversions, which translators cannot
   reorder.

2. What is shown is marked.  Every string literal that reaches a widget's
   text through Qt's text setters and text-taking constructors, or the
   program's own alert and file-dialog records, must sit inside a marking
   call.  A literal with no letters (a separator, a number format) passes.
   This finds the bare QStringLiteral and, as well, a private helper that
   wraps translate() around its argument, which lupdate cannot follow: the
   literal handed to such a helper is not inside a marking call.
   A helper of that kind is also reported where it is defined.

The scan is a small C++ tokenizer (comments, string and character
literals, raw strings, adjacent literals joined as the compiler joins
them), so a text split over lines or an argument that spans several lines
is read as a whole.
"""

import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

CONTEXT = "VantorixIt"

# Calls that mark a text; the index is the argument that holds the text.
MARKERS = {"tr": 0, "translate": 1, "QT_TR_NOOP": 0, "QT_TRANSLATE_NOOP": 1}

# Calls whose arguments end up on the screen (or with a screen reader).
SINKS = {
    # setters of Qt's text properties
    "setText", "setWindowTitle", "setToolTip", "setStatusTip", "setWhatsThis",
    "setAccessibleName", "setAccessibleDescription", "setPlaceholderText",
    "setTitle", "setLabelText", "setInformativeText", "setDetailedText",
    "setTabText", "setTabToolTip", "setItemText", "setIconText", "setWindowIconText",
    "setHeaderLabels", "setHorizontalHeaderLabels", "setVerticalHeaderLabels",
    "setSuffix", "setPrefix", "setSpecialValueText", "setButtonText", "setFormat",
    "showMessage", "showText", "setNameFilter", "setNameFilters", "setCancelButtonText",
    # adders that take a text
    "addAction", "addMenu", "addItem", "addItems", "insertItem", "insertItems", "addTab",
    "insertTab", "addRow", "insertRow", "addButton", "addSection", "insertSection",
    # widgets and dialogs constructed with a text
    "QLabel", "QPushButton", "QToolButton", "QCheckBox", "QRadioButton", "QGroupBox",
    "QAction", "QMenu", "QMessageBox", "QProgressDialog", "QDockWidget", "QLineEdit", "QTextEdit",
    "QPlainTextEdit", "QCommandLinkButton", "QTableWidgetItem", "QTreeWidgetItem", "QListWidgetItem",
    "QStandardItem", "QToolBar",
    "information", "warning", "critical", "question", "about",
    "getOpenFileName", "getOpenFileNames", "getSaveFileName", "getExistingDirectory",
    "getText", "getInt", "getDouble", "getItem",
    # the program's own records of what an alert or a file dialog shows, and
    # its helpers that hand a failure's text on to one
    "Alert", "FileDialogOptions", "fail", "failure",
}

# Fields of those records, and the out-parameters and members that carry a
# failure's text to an alert; an assignment to one is a sink as well.
SINK_FIELDS = {"title", "informativeText", "buttons", "nameFilters", "suggestedName", "problem", "error",
               "m_lastProblem"}

# Calls inside a sink's argument whose argument at the index is a key (a
# setting, a property, an icon or a shortcut), not a text.
KEY_CALLS = {"value": 0, "boolValue": 0, "intValue": 0, "intInRange": 0, "property": 0, "fromTheme": 0,
             "QIcon": 0, "QKeySequence": 0, "QUrl": 0, "fromLocalFile": 0,
             "boolControl": 1, "choiceControl": 1, "colorControl": 1}

LETTERS = re.compile(r"[A-Za-z]")
PRINTF = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t|L|q)?[diouxXeEfgGcspn@]")


def decode(body):
    """The value of a C string literal's body."""
    out = []
    i = 0
    simple = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?",
              "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9A-Fa-f]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif n in "uU":
            width = 4 if n == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        elif n in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(simple.get(n, n))
            i += 2
    return "".join(out)


TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<str>(?:u8|u|U|L)?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<chr>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<punct>::|->|.)
""", re.S | re.X)


def tokenize(text):
    """(kind, value, line) tuples; adjacent string literals joined."""
    tokens = []
    line = 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup if m.lastgroup not in ("delim", "rawbody", "body") else None
        for k in ("ws", "comment", "raw", "str", "chr", "ident", "num", "punct"):
            if m.group(k) is not None:
                kind = k
                break
        value = m.group(0)
        if kind == "raw":
            kind, value = "str", m.group("rawbody")
        elif kind == "str":
            value = decode(m.group("body"))
        if kind not in ("ws", "comment"):
            if kind == "str" and tokens and tokens[-1][0] == "str":
                tokens[-1] = ("str", tokens[-1][1] + value, tokens[-1][2])
            else:
                tokens.append((kind, value, line))
        line += m.group(0).count("\n")
    return tokens


def matching(tokens, open_index):
    """Index of the bracket that closes tokens[open_index]."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    stack = []
    for i in range(open_index, len(tokens)):
        v = tokens[i][1] if tokens[i][0] == "punct" else None
        if v in pairs:
            stack.append(pairs[v])
        elif v in (")", "}", "]"):
            if not stack or stack.pop() != v:
                return i
            if not stack:
                return i
    return len(tokens) - 1


def split_args(tokens, start, end):
    """The argument ranges [a, b) between tokens[start] and tokens[end]."""
    args = []
    depth = 0
    a = start + 1
    for i in range(start + 1, end):
        k, v, _ = tokens[i]
        if k == "punct" and v in "({[":
            depth += 1
        elif k == "punct" and v in ")}]":
            depth -= 1
        elif k == "punct" and v == "," and depth == 0:
            args.append((a, i))
            a = i + 1
    if a < end:
        args.append((a, end))
    return args


def call_open(tokens, i):
    """Index of the opening bracket when tokens[i] names a call or a braced construction."""
    if i + 1 < len(tokens) and tokens[i + 1][0] == "punct" and tokens[i + 1][1] in "({":
        return i + 1
    # A declaration: QLabel label("...") or Alert alert{...}
    if (i + 2 < len(tokens) and tokens[i + 1][0] == "ident" and tokens[i + 2][0] == "punct"
            and tokens[i + 2][1] in "({"):
        return i + 2
    return None


def marked_spans(tokens):
    """Token ranges inside marking calls (and key calls), and the marking calls themselves."""
    spans = []
    calls = []
    for i, (k, v, _) in enumerate(tokens):
        if k != "ident" or (v not in MARKERS and v not in KEY_CALLS):
            continue
        o = i + 1
        if o >= len(tokens) or tokens[o][1] != "(":
            continue
        c = matching(tokens, o)
        if v in MARKERS:
            spans.append((o, c))
            calls.append((i, v, o, c))
        else:
            args = split_args(tokens, o, c)
            if KEY_CALLS[v] < len(args):
                a, b = args[KEY_CALLS[v]]
                spans.append((a - 1, b))
    return spans, calls


def inside(index, spans):
    return any(a < index < b for a, b in spans)


def check_file(path, rel, seen, problems):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    tokens = tokenize(text)
    spans, calls = marked_spans(tokens)

    # 1. Every marked literal is extracted, in the one context, with %1 placeholders.
    for i, name, o, c in calls:
        args = split_args(tokens, o, c)
        index = MARKERS[name]
        if name in ("translate", "QT_TRANSLATE_NOOP"):
            if not args or tokens[args[0][0]][0] != "str" or tokens[args[0][0]][1] != CONTEXT:
                problems.append(f"{rel}:{tokens[i][2]}: {name} with a context other than \"{CONTEXT}\"")
                continue
        if index >= len(args):
            continue
        a, b = args[index]
        if tokens[a][0] != "str" or b - a != 1:
            # A table entry, marked where the table is, in the fixed context:
            # tr() would look it up in its class's context instead.
            if name == "tr":
                problems.append(f"{rel}:{tokens[i][2]}: tr() of a variable; translate a table entry "
                                f"with QCoreApplication::translate(\"{CONTEXT}\", ...)")
            continue
        source = tokens[a][1]
        if source not in seen.get(rel, set()):
            problems.append(f"{rel}:{tokens[a][2]}: lupdate does not extract \"{source}\"")
        if PRINTF.search(source):
            problems.append(f"{rel}:{tokens[a][2]}: printf conversion in \"{source}\"; use %1")

    # 2. Every literal that reaches the screen is inside a marking call.
    def report(a, b, where):
        for j in range(a, b):
            k, v, line = tokens[j]
            if k == "str" and LETTERS.search(v) and not inside(j, spans):
                problems.append(f"{rel}:{line}: \"{v}\" shown by {where} without tr()/translate()")

    for i, (k, v, _) in enumerate(tokens):
        if k != "ident":
            continue
        if v in SINKS:
            o = call_open(tokens, i)
            if o is not None:
                report(o + 1, matching(tokens, o), v)
        elif v in SINK_FIELDS and i > 0 and tokens[i - 1][1] in (".", "->", "*", ";", "{", "}"):
            if i + 1 < len(tokens) and tokens[i + 1][1] == "=":
                j = i + 2
                depth = 0
                while j < len(tokens) and not (depth == 0 and tokens[j][1] == ";"):
                    if tokens[j][1] in "({[":
                        depth += 1
                    elif tokens[j][1] in ")}]":
                        depth -= 1
                    j += 1
                report(i + 2, j, v)

    # A helper that passes its own parameter on as the text to translate:
    # lupdate sees neither the helper's callers nor their texts.
    for i, name, o, c in calls:
        if name not in ("tr", "translate"):
            continue
        args = split_args(tokens, o, c)
        index = MARKERS[name]
        if index < len(args):
            a, b = args[index]
            if b - a == 1 and tokens[a][0] == "ident":
                param = tokens[a][1]
                # Look back for a named function (not a lambda, whose callers
                # hand it marked table entries) taking "const char *param".
                for j in range(i - 1, max(0, i - 60), -1):
                    if tokens[j][1] != ")" or tokens[j - 1][1] != param or tokens[j - 2][1] != "*" \
                            or tokens[j - 3][1] != "char":
                        continue
                    depth = 0
                    k = j
                    while k > 0:
                        if tokens[k][1] == ")":
                            depth += 1
                        elif tokens[k][1] == "(":
                            depth -= 1
                            if depth == 0:
                                break
                        k -= 1
                    if k > 0 and tokens[k - 1][0] == "ident":
                        problems.append(f"{rel}:{tokens[i][2]}: a wrapper around {name}() hides its "
                                        f"callers' texts from lupdate; call {name}() where the text is")
                    break


def check(lupdate, app, work):
    """The problems found in the sources under `app`; lupdate writes into `work`."""
    app = os.path.abspath(app)
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    ts = os.path.join(work, "vantorixit_en.ts")
    if os.path.exists(ts):
        os.remove(ts)
    run = subprocess.run([lupdate, "-extensions", "cpp,h", "-locations", "absolute", "-no-obsolete",
                          app, "-ts", ts], capture_output=True, text=True)
    problems = []
    if run.returncode != 0:
        problems.append(f"lupdate failed ({run.returncode})")
    informative = re.compile(r"^\s*(Scanning directory|Updating|Found \d+|Creating|Same-text|Removed|Kept)")
    for line in (run.stdout + run.stderr).splitlines():
        if line.strip() and not informative.match(line):
            problems.append(f"lupdate: {line.strip()}")

    seen = {}
    if os.path.exists(ts):
        for context in ET.parse(ts).getroot().iter("context"):
            for message in context.iter("message"):
                source = message.findtext("source") or ""
                for loc in message.iter("location"):
                    path = os.path.normpath(os.path.join(work, loc.get("filename")))
                    seen.setdefault(os.path.relpath(path, app), set()).add(source)
    elif run.returncode == 0 and "Found 0 source text" not in run.stdout + run.stderr:
        problems.append("lupdate wrote no translation file")

    for root, _, files in os.walk(app):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(root, name)
                check_file(path, os.path.relpath(path, app), seen, problems)
    return problems


def main():
    lupdate, app, work = sys.argv[1:4]
    problems = check(lupdate, app, work)
    for p in problems:
        print(p)
    print(f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
