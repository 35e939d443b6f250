"""Runs a check of the program from outside in a private desktop session.

The session tools (Xvfb, a private D-Bus and accessibility bus, a window
manager, the bus client at.py) live in shared/tools/gui beside the checkout
or where VX_GUI_TOOLS points.  A check script calls enter_session() first:
outside a session it runs the script again inside a fresh one and exits
with its status; inside one it returns, and the script imports at.
"""
import os
import subprocess
import sys

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SKIPPED = 77


def find_gui_tools():
    """The session and bus tools: $VX_GUI_TOOLS, else shared/tools/gui in
    the nearest folder above the source tree that has one."""
    env = os.environ.get("VX_GUI_TOOLS")
    if env:
        return env
    d = SOURCE
    while True:
        cand = os.path.join(d, "shared", "tools", "gui")
        if os.path.isfile(os.path.join(cand, "at.py")):
            return cand
        parent = os.path.dirname(d)
        if parent == d:
            return None
        d = parent


def in_session():
    return bool(os.environ.get("GUI_SESSION_TOKEN"))


def enter_session(script, argv, timeout, tag, size="1600x1000x24"):
    """Outside a session: runs `script argv` in a fresh one (openbox, a
    throwaway home, a private TMPDIR) and exits with its status; a checkout
    without the tools counts as skipped (CTest's SKIP_RETURN_CODE), saying
    so in one line.  Inside a session: returns the tools' folder."""
    tools = find_gui_tools()
    if in_session():
        return tools
    if tools is None:
        print("%s: skipped: no shared/tools/gui above %s (set VX_GUI_TOOLS)" % (tag, SOURCE), flush=True)
        sys.exit(SKIPPED)
    cmd = ["bash", os.path.join(tools, "session.sh"), "-q", "--wm", "openbox", "--size", size,
           "--home", "tmp", "--private-tmp", "--timeout", str(timeout), "--",
           "/usr/bin/python3", os.path.abspath(script)] + list(argv)
    env = dict(os.environ)
    env["VX_GUI_TOOLS"] = tools
    for k in ("QT_QPA_PLATFORM", "AT_SPI_BUS_ADDRESS"):
        env.pop(k, None)
    r = subprocess.run(cmd, env=env)
    if r.returncode == 124:
        print("%s: the session ran out of time (%d s)" % (tag, timeout), flush=True)
    sys.exit(r.returncode)
