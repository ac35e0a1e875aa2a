#!/usr/bin/env python3
"""The window as keyboard and screen-reader users meet it, on a private X server (Xvfb)
with a private session bus and accessibility bus (AT-SPI, the bus Orca reads), driven
by real key presses (xdotool):

  - shift_f10_menu_on_the_bus: Shift+F10 on a selected job row opens the job's menu at
    the row; while it is open the accessibility bus lists it under the program, named,
    with its six entries; its mnemonic "o" shows the job's "Job informations".
  - define_printer_while_cupsd_is_stopped: with the private cupsd stopped (SIGSTOP, as a
    hung cupsd), Printer Queue Setup > Setup... opens "Define printer", which takes a key
    and closes at once; Test Page returns at once as well, and once cupsd goes on, the
    test page reaches the CUPS queue.

Skipped when Xvfb, xdotool, dbus-daemon, the AT-SPI bus launcher or gdbus is missing;
the second case also without root or cupsd.
"""
import os
import re
import shutil
import signal
import subprocess
import time

from xdisplay import WindowServer, XvfbDisplay
from lpdharness import (Failure, RawClient, Skip, case, check, check_equal, control_file,
                        run, run_cases, wait_for, write_config)

HERE = os.path.dirname(os.path.abspath(__file__))
DBUS_DAEMON = "/usr/bin/dbus-daemon"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
GDBUS = "/usr/bin/gdbus"
WINDOW_W, WINDOW_H = 820, 420
FIRST_ROW = (50, 78)  # from the main window's corner: the first row's document name
CONTEXT_ENTRIES = ["Delete Job", "Pause queue", "Restart queue", "Properties...",
                   "View data file...", "View control file..."]


class AccessibilityBus:
    """A private session bus with the AT-SPI bus launcher on it: programs started with
    env() register their accessible objects there, as on a desktop with a screen reader."""

    def __init__(self, ctx):
        for tool in (DBUS_DAEMON, BUS_LAUNCHER, GDBUS):
            if not os.access(tool, os.X_OK):
                raise Skip("%s is missing (scripts/install-deps.sh)" % tool)
        self.procs = []
        ctx.cleanups.append(self.stop)
        daemon = subprocess.Popen([DBUS_DAEMON, "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(daemon)
        self.session = daemon.stdout.readline().strip()
        check(self.session.startswith("unix:"), "the session bus: %r" % self.session)
        launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"],
                                    env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.session),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(launcher)

        def address():
            p = run([GDBUS, "call", "--address", self.session, "--dest", "org.a11y.Bus",
                     "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                    timeout=10)
            m = re.search(r"\('([^']+)',\)", p.out) if p.returncode == 0 else None
            return m.group(1) if m else None
        self.address = wait_for(address, 15, "the accessibility bus")

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.session, "QT_ACCESSIBILITY": "1",
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def call(self, dest, path, method, *args):
        p = run([GDBUS, "call", "--address", self.address, "--dest", dest, "--object-path", path,
                 "--method", method] + list(args), timeout=10)
        if p.returncode != 0:
            raise Failure("gdbus %s on %s %s: %s" % (method, dest, path, p.err.strip()))
        return p.out

    def children(self, node):
        out = self.call(node[0], node[1], "org.a11y.atspi.Accessible.GetChildren")
        # GVariant text names the type of an array's first element only.
        return re.findall(r"\('([^']+)', (?:objectpath )?'([^']+)'\)", out)

    def name(self, node):
        out = self.call(node[0], node[1], "org.freedesktop.DBus.Properties.Get",
                        "org.a11y.atspi.Accessible", "Name")
        m = re.search(r"<'(.*)'>", out, re.S)
        return m.group(1) if m else ""

    def role(self, node):
        out = self.call(node[0], node[1], "org.a11y.atspi.Accessible.GetRoleName")
        m = re.search(r"\('(.*)',\)", out)
        return m.group(1) if m else ""

    def application(self, name):
        """The node of the program registered under `name`, or None."""
        root = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        for node in self.children(root):
            if self.name(node) == name:
                return node
        return None

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.procs = []


class Display(XvfbDisplay):
    """The private display; programs on it also reach the accessibility bus, if any."""

    def __init__(self, ctx, bus=None):
        super().__init__(ctx, "1024x768x24")
        self.bus = bus

    def env(self):
        env = super().env()
        if self.bus:
            env.update(self.bus.env())
        return env

    def xdotool(self, *args, timeout=10):
        return run(["xdotool"] + [str(a) for a in args], timeout=timeout, env=self.env())

    def window(self, title, timeout=15):
        """(id, x, y) of the visible window titled `title`."""
        def find():
            p = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(title))
            ids = p.out.split() if p.returncode == 0 else []
            return ids[-1] if ids else None
        wid = wait_for(find, timeout, "the window %r" % title, step=0.1)
        out = self.xdotool("getwindowgeometry", wid).out
        x, y = map(int, re.search(r"Position: (\d+),(\d+)", out).groups())
        return wid, x, y

    def gone(self, title, timeout=5):
        wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name",
                                      "^%s$" % re.escape(title)).returncode != 0,
                 timeout, "the window %r to close" % title, step=0.1)

    def keys(self, wid, *keys):
        """Real key presses into a window (there is no window manager to give it the focus)."""
        self.xdotool("windowfocus", "--sync", wid)
        time.sleep(0.3)  # Qt takes the focus first
        self.xdotool("key", "--delay", "60", *keys)

    def popups(self):
        """(x, y) of the program's visible pop-up menus: its windows titled as the program."""
        p = self.xdotool("search", "--onlyvisible", "--class", "lpd")
        found = []
        for wid in p.out.split() if p.returncode == 0 else []:
            if self.xdotool("getwindowname", wid).out.strip() != "lpd":
                continue
            pos = re.search(r"Position: (\d+),(\d+)", self.xdotool("getwindowgeometry", wid).out)
            if pos:
                found.append(tuple(map(int, pos.groups())))
        return found


