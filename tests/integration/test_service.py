#!/usr/bin/env python3
"""The server as the system service runs it: settings from a file given with --config,
the spool directory made by the first start together with the queue of first_queue,
the listening socket passed by the service manager (socket activation, both through
systemd-socket-activate and through the LISTEN_PID / LISTEN_FDS convention by hand),
the journal's lines on standard error (listening, stopping, requests that are not LPD),
and the texts of a server without windows that name the command line.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import urllib.error
import urllib.request

from lpdharness import (BUILTIN_PRINTER, LPD_PORT, Failure, RawClient, Skip, case, check,
                        check_equal, deadline_loop, in_netns, listening_ports, run, run_cases,
                        send_as_client, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
READY = b"Printer is ready\nOwner\tJob\tFiles\t\n"
PDFTOTEXT = "/usr/bin/pdftotext"


class Service:
    """`lpd --headless --config FILE` in a folder of its own, as the unit starts it: the
    settings file names the spool directory (not made yet) and the output folder."""

    def __init__(self, ctx, port, **settings):
        self.ctx = ctx
        self.port = port
        self.root = ctx.path("service-%d" % len(ctx.servers))
        self.state = os.path.join(self.root, "state")
        self.spool = os.path.join(self.state, "spool")
        self.output = os.path.join(self.state, "output")
        self.conf = os.path.join(self.root, "vlpd.conf")
        self.stderr_path = os.path.join(self.root, "journal.txt")
        os.makedirs(self.state)
        self.settings = {"spooldir": self.spool, "output_dir": self.output,
                         "port": str(port), "first_queue": "lp",
                         "ebcdic_name": os.path.join(ctx.source, "res", "ebcdic", "ebcdic52.map")}
        self.settings.update(settings)
        self.proc = None
        self.write_settings()
        ctx.cleanups.append(self.kill)
        ctx.servers.append(self)

    def write_settings(self):
        with open(self.conf, "w") as f:
            f.write("; the service's settings\n[General]\n")
            for k, v in self.settings.items():
                if v is not None:
                    f.write("%s=%s\n" % (k, v))

    def env(self):
        run_dir = os.path.join(self.root, "run")
        os.makedirs(run_dir, mode=0o700, exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.state,
               "XDG_RUNTIME_DIR": run_dir, "QT_QPA_PLATFORM": "offscreen",
               # No system cupsd: the built-in printer is the only one.
               "CUPS_SERVER": os.environ.get("CUPS_SERVER",
                                             os.path.join(self.root, "no-cupsd.sock"))}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        return env

    def command(self):
        return [self.ctx.lpd, "--headless", "--config", self.conf]

    def launch(self, prefix=(), env=None, pass_fds=()):
        self.err = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen(list(prefix) + self.command(), cwd=self.state,
                                     env=env or self.env(), stdin=subprocess.DEVNULL,
                                     stdout=self.err, stderr=self.err, pass_fds=pass_fds)
        return self

    def start(self):
        self.launch()
        for _ in deadline_loop(20, "the service to listen on port %d" % self.port):
            if self.proc.poll() is not None:
                raise Failure("exited with %d\n%s" % (self.proc.returncode, self.journal()))
            if self.port in listening_ports():
                return self

    def journal(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    stderr = journal  # as the harness shows a failed case's servers

    def lines(self):
        return self.journal().splitlines()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(20)
        self.err.close()
        self.proc = None
        check_equal(rc, 0, "exit status after SIGTERM\n%s" % self.journal())

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.proc = None

    def check_config(self):
        p = run([self.ctx.lpd, "--check", "--config", self.conf], timeout=30, env=self.env(),
                cwd=self.state)
        return p.returncode, p.out

    def pdfs(self):
        if not os.path.isdir(self.output):
            return []
        return sorted(os.path.join(self.output, n) for n in os.listdir(self.output)
                      if n.endswith(".pdf"))


def queue_state(port, queue="lp"):
    c = RawClient(port, timeout=10)
    c.send(b"\x03%s\n" % queue.encode())
    reply = c.read_all()
    c.close()
    return reply


@case(timeout=120, netns="prefer")
def first_start_makes_a_queue_that_prints(ctx):
    """A fresh service: --check passes before the first start (the spool directory is
    not there yet, and no fault); the first start makes it with the queue lp on the
    built-in printer, which prints the first job (rlpr where it can run); the journal
    says where the server listens, that lp was made, the job, and the stop. A later
    start whose spool directory has no queue makes none."""
    # rlpr speaks only to port 515: in a private namespace the service has it.
    srv = Service(ctx, LPD_PORT if in_netns() else ctx.port())
    rc, report = srv.check_config()
    check_equal(rc, 0, "--check before the first start:\n%s" % report)
    check("spool directory: %s does not exist yet: the server makes it when it starts"
          % srv.spool in report, report)
    check("queue lp: made with the spool directory (setting first_queue), ready" in report,
          report)
    check(not os.path.exists(srv.spool), "--check made the spool directory")

    srv.start()
    text = b"The first job of a new service.\n"
    send_as_client(ctx, srv.port, "lp", "first.txt", text)
    pdf = wait_for(srv.pdfs, 30, "the first job's PDF in %s\n%s" % (srv.output, srv.journal()))[0]
    if os.path.exists(PDFTOTEXT):
        out = run([PDFTOTEXT, pdf, "-"], timeout=30, check_rc=0).out
        check("The first job of a new service." in out, "the PDF's text: %r" % out)
    check_equal(queue_state(srv.port), READY, "lpq of the new queue")
    srv.stop()

    lines = srv.lines()
    want = [
        "queue lp made with the new spool directory %s: it prints on %s (documents go to %s)"
        % (srv.spool, BUILTIN_PRINTER, srv.output),
        "listening on [::]:%d (IPv4 and IPv6)" % srv.port,
        "stopped by SIGTERM; no longer listening on [::]:%d (IPv4 and IPv6)" % srv.port,
    ]
    for line in want:
        check(line in lines, "the journal lacks %r:\n%s" % (line, srv.journal()))
    check(any(re.match(r"job \d+ of queue lp .*printed on %s: 1 page" % BUILTIN_PRINTER, l)
              for l in lines), "no printed line:\n%s" % srv.journal())
    check_equal(lines[-1], want[-1], "the journal's last line")
    check(not any(l.startswith(("QStandardPaths", "328")) for l in lines),
          "a warning or a message at start:\n%s" % srv.journal())
    rc, report = srv.check_config()
    check_equal(rc, 0, "--check after the first start:\n%s" % report)
    check('queue lp: ready, printer "%s"' % BUILTIN_PRINTER in report, report)

    # The queue removed by the administrator is not made again by the next start.
    shutil.rmtree(os.path.join(srv.spool, "lp"))
    srv.start()
    srv.stop()
    check(not os.path.exists(os.path.join(srv.spool, "lp")), "lp made again")
    check(any(l.startswith("32807: No print queues") for l in srv.lines()), srv.journal())


@case(timeout=120)
def first_queue_prints_on_the_cups_default_destination(ctx):
    """With a CUPS default destination the first queue prints there: the job reaches the
    private cupsd's default queue as a PDF document."""
    sys.path.insert(0, HERE)
    from print_cups import CUPS_QUEUE, Cups
    cups = Cups(ctx)
    cups.sh("add-queue", cups.dir, "office", ctx.path("office.bin"), "default")
    srv = Service(ctx, LPD_PORT if in_netns() else ctx.port())
    srv.start()
    send_as_client(ctx, srv.port, "lp", "report.txt", b"to the default destination\n")
    out = wait_for(lambda: os.path.exists(ctx.path("office.bin")) and
                   open(ctx.path("office.bin"), "rb").read(), 30,
                   "the job at the default destination\n%s" % srv.journal())
    check(out.startswith(b"%PDF-"), "the default destination got %r" % out[:40])
    check("queue lp made with the new spool directory %s: it prints on office, the default "
          "destination of CUPS" % srv.spool in srv.lines(), srv.journal())
    with open(os.path.join(srv.spool, "lp", "config")) as f:
        check("Poffice\n" in f.read(), "lp's printer")
    check_equal(cups.read(), b"", "what the other queue, %s, printed" % CUPS_QUEUE)
    srv.stop()


