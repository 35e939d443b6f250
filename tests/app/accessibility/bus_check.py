#!/usr/bin/python3
"""The program as a screen reader and a keyboard user meet it, from outside.

Starts VantorixIt in a private desktop session (Xvfb, its own D-Bus and
accessibility bus, a window manager) and drives it only through the
accessibility bus and real X key presses, the way assistive technology does:

* every window it opens is audited: each interactive control that shows has
  an accessible name, and no two controls of one kind share a name in one
  window (a combo box is known by its description, its name being its current
  text); menus list their commands by name;
* tables and trees give their cells' text, and the hex view its rows; the
  results outline reads as Qt's own trees read (the table interface, a cell
  per column, the row's level and expanded or collapsed state);
* a context menu opened with the Menu key (the hex view's, the grammar
  outline's) is on the bus as a window of the program with its items;
* labels that show a value read that value (the find panel's count, the
  histogram's labels under the pointer, the current code page); a window's
  name carries the unsaved-changes mark its title bar shows; the tool
  panels are windows named by their titles;
* in the grammar window's inspector panes and the sheets Tab goes round,
  reaching every enabled control and staying in none;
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
    p.add_argument("--timeout", type=int, default=1140, help="seconds for the whole session")
    return p.parse_args()


if __name__ == "__main__" and not guisession.in_session():
    guisession.enter_session(__file__, sys.argv[1:], parse_args().timeout, "bus_check")

sys.path.insert(0, guisession.find_gui_tools() or "")
import at  # noqa: E402  (needs the session's buses)
from gi.repository import GLib  # noqa: E402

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
        self.started = time.monotonic()
        os.makedirs(out, exist_ok=True)
        # Pictures of an earlier run would pass for this one's.
        for f in os.listdir(out):
            if f.endswith(".png"):
                os.remove(os.path.join(out, f))

    def fault(self, where, what):
        line = "%s: %s" % (where, what)
        print("FAULT " + line, flush=True)
        self.faults.append(line)

    def note(self, what):
        print("  %6.1f s  %s" % (time.monotonic() - self.started, what), flush=True)


# ----------------------------------------------------------------- the bus

def app():
    return at.wait_app(APP, timeout=30)


def showing(node):
    if not (at.has_state(node, "showing") and at.has_state(node, "visible")):
        return False
    e = at.extents(node)
    return e is None or (e[2] > 0 and e[3] > 0)


def inside(e, box):
    """Whether extents e meet the rectangle box."""
    return e is None or box is None or (e[0] < box[0] + box[2] and box[0] < e[0] + e[2] and
                                        e[1] < box[1] + box[3] and box[1] < e[1] + e[3])


def walk(node):
    """The showing descendants of node within its extents (big models not
    entered; a collapsed pane of a splitter lies outside its window)."""
    out = []
    box = at.extents(node)

    def rec(n):
        for c in at.children(n):
            if not showing(c) or not inside(at.extents(c), box):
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
    found = []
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
        found.append(n)
        if r in TABLES:
            read_table(check, where, n)
    for (r, ident), ns in sorted(seen.items()):
        if len(ns) > 1:
            check.fault(where, "%d controls [%s] named %r" % (len(ns), r, ident))
    for bar in [n for n in nodes if at.role(n) == "menu bar"]:
        audit_menus(check, where, bar)
    check.windows.append(label)
    check.note("%s: %d controls" % (where, controls))
    return found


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


# ------------------------------------------------------------ keyboard reach

class FocusWatch:
    """The controls that take the keyboard focus, as the bus announces them
    (asking every node of a big window for its state after each key would
    take most of a second)."""

    def __init__(self):
        self.events = []
        self.listener = at.Atspi.EventListener.new(self._focused)
        self.listener.register("object:state-changed:focused")

    def _focused(self, event):
        if event.detail1 == 1:
            self.events.append(event.source)

    def pump(self, timeout):
        """Delivers the bus's events until one arrives or timeout passes."""
        ctx = GLib.MainContext.default()
        end = time.monotonic() + timeout
        while True:
            while ctx.iteration(False):
                pass
            if self.events or time.monotonic() >= end:
                return
            time.sleep(0.01)

    def press(self, key):
        """The controls key moved the focus to, in order."""
        self.pump(0)
        self.events.clear()
        at.keys(key, delay_ms=10)
        self.pump(0.6)
        # A control that gets the focus may announce a part of it next.
        self.pump(0.04)
        got, self.events = self.events, []
        return got


