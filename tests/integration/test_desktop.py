#!/usr/bin/env python3
"""The first hour of a desktop user, as a normal user (nobody) on port 515:

  - headless_user_on_515: a copy of the program without the capability is refused port
    515 and says what to do: the port, the program's own setcap command, the service,
    --port and the settings file, and that rlpr and AS/400 hosts need 515; exit status 1.
    The same copy given cap_net_bind_service (setcap) listens there and answers rlpq.
  - window_user_offline_then_server_settings: with its window under Xvfb the refusal is
    a box; the window reads "Offline"; Settings > Server settings..., walked with Tab and
    real key presses, moves it to port 1515, allowed hosts and a new output folder: it
    listens at once and a client's job comes out as a PDF in the new folder; File > Open
    Output Folder opens that folder; the settings file, edited by hand while the window
    ran, keeps that edit and its comment at the close, beside the dialog's values.
  - without_xdg_open_the_window_says_so: on a desktop without xdg-open, File > Open
    Output Folder names the missing program and the package that brings it.

The desktop's opener is a recording stand-in first on PATH. Cases on port 515 run in a
private network namespace (root); skipped (77) where there is none, or no Xvfb.
"""
import os
import shutil
import stat
import subprocess
import time

from lpdharness import (HELD_NO_CONFIG, LPD_PORT, RawClient, Server, Skip, case, check,
                        check_equal, control_file, listening_ports, need_tool, rlpq, run,
                        run_cases, wait_for, write_config)
from xdisplay import XDOTOOL, WindowServer, XvfbDisplay

PDFTOTEXT = "/usr/bin/pdftotext"
SETTLE = 0.5  # after focusing a window, before its keys: Qt takes the focus first

# Records each start, one line of arguments.
OPENER = """#!/bin/sh
echo "$*" >> "%s"
"""


class Display(XvfbDisplay):
    def tool(self, *args, timeout=10):
        return run([XDOTOOL] + list(args), timeout=timeout, env=self.env())

    def search(self, title):
        p = self.tool("search", "--onlyvisible", "--name", "^%s$" % title)
        return p.out.split() if p.returncode == 0 else []

    def window(self, title, timeout=20):
        def find():
            ids = self.search(title)
            return ids[-1] if ids else None
        return wait_for(find, timeout, "window %r" % title, step=0.2)

    def gone(self, title, timeout=10):
        wait_for(lambda: not self.search(title), timeout, "window %r to close" % title,
                 step=0.2)

    def keys(self, wid, *keys):
        """Real key presses into a window (there is no window manager to give it the focus)."""
        self.tool("windowfocus", "--sync", wid)
        time.sleep(SETTLE)
        self.tool("key", "--delay", "80", *keys)

    def type(self, wid, text):
        self.tool("windowfocus", "--sync", wid)
        time.sleep(SETTLE)
        self.tool("type", "--delay", "40", text)


class UserWindowServer(WindowServer):
    """The windowed server with extra environment (PATH), and its runtime folder the
    user's own, as a desktop session gives it."""

    def __init__(self, ctx, display, path, **kw):
        self.path = path
        super().__init__(ctx, display, **kw)

    def launch(self):
        saved = os.environ.get("PATH")
        os.environ["PATH"] = self.path
        try:
            return super().launch()
        finally:
            os.environ["PATH"] = saved

    def runtime_dir(self):
        d = super().runtime_dir()
        if self.prefix:
            shutil.chown(d, "nobody", "nogroup")
        return d


def program_copy(ctx, name="vlpd"):
    """A copy of the program a normal user can run, without any capability."""
    d = ctx.path("bin")
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o755)
    path = os.path.join(d, name)
    shutil.copy(ctx.lpd, path)
    os.chmod(path, 0o755)
    return path


def opener_bin(ctx):
    """A folder with the recording xdg-open, and the file it records into."""
    d = ctx.path("fake-bin")
    os.makedirs(d, exist_ok=True)
    log = ctx.path("opened.log")
    with open(os.path.join(d, "xdg-open"), "w") as f:
        f.write(OPENER % log)
    os.chmod(os.path.join(d, "xdg-open"), 0o755)
    os.chmod(d, 0o755)
    with open(log, "w"):
        pass
    os.chmod(log, 0o666)
    return d, log