def http_get(port):
    try:
        urllib.request.urlopen("http://127.0.0.1:%d/printers/lp" % port, timeout=10)
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    return 200, ""


@case(timeout=90)
def http_and_ipp_clients_are_told_what_the_port_speaks(ctx):
    """An HTTP GET (urllib) and CUPS's lpr -H, which speaks IPP, on the LPD port: each
    gets a 400 reply, the journal names the request with the clients that would print,
    and an LPD client after them is served as before."""
    srv = Service(ctx, ctx.port())
    srv.start()
    code, body = http_get(srv.port)
    check_equal(code, 400, "HTTP status")
    check("LPD print server (RFC 1179)" in body and "lpd://HOST/QUEUE" in body, body)
    hint = ("not LPD: an IPP or HTTP client (CUPS's lpr -H, an ipp:// or http:// URI) cannot "
            "print here; use rlpr, LPRng's lpr, or a CUPS queue with the device URI "
            "lpd://HOST/QUEUE")
    want = ['refused a request: an HTTP request ("GET /printers/lp"), ' + hint]
    if shutil.which("lpr") and os.path.realpath(shutil.which("lpr")) == "/usr/bin/lpr":
        path = ctx.write("ipp.txt", b"sent with IPP\n")
        p = run(["lpr", "-H", "127.0.0.1:%d" % srv.port, "-P", "lp", path], timeout=60,
                env=dict(os.environ, CUPS_SERVER="127.0.0.1:%d" % srv.port))
        check(p.returncode != 0, "CUPS's lpr printed through an LPD port: %s" % p.err)
        want.append('refused a request: an IPP or HTTP request ("POST /"), ' + hint)
    for line in want:
        wait_for(lambda: line in srv.lines(), 10, "%r in the journal:\n%s" % (line, srv.journal()))
    check_equal(queue_state(srv.port), READY, "an LPD client afterwards")
    check_equal(srv.pdfs(), [], "documents printed")
    srv.stop()


