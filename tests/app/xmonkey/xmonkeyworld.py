"""The run's folder of the exercise through real X input, and the checks of
what the program left on disk and in its output (see xmonkey.py)."""
import collections
import ctypes
import os
import random
import re
import select
import shutil
import struct
import subprocess
import threading
import time
import zlib

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
# 50 MiB and more are streamed from the file, not mapped into memory.
LARGE_BYTES = 52428800 + 4096
# The programs a run needs (the session's and those the run starts itself);
# without one of them the run is skipped.  gdb is not among them: without it
# a failure's stacks say so instead.
TOOLS = ("xdotool", "xprop", "xwininfo", "Xvfb", "openbox")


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

    def grammar_question_documents(self):
        """An 8x4 PNG and png.grammar, opened together: the grammar is offered
        to the picture ("Apply opened grammar?")."""
        picture = os.path.join(self.documents, "small.png")
        with open(picture, "wb") as f:
            f.write(small_png(8, 4))
        grammar = os.path.join(self.documents, "png.grammar")
        shutil.copy(os.path.join(SOURCE, "tests/fixtures/grammars/png.grammar"), grammar)
        for p in (picture, grammar):
            os.chmod(p, 0o600)
            self.pool.append(p)
        return [picture, grammar]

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


def small_png(width, height):
    """A grey-scale PNG of width x height with a gradient."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x * 32 + y * 8) & 0xFF for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# ------------------------------------------------------- writes outside it

class WriteWatch:
    """Files the program's processes close after writing, outside the run's
    folder: fanotify on the file systems of /, the run's folder and /tmp,
    which needs root.  Without it the real home's program folders are
    looked at when the run ends.

    The program writes through a mount of its own of the run's folder (its
    confinement); once the process that had it is gone (a second start that
    handed over), an event's file names its path from that mount's top, as
    "/runtime/..." for "<run's folder>/runtime/...".  `roots` are the
    folders so mounted: such a path is taken for the file under one of them
    when it is that very file."""

    FAN_CLOSE_WRITE = 0x08
    FAN_MARK_ADD = 0x01
    FAN_MARK_FILESYSTEM = 0x100
    META = struct.Struct("IBBHQii")

    def __init__(self, allowed, marks, roots=()):
        self.allowed = [os.path.realpath(a) + "/" for a in allowed]
        self.roots = [os.path.realpath(r) for r in roots]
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
                        path = self.under_a_root(fd, os.readlink("/proc/self/fd/%d" % fd))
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

    def under_a_root(self, fd, path):
        """`path`, or the same file under one of the roots when it names one
        from the top of a mount of that root."""
        if any(path.startswith(a) for a in self.allowed):
            return path
        try:
            st = os.fstat(fd)
        except OSError:
            return path
        for root in self.roots:
            candidate = os.path.join(root, path.lstrip("/"))
            try:
                c = os.stat(candidate, follow_symlinks=False)
            except OSError:
                continue
            if (c.st_dev, c.st_ino) == (st.st_dev, st.st_ino):
                return candidate
        return path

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


# ------------------------------------------------- the keyboard's window

# What the window manager says of one window: its title, whether it is the
# program's (_NET_WM_PID), its _NET_WM_WINDOW_TYPE and _NET_WM_STATE names
# without their prefixes ("UTILITY", "DIALOG"; "HIDDEN", "MODAL") and the
# window it is transient for (WM_TRANSIENT_FOR), or None.
XWindow = collections.namedtuple("XWindow", "title ours types states owner")


def owners(window, stacking, windows):
    """The windows `window` is transient for, nearest first: those the window
    manager keeps it above.  The chain stops at an owner that is no managed
    window (the root, or the program's client leader that Qt names for a
    dialog without a parent)."""
    chain = []
    o = windows[window].owner
    while o is not None and o in stacking and o != window and o not in chain:
        chain.append(o)
        o = windows[o].owner
    return chain


def above_the_keyboard(active, stacking, windows):
    """The program's windows that stand in front of the window with the
    keyboard, bottom to top; empty when it is in front of the program's
    others.  `stacking` is _NET_CLIENT_LIST_STACKING, bottom to top;
    `windows` maps a window of it to its XWindow (read when asked for, so
    that only the windows that matter are looked at).

    In front means: nothing of the program above the active window, nor
    above a window it is transient for (the document under a question of
    its own, which must not be under another document either), except
    - what belongs to them: windows transient for one of them (their
      questions, their tool panels) or transient for the whole program (an
      owner that is no managed window: the window manager keeps those above
      every window of the program);
    - tool panels (utility windows), which stay above their own document;
    - minimised windows.
    Another program's windows do not count."""
    if active is None or active not in stacking or not windows[active].ours:
        return []
    chain = [active] + owners(active, stacking, windows)
    # A minimised owner shows nowhere: nothing stands in front of it.
    lowest = min(stacking.index(w) for w in chain if w == active or "HIDDEN" not in windows[w].states)
    found = []
    for w in stacking[lowest + 1:]:
        if w in chain:
            continue
        info = windows[w]
        if not info.ours or "HIDDEN" in info.states or "UTILITY" in info.types:
            continue
        if info.owner is not None and info.owner not in stacking:
            continue
        if any(o in chain for o in owners(w, stacking, windows)):
            continue
        found.append(w)
    return found