def lines_of(path):
    with open(path) as f:
        return f.read().splitlines()


def refusal(srv):
    lines = [l for l in srv.stderr().splitlines() if l.startswith("32840: ")]
    check_equal(len(lines), 1, "the refusal of the port on standard error\n" + srv.stderr())
    return lines[0]


def no_leak_check_with_capabilities():
    # A program with file capabilities is not dumpable: LeakSanitizer (sanitizer build)
    # cannot stop its threads there, so it is left out of these runs.
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"


@case(timeout=120, netns=True)
def headless_user_on_515(ctx):
    need_tool("/usr/sbin/setcap")
    need_tool("/usr/bin/setpriv")
    program = program_copy(ctx)
    ctx.lpd = program
    srv = Server(ctx, LPD_PORT)
    srv.run_as("nobody")
    srv.launch()
    check_equal(srv.wait_exit(20), 1, "exit status of a server refused its port\n" + srv.stderr())
    text = refusal(srv)
    settings = os.path.join(srv.config_home, "Quellant", "lpd.conf")
    for part in ("Varnix LPD may not listen on port 515",
                 "CAP_NET_BIND_SERVICE, which %s does not have" % program,
                 "sudo setcap cap_net_bind_service+ep %s" % program,
                 "sudo systemctl enable --now vlpd",
                 "--port 1515 for one run", "port=1515 in %s" % settings,
                 "rlpr and AS/400 hosts print to port 515 only"):
        check(part in text, "the refusal names %r: %r" % (part, text))
    check("lpd service" not in text and "Settings >" not in text,
          "no window's menu and no service named lpd: %r" % text)
    check(LPD_PORT not in listening_ports(), "nothing listens on 515")

    # The command it gave, as an administrator would run it: then the same user's server
    # listens on 515 and answers.
    p = run(["/usr/sbin/setcap", "cap_net_bind_service+ep", program])
    if p.returncode != 0:
        raise Skip("this file system keeps no file capabilities: %s" % p.err.strip())
    no_leak_check_with_capabilities()
    srv = Server(ctx, LPD_PORT)
    srv.run_as("nobody")
    srv.start()
    out = rlpq(user="nobody")
    check(out.startswith(HELD_NO_CONFIG + "Owner\tJob\tFiles\t\n"), "rlpq on port 515: %r" % out)
    check("32840" not in srv.stderr(), "no refusal this time:\n" + srv.stderr())
    srv.stop()


def send_raw(port, queue, name, body, jobno):
    c = RawClient(port)
    check_equal(c.command(b"\x02" + queue.encode() + b"\n"), b"\x00", "receive job ack")
    data = "dfA%03dclient" % jobno
    cf = control_file("client", "joe", jobno, [data], name=name)
    check_equal(c.send_file(2, "cfA%03dclient" % jobno, cf), (b"\x00", b"\x00"), "control file")
    check_equal(c.send_file(3, data, body), (b"\x00", b"\x00"), "data file")
    c.close()