def settings_port_note(port):
    return ("The settings port and listen_address do not apply: the socket passed by the "
            "service manager listens on [::]:%d (IPv4 and IPv6); its socket unit says where."
            % port)


@case(timeout=90)
def socket_unit_socket_through_systemd_socket_activate(ctx):
    """systemd-socket-activate, with the socket of vlpd.socket (ListenStream=, dual-stack,
    Accept=no): the server starts at the first connection and answers it on that
    socket, IPv4 and IPv6; a reload keeps the socket though the settings name another
    port; SIGTERM ends it with status 0."""
    tool = shutil.which("systemd-socket-activate")
    if not tool:
        raise Skip("systemd-socket-activate is not installed")
    unit = open(os.path.join(ctx.source, "res", "lpd.socket")).read()
    check("\nListenStream=515\n" in unit and "\nAccept=no\n" in unit and
          "\nBindIPv6Only=both\n" in unit, "the socket unit: %s" % unit)
    port = ctx.port()
    srv = Service(ctx, port)
    del srv.settings["port"]  # the setting's port (515) is not the socket's
    srv.write_settings()
    cmd = [tool, "-l", str(port)]
    for k, v in srv.env().items():
        cmd += ["-E", "%s=%s" % (k, v)]
    taken = LPD_PORT in listening_ports()
    srv.launch(prefix=cmd)
    wait_for(lambda: port in listening_ports(), 10, "systemd-socket-activate to listen")
    check(not any(l.startswith("listening") for l in srv.lines()),
          "the server started before the first connection")
    check_equal(queue_state(port), READY, "the first connection, served by the started server")
    check_equal(LPD_PORT in listening_ports(), taken, "the server bound port 515 of its own")
    c = RawClient(port, host="::1")
    c.send(b"\x03lp\n")
    check_equal(c.read_all(), READY, "a client on ::1")
    c.close()
    lines = srv.lines()
    check("listening on [::]:%d (IPv4 and IPv6), a socket passed by the service manager" % port
          in lines, srv.journal())
    check(settings_port_note(port) in lines, srv.journal())
    srv.proc.send_signal(signal.SIGHUP)
    wait_for(lambda: any(l.startswith("Settings read again") for l in srv.lines()), 10,
             "the reload\n%s" % srv.journal())
    check_equal(queue_state(port), READY, "served after the reload")
    srv.stop()


