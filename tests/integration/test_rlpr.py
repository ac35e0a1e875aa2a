#!/usr/bin/env python3
"""rlpr, rlpq and rlprm (Debian's rlpr package) against `lpd --headless`.

rlpr connects only to port 515, so every case runs as root in a private network
namespace.  In most cases a recording tap listens on 515 and relays to the server,
so the test knows the exact bytes rlpr sent; the plain and big-file cases put the
server itself on 515.
"""
import os
import re

from lpdharness import (LPD_PORT, SERVER_PORT, Failure, Server, Tap, case, check,
                        check_acks, check_equal, check_listed, check_removed_by_owner,
                        check_stored, control_lines, hostname, jobs_from_stream, listing_line,
                        print_lines, rlpq, rlprm, run, run_cases, wait_job_rows)

HELLO = b"hello world\nsecond line \xe6\xf8\xe5\x01\x02\r\n\x00tail\n"


def rlpr(ctx, *args, timeout=30, queue="lp"):
    p = run(["rlpr", "-H", "127.0.0.1", "-P", queue] + list(args), timeout=timeout, cwd=ctx.tmp)
    if p.returncode != 0:
        raise Failure("rlpr %s exited %d: %s" % (" ".join(args), p.returncode, p.err))
    return p


def tapped_server(ctx, **kw):
    srv = Server(ctx, SERVER_PORT, **kw).start()
    tap = Tap(ctx, LPD_PORT, SERVER_PORT)
    return srv, tap


def deliver(ctx, rlpr_args, expect_jobs=1):
    """Sends with rlpr through the tap; checks acks, stored bytes and rows."""
    srv, tap = tapped_server(ctx)
    rlpr(ctx, *rlpr_args)
    tap.wait_idle()
    check_equal(len(tap.conns), 1, "connections rlpr made")
    queue, files, jobs = jobs_from_stream(tap.conns[0].c2s)
    check_equal(queue, "lp", "queue rlpr named")
    check_equal(len(jobs), expect_jobs, "jobs on the connection")
    check_acks(tap.conns[0], files)
    check_stored(srv, files)
    wait_job_rows(srv, jobs)
    return srv, tap, files, jobs


@case(timeout=60, netns=True)
def plain(ctx):
    """Server on 515 itself: one job, names and control lines as rlpr writes them."""
    ctx.write("report.txt", HELLO)
    srv = Server(ctx, LPD_PORT).start()
    rlpr(ctx, "-U", "nobody", "report.txt")
    stored = srv.job_files()
    names = sorted(stored)
    check_equal(len(names), 2, "files stored (%s)" % names)
    cf, df = [n for n in names if n.startswith("cfA")], [n for n in names if n.startswith("dfA")]
    check(len(cf) == 1 and len(df) == 1, "want one cfA and one dfA file: %s" % names)
    cf, df = cf[0], df[0]
    host = hostname()
    check(re.fullmatch(r"cfA\d{3}" + re.escape(host), cf), "control file name %r" % cf)
    check_equal(df, "dfA" + cf[3:], "data file name")
    check_equal(stored[df], HELLO, "data file bytes")
    lines = control_lines(stored[cf])
    got = dict(lines)
    check_equal(got.get("H"), host, "H line")
    check_equal(got.get("P"), "nobody", "P line")
    check_equal(got.get("N"), "report.txt", "N line")
    check_equal(print_lines(stored[cf]), [df], "print lines")
    check_equal([v for k, v in lines if k == "U"], [df], "U lines")
    srv.wait_rows(lambda rows: len(rows) == 1 and rows[0]["document"] == "report.txt"
                  and rows[0]["owner"] == "nobody" and rows[0]["state"] == "Idle"
                  and rows[0]["copiesTotal"] == 1 and rows[0]["size"] == len(HELLO),
                  10, "the job's row")
    out = rlpq()
    check("nobody\t%d\treport.txt" % int(cf[3:6]) in out.splitlines(),
          "rlpq listing:\n%s" % out)
    # lp has no config file: the status line says why its job waits.
    check(out.startswith("Printer cannot print: no printer configured (the queue has no config "
                         "file)\nOwner\tJob\tFiles\t\n"), "listing head: %r" % out)
    # root on the server's own host may remove anybody's job
    p = rlprm("root", int(cf[3:6]))
    check("Remove job command was a success" in p.out + p.err, "rlprm: %s %s" % (p.out, p.err))
    check_equal(sorted(srv.job_files()), [], "spool after rlprm by root")
    srv.wait_rows(lambda rows: rows == [], 5, "the row to go")
    srv.stop()


