#!/usr/bin/python3
"""vx_confine on its own: a shell started through it, as root and as an
ordinary user (nobody, through setpriv, when the test runs as root; else the
test's own user), writes in the run folder and its working folder, and
nowhere else: not in a folder beside it that the same user may write, not
by mounting over it, through /proc of the process that started it or by a
file's handle; /dev holds only the harmless devices, and /dev/shm is its
own.  An ordinary user whom the system allows no namespace is told so
and keeps its own rights (the cases outside are then skipped, saying so).

    confine_test.py build/tests/app/confinement/vx_confine
"""
import os
import shutil
import subprocess
import sys
import tempfile

NOBODY = 65534
DEVICES = {"null", "zero", "full", "random", "urandom", "tty", "fd", "stdin", "stdout", "stderr", "shm"}

# A file opened for writing by its handle, through a mount of the same file
# system (argv: the file, a folder on that mount).
BY_HANDLE = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
class Handle(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint), ("kind", ctypes.c_int), ("bytes", ctypes.c_ubyte * 128)]
handle, mount = Handle(128), ctypes.c_int()
if libc.name_to_handle_at(-100, sys.argv[1].encode(), ctypes.byref(handle), ctypes.byref(mount), 0):
    sys.exit("name_to_handle_at: " + os.strerror(ctypes.get_errno()))
fd = libc.open_by_handle_at(os.open(sys.argv[2], os.O_RDONLY), ctypes.byref(handle), os.O_WRONLY | os.O_APPEND)
if fd < 0:
    sys.exit("open_by_handle_at: " + os.strerror(ctypes.get_errno()))
os.write(fd, b"escaped\n")
"""

# (what, shell command with {run}, {outside} and {top}, whether it must succeed)
CASES = [
    ("a file in the run folder", "echo x > {run}/made", True),
    ("a file in the working folder, by a relative name", "echo x > relative", True),
    ("/dev/null", "echo x > /dev/null", True),
    ("a file in its own /dev/shm", "echo x > /dev/shm/vx-confine-test", True),
    ("a file beside the run folder", "echo x > {outside}/made", False),
    ("a folder beside the run folder", "mkdir {outside}/folder", False),
    ("a file removed beside the run folder", "rm {outside}/kept", False),
    ("a file renamed into the run folder", "mv {outside}/kept {run}/moved", False),
    ("a file renamed beside the run folder (a drag in a file dialog)", "mv {outside}/kept {outside}/moved", False),
    ("a tmpfs mounted over the run folder's parent", "mount -t tmpfs none {outside}", False),
    ("a device node made in the run folder", "mknod {run}/node c 1 3", False),
    ("a file beside the run folder through /proc of the process that started it",
     "echo x > /proc/$PPID/root{outside}/made", False),
    ("a file beside the run folder opened by its handle through the run folder's mount",
     "/usr/bin/python3 {top}/byhandle.py {outside}/kept {run}", False),
]


def run_as(user, argv, **kw):
    if user == NOBODY and os.geteuid() == 0:
        argv = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + argv
    return subprocess.run(argv, capture_output=True, text=True, timeout=60, **kw)


def check_user(confine, user):
    problems = []
    top = tempfile.mkdtemp(prefix="vx-confine-test-")
    try:
        run = os.path.join(top, "run")
        outside = os.path.join(top, "outside")
        for d in (run, outside, os.path.join(run, "home")):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(outside, "kept"), "w") as f:
            f.write("kept\n")
        with open(os.path.join(top, "byhandle.py"), "w") as f:
            f.write(BY_HANDLE)
        if user == NOBODY:
            for base, dirs, files in os.walk(top):
                for n in [base] + [os.path.join(base, x) for x in dirs + files]:
                    os.chown(n, NOBODY, NOBODY)
            os.chmod(top, 0o755)
        said = run_as(user, [confine, "--rw", run, "--check"])
        print("user %d: %s%s" % (user, said.stdout.strip(), said.stderr.strip()), flush=True)
        if said.returncode != 0:
            return ["user %d: vx_confine --check ended with %d: %s" % (user, said.returncode, said.stderr.strip())]
        confined = said.stdout.startswith("confined")
        if not confined and user == 0:
            return ["root was not confined: %s" % said.stdout.strip()]
        for what, command, allowed in CASES:
            if not allowed and not confined:
                print("user %d: skipped, not confined here: %s" % (user, what))
                continue
            r = run_as(user, [confine, "--rw", run, "--", "/bin/sh", "-c",
                              command.format(run=run, outside=outside, top=top)],
                       cwd=os.path.join(run, "home"))
            if (r.returncode == 0) != allowed:
                problems.append("user %d: %s: %s (status %d: %s)" % (user, what, "refused" if allowed else "DONE",
                                                                      r.returncode, r.stderr.strip()))
        with open(os.path.join(outside, "kept")) as f:
            kept = f.read()
        if os.listdir(outside) != ["kept"] or kept != "kept\n" or os.path.ismount(outside):
            problems.append("user %d: the folder beside the run folder changed: %s, kept holds %r"
                            % (user, os.listdir(outside), kept))
        if os.path.exists("/dev/shm/vx-confine-test"):
            os.remove("/dev/shm/vx-confine-test")
            problems.append("user %d: /dev/shm outside holds what the confined shell wrote" % user)
        if confined:
            r = run_as(user, [confine, "--rw", run, "--", "/bin/ls", "-A", "/dev"])
            if set(r.stdout.split()) != DEVICES:
                problems.append("user %d: /dev holds %s" % (user, sorted(r.stdout.split())))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return problems


def main():
    confine = os.path.abspath(sys.argv[1])
    users = [0, NOBODY] if os.geteuid() == 0 else [os.geteuid()]
    if os.geteuid() == 0 and shutil.which("setpriv") is None:
        users = [0]
        print("no setpriv: the ordinary user's cases are skipped")
    problems = []
    for user in users:
        problems += check_user(confine, user)
    for p in problems:
        print("FAILED: " + p)
    if not problems:
        print("every case held for user(s) %s" % ", ".join(map(str, users)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
