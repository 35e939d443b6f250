"""The run's folder of the exercise through real X input, and the checks of
what the program left on disk and in its output (see xmonkey.py)."""
import ctypes
import os
import random
import re
import select
import shutil
import struct
import threading
import time

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
# 50 MiB and more are streamed from the file, not mapped into memory.
LARGE_BYTES = 52428800 + 4096


# ------------------------------------------------------------------ the world

class World:
    """The run's folder: the program's home, settings, data, cache, runtime
    and temporary folders, the documents it opens, where saves go, and a PATH
    of its own (the desktop's URL opener replaced by one that only notes)."""

    def __init__(self, out):
        self.root = os.path.join(out, "work")
        shutil.rmtree(self.root, ignore_errors=True)
        self.home = self.sub("home")
        self.config = self.sub("home/.config")
        self.data = self.sub("home/.local/share")
        self.cache = self.sub("home/.cache")
        self.runtime = self.sub("runtime")
        os.chmod(self.runtime, 0o700)
        self.tmp = self.sub("tmp")
        self.documents = self.sub("documents")
        self.saves = self.sub("saves")
        self.bin = self.sub("bin")
        self.pool = []
        self.named = set()   # paths the file dialogs were answered with
        self.urls = os.path.join(self.root, "opened-urls.txt")

    def sub(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def make_documents(self):
        for rel, name in (("samples/png.png", "sample.png"), ("grammars/png.grammar", "edited.grammar"),
                          ("scripted/records-lua.grammar", "records-lua.grammar"),
                          ("scripted/records-python.grammar", "records-python.grammar"),
                          ("scripted/two-records.txt", "two-records.txt")):
            to = os.path.join(self.documents, name)
            shutil.copy(os.path.join(SOURCE, "tests/fixtures", rel), to)
            os.chmod(to, 0o600)
            self.pool.append(to)
        # The sample maps with its grammar from the grammar folder, as an
        # installed grammar would.
        grammars = os.path.join(self.data, "VantorixIt", "Grammars")
        os.makedirs(grammars, exist_ok=True)
        shutil.copy(os.path.join(SOURCE, "tests/fixtures/grammars/png.grammar"), grammars)
        empty = os.path.join(self.documents, "empty.bin")
        open(empty, "wb").close()
        large = os.path.join(self.documents, "large.bin")
        with open(large, "wb") as f:
            f.write(random.Random(60).randbytes(LARGE_BYTES))
        self.pool += [empty, large]
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\nexit 0\n" % self.urls)
        os.chmod(opener, 0o755)

    def environment(self):
        env = dict(os.environ)
        for k in ("EMAIL", "BROWSER", "AT_SPI_BUS_ADDRESS", "OLDPWD", "PWD"):
            env.pop(k, None)
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   XDG_CACHE_HOME=self.cache, XDG_RUNTIME_DIR=self.runtime, TMPDIR=self.tmp,
                   PATH=self.bin, QT_QPA_PLATFORM="xcb")
        return env

    def documents_now(self):
        files = list(self.pool)
        files += [os.path.join(self.saves, n) for n in sorted(os.listdir(self.saves))
                  if os.path.isfile(os.path.join(self.saves, n))]
        return files

    def left_behind(self):
        """Files in the documents, saves and temporary folders that neither
        were there at the start nor were named in a file dialog."""
        known = set(self.pool) | self.named
        found = []
        for folder in (self.documents, self.saves, self.tmp):
            for base, _dirs, files in os.walk(folder):
                for n in files:
                    p = os.path.join(base, n)
                    if p not in known and os.path.isfile(p) and not os.path.islink(p):
                        found.append(p)
        return found


# ------------------------------------------------------- writes outside it