@case(timeout=60, netns=True)
def send_data_first(ctx):
    ctx.write("a.txt", HELLO)
    srv, tap, files, jobs = deliver(ctx, ["-U", "nobody", "--send-data-first", "a.txt"])
    check_equal([k for k, *_ in files], ["data", "control"], "order rlpr sent the files in")
    check_listed(jobs, rlpq())
    check_removed_by_owner(srv, jobs)
    srv.stop()


@case(timeout=60, netns=True)
def three_copies(ctx):
    ctx.write("c.txt", HELLO * 3)
    srv, tap, files, jobs = deliver(ctx, ["-U", "nobody", "-#3", "c.txt"])
    check_equal(jobs[0].copies, 3, "print lines in the control file")
    rows = srv.rows()
    check_equal((rows[0]["copiesLeft"], rows[0]["copiesTotal"]), (3, 3), "row copies")
    check_listed(jobs, rlpq())
    check_removed_by_owner(srv, jobs)
    srv.stop()


@case(timeout=60, netns=True)
def job_and_title(ctx):
    ctx.write("t.txt", HELLO)
    srv, tap, files, jobs = deliver(ctx, ["-U", "nobody", "-J", "payroll run", "-T",
                                          "March totals", "-C", "ledger", "-l", "t.txt"])
    lines = control_lines(jobs[0].control)
    check(("J", "payroll run") in lines and ("T", "March totals") in lines
          and ("C", "ledger") in lines, "J, T and C lines: %r" % lines)
    check_equal([k for k, v in lines if v == jobs[0].prints[0] and k != "U"], ["l"],
                "print line letter for -l")
    check_equal(jobs[0].document, "t.txt", "document (N line)")
    check_listed(jobs, rlpq())
    check_removed_by_owner(srv, jobs)
    srv.stop()


@case(timeout=60, netns=True)
def several_files(ctx):
    """rlpr f1 f2 sends two jobs (cfA###host + dfA, then cfB###host + dfB) on one
    connection; both are stored, shown, listed and removable."""
    ctx.write("one.txt", b"first file\n")
    ctx.write("two.txt", b"second file, longer\n" * 10)
    ctx.write("three.txt", b"third\n")
    srv, tap, files, jobs = deliver(ctx, ["-U", "nobody", "one.txt", "two.txt", "three.txt"],
                                    expect_jobs=3)
    check_equal([j.document for j in jobs], ["one.txt", "two.txt", "three.txt"], "documents")
    check_listed(jobs, rlpq())
    check_removed_by_owner(srv, jobs)
    check_equal(sorted(srv.job_files()), [], "spool after removing every job")
    srv.stop()


@case(timeout=60, netns=True)
def windows_mode(ctx):
    """rlpr --windows sends each file as a job of its own connection, the jobs named
    cfA###host, cfB###host with one number."""
    ctx.write("w1.txt", b"first\n")
    ctx.write("w2.txt", b"second\n" * 7)
    srv, tap = tapped_server(ctx)
    rlpr(ctx, "-U", "nobody", "--windows", "w1.txt", "w2.txt")
    tap.wait_idle()
    check_equal(len(tap.conns), 2, "connections rlpr --windows made")
    jobs, sent = [], []
    for conn in tap.conns:
        _, files, conn_jobs = jobs_from_stream(conn.c2s)
        check_acks(conn, files)
        jobs += conn_jobs
        sent += files
    check_equal([j.document for j in jobs], ["w1.txt", "w2.txt"], "documents")
    check_stored(srv, sent)
    wait_job_rows(srv, jobs)
    check_listed(jobs, rlpq())
    check_removed_by_owner(srv, jobs)
    srv.stop()


@case(timeout=60, netns=True)
def listing_filters(ctx):
    """rlpq with no operand, a job number, a user; -l (long) gives the same text."""
    ctx.write("n.txt", b"nobody's\n")
    ctx.write("j.txt", b"joe's\n")
    srv, tap = tapped_server(ctx)
    rlpr(ctx, "-U", "nobody", "n.txt")
    rlpr(ctx, "-U", "joe", "j.txt")
    tap.wait_idle()
    jobs = [jobs_from_stream(c.c2s)[2][0] for c in tap.conns]
    wait_job_rows(srv, jobs)
    everything = rlpq()
    check_listed(jobs, everything)
    check_equal(rlpq("-l"), everything, "long listing")
    by_user = rlpq("joe").splitlines()
    check(listing_line(jobs[1]) in by_user and listing_line(jobs[0]) not in by_user,
          "listing for joe: %r" % by_user)
    if jobs[0].jobno != jobs[1].jobno:
        by_number = rlpq(str(jobs[0].jobno)).splitlines()
        check(listing_line(jobs[0]) in by_number and listing_line(jobs[1]) not in by_number,
              "listing for job %d: %r" % (jobs[0].jobno, by_number))
    srv.stop()