def send_job(port, queue, jobno, data):
    df = "dfA%03dclient" % jobno
    cf = "cfA%03dclient" % jobno
    c = RawClient(port)
    check_equal(c.command(b"\x02" + queue.encode() + b"\n"), b"\x00", "receive-job ack")
    check_equal(c.send_file(2, cf, control_file("client", "joe", jobno, [df])), (b"\x00", b"\x00"),
                "control file acks")
    check_equal(c.send_file(3, df, data), (b"\x00", b"\x00"), "data file acks")
    c.close()


def placed(settings=None):
    """Settings that put the main window at the screen's corner, at a known size."""
    s = {"flags": "0", "showCmd": "1", "x1": "0", "y1": "0", "x2": str(WINDOW_W),
         "y2": str(WINDOW_H)}
    s.update(settings or {})
    return s


@case(timeout=120)
def shift_f10_menu_on_the_bus(ctx):
    bus = AccessibilityBus(ctx)
    display = Display(ctx, bus)
    srv = WindowServer(ctx, display, port=ctx.port(), settings=placed())
    srv.make_queue("lp", status="1Printer is paused")  # the job stays listed
    srv.start()
    main, wx, wy = display.window("Online - Varnix LPD", timeout=20)
    send_job(srv.port, "lp", 5, b"held for the menu\n")
    wait_for(lambda: [n for n in os.listdir(srv.queue_dir("lp")) if n.startswith("cfA")], 10,
             "the job's control file")
    time.sleep(1)  # the list shows the row

    # Select the row with the mouse, move the pointer away, and press Shift+F10.
    display.xdotool("mousemove", wx + FIRST_ROW[0], wy + FIRST_ROW[1], "click", "1")
    display.xdotool("mousemove", wx + WINDOW_W - 20, wy + WINDOW_H - 40)
    display.keys(main, "shift+F10")
    mx, my = wait_for(lambda: (display.popups() or [None])[0], 5, "the job menu")
    row_y = wy + FIRST_ROW[1]
    check(abs(my - row_y) <= 12 and wx <= mx <= wx + WINDOW_W,
          "the menu opens at the row (menu at %d,%d; row at y %d)" % (mx, my, row_y))

    # While it is open the accessibility bus lists it under the program.
    app = wait_for(lambda: bus.application("lpd"), 10, "the program on the accessibility bus")
    menus = wait_for(lambda: [n for n in bus.children(app) if bus.role(n) == "popup menu"], 5,
                     "a pop-up menu under the program (its children: %r)"
                     % [(bus.role(n), bus.name(n)) for n in bus.children(app)])
    check_equal([bus.name(n) for n in menus], ["Job"], "pop-up menus on the bus")
    check_equal([bus.name(n) for n in bus.children(menus[0])], CONTEXT_ENTRIES,
                "the job menu's entries on the bus")

    # Its entries take their mnemonics: "o" is Properties...
    display.xdotool("key", "o")
    info, _, _ = display.window("Job informations", timeout=10)
    display.keys(info, "Escape")
    display.gone("Job informations")
    wait_for(lambda: not [n for n in bus.children(app) if bus.role(n) == "popup menu"], 5,
             "the closed menu to leave the bus")
    srv.stop()


