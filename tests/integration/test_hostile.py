#!/usr/bin/env python3
"""Hostile and unlucky clients against `lpd --headless` over real sockets: counts
that overflow, sessions that fail or never finish (the job table must not fill up),
names of the spool's own files, jobs removed while they arrive, one job number in
two queues, the abort subcommand, a read-only spool, and the smaller framing rules.
Run in a private network namespace when root, else on loopback.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from lpdharness import (BUILTIN_PRINTER, HELD_NO_CONFIG, Failure, RawClient, Server, Skip, case,  # noqa: E402
                        check, check_equal, control_file, deadline_loop, need_tool, run,
                        run_cases, wait_for,
                        write_config)


HOST = "hostile"
HELD = HELD_NO_CONFIG.encode()  # the state line of a queue without a config file
REMOVED = b"Varnix LPD says: Remove job command was a success\n"


def names(n):
    return "cfA%03d%s" % (n, HOST), "dfA%03d%s" % (n, HOST)


def job(n, user="joe", body=None):
    cf, df = names(n)
    return cf, control_file(HOST, user, n, [df], name="doc%03d.txt" % n), df, \
        body if body is not None else b"job %d\n" % n


def open_job(port, queue=b"lp"):
    c = RawClient(port)
    check_equal(c.command(b"\x02" + queue + b"\n"), b"\x00", "receive-job ack")
    return c


def send_job(port, n, user="joe", queue=b"lp", body=None):
    cf, cfb, df, dfb = job(n, user, body)
    c = open_job(port, queue)
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "acks of %s" % cf)
    check_equal(c.send_file(3, df, dfb), (b"\x00", b"\x00"), "acks of %s" % df)
    c.close()
    return cf, cfb, df, dfb


def ask(port, line):
    c = RawClient(port)
    c.send(line)
    reply = c.read_all()
    c.close()
    return reply


def closed_by_server(client, timeout):
    """Reads what the server still sends; True when it closes within `timeout` s."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        client.s.settimeout(max(0.05, end - time.monotonic()))
        try:
            if client.s.recv(4096) == b"":
                return True
        except ConnectionResetError:
            return True
        except OSError:
            return False
    return False


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_rows(srv, count, what):
    return srv.wait_rows(lambda rows: len(rows) == count and all(r["state"] == "Idle" for r in rows),
                         10, what)


@case(timeout=90, netns="prefer")
def overflowing_counts(ctx):
    """A count whose zero byte overflows 64 bits, as control and as data file, followed
    by one byte: refused with 1, the server does not spin, serves the next client and
    ends on SIGTERM."""
    srv = Server(ctx, ctx.port()).start()
    for code, name in ((2, b"cfA001h"), (3, b"dfA001h")):
        c = open_job(srv.port)
        c.send(b"%c9223372036854775807 %s\n" % (code, name) + b"x")
        check_equal(c.ack(), b"\x01", "answer to the count of subcommand %d" % code)
        check(c.closed_by_server(), "connection left open after the refusal")
        c.close()
    used = cpu_seconds(srv.proc.pid)
    time.sleep(1.0)
    check(cpu_seconds(srv.proc.pid) - used < 0.5, "the server is busy with nothing to do")
    send_job(srv.port, 2)
    idle_rows(srv, 1, "the next client's job")
    srv.stop()


def announce(n, code, count, extra=b""):
    cf, df = names(n)
    return b"%c%d %s\n" % (code, count, (cf if code == 2 else df).encode()) + extra


def whole_control(n):
    cf, cfb, _, _ = job(n)
    return announce(n, 2, len(cfb), cfb + b"\x00")


# Sessions that fail or end without a complete job: (what, bytes after "\2lp\n", ends)
# ends: "refused" (the server answers 1 and closes), "cut" (the client closes), "silent"
# (the client falls silent and the idle time-out closes it).
HOSTILE = [
    ("overflowing count", lambda n: b"\x029223372036854775807 cfA001h\nx", "refused"),
    ("malformed operands", lambda n: b"\x03 dfA001h\n", "refused"),
    ("illegal subcommand", lambda n: b"\x07\n", "refused"),
    ("the queue's status file as a name", lambda n: b"\x033 status\nabc", "refused"),
    ("body not ended by a zero byte", lambda n: whole_control(n) + announce(n, 3, 3, b"abcd"),
     "refused"),
    ("control file cut off", lambda n: announce(n, 2, 400, b"Hhost\n"), "cut"),
    ("data file whose control file never comes", lambda n: announce(n, 3, 3, b"abc\x00"), "cut"),
    ("data file cut off", lambda n: whole_control(n) + announce(n, 3, 5000, b"x" * 100), "cut"),
    ("largest trusted count cut off", lambda n: whole_control(n) + announce(n, 3, 99999999, b"x"),
     "cut"),
    ("aborted", lambda n: whole_control(n) + announce(n, 3, 3, b"abc\x00") + b"\x01\n", "cut"),
    ("silent client", lambda n: whole_control(n) + announce(n, 3, 5000, b"x" * 10), "silent"),
    ("silent client of a count-0 file", lambda n: whole_control(n) + announce(n, 3, 0, b"abc"),
     "silent"),
]