def control_keys(node):
    """What a focused node stands for in the audit: a cell for its table, the
    field of an editable combo box for the box too."""
    out = []
    n = node
    for _ in range(3):
        if n is None:
            break
        r = at.role(n)
        if r in INTERACTIVE:
            out.append((r, identity(n)))
            if r not in ("text",):
                break
        n = at._safe(n.get_parent)
    return out


# A multi-line field may keep Tab for its text (a script's indent): a
# keyboard user leaves it with Ctrl+Tab.
LEAVE_FIELD = "ctrl+Tab"


def keyboard_reach(check, where, controls, watch, home):
    """Tab goes round the window from the control home and back to it: every
    enabled control the audit found takes the focus on the way, and Tab
    never stays in one control (Ctrl+Tab from a multi-line field)."""
    wanted = {}
    for n in controls:
        st = at.states(n)
        if "focusable" in st and "enabled" in st and "sensitive" in st:
            # The field of an editable combo box takes the focus as the box.
            box = at._safe(n.get_parent)
            if at.role(n) == "text" and box is not None and at.role(box) == "combo box":
                n = box
            wanted.setdefault((at.role(n), identity(n)), n)
    if home is None:
        return False  # the step before said nothing had the focus
    if set(wanted) <= {home}:
        return True  # nothing to go round to
    reached = set()
    last = home
    stuck = 0
    multiline = {(at.role(n), identity(n)) for n in controls if at.has_state(n, "multi-line")}
    for _ in range(2 * len(wanted) + 8):
        moved = [k for src in watch.press(LEAVE_FIELD if last in multiline else "Tab")
                 for k in control_keys(src)]
        if not moved or all(k == last for k in moved):
            stuck += 1
            if stuck < 2:
                continue
            check.fault(where, "Tab stays in [%s] %r" % last)
            return False
        stuck = 0
        reached.update(moved)
        last = moved[-1]
        if home in moved:
            break
    else:
        check.fault(where, "Tab does not come back to [%s] %r" % home)
    # Tab reaches a group of radio buttons at its checked one; the arrow
    # keys go on within the group.
    group = {k: at._safe(lambda: n.get_parent().path) for k, n in wanted.items() if k[0] == "radio button"}
    reached_groups = {group[k] for k in reached if k in group}
    for key in sorted(set(wanted) - reached):
        if key not in group or group[key] not in reached_groups:
            check.fault(where, "[%s] %r cannot be reached with Tab" % key)
    return home in reached


def tab_to(watch, role, ident, limit=60):
    """Tab until the control named so has the focus."""
    for _ in range(limit):
        if (role, ident) in [k for src in watch.press("Tab") for k in control_keys(src)]:
            return True
    return False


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
    """The results outline's first rows (position, name, value) as its
    table interface gives them; none while it has no rows or no table
    interface."""
    tree = at.find(win, "tree:Results")
    if "Table" not in at.interfaces(tree):
        return []
    return at.table_cells(tree, max_rows=8)[1]


def qt_tree_cell_role(win):
    """The role Qt gives the cells of its own tree views (the grammar
    outline's, when a grammar window is open), else the one seen in Qt 6."""
    try:
        tree = at.find(win, "tree:Grammar outline")
        return at.role(tree.get_accessible_at(0, 0))
    except (at.NotFound, AttributeError, GLib.Error):
        return "table cell"


