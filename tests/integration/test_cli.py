#!/usr/bin/env python3
"""The program as an administrator runs it from a shell or a service manager: the
command line and its exit codes, `--check` on broken configurations, SIGHUP while a
job arrives, settings that the program does not write back over edits, and the
service manager's readiness messages (NOTIFY_SOCKET).
"""
import os
import shutil
import signal
import socket
import subprocess

from lpdharness import (BUILTIN_PRINTER, Failure, RawClient, Server, Skip, as_user, case, check,
                        check_equal, control_file, listening_ports, need_tool, run, run_cases,
                        wait_for, write_config)


def lpd_env(ctx, home):
    """Environment of a run without display whose settings live under `home`."""
    env = dict(os.environ)
    env.update({"XDG_CONFIG_HOME": os.path.join(home, "config"), "HOME": home,
                "QT_QPA_PLATFORM": "offscreen",
                # No system cupsd: the printers are the built-in one alone.
                "CUPS_SERVER": os.path.join(home, "no-cupsd.sock")})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("NOTIFY_SOCKET", None)
    return env


def settings_text(srv):
    with open(os.path.join(srv.config_home, "Quellant", "lpd.conf"), "rb") as f:
        return f.read()


@case(timeout=120)
def command_line_and_exit_codes(ctx):
    """Each invocation exits by itself with its status and says what it should; none
    starts a server (one that did would not exit and time out here)."""
    srv = Server(ctx, ctx.port())
    write_config(srv, "lp", P=BUILTIN_PRINTER)
    srv.write_settings()
    conf = os.path.join(srv.config_home, "Quellant", "lpd.conf")
    missing = ctx.path("missing.conf")
    rows = [  # (arguments, exit status, text on stdout, text on stderr)
        (["--help"], 0, "Usage: lpd [options]", ""),
        (["-h"], 0, "--check", ""),
        (["--help"], 0, "reads\n/etc/vlpd/vlpd.conf and keeps its spool directory "
                        "(/var/lib/vlpd/spool)", ""),
        (["--help"], 0, "journalctl -u vlpd", ""),
        (["--version"], 0, "lpd (Varnix LPD) 1.0", ""),
        (["-v"], 0, "Varnix LPD", ""),
        (["--bogus"], 2, "", "lpd: Unknown option 'bogus'."),
        (["-x", "--headless"], 2, "", "Unknown option 'x'."),
        (["--headless", "extra"], 2, "", "lpd: unexpected argument 'extra'."),
        (["--port"], 2, "", "Missing value after '--port'."),
        (["--port", "70000", "--headless"], 2, "", "--port 70000 is not a port number"),
        (["--port", "five", "--headless"], 2, "", "--port five is not a port number"),
        (["--config"], 2, "", "Missing value after '--config'."),
        (["--headless", "--config", missing], 2, "", "the settings file %s does not exist" % missing),
        (["--check", "--config", missing], 1, "settings: %s does not exist" % missing, ""),
        (["--check"], 0, "No problems found.", ""),
        (["--check", "--config", conf], 0, "queue lp: ready, printer \"%s\"" % BUILTIN_PRINTER, ""),
        # The shell's commands: listed by --help, each with its own, and the same
        # behaviour for unknown options and missing values as the server's.
        (["--help"], 0, "lpd cancel QUEUE JOB... | --all", ""),
        (["queue", "--help"], 0, "Usage: lpd queue [options] COMMAND", ""),
        (["jobs", "-h"], 0, "Usage: lpd jobs [options] [QUEUE]", ""),
        (["cancel", "--help"], 0, "Usage: lpd cancel [options] QUEUE JOB... | --all", ""),
        (["queue"], 2, "", "lpd queue: a command is missing"),
        (["queue", "--bogus", "list"], 2, "", "lpd queue: Unknown option 'bogus'.\n"
                                              "Try 'lpd queue --help' for more information."),
        (["jobs", "--bogus"], 2, "", "lpd jobs: Unknown option 'bogus'."),
        (["cancel", "lp"], 2, "", "lpd cancel: name the jobs, or give --all"),
        (["queue", "--config", conf, "add", "x", "--printer"], 2, "",
         "lpd queue: Missing value after '--printer'."),
        (["jobs", "--config", missing], 1, "", "lpd jobs: no settings file %s" % missing),
        (["jobs", "--config", conf], 0, "No jobs in %s" % srv.spool, ""),
    ]
    env = lpd_env(ctx, srv.root)
    for args, status, out, err in rows:
        p = run([ctx.lpd] + args, timeout=20, env=env, cwd=srv.root)
        what = "lpd %s" % " ".join(args)
        check_equal(p.returncode, status, "exit status of %s (stdout %r, stderr %r)"
                    % (what, p.out, p.err))
        check(out in p.out, "%s: stdout %r lacks %r" % (what, p.out, out))
        check(err in p.err, "%s: stderr %r lacks %r" % (what, p.err, err))
        if status == 2:
            check_equal(p.out, "", "stdout of %s" % what)
        check(srv.port not in listening_ports(), "%s left a server listening" % what)