class StoppedCups:
    """A private cupsd (tests/support/cupsd_private.sh) with one raw queue that appends
    its jobs to a file; stop() and resume() send it SIGSTOP and SIGCONT."""

    def __init__(self, ctx):
        if os.geteuid() != 0:
            raise Skip("cupsd needs root")
        if not shutil.which("cupsd") and not os.path.exists("/usr/sbin/cupsd"):
            raise Skip("cupsd is not installed")
        self.dir = ctx.path("cups")
        self.script = os.path.join(HERE, "..", "support", "cupsd_private.sh")
        self.output = ctx.path("cups-output.bin")
        ctx.cleanups.append(self.close)
        self.sh("start", self.dir)
        self.sh("add-queue", self.dir, "capture", self.output)
        os.environ["CUPS_SERVER"] = os.path.join(self.dir, "cups.sock")
        with open(os.path.join(self.dir, "cupsd.pid")) as f:
            self.pid = int(f.read())

    def sh(self, *args):
        env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        return run(["sh", self.script] + list(args), timeout=60, check_rc=0, env=env)

    def stop(self):
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def read(self):
        try:
            with open(self.output, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def close(self):
        try:
            self.resume()
        except ProcessLookupError:
            pass
        os.environ.pop("CUPS_SERVER", None)
        self.sh("stop", self.dir)


@case(timeout=150)
def define_printer_while_cupsd_is_stopped(ctx):
    cups = StoppedCups(ctx)
    display = Display(ctx)
    srv = WindowServer(ctx, display, port=ctx.port(), settings=placed())
    write_config(srv, "lp", P="capture", R=1)
    srv.start()
    main, _, _ = display.window("Online - Varnix LPD", timeout=20)
    time.sleep(1)  # the server's own first look at the printers is done

    cups.stop()
    display.keys(main, "alt+s", "p")
    setup, _, _ = display.window("Printer Queue Configuration")
    display.keys(setup, "ctrl+a")
    display.xdotool("type", "--delay", "40", "lp")
    display.xdotool("key", "alt+s")  # Setup...
    printer, _, _ = display.window("Define printer", timeout=10)
    # The dialog takes keys while the printer list is still with cupsd.
    t = time.monotonic()
    display.keys(printer, "alt+o")  # Landscape orientation
    time.sleep(0.5)
    display.keys(printer, "Escape")  # Cancel
    display.gone("Define printer", timeout=5)
    check(time.monotonic() - t < 5, "Define printer closed only %.1f s later" % (time.monotonic() - t))

    # Test Page returns at once: the queue dialog goes on and closes.
    display.keys(setup, "alt+t")
    time.sleep(0.5)
    display.keys(setup, "Escape")
    display.gone("Printer Queue Configuration", timeout=5)
    check_equal(cups.read(), b"", "CUPS output while cupsd is stopped")

    # Once cupsd goes on, the test page reaches its queue.
    cups.resume()
    out = wait_for(lambda: cups.read() if b"Line 25 of 25" in cups.read() else None, 60,
                   "the test page in the CUPS queue")
    check(out.startswith(b"Line 01 of 25 in raw mode\n\r"), "the test page: %r" % out[:80])
    srv.stop()


if __name__ == "__main__":
    run_cases()