def results_outline(check, win):
    """The results outline as a screen reader meets Qt's own trees: the
    table interface with the columns' names, each row's cells (position,
    name, value) and their places among the tree's children, the row's level
    and its expandable, expanded or collapsed state."""
    where = "results outline"
    tree = at.find(win, "tree:Results")
    if "Table" not in at.interfaces(tree):
        check.fault(where, "no table interface: a row's position and value are no columns")
        return
    def with_values():
        rows = at.table_cells(tree, max_rows=8)[1]
        return rows if any(len(r) == 3 and r[2] for r in rows) else None
    try:
        # The outline opens down to the first results after the run.
        wait_true("rows with values in the results outline", with_values, timeout=20)
    except at.NotFound:
        pass
    headers, rows = at.table_cells(tree, max_rows=8)
    check.note("results outline: %s; %s" % (" | ".join(headers), "; ".join(" | ".join(r) for r in rows[:3])))
    if headers != ["Position", "Name", "Value"]:
        check.fault(where, "the columns are named %r" % headers)
    if not any(len(r) == 3 and re.match(r"^0x[0-9A-F]+$", r[0]) and r[1] and r[2] for r in rows):
        check.fault(where, "no row gives its position, name and value: %r" % rows[:3])
    levels, opened = set(), False
    for row in range(min(len(rows), 8)):
        cell = tree.get_accessible_at(row, 1)
        place = at._safe(cell.get_index_in_parent, -1)
        if at._safe(lambda: tree.get_row_at_index(place), -1) != row or \
                at._safe(lambda: tree.get_column_at_index(place), -1) != 1:
            check.fault(where, "the cell of row %d, column 1 does not know its place (child %d)" % (row, place))
            return
        if at.role(cell) != qt_tree_cell_role(win):
            check.fault(where, "a cell has the role %r, not a tree cell's" % at.role(cell))
            return
        m = re.match(r"^level (\d+)", at._safe(cell.get_description, "") or "")
        if m is None:
            check.fault(where, "row %d does not give its level: %r" % (row, at._safe(cell.get_description, "")))
            return
        levels.add(int(m.group(1)))
        st = set(at.states(cell))
        if "expandable" in st:
            if not ({"expanded", "collapsed"} & st):
                check.fault(where, "row %d can open but is neither expanded nor collapsed" % row)
            opened = opened or "expanded" in st
    if 1 not in levels or len(levels) < 2 or not opened:
        check.fault(where, "the first rows give no open row with rows a level below: levels %r" % sorted(levels))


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


def audit_window(check, win, label):
    """Audits win and leaves its picture; the controls found."""
    time.sleep(0.3)
    controls = audit(check, win, label)
    shot(check, "window-" + slug(label))
    return controls


def audit_shown(check, regex, label, tab_round=False, **kw):
    """Audits the window matching regex and leaves its picture; with
    tab_round, Tab goes round it from its focused control."""
    w = window(regex)
    time.sleep(0.3)
    controls = audit(check, w, label, **kw)
    shot(check, "window-" + re.sub(r"[^A-Za-z0-9]+", "-", label).strip("-"))
    if tab_round:
        keyboard_reach(check, label, controls, check.watch, focus_key(w))
    return w


# -------------------------------------------------------------------- run

# Records of 16 bytes whose last 8 no element claims: bytes to turn into
# an element from the hex view.
RECORDS_GRAMMAR = """<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Records" start="id:1" author="Accessibility check" fileextension="rec">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Record" id="101" structure="id:2" repeatmax="unlimited"/>
        </structure>
        <structure name="Record" id="2" length="16" encoding="ISO-8859-1" endian="little" signed="no">
            <number name="Kind" id="201" type="integer" length="4"/>
            <string name="Tag" id="202" type="fixed-length" length="4"/>
        </structure>
    </grammar>
</zelm>
"""


def make_files(work):
    """The documents of the run, and the grammars installed as a user
    installs them."""
    sample = os.path.join(work, "png.png")
    shutil.copy(os.path.join(SOURCE, "tests/fixtures/samples/png.png"), sample)
    grammars = os.path.join(os.environ["XDG_DATA_HOME"], "VantorixIt", "Grammars")
    os.makedirs(grammars, exist_ok=True)
    shutil.copy(os.path.join(SOURCE, "tests/fixtures/grammars/png.grammar"), grammars)
    with open(os.path.join(grammars, "records.grammar"), "w") as f:
        f.write(RECORDS_GRAMMAR)
    with open(os.path.join(work, "records.rec"), "wb") as f:
        for kind, tag in enumerate((b"head", b"body", b"tail", b"note"), 1):
            f.write(bytes([kind, 0, 0, 0]) + tag + bytes.fromhex("2A000000EEEEEEEE"))
    # Enough records that mapping them lasts while the progress is looked
    # at (it is stopped then); sparse, so it takes no room on the disk.
    with open(os.path.join(work, "many.rec"), "wb") as f:
        f.truncate(256 << 20)
    return sample


