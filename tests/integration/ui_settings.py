#!/usr/bin/env python3
"""The Settings menu of the windowed server, driven as a user drives it: `lpd` with its
window on a private X server (Xvfb), real key presses sent by xdotool, and the result
judged by the files the server writes.

  - log_and_spool_directory: Settings > Log traffic... switches the traffic log on
    (the next connection is logged); Settings > Files and Directories... points the
    server at another spool directory, whose queue takes the next job at once (its
    files land there); closing the window stores both in the settings file.
  - country_list_tab_and_ok: Tab through the country list of Files and Directories
    and OK keep the user's own mapping file: an AS/400 job prints with it (its PDF on
    the built-in printer), and the settings file still names it.

Skipped when Xvfb or xdotool is missing.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

import lpdharness
from xdisplay import XDOTOOL, WindowServer, XvfbDisplay
from lpdharness import (BUILTIN_PRINTER, Failure, RawClient, Server, Skip, case, check, check_equal,
                        control_file, need_tool, run, run_cases, wait_for, write_config)

PDFTOTEXT = "/usr/bin/pdftotext"



class Display(XvfbDisplay):
    """The private display, with the look-ups and key presses of the settings walk."""

    def xdotool(self, *args, timeout=15):
        p = subprocess.run([XDOTOOL] + list(args), env=dict(os.environ, DISPLAY=self.name),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout.decode().strip()

    def window(self, title, timeout=15):
        """The id of the visible window whose title is `title`."""
        def find():
            rc, out = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
            return out.split()[0] if rc == 0 and out else None
        return wait_for(find, timeout, "the window %r" % title, step=0.1)

    def focus(self, title):
        wid = self.window(title)
        self.xdotool("windowfocus", "--sync", wid)
        return wid

    def keys(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)

    def gone(self, title, timeout=10):
        wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title)[0] != 0,
                 timeout, "the window %r to close" % title, step=0.1)


def send_job(port, queue, jobno, data):
    df = "dfA%03dclient" % jobno
    cf = "cfA%03dclient" % jobno
    c = RawClient(port)
    check_equal(c.command(b"\x02" + queue.encode() + b"\n"), b"\x00", "receive-job ack for " + queue)
    check_equal(c.send_file(2, cf, control_file("client", "joe", jobno, [df])), (b"\x00", b"\x00"),
                "control file acks")
    check_equal(c.send_file(3, df, data), (b"\x00", b"\x00"), "data file acks")
    c.close()
    return cf, df


@case(timeout=120)
def log_and_spool_directory(ctx):
    display = Display(ctx)
    # The new spool directory has a short path (the box takes 80 characters) and one queue.
    short = tempfile.mkdtemp(prefix="lpdui-", dir="/tmp")
    ctx.cleanups.append(lambda: shutil.rmtree(short, ignore_errors=True))
    new_spool = os.path.join(short, "spool")
    os.makedirs(os.path.join(new_spool, "next"))
    with open(os.path.join(new_spool, "next", "status"), "w") as f:
        f.write("0Printer is ready")

    srv = WindowServer(ctx, display, port=ctx.port())
    srv.start()
    main = srv.display.window("Online - Varnix LPD", timeout=20)
    srv.display.xdotool("windowfocus", "--sync", main)

    # Settings > Log traffic...: a name in the working folder, and the box ticked.
    srv.display.keys("alt+s", "o")
    srv.display.focus("Log data traffic")
    srv.display.keys("ctrl+a")
    srv.display.type("traffic.log")
    srv.display.keys("Tab", "space", "Return")
    srv.display.gone("Log data traffic")
    log = os.path.join(srv.root, "traffic.log")
    wait_for(lambda: os.path.exists(log), 5, "the traffic log to be opened")
    check_equal(os.path.getsize(log), 0, "a log just opened")

    # Settings > Files and Directories...: the new spool directory.
    srv.display.xdotool("windowfocus", "--sync", main)
    srv.display.keys("alt+s", "f")
    srv.display.focus("Select Files and Directories")
    srv.display.keys("ctrl+a")
    srv.display.type(new_spool)
    srv.display.keys("Return")
    srv.display.gone("Select Files and Directories")

    # The next job goes to the new directory's queue, and the connection is logged.
    send_job(srv.port, "next", 7, b"into the new spool directory\n")
    stored = wait_for(lambda: sorted(os.listdir(os.path.join(new_spool, "next"))) ==
                      ["cfA007client", "dfA007client", "status"] or None, 10,
                      "the job's files in the new spool directory")
    check(stored, "files stored")
    check_equal([n for n in os.listdir(srv.queue_dir("lp")) if n != "status"], [],
                "files in the old spool directory")
    with open(os.path.join(new_spool, "next", "dfA007client"), "rb") as f:
        check_equal(f.read(), b"into the new spool directory\n", "stored data file")
    text = wait_for(lambda: open(log, "rb").read() or None, 5, "the log to be written")
    check(text.startswith(b"HOST 1.0 -- "), "log starts with a dump header: %r" % text[:80])
    check(b"02 6e 65 78 74 0a" in text, "the receive-job command for next is logged: %r" % text[:300])

    srv.stop()  # SIGTERM: the settings are saved as at a close
    conf = srv.conf()
    check_equal(conf.get("spooldir"), new_spool, "stored spooldir")
    check_equal(conf.get("log_enable"), "1", "stored log_enable")
    check_equal(conf.get("logname"), "traffic.log", "stored logname")



@case(timeout=120)
def country_list_tab_and_ok(ctx):
    need_tool(PDFTOTEXT)
    display = Display(ctx)
    # The user's own mapping file: the US one, with EBCDIC "A" (c1) printed as "Z".
    with open(os.path.join(ctx.source, "res", "ebcdic", "ebcdic52.map")) as f:
        text = f.read()
    check("\nc1 41\n" in text, "the US file maps c1 to 41")
    mine = ctx.write("my-own.map", text.replace("\nc1 41\n", "\nc1 5a\n").encode())
    folder = ctx.path("out")
    srv = WindowServer(ctx, display, port=ctx.port(), queues=("as400",),
                       settings={"ebcdic_name": mine, "output_dir": folder})
    write_config(srv, "as400", P=BUILTIN_PRINTER, R=0, X=1)
    srv.start()
    main = srv.display.window("Online - Varnix LPD", timeout=20)
    srv.display.xdotool("windowfocus", "--sync", main)

    # Settings > Files and Directories...: the focus goes from the spool directory through
    # its Browse, the viewer and its Browse and the mapping file into the country list,
    # and on to OK, which Enter presses.
    srv.display.keys("alt+s", "f")
    srv.display.focus("Select Files and Directories")
    srv.display.keys("Tab", "Tab", "Tab", "Tab", "Tab")
    srv.display.keys("Tab", "Return")
    srv.display.gone("Select Files and Directories")
    rc, _ = srv.display.xdotool("search", "--onlyvisible", "--name", "^Varnix LPD$")
    check(rc != 0, "a message box is open (the mapping file could not be loaded?)")

    # An AS/400 job ("ABC" and a new line in EBCDIC) prints with the user's table.
    send_job(srv.port, "as400", 8, b"\xc1\xc2\xc3\x15")
    pdf = wait_for(lambda: [os.path.join(folder, n) for n in os.listdir(folder)
                            if n.endswith(".pdf")] if os.path.isdir(folder) else None,
                   20, "the job's PDF")[0]
    out = run([PDFTOTEXT, "-raw", pdf, "-"], timeout=30, check_rc=0).out
    check_equal(out.split()[:1], ["ZBC"], "the job's text under the user's mapping file")

    srv.stop()
    check_equal(srv.conf().get("ebcdic_name"), mine, "stored ebcdic_name")


if __name__ == "__main__":
    run_cases()