@case(timeout=180, netns="prefer")
def unfinished_sessions_give_slots_back(ctx):
    """Sixty sessions that fail or end without a complete job, more than the 50 slots:
    each gives its slot back (no row, no file left), silent ones are closed by the idle
    time-out, and a normal job still goes in."""
    srv = Server(ctx, ctx.port(), settings={"idle_timeout": "1"}).start()
    n = 100
    for _ in range(5):
        silent = []
        for what, session, ends in HOSTILE:
            n += 1
            c = open_job(srv.port)
            c.send(session(n))
            if ends == "refused":
                check_equal(c.read_all()[-1:], b"\x01", "last answer to: %s" % what)
                c.close()
            elif ends == "cut":
                time.sleep(0.05)
                c.close()
            else:
                silent.append((what, c))
        for what, c in silent:
            check(closed_by_server(c, 5), "silent client not closed: %s" % what)
            c.close()
    srv.wait_rows(lambda rows: rows == [], 10, "no rows left")
    wait_for(lambda: srv.job_files() == {}, 5, "an empty spool (now %r)" % sorted(srv.job_files()))
    send_job(srv.port, 1)
    idle_rows(srv, 1, "a normal job after the sessions")
    srv.stop()


@case(timeout=90, netns="prefer")
def spool_names_are_not_job_names(ctx):
    """A client cannot write the queue's config or status file, nor anything else that
    is not a job file's name; U lines delete only the job's own data files."""
    srv = Server(ctx, ctx.port()).start()
    write_config(srv, "lp")  # no printer: the jobs stay
    qdir = srv.queue_dir("lp")
    before = {f: open(os.path.join(qdir, f), "rb").read() for f in ("config", "status")}
    for code, name in ((3, "config"), (3, "status"), (2, "status"), (3, ".cfA001host"),
                       (3, "cfA001host"), (2, "dfA001host"), (3, "dfAxyzhost"), (3, "dfA001")):
        c = open_job(srv.port)
        check_equal(c.command(b"%c3 %s\n" % (code, name.encode())), b"\x01",
                    "announcing %r with subcommand %d" % (name, code))
        c.close()
    other = send_job(srv.port, 2, user="ann")
    cf = "cfA001%s" % HOST
    cfb = b"H%s\nPjoe\nldfA001%s\nUdfA001%s\nUconfig\nUstatus\nU%s\nNdoc\n" % (
        HOST.encode(), HOST.encode(), HOST.encode(), other[2].encode())
    c = open_job(srv.port)
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file acks")
    check_equal(c.send_file(3, "dfA001" + HOST, b"data"), (b"\x00", b"\x00"), "data file acks")
    c.close()
    idle_rows(srv, 2, "two jobs")
    check_equal(ask(srv.port, b"\x05lp joe 1\n"), REMOVED, "removing job 1")
    files = srv.job_files()
    check_equal(sorted(files), sorted([other[0], other[2]]), "job files after the removal")
    for f, content in before.items():
        check_equal(open(os.path.join(qdir, f), "rb").read(), content, "the queue's %s file" % f)
    srv.stop()


CONTROL_FILE_MAX = 256 * 1024  # the largest control file the server takes


def one_line_control(n, size):
    """A control file of `size` bytes for job n whose title is one long line."""
    _, df = names(n)
    head = b"H%s\nPjoe\nl%s\nU%s\nNlong\nJ" % (HOST.encode(), df.encode(), df.encode())
    return head + b"x" * (size - len(head) - 1) + b"\n"