class Program:
    """One run of the program in the session."""

    def __init__(self, args, check, work, argv=()):
        self.check = check
        self.log = open(os.path.join(check.out, "program.log"), "a")
        self.proc = subprocess.Popen([os.path.abspath(args.program)] + list(argv), stdout=self.log,
                                     stderr=subprocess.STDOUT, cwd=work)

    def end(self, quit_expected):
        """Waits for the program to end after its last window or Quit; one
        that does not is stopped (and is a fault when it was expected to end)."""
        try:
            self.proc.wait(timeout=10 if quit_expected else 0.1)
        except subprocess.TimeoutExpired:
            if quit_expected:
                self.check.fault("quit", "the program still runs 10 s after its end")
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()
        if quit_expected and self.proc.returncode not in (0, None):
            self.check.fault("quit", "the program ended with status %s" % self.proc.returncode)
        # The next run must not hand its files to this one.
        wait_true("the program off the bus", lambda: at.find_app(APP) is None, timeout=10)


def run(args, check):
    work = os.path.join(os.environ["GUI_SESSION_DIR"], "files")
    os.makedirs(work, exist_ok=True)
    sample = make_files(work)
    original = open(sample, "rb").read()
    watch = check.watch = FocusWatch()
    # Three starts: the first with the tour; a later one, which shows the
    # documents opened before; one with a file that is not there.
    missing = os.path.join(work, "gone.bin")
    for argv, part in (((), lambda: tour(check, work, sample, original, watch)),
                       ((), lambda: start_panel(check, watch)),
                       ((missing,), lambda: simple_start_panel(check, watch))):
        program = Program(args, check, work, argv)
        finished = False
        try:
            part()
            finished = True
        finally:
            program.end(finished)