class WriteWatch:
    """Files the program's processes close after writing, outside the run's
    folder: fanotify on the file systems of /, the run's folder and /tmp,
    which needs root.  Without it the real home's program folders are
    looked at when the run ends."""

    FAN_CLOSE_WRITE = 0x08
    FAN_MARK_ADD = 0x01
    FAN_MARK_FILESYSTEM = 0x100
    META = struct.Struct("IBBHQii")

    def __init__(self, allowed, marks):
        self.allowed = [os.path.realpath(a) + "/" for a in allowed]
        self.pids = set()
        self.outside = []
        self.early = []  # (pids, path) written by a child before it was known
        self.fd = -1
        self.why = ""
        self.stop = False
        self.thread = None
        self.started = time.time()
        libc = ctypes.CDLL(None, use_errno=True)
        fd = libc.fanotify_init(0x1 | 0x2, os.O_RDONLY | os.O_LARGEFILE)  # CLOEXEC | NONBLOCK
        if fd < 0:
            self.why = os.strerror(ctypes.get_errno())
            return
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                       ctypes.c_char_p]
        for m in marks:
            if libc.fanotify_mark(fd, self.FAN_MARK_ADD | self.FAN_MARK_FILESYSTEM, self.FAN_CLOSE_WRITE,
                                  -100, m.encode()) != 0:
                self.why = os.strerror(ctypes.get_errno())
                os.close(fd)
                return
        self.fd = fd
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    @property
    def watching(self):
        return self.fd >= 0

    @staticmethod
    def parent(pid):
        """The pid's parent, or 0 when it is gone."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            return 0

    def line(self, pid):
        """The pid and its parents, up to eight."""
        line = []
        while pid > 1 and len(line) < 8:
            line.append(pid)
            pid = self.parent(pid)
        return line

    def ours(self, pid):
        """The pid is a program started by the run, or a child of one."""
        return any(p in self.pids for p in self.line(pid))

    def run(self):
        poll = select.poll()
        poll.register(self.fd, select.POLLIN)
        while not self.stop:
            if poll.poll(200):
                self.read_events()

    def read_events(self):
        """Takes the events that wait; each one's file is closed."""
        while True:
            try:
                buf = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            at_ = 0
            while at_ + self.META.size <= len(buf):
                length, _ver, _res, _mlen, _mask, fd, pid = self.META.unpack_from(buf, at_)
                at_ += max(length, self.META.size)
                if fd < 0:
                    continue
                try:
                    # A program this process has just started may write
                    # before the run has added its pid: kept aside, and
                    # counted at the end if the pid was added by then.
                    line = self.line(pid)
                    ours = any(p in self.pids for p in line)
                    if ours or os.getpid() in line:
                        path = os.readlink("/proc/self/fd/%d" % fd)
                        if not any(path.startswith(a) for a in self.allowed) and \
                                not path.startswith(("/dev/", "/proc/")):
                            if ours:
                                self.outside.append(path)
                            else:
                                self.early.append((line, path))
                except OSError:
                    pass
                finally:
                    os.close(fd)

    def finish(self, real_home):
        self.stop = True
        if self.thread:
            self.thread.join(2)
        if self.fd >= 0:
            self.read_events()
            os.close(self.fd)
            self.fd = -1
            self.outside += [path for line, path in self.early if any(p in self.pids for p in line)]
            return sorted(set(self.outside))
        found = []
        for rel in (".config/VantorixIt", ".local/share/VantorixIt", ".cache/VantorixIt", ".local/bin/vantorix"):
            p = os.path.join(real_home, rel)
            if os.path.lexists(p) and os.path.getmtime(p) >= self.started:
                found.append(p)
        return found


# ------------------------------------------------------------ its output

SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")


def sanitizer_reports(logs):
    """The lines of the logs that are a sanitizer's report."""
    found = []
    for log in logs:
        try:
            with open(log, errors="replace") as f:
                for line in f:
                    if SANITIZER.search(line):
                        found.append("%s: %s" % (os.path.basename(log), line.strip()))
        except OSError:
            pass
    return found