@case(timeout=180, netns=True)
def window_user_offline_then_server_settings(ctx):
    need_tool("/usr/bin/setpriv")
    check(os.access(PDFTOTEXT, os.X_OK), "pdftotext is missing (poppler-utils)")
    display = Display(ctx)
    ctx.lpd = program_copy(ctx)
    fake_bin, opened = opener_bin(ctx)
    first_out = ctx.path("first-out")
    srv = UserWindowServer(ctx, display, fake_bin + ":/usr/bin:/bin", port=LPD_PORT,
                           settings={"output_dir": first_out})
    write_config(srv, "lp", P="LPD PDF Output")
    srv.run_as("nobody")
    srv.launch()

    # The refusal, in a box over the window, with the dialog's way out.
    box = display.window("Varnix LPD")
    text = wait_for(lambda: [l for l in srv.stderr().splitlines() if l.startswith("32840: ")],
                    10, "the refusal")[0]
    for part in ("may not listen on port 515", "sudo setcap cap_net_bind_service+ep " + ctx.lpd,
                 "Settings > Server settings...", "rlpr and AS/400 hosts print to port 515 only"):
        check(part in text, "the box names %r: %r" % (part, text))
    display.keys(box, "Return")
    main = display.window("Offline - Varnix LPD")

    # Meanwhile the user edits the settings file by hand.
    conf = os.path.join(srv.config_home, "Quellant", "lpd.conf")
    with open(conf) as f:
        hand = f.read().replace("[General]\n", "[General]\n; edited by hand while it ran\n", 1)
    with open(conf, "w") as f:
        f.write(hand + "idle_timeout=45\n")

    # Settings > Server settings...: port 1515, Tab to the allowed hosts, Tab past the
    # idle time-out to the output folder, Enter.
    new_out = os.path.join(srv.root, "pdf out")
    display.keys(main, "alt+s", "s")
    dlg = display.window("Server settings")
    display.keys(dlg, "ctrl+a")
    display.type(dlg, "1515")
    display.keys(dlg, "Tab", "Tab")
    display.type(dlg, "127.0.0.1, ::1")
    display.keys(dlg, "Tab", "Tab", "ctrl+a")
    display.type(dlg, new_out)
    display.keys(dlg, "Return")
    display.gone("Server settings")
    wait_for(lambda: 1515 in listening_ports(), 10, "the server to listen on 1515")
    display.window("Online - Varnix LPD")
    check(LPD_PORT not in listening_ports(), "nothing on 515")

    send_raw(1515, "lp", "moved.txt", b"printed after the port was changed\n", 21)
    pdf = wait_for(lambda: [os.path.join(new_out, n) for n in os.listdir(new_out)
                            if n.endswith(".pdf")] if os.path.isdir(new_out) else None,
                   30, "the job's PDF in the new output folder")[0]
    txt = wait_for(lambda: (lambda t: t if "port was changed" in t else None)(
        run([PDFTOTEXT, pdf, "-"], timeout=30).out), 10, "the PDF's text")
    check("printed after the port was changed" in txt, "PDF text: %r" % txt)
    check(not os.path.exists(first_out), "nothing went into the old output folder")

    # File > Open Output Folder: the folder, in the desktop's opener.
    display.keys(main, "alt+f", "o")
    wait_for(lambda: lines_of(opened), 10, "the opener")
    check_equal(lines_of(opened), [new_out], "what the opener was given")

    # File > Exit: the dialog's values are written, the hand edit and its comment stay.
    display.keys(main, "alt+f", "x")
    check_equal(srv.wait_exit(20), 0, "exit status after File > Exit\n" + srv.stderr())
    text = open(conf).read()
    check("; edited by hand while it ran\n" in text, "the comment stays:\n" + text)
    saved = srv.conf()
    check_equal((saved.get("port"), saved.get("allow_hosts"), saved.get("output_dir"),
                 saved.get("idle_timeout"), saved.get("spooldir")),
                ("1515", '"127.0.0.1, ::1"', new_out, "45", srv.spool),
                "port, allowed hosts, output folder from the dialog; the hand edit kept")


@case(timeout=120, netns="prefer")
def without_xdg_open_the_window_says_so(ctx):
    display = Display(ctx)
    out = ctx.path("out")
    srv = UserWindowServer(ctx, display, "/nonexistent", port=ctx.port(),
                           settings={"output_dir": out})
    srv.launch()
    main = display.window("Online - Varnix LPD")
    display.keys(main, "alt+f", "o")
    box = display.window("Varnix LPD")
    line = wait_for(lambda: [l for l in srv.stderr().splitlines()
                             if l.startswith("0: The program xdg-open")], 10, "the message")[0]
    check_equal(line, "0: The program xdg-open could not be started to open %s: No such file or "
                "directory. xdg-open opens files and folders with the desktop's programs; it "
                "comes with the package xdg-utils (sudo apt install xdg-utils)." % out,
                "the message")
    display.keys(box, "Return")
    display.gone("Varnix LPD")
    srv.stop()


if __name__ == "__main__":
    run_cases()
