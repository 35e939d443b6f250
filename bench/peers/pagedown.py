#!/usr/bin/python3
"""Page Down through a 1 GiB file, side by side with Okteta and GHex.

Each program is started on the same file in an X server of its own (Xvfb,
no window manager, a private D-Bus session bus, a throwaway home), its
window is brought to the same size and given the keyboard, its bytes are
drawn in the same font and size (Monospace 10), and once its screen has
stayed the same for a while, 200 Page Down keys are sent through XTEST, all
at once, by this script (--sender xdotool: by an xdotool process as before,
whose start, 30 to 100 ms and as varied, then counts in every program's
time and pulls every ratio towards 1).  The time is from the first key to
the settled screen: the window's pixels are read over and over (XGetImage
over the script's own connection, a few ms a capture), and the screen has
settled at the first capture from which on it only shows the final picture
(a blinking cursor gives that picture two forms).  Two runs of each program, alternated (A B C, then C B A), and this
program's ratio against each peer (mean of its runs against the peer's;
goal at most 0.8).  <run>-shots.txt in the output folder holds each
capture's time and picture number.

Bytes per line: this program and GHex fill the window's width (27 bytes a
line at this size and font); Okteta keeps its default of 16 however wide
its view is, so it draws about two thirds of the bytes per screen.

Not part of CI.  Needs: xvfb, x11-apps (xwd), x11-utils, xdotool,
imagemagick (convert, for the PNG of each run's last screen), dbus, and the
peers from Debian: apt-get install -y okteta ghex.

    bench/peers/pagedown.py [--program build/bin/VantorixIt] [--runs 2]
        [--keys 200] [--file PATH] [--out build/peers] [--only NAME ...]
        [--sender xtest|xdotool]

Run the whole of it on cores of its own that nothing else uses (programs,
X servers and captures share them alike), e.g. `taskset -c 0,1`: with other
work on its cores the runs vary by more than the ratios it measures.
"""

import argparse
import ctypes
import ctypes.util
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SIZE = 1 << 30
WINDOW = (1000, 700)
FONT = ("Monospace", 10)


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def make_file(path):
    """1 GiB, sparse, with a line of text every 4 KiB so that screens differ."""
    if os.path.exists(path) and os.path.getsize(path) == SIZE:
        return
    line = b"The quick brown fox jumps over the lazy dog 0123456789"
    with open(path, "wb") as f:
        f.truncate(SIZE)
        fd = f.fileno()
        for at in range(0, SIZE - len(line), 4096):
            os.pwrite(fd, line, at)


