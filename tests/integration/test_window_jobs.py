#!/usr/bin/env python3
"""The print server with its window under a real X server (Xvfb), driven by real mouse
clicks (xdotool), against real LPD clients (rlpr, rlpq) on port 515.

Every case runs as root in a private network namespace of its own: rlpr and rlpq
connect only to port 515, and the X server's socket stays inside the namespace too.
The window is placed at a fixed spot of the screen (the placement settings), and there
is no window manager, so a control lies at a fixed offset from its window's corner.

With LPD_SCREENSHOT_DIR set, the screenshots taken along the way are copied there.
"""
import os
import re
import shutil
import subprocess
import time

import lpdharness
from xdisplay import WindowServer, XvfbDisplay
from lpdharness import (BUILTIN_PRINTER, LPD_PORT, RawClient, Server, case, check, check_equal,
                        need_tool, rlpq, run, run_cases, wait_for, write_config)


WINDOW_W, WINDOW_H = 820, 420
# Offsets from the main window's corner (menu bar, tool bar, list heading, first row).
STOP_ALL_BUTTON = (25, 34)
PAUSE_START_BUTTON = (57, 34)
FIRST_ROW = (50, 78)
CONTEXT_ENTRIES = ["Delete Job", "Pause queue", "Restart queue", "Properties...",
                   "View data file...", "View control file..."]