def tour(check, work, sample, original, watch):
    app()
    # First start: the welcome panel.
    step(check, "welcome", r"^Welcome")
    audit_shown(check, r"^Welcome", "first-start panel", tab_round=True)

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
    wait_true("the results outline", lambda: at.children(at.find(win, "tree:Results")), timeout=20)
    # The outline takes the focus and its first row opens (Right), as a
    # screen reader user reads the results; then the hex view takes it back.
    at.focus(at.find(win, "tree:Results"))
    step(check, "outline-focused", r"^png\.png", expect=r"^(0x00|PNG file)")
    keys("Right")
    results_outline(check, win)
    at.focus(at.find(win, "text:Hex view"))
    win, _ = step(check, "hex-view-focused", r"^png\.png", expect=r"^Hex view$")
    audit_shown(check, r"^png\.png", "document window, mapped")
    hex_rows(check, "document window", win)

    # Go to 0x10.
    keys("ctrl+l")
    step(check, "goto-sheet", r"png\.png|Go to", expect=r"position")
    sheet = active_window()
    keyboard_reach(check, "go-to sheet", audit(check, sheet, "go-to sheet"), check.watch, focus_key(sheet))
    type_text("0x10")
    keys("Return")
    win, _ = step(check, "gone-to", r"^png\.png", expect=r"^Hex view$")
    wait_true("offset 0x10", lambda: status(win, "offset").startswith("Offset: 0x10 "))

    # Type a byte over it: the window's name carries the unsaved mark.
    type_text("41")
    win, _ = step(check, "typed", r"^png\.png", expect=r"^Hex view$")
    wait_true("the typed byte in the hex view",
              lambda: re.search(r"^0x00( [0-9A-F]{2}){16} 41", hex_rows(check, "typed", win)))
    unsaved_mark(check, "typed", r"^png\.png\*$")

    # Find text; the hits list reads.
    keys("ctrl+f")
    step(check, "find-panel", r"^Find", expect=r"^Find$")
    keys("Tab")
    type_text("IDAT")
    keys("Return")
    fw, _ = step(check, "found", r"^Find", expect=r"^Text$")
    wait_true("a hit", lambda: at.table_cells(at.find(fw, "tree:Hits"))[1])
    tool_window(check, "find panel", fw)
    value_label(check, "find panel", fw, "the hit count", r"^\d+ found$")
    audit_shown(check, r"^Find", "find panel", tab_round=True)
    keys("Escape")
    step(check, "find-closed", r"^png\.png", expect=r"^Hex view$")


    # Save.
    keys("ctrl+s")
    step(check, "saved", r"^png\.png", timeout=15)
    unsaved_mark(check, "saved", r"^png\.png$")
    saved = open(sample, "rb").read()
    if saved[:16] != original[:16] or saved[16:17] != b"\x41" or saved[17:] != original[17:]:
        check.fault("tour step saved", "the file on disk does not hold the typed byte at 0x10")

    tool_panels(check)
    dialogs(check)
    grammar_panes(check, work, watch)
    new_element_panel(check, work, watch)
    progress_panel(check, work, watch)

    # A new grammar: its information sheet comes up first.
    keys("ctrl+n")
    sheet, _ = step(check, "new-grammar", r".")
    audit_shown(check, "^" + re.escape(at.name(sheet)) + "$", "new grammar: " + at.name(sheet), tab_round=True)
    keys("Return")
    gw, _ = step(check, "grammar-window", r".")
    audit_shown(check, "^" + re.escape(at.name(gw)) + "$", "grammar window")

    # Add a structure from the Structure menu: once the menu is on the
    # screen, Return takes its first item, and the outline has one row more.
    outline = at.find(gw, "tree:*")
    rows_before = len(at.table_cells(outline)[1])
    keys("alt+t")
    try:
        wait_true("the Structure menu open",
                  lambda: showing(at.find(gw, "menu item:Structure/menu item:Add Structure")))
    except at.NotFound:
        shot(check, "structure-menu")
        check.fault("grammar window", "the Structure menu did not open from Alt+T")
        raise Abort()
    keys("Return")
    gw, _ = step(check, "structure-added", r".")
    outline = at.find(gw, "tree:*")
    wait_true("a structure added to the outline", lambda: len(at.table_cells(outline)[1]) > rows_before)
    audit_shown(check, "^" + re.escape(at.name(gw)) + "$", "grammar window with a structure")

    # Quit: the unsaved grammar asks; Don't Save.
    keys("ctrl+q")
    q, _ = step(check, "quit-question", r".")
    audit_shown(check, "^" + re.escape(at.name(q)) + "$", "close question", tab_round=True)
    dont_save(check, "dont-save")


def dont_save(check, name):
    """Answers the close question from the keyboard: Tab to Don't Save."""
    for _ in range(4):
        f = focused_in(active_window())
        if f is not None and identity(f) == "Don't Save":
            break
        keys("Tab")
    step(check, name, r"^Do you want to save", expect=r"^Don't Save$")
    keys("space")


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-").lower()


def press_menu(win, menu, item):
    """A menu command through the accessibility bus, as a screen reader
    user picks it (no wait for the reply: it may open a modal dialog)."""
    node = at.find(win, "menu item:%s/menu item:%s" % (menu, item))
    at.do_action_nowait(node)


# A row of each kind in the grammar of every element kind, and the pane the
# inspector shows for it.
PANE_ROWS = [("Container", "Structure inspector"),
             ("Magic", "Binary element inspector"),
             ("Flags", "Number element inspector"),
             ("Title", "String element inspector"),
             ("PayloadOffset", "Offset element inspector"),
             ("Items", "Structure reference inspector"),
             ("Embedded image", "Grammar reference inspector"),
             ("Check", "Script element inspector"),
             ("Varint", "Custom element inspector")]
OUTLINE = ("tree", "Grammar outline")


def inspector_pane(win):
    panes = [c for c in at.children(at.find(win, "layered pane:Inspector")) if showing(c)]
    return at.name(panes[0]) if panes else ""


