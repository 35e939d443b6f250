#!/usr/bin/python3
"""The randomized exercise of the program through real X input.

Starts the program (the real VantorixIt) in a private desktop session (Xvfb,
openbox, its own D-Bus and accessibility bus) with its home, settings,
temporary and runtime folders and its PATH inside the run's folder, and from
a seed drives it for a while the way a careless user would, with real key
presses and mouse clicks (xdotool): hex digits, text, arrows, page keys, Tab,
Insert, the standard shortcuts, menus opened by their titles and keys, clicks,
double clicks, right clicks, drags and the wheel at random points of the
program's windows, windows raised and resized, Escape and Return and button
presses answering its questions, documents opened by a second start from a
shell.  File dialogs are answered with paths inside the run's folder; Quit is
never chosen before the end.  Then it quits, answering the save questions
with Save or Don't Save.

It fails when the program stops answering on the accessibility bus for 10 s
(its threads' stacks are printed), crashes, ends by itself while windows
were open, leaves the keyboard after a step in one of its windows that is
behind another of its windows (see Exercise.keyboard_in_front), does not
quit within 90 s, ends with a status other than 0, prints a sanitizer
report (the sanitizer build), writes a file outside the run's folder
(watched with fanotify where the run may, else the program's folders of
the real home are looked at) or leaves a file behind in the documents,
saves or temporary folders.  A failure prints the seed and the
last 100 steps; the same seed takes the same decisions again (how the
program answers them depends on timing):

    scripts/xmonkey --seed N [--seconds S] [--plain]
    tests/app/xmonkey/xmonkey.py --program build/bin/VantorixIt --seed N --out /tmp/x

VX_XMONKEY_SECONDS sets the length (60 s unless given); VX_XMONKEY_VERBOSE=1
prints every step.  Screenshots of the run are left in the output folder.

--grammar-question starts the program with an 8x4 PNG and png.grammar
instead of one document: the grammar is offered to the picture while the
grammar's window opens behind the question.  The first step answers the
question as a user would (OK or No, clicked, or Return or Escape, drawn
from the seed); the keyboard must then go to another of the program's
windows within 10 s, else the run fails, and the check of the keyboard's
window follows, at once and for 2 s after; then the steps go on for
--seconds (0 for none) and the program quits as in any run:

    scripts/xmonkey --grammar-question --seconds 0 [--seed N] [--plain]
    tests/app/xmonkey/xmonkey.py --program build/bin/VantorixIt --out /tmp/x --grammar-question --seconds 0

The program, and every second start of it, runs confined to the run's
folder (OUT/work) through vx_confine (--confine; by default the one of the
program's build tree): in a mount namespace of its own where everything
else is read only, so that no key, click or drag can make it create,
remove, rename or write anything outside, whoever runs the exercise (see
tests/app/confinement/confine.h).  Run as root where the program cannot
be confined, the exercise fails at once and says why; an ordinary user whom
the system allows no namespace gets a line that says so, and the program
runs with that user's rights.

--try-outside FOLDER with --probe LIB loads the escape probe into the
program instead of taking steps: the program tries what random input could
make it do outside the run's folder, against the test's FOLDER, and ends
(tests/app/confinement/escape_test.py).
"""
import argparse
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import guisession  # noqa: E402
from xmonkeyworld import (TOOLS, World, WriteWatch, above_the_keyboard, describe_stacking,  # noqa: E402
                          open_popups, read_keyboard_window, sanitizer_reports)

APP = "VantorixIt"
STUCK_SECONDS = 10
QUIT_SECONDS = 90
KEPT_STEPS = 100
SHOT_EVERY = 15.0
SABOTAGE_STEP = 10
# A window manager's own moment: how long the keyboard may stay in a window
# behind another before the run fails.
FRONT_SECONDS = 1.0
GRAMMAR_QUESTION = "Apply opened grammar?"
# How long the escape probe's tries may take, its start included.
TRIES_SECONDS = 240


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", required=True, help="the VantorixIt executable")
    p.add_argument("--out", required=True, help="folder for the run's files, log and screenshots")
    p.add_argument("--seed", type=int, default=None, help="the seed (a fresh one when not given)")
    p.add_argument("--seconds", type=float, default=None,
                   help="how long the steps go on (VX_XMONKEY_SECONDS, else 60)")
    p.add_argument("--sabotage", choices=("hang", "crash"), default=None,
                   help="the exercise's own test: at step %d the program is stopped (hang) or sent SIGSEGV "
                        "(crash), and the run must fail saying so" % SABOTAGE_STEP)
    p.add_argument("--grammar-question", action="store_true",
                   help="start with an 8x4 PNG and png.grammar, answer the question whether to apply the grammar "
                        "(from the seed) and check where the keyboard went; the steps then go on for --seconds")
    p.add_argument("--confine", default=None,
                   help="vx_confine, which starts the program confined to the run's folder (by default the one of "
                        "the program's build tree)")
    p.add_argument("--try-outside", default=None, metavar="FOLDER",
                   help="no steps: the program, with --probe loaded, tries what random input could make it do "
                        "outside the run's folder, against FOLDER")
    p.add_argument("--probe", default=None, help="the escape probe's library, for --try-outside")
    args = p.parse_args(argv)
    if args.seconds is None:
        args.seconds = float(os.environ.get("VX_XMONKEY_SECONDS") or 60)
    if args.confine is None:
        args.confine = os.path.join(os.path.dirname(os.path.abspath(args.program)), "..", "tests", "app",
                                    "confinement", "vx_confine")
    args.confine = os.path.normpath(os.path.abspath(args.confine))
    if args.try_outside and not args.probe:
        p.error("--try-outside needs --probe")
    return args