@case(timeout=120, netns="prefer")
def control_file_above_the_limit_is_refused(ctx):
    """A control file announced larger than the limit (16 MiB in one line, as a client
    that froze every other client sent it) gets the failure byte at its announcement and
    leaves nothing in the spool; one of exactly the limit is taken, and other clients are
    answered meanwhile."""
    srv = Server(ctx, ctx.port()).start()
    for size in (16 << 20, CONTROL_FILE_MAX + 1):
        cf, _ = names(1)
        c = open_job(srv.port)
        check_equal(c.command(b"\x02%d %s\n" % (size, cf.encode())), b"\x01",
                    "answer to a control file of %d bytes" % size)
        check(c.closed_by_server(), "connection left open after the refusal")
        c.close()
        check_equal(srv.job_files(), {}, "spool after refusing %d bytes" % size)
    check("Owner\tJob\tFiles" in ask(srv.port, b"\x03lp\n").decode("latin-1"), "queue state")
    cf, df = names(2)
    c = open_job(srv.port)
    big = one_line_control(2, CONTROL_FILE_MAX)
    check_equal(c.send_file(2, cf, big), (b"\x00", b"\x00"), "acks of a control file of the limit")
    check_equal(c.send_file(3, df, b"data\n"), (b"\x00", b"\x00"), "acks of its data file")
    c.close()
    idle_rows(srv, 1, "the job of the largest control file")
    check("joe\t2\tlong" in ask(srv.port, b"\x03lp\n").decode("latin-1"), "the job listed")
    check_equal(srv.job_files().get(cf), big, "the control file stored")
    check("larger than the limit of %d" % CONTROL_FILE_MAX in srv.stderr(),
          "no event line for the refusal:\n" + srv.stderr())
    srv.stop()


@case(timeout=150, netns="prefer")
def start_up_clean_up_logs_what_it_removes(ctx):
    """Files an older version or a crash left: a control file of 24 MiB in one line, a
    partial file of a cut transfer, a job whose data file never came, an orphan data
    file. The server starts listening as usual (the long line once held every start for
    minutes), removes each of them and logs each with its queue and the reason."""
    srv = Server(ctx, ctx.port())
    qdir = srv.queue_dir("lp")
    left = {
        names(1)[0]: (one_line_control(1, 24 << 20), "larger than the limit"),
        names(1)[1]: (b"data of the big one\n", "no job to print names this data file"),
        "." + names(2)[1]: (b"half", "a transfer that never ended"),
        names(3)[0]: (control_file(HOST, "joe", 3, [names(3)[1]]),
                      "its data file %s is missing" % names(3)[1]),
        names(4)[1]: (b"orphan", "no job to print names this data file"),
    }
    for name, (data, _) in left.items():
        with open(os.path.join(qdir, name), "wb") as f:
            f.write(data)
    cf5, cfb5, df5, dfb5 = job(5)  # a whole job: it stays and is reloaded
    for name, data in ((cf5, cfb5), (df5, dfb5)):
        with open(os.path.join(qdir, name), "wb") as f:
            f.write(data)
    srv.start(timeout=20)
    idle_rows(srv, 1, "the whole job reloaded")
    check_equal(srv.job_files(), {cf5: cfb5, df5: dfb5}, "spool after the start")
    err = srv.stderr()
    for name, (_, why) in left.items():
        line = "queue lp: removed %s at start-up: " % name
        check(any(l.startswith(line) and why in l for l in err.splitlines()),
              "no line %r ... %r in:\n%s" % (line, why, err))
    srv.stop()


@case(timeout=120, netns="prefer")
def print_lines_name_only_the_jobs_own_files(ctx):
    """A control file whose print lines name the queue's status and config files and
    another client's data file: only the job's own data file prints, the other lines
    are skipped and logged, and the other client's file is left alone."""
    out = ctx.path("out")
    os.makedirs(out)
    srv = Server(ctx, ctx.port(), queues=("raw",), settings={"output_dir": out})
    write_config(srv, "raw", P=BUILTIN_PRINTER, R=1)
    srv.start()
    # Another client's data file, its control file still to come.
    victim = open_job(srv.port, b"raw")
    _, vdf = names(2)
    check_equal(victim.send_file(3, vdf, b"ann's secret\n"), (b"\x00", b"\x00"), "victim's data")
    cf, df = names(1)
    cfb = b"H%s\nPjoe\nNthief\nlstatus\nlconfig\nl%s\nl%s\nU%s\n" % (
        HOST.encode(), vdf.encode(), df.encode(), df.encode())
    c = open_job(srv.port, b"raw")
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file acks")
    check_equal(c.send_file(3, df, b"joe's own\n"), (b"\x00", b"\x00"), "data file acks")
    c.close()
    wait_for(lambda: os.listdir(out), 20, "the job to print")
    time.sleep(2.5)  # another tick of the scheduler: nothing more may print
    printed = b"".join(open(os.path.join(out, f), "rb").read() for f in sorted(os.listdir(out)))
    check_equal(printed, b"joe's own\n", "what was printed")
    check_equal(srv.job_files("raw").get(vdf), b"ann's secret\n", "the other client's file")
    skipped = [l for l in srv.stderr().splitlines() if "skipped" in l]
    check(len(skipped) == 1 and "3 print lines skipped" in skipped[0] and
          '"status", "config", "%s"' % vdf in skipped[0],
          "skipped print lines not logged as such: %r" % skipped)
    victim.close()
    srv.stop()


