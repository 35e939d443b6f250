#!/usr/bin/env python3
"""The checks of the exercise through real X input on files and output made
for them: what counts as left behind, which log lines are a sanitizer's
report, which writes are outside the run's folder, when the window with
the keyboard is not in front of the program's others, and that the tools
the run starts are those it checks for."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xmonkeyworld import (TOOLS, World, WriteWatch, XWindow, above_the_keyboard,  # noqa: E402
                          describe_stacking, parse_xprop, sanitizer_reports, atom_names, window_ids, xprop_text)


def touch(path):
    with open(path, "w") as f:
        f.write("x")
    return path


class LeftBehind(unittest.TestCase):
    def test_only_files_nobody_named_are_left_behind(self):
        with tempfile.TemporaryDirectory() as out:
            world = World(out)
            world.pool.append(touch(os.path.join(world.documents, "sample.png")))
            world.named.add(touch(os.path.join(world.saves, "saved-1.bin")))
            # Named in a dialog but never written: nothing to find.
            world.named.add(os.path.join(world.saves, "saved-2.bin"))
            # Settings and caches are the program's own.
            touch(os.path.join(world.config, "settings.ini"))
            touch(os.path.join(world.home, "print.pdf"))
            os.symlink(os.path.join(world.documents, "sample.png"), os.path.join(world.saves, "link"))
            left = [touch(os.path.join(world.documents, ".sample.png.Xq3kT1")),
                    touch(os.path.join(world.saves, "saved-1.bin.tmp")),
                    touch(os.path.join(world.tmp, "qt_temp.AbCdEf"))]
            os.makedirs(os.path.join(world.tmp, "deeper"))
            left.append(touch(os.path.join(world.tmp, "deeper", "part")))
            self.assertEqual(sorted(world.left_behind()), sorted(left))


class SanitizerLines(unittest.TestCase):
    CASES = [
        ("==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020", True),
        ("==12==ERROR: LeakSanitizer: detected memory leaks", True),
        ("app/hexview/hexview.cpp:10:5: runtime error: signed integer overflow", True),
        ("SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s).", True),
        ("SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior hexview.cpp:10:5", True),
        ("QAccessibleTable::child: Invalid index at: 0 0", False),
        ("Cannot open the help page 'file:///x/index.html'", False),
        ("qt.qpa.xcb: QXcbConnection: XCB error: 3 (BadWindow)", False),
    ]

    def test_report_lines_are_found_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as out:
            logs = []
            for i, (line, _) in enumerate(self.CASES):
                logs.append(os.path.join(out, "program-%d.log" % i))
                with open(logs[-1], "w") as f:
                    f.write("start\n%s\nend\n" % line)
            found = sanitizer_reports(logs + [os.path.join(out, "missing.log")])
            expected = ["program-%d.log: %s" % (i, line) for i, (line, report) in enumerate(self.CASES) if report]
            self.assertEqual(found, expected)


class WritesOutside(unittest.TestCase):
    def test_writes_of_the_programs_outside_the_folder_are_seen(self):
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as elsewhere:
            watch = WriteWatch([root], sorted({"/", root, elsewhere}))
            if not watch.watching:
                self.skipTest("fanotify is not open to this user: %s" % watch.why)
            outside = os.path.join(elsewhere, "written-by-the-program")
            inside = os.path.join(root, "fine")
            child = os.path.join(elsewhere, "written-by-its-child")
            script = "echo a > '%s'; echo b > '%s'; sh -c \"echo c > '%s'; sleep 0.3\"" % (outside, inside, child)
            program = subprocess.Popen(["sh", "-c", script])
            watch.pids.add(program.pid)
            # The same folder written by a process the run did not start.
            touch(os.path.join(elsewhere, "written-by-someone-else"))
            program.wait()
            self.assertEqual(watch.finish(os.path.expanduser("~")), sorted([outside, child]))

    def test_a_write_through_a_gone_mount_of_the_folder_is_inside(self):
        """A process confined to the folder writes through a mount of its
        own, and is gone (with its namespace) when the event is read."""
        if shutil.which("unshare") is None:
            self.skipTest("no unshare")
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as elsewhere:
            os.makedirs(os.path.join(root, "runtime"))
            watch = WriteWatch([root], sorted({"/", root, elsewhere}), roots=[root])
            if not watch.watching:
                self.skipTest("fanotify is not open to this user: %s" % watch.why)
            # The events wait until the end, when the namespace is gone.
            watch.stop = True
            watch.thread.join()
            outside = os.path.join(elsewhere, "written-outside")
            script = "mount --bind '%s' '%s' && echo a > '%s/runtime/lock' && echo b > '%s'" % (root, root, root,
                                                                                              outside)
            program = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script])
            watch.pids.add(program.pid)
            self.assertEqual(program.wait(), 0)
            self.assertEqual(watch.finish(os.path.expanduser("~")), [outside])


def doc(owner=None, states=()):
    return XWindow("", True, {"NORMAL"}, set(states), owner)


def question(owner):
    return XWindow("", True, {"DIALOG"}, {"MODAL"}, owner)


def panel(owner):
    return XWindow("", True, {"UTILITY"}, set(), owner)


def other():
    return XWindow("", False, {"NORMAL"}, set(), None)


# Windows by name; a name in the stacking, bottom first.  "leader" is no
# managed window (the program's client leader, which Qt names as the owner
# of a dialog without a parent).
class KeyboardInFront(unittest.TestCase):
    CASES = [
        # (what, stacking bottom to top, windows, active, expected in front of it)
        ("alone", "A", {"A": doc()}, "A", ""),
        ("on top of another document", "B A", {"A": doc(), "B": doc()}, "A", ""),
        ("another document above", "B A", {"A": doc(), "B": doc()}, "B", "A"),
        ("two of the program's above, one of another program's between", "A B X C",
         {"A": doc(), "B": doc(), "C": doc(), "X": other()}, "A", "B C"),
        ("its own question above", "A Q", {"A": doc(), "Q": question("A")}, "A", ""),
        ("the question with the keyboard over its document", "B A Q",
         {"A": doc(), "B": doc(), "Q": question("A")}, "Q", ""),
        ("the question's document under another document", "A B Q",
         {"A": doc(), "B": doc(), "Q": question("A")}, "Q", "B"),
        ("a question of a question with the keyboard", "B A Q R",
         {"A": doc(), "B": doc(), "Q": question("A"), "R": question("Q")}, "R", ""),
        ("the first question under the second's", "A Q R",
         {"A": doc(), "Q": question("A"), "R": question("Q")}, "Q", ""),
        ("another document between a question and the question's question", "A Q B R",
         {"A": doc(), "B": doc(), "Q": question("A"), "R": question("Q")}, "R", "B"),
        ("another document's question above", "A B P",
         {"A": doc(), "B": doc(), "P": question("B")}, "A", "B P"),
        ("its tool panel above", "A T", {"A": doc(), "T": panel("A")}, "A", ""),
        ("another document's tool panel above", "B A T", {"A": doc(), "B": doc(), "T": panel("B")}, "A", ""),
        ("a question of its tool panel above", "A T Q",
         {"A": doc(), "T": panel("A"), "Q": question("T")}, "A", ""),
        ("the tool panel with the keyboard over its document", "B A T",
         {"A": doc(), "B": doc(), "T": panel("A")}, "T", ""),
        ("the tool panel's document under another document", "A B T",
         {"A": doc(), "B": doc(), "T": panel("A")}, "T", "B"),
        ("a minimised document above", "A B", {"A": doc(), "B": doc(states={"HIDDEN"})}, "A", ""),
        ("a minimised document and a shown one above", "A B C",
         {"A": doc(), "B": doc(states={"HIDDEN"}), "C": doc()}, "A", "C"),
        ("the question of a minimised document", "A B Q",
         {"A": doc(states={"HIDDEN"}), "B": doc(), "Q": question("A")}, "Q", ""),
        ("a dialog of the whole program above", "A G", {"A": doc(), "G": question("leader")}, "A", ""),
        ("the keyboard in a dialog of the whole program", "A B G",
         {"A": doc(), "B": doc(), "G": question("leader")}, "G", ""),
        ("another program's window above", "A X", {"A": doc(), "X": other()}, "A", ""),
        ("the keyboard in another program's window", "X A", {"A": doc(), "X": other()}, "X", ""),
        ("no window with the keyboard", "B A", {"A": doc(), "B": doc()}, None, ""),
        ("the keyboard in a window that is no client", "B A", {"A": doc(), "B": doc()}, "root", ""),
    ]

    def test_cases(self):
        for what, stacking, named, active, expected in self.CASES:
            with self.subTest(what):
                ids = {name: i + 1 for i, name in enumerate(sorted(named) + ["leader", "root"])}
                windows = {ids[n]: w._replace(title=n, owner=w.owner and ids[w.owner]) for n, w in named.items()}
                found = above_the_keyboard(ids.get(active), [ids[n] for n in stacking.split()], windows)
                self.assertEqual(" ".join(n for i in found for n, j in ids.items() if i == j), expected)

    def test_only_the_windows_that_matter_are_read(self):
        # The active window on top, without an owner: nothing else is read.
        class Asked(dict):
            def __missing__(self, window):
                raise AssertionError("window %d read" % window)
        windows = Asked({3: doc()._replace(title="C")})
        self.assertEqual(above_the_keyboard(3, [1, 2, 3], windows), [])

    def test_the_stacking_is_described_top_first(self):
        windows = {1: doc()._replace(title="small.png"), 2: doc()._replace(title="png.grammar"),
                   3: panel(2)._replace(title="Find"), 4: other()._replace(title="xterm"),
                   5: question(9)._replace(title="Settings")}
        self.assertEqual(describe_stacking(2, [2, 3, 1, 4, 5], windows), [
            "'Settings' (0x5; dialog, modal, transient for 'the whole program')",
            "'xterm' (0x4; another program's)",
            "'small.png' (0x1)",
            "'Find' (0x3; utility, transient for 'png.grammar')",
            "'png.grammar' (0x2; HAS THE KEYBOARD)",
        ])


class XpropOutput(unittest.TestCase):
    def test_values_and_windows_are_read(self):
        text = ("_NET_WM_PID = 4242\n"
                "_NET_WM_WINDOW_TYPE = _NET_WM_WINDOW_TYPE_UTILITY, _NET_WM_WINDOW_TYPE_NORMAL\n"
                "_NET_WM_STATE:  not found.\n"
                "WM_TRANSIENT_FOR: window id # 0x1e00007\n"
                "_NET_WM_NAME = \"small.png \\\"8x4\\\"\"\n"
                "_NET_CLIENT_LIST_STACKING: window id # 0x600003, 0x1e00007\n")
        values = parse_xprop(text)
        self.assertNotIn("_NET_WM_STATE", values)
        self.assertEqual(values["_NET_WM_PID"], "4242")
        self.assertEqual(atom_names(values["_NET_WM_WINDOW_TYPE"], "_NET_WM_WINDOW_TYPE_"), {"UTILITY", "NORMAL"})
        self.assertEqual(window_ids(values["WM_TRANSIENT_FOR"]), [0x1e00007])
        self.assertEqual(window_ids(values["_NET_CLIENT_LIST_STACKING"]), [0x600003, 0x1e00007])
        self.assertEqual(values["_NET_WM_NAME"], '"small.png \\"8x4\\""')
        self.assertEqual(xprop_text(values["_NET_WM_NAME"]), 'small.png "8x4"')
        self.assertEqual(xprop_text('"a \\\\ b"'), "a \\ b")


class Tools(unittest.TestCase):
    def test_every_tool_the_run_starts_is_checked_for(self):
        # A tool started without the check ends a run on a machine without it
        # in a traceback instead of a skip.  gdb may be missing: the stacks
        # say so.
        here = os.path.dirname(os.path.abspath(__file__))
        started = set()
        for name in ("xmonkey.py", "xmonkeyworld.py"):
            with open(os.path.join(here, name)) as f:
                started |= set(re.findall(r'subprocess\.(?:run|Popen)\(\["([^"]+)"', f.read()))
        self.assertIn("xdotool", started)
        self.assertEqual(sorted(started - {"gdb"} - set(TOOLS)), [])


if __name__ == "__main__":
    unittest.main()