def others_can_enter(path):
    """Every folder down to `path` lets another user through."""
    d = path
    while d != "/":
        if not os.stat(d).st_mode & 0o001:
            return False
        d = os.path.dirname(d)
    return True


@case(timeout=180)
def check_reports_broken_configurations(ctx):
    """--check on a table of configurations: one line per queue and per fault, exit 1
    when anything is wrong, 0 when all is well; it creates nothing (a missing spool
    directory stays missing)."""

    def no_config(srv):
        pass

    def no_printer(srv):
        write_config(srv, "lp", P="")

    def not_found(srv):
        write_config(srv, "lp", P="Nowhere Laser")

    def good(srv):
        write_config(srv, "lp", P=BUILTIN_PRINTER)

    def two_queues(srv):
        write_config(srv, "lp", P=BUILTIN_PRINTER)
        srv.make_queue("raw")

    def no_queue(srv):
        shutil.rmtree(srv.queue_dir("lp"))

    def no_spool(srv):
        shutil.rmtree(srv.spool)

    def config_is_folder(srv):
        os.makedirs(os.path.join(srv.queue_dir("lp"), "config"))

    def setting(**values):
        def apply(srv):
            write_config(srv, "lp", P=BUILTIN_PRINTER)
            srv.settings.update(values)
        return apply

    rows = [  # (case, setup, exit status, lines the report must hold)
        ("all well", good, 0, ['queue lp: ready, printer "%s"' % BUILTIN_PRINTER,
                               "No problems found."]),
        ("no config file", no_config, 1, ["queue lp: no config file", "1 problem found."]),
        ("no printer", no_printer, 1, ["queue lp: no printer configured"]),
        ("printer not found", not_found, 1, ['queue lp: printer not found: "Nowhere Laser"']),
        ("one of two queues", two_queues, 1,
         ['queue lp: ready, printer "%s"' % BUILTIN_PRINTER, "queue raw: no config file",
          "1 problem found."]),
        ("config is a folder", config_is_folder, 1, ["queue lp: the config file "]),
        ("no queue", no_queue, 1, ["spool directory: no queue in "]),
        # The server makes the spool directory: its absence is no fault, but a server
        # without a queue to come takes no job.
        ("no spool directory", no_spool, 1,
         ["does not exist yet: the server makes it when it starts", "spool directory: no queue in ",
          "1 problem found."]),
        ("no spool directory, a first queue",
         [no_spool, lambda srv: srv.settings.update(first_queue="lp")], 0,
         ["does not exist yet: the server makes it when it starts",
          "queue lp: made with the spool directory (setting first_queue), ready",
          "No problems found."]),
        ("first queue that is no name", setting(first_queue="a/b"), 1,
         ['settings: first_queue: "a/b" is no queue name']),
        ("spool directory is a file", lambda srv: (shutil.rmtree(srv.spool),
                                                   open(srv.spool, "w").close()), 1,
         ["spool directory: ", " is not a directory"]),
        ("port out of range", setting(port="70000"), 1,
         ["settings: The setting port=70000 is out of range (1 to 65535): 515 is used."]),
        ("port not a number", setting(port="lp"), 1, ["settings: The setting port=lp is not a number"]),
        ("negative idle time-out", setting(idle_timeout="-1"), 1,
         ["settings: The setting idle_timeout=-1 is out of range"]),
        ("allow list", setting(allow_hosts="printserver"), 1,
         ['settings: allow_hosts: "printserver" is not an IPv4 or IPv6 address or network']),
        ("listen address", setting(listen_address="localhost"), 1,
         ['settings: listen_address: "localhost" is not an IPv4 or IPv6 address']),
        ("relative spool directory", setting(spooldir="spool"), 0,
         ["settings: The setting spooldir=spool is a relative path: the spool directory is "]),
    ]
    for name, setup, status, lines in rows:
        srv = Server(ctx, ctx.port())
        for step in setup if isinstance(setup, list) else [setup]:
            step(srv)
        srv.write_settings()
        existed = os.path.isdir(srv.spool)
        p = run([ctx.lpd, "--check"], timeout=30, env=lpd_env(ctx, srv.root), cwd=srv.root)
        check_equal(p.returncode, status, "%s: exit status (report %r, stderr %r)"
                    % (name, p.out, p.err))
        for line in lines:
            check(line in p.out, "%s: the report lacks %r:\n%s" % (name, line, p.out))
        check_equal(os.path.isdir(srv.spool), existed, "%s: spool directory made by --check" % name)
        check(not os.path.isdir(srv.spool) or existed or os.listdir(srv.spool) == [],
              "%s: a queue made by --check" % name)

    # Folders the server could not use, seen by the user who runs it.
    if os.geteuid() != 0:
        return
    need_tool("/usr/bin/setpriv")
    for name, target in (("unreadable spool directory", "spool"),
                         ("unwritable queue directory", "queue")):
        srv = Server(ctx, ctx.port())
        write_config(srv, "lp", P=BUILTIN_PRINTER)
        srv.write_settings()
        for d, dirs, files in os.walk(srv.root):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        if not others_can_enter(srv.root) or not others_can_enter(os.path.dirname(ctx.lpd)):
            raise Skip("another user cannot reach %s" % srv.root)
        os.chmod(srv.spool if target == "spool" else srv.queue_dir("lp"), 0o700)
        p = run(as_user("nobody") + [ctx.lpd, "--check"], timeout=30,
                env=lpd_env(ctx, srv.root), cwd="/")
        check_equal(p.returncode, 1, "%s: exit status (%r)" % (name, p.out))
        want = ("spool directory: %s cannot be read" % srv.spool if target == "spool" else
                "queue lp: the queue directory %s cannot be read and written" % srv.queue_dir("lp"))
        check(want in p.out, "%s: the report lacks %r:\n%s" % (name, want, p.out))


