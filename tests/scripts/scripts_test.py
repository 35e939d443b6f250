#!/usr/bin/env python3
"""The set-up scripts run in a copy of scripts/ with stand-ins for the
package manager, cmake and ctest on PATH, which record how they were called.

Usage: scripts_test.py SOURCE_DIR [unittest arguments]
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = None


def write_tool(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


class ScriptsCase(unittest.TestCase):
    """A checkout of the scripts alone, and a folder of stand-in tools."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vx-scripts-")
        self.root = os.path.join(self.tmp.name, "checkout")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.root, "scripts"))
        self.bin = os.path.join(self.tmp.name, "bin")
        os.mkdir(self.bin)
        self.log = os.path.join(self.tmp.name, "calls.log")
        # Every package reads as missing; the locale is there; sudo just runs.
        write_tool(self.bin, "dpkg-query", "exit 1\n")
        write_tool(self.bin, "locale", "echo de_DE.utf8\n")
        write_tool(self.bin, "sudo", 'exec "$@"\n')
        write_tool(self.bin, "apt-get", 'echo "apt-get $*" >> "%s"\n' % self.log)

    def tearDown(self):
        self.tmp.cleanup()

    def run_script(self, name, *args, env=None, timeout=120):
        full = dict(os.environ)
        full["PATH"] = self.bin + os.pathsep + full["PATH"]
        full.update(env or {})
        return subprocess.run(["bash", os.path.join(self.root, "scripts", name), *args],
                              cwd=self.root, env=full, capture_output=True, text=True,
                              timeout=timeout)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()


class InstallDepsLock(ScriptsCase):
    """Another package manager holding the lock is waited for."""

    def apt_get_locked(self, times):
        # Fails as apt-get does while another package manager holds the
        # lock, `times` times in all, then works.
        count = os.path.join(self.tmp.name, "count")
        write_tool(self.bin, "apt-get", """
echo "apt-get $*" >> "{log}"
n=$(cat "{count}" 2>/dev/null || echo 0)
if [ "$n" -lt {times} ]; then
  echo $((n + 1)) > "{count}"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
""".format(log=self.log, count=count, times=times))

    def test_cases(self):
        # (lock held for how many calls, wait allowed, exit code, apt-get
        #  calls, what standard error must say)
        cases = [
            ("free", 0, None, 0, ["apt-get update -qq", "apt-get install"], None),
            ("held once", 1, None, 0, ["apt-get update -qq", "apt-get update -qq", "apt-get install"],
             "waiting for it (up to 10 minutes)"),
            ("held through the wait", 1000, "1", 100, None, "still held"),
        ]
        for name, held, wait, code, calls, said in cases:
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                count = os.path.join(self.tmp.name, "count")
                if os.path.exists(count):
                    os.remove(count)
                self.apt_get_locked(held)
                env = {"VX_APT_LOCK_WAIT": wait} if wait else {}
                r = self.run_script("install-deps", env=env)
                self.assertEqual(r.returncode, code, r.stderr)
                if calls is not None:
                    got = self.calls()
                    self.assertEqual(len(got), len(calls), got)
                    for want, line in zip(calls, got):
                        self.assertTrue(line.startswith(want), (want, line))
                if said:
                    self.assertIn(said, r.stderr)
                if code != 0:
                    # The package manager's own reason is shown too.
                    self.assertIn("Could not get lock", r.stderr)


class RunBuildsLauncher(ScriptsCase):
    """scripts/run builds the launcher the README goes on to describe."""

    def test_builds_program_and_launcher(self):
        write_tool(self.bin, "cmake", 'echo "cmake $*" >> "%s"\n' % self.log)
        program = os.path.join(self.root, "build", "bin")
        os.makedirs(program)
        write_tool(program, "VantorixIt", 'echo "VantorixIt $*" >> "%s"\n' % self.log)
        r = self.run_script("run", "file.bin", env={"QT_QPA_PLATFORM": "offscreen"})
        self.assertEqual(r.returncode, 0, r.stderr)
        builds = [c.split() for c in self.calls() if c.startswith("cmake --build")]
        self.assertEqual(len(builds), 1, self.calls())
        targets = [builds[0][i + 1] for i, a in enumerate(builds[0]) if a == "--target"]
        self.assertEqual(sorted(targets), ["VantorixIt", "vantorix"])
        self.assertEqual(self.calls()[-1], "VantorixIt file.bin")