LAUNCHER = r"""
import os, socket, sys
port, pid_offset, extra = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(("::", port))
s.listen(128)
if s.fileno() != 3:
    os.dup2(s.fileno(), 3)
os.set_inheritable(3, True)
count = 1
if extra == "pipe":
    r, w = os.pipe()
    if r != 4:
        os.dup2(r, 4)
    os.set_inheritable(4, True)
    count = 2
os.environ["LISTEN_FDS"] = str(count)
os.environ["LISTEN_PID"] = str(os.getpid() + pid_offset)
os.environ["LISTEN_FDNAMES"] = ":".join(["vlpd.socket"] * count)
os.execv(sys.argv[4], sys.argv[4:])
"""


@case(timeout=90)
def socket_passed_by_the_listen_fds_convention(ctx):
    """LISTEN_PID and LISTEN_FDS as systemd sets them before it starts the program: the
    socket on descriptor 3 is served; a descriptor that is no listening socket is closed
    and named; LISTEN_PID of another process leaves the sockets alone, and the server
    binds the port of its settings."""
    rows = [  # (case, pid offset, extra descriptor, the socket is used)
        ("one socket", 0, "", True),
        ("a socket and a pipe", 0, "pipe", True),
        ("another process's", 1, "", False),
    ]
    for name, offset, extra, used in rows:
        socket_port = ctx.port()
        own_port = ctx.port()
        srv = Service(ctx, own_port if not used else socket_port)
        srv.launch(prefix=[sys.executable, "-c", LAUNCHER, str(socket_port), str(offset), extra])
        wait_for(lambda: any(l.startswith("listening on") for l in srv.lines()), 20,
                 "%s: listening\n%s" % (name, srv.journal()))
        lines = srv.lines()
        if used:
            check("listening on [::]:%d (IPv4 and IPv6), a socket passed by the service "
                  "manager" % socket_port in lines, "%s:\n%s" % (name, srv.journal()))
            check_equal(queue_state(socket_port), READY, "%s: served" % name)
        else:
            check("listening on [::]:%d (IPv4 and IPv6)" % own_port in lines,
                  "%s:\n%s" % (name, srv.journal()))
            check_equal(queue_state(own_port), READY, "%s: served on its own port" % name)
        closed = ("The service manager passed descriptor 4, no listening TCP socket: it is "
                  "closed.")
        check(any(l.startswith(closed) for l in lines) == (extra == "pipe"),
              "%s: the note on descriptor 4:\n%s" % (name, srv.journal()))
        srv.stop()


@case(timeout=60)
def headless_texts_name_the_command_line(ctx):
    """Without windows, no queue and no mapping file are told with the queue command, the
    setting and the settings file, not with the window's buttons, menus and setup.exe."""
    srv = Service(ctx, ctx.port(), first_queue=None,
                  ebcdic_name=ctx.path("missing/ebcdic52.map"))
    os.makedirs(srv.spool)
    srv.start()
    srv.stop()
    program = os.path.basename(ctx.lpd)
    want = [
        '32807: No print queues have been defined. LPD cannot accept any print jobs, without '
        'any queue configuration. Make one with "%s queue --config %s add NAME --builtin" (PDF '
        'files in the output folder) or "%s queue --config %s add NAME --printer PRINTER" (a '
        'CUPS printer) in the spool directory %s; the server takes it within a second.'
        % (program, srv.conf, program, srv.conf, srv.spool),
        "32800: Cannot open the EBCDIC translation file %s. Set ebcdic_name in %s to a mapping "
        "file" % (ctx.path("missing/ebcdic52.map"), srv.conf),
    ]
    journal = srv.journal()
    for line in want:
        check(line in journal, "the journal lacks %r:\n%s" % (line, journal))
    for window in ("New Queue", "setup.exe", "menu"):
        check(window not in journal, "%r in the journal:\n%s" % (window, journal))
    # The queue command it names makes a queue the running server would take.
    p = run([ctx.lpd, "queue", "--config", srv.conf, "add", "pdf", "--builtin"], timeout=30,
            env=srv.env(), check_rc=0)
    check("queue pdf added" in p.out, p.out)


if __name__ == "__main__":
    run_cases()
