#!/usr/bin/python3
"""The program as a screen reader and a keyboard user meet it, from outside.

Starts VantorixIt in a private desktop session (Xvfb, its own D-Bus and
accessibility bus, a window manager) and drives it only through the
accessibility bus and real X key presses, the way assistive technology does:

* every window it opens is audited: each interactive control that shows has
  an accessible name, and no two controls of one kind share a name in one
  window (a combo box is known by its description, its name being its current
  text); menus list their commands by name;
* tables and trees give their cells' text, and the hex view its rows;
* a keyboard-only tour (open a file, go to, type, find, map, save, new
  grammar, add a structure, quit) ends where it should, with a control of the
  active window focused after every step; each step leaves a screenshot in
  the output folder to look at.

Run by CTest (label "accessibility"); by hand:
    tests/app/accessibility/bus_check.py --program build/bin/VantorixIt --out /tmp/shots
A failure lists every fault found; the screenshots of the run stay.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import guisession  # noqa: E402

SOURCE = guisession.SOURCE
APP = "VantorixIt"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", required=True, help="the VantorixIt executable")
    p.add_argument("--out", required=True, help="folder for the screenshots and the report")
    p.add_argument("--timeout", type=int, default=420, help="seconds for the whole session")
    return p.parse_args()


if __name__ == "__main__" and not guisession.in_session():
    guisession.enter_session(__file__, sys.argv[1:], parse_args().timeout, "bus_check")

sys.path.insert(0, guisession.find_gui_tools() or "")
import at  # noqa: E402  (needs the session's buses)

# Roles a user acts on.  Scroll bars are left out: Qt names them by their
# direction, they are never reached by Tab and every scrolled pane has them.
INTERACTIVE = {"push button", "toggle button", "check box", "radio button", "combo box", "text",
               "password text", "spin button", "slider", "table", "tree table", "tree", "list",
               "list box", "page tab", "entry", "editbar", "dial"}
TABLES = {"table", "tree table", "tree", "list", "list box"}


class Abort(Exception):
    """A step failed: the steps after it would only fail with it."""


class Check:
    def __init__(self, out):
        self.out = out
        self.faults = []
        self.steps = 0
        self.windows = []
        os.makedirs(out, exist_ok=True)

    def fault(self, where, what):
        line = "%s: %s" % (where, what)
        print("FAULT " + line, flush=True)
        self.faults.append(line)

    def note(self, what):
        print("  " + what, flush=True)


# ----------------------------------------------------------------- the bus

def app():
    return at.wait_app(APP, timeout=30)


def showing(node):
    if not (at.has_state(node, "showing") and at.has_state(node, "visible")):
        return False
    e = at.extents(node)
    return e is None or (e[2] > 0 and e[3] > 0)


def walk(node):
    """The showing descendants of node (big models not entered)."""
    out = []

    def rec(n):
        for c in at.children(n):
            if not showing(c):
                continue
            out.append(c)
            if at.role(c) in TABLES or at.role(c) == "menu bar":
                continue  # cells and menus are looked at on their own
            rec(c)
    rec(node)
    return out


def top_windows():
    """The program's top-level windows as the bus shows them now (none while
    the program is not on the bus)."""
    a = at.find_app(APP)
    if a is None:
        return []
    a.clear_cache()
    return at.children(a)


def window(title_regex, timeout=15):
    """The showing top-level window whose name matches."""
    def get():
        for w in top_windows():
            if showing(w) and re.search(title_regex, at.name(w)):
                return w
        return None
    return at.wait_for(get, timeout, 0.1, "window %r" % title_regex)


def active_window(timeout=10):
    def get():
        for w in top_windows():
            if at.has_state(w, "active"):
                return w
        return None
    return at.wait_for(get, timeout, 0.1, "an active window")


def focused_in(win):
    """The focused control of win: the innermost focused node that is not a
    mere container (Qt marks the containers of the focus widget too)."""
    found = [n for n in at._dfs(win) if at.has_state(n, "focused")]
    controls = [n for n in found if at.role(n) not in ("filler", "panel")]
    return controls[-1] if controls else (found[-1] if found else None)


def labelled_by(node):
    """The name of the label that names node (a form's buddy label)."""
    for rel in at._safe(node.get_relation_set, []) or []:
        if rel.get_relation_type() == at.Atspi.RelationType.LABELLED_BY and rel.get_n_targets() > 0:
            return at.name(rel.get_target(0))
    return ""


def identity(node):
    """What a screen reader announces a control by: its name; for a combo
    box, whose name is its current text, its description or its label."""
    if at.role(node) == "combo box":
        return at._safe(node.get_description, "") or labelled_by(node)
    return at.name(node)


def describe(node):
    return "[%s] %r" % (at.role(node), identity(node) or at.name(node))


# ------------------------------------------------------------------ audits

def audit(check, win, label, allow_unnamed=()):
    """Names of the interactive controls of one window, its tables and its menus."""
    where = "%s (%s)" % (label, at.name(win))
    nodes = walk(win)
    seen = {}
    controls = 0
    for n in nodes:
        r = at.role(n)
        if r not in INTERACTIVE:
            continue
        st = at.states(n)
        if r == "text" and "editable" not in st and "focusable" not in st:
            continue
        if r in ("push button", "check box", "radio button", "toggle button", "page tab") and \
                "focusable" not in st and not at.actions(n):
            continue
        controls += 1
        ident = identity(n)
        if not ident.strip():
            if at.name(n) in allow_unnamed:
                continue
            e = at.extents(n)
            check.fault(where, "%s without an accessible name%s (at %s)" % (
                r, " or description" if r == "combo box" else "", e))
            continue
        seen.setdefault((r, ident), []).append(n)
        if r in TABLES:
            read_table(check, where, n)
    for (r, ident), ns in sorted(seen.items()):
        if len(ns) > 1:
            check.fault(where, "%d controls [%s] named %r" % (len(ns), r, ident))
    for bar in [n for n in nodes if at.role(n) == "menu bar"]:
        audit_menus(check, where, bar)
    check.windows.append(label)
    check.note("%s: %d controls" % (where, controls))
    return win


# Commands of the whole program that every window's menus list.
PROGRAM_COMMANDS = {"File": ["New", "Open...", "Quit Vantorix It!"],
                    "Edit": ["Preferences...", "Install Command Line Link..."],
                    "Window": ["Message Window"],
                    "Help": ["About Vantorix It!"]}


def audit_menus(check, where, bar):
    for top in at.children(bar):
        title = at.name(top)
        if not title:
            check.fault(where, "a menu without a name")
        for menu in at.children(top):
            listed = [at.name(i) for i in at.children(menu)]
            for command in PROGRAM_COMMANDS.get(title, []):
                if command not in listed:
                    check.fault(where, "menu %r does not list %r" % (title, command))
            names = {}
            for item in at.children(menu):
                if at.role(item) == "separator":
                    continue
                n = at.name(item)
                if not n:
                    check.fault(where, "an item without a name in menu %r" % title)
                names[n] = names.get(n, 0) + 1
            for n, k in names.items():
                if k > 1 and n:
                    check.fault(where, "menu %r lists %r %d times" % (title, n, k))


def read_table(check, where, node, rows=4):
    """A table or tree with rows gives their text and its columns' names."""
    if "Table" not in at.interfaces(node):
        # An outline of its own: each shown row is a child named by its
        # item, its other columns in the description.
        rows = at.children(node)[:rows]
        if rows and not any(at.name(r).strip() for r in rows):
            check.fault(where, "%s: %d rows but none gives its text" % (describe(node), len(rows)))
        return
    nr = at._safe(node.get_n_rows, 0) or 0
    nc = at._safe(node.get_n_columns, 0) or 0
    if nr == 0 or nc == 0:
        return
    headers, cells = at.table_cells(node, max_rows=rows)
    if len(headers) > 1 and not all(h.strip() for h in headers):
        check.fault(where, "%s: a column without a name %r" % (describe(node), headers))
    if not any(c.strip() for row in cells for c in row):
        check.fault(where, "%s: %d rows but no cell gives its text" % (describe(node), nr))


# ------------------------------------------------------------------- input

def keys(*ks):
    at.keys(*ks, delay_ms=40)
    time.sleep(0.15)


def type_text(s):
    at.type_text(s, delay_ms=10)
    time.sleep(0.1)


def step(check, name, win_regex, expect=None, timeout=10):
    """After a keyboard step: the window it should end in is active, a
    control in it has the focus (on the bus, and in the screenshot)."""
    check.steps += 1
    shot = os.path.join(check.out, "tour-%02d-%s.png" % (check.steps, name))
    try:
        win = at.wait_for(lambda: (lambda w: w if re.search(win_regex, at.name(w)) else None)(active_window()),
                          timeout, 0.1, "active window %r" % win_regex)
    except at.NotFound as e:
        at.screenshot(shot)
        active = at._safe(lambda: at.name(active_window(1)), "none")
        check.fault("tour step %s" % name, str(e) + "; active: %r" % active)
        raise Abort()
    focus = None
    try:
        focus = at.wait_for(lambda: focused_in(win), 5, 0.1, "focus")
    except at.NotFound:
        pass
    at.screenshot(shot)
    if focus is None:
        check.fault("tour step %s" % name, "nothing has the keyboard focus in %r" % at.name(win))
    else:
        check.note("step %s: %r, focus on %s" % (name, at.name(win), describe(focus)))
        if expect is not None and not re.search(expect, identity(focus) or at.name(focus)):
            check.fault("tour step %s" % name, "focus on %s, expected %r" % (describe(focus), expect))
    return win, focus


def hex_rows(check, where, win):
    """The hex view reads as rows of an offset and byte values."""
    try:
        view = at.find(win, "text:Hex view", showing=True)
    except at.NotFound:
        check.fault(where, "no hex view on the bus")
        return ""
    t = at.text(view)
    first = t.split("\n", 1)[0]
    if not re.match(r"^0x[0-9A-F]+( [0-9A-F]{2})+", first):
        check.fault(where, "the hex view's text does not read as offset and bytes: %r" % first[:80])
    return t


def outline_rows(win):
    """The results outline's rows on screen as 'name: description'."""
    tree = at.find(win, "tree:Results")
    return ["%s: %s" % (at.name(r), at._safe(r.get_description, "")) for r in at.children(tree)[:8]]


def status(win, desc):
    return at.text(at.find(win, "status bar:Status/label:@" + desc))


def wait_true(what, fn, timeout=10):
    return at.wait_for(fn, timeout, 0.1, what)


def wait_gone(regex, timeout=10):
    def gone():
        return not any(showing(w) and re.search(regex, at.name(w)) for w in top_windows())
    wait_true("window %r gone" % regex, gone, timeout)


def shot(check, name, node=None):
    path = os.path.join(check.out, name + ".png")
    at.screenshot(path)
    return path


def audit_shown(check, regex, label, **kw):
    """Audits the window matching regex and leaves its picture."""
    w = window(regex)
    time.sleep(0.3)
    audit(check, w, label, **kw)
    shot(check, "window-" + re.sub(r"[^A-Za-z0-9]+", "-", label).strip("-"))
    return w


# -------------------------------------------------------------------- run

def run(args, check):
    work = os.path.join(os.environ["GUI_SESSION_DIR"], "files")
    os.makedirs(work, exist_ok=True)
    sample = os.path.join(work, "png.png")
    shutil.copy(os.path.join(SOURCE, "tests/fixtures/samples/png.png"), sample)
    original = open(sample, "rb").read()
    grammars = os.path.join(os.environ["XDG_DATA_HOME"], "VantorixIt", "Grammars")
    os.makedirs(grammars, exist_ok=True)
    shutil.copy(os.path.join(SOURCE, "tests/fixtures/grammars/png.grammar"), grammars)
    log = open(os.path.join(check.out, "program.log"), "w")
    proc = subprocess.Popen([os.path.abspath(args.program)], stdout=log, stderr=subprocess.STDOUT, cwd=work)
    finished = False
    try:
        tour(check, work, sample, original)
        finished = True
    finally:
        try:
            proc.wait(timeout=10 if finished else 0.1)
        except subprocess.TimeoutExpired:
            if finished:
                check.fault("quit", "the program still runs 10 s after Quit")
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
    if finished and proc.returncode not in (0, None):
        check.fault("quit", "the program ended with status %s" % proc.returncode)


def tour(check, work, sample, original):
    app()
    # First start: the welcome panel.
    step(check, "welcome", r"^Welcome")
    audit_shown(check, r"^Welcome", "first-start panel")

    # Open: the file dialog, a typed path; the installed grammar is offered.
    keys("ctrl+o")
    step(check, "open-dialog", r"^Open$", expect=r"File name")
    type_text(sample)
    keys("Return")
    step(check, "grammar-question", r"^Apply installed grammar", expect=r"^Apply$")
    audit_shown(check, r"^Apply installed grammar", "grammar question")
    # Map: Apply.
    keys("Return")
    win, _ = step(check, "mapped", r"^png\.png", expect=r"^Hex view$")
    wait_true("the results outline", lambda: outline_rows(win), timeout=20)
    rows = outline_rows(win)
    check.note("results outline: %s" % "; ".join(rows[:3]))
    if not any(re.search(r"^0x[0-9A-F]+, \S", r.split(": ", 1)[-1]) for r in rows):
        check.fault("results outline", "no row gives its position and value: %r" % rows[:3])
    audit_shown(check, r"^png\.png", "document window, mapped")
    hex_rows(check, "document window", win)

    # Go to 0x10.
    keys("ctrl+l")
    step(check, "goto-sheet", r"png\.png|Go to", expect=r"position")
    audit(check, active_window(), "go-to sheet")
    type_text("0x10")
    keys("Return")
    win, _ = step(check, "gone-to", r"^png\.png", expect=r"^Hex view$")
    wait_true("offset 0x10", lambda: status(win, "offset").startswith("Offset: 0x10 "))

    # Type a byte over it.
    type_text("41")
    win, _ = step(check, "typed", r"^png\.png", expect=r"^Hex view$")
    wait_true("the typed byte in the hex view",
              lambda: re.search(r"^0x00( [0-9A-F]{2}){16} 41", hex_rows(check, "typed", win)))

    # Find text; the hits list reads.
    keys("ctrl+f")
    step(check, "find-panel", r"^Find", expect=r"^Find$")
    keys("Tab")
    type_text("IDAT")
    keys("Return")
    fw, _ = step(check, "found", r"^Find", expect=r"^Text$")
    wait_true("a hit", lambda: at.table_cells(at.find(fw, "tree:Hits"))[1])
    audit_shown(check, r"^Find", "find panel")
    keys("Escape")
    step(check, "find-closed", r"^png\.png", expect=r"^Hex view$")


    # Save.
    keys("ctrl+s")
    step(check, "saved", r"^png\.png$", timeout=15)
    saved = open(sample, "rb").read()
    if saved[:16] != original[:16] or saved[16:17] != b"\x41" or saved[17:] != original[17:]:
        check.fault("tour step saved", "the file on disk does not hold the typed byte at 0x10")

    tool_panels(check)
    dialogs(check)

    # A new grammar: its information sheet comes up first.
    keys("ctrl+n")
    sheet, _ = step(check, "new-grammar", r".")
    audit_shown(check, "^" + re.escape(at.name(sheet)) + "$", "new grammar: " + at.name(sheet))
    keys("Return")
    gw, _ = step(check, "grammar-window", r".")
    audit_shown(check, "^" + re.escape(at.name(gw)) + "$", "grammar window")

    # Add a structure from the Structure menu.
    keys("alt+t")
    time.sleep(0.3)
    keys("Return")
    gw, _ = step(check, "structure-added", r".")
    outline = at.find(gw, "tree:*")
    wait_true("a structure in the outline", lambda: at.table_cells(outline, max_rows=2)[1])
    audit_shown(check, "^" + re.escape(at.name(gw)) + "$", "grammar window with a structure")

    # Quit: the unsaved grammar asks; Don't Save.
    keys("ctrl+q")
    q, _ = step(check, "quit-question", r".")
    audit_shown(check, "^" + re.escape(at.name(q)) + "$", "close question")
    for _ in range(4):
        f = focused_in(active_window())
        if f is not None and identity(f) == "Don't Save":
            break
        keys("Tab")
    step(check, "dont-save", r"^Do you want to save", expect=r"^Don't Save$")
    keys("space")


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-").lower()


def press_menu(win, menu, item):
    """A menu command through the accessibility bus, as a screen reader
    user picks it (no wait for the reply: it may open a modal dialog)."""
    node = at.find(win, "menu item:%s/menu item:%s" % (menu, item))
    at.do_action_nowait(node)


def tool_panels(check):
    """Each tool panel of the document window: audited, left with Escape."""
    for item in ("Data Panel", "Histogram", "Compare Code Pages"):
        press_menu(window(r"^png\.png"), "Window", item)
        step(check, "panel-" + slug(item), "^" + item + "$")
        audit_shown(check, "^" + item + "$", "tool panel: " + item)
        keys("Escape")
        step(check, "left-" + slug(item), r"^png\.png", expect=r"^Hex view$")


def close_window(regex):
    """Escape, and where a window does not take it (a window of its own,
    not a dialog), the window manager's Alt+F4, as a keyboard user does."""
    keys("Escape")
    try:
        wait_gone(regex, timeout=1.5)
    except at.NotFound:
        keys("alt+F4")
        wait_gone(regex, timeout=5)


def dialogs(check):
    """The print dialog, page setup, message window, preferences pages and
    the command-line link window, each audited and closed from the keyboard."""
    keys("ctrl+p")
    pw, _ = step(check, "print-dialog", r"Print")
    audit_shown(check, "^" + re.escape(at.name(pw)) + "$", "print dialog")
    at.do_action_nowait(at.find(pw, "push button:Options >>"))
    time.sleep(0.5)
    for tab in at.find_all(pw, "page tab:*"):
        at.click(tab)
        time.sleep(0.3)
        audit_shown(check, "^" + re.escape(at.name(pw)) + "$", "print dialog: " + at.name(tab))
    keys("Escape")
    step(check, "print-closed", r"^png\.png", expect=r"^Hex view$")

    press_menu(window(r"^png\.png"), "File", "Page Setup...")
    step(check, "page-setup", r"^Page Setup$")
    audit_shown(check, r"^Page Setup$", "page setup")
    keys("Escape")
    step(check, "page-setup-closed", r"^png\.png", expect=r"^Hex view$")

    keys("ctrl+comma")
    pref, _ = step(check, "preferences", r"^Preferences$")
    bar = at.find(pref, "tool bar:*")
    for button in [b for b in at.children(bar) if at.actions(b) and at.name(b)]:
        page = at.name(button)
        at.do_action_nowait(button)
        time.sleep(0.5)
        audit_shown(check, r"^Preferences$", "preferences: " + page)
    close_window(r"^Preferences$")
    step(check, "preferences-closed", r"^png\.png", expect=r"^Hex view$")

    press_menu(window(r"^png\.png"), "Window", "Message Window")
    step(check, "message-window", r"^Messages$")
    audit_shown(check, r"^Messages$", "message window")
    close_window(r"^Messages$")
    step(check, "message-window-closed", r"^png\.png", expect=r"^Hex view$")

    press_menu(window(r"^png\.png"), "Edit", "Install Command Line Link...")
    step(check, "link-window", r"^Command Line Usage$")
    audit_shown(check, r"^Command Line Usage$", "command-line link window")
    close_window(r"^Command Line Usage$")
    step(check, "link-window-closed", r"^png\.png", expect=r"^Hex view$")


def main():
    args = parse_args()
    check = Check(os.path.abspath(args.out))
    t0 = time.monotonic()
    try:
        run(args, check)
    except Abort:
        pass
    except at.NotFound as e:
        shot(check, "stopped")
        check.fault("stopped", str(e))
    print("windows audited: %s" % ", ".join(check.windows))
    print("keyboard tour: %d steps, screenshots in %s (%.1f s)" % (check.steps, check.out, time.monotonic() - t0))
    if check.faults:
        print("%d faults:" % len(check.faults))
        for f in check.faults:
            print("  " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
