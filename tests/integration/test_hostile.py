#!/usr/bin/env python3
"""Hostile and unlucky clients against `lpd --headless` over real sockets: counts
that overflow, sessions that fail or never finish (the job table must not fill up),
names of the spool's own files, jobs removed while they arrive, one job number in
two queues, the abort subcommand, a read-only spool, and the smaller framing rules.
Run in a private network namespace when root, else on loopback.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from lpdharness import (BUILTIN_PRINTER, Failure, RawClient, Server, Skip, case,  # noqa: E402
                        check, check_equal, control_file, run, run_cases, wait_for,
                        write_config)


HOST = "hostile"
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


if __name__ == "__main__":
    run_cases()