def grammar_panes(check, work, watch):
    """A grammar with every element kind: its window with each kind's row
    chosen in the outline by typing its name, each inspector pane audited
    and gone round with Tab; the bit-mask sheet added and edited."""
    path = os.path.join(work, "all-kinds.grammar")
    shutil.copy(os.path.join(SOURCE, "tests/fixtures/grammars/synthetic/all-kinds.grammar"), path)
    open_file(check, path)
    gw, _ = step(check, "grammar-opened", r"^all-kinds\.grammar")
    # The first row chosen, and every row below it unfolded.
    keys("space", "asterisk")
    for row, pane in PANE_ROWS:
        time.sleep(0.5)  # the outline's type-ahead forgets what was typed before
        type_text(row)
        try:
            wait_true("the %s" % pane, lambda: inspector_pane(gw) == pane, timeout=5)
        except at.NotFound:
            check.fault("grammar window", "typing %r in the outline shows %r, not the %s" % (
                row, inspector_pane(gw), pane))
            continue
        label = "grammar window: " + pane
        controls = audit_window(check, gw, label)
        if not keyboard_reach(check, label, controls, watch, OUTLINE):
            raise Abort()
        if row == "Flags":
            mask_sheets(check, watch)
    # The outline's menu of the chosen row, on the bus with its items.
    keys("Menu")
    context_menu(check, "grammar outline's menu", ["Append", "Remove"])
    keys("Escape")
    step(check, "outline-menu-closed", r"^all-kinds\.grammar")
    keys("ctrl+w")
    step(check, "grammar-closed", r"^png\.png")


def mask_sheets(check, watch):
    """The bit-mask sheet of a number, from its pane's buttons: adding a
    mask, and editing the first mask of the list."""
    for button, label in (("Add mask", "bit-mask sheet, adding"), ("Edit mask", "bit-mask sheet, editing")):
        if button == "Edit mask":
            if not tab_to(watch, "table", "Bit masks"):
                check.fault(label, "Tab does not reach the bit masks")
                return
            # The first mask, with fixed values of its own, chosen.
            keys("ctrl+Home", "space")
        if not tab_to(watch, "push button", button):
            check.fault(label, "Tab does not reach %r" % button)
            return
        keys("space")
        sheet, focus = step(check, slug(label), r"^Bit mask$", expect=r"^Mask name$")
        controls = audit_window(check, sheet, label)
        keyboard_reach(check, label, controls, watch, ("text", "Mask name"))
        keys("Escape")
        step(check, slug(label) + "-closed", r"^all-kinds\.grammar")
    if not tab_to(watch, *OUTLINE):
        check.fault("grammar window", "Tab does not come back to the outline")
        raise Abort()


def context_menu(check, where, expected):
    """The menu the Menu key opened: on the bus as a window of the program
    (a screen reader finds it there), listing its items by name; it is
    left open."""
    def shown():
        for w in top_windows():
            if at.role(w) in ("popup menu", "menu") and showing(w):
                return w
        return None
    try:
        menu = wait_true("a menu on the bus", shown, timeout=5)
    except at.NotFound:
        shot(check, "menu-" + slug(where))
        check.fault(where, "the menu the Menu key opened is not on the accessibility bus")
        return None
    shot(check, "menu-" + slug(where))
    items = [at.name(i) for i in at.children(menu) if at.role(i) != "separator"]
    check.note("%s: %s" % (where, ", ".join(items)))
    if not all(items):
        check.fault(where, "an item without a name: %r" % items)
    for item in expected:
        if item not in items:
            check.fault(where, "the menu does not list %r: %r" % (item, items))
    return menu


def submenu_items(check, where, menu, item, expected):
    """The menu an item opened lists its items under that item."""
    opener = [i for i in at.children(menu) if at.name(i) == item]
    sub = at.children(opener[0]) if opener else []
    items = [at.name(i) for i in at.children(sub[0])] if sub else []
    shot(check, "menu-" + slug(where) + "-" + slug(item))
    for e in expected:
        if e not in items:
            check.fault(where, "%r's menu does not list %r: %r" % (item, e, items))


def open_file(check, path):
    """File > Open from the keyboard: the path typed into the dialog."""
    keys("ctrl+o")
    step(check, "open-" + slug(os.path.basename(path)), r"^Open$", expect=r"File name")
    type_text(path)
    keys("Return")