class Display(XvfbDisplay):
    """The private display, with the clicks and pop-up menus of the queue-control walk."""

    def __init__(self, ctx):
        super().__init__(ctx, "1024x768x24")
        self.shots = []

    def xdotool(self, *args, timeout=10):
        return run(["xdotool"] + [str(a) for a in args], timeout=timeout, check_rc=0,
                   env=self.env()).out

    def window(self, title, timeout=10):
        """(x, y, w, h) of the top-level window with this exact title."""
        def find():
            p = run(["xdotool", "search", "--name", "^%s$" % re.escape(title)], timeout=10,
                    env=self.env())
            ids = p.out.split()
            return ids[-1] if p.returncode == 0 and ids else None
        wid = wait_for(find, timeout, "window %r" % title)
        out = self.xdotool("getwindowgeometry", wid)
        x, y = map(int, re.search(r"Position: (\d+),(\d+)", out).groups())
        w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
        return x, y, w, h

    def gone(self, title, timeout=10):
        wait_for(lambda: run(["xdotool", "search", "--name", "^%s$" % re.escape(title)],
                             timeout=10, env=self.env()).returncode != 0,
                 timeout, "window %r to close" % title)

    def popups(self):
        """(x, y, w, h) of the program's visible pop-up menus: its windows that have no
        title but the program's name."""
        p = run(["xdotool", "search", "--onlyvisible", "--class", "lpd"], timeout=10,
                env=self.env())
        found = []
        for wid in p.out.split() if p.returncode == 0 else []:
            name = run(["xdotool", "getwindowname", wid], timeout=10, env=self.env()).out
            if name.strip() != "lpd":
                continue
            out = run(["xdotool", "getwindowgeometry", wid], timeout=10, env=self.env()).out
            pos = re.search(r"Position: (\d+),(\d+)", out)
            size = re.search(r"Geometry: (\d+)x(\d+)", out)
            if pos and size:
                found.append(tuple(map(int, pos.groups() + size.groups())))
        return found

    def choose(self, x, y, entries, entry):
        """Right-clicks at (x, y) and clicks the entry of the context menu that opens."""
        self.click(x, y, button=3)
        mx, my, mw, mh = wait_for(lambda: (self.popups() or [None])[0], 10, "the context menu")
        item_h = mh // len(entries)
        self.click(mx + mw // 3, my + item_h * entries.index(entry) + item_h // 2)
        wait_for(lambda: not self.popups(), 10, "the context menu to close")

    def click(self, x, y, button=1):
        # (mousemove --sync would wait forever when the pointer is there already)
        self.xdotool("mousemove", x, y, "sleep", "0.1", "click", button)
        time.sleep(0.3)  # the program handles the click

    def screenshot(self, name):
        if not shutil.which("import"):
            return
        path = self.ctx.path(name + ".png")
        run(["import", "-window", "root", path], timeout=20, check_rc=0, env=self.env())
        self.shots.append(path)
        out = os.environ.get("LPD_SCREENSHOT_DIR")
        if out:
            os.makedirs(out, exist_ok=True)
            shutil.copy(path, out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_status(srv, queue, content, timeout=10):
    """Waits until the queue's status file holds exactly these bytes."""
    path = os.path.join(srv.queue_dir(queue), "status")
    wait_for(lambda: read(path) == content, timeout, "%s's status file to read %r"
             % (queue, content))


def rlpr(ctx, name, body, queue="lp"):
    path = ctx.write(name, body)
    run(["rlpr", "-H", "127.0.0.1", "-P", queue, "-U", "joe", path], timeout=30, check_rc=0,
        cwd=ctx.tmp)


def queue_state(queue="lp"):
    """A raw short queue-state request: the server's whole answer."""
    c = RawClient(LPD_PORT, timeout=5)
    c.send(b"\x03" + queue.encode() + b"\n")
    out = c.read_all()
    c.close()
    return out.decode("latin-1")


def outputs(srv):
    folder = srv.settings["output_dir"]
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def control_files(srv, queue="lp"):
    return [n for n in os.listdir(srv.queue_dir(queue)) if n.startswith("cfA")]


@case(timeout=120, netns=True)
def pause_hold_start_print_inspect_delete(ctx):
    """Pause lp in Printer Queue Control; an rlpr job is held and listed; Restart queue
    from the job's menu prints it (a PDF of the built-in printer); Stop All holds the next
    job, whose Properties and data file are shown, and Delete Job removes it."""
    for tool in ("/usr/bin/rlpr", "/usr/bin/rlpq"):
        need_tool(tool)
    display = Display(ctx)
    viewer_record = ctx.path("viewer.txt")
    viewer = ctx.write("viewer.sh", ("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n"
                                     % viewer_record).encode())
    os.chmod(viewer, 0o755)
    srv = WindowServer(ctx, display, queues=("lp", "lp2"), settings={
        "output_dir": ctx.path("out"), "editor": viewer,
        "flags": "0", "showCmd": "1", "x1": "0", "y1": "0",
        "x2": str(WINDOW_W), "y2": str(WINDOW_H)})
    write_config(srv, "lp", P=BUILTIN_PRINTER, R=0)
    write_config(srv, "lp2", P=BUILTIN_PRINTER, R=0)
    srv.start()
    wx, wy, _, _ = display.window("Online - Varnix LPD", timeout=20)

    # File "&Pause Printing..." through the tool bar; select lp, Pause Queue, Close.
    display.click(wx + PAUSE_START_BUTTON[0], wy + PAUSE_START_BUTTON[1])
    dx, dy, dw, dh = display.window("Printer Queue Control")
    display.click(dx + 40, dy + 38)  # the first entry: "lp" (sorted before "lp2")
    display.click(dx + dw - 55, dy + 21)  # Pause Queue
    wait_status(srv, "lp", b"1Printer is paused")
    display.screenshot("queue_control")
    check_equal(read(os.path.join(srv.queue_dir("lp2"), "status")), b"0Printer is ready",
                "lp2's status file")
    display.click(dx + dw - 55, dy + dh - 23)  # Close
    display.gone("Printer Queue Control")

    # A job from a real client is held and listed.
    rlpr(ctx, "held.txt", b"held while paused\n")
    wait_for(lambda: control_files(srv), 10, "the job's control file")
    time.sleep(3)  # more than one tick of the two-second start check
    check_equal(outputs(srv), [], "output of a paused queue")
    listing = rlpq()
    check(listing.startswith("Printer is paused\n"), "rlpq head: %r" % listing)
    check(re.search(r"^joe\t\d+\t\S*held\.txt$", listing, re.M), "rlpq lists the job: %r" % listing)
    raw = queue_state()
    check(raw.startswith("Printer is paused\n") and "held.txt" in raw, "queue state: %r" % raw)
    display.screenshot("paused_row")

    # Restart queue from the job's context menu: the job prints at once.
    rx, ry = wx + FIRST_ROW[0], wy + FIRST_ROW[1]
    display.click(rx, ry, button=3)
    wait_for(display.popups, 10, "the context menu")
    display.screenshot("context_menu")
    display.xdotool("key", "Escape")
    wait_for(lambda: not display.popups(), 10, "the context menu to close")
    display.choose(rx, ry, CONTEXT_ENTRIES, "Restart queue")
    wait_status(srv, "lp", b"0Printer is ready")
    pdfs = wait_for(lambda: [n for n in outputs(srv) if n.endswith(".pdf")], 20, "the PDF")
    check(read(os.path.join(srv.settings["output_dir"], pdfs[0])).startswith(b"%PDF"),
          "a PDF document")
    wait_for(lambda: not control_files(srv), 15, "the printed job to be cleaned up")

    # Stop All holds the next job; inspect it, view its data file, delete it.
    display.click(wx + STOP_ALL_BUTTON[0], wy + STOP_ALL_BUTTON[1])
    for q in ("lp", "lp2"):
        wait_status(srv, q, b"1Printer is paused")
    rlpr(ctx, "second.txt", b"to be deleted\n")
    cf = wait_for(lambda: control_files(srv), 10, "the second job's control file")[0]
    df = "dfA" + cf[3:]
    wait_for(lambda: "second.txt" in queue_state(), 10, "the second job listed")
    time.sleep(1)  # its row is in the list

    display.choose(rx, ry, CONTEXT_ENTRIES, "Properties...")
    ix, iy, iw, ih = display.window("Job informations")
    display.screenshot("job_informations")
    display.click(ix + iw - 50, iy + ih - 22)  # OK
    display.gone("Job informations")

    display.choose(rx, ry, CONTEXT_ENTRIES, "View data file...")
    wait_for(lambda: os.path.exists(viewer_record), 10, "the viewer")
    check_equal(read(viewer_record).decode(), os.path.join(srv.queue_dir("lp"), df) + "\n",
                "the viewer's argument")

    display.choose(rx, ry, CONTEXT_ENTRIES, "Delete Job")
    wait_for(lambda: not control_files(srv), 5, "the deleted job's control file to go")
    check(not os.path.exists(os.path.join(srv.queue_dir("lp"), df)), "the data file is deleted")
    listing = rlpq()
    check("second.txt" not in listing, "rlpq after the delete: %r" % listing)
    display.screenshot("after_delete")
    check_equal(len([n for n in outputs(srv) if n.endswith(".pdf")]), 1, "PDFs printed")
    srv.stop()


if __name__ == "__main__":
    run_cases()