@case(timeout=90, netns="prefer")
def removed_while_arriving(ctx):
    """A job removed while its data file arrives: its connection gets 1 and writes no
    more; the client that got the freed slot stores exactly its own bytes."""
    srv = Server(ctx, ctx.port()).start()
    cf, cfb, df, _ = job(1)
    a = open_job(srv.port)
    check_equal(a.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file acks")
    check_equal(a.command(b"\x03200000 %s\n" % df.encode()), b"\x00", "data file announced")
    a.send(b"A" * 1000)
    time.sleep(0.2)
    check_equal(ask(srv.port, b"\x05lp joe 1\n"), REMOVED, "removing the arriving job")
    srv.wait_rows(lambda rows: rows == [], 5, "the removed job's row to go")
    cf2, cfb2, df2, dfb2 = job(2, body=b"B" * 5000)
    b = open_job(srv.port)
    check_equal(b.send_file(2, cf2, cfb2), (b"\x00", b"\x00"), "second client's control file")
    check_equal(b.command(b"\x03%d %s\n" % (len(dfb2), df2.encode())), b"\x00", "announced")
    b.send(dfb2[:100])
    time.sleep(0.2)
    try:
        a.send(b"A" * 199000 + b"\x00")
    except OSError:
        pass  # the server may have closed already
    check(a.ack() in (b"\x01", b""), "the removed job's connection was not refused")
    a.close()
    b.send(dfb2[100:] + b"\x00")
    check_equal(b.ack(), b"\x00", "second client's data file ack")
    b.close()
    idle_rows(srv, 1, "the second job")
    files = srv.job_files()
    check_equal(files.get(df2), dfb2, "the second job's data file")
    check(cf not in files and df not in files, "files of the removed job: %s" % sorted(files))
    srv.stop()


@case(timeout=60, netns="prefer")
def one_job_number_in_two_queues(ctx):
    """The same job number from the same host to queues hold and hold2: two jobs, each
    in its own queue's folder."""
    srv = Server(ctx, ctx.port(), queues=("hold", "hold2")).start()
    sent = {q: send_job(srv.port, 7, queue=q.encode(), body=b"for %s\n" % q.encode())
            for q in ("hold", "hold2")}
    rows = idle_rows(srv, 2, "two jobs")
    check_equal(sorted(r["queue"] for r in rows), ["hold", "hold2"], "queues of the rows")
    for q, (cf, cfb, df, dfb) in sent.items():
        check_equal(srv.job_files(q), {cf: cfb, df: dfb}, "files in %s" % q)
    srv.stop()


@case(timeout=90, netns="prefer")
def abort_prints_nothing(ctx):
    """A whole job followed by the abort subcommand, to a raw queue on the built-in
    printer: nothing is printed, no row and no file stays; a job sent after it prints."""
    out = ctx.path("out")
    os.makedirs(out)
    srv = Server(ctx, ctx.port(), queues=("raw",), settings={"output_dir": out})
    write_config(srv, "raw", P=BUILTIN_PRINTER, R=1)
    srv.start()
    cf, cfb, df, dfb = job(1)
    c = open_job(srv.port, b"raw")
    c.send(b"\x02%d %s\n" % (len(cfb), cf.encode()) + cfb + b"\x00" +
           b"\x03%d %s\n" % (len(dfb), df.encode()) + dfb + b"\x00" + b"\x01\n")
    got = b""
    while len(got) < 5:
        d = c.s.recv(16)
        check(d, "connection closed after %r" % got)
        got += d
    check_equal(got, b"\x00" * 5, "acks of the files and the abort")
    c.close()
    time.sleep(5)  # two ticks of the scheduler
    check_equal(os.listdir(out), [], "printed after the abort")
    check_equal(srv.rows(), [], "rows after the abort")
    check_equal(srv.job_files("raw"), {}, "spool after the abort")
    send_job(srv.port, 2, queue=b"raw")
    wait_for(lambda: os.listdir(out), 15, "the next job to print")
    srv.stop()


@case(timeout=90, netns=True)
def remove_on_read_only_spool(ctx):
    """Removing a job from a spool that cannot be written: the failure text, and the
    job's row stays; once the spool is writable again the same remove succeeds."""
    for tool in ("unshare", "nsenter", "mount", "umount"):
        if not shutil.which(tool):
            raise Skip("%s not found" % tool)
    srv = Server(ctx, ctx.port())
    # The server in a mount namespace of its own, where its queue folder can be made
    # read-only without touching anyone else.
    srv.prefix = ["unshare", "--mount", "--propagation", "private", "--"]
    srv.start()
    send_job(srv.port, 1)
    idle_rows(srv, 1, "the job")
    qdir = srv.queue_dir("lp")
    ns = ["nsenter", "-t", str(srv.proc.pid), "-m", "--"]
    run(ns + ["mount", "--bind", qdir, qdir], check_rc=0)
    run(ns + ["mount", "-o", "remount,bind,ro", qdir], check_rc=0)
    check_equal(ask(srv.port, b"\x05lp joe 1\n"), b"Varnix LPD says: Cannot remove job number 1\n",
                "remove on the read-only spool")
    time.sleep(0.3)
    idle_rows(srv, 1, "the job's row kept")
    run(ns + ["umount", qdir], check_rc=0)
    check_equal(ask(srv.port, b"\x05lp joe 1\n"), REMOVED, "remove once writable")
    srv.wait_rows(lambda rows: rows == [], 5, "the row to go")
    check_equal(srv.job_files(), {}, "spool after the removal")
    srv.stop()


@case(timeout=90, netns="prefer")
def smaller_rules(ctx):
    """An empty agent owns no job; a queue name followed by CR LF is the queue; queues
    named with bytes from 128 on are listed and served; a folder named with a space is
    no queue (RFC 1179 ends a queue name at a blank): it is said, and takes no job."""
    spaced, utf8 = "my queue", "b\u00fcro"
    srv = Server(ctx, ctx.port(), queues=("lp", spaced, utf8)).start()
    # A job without a P line: an empty agent may not remove it.
    cf, _, df, dfb = job(5)
    c = open_job(srv.port)
    cfb = b"H%s\nl%s\nU%s\nNnobody\n" % (HOST.encode(), df.encode(), df.encode())
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file without P")
    check_equal(c.send_file(3, df, dfb), (b"\x00", b"\x00"), "its data file")
    c.close()
    check_equal(ask(srv.port, b"\x05lp  5\n"), b"Varnix LPD says: Cannot remove job number 5\n",
                "remove by an empty agent")
    check(cf in srv.job_files(), "the job without owner was removed")
    # CR LF clients, in commands 2 to 5.
    c = RawClient(srv.port)
    check_equal(c.command(b"\x02lp\r\n"), b"\x00", "receive-job ack")
    cf6, cfb6, df6, dfb6 = job(6)
    check_equal(c.send_file(2, cf6, cfb6), (b"\x00", b"\x00"), "control file after CR LF")
    check_equal(c.send_file(3, df6, dfb6), (b"\x00", b"\x00"), "data file after CR LF")
    c.close()
    check("joe\t6\tdoc006.txt" in ask(srv.port, b"\x03lp\r\n").decode("latin-1"), "short listing")
    check("joe\t6\tdoc006.txt" in ask(srv.port, b"\x04lp joe\r\n").decode("latin-1"),
          "long listing by user")
    check_equal(ask(srv.port, b"\x05lp joe 6\r\n"), REMOVED, "remove with CR LF")
    # A folder named with a space: no queue, no job stored in it.
    check("folder my queue of the spool directory is not a queue: it holds a blank"
          in srv.stderr(), "the line about the folder:\n%s" % srv.stderr())
    c = open_job(srv.port, queue=spaced.encode())
    cf7, cfb7, _, _ = job(7)
    check_equal(c.send_file(2, cf7, cfb7)[0], b"\x01", "a job for the folder with a space")
    c.close()
    check_equal(srv.job_files(spaced), {}, "files stored in %r" % spaced)
    # A queue name with non-ASCII bytes.
    for n, queue in ((8, utf8),):
        q = queue.encode()
        send_job(srv.port, n, queue=q)
        line = "joe\t%d\tdoc%03d.txt" % (n, n)
        check(line in ask(srv.port, b"\x03" + q + b"\n").decode("latin-1"), "listing of %r" % queue)
        check(line in ask(srv.port, b"\x04" + q + b" %d\n" % n).decode("latin-1"),
              "listing of %r by number" % queue)
        check_equal(ask(srv.port, b"\x05" + q + b" joe %d\n" % n), REMOVED, "remove in %r" % queue)
        check_equal(srv.job_files(queue), {}, "files left in %r" % queue)
    srv.stop()


# ---------------------------------------------------------------------------
# A file-size limit (systemd's LimitFSIZE=, ulimit -f): a write past it fails that file
# alone, like a full disk, and never ends the server.

FSIZE = 200 * 1024
# A few kilobytes of form feeds make a PDF of almost a megabyte: every page is a page.
PAGES_PAST_FSIZE = b"x\f" * 3000


def fsize_server(ctx, queues=("lp",), settings=None):
    need_tool("/usr/bin/prlimit")
    srv = Server(ctx, ctx.port(), queues=queues, settings=settings)
    srv.prefix = ["prlimit", "--fsize=%d" % FSIZE]
    return srv


def builtin_queue(ctx, srv, queue="pdf"):
    write_config(srv, queue, P=BUILTIN_PRINTER)


def outputs(out):
    return sorted(n for n in os.listdir(out) if not n.startswith("."))


@case(timeout=90, netns="prefer")
def file_size_limit_while_receiving(ctx):
    """A data file larger than the server's file-size limit: the failure byte (or the
    close that follows it), nothing kept, the server alive, the next job stored."""
    srv = fsize_server(ctx).start()
    cf, cfb, df, _ = job(1)
    c = open_job(srv.port)
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file acks")
    big = b"y" * (FSIZE + 64 * 1024)
    check_equal(c.command(b"\x03%d %s\n" % (len(big), df.encode())), b"\x00", "announced")
    try:
        c.send(big + b"\x00")
    except OSError:
        pass  # refused before the client was done
    check(c.ack() in (b"\x01", b""), "a data file past the limit was acknowledged")
    c.close()
    time.sleep(0.5)
    check(srv.alive(), "the server died at the file-size limit\n%s" % srv.stderr())
    check("file %s not stored" % df in srv.stderr(), "no line about the refused file")
    srv.wait_rows(lambda rows: rows == [], 5, "no row of the refused job")
    send_job(srv.port, 2)
    idle_rows(srv, 1, "the next job")
    check_equal(sorted(srv.job_files()), sorted(names(2)), "spool after the next job")
    srv.stop()


@case(timeout=120, netns="prefer")
def file_size_limit_while_printing(ctx):
    """A small job whose PDF would pass the file-size limit: the built-in printer's
    write fails, the job fails with its line, no document is left, the server lives and
    prints the next job."""
    out = ctx.path("out")
    os.makedirs(out)
    srv = fsize_server(ctx, queues=("pdf",), settings={"output_dir": out})
    builtin_queue(ctx, srv)
    srv.start()
    send_job(srv.port, 1, queue=b"pdf", body=PAGES_PAST_FSIZE)
    failed = "job 1 of queue pdf from host %s (user joe) failed: printer %s did not take all " \
        "of the document" % (HOST, BUILTIN_PRINTER)
    wait_for(lambda: failed in srv.stderr() or not srv.alive(), 30, "the print to fail")
    check(srv.alive(), "the server died writing past the file-size limit\n%s" % srv.stderr())
    check_equal(os.listdir(out), [], "output folder after the failed print")
    send_job(srv.port, 2, queue=b"pdf")
    wait_for(lambda: outputs(out), 30, "the next job's document")
    check_equal(len(outputs(out)), 1, "documents printed")
    srv.stop()


@case(timeout=120, netns="prefer")
def file_size_limit_for_a_job_printed_at_start(ctx):
    """A job in the spool whose PDF passes the limit is printed at start: the server
    fails the job and listens on, at this start and the next."""
    out = ctx.path("out")
    os.makedirs(out)
    srv = fsize_server(ctx, queues=("pdf",), settings={"output_dir": out})
    builtin_queue(ctx, srv)
    cf, cfb, df, _ = job(1)
    for name, body in ((cf, cfb), (df, PAGES_PAST_FSIZE)):
        with open(os.path.join(srv.queue_dir("pdf"), name), "wb") as f:
            f.write(body)
    for start in (1, 2):
        srv.start()
        wait_for(lambda: "did not take all of the document" in srv.stderr() or not srv.alive(),
                 30, "the print at start %d to fail" % start)
        time.sleep(1)
        check(srv.alive(), "start %d: the server died printing the spooled job\n%s"
              % (start, srv.stderr()))
        check(ask(srv.port, b"\x03pdf\n").startswith(b"Printer is ready"),
              "start %d: queue state not answered" % start)
        srv.stop()
        open(srv.stderr_path, "w").close()
    check_equal(os.listdir(out), [], "output folder after the failed prints")


# ---------------------------------------------------------------------------
# A job sent again while it is complete: the first stays as it was and prints once.

@case(timeout=90, netns="prefer")
def job_sent_again_while_complete_is_kept(ctx):
    """Another client sends the names of joe's waiting job with its own owner, copies
    and bytes: every step is acknowledged, joe's files and row stay, mallory cannot
    remove the job, and the event log says the files were dropped."""
    srv = Server(ctx, ctx.port()).start()
    first = send_job(srv.port, 1, user="joe", body=b"joe's bytes\n")
    idle_rows(srv, 1, "joe's job")
    before = srv.job_files()
    cf, _, df, _ = first
    theirs = control_file(HOST, "mallory", 1, [df], name="theirs.txt", copies=3)
    c = open_job(srv.port)
    check_equal(c.send_file(2, cf, theirs), (b"\x00", b"\x00"), "acks of the control file again")
    check_equal(c.send_file(3, df, b"mallory's bytes\n" * 100), (b"\x00", b"\x00"),
                "acks of the data file again")
    c.close()
    time.sleep(0.5)
    check_equal(srv.job_files(), before, "spool after the job was sent again")
    rows = idle_rows(srv, 1, "one row")
    check_equal((rows[0]["owner"], rows[0]["copiesTotal"], rows[0]["document"]),
                ("joe", 1, "doc001.txt"), "the row of the first job")
    check_equal(ask(srv.port, b"\x05lp mallory 1\n"),
                b"Varnix LPD says: Cannot remove job number 1\n", "mallory removing joe's job")
    check("job 1 of queue lp from host %s (user joe) sent again from 127.0.0.1 while complete"
          % HOST in srv.stderr(), "no line about the files sent again\n%s" % srv.stderr())
    check_equal(ask(srv.port, b"\x05lp joe 1\n"), REMOVED, "joe removing his job")
    srv.stop()


@case(timeout=90, netns="prefer")
def job_sent_again_after_printing_prints_once(ctx):
    """A job printed on the built-in printer and sent again before the clean-up takes
    it: one document, not two."""
    out = ctx.path("out")
    os.makedirs(out)
    srv = Server(ctx, ctx.port(), queues=("raw",), settings={"output_dir": out})
    write_config(srv, "raw", P=BUILTIN_PRINTER, R=1)
    srv.start()
    send_job(srv.port, 1, queue=b"raw")
    wait_for(lambda: outputs(out), 15, "the first print")
    send_job(srv.port, 1, queue=b"raw", body=b"the same job sent again\n")
    time.sleep(8)  # past the clean-up tick and two ticks of the scheduler
    check_equal(len(outputs(out)), 1, "documents printed (%s)" % outputs(out))
    srv.stop()


# ---------------------------------------------------------------------------
# Clients that trickle and clients that hold descriptors.

def trickle(clients, seconds, step=0.5):
    """One byte on every client every `step` seconds; returns those the server closed."""
    closed = set()
    end = time.monotonic() + seconds
    while time.monotonic() < end and len(closed) < len(clients):
        for i, c in enumerate(clients):
            if i in closed:
                continue
            try:
                c.send(b"t")
            except OSError:
                closed.add(i)
        time.sleep(step)
    return closed


@case(timeout=120, netns="prefer")
def trickling_clients_leave_the_table_to_others(ctx):
    """Fifty connections from one address, each trickling a data file a byte at a time:
    the address takes only its share of the job table (max_jobs_per_host), a client from
    another address sends its job at once, and the trickling transfers are ended once
    they average less than min_transfer_rate over transfer_window."""
    srv = Server(ctx, ctx.port(), settings={"transfer_window": "2"}).start()
    held, refused = [], 0
    for n in range(1, 51):
        cf, cfb, df, _ = job(n)
        c = open_job(srv.port)
        a = c.send_file(2, cf, cfb)
        if a != (b"\x00", b"\x00"):
            check(a[0] == b"\x01", "answer to trickler %d: %r" % (n, a))
            refused += 1
            c.close()
            continue
        check_equal(c.command(b"\x03100000 %s\n" % df.encode()), b"\x00", "announced %d" % n)
        c.send(b"t")
        held.append(c)
    check_equal(len(held), 20, "tricklers that got a slot (max_jobs_per_host)")
    check("20 jobs are arriving from 127.0.0.1 already (max_jobs_per_host)" in srv.stderr(),
          "no line about the address's share")
    # Another host of the network: its job goes in while the tricklers hold their share.
    c = RawClient(srv.port, source="127.0.0.2")
    check_equal(c.command(b"\x02lp\n"), b"\x00", "the other client's receive-job ack")
    cf, cfb, df, dfb = job(99)
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "the other client's control file")
    check_equal(c.send_file(3, df, dfb), (b"\x00", b"\x00"), "the other client's data file")
    c.close()
    closed = trickle(held, 10)
    check_equal(len(closed), len(held), "trickling transfers ended by the server")
    for c in held:
        c.close()
    srv.wait_rows(lambda rows: [r["document"] for r in rows] == ["doc099.txt"], 10,
                  "only the other client's job")
    check("Closed a connection from 127.0.0.1: it sent " in srv.stderr(),
          "no line about the slow transfers")
    srv.stop()