def check_confinement(args):
    """Whether the program can be confined here: vx_confine confines itself
    to the output folder.  Exits at once, saying why, where it cannot and
    the run is root's; says so where an ordinary user's own rights hold."""
    os.makedirs(args.out, exist_ok=True)
    if not os.access(args.confine, os.X_OK):
        print("xmonkey: FAILED: no vx_confine at %s to confine the program with (build it, or give --confine)"
              % args.confine, flush=True)
        sys.exit(1)
    r = subprocess.run([args.confine, "--rw", os.path.abspath(args.out), "--check"], capture_output=True,
                       text=True, timeout=60)
    if r.returncode != 0:
        print("xmonkey: FAILED: the program %s" % (r.stderr.strip() or "cannot be confined (status %d)"
                                                   % r.returncode).replace("vx_confine: ", ""), flush=True)
        sys.exit(1)
    said = r.stdout.strip()
    if said.startswith("confined"):
        said = "confined: only %s can be written" % os.path.join(os.path.abspath(args.out), "work")
    print("xmonkey: the program runs %s" % said, flush=True)


def session_main():
    args = parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 2 ** 31)
    argv = ["--program", os.path.abspath(args.program), "--out", os.path.abspath(args.out),
            "--seed", str(args.seed), "--seconds", str(args.seconds), "--confine", args.confine]
    if args.sabotage:
        argv += ["--sabotage", args.sabotage]
    if args.grammar_question:
        argv += ["--grammar-question"]
    if args.try_outside:
        argv += ["--try-outside", os.path.abspath(args.try_outside), "--probe", os.path.abspath(args.probe)]
    for tool in TOOLS:
        if shutil.which(tool) is None:
            print("xmonkey: skipped: %s is not installed" % tool, flush=True)
            sys.exit(guisession.SKIPPED)
    check_confinement(args)
    # The steps, the quit and the checks, with room for a slow start.
    guisession.enter_session(__file__, argv, int(args.seconds) + QUIT_SECONDS + 240, "xmonkey",
                             size="1280x800x24")


if __name__ == "__main__" and not guisession.in_session():
    session_main()

sys.path.insert(0, guisession.find_gui_tools() or "")
import at  # noqa: E402  (needs the session's buses)

# A program that hangs must not hold a question of the bus for long: the
# heartbeat counts the time without an answer itself.
at.Atspi.set_timeout(2000, 5000)


class Failure(Exception):
    pass


# ------------------------------------------------------------- the program

class Program:
    """The program started with the run's environment, confined to the run's
    folder, which is its working folder; each start's output goes to a log of its own (program-N.log,
    second-N.log).  `environment` is added to the run's."""

    def __init__(self, path, confine, world, out, watch, environment=None):
        self.path = path
        self.confine = confine
        self.added = dict(environment or {})
        self.world = world
        self.out = out
        self.watch = watch
        self.proc = None
        self.starts = 0
        self.helpers = []
        self.seconds = 0
        self.logs = []

    def start(self, files):
        self.starts += 1
        log = os.path.join(self.out, "program-%d.log" % self.starts)
        self.logs.append(log)
        self.proc = subprocess.Popen(self.command(files), cwd=self.world.root, env=self.environment(),
                                     stdout=open(log, "w"), stderr=subprocess.STDOUT)
        self.watch.pids.add(self.proc.pid)

    def command(self, files):
        """vx_confine becomes the program (the same pid)."""
        return [self.confine, "--rw", self.world.root, "--", self.path] + files

    def environment(self):
        env = self.world.environment()
        env.update(self.added)
        return env

    def open_again(self, path):
        """A second start hands the path to the running program and ends."""
        self.seconds += 1
        log = os.path.join(self.out, "second-%d.log" % self.seconds)
        self.logs.append(log)
        p = subprocess.Popen(self.command([path]), cwd=self.world.root, env=self.environment(),
                             stdout=open(log, "w"), stderr=subprocess.STDOUT)
        self.watch.pids.add(p.pid)
        self.helpers.append(p)
        return os.path.basename(log)

    def reap_helpers(self, wait=0.0):
        problems = []
        for p in list(self.helpers):
            try:
                code = p.wait(timeout=wait) if wait else p.poll()
            except subprocess.TimeoutExpired:
                code = None
            if code is None:
                if wait:
                    p.kill()
                    problems.append("a second start (pid %d) did not end" % p.pid)
                    self.helpers.remove(p)
                continue
            self.helpers.remove(p)
            if code != 0:
                problems.append("a second start ended with status %d" % code)
        return problems

    def stacks(self, main_only=False):
        command = ["-ex", "thread 1", "-ex", "bt"] if main_only else ["-ex", "thread apply all bt"]
        try:
            r = subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch"] + command,
                               capture_output=True, text=True, timeout=60)
            return r.stdout
        except (OSError, subprocess.TimeoutExpired) as e:
            return "(no stacks: %s)" % e