def send_job(port, queue, jobno, name, body):
    """One whole job on one connection; returns its control file's bytes."""
    cf, df = "cfA%03dclient" % jobno, "dfA%03dclient" % jobno
    cfb = control_file("client", "ann", jobno, [df], name=name)
    c = RawClient(port)
    check_equal(c.command(b"\x02%s\n" % queue.encode()), b"\x00", "receive-job ack")
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file acks")
    check_equal(c.send_file(3, df, body), (b"\x00", b"\x00"), "data file acks")
    c.close()
    return cfb


@case(timeout=90, netns="prefer")
def sighup_during_a_transfer_loses_nothing(ctx):
    """SIGHUP while a data file is half sent, after the settings file got another port
    and a queue directory appeared. The open connection finishes its job on the old
    socket; the server listens on the new port only; jobs for the new queue, which went
    to "anyqueue" before, now go to it, and the job already spooled in it shows; nothing
    is written back into the settings."""
    old_port = ctx.port()
    srv = Server(ctx, old_port, queues=("lp", "anyqueue")).start()
    new_port = old_port + 1 if old_port == 5150 else ctx.port()
    check(new_port not in listening_ports(), "port %d is taken" % new_port)

    body = b"".join(b"line %04d of a job that arrives across the reload\n" % i for i in range(400))
    cf, df = "cfA042client", "dfA042client"
    cfb = control_file("client", "ann", 42, [df], name="across.txt")
    c = RawClient(old_port)
    check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file acks")
    check_equal(c.command(b"\x03%d %s\n" % (len(body), df.encode())), b"\x00", "data announce")
    half = len(body) // 2
    c.send(body[:half])

    newq = srv.make_queue("new")
    # Unknown to the server until the reload: a job for "new" goes to "anyqueue".
    send_job(old_port, "new", 5, "early.txt", b"before\n")
    srv.wait_rows(lambda rows: any(r["document"] == "early.txt" for r in rows), 10, "early job")
    waiting = b"spooled before the reload\n"
    with open(os.path.join(newq, "cfA007other"), "wb") as f:
        f.write(control_file("other", "bob", 7, ["dfA007other"], name="waiting.txt"))
    with open(os.path.join(newq, "dfA007other"), "wb") as f:
        f.write(waiting)
    srv.settings["port"] = str(new_port)
    srv.write_settings()
    edited = settings_text(srv)
    srv.proc.send_signal(signal.SIGHUP)
    wait_for(lambda: "Settings read again" in srv.stderr(), 10, "the reload's line")
    wait_for(lambda: new_port in listening_ports(), 10, "listening on the new port")
    check(old_port not in listening_ports(), "the old port still listens after the reload")
    check(srv.alive(), "SIGHUP ended the server")

    c.send(body[half:] + b"\x00")
    check_equal(c.ack(), b"\x00", "data file ack after the reload")
    c.close()
    send_job(new_port, "new", 6, "late.txt", b"after\n")
    rows = srv.wait_rows(lambda rows: len(rows) == 4, 10, "the four jobs")
    docs = sorted((r["document"], r["queue"], r["state"], r["size"]) for r in rows)
    check_equal(docs, [("across.txt", "lp", "Idle", len(body)),
                       ("early.txt", "anyqueue", "Idle", 7),
                       ("late.txt", "new", "Idle", 6),
                       ("waiting.txt", "new", "Idle", len(waiting))], "rows after the reload")
    check_equal(srv.job_files("lp"), {cf: cfb, df: body}, "the files of the job across the reload")
    check_equal(sorted(srv.job_files("new")), ["cfA006client", "cfA007other", "dfA006client",
                                               "dfA007other"], "files in the new queue")
    line = [l for l in srv.stderr().splitlines() if l.startswith("Settings read again")][0]
    check_equal(line, "Settings read again from %s; changed: port %d -> %d."
                % (os.path.join(srv.config_home, "Quellant", "lpd.conf"), old_port, new_port),
                "reload line")
    srv.stop()
    check_equal(settings_text(srv), edited, "settings file after the run")


