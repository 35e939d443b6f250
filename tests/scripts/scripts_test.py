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