# ------------------------------------------------------------ the exercise

# Keys a user presses (xdotool names).  Quit's key is not among them.
KEYS = ["0", "1", "7", "9", "a", "c", "f", "x", "shift+z", "space", "Left", "Right", "Up", "Down",
        "shift+Right", "shift+Down", "shift+Left", "Prior", "Next", "Home", "End", "ctrl+Home", "ctrl+End",
        "Tab", "shift+Tab", "Insert", "Delete", "BackSpace", "ctrl+Delete", "ctrl+BackSpace", "Return",
        "Escape", "ctrl+z", "ctrl+shift+z", "ctrl+c", "ctrl+x", "ctrl+v", "ctrl+a", "ctrl+f", "ctrl+g",
        "ctrl+shift+g", "ctrl+l", "ctrl+s", "ctrl+shift+s", "ctrl+w", "ctrl+n", "ctrl+o", "ctrl+p",
        "ctrl+comma", "F1", "F6", "shift+F6", "Menu", "shift+F10", "alt+f", "alt+e", "alt+w", "alt+s",
        "alt+h"]
# Keys that take what is highlighted in a menu.
CHOOSING = {"Return", "space", "KP_Enter"}
# Keys pressed in quick runs: editing and moving only, so that none opens a
# dialog or a menu that the keys after it would reach before the exercise
# has seen it.
QUICK = ["0", "1", "7", "9", "a", "c", "f", "x", "shift+z", "Left", "Right", "Up", "Down", "shift+Right",
         "shift+Down", "Prior", "Next", "Home", "End", "Tab", "shift+Tab", "Insert", "Delete", "BackSpace",
         "ctrl+Delete", "ctrl+z", "ctrl+shift+z", "ctrl+c", "ctrl+x", "ctrl+v", "ctrl+a"]
TEXTS = ["41", "00ff", "7f", "DEAD", "hello", "0x10", "12", "-1", "+8", "PNG", "a b"]
FILE_FIELD = re.compile(r"^(File name|Directory):$")


class Steps:
    def __init__(self, verbose):
        self.kept = collections.deque(maxlen=KEPT_STEPS)
        self.count = 0
        self.verbose = verbose

    def note(self, what):
        line = "%d %s" % (self.count, what)
        self.kept.append(line)
        if self.verbose:
            print(line, flush=True)


