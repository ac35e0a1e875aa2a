#!/usr/bin/env python3
"""The first start of the windowed server, under a real X server (Xvfb), walked with
real key presses (xdotool) as a new user would:

  build/lpd starts with an empty spool directory and a private settings folder; the
  queue dialog opens by itself with "anyqueue" proposed; Enter creates the queue, Enter
  on "Select print type" makes it a Unix queue, "Define printer" gets the built-in
  printer "LPD PDF Output" typed into its printer list and Enter; "Test Page" prints the
  test page into a PDF of the output folder; the dialog closes, the first-run question
  is answered "Start as a window"; then a real LPD client sends a job to the new queue
  and it comes out as a PDF whose text pdftotext reads back.

Inside a private network namespace (root) the server listens on port 515 and the
client is rlpr; elsewhere the server takes a free port and the client is the raw
socket client of lpdharness.  No system printer takes part: CUPS_SERVER points at a
socket that does not exist, so the printer list holds only the built-in printer.
Skipped (77) only when Xvfb is not installed or cannot start.
"""
import glob
import os
import subprocess
import time

from xdisplay import XDOTOOL, XvfbDisplay  # noqa: E402
from lpdharness import (LPD_PORT, Server, case, check, check_equal, in_netns,
                        listening_ports, run, run_cases, send_as_client, wait_for)

PDFTOTEXT = "/usr/bin/pdftotext"
BUILTIN_PRINTER = "LPD PDF Output"
QUEUE_DIALOG = "Printer Queue Configuration"
SETTLE = 0.5  # after focusing a window, before its keys: Qt takes the focus first


class Display(XvfbDisplay):
    """The private display, with the look-ups and key presses of the first-start walk."""

    def tool(self, *args, timeout=10):
        return run([XDOTOOL] + list(args), timeout=timeout, env=dict(os.environ, DISPLAY=self.name))

    def windows(self):
        """{window id: title} of the visible windows."""
        p = self.tool("search", "--onlyvisible", "--name", ".")
        out = {}
        for wid in p.out.split():
            out[wid] = self.tool("getwindowname", wid).out.strip()
        return out

    def wait_window(self, title, timeout=20):
        def find():
            for wid, name in self.windows().items():
                if name == title:
                    return wid
            return None
        return wait_for(find, timeout, "window %r (shown: %r)" % (title, self.windows()), step=0.2)

    def wait_gone(self, wid, timeout=10):
        wait_for(lambda: wid not in self.windows(), timeout, "window %s to close" % wid, step=0.2)

    def keys(self, wid, *keys):
        """Real key presses into a window (there is no window manager to give it the focus)."""
        self.tool("windowfocus", "--sync", wid)
        time.sleep(SETTLE)
        self.tool("key", "--delay", "80", *keys)

    def type(self, wid, text):
        self.tool("windowfocus", "--sync", wid)
        time.sleep(SETTLE)
        self.tool("type", "--delay", "80", text)


def pdf_text(path):
    return run([PDFTOTEXT, "-layout", path, "-"], timeout=30, check_rc=0).out


def config_fields(path):
    with open(path) as f:
        lines = f.read().split("\n")
    return {line[0]: line[1:] for line in lines[1:20] if line}


@case(timeout=180, netns="prefer")
def first_start_from_the_window(ctx):
    check(os.access(PDFTOTEXT, os.X_OK), "pdftotext is missing (poppler-utils)")
    display = Display(ctx)
    port = LPD_PORT if in_netns() else ctx.port()
    out = ctx.path("pdf-out")
    srv = Server(ctx, port, queues=(), settings={"output_dir": out})
    del srv.settings["world"]  # a first run: the run-as-icon question comes too
    check_equal(os.listdir(srv.spool), [], "spool directory before the start")
    srv.write_settings()
    env = dict(os.environ)
    env.update({
        "DISPLAY": display.name,
        "QT_QPA_PLATFORM": "xcb",
        "XDG_CONFIG_HOME": srv.config_home,
        "XDG_DATA_HOME": os.path.join(srv.root, "data"),
        "HOME": srv.root,
        "XDG_RUNTIME_DIR": srv.runtime_dir(),
        "CUPS_SERVER": os.path.join(srv.root, "no-cupsd.sock"),
    })
    env.pop("WAYLAND_DISPLAY", None)
    if "ASAN_OPTIONS" in env:
        # The X platform's keyboard maps (libxkbcommon-x11) give strndup names without a
        # terminating zero; strndup stops at its length, but the strict check reads on.
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    srv.err = open(srv.stderr_path, "ab")
    srv.proc = subprocess.Popen([ctx.lpd], cwd=srv.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=srv.err, stderr=srv.err)

    # No queue: the queue dialog opens by itself, "anyqueue" proposed, New Queue default.
    dlg = display.wait_window(QUEUE_DIALOG)
    display.wait_window("Offline - Varnix LPD")
    display.keys(dlg, "Return")
    kind = display.wait_window("Select print type")
    display.keys(kind, "Return")  # Unix Print, the default
    display.wait_gone(kind)
    queue_dir = os.path.join(srv.spool, "anyqueue")
    check_equal(open(os.path.join(queue_dir, "status"), "rb").read(), b"0Printer is ready",
                "status file of the new queue")

    printer = display.wait_window("Define printer")
    display.type(printer, "LPD")  # picks the built-in printer in the printer list
    display.keys(printer, "Return")
    display.wait_gone(printer)
    fields = config_fields(os.path.join(queue_dir, "config"))
    check_equal(fields.get("P"), BUILTIN_PRINTER, "printer of the queue")
    check_equal((fields.get("X"), fields.get("R"), fields.get("T"), fields.get("L")),
                ("0", "0", "70", "100"), "print type, raw mode and margins of the new queue")

    # Test Page: the name box has the focus; four tab stops on (New Queue, Remove Queue,
    # Setup...) lies Test Page.
    display.keys(dlg, "Tab", "Tab", "Tab", "Tab", "space")
    box = display.wait_window("Varnix LPD")
    pages = wait_for(lambda: glob.glob(os.path.join(out, "*TEST PAGE*.pdf")), 20, "test page PDF")
    check("Varnix W32 LPD Demo" in pdf_text(pages[0]), "test page text: %r" % pdf_text(pages[0]))
    display.keys(box, "Return")
    display.wait_gone(box)
    display.keys(dlg, "Escape")  # closes the dialog; the queue stays
    display.wait_gone(dlg)

    ask = display.wait_window("Run as an icon?")
    display.keys(ask, "Escape")  # "Start as a window"
    display.wait_gone(ask)
    display.wait_window("Online - Varnix LPD")
    wait_for(lambda: port in listening_ports(), 20, "the server to listen on %d" % port)

    body = b"Hello from a real client\nsecond line of the job\n"
    send_as_client(ctx, port, "anyqueue", "hello.txt", body, 123)
    job = wait_for(lambda: [p for p in glob.glob(os.path.join(out, "*.pdf"))
                            if "TEST PAGE" not in p], 30, "the job's PDF")
    text = wait_for(lambda: pdf_text(job[0]) if "second line" in pdf_text(job[0]) else None, 10,
                    "the job's PDF to be complete")
    check("Hello from a real client" in text, "job text: %r" % text)

    srv.stop()
    with open(os.path.join(srv.config_home, "Quellant", "lpd.conf")) as f:
        saved = f.read()
    check("world=0" in saved and "iconrun=0" in saved, "settings after the first run: %s" % saved)


if __name__ == "__main__":
    run_cases()