@case(timeout=60, netns=True)
def anyqueue_catch_all(ctx):
    """A job for a queue name that does not exist lands in "anyqueue"; the listing of
    that name shows it; without "anyqueue" a listing of an unknown queue says that its
    status file cannot be opened."""
    ctx.write("s.txt", HELLO)
    srv = Server(ctx, SERVER_PORT, queues=("lp", "anyqueue")).start()
    tap = Tap(ctx, LPD_PORT, SERVER_PORT)
    rlpr(ctx, "-U", "nobody", "s.txt", queue="Sales")
    tap.wait_idle()
    queue, files, jobs = jobs_from_stream(tap.conns[0].c2s)
    check_equal(queue, "Sales", "queue rlpr named")
    check_stored(srv, files, queue="anyqueue")
    check_equal(sorted(srv.job_files("lp")), [], "files in lp")
    wait_job_rows(srv, jobs)
    check_equal(srv.rows()[0]["queue"], "anyqueue", "row queue")
    check_listed(jobs, rlpq(queue="sales"))
    srv.stop()
    srv2 = Server(ctx, SERVER_PORT).start()
    out = rlpq(queue="nosuch")
    check(out.startswith("Cannot open status file for the given print queue\n"
                         "Owner\tJob\tFiles\t\n"), "listing of an unknown queue: %r" % out)
    srv2.stop()


@case(timeout=60, netns=True)
def remove_by_other_user(ctx):
    """rlprm by a user who does not own the job fails and the job stays; the job
    owner can then remove it."""
    ctx.write("joe.txt", HELLO)
    srv, tap, files, jobs = deliver(ctx, ["-U", "joe", "joe.txt"])
    p = rlprm("nobody", jobs[0].jobno)
    check("Varnix LPD says: Cannot remove job number %d" % jobs[0].jobno in p.out + p.err,
          "rlprm by nobody: %r %r" % (p.out, p.err))
    check_stored(srv, files)
    wait_job_rows(srv, jobs)
    check_listed(jobs, rlpq())
    srv.stop()


@case(timeout=60, netns=True)
def empty_file(ctx):
    """rlpr sends an empty file as count 0 plus its zero byte and waits for the ack."""
    ctx.write("empty.txt", b"")
    srv, tap, files, jobs = deliver(ctx, ["-U", "nobody", "empty.txt"])
    data = [f for f in files if f[0] == "data"]
    check_equal([(d[2], d[3]) for d in data], [(b"", 0)], "empty data file as sent")
    check_equal(bytes(tap.conns[0].c2s).endswith(b" %s\n\x00" % data[0][1].encode()), True,
                "count 0 followed by one zero byte")
    check_listed(jobs, rlpq())
    check_removed_by_owner(srv, jobs)
    srv.stop()


@case(timeout=600, netns=True)
def file_over_2gb(ctx):
    """A data file of more than 2^31 bytes (count above the 32-bit range), stored whole.
    The source is sparse with marks at the edges, so little disk is read."""
    size = 2 ** 31 + 4097
    marks = {0: b"BEGIN", 2 ** 31 - 3: b"EDGE!", size - 3: b"END"}
    src = ctx.path("big.bin")
    with open(src, "wb") as f:
        f.truncate(size)
        for off, m in marks.items():
            f.seek(off)
            f.write(m)
    srv = Server(ctx, LPD_PORT).start()
    rlpr(ctx, "-U", "nobody", "--timeout=120", "big.bin", timeout=500)
    names = sorted(os.listdir(srv.queue_dir()))
    df = [n for n in names if n.startswith("dfA")]
    check_equal(len(df), 1, "data files stored (%s)" % names)
    path = os.path.join(srv.queue_dir(), df[0])
    check_equal(os.path.getsize(path), size, "stored size")
    with open(path, "rb") as a, open(src, "rb") as b:
        chunk = 1 << 22
        off = 0
        while True:
            x, y = a.read(chunk), b.read(chunk)
            if x != y:
                raise Failure("stored big file differs in the 4 MiB block at offset %d" % off)
            if not x:
                break
            off += len(x)
    srv.wait_rows(lambda rows: len(rows) == 1 and rows[0]["size"] == size
                  and rows[0]["state"] == "Idle", 20, "the row with the full size")
    os.unlink(path)  # free the disk before the next case
    srv.stop()


if __name__ == "__main__":
    run_cases()