def ninja_output(total, fail_at=None, error_lines=0):
    """What a build through ninja prints with NINJA_STATUS="[%f/%t] ": a
    status line per finished step; a failed step adds its "FAILED:" block
    (the compiler's long message) and the build ends after the steps
    still running."""
    # A build whose build files are out of date first regenerates them,
    # then counts again with the new total.
    lines = ["[0/2] Re-checking globbed directories...", "[1/2] Re-running CMake...",
             "-- Configuring done", "-- Build files have been written to: build",
             "[1/1] Re-checking globbed directories..."]
    end = total if fail_at is None else min(total, fail_at + 2)
    for n in range(1, end + 1):
        lines.append("[%d/%d] Building CXX object obj/unit%d.cpp.o" % (n, total, n))
        if n == fail_at:
            lines.append("FAILED: obj/broken.cpp.o")
            lines.append("/usr/bin/c++ -c broken.cpp -o obj/broken.cpp.o")
            lines.append("broken.cpp:1:1: error: first line of the error")
            lines += ["  note: detail %d of the error" % i for i in range(error_lines)]
            lines.append("broken.cpp:9:9: error: last line of the error")
    if fail_at is not None:
        lines.append("ninja: build stopped: subcommand failed.")
    return "\n".join(lines) + "\n"