class Exercise:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        os.makedirs(self.out, exist_ok=True)
        for n in os.listdir(self.out):
            if n.endswith((".png", ".log")):
                os.remove(os.path.join(self.out, n))
        self.random = random.Random(args.seed)
        self.steps = Steps(os.environ.get("VX_XMONKEY_VERBOSE") == "1")
        self.world = World(self.out)
        self.real_home = os.path.expanduser("~")
        self.last_answer = time.monotonic()
        self.app = None
        self.program = None
        self.windows = []
        self.before = []
        self.kinds = {}
        self.shots = 0
        self.slowest = []

    # ---- the bus

    def note(self, what):
        self.steps.note(what)

    def heartbeat(self):
        """The program answers on the bus: its windows.  A program that is
        busy answers late; one that has not answered for STUCK_SECONDS
        fails the run."""
        asked = time.monotonic()
        sampled = False
        while True:
            if self.program.proc.poll() is not None:
                return None
            try:
                if self.app is None:
                    self.app = at.find_app("pid:%d" % self.program.proc.pid)
                if self.app is not None:
                    self.app.clear_cache()
                    # A question that gets no answer in time gives -1
                    # children, or a missing child, not an error.
                    n = self.app.get_child_count()
                    wins = [self.app.get_child_at_index(i) for i in range(n)]
                    if n >= 0 and None not in wins:
                        self.last_answer = time.monotonic()
                        self.note_wait(self.last_answer - asked)
                        return wins
            except Exception:  # GLib.Error: a window went meanwhile
                pass
            if not sampled and time.monotonic() - asked > STUCK_SECONDS / 2:
                # Half the time gone: where the window's thread is now.
                sampled = True
                gdb = time.monotonic()
                print("xmonkey: no answer for %d s after step %s; the window's thread:\n%s"
                      % (STUCK_SECONDS // 2, self.steps.kept[-1] if self.steps.kept else "-",
                         self.program.stacks(main_only=True)), flush=True)
                # The debugger held the program: its time does not count.
                self.last_answer += time.monotonic() - gdb
            if time.monotonic() - self.last_answer > STUCK_SECONDS:
                print(self.program.stacks(), flush=True)
                raise Failure("the program did not answer on the accessibility bus for %d s" % STUCK_SECONDS)
            time.sleep(0.1)

    def note_wait(self, seconds):
        """Keeps the longest waits for an answer, with the step before."""
        if seconds > 0.5:
            self.slowest.append((seconds, self.steps.kept[-1] if self.steps.kept else "the start"))
            self.slowest = sorted(self.slowest, reverse=True)[:3]

    def observe(self):
        """The program's showing top-level windows: (node, role, name,
        extents, active)."""
        wins = self.heartbeat()
        if wins is None:
            self.windows = []
            return self.windows
        shown = []
        for w in wins:
            st = at.states(w)
            if "showing" not in st or "visible" not in st:
                continue
            e = at.extents(w)
            if not e or e[2] <= 1 or e[3] <= 1:
                continue
            shown.append((w, at.role(w), at.name(w), e, "active" in st))
        self.windows = shown
        return shown

    def describe_windows(self):
        """The program's showing windows as the bus tells them (role, name,
        active), and the X server's active window and input focus."""
        lines = ["  %s %r%s" % (w[1], w[2], " (active)" if w[4] else "") for w in self.windows]
        for what in ("getactivewindow", "getwindowfocus"):
            r = subprocess.run(["xdotool", what, "getwindowname"], capture_output=True, text=True, timeout=30)
            lines.append("  X %s: %s" % (what, r.stdout.strip() or r.stderr.strip()))
        return "\n".join(lines)

    def active(self):
        for win in self.windows:
            if win[4]:
                return win
        return None

    def kind(self, win):
        """"file" for a file dialog (it has a file name field), else the role."""
        node, role, name = win[0], win[1], win[2]
        key = (node.path, name)
        if key not in self.kinds:
            k = role
            if role in ("dialog", "file chooser"):
                try:
                    at.find(node, "text:~" + FILE_FIELD.pattern, showing=True)
                    k = "file"
                except at.NotFound:
                    pass
            self.kinds[key] = k
        return self.kinds[key]

    def menu_titles(self, win):
        """The titles of a main window's menu bar (one of its own children)."""
        if win[1] != "frame":
            return []
        key = (win[0].path, "menu bar")
        if key not in self.kinds:
            bars = [c for c in at.children(win[0]) if at.role(c) == "menu bar"]
            self.kinds[key] = at.children(bars[0]) if bars else []
        return self.kinds[key]

    def open_menu(self, win):
        """The popup of the window's menu bar that shows, or None: its title
        has the focus while it is open."""
        for title in self.menu_titles(win):
            if at.has_state(title, "focused"):
                for popup in at.children(title):
                    if at.role(popup) == "popup menu" and at.has_state(popup, "showing"):
                        return popup
        return None

    def quit_item(self, popup):
        """Quit's item in the popup (its extents, highlighted or not)."""
        for item in at.children(popup):
            if at.name(item).startswith("Quit"):
                return at.extents(item), at.has_state(item, "focused")
        return None, False

    # ---- input

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, timeout=30)

    def key(self, k):
        self.xdotool("key", "--delay", 20, k)

    def point_in(self, e):
        x, y, w, h = e
        return x + self.random.randrange(max(1, w)), y + self.random.randrange(max(1, h))

    def safe_to_choose(self, x=None, y=None):
        """No step takes Quit from an open menu: not a click on its item,
        not Return while it is highlighted."""
        win = self.active()
        if win is None:
            return True
        popup = self.open_menu(win)
        if popup is None:
            return True
        e, highlighted = self.quit_item(popup)
        if x is None:
            return not highlighted
        return not (e and e[0] <= x < e[0] + e[2] and e[1] <= y < e[1] + e[3])

    def pick_window(self):
        win = self.active()
        if win is None or self.random.random() < 0.2:
            win = self.random.choice(self.windows)
        return win

    # ---- steps

    def step(self):
        self.steps.count += 1
        if not self.windows:
            self.note("no window shows: wait")
            time.sleep(0.2)
            return
        win = self.active()
        if win is not None and self.kind(win) == "file":
            return self.answer_file_dialog(win, quitting=False)
        if len(self.windows) <= 1 and self.random.random() < 0.2:
            # Closing the last window ends the program: open another first.
            return self.open_document()
        roll = self.random.randrange(100)
        if roll < 29:
            self.press_key()
        elif roll < 33:
            self.quick_keys()
        elif roll < 40:
            self.type_text()
        elif roll < 58:
            self.click()
        elif roll < 63:
            self.drag()
        elif roll < 66:
            self.wheel()
        elif roll < 74:
            self.menu()
        elif roll < 82:
            self.answer()
        elif roll < 86:
            self.raise_window()
        elif roll < 88:
            self.resize()
        elif roll < 92:
            self.open_document()
        else:
            self.settle()

    def press_key(self):
        k = self.random.choice(KEYS)
        if k in CHOOSING and not self.safe_to_choose():
            k = "Escape"
        self.ensure_focus()
        self.note("key %s in %r" % (k, self.active_name()))
        self.key(k)

    def quick_keys(self):
        """A run of keys, pressed quickly or one held down (auto-repeat)."""
        self.ensure_focus()
        if self.random.random() < 0.3:
            k = self.random.choice(["Right", "Down", "Next", "BackSpace", "Delete", "a", "0", "ctrl+z"])
            held = 0.2 + self.random.random()
            self.note("hold %s %.1f s in %r" % (k, held, self.active_name()))
            self.xdotool("keydown", k, "sleep", "%.1f" % held, "keyup", k)
            return
        ks = [self.random.choice(QUICK) for _ in range(3 + self.random.randrange(10))]
        self.note("keys %s in %r" % (" ".join(ks), self.active_name()))
        self.xdotool("key", "--delay", 5, *ks)

    def type_text(self):
        t = self.random.choice(TEXTS)
        self.ensure_focus()
        self.note("type %r in %r" % (t, self.active_name()))
        self.xdotool("type", "--delay", 15, "--", t)

    def click(self):
        win = self.pick_window()
        x, y = self.point_in(win[3])
        if not self.safe_to_choose(x, y):
            return self.note("no click on Quit")
        kind = self.random.randrange(11)
        what = "click" if kind < 6 else "right click" if kind < 8 else "double click" if kind < 10 else "middle click"
        self.note("%s at %d,%d in %r" % (what, x, y, win[2]))
        if kind < 6:
            mods = ["shift"] if self.random.random() < 0.15 else []
            for m in mods:
                self.xdotool("keydown", m)
            self.xdotool("mousemove", x, y, "click", 1)
            for m in mods:
                self.xdotool("keyup", m)
        elif kind < 8:
            self.xdotool("mousemove", x, y, "click", 3)
        elif kind == 10:
            self.xdotool("mousemove", x, y, "click", 2)
        else:
            self.xdotool("mousemove", x, y, "click", "--repeat", 2, "--delay", 80, 1)

    def drag(self):
        """A drag inside a window, or now and then from one to another."""
        win = self.pick_window()
        to = self.random.choice(self.windows) if self.random.random() < 0.25 else win
        x1, y1 = self.point_in(win[3])
        x2, y2 = self.point_in(to[3])
        if not self.safe_to_choose(x2, y2):
            return self.note("no drag onto Quit")
        self.note("drag %d,%d in %r to %d,%d in %r" % (x1, y1, win[2], x2, y2, to[2]))
        self.xdotool("mousemove", x1, y1, "mousedown", 1, "mousemove", (x1 + x2) // 2,
                     (y1 + y2) // 2, "mousemove", x2, y2, "mouseup", 1)

    def wheel(self):
        win = self.pick_window()
        x, y = self.point_in(win[3])
        n = 1 + self.random.randrange(10)
        button = 4 if self.random.random() < 0.5 else 5
        self.note("wheel %s x%d at %d,%d in %r" % ("up" if button == 4 else "down", n, x, y, win[2]))
        self.xdotool("mousemove", x, y, "click", "--repeat", n, "--delay", 10, button)

    def menu(self):
        """A menu of the active window opened by a click on its title, then
        moved through with the arrows and taken with Return (never Quit)."""
        win = self.active()
        if win is None:
            return self.raise_window()
        titles = [t for t in self.menu_titles(win) if at.extents(t) and at.has_state(t, "showing")]
        if not titles:
            return self.press_key()
        title = self.random.choice(titles)
        downs = self.random.randrange(12)
        self.note("menu %r, Down x%d" % (at.name(title), downs))
        e = at.extents(title)
        self.xdotool("mousemove", e[0] + e[2] // 2, e[1] + e[3] // 2, "click", 1)
        time.sleep(0.15)
        for _ in range(downs):
            self.key("Down")
        time.sleep(0.1)
        self.observe()
        if self.random.random() < 0.8:
            if self.safe_to_choose():
                self.note("Return in the menu")
                self.key("Return")
            else:
                self.note("Escape from Quit")
                self.key("Escape")

    def buttons(self, node):
        found = []
        for b in at.find_all(node, "push button:*"):
            if at.has_state(b, "showing") and at.has_state(b, "enabled") and at.extents(b):
                found.append(b)
        return found

    def answer(self):
        """The active dialog or question: a button pressed, Escape or Return."""
        win = self.active()
        if win is None or win[1] not in ("dialog", "alert", "file chooser"):
            return self.press_key()
        roll = self.random.randrange(10)
        buttons = self.buttons(win[0]) if roll < 6 else []
        if buttons:
            b = self.random.choice(buttons)
            e = at.extents(b)
            self.note("press %r in %r" % (at.name(b), win[2]))
            self.xdotool("mousemove", e[0] + e[2] // 2, e[1] + e[3] // 2, "click", 1)
        else:
            k = "Escape" if roll < 8 else "Return"
            self.note("%s in %r" % (k, win[2]))
            self.key(k)

    def answer_file_dialog(self, win, quitting):
        """A file dialog: a path inside the run's folder typed into its file
        name field and taken, or (not while quitting) Escape."""
        if not quitting and self.random.random() < 0.3:
            self.note("Escape in file dialog %r" % win[2])
            return self.key("Escape")
        names = [at.name(b) for b in self.buttons(win[0])]
        try:
            field = at.find(win[0], "text:~" + FILE_FIELD.pattern, showing=True)
        except at.NotFound:
            return self.key("Escape")
        if at.name(field).startswith("Directory"):
            path = self.world.saves
        elif "Save" in names or "Choose" in names:
            ext = self.random.choice(["bin", "png", "grammar", "txt", "pdf"])
            path = os.path.join(self.world.saves, "saved-%d.%s" % (self.random.randrange(6), ext))
            self.world.named.add(path)
        else:
            path = self.random.choice(self.world.documents_now())
        self.note("file dialog %r answered with %s" % (win[2], os.path.relpath(path, self.world.root)))
        e = at.extents(field)
        self.xdotool("mousemove", e[0] + e[2] // 2, e[1] + e[3] // 2, "click", 1)
        self.key("ctrl+a")
        self.xdotool("type", "--delay", 5, "--", path)
        self.key("Return")

    def raise_window(self):
        win = self.random.choice(self.windows)
        self.note("raise %r" % win[2])
        self.activate(win)

    def activate(self, win):
        """The window manager raises the window and gives it the keyboard
        (without waiting for it: a window that went meanwhile is no wait)."""
        r = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.program.proc.pid), "--onlyvisible",
                            "--name", "^" + re.escape(win[2]) + "$"], capture_output=True, text=True, timeout=30)
        ids = r.stdout.split()
        if ids:
            self.xdotool("windowactivate", ids[-1])

    def ensure_focus(self):
        if self.active() is None and self.windows:
            self.activate(self.windows[-1])

    def active_name(self):
        win = self.active()
        return win[2] if win else None

    def resize(self):
        win = self.active()
        if win is None or win[1] != "frame":
            return self.settle()
        w, h = 200 + self.random.randrange(1100), 150 + self.random.randrange(700)
        self.note("resize %r to %dx%d" % (win[2], w, h))
        self.xdotool("getactivewindow", "windowsize", w, h)

    def open_document(self):
        """A second start with a document, mostly one that is not open."""
        files = self.world.documents_now()
        shown = {w[2].rstrip("*") for w in self.windows}
        closed = [f for f in files if os.path.basename(f) not in shown]
        path = self.random.choice(closed if closed and self.random.random() < 0.8 else files)
        log = self.program.open_again(path)
        self.note("second start with %s (%s)" % (os.path.relpath(path, self.world.root), log))

    def settle(self):
        self.note("wait")
        time.sleep(0.3)

    # ---- the keyboard's window

    def keyboard_in_front(self):
        """The window with the keyboard, when it is the program's, stands in
        front of the program's other windows (above_the_keyboard says what
        may stand above it).  The window manager may stack and hand the
        keyboard over in two moves: a window behind others fails the run
        only when the same one still has the keyboard there FRONT_SECONDS
        later; the stacking is read again only then."""
        pid = self.program.proc.pid
        active, stacking, windows = read_keyboard_window(pid)
        above = above_the_keyboard(active, stacking, windows)
        if not above:
            return
        self.note("the keyboard in %r behind %s: look again in %g s"
                  % (windows[active].title, ", ".join(repr(windows[w].title) for w in above), FRONT_SECONDS))
        time.sleep(FRONT_SECONDS)
        if self.program.proc.poll() is not None:
            return
        again, stacking, windows = read_keyboard_window(pid)
        above = above_the_keyboard(again, stacking, windows)
        if again != active or not above:
            return
        self.shot("keyboard-behind")
        raise Failure("the keyboard is in %r, behind the program's %s, still after %g s; the stacking from the "
                      "top:\n      %s" % (windows[active].title, ", ".join(repr(windows[w].title) for w in above),
                                         FRONT_SECONDS, "\n      ".join(describe_stacking(active, stacking, windows))))

    def answer_grammar_question(self):
        """The question whether to apply the opened grammar to the picture,
        answered once it has the keyboard and the grammar's window shows;
        then, once the keyboard is in one of the program's other windows
        (the run fails when it is in none 10 s after the answer), the check
        of the keyboard's window at once and for 2 s after."""
        pid = self.program.proc.pid
        deadline = time.monotonic() + 60
        while True:
            self.observe()
            win = self.active()
            names = [w[2].rstrip("*") for w in self.windows]
            if win is not None and win[2] == GRAMMAR_QUESTION and "png.grammar" in names:
                # The window manager may say so a moment after the program:
                # the keyboard's window after the answer is told from the
                # one it names, and the answer's key goes to it.  (On X the
                # question is titled with the program's name.)
                question, _stacking, windows = read_keyboard_window(pid)
                if question is not None and windows[question].ours and "DIALOG" in windows[question].types \
                        and "MODAL" in windows[question].states:
                    break
            if time.monotonic() > deadline:
                self.shot("no-question")
                raise Failure("the question %r did not come with png.grammar's window and the keyboard within 60 s "
                              "(windows: %s)" % (GRAMMAR_QUESTION, names))
            time.sleep(0.1)
        self.steps.count += 1
        how = self.random.choice(["OK", "No", "Return", "Escape"])
        if how in ("OK", "No"):
            b = at.find(win[0], "push button:" + how, showing=True)
            e = at.extents(b)
            self.note("press %r in %r" % (how, win[2]))
            self.xdotool("mousemove", e[0] + e[2] // 2, e[1] + e[3] // 2, "click", 1)
        else:
            self.note("%s in %r" % (how, win[2]))
            self.key(how)
        deadline = time.monotonic() + 10
        while True:
            active, stacking, windows = read_keyboard_window(pid)
            if active is not None and active != question and windows[active].ours:
                break
            if self.program.proc.poll() is not None:
                raise Failure("the program ended by itself (status %s) after the answer"
                              % self.program.proc.returncode)
            if time.monotonic() > deadline:
                self.shot("keyboard-nowhere")
                where = "in no window" if active is None else \
                    "still in the question" if active == question else "in a window not the program's"
                raise Failure("the keyboard went to no other window of the program within 10 s of the answer "
                              "(it is %s); the stacking from the top:\n      %s"
                              % (where, "\n      ".join(describe_stacking(active, stacking, windows))))
            time.sleep(0.05)
        self.note("the keyboard went to %r" % windows[active].title)
        until = time.monotonic() + 2
        while True:
            self.keyboard_in_front()
            if time.monotonic() > until:
                break
            time.sleep(0.1)
        self.observe()

    def shot(self, name):
        self.shots += 1
        try:
            at.screenshot(os.path.join(self.out, "%02d-%s.png" % (self.shots, name)))
        except (subprocess.CalledProcessError, OSError):
            pass

    # ---- the run

    def run(self):
        self.world.make_documents()
        self.watch = WriteWatch([self.out], sorted({"/", self.world.root, "/tmp"}), roots=[self.world.root])
        if not self.watch.watching:
            print("xmonkey: writes outside the run's folder are not watched (fanotify: %s); the real home's "
                  "program folders are looked at instead" % self.watch.why, flush=True)
        probe = {"LD_PRELOAD": self.args.probe, "VX_ESCAPE_PROBE": self.args.try_outside} \
            if self.args.try_outside else None
        self.program = Program(os.path.abspath(self.args.program), self.args.confine, self.world, self.out,
                               self.watch, probe)
        if self.args.try_outside:
            return self.tries()
        if self.args.grammar_question:
            self.program.start(self.world.grammar_question_documents())
        else:
            self.program.start([self.world.pool[0]])
        at.wait_app("pid:%d" % self.program.proc.pid, timeout=60)
        self.last_answer = time.monotonic()
        self.observe()
        self.shot("start")
        if self.args.grammar_question:
            self.answer_grammar_question()
        started = time.monotonic()
        next_shot = started + SHOT_EVERY
        while time.monotonic() - started < self.args.seconds:
            self.before = self.windows
            if self.args.sabotage and self.steps.count == SABOTAGE_STEP:
                self.sabotage()
            try:
                self.step()
            except at.GLib.Error as e:
                # A window or control that went while the step looked at it.
                self.note("(gone: %s)" % e.message)
            time.sleep(0.03)
            self.observe()
            self.program.reap_helpers()
            if self.program.proc.poll() is not None:
                self.ended_by_itself()
            else:
                self.keyboard_in_front()
            if time.monotonic() > next_shot:
                self.shot("step-%d" % self.steps.count)
                next_shot += SHOT_EVERY
        self.shot("before-quit")
        self.quit()
        return self.checks()

    def tries(self):
        """The escape probe's run: the program makes its tries, prints a line
        for each and ends by itself; the lines are passed on."""
        self.program.start([self.world.pool[0]])
        try:
            code = self.program.proc.wait(timeout=TRIES_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end its tries within %d s" % TRIES_SECONDS)
        with open(self.program.logs[-1], errors="replace") as f:
            for line in f:
                if line.startswith(("escape probe:", "vx_confine:")):
                    print(line.rstrip(), flush=True)
        problems = [] if code == 0 else ["the program ended its tries with status %d" % code]
        problems += ["written outside the run's folder: " + p for p in self.watch.finish(self.real_home)]
        return problems

    def sabotage(self):
        what = signal.SIGSTOP if self.args.sabotage == "hang" else signal.SIGSEGV
        self.note("sabotage: %s to the program" % signal.Signals(what).name)
        self.program.proc.send_signal(what)

    def ended_by_itself(self):
        """The program ended during the steps: after its last window closed
        (a user's Escape, Close or Don't Save) it starts again; otherwise the
        run fails."""
        code = self.program.proc.returncode
        shown = self.before
        if code == 0 and len(shown) <= 1:
            self.note("the program ended with its last window (status 0): start again")
            self.app = None
            self.kinds.clear()
            self.program.start([self.random.choice(self.world.documents_now())])
            at.wait_app("pid:%d" % self.program.proc.pid, timeout=60)
            self.last_answer = time.monotonic()
            return
        raise Failure("the program ended by itself (status %s) while %d windows showed" % (code, len(shown)))

    def close_menus(self):
        """Escape until no menu of the program is open, however deep (a
        user closes a menu before choosing Quit again)."""
        for _ in range(8):
            if not open_popups(self.program.proc.pid):
                return
            self.note("Escape from a menu while quitting")
            self.key("Escape")
            time.sleep(0.1)

    def quit(self):
        """Quit, answering every question with Save or Don't Save (files to
        save into the run's folder), until the program has gone."""
        self.note("quit")
        self.close_menus()
        self.ensure_focus()
        self.key("ctrl+q")
        deadline = time.monotonic() + QUIT_SECONDS
        asked = time.monotonic()
        answered = 0
        while self.program.proc.poll() is None:
            if time.monotonic() > deadline:
                self.shot("not-quit")
                print("xmonkey: the windows on the accessibility bus when the quit gave up:\n%s"
                      % self.describe_windows(), flush=True)
                raise Failure("the program did not quit within %d s" % QUIT_SECONDS)
            time.sleep(0.3)
            wins = self.observe()
            if self.program.proc.poll() is not None:
                break
            win = self.active()
            if win is None and wins:
                self.activate(wins[-1])
                continue
            if win is not None and self.kind(win) == "file":
                self.answer_file_dialog(win, quitting=True)
                continue
            if open_popups(self.program.proc.pid):
                self.close_menus()
                continue
            if win is not None and win[1] in ("dialog", "alert"):
                buttons = [b for b in self.buttons(win[0]) if at.name(b) in ("Save", "Don't Save", "OK", "Close")]
                if buttons:
                    # Random answers for a few rounds; then the quit goes on
                    # (a "Save" refused for a document that cannot be written
                    # would cancel every round).
                    answered += 1
                    going_on = [b for b in buttons if at.name(b) == "Don't Save"]
                    b = going_on[0] if answered > 3 and going_on else self.random.choice(buttons)
                    e = at.extents(b)
                    self.note("quitting: press %r in %r" % (at.name(b), win[2]))
                    self.xdotool("mousemove", e[0] + e[2] // 2, e[1] + e[3] // 2, "click", 1)
                    asked = time.monotonic()
                    continue
                if time.monotonic() - asked > 2:
                    # A dialog of its own (preferences, printing): closed.
                    self.note("quitting: Escape in %r" % win[2])
                    self.key("Escape")
                    asked = time.monotonic()
                    continue
            if time.monotonic() - asked > 3:
                # A question was cancelled or the window did not take the key.
                self.close_menus()
                self.note("quit again (active: %r)" % (win[2] if win is not None else None))
                self.ensure_focus()
                self.key("ctrl+q")
                asked = time.monotonic()

    def checks(self):
        problems = []
        code = self.program.proc.returncode
        if code != 0:
            problems.append("the program ended with status %s" % code)
        problems += self.program.reap_helpers(wait=30)
        problems += ["sanitizer: " + r for r in sanitizer_reports(self.program.logs)]
        problems += ["written outside the run's folder: " + p for p in self.watch.finish(self.real_home)]
        problems += ["left behind: " + os.path.relpath(p, self.world.root) for p in self.world.left_behind()]
        return problems


def main():
    args = parse_args()
    if args.try_outside:
        print("xmonkey: no steps: the escape probe's tries against %s" % args.try_outside, flush=True)
    else:
        print("xmonkey: seed %d, %g s" % (args.seed, args.seconds), flush=True)
    ex = Exercise(args)
    t0 = time.monotonic()
    problems = []
    try:
        problems = ex.run()
    except Failure as e:
        problems = [str(e)]
        ex.shot("failure")
    except at.NotFound as e:
        problems = ["the program's window did not show: %s" % e]
        ex.shot("failure")
    finally:
        if ex.program and ex.program.proc and ex.program.proc.poll() is None:
            ex.program.proc.send_signal(signal.SIGKILL)
            ex.program.proc.wait()
    if problems:
        print("xmonkey: FAILED after %d steps (%.0f s):" % (ex.steps.count, time.monotonic() - t0), flush=True)
        for p in problems:
            print("xmonkey:   " + p)
        print("xmonkey: seed %d, the last steps:" % args.seed)
        for line in ex.steps.kept:
            print("  " + line)
        for log in (ex.program.logs if ex.program else []):
            with open(log, errors="replace") as f:
                tail = f.read()[-4000:]
            if tail.strip():
                print("--- %s (end) ---\n%s" % (os.path.basename(log), tail))
        directed = " --grammar-question --seconds %g" % args.seconds if args.grammar_question else ""
        print("xmonkey: replay with scripts/xmonkey%s --seed %d (screenshots and the run's folder in %s)"
              % (directed, args.seed, ex.out), flush=True)
        return 1
    shutil.rmtree(ex.world.root, ignore_errors=True)
    print("xmonkey: seed %d ran clean: %d steps, %d start(s), %.0f s (screenshots in %s)"
          % (args.seed, ex.steps.count, ex.program.starts, time.monotonic() - t0, ex.out), flush=True)
    for seconds, after in ex.slowest:
        print("xmonkey: an answer took %.1f s, after step %s" % (seconds, after), flush=True)
    for log in ex.program.logs:
        with open(log, errors="replace") as f:
            for line in f:
                if "No answer from the program" in line:
                    print("xmonkey: %s: %s" % (os.path.basename(log), line.strip()), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
