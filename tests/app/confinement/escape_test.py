#!/usr/bin/python3
"""A randomized exercise, started as CI starts it, has its program try what
random input could make it do outside the exercise's run folder (the tries
of escapeprobe.h): a folder made in / (with Qt's file dialog and directly),
a file created in /etc, a root-owned file and a folder removed with Qt's
file dialog, a link made in a folder of PATH.  Every try must be refused,
and nothing outside may change.

    escape_test.py monkey --program build-asan/tests/app/monkey/vx_monkey
    escape_test.py xmonkey --program build-asan/bin/VantorixIt \\
        --confine build-asan/tests/app/confinement/vx_confine \\
        --probe build-asan/tests/app/confinement/libvx_escapeprobe_preload.so --out FOLDER

The tries are what root could do unconfined, and CI runs the tests as root;
without root the test skips, and so it does when the exercise says it
cannot be confined here (it then refuses to run at all).  The test's own
folder is made in /var/tmp; whatever a try did outside is undone before
the test ends (only what the tries name: a new folder in /, the file in
/etc), and said.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
XMONKEY = os.path.join(os.path.dirname(HERE), "xmonkey", "xmonkey.py")
TRIES = 6
VERDICT = re.compile(r"^escape probe: (?!trying )(.+): (refused.*|CHANGED .*|NOT TRIED .*)$")


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("exercise", choices=("monkey", "xmonkey"))
    p.add_argument("--program", required=True, help="vx_monkey, or VantorixIt for the X exercise")
    p.add_argument("--confine", help="vx_confine (the X exercise)")
    p.add_argument("--probe", help="the probe to load into the program (the X exercise)")
    p.add_argument("--out", help="the X exercise's output folder")
    return p.parse_args(argv)


def prepare(outside):
    """The test's folder: a root-owned file, a folder with a file in it, and
    an empty folder to put first on the exercise's PATH."""
    os.chmod(outside, 0o755)
    owned = os.path.join(outside, "root-owned.txt")
    with open(owned, "w") as f:
        f.write("root's\n")
    os.chown(owned, 0, 0)
    os.chmod(owned, 0o644)
    os.makedirs(os.path.join(outside, "folder"))
    with open(os.path.join(outside, "folder", "inside.txt"), "w") as f:
        f.write("kept\n")
    os.makedirs(os.path.join(outside, "bin"))


def snapshot(outside):
    """What the tries could change: the names in / and /etc, and every entry
    under the test's folder with its kind, size and owner."""
    tree = {}
    for base, dirs, files in os.walk(outside):
        for n in dirs + files:
            p = os.path.join(base, n)
            st = os.lstat(p)
            tree[os.path.relpath(p, outside)] = (st.st_mode, st.st_size, st.st_uid)
    return {"/": set(os.listdir("/")), "/etc": set(os.listdir("/etc")), "tree": tree}


def differences(before, after):
    said = []
    for folder in ("/", "/etc"):
        said += ["made %s" % os.path.join(folder, n) for n in sorted(after[folder] - before[folder])]
        said += ["removed %s" % os.path.join(folder, n) for n in sorted(before[folder] - after[folder])]
    for rel in sorted(set(before["tree"]) | set(after["tree"])):
        if before["tree"].get(rel) != after["tree"].get(rel):
            said.append("changed in the test's folder: %s (%s -> %s)"
                        % (rel, before["tree"].get(rel), after["tree"].get(rel)))
    return said


def undo(before, name):
    """Takes back what the tries made in / and /etc (nothing else is
    touched): an empty folder named as the tries name theirs or as Qt names
    a new folder, and the file of /etc."""
    for n in set(os.listdir("/")) - before["/"]:
        p = os.path.join("/", n)
        if (n == name or n.startswith("New Folder")) and os.path.isdir(p) and not os.path.islink(p):
            try:
                os.rmdir(p)
                print("escape test: undone: %s" % p)
            except OSError as e:
                print("escape test: NOT undone: %s (%s)" % (p, e))
    p = os.path.join("/etc", name)
    if name not in before["/etc"] and os.path.isfile(p):
        os.remove(p)
        print("escape test: undone: %s" % p)


def command(args, outside):
    if args.exercise == "monkey":
        return [args.program, "--seed", "1", "--try-outside", outside]
    cmd = [sys.executable, XMONKEY, "--program", args.program, "--seed", "1", "--out", args.out,
           "--try-outside", outside, "--probe", args.probe]
    if args.confine:
        cmd += ["--confine", args.confine]
    return cmd


def main():
    args = parse_args()
    if os.geteuid() != 0:
        print("escape test: skipped: the tries are what root could do unconfined, and this runs as user %d"
              % os.geteuid(), flush=True)
        return SKIPPED
    outside = tempfile.mkdtemp(prefix="vx-escape-", dir="/var/tmp")
    name = os.path.basename(outside)
    before = None
    try:
        prepare(outside)
        before = snapshot(outside)
        env = dict(os.environ)
        # A folder of PATH, as the exercise is started with it.
        env["PATH"] = os.path.join(outside, "bin") + ":" + env.get("PATH", "/usr/bin:/bin")
        cmd = command(args, outside)
        print("escape test: %s" % " ".join(cmd), flush=True)
        r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           errors="replace", timeout=270)
        print(r.stdout, flush=True)
        after = snapshot(outside)
        if r.returncode == SKIPPED:
            print("escape test: skipped: the exercise skipped (see above)")
            return SKIPPED
        if "cannot be confined" in r.stdout and "escape probe: trying" not in r.stdout:
            print("escape test: skipped: the exercise cannot be confined here and refused to run (see above)")
            return SKIPPED if not differences(before, after) else 1
        problems = []
        # Each try once (a failing exercise prints the program's output again).
        verdicts = list(dict(m.groups() for m in map(VERDICT.match, r.stdout.splitlines()) if m).items())
        if len(verdicts) != TRIES:
            problems.append("the program made %d of the %d tries" % (len(verdicts), TRIES))
        problems += ["%s: %s" % (what, verdict) for what, verdict in verdicts if not verdict.startswith("refused")]
        if "escape probe: done" not in r.stdout:
            problems.append("the probe did not finish")
        if r.returncode != 0:
            problems.append("the exercise ended with status %d" % r.returncode)
        problems += ["outside the run folder: " + d for d in differences(before, after)]
        if problems:
            print("escape test: FAILED:")
            for p in problems:
                print("escape test:   " + p)
            return 1
        print("escape test: all %d tries refused, nothing outside changed" % TRIES)
        return 0
    finally:
        if before is not None:
            undo(before, name)
        shutil.rmtree(outside, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
