#!/usr/bin/env python3
"""The checks of the exercise through real X input on files and output made
for them: what counts as left behind, which log lines are a sanitizer's
report, and which writes are outside the run's folder."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xmonkeyworld import World, WriteWatch, sanitizer_reports  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