def queue_state(port):
    c = RawClient(port)
    c.send(b"\x03lp\n")
    reply = c.read_all()
    c.close()
    return reply


@case(timeout=90, netns="prefer")
def sighup_with_unusable_listening_settings_keeps_listening(ctx):
    """A reload whose port is busy or whose allow list cannot be read says so and keeps
    the server listening as before, open to the same hosts; the next reload with
    usable settings takes them."""
    srv = Server(ctx, ctx.port())
    write_config(srv, "lp", P=BUILTIN_PRINTER)  # a queue that can print says it is ready
    srv.start()
    holder = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    holder.bind(("::", srv.port + 1 if srv.port == 5150 else 0))
    holder.listen(1)
    ctx.cleanups.append(holder.close)
    busy = holder.getsockname()[1]
    rows = [  # (edit, message on standard error)
        ({"port": str(busy)}, "32771: The LPD Server listen port is busy."),
        ({"allow_hosts": "printserver"}, "32843: The LPD Server does not accept connections"),
    ]
    for n, (edit, message) in enumerate(rows, 1):
        srv.settings.update(edit)
        srv.write_settings()
        srv.proc.send_signal(signal.SIGHUP)
        wait_for(lambda: srv.stderr().count("Settings read again") == n, 10, "reload %d" % n)
        check(message in srv.stderr(), "after %r: %r" % (edit, srv.stderr()))
        check("The new listening settings cannot be used: the server listens as before, on "
              "port %d." % srv.port in srv.stderr(), "after %r: %r" % (edit, srv.stderr()))
        check(queue_state(srv.port).startswith(b"Printer is ready"),
              "the old port serves after %r" % (edit,))
        srv.settings.update({"port": str(srv.port), "allow_hosts": ""})
    holder.close()
    srv.settings["port"] = str(busy)
    srv.write_settings()
    srv.proc.send_signal(signal.SIGHUP)
    wait_for(lambda: busy in listening_ports(), 10, "listening on the port once it is free")
    check(queue_state(busy).startswith(b"Printer is ready"), "the new port serves")
    srv.stop()