def closed_at_once(clients, wait=1.0):
    """The clients whose connection the server has closed within `wait` seconds."""
    import select
    time.sleep(wait)
    readable, _, _ = select.select([c.s for c in clients], [], [], 0)
    return [c for c in clients if c.s in readable and c.closed_by_server(0.1)]


@case(timeout=90, netns="prefer")
def one_address_holds_at_most_its_connections(ctx):
    """Seventy idle connections from one address: 64 (max_connections_per_host) are
    taken, the rest closed at once with one line; another address is served."""
    srv = Server(ctx, ctx.port()).start()
    clients = [RawClient(srv.port, source="127.0.0.5") for _ in range(70)]
    check_equal(len(closed_at_once(clients)), 6, "connections closed at once")
    line = ("Refused a connection from 127.0.0.5: 64 connections from 127.0.0.5 are open "
            "(max_connections_per_host)")
    check_equal([l for l in srv.stderr().splitlines() if l.startswith("Refused")], [line],
                "lines about the refusals")
    check(ask(srv.port, b"\x03lp\n").startswith(HELD), "another address served")
    # A second later the address's idle ones make room for a new one of its own.
    time.sleep(1.2)
    late = RawClient(srv.port, source="127.0.0.5")
    late.send(b"\x03lp\n")
    check(late.read_all().startswith(HELD), "a new client of the address served")
    # The cap follows the settings file at SIGHUP, for the connections still to come.
    srv.settings["max_connections_per_host"] = "0"
    srv.write_settings()
    srv.proc.send_signal(signal.SIGHUP)
    wait_for(lambda: "changed: max_connections_per_host" in srv.stderr(), 10, "the reload")
    more = [RawClient(srv.port, source="127.0.0.5") for _ in range(10)]
    check_equal(closed_at_once(more), [], "connections closed without a cap")
    for c in clients + more:
        c.close()
    srv.stop()