class Display:
    """An Xvfb of its own, on the display number it picks itself."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def env_for(display, home):
    env = dict(os.environ)
    for var in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(var, None)
    env.update({
        "DISPLAY": display,
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "TMPDIR": os.path.join(home, "tmp"),
        "QT_QPA_PLATFORM": "xcb",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
    })
    for d in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
        os.makedirs(env[d], mode=0o700, exist_ok=True)
    return env


def run(env, *argv):
    return subprocess.run(argv, env=env, capture_output=True, text=True)


def windows_of(env, pid):
    """Visible windows of the process, largest first."""
    out = run(env, "xdotool", "search", "--onlyvisible", "--pid", str(pid)).stdout.split()
    sized = []
    for win in out:
        geo = run(env, "xdotool", "getwindowgeometry", "--shell", win).stdout
        vals = dict(l.split("=", 1) for l in geo.split() if "=" in l)
        sized.append((int(vals.get("WIDTH", 0)) * int(vals.get("HEIGHT", 0)), win))
    return [w for _, w in sorted(sized, reverse=True)]


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to what a hash of the pixels needs.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int)]


class Grabber:
    """Reads a window's pixels over one connection of its own (XGetImage).

    A capture costs a few milliseconds and no process start, so every
    program's settled screen is judged at the same fine grain (an xwd
    process per capture made it 60 to 120 ms, as much as a whole run of the
    faster programs)."""

    def __init__(self, display):
        # Each image is a few MB: from the heap, kept when freed, or every
        # capture maps fresh pages and faults them in (tens of ms).
        libc = ctypes.CDLL(None)
        libc.mallopt(-3, 1 << 28)  # M_MMAP_THRESHOLD
        libc.mallopt(-1, 1 << 29)  # M_TRIM_THRESHOLD
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XSetErrorHandler.restype = ctypes.c_void_p
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(self._handler)  # a window that went away is not fatal
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit(f"cannot open display {display}")

    def hash(self, win):
        self.x.XSync(self.dpy, 0)
        img = self.x.XGetImage(self.dpy, int(win), 0, 0, WINDOW[0], WINDOW[1], 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        im = img.contents
        digest = hashlib.sha1(ctypes.string_at(im.data, im.bytes_per_line * im.height)).hexdigest()
        self.x.XFree(ctypes.c_void_p(im.data))
        self.x.XFree(img)
        return digest

    def send_keys(self, keysym, count):
        """`count` presses and releases of the key through XTEST, all at once:
        no process start before the first (xdotool's takes 30 to 100 ms and
        varies by as much); returns the time the first was sent."""
        if not hasattr(self, "xtst"):
            self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
            self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
            self.x.XFlush.argtypes = [ctypes.c_void_p]
        code = self.x.XKeysymToKeycode(self.dpy, keysym)
        t0 = time.monotonic()
        for _ in range(count):
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XFlush(self.dpy)
        return t0

    def close(self):
        self.x.XCloseDisplay(self.dpy)




def shots_until_quiet(grabber, win, quiet, limit, t0):
    """Captures the window until no picture it has not shown before has come
    for `quiet` seconds (at most `limit`); returns [(time, hash)]."""
    shots = []
    seen = set()
    last_new = time.monotonic()
    while True:
        a = time.monotonic()
        h = grabber.hash(win)
        b = time.monotonic()
        shots.append(((a + b) / 2 - t0, h))
        if h not in seen:
            seen.add(h)
            last_new = b
        if b - last_new >= quiet or b - t0 >= limit:
            return shots


def settled_at(shots, quiet):
    """The time of the first capture from which on only the final pictures
    (those of the last `quiet` seconds) are shown."""
    end = shots[-1][0]
    final = {h for t, h in shots if t >= end - quiet + 0.2}
    at = shots[-1][0]
    for t, h in reversed(shots):
        if h not in final:
            break
        at = t
    return at


def save_png(env, win, path):
    subprocess.run(["sh", "-c", 'xwd -silent -id "$0" | convert xwd:- "$1"', win, path], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def same_font(name, env):
    """Every program draws its bytes in the same font and size: Monospace
    (fontconfig's, the same face for all), 10 points.  This program's
    default is the system's fixed font at 10 points; the peers' defaults
    differ (GHex 12, Okteta the desktop's fixed font), which changes how
    many bytes a screen shows and so the work per key."""
    config = env["XDG_CONFIG_HOME"]
    if name == "okteta":
        with open(os.path.join(config, "kdeglobals"), "w") as f:
            f.write(f"[General]\nfixed={FONT[0]},{FONT[1]},-1,5,400,0,0,0,0,0,0,0,0,0,0,1\n")
    elif name == "ghex":
        os.makedirs(os.path.join(config, "glib-2.0", "settings"), exist_ok=True)
        with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
            f.write(f"[org/gnome/GHex]\nfont='{FONT[0]} {FONT[1]}'\n")
        env["GSETTINGS_BACKEND"] = "keyfile"


def one_run(name, argv, extra_env, keys, out_dir, tag, sender):
    """Seconds from the first key to the settled screen; None with a reason."""
    display = Display()
    home = tempfile.mkdtemp(prefix="vx-peer-")
    env = env_for(display.name, home)
    env.update(extra_env)
    if name == "ghex":
        # No blinking cursor where the toolkit lets one say so.
        os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "gtk-4.0"), exist_ok=True)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "gtk-4.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-cursor-blink = false\n")
    same_font(name, env)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--print-address=1", "--nofork", "--nopidfile"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    errlog = open(os.path.join(out_dir, f"{tag}.log"), "w")
    app = subprocess.Popen(argv, env=env, stdout=errlog, stderr=errlog, start_new_session=True)
    grabber = Grabber(display.name)
    try:
        win = None
        deadline = time.monotonic() + 120
        while win is None and time.monotonic() < deadline:
            if app.poll() is not None:
                return None, f"ended with status {app.returncode} before showing a window (see {tag}.log)"
            found = windows_of(env, app.pid)
            win = found[0] if found else None
            if win is None:
                time.sleep(0.2)
        if win is None:
            return None, "no window within 120 s"
        run(env, "xdotool", "windowmove", win, "0", "0")
        run(env, "xdotool", "windowsize", win, str(WINDOW[0]), str(WINDOW[1]))
        # Loaded and idle: the same pictures for 3 s.
        shots_until_quiet(grabber, win, 3.0, 300, time.monotonic())
        run(env, "xdotool", "windowfocus", "--sync", win)
        shots_until_quiet(grabber, win, 2.0, 60, time.monotonic())
        before = grabber.hash(win)
        save_png(env, win, os.path.join(out_dir, f"{tag}-before.png"))
        if sender == "xtest":
            t0 = grabber.send_keys(0xFF56, keys)  # XK_Page_Down
        else:
            t0 = time.monotonic()
            subprocess.Popen(["xdotool", "key", "--delay", "0"] + ["Page_Down"] * keys, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shots = shots_until_quiet(grabber, win, 2.0, 600, t0)
        seconds = settled_at(shots, 2.0)
        # Each capture's time and picture (numbered in order of first showing),
        # to see how a run settled.
        names = {}
        with open(os.path.join(out_dir, f"{tag}-shots.txt"), "w") as f:
            for t, h in shots:
                f.write(f"{t:.4f} {names.setdefault(h, len(names))}\n")
        save_png(env, win, os.path.join(out_dir, f"{tag}-after.png"))
        if shots[-1][1] == before:
            return None, "the screen did not move (the keys went nowhere)"
        return seconds, f"{len(shots)} captures"
    finally:
        os.killpg(app.pid, signal.SIGTERM)
        try:
            app.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait()
        errlog.close()
        grabber.close()
        bus.terminate()
        bus.wait()
        display.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=os.path.join(root, "build/bin/VantorixIt"))
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--keys", type=int, default=200)
    ap.add_argument("--file", default=None, help="the 1 GiB file (made when missing; default: in --out)")
    ap.add_argument("--out", default=os.path.join(root, "build/peers"))
    ap.add_argument("--only", nargs="*", default=None, help="vantorix okteta ghex")
    ap.add_argument("--sender", choices=("xdotool", "xtest"), default="xtest",
                    help="who sends the keys: an xdotool process (its start counts in every program's time), "
                         "or this script through XTEST, all 200 at once")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    path = args.file or os.path.join(args.out, "pagedown-1GiB.bin")
    log(f"file: {path}")
    make_file(path)
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL)  # into the page cache, for every program alike

    programs = [
        ("vantorix", [args.program, path], {}),
        ("okteta", ["okteta", path], {}),
        ("ghex", ["ghex", path], {}),
    ]
    programs = [p for p in programs if args.only is None or p[0] in args.only]
    results = {name: [] for name, _, _ in programs}
    notes = {name: [] for name, _, _ in programs}
    for r in range(args.runs):
        order = programs if r % 2 == 0 else list(reversed(programs))
        for name, argv, extra in order:
            if shutil.which(argv[0]) is None and not os.access(argv[0], os.X_OK):
                notes[name].append(f"{argv[0]} is not installed")
                continue
            seconds, note = one_run(name, argv, extra, args.keys, args.out, f"{name}-{r + 1}", args.sender)
            log(f"{name} run {r + 1}: {seconds if seconds is not None else '-'} s ({note})")
            notes[name].append(note)
            if seconds is not None:
                results[name].append(seconds)

    print(f"Page Down x{args.keys} through 1 GiB ({args.sender}), seconds to the settled screen")
    for name, _, _ in programs:
        runs = results[name]
        shown = ", ".join(f"{s:.3f}" for s in runs) or "-"
        mean = f"{sum(runs) / len(runs):.3f}" if runs else "-"
        print(f"  {name:9} runs {shown:20} mean {mean}   ({'; '.join(dict.fromkeys(notes[name]))})")
    ours = results.get("vantorix") or []
    for peer in ("okteta", "ghex"):
        theirs = results.get(peer) or []
        if ours and theirs:
            ratio = (sum(ours) / len(ours)) / (sum(theirs) / len(theirs))
            print(f"  ratio vantorix/{peer}: {ratio:.2f} (goal at most 0.8)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