def refused(srv):
    """A connection from this host is closed at once, unanswered (not in allow_hosts);
    once the server has logged the refusal."""
    said = srv.stderr().count("Refused a connection from 127.0.0.1")
    c = RawClient(srv.port)
    try:
        c.send(b"\x03lp\n")
        if c.read_all() != b"":
            return False
    finally:
        c.close()
    wait_for(lambda: srv.stderr().count("Refused a connection from 127.0.0.1") > said, 5,
             "the refusal's line")
    return True


@case(timeout=90, netns=True)
def sighup_without_a_readable_settings_file_keeps_every_setting(ctx):
    """A reload that finds the settings file gone, or a folder in its place (root reads
    any file, so chmod cannot make one unreadable here), keeps every setting in use: the
    server stays on its port and a refused host stays refused (the defaults would be
    port 515 for everyone). A value that cannot be used keeps the value in use. Each
    reload says what it changed, and nothing else."""
    srv = Server(ctx, ctx.port(), settings={"allow_hosts": "192.0.2.1"})
    write_config(srv, "lp", P=BUILTIN_PRINTER)
    srv.start()
    conf = os.path.join(srv.config_home, "Quellant", "lpd.conf")
    check(refused(srv), "this host is refused before any reload")

    def reload(n):
        before = len(srv.stderr().splitlines())
        srv.proc.send_signal(signal.SIGHUP)
        wait_for(lambda: srv.stderr().count("Settings read again") == n, 10, "reload %d" % n)
        return srv.stderr().splitlines()[before:]

    def spoil_removed():
        os.remove(conf)

    def spoil_folder():
        os.remove(conf)
        os.makedirs(conf)

    for n, (spoil, why) in enumerate(((spoil_removed, "it does not exist"),
                                      (spoil_folder, "it is not a plain file")), 1):
        spoil()
        lines = reload(n)
        check_equal(lines, ["The settings file %s cannot be read (%s): every setting keeps "
                            "its value in use." % (conf, why),
                            "Settings read again from %s: nothing changed." % conf],
                    "reload %d's lines" % n)
        check(srv.port in listening_ports(), "the server left its port")
        check(515 not in listening_ports(), "the server moved to port 515")
        check(refused(srv), "a refused host is served after reload %d" % n)
        if os.path.isdir(conf):
            os.rmdir(conf)
        srv.write_settings()

    # A reload with nothing changed says only that.
    check_equal(reload(3), ["Settings read again from %s: nothing changed." % conf], "reload 3")
    # A port that is no number keeps the port in use; the allow list changed is taken.
    srv.settings.update({"port": "five", "allow_hosts": ""})
    srv.write_settings()
    check_equal(reload(4), ["The setting port=five is not a number: %d stays in use." % srv.port,
                            "Settings read again from %s; changed: allow_hosts \"192.0.2.1\" "
                            "-> \"\"." % conf], "reload 4")
    check(srv.port in listening_ports(), "the port in use stays")
    wait_for(lambda: not refused(srv), 5, "this host to be served")
    srv.stop()