def open_applying_grammar(check, work, name):
    """Opens a file of the work folder and applies the grammar offered; its
    window."""
    open_file(check, os.path.join(work, name))
    step(check, slug(name) + "-question", r"^Apply .*grammar", expect=r"^Apply$")
    keys("Return")
    # A run that lasts shows its progress with Stop after a moment; once it
    # has mapped, the keyboard is back in the hex view.
    time.sleep(1)
    wait_gone(r"^Mapping progress$", timeout=120)
    win, _ = step(check, slug(name) + "-opened", "^" + re.escape(name), expect=r"^Hex view$")
    return win


def new_element_panel(check, work, watch):
    """Bytes no element claims, selected from the keyboard and made an
    element through the hex view's menu (the Menu key): Insert > Number."""
    win = open_applying_grammar(check, work, "records.rec")
    wait_true("the records' results", lambda: at.children(at.find(win, "tree:Results")), timeout=20)
    # The four bytes at 8, after the first record's tag.
    keys("ctrl+l")
    step(check, "records-goto", r"Go to|records", expect=r"position")
    type_text("8")
    keys("Return")
    step(check, "records-at-8", r"^records\.rec", expect=r"^Hex view$")
    keys("shift+Right", "shift+Right", "shift+Right")
    wait_true("four bytes selected", lambda: status(win, "selection").startswith("Selection: 4 bytes"))
    # The menu of the selection, on the bus with its items: Insert, its
    # first item, then Number from Insert's own menu.
    keys("Menu")
    menu = context_menu(check, "hex view's menu", ["Insert"])
    keys("Down", "Right")
    time.sleep(0.3)
    if menu is not None:
        submenu_items(check, "hex view's menu", menu, "Insert", ["Number"])
    keys("Down", "Return")
    panel, _ = step(check, "new-element-panel", r"^Add Number of size 4 at position 0x8 to Record$",
                    expect=r"^Element name$")
    label = "new-element panel"
    controls = audit_window(check, panel, label)
    keyboard_reach(check, label, controls, watch, ("text", "Element name"))
    keys("Escape")
    step(check, "new-element-cancelled", r"^records\.rec", expect=r"^Hex view$")
    keys("ctrl+w")
    back_to_sample(check, "records-closed")


def progress_panel(check, work, watch):
    """A mapping of many records with its progress: applying the grammar
    offered for the file starts it, and after a moment its progress comes
    up with Stop; Escape stops it.  (How long the whole mapping would take
    depends on the machine: it is not waited for.)"""
    open_file(check, os.path.join(work, "many.rec"))
    step(check, "many-rec-question", r"^Apply .*grammar", expect=r"^Apply$")
    keys("Return")
    sheet, _ = step(check, "progress", r"^Mapping progress$", expect=r"^Stop$", timeout=60)
    label = "progress panel"
    controls = audit_window(check, sheet, label)
    keyboard_reach(check, label, controls, watch, ("push button", "Stop"))
    keys("Escape")
    step(check, "progress-stopped", r"^many\.rec", expect=r"^Hex view$")
    keys("ctrl+w")
    back_to_sample(check, "many-closed")


def back_to_sample(check, name):
    """After a file closed: the grammar window that applying its grammar
    opened behind it closes too (Ctrl+W), and the sample's window is active."""
    win, _ = step(check, name, r"^png\.png|^records\.grammar")
    if at.name(win).startswith("records.grammar"):
        keys("ctrl+w")
        step(check, name + "-grammar", r"^png\.png")


def start_panel(check, watch):
    """A later start: the recent documents, those of the tour listed."""
    app()
    panel, _ = step(check, "start-panel", r".")
    label = "start panel"
    controls = audit_window(check, panel, label)
    rows = [at.name(r) for r in at.children(at.find(panel, "list:Recent documents"))]
    check.note("recent documents: %s" % ", ".join(rows))
    if "png.png" not in rows:
        check.fault(label, "the recent documents do not list png.png: %r" % rows)
    keyboard_reach(check, label, controls, watch, focus_key(panel))
    # Closing the only window ends the program.
    keys("Escape")


def simple_start_panel(check, watch):
    """A start with a file that is not there: the alert, then the simple
    start panel."""
    app()
    alert, _ = step(check, "missing-file", r".")
    audit_window(check, alert, "alert of a missing file")
    keys("Return")
    panel, _ = step(check, "simple-start-panel", r".")
    label = "simple start panel"
    controls = audit_window(check, panel, label)
    keyboard_reach(check, label, controls, watch, focus_key(panel))
    keys("Escape")