def raise_own_descriptors(want):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < want:
        if hard != resource.RLIM_INFINITY and hard < want:
            raise Skip("this test needs %d descriptors (hard limit %d)" % (want, hard))
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def connect_many(port, sources, timeout=60, batch=50):
    """Connects from each source address, in batches, each client sending an empty line
    (which the server ignores) so that the kernel hands the connection to the server
    even after its backlog has overflowed. Returns the sockets once every one is
    connected."""
    import selectors
    import socket as so
    socks = []
    sel = selectors.DefaultSelector()
    end = time.monotonic() + timeout
    for at in range(0, len(sources), batch):
        for src in sources[at:at + batch]:
            s = so.socket(so.AF_INET, so.SOCK_STREAM)
            s.bind((src, 0))
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            socks.append(s)
            sel.register(s, selectors.EVENT_WRITE)
        while sel.get_map() and time.monotonic() < end:
            for key, _ in sel.select(0.5):
                sel.unregister(key.fileobj)
                check(key.fileobj.getsockopt(so.SOL_SOCKET, so.SO_ERROR) == 0, "connect failed")
                key.fileobj.send(b"\n")
    check(not sel.get_map(), "%d connections not made" % len(sel.get_map()))
    return socks


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


@case(timeout=120, netns="prefer")
def open_file_limit_raised_to_the_hard_limit(ctx):
    """Started with a soft open-file limit of 256 under a hard one of 1024, the server
    runs with 1024."""
    need_tool("/usr/bin/prlimit")
    srv = Server(ctx, ctx.port())
    srv.prefix = ["prlimit", "--nofile=256:1024"]
    srv.start()
    with open("/proc/%d/limits" % srv.proc.pid) as f:
        line = [l for l in f if l.startswith("Max open files")][0]
    check_equal(line.split()[3:5], ["1024", "1024"], "the server's open-file limits")
    srv.stop()