@case(timeout=60, netns="prefer")
def settings_are_not_written_back_over_edits(ctx):
    """The server without windows writes nothing into the settings file on its own:
    an edit made while it runs survives SIGTERM byte for byte; --port is this run's
    alone; a missing spooldir is reported once, resolved from the working folder, and
    not written into the file."""
    srv = Server(ctx, ctx.port())
    del srv.settings["spooldir"]
    srv.spool = os.path.join(srv.root, "spool")  # the working folder's spool
    write_config(srv, "lp", P=BUILTIN_PRINTER)
    run_port = ctx.port() if srv.port != 5150 else 5151
    srv.write_settings()
    env = lpd_env(ctx, srv.root)
    env["XDG_RUNTIME_DIR"] = srv.runtime_dir()
    err = open(srv.stderr_path, "ab")
    srv.err = err
    srv.proc = subprocess.Popen([ctx.lpd, "--headless", "--port", str(run_port)], cwd=srv.root,
                                env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
    wait_for(lambda: run_port in listening_ports(), 20, "listening on the --port")
    check(srv.port not in listening_ports(), "the setting's port listens despite --port")
    notes = [l for l in srv.stderr().splitlines() if "spooldir" in l]
    check_equal(notes, ["The setting spooldir is not set: the spool directory is %s "
                        "(in the working folder)." % srv.spool], "spooldir lines")
    srv.settings["editor"] = "/usr/bin/vi"
    srv.settings["idle_timeout"] = "15"
    srv.write_settings()
    edited = settings_text(srv)
    srv.stop()
    check_equal(settings_text(srv), edited, "settings file after SIGTERM")


class Notifications:
    """A datagram socket standing in for the service manager's NOTIFY_SOCKET."""

    def __init__(self, ctx):
        self.path = ctx.path("notify-%d.sock" % id(self))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        os.chmod(self.path, 0o777)
        self.sock.settimeout(0.1)
        self.messages = []
        ctx.cleanups.append(self.sock.close)

    def received(self):
        while True:
            try:
                self.messages.append(self.sock.recv(4096).decode())
            except (socket.timeout, BlockingIOError):
                return self.messages

    def wait(self, text, timeout=10):
        return wait_for(lambda: [m for m in self.received() if text in m], timeout,
                        "%r on the notify socket (got %r)" % (text, self.messages))


def launch_with(self, notify):
    """Server.launch with NOTIFY_SOCKET set."""
    old = os.environ.get("NOTIFY_SOCKET")
    os.environ["NOTIFY_SOCKET"] = notify.path
    try:
        return self.launch()
    finally:
        if old is None:
            os.environ.pop("NOTIFY_SOCKET")
        else:
            os.environ["NOTIFY_SOCKET"] = old


Server.launch_with = launch_with


@case(timeout=60, netns="prefer")
def service_manager_hears_ready_reload_and_stop(ctx):
    """Under NOTIFY_SOCKET: READY=1 comes once the port listens, RELOADING=1 (with the
    monotonic time) and READY=1 around a SIGHUP, STOPPING=1 at SIGTERM."""
    srv = Server(ctx, ctx.port())
    notify = Notifications(ctx)
    srv.launch_with(notify)
    ready = notify.wait("READY=1")
    check(srv.port in listening_ports(), "READY=1 before the port listens")
    check_equal(ready, ["READY=1\nSTATUS=Listening on port %d" % srv.port], "first message")
    srv.proc.send_signal(signal.SIGHUP)
    wait_for(lambda: len(notify.received()) >= 3, 10, "the reload's messages")
    reloading, again = notify.messages[1], notify.messages[2]
    check(reloading.startswith("RELOADING=1\nMONOTONIC_USEC=") and
          reloading.split("=")[-1].isdigit(), "reload message %r" % reloading)
    check_equal(again, "READY=1", "message after the reload")
    srv.stop()
    check_equal(notify.received()[3:], ["STOPPING=1"], "messages at the end")

    # A second server on the same port cannot listen: it ends with status 1 and never
    # says it is ready.
    second = Server(ctx, srv.port)
    srv.start()
    notify = Notifications(ctx)
    second.launch_with(notify)
    check_equal(second.wait_exit(), 1, "exit status of the second server")
    check("READY=1" not in "".join(notify.received()), "READY=1 from a server that cannot listen")
    srv.stop()


# The unit's exposure as systemd-analyze security rates it (0 to 100, printed as 0.0 to
# 10.0): the unit rates 1.4; without its system call filter it would be 3.0.
EXPOSURE_LIMIT = 20


@case(timeout=60)
def service_unit_passes_systemd_checks(ctx):
    """The systemd unit and its socket unit, pointed at the built program, pass
    systemd-analyze verify, and the service stays within the exposure limit of
    systemd-analyze security."""
    tool = shutil.which("systemd-analyze")
    if not tool:
        raise Skip("systemd-analyze is not installed")
    with open(os.path.join(ctx.source, "res", "lpd.service")) as f:
        text = f.read()
    check("\nExecStart=/usr/bin/vlpd --headless --config /etc/vlpd/vlpd.conf\n" in text,
          "the unit starts /usr/bin/vlpd on the settings in /etc/vlpd")
    check("\nExecStartPre" not in text, "a step before the start")
    for line in ("ConfigurationDirectory=vlpd", "StateDirectory=vlpd", "RuntimeDirectory=vlpd",
                 "RuntimeDirectoryMode=0700"):
        check("\n%s\n" % line in text, "the unit lacks %s" % line)
    # The man page is installed with the package; here only the program is there.
    lines = [l for l in text.splitlines() if not l.startswith("Documentation=")]
    unit = ctx.write("vlpd.service",
                     "\n".join(lines).replace("/usr/bin/vlpd", ctx.lpd).encode() + b"\n")
    with open(os.path.join(ctx.source, "res", "lpd.socket")) as f:
        socket_lines = [l for l in f.read().splitlines() if not l.startswith("Documentation=")]
    ctx.write("vlpd.socket", "\n".join(socket_lines).encode() + b"\n")
    p = run([tool, "verify", unit, ctx.path("vlpd.socket")], timeout=30)
    check_equal((p.returncode, p.err.strip()), (0, ""), "systemd-analyze verify")
    p = run([tool, "security", "--offline=true", "--threshold=%d" % EXPOSURE_LIMIT, unit],
            timeout=30)
    rating = [l for l in p.out.splitlines() if "Overall exposure level" in l]
    check(p.returncode == 0, "exposure above %d: %s" % (EXPOSURE_LIMIT, rating))


TINY_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(tiny LANGUAGES CXX)
add_executable(lpd main.cpp)
"""
TINY_MAIN = """#include <cstdio>
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("%s ", argv[i]);
    std::printf("\\n");
}
"""


@case(timeout=240)
def run_server_script_takes_any_build_folder(ctx):
    """scripts/run-server.sh on a build folder that the README's plain `cmake -S . -B
    build` made (Unix Makefiles) and on one made for Ninja: each builds and starts the
    program with the arguments given, in LPD_HOME, with the mapping files copied there.
    (A stand-in project keeps the run short; the script is the real one.)"""
    for tool in ("cmake", "make", "ninja"):
        if not shutil.which(tool):
            raise Skip("%s is not installed" % tool)
    for generator in ("Unix Makefiles", "Ninja"):
        tree = ctx.path("tree-" + generator.split()[-1].lower())
        os.makedirs(os.path.join(tree, "scripts"))
        for script in ("run-server.sh", "install-deps.sh"):
            shutil.copy(os.path.join(ctx.source, "scripts", script), os.path.join(tree, "scripts"))
        shutil.copytree(os.path.join(ctx.source, "res", "ebcdic"), os.path.join(tree, "res", "ebcdic"))
        with open(os.path.join(tree, "CMakeLists.txt"), "w") as f:
            f.write(TINY_PROJECT)
        with open(os.path.join(tree, "main.cpp"), "w") as f:
            f.write(TINY_MAIN)
        run(["cmake", "-S", tree, "-B", os.path.join(tree, "build"), "-G", generator],
            timeout=120, check_rc=0)
        home = os.path.join(tree, "home")
        env = dict(os.environ, LPD_HOME=home)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        p = run(["bash", os.path.join(tree, "scripts", "run-server.sh"), "--port", "5515"],
                timeout=200, env=env)
        check_equal((p.returncode, p.out.splitlines()[-1:]), (0, ["--headless --port 5515 "]),
                    "run-server.sh on a %s build folder (stderr %s)" % (generator, p.err[-2000:]))
        check(os.path.exists(os.path.join(home, "ebcdic52.map")), "the mapping files in LPD_HOME")


if __name__ == "__main__":
    run_cases()