def focus_key(win):
    keys_ = control_keys(focused_in(win))
    return keys_[-1] if keys_ else None


def unsaved_mark(check, where, name_regex):
    """The document window's name is its title as the title bar shows it,
    the unsaved-changes mark included."""
    try:
        wait_true("the window named %r" % name_regex,
                  lambda: any(re.search(name_regex, at.name(w)) for w in top_windows()), timeout=5)
    except at.NotFound:
        check.fault("tour step " + where, "no window named %r: %r" % (
            name_regex, [at.name(w) for w in top_windows()]))


def tool_window(check, where, win):
    """A tool panel is a window on the bus, named by its title."""
    if at.role(win) not in ("frame", "window", "dialog"):
        check.fault(where, "the panel is on the bus as a %r, not as a window" % at.role(win))


def labels_read(win):
    """What a screen reader reads for each label of win that shows."""
    return [at.text(n) for n in walk(win) if at.role(n) == "label"]


def value_label(check, where, win, what, regex):
    """Some label of win reads a value matching regex (a label with a name
    of its own would be read by its name in place of its value)."""
    read = labels_read(win)
    if not any(re.search(regex, t) for t in read):
        check.fault(where, "no label reads %s; the labels read %r" % (what, read))


def histogram_pointer(check, hw):
    """The pointer over the graph: the panel under it reads the byte with its
    share and its count."""
    where = "histogram under the pointer"
    graph = at.find(hw, "Histogram graph")
    x, y, w, h = at.extents(graph)
    at._xdotool("mousemove", str(x + w // 3), str(y + h // 2))
    try:
        tip = window(r"^Byte under the pointer$", timeout=5)
    except at.NotFound:
        check.fault(where, "no panel under the pointer on the bus")
        return
    shot(check, "histogram-pointer")
    value_label(check, where, tip, "the byte and its share", r"^0x[0-9A-F]{2}: \d+\.\d{3}%$")
    value_label(check, where, tip, "the count", r"^\d+$")
    check.note("%s: %s" % (where, " / ".join(labels_read(tip))))
    at._xdotool("mousemove", "1", "1")


def tool_panels(check):
    """Each tool panel of the document window: a window with its title,
    audited, left with Escape; the labels that show values read them."""
    for item in ("Data Panel", "Histogram", "Compare Code Pages"):
        press_menu(window(r"^png\.png"), "Window", item)
        step(check, "panel-" + slug(item), "^" + item + "$")
        panel = window("^" + item + "$")
        tool_window(check, "tool panel: " + item, panel)
        if item == "Histogram":
            histogram_pointer(check, panel)
        elif item == "Compare Code Pages":
            # The current code page's name (one word with a digit in it).
            value_label(check, "tool panel: " + item, panel, "the current code page", r"^\S*\d\S*$")
        audit_shown(check, "^" + item + "$", "tool panel: " + item, tab_round=True)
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
    audit_shown(check, r"^Page Setup$", "page setup", tab_round=True)
    keys("Escape")
    step(check, "page-setup-closed", r"^png\.png", expect=r"^Hex view$")

    keys("ctrl+comma")
    pref, _ = step(check, "preferences", r"^Preferences$")
    bar = at.find(pref, "tool bar:*")
    for button in [b for b in at.children(bar) if at.actions(b) and at.name(b)]:
        page = at.name(button)
        at.do_action_nowait(button)
        time.sleep(0.5)
        audit_shown(check, r"^Preferences$", "preferences: " + page, tab_round=True)
    close_window(r"^Preferences$")
    step(check, "preferences-closed", r"^png\.png", expect=r"^Hex view$")

    press_menu(window(r"^png\.png"), "Window", "Message Window")
    step(check, "message-window", r"^Messages$")
    audit_shown(check, r"^Messages$", "message window", tab_round=True)
    close_window(r"^Messages$")
    step(check, "message-window-closed", r"^png\.png", expect=r"^Hex view$")

    press_menu(window(r"^png\.png"), "Edit", "Install Command Line Link...")
    step(check, "link-window", r"^Command Line Usage$")
    audit_shown(check, r"^Command Line Usage$", "command-line link window", tab_round=True)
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