def describe_stacking(active, stacking, windows):
    """The stacking for a failure: top first, each window's title
    and id, what it is, and where the keyboard is."""
    lines = []
    for w in reversed(stacking):
        info = windows[w]
        what = []
        if not info.ours:
            what.append("another program's")
        what += sorted(t.lower() for t in info.types - {"NORMAL"})
        what += sorted(s.lower() for s in info.states & {"HIDDEN", "MODAL", "ABOVE"})
        if info.owner is not None:
            o = windows[info.owner].title if info.owner in stacking else "the whole program"
            what.append("transient for %r" % o)
        if w == active:
            what.append("HAS THE KEYBOARD")
        lines.append("%r (0x%x%s)" % (info.title, w, "; " + ", ".join(what) if what else ""))
    return lines


class XWindows(dict):
    """XWindow of each window, read with xprop the first time it is asked
    for; `pid` is the program's."""

    PROPERTIES = ["_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "WM_TRANSIENT_FOR", "_NET_WM_NAME",
                  "WM_NAME"]

    def __init__(self, pid):
        super().__init__()
        self.pid = pid

    def __missing__(self, window):
        self[window] = self.read(window)
        return self[window]

    def read(self, window):
        r = subprocess.run(["xprop", "-notype", "-id", str(window)] + self.PROPERTIES,
                           capture_output=True, text=True, errors="replace", timeout=30)
        values = parse_xprop(r.stdout)
        # A window that went meanwhile: nobody's.
        pid = values.get("_NET_WM_PID", "")
        title = xprop_text(values.get("_NET_WM_NAME") or values.get("WM_NAME") or "")
        owner = window_ids(values.get("WM_TRANSIENT_FOR", ""))
        return XWindow(title, pid.isdigit() and int(pid) == self.pid,
                       atom_names(values.get("_NET_WM_WINDOW_TYPE", ""), "_NET_WM_WINDOW_TYPE_"),
                       atom_names(values.get("_NET_WM_STATE", ""), "_NET_WM_STATE_"),
                       owner[0] if owner and owner[0] else None)


def parse_xprop(text):
    """xprop -notype's lines: "NAME = value" or "NAME: window id # 0x1, 0x2";
    a property not set ("NAME:  not found.") is left out."""
    values = {}
    for line in text.splitlines():
        m = re.match(r"^([A-Z_]+)(?: = |: )(.*)$", line)
        if m and not m.group(2).strip().endswith("not found."):
            values[m.group(1)] = m.group(2)
    return values


def xprop_text(value):
    """A string as xprop shows it: in quotes, with its quotes and
    backslashes escaped."""
    if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
        return re.sub(r"\\(.)", r"\1", value[1:-1])
    return value


def atom_names(value, prefix):
    """"_NET_WM_STATE_HIDDEN, _NET_WM_STATE_MODAL" -> {"HIDDEN", "MODAL"}."""
    return {n.strip()[len(prefix):] for n in value.split(",") if n.strip().startswith(prefix)}


def window_ids(value):
    return [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", value)]


# Windows the manager does not frame that are no popup.
NOT_POPUP_TYPES = {"TOOLTIP", "NOTIFICATION", "DND", "SPLASH"}


def open_popups(pid):
    """The program's popups on the screen (menus, at any depth, and lists
    that drop down) as the X server has them: the windows of the program's
    that the manager does not frame, tips left out.  (The accessibility bus
    names no context menu among the program's windows.)"""
    r = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", ""],
                       capture_output=True, text=True, timeout=30)
    windows = XWindows(pid)
    popups = []
    for w in (int(v) for v in r.stdout.split()):
        info = subprocess.run(["xwininfo", "-id", str(w)], capture_output=True, text=True, errors="replace",
                              timeout=30)
        if "Override Redirect State: yes" in info.stdout and windows[w].ours and \
                not windows[w].types & NOT_POPUP_TYPES:
            popups.append(w)
    return popups


def read_keyboard_window(pid):
    """The window with the keyboard (_NET_ACTIVE_WINDOW, None when none),
    the client windows from the bottom (_NET_CLIENT_LIST_STACKING) and the
    XWindows of the program with `pid` to read them with, as the window
    manager tells them on the root window."""
    r = subprocess.run(["xprop", "-notype", "-root", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING"],
                       capture_output=True, text=True, errors="replace", timeout=30)
    values = parse_xprop(r.stdout)
    active = window_ids(values.get("_NET_ACTIVE_WINDOW", ""))
    return (active[0] if active and active[0] else None, window_ids(values.get("_NET_CLIENT_LIST_STACKING", "")),
            XWindows(pid))