class Progress(ScriptsCase):
    """A long step (installing, configuring, building) shows how far it is
    in a few lines and, when it fails, its errors in full."""

    def fake(self, text, code):
        out = os.path.join(self.tmp.name, "output.txt")
        with open(out, "w") as f:
            f.write(text)
        return write_tool(self.bin, "fakestep", 'cat "%s"\nexit %d\n' % (out, code))

    def progress(self, *args, terminal="0"):
        # Bytes: text mode would read a carriage return as a new line.
        r = subprocess.run(["bash", os.path.join(self.root, "scripts", "progress"), *args],
                           cwd=self.root, env=dict(os.environ, VX_PROGRESS_TERMINAL=terminal),
                           capture_output=True, timeout=120)
        return subprocess.CompletedProcess(r.args, r.returncode, r.stdout.decode(), r.stderr.decode())

    def test_build_progress_and_errors(self):
        log = os.path.join(self.tmp.name, "step.log")
        # (case, steps, failing step, lines of its error, terminal)
        cases = [
            ("a build on a log", 626, None, 0, "0"),
            ("a short build", 7, None, 0, "0"),
            ("a failing build", 626, 300, 400, "0"),
            ("a build on a terminal", 626, None, 0, "1"),
            ("a failing build on a terminal", 50, 20, 5, "1"),
        ]
        for name, total, fail_at, error_lines, terminal in cases:
            with self.subTest(name):
                text = ninja_output(total, fail_at, error_lines)
                tool = self.fake(text, 1 if fail_at else 0)
                r = self.progress(log, "building", tool, terminal=terminal)
                self.assertEqual(r.returncode, 1 if fail_at else 0, r.stderr)
                # The whole output is in the log.
                with open(log) as f:
                    self.assertEqual(f.read(), text)
                last = fail_at or total
                if terminal == "1":
                    # One line, rewritten in place.
                    self.assertEqual(r.stdout.count("\n"), 1, r.stdout)
                    self.assertTrue(r.stdout.endswith("\n"))
                    self.assertGreater(r.stdout.count("\r"), 3)
                    shown = [t.replace("\x1b[K", "") for t in r.stdout.strip("\n").split("\r") if t]
                else:
                    self.assertNotIn("\r", r.stdout)
                    shown = r.stdout.splitlines()
                    # Short however long the build: a line per 5 % at most.
                    self.assertLessEqual(len(shown), 21, shown)
                self.assertGreaterEqual(len(shown), min(total, 5), shown)
                self.assertEqual(shown[0], "building 1/%d (%d%%)" % (total, 100 // total))
                self.assertTrue(shown[-1].startswith("building %d/%d " % (last, total))
                                or fail_at is not None, shown)
                if not fail_at:
                    self.assertEqual(shown[-1], "building %d/%d (100%%)" % (total, total))
                    self.assertEqual(r.stderr, "")
                    continue
                # The failed step's error, every line of it, and no status
                # line of the steps that worked.
                error = text[text.index("FAILED:"):text.index("[%d/" % (fail_at + 1))]
                self.assertIn(error, r.stderr)
                self.assertIn("ninja: build stopped: subcommand failed.", r.stderr)
                self.assertNotIn("Building CXX object", r.stderr)
                self.assertIn(log, r.stderr)

    def test_package_manager_progress(self):
        log = os.path.join(self.tmp.name, "apt.log")
        status = ["dlstatus:%d:%.4f:Retrieving file %d of 40" % (i, i * 2.5, i) for i in range(1, 41)]
        status += ["pmstatus:libfoo%d:amd64:%.4f:Installing libfoo%d (amd64)" % (i, i * 0.5, i)
                   for i in range(1, 201)]
        chatter = ["Setting up libfoo%d:amd64 (1.0) ..." % i for i in range(1, 201)]
        text = "\n".join(status[:40] + [x for pair in zip(status[40:], chatter) for x in pair]) + "\n"
        tool = self.fake(text, 0)
        r = subprocess.run("%s | bash %s --filter %s installing" % (tool, os.path.join(self.root, "scripts", "progress"), log),
                           shell=True, capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, VX_PROGRESS_TERMINAL="0"))
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = r.stdout.splitlines()
        self.assertIn("installing: downloading 100%", shown)
        self.assertIn("installing 50%", shown)
        self.assertEqual(shown[-1], "installing 100%")
        self.assertLessEqual(len(shown), 42, shown)
        self.assertFalse(any("Setting up" in line for line in shown), shown)
        with open(log) as f:
            self.assertEqual(f.read(), text)

    def test_configure_error_in_full(self):
        log = os.path.join(self.tmp.name, "configure.log")
        lines = ["-- The C compiler identification is GNU 12.2.0"] * 150
        error = ["CMake Error at CMakeLists.txt:12 (find_package):",
                 "  Could not find a package configuration file provided by \"Qt6\""]
        error += ["  searched path %d" % i for i in range(120)]
        error += ["-- Configuring incomplete, errors occurred!"]
        tool = self.fake("\n".join(lines + error) + "\n", 1)
        r = self.progress(log, "configuring", tool)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertIn("\n".join(error), r.stderr)
        self.assertNotIn("compiler identification", r.stderr)


class RunSaysWhatItDoes(ScriptsCase):
    """scripts/run tells what it is doing while it installs and builds,
    and of a failed build its errors."""

    def test_cases(self):
        program = os.path.join(self.root, "build", "bin")
        os.makedirs(program)
        write_tool(program, "VantorixIt", 'echo "VantorixIt $*" >> "%s"\n' % self.log)
        out = os.path.join(self.tmp.name, "ninja.txt")
        write_tool(self.bin, "cmake", """
echo "cmake $*" >> "{log}"
if [ "$1" = --build ]; then
  cat "{out}"
  grep -q '^FAILED' "{out}" && exit 1
fi
exit 0
""".format(log=self.log, out=out))
        # (case, build output, exit code)
        for name, fail_at in (("builds", None), ("build fails", 90)):
            with self.subTest(name):
                with open(out, "w") as f:
                    f.write(ninja_output(120, fail_at, 150))
                r = self.run_script("run", env={"QT_QPA_PLATFORM": "offscreen"})
                said = r.stdout.splitlines()
                # Every package reads as missing here: they are named.
                self.assertTrue(any(line.startswith("Installing ") and "qt6-base-dev" in line for line in said),
                                said)
                self.assertIn("Configuring the build (build/)", said)
                self.assertTrue(any(line.startswith("Building VantorixIt") for line in said), said)
                self.assertIn("building 1/120 (0%)", said)
                self.assertLessEqual(len([s for s in said if s.startswith("building ")]), 21, said)
                if fail_at is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn("building 120/120 (100%)", said)
                    self.assertEqual(said[-1], "Starting VantorixIt")
                    continue
                self.assertEqual(r.returncode, 1)
                self.assertNotIn("building 120/120 (100%)", said)
                self.assertIn("broken.cpp:1:1: error: first line of the error", r.stderr)
                self.assertIn("note: detail 0 of the error", r.stderr)
                self.assertIn("broken.cpp:9:9: error: last line of the error", r.stderr)
                self.assertIn("scripts/run: build failed", r.stderr)
                self.assertNotIn("Starting VantorixIt", said)


class TestJobs(ScriptsCase):
    """VX_JOBS caps the test phase as it caps the compile jobs; without it
    the compile uses every core and the tests run two to a core."""

    def test_cases(self):
        write_tool(self.bin, "cmake", 'echo "cmake $*" >> "%s"\n' % self.log)
        write_tool(self.bin, "ctest", 'echo "ctest $*" >> "%s"\n' % self.log)
        os.makedirs(os.path.join(self.root, "build"))
        nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
        for jobs, want, want_tests in (("2", "2", "2"), ("1", "1", "1"), (None, nproc, str(2 * int(nproc)))):
            with self.subTest(jobs=jobs):
                if os.path.exists(self.log):
                    os.remove(self.log)
                env = {"VX_JOBS": jobs} if jobs else {}
                if not jobs:
                    env["VX_JOBS"] = ""
                r = self.run_script("test", env=env)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                lines = self.calls()
                build = [c.split() for c in lines if c.startswith("cmake --build")]
                ctest = [c.split() for c in lines if c.startswith("ctest")]
                self.assertEqual(len(build), 1, lines)
                self.assertEqual(len(ctest), 1, lines)
                self.assertEqual(build[0][build[0].index("-j") + 1], want)
                self.assertEqual(ctest[0][ctest[0].index("-j") + 1], want_tests)


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