@case(timeout=180, netns="prefer")
def descriptor_limit_closes_the_connection_idle_longest(ctx):
    """600 idle connections (from 20 addresses) against a 512-descriptor limit, 100 of
    them closed by their clients: an honest client is still served, because the
    connections idle longest make room for it."""
    need_tool("/usr/bin/prlimit")
    raise_own_descriptors(2048)
    srv = Server(ctx, ctx.port())
    srv.prefix = ["prlimit", "--nofile=512"]
    srv.start()
    sources = ["127.0.1.%d" % (1 + i % 20) for i in range(600)]
    socks = connect_many(srv.port, sources)
    last = None
    for _ in deadline_loop(20, "the server's descriptors to settle", step=0.5):
        n = open_descriptors(srv.proc.pid)
        if n == last and n > 300:
            break
        last = n
    for s in socks[:100]:
        s.close()
    time.sleep(1.5)  # every connection left has been idle for more than a second
    started = time.monotonic()
    c = RawClient(srv.port, timeout=10)  # a correctness bound: served at all
    c.send(b"\x03lp\n")
    reply = c.read_all()
    took = time.monotonic() - started
    c.close()
    check(reply.startswith(HELD), "the honest client was not served (%r)" % reply)
    print("honest client answered in %.3f s" % took)
    check(srv.alive(), "the server died")
    check("allows " in srv.stderr() and "the connection idle longest is closed for each new one"
          in srv.stderr(), "no line about closing idle connections at the limit")
    for s in socks[100:]:
        s.close()
    srv.stop()


if __name__ == "__main__":
    run_cases()
