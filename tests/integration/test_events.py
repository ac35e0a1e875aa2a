#!/usr/bin/env python3
"""The event log of `lpd --headless` on standard error, and the queues that cannot
print: each job held because its queue has no config file, no printer line or a
printer that does not exist is logged and shown by rlpq and in its row; queue
directories made and removed while the server runs are found; refusals and print
outcomes are logged, one line each.

rlpr and rlpq only speak to port 515, so those cases run as root in a private network
namespace; the raw-socket cases run on loopback when they cannot.
"""
import os
import re
import shutil
import time

from lpdharness import (BUILTIN_PRINTER, LPD_PORT, RawClient, Server, case, check,
                        check_equal, control_file, hostname, rlpq, run, run_cases,
                        wait_for, Failure)

HELLO = b"hello\n"
NO_CONFIG = "no printer configured (the queue has no config file)"


def rlpr(ctx, queue, name, body=HELLO):
    path = ctx.write(name, body)
    p = run(["rlpr", "-H", "127.0.0.1", "-P", queue, "-U", "nobody", path], timeout=30,
            cwd=ctx.tmp)
    if p.returncode != 0:
        raise Failure("rlpr to %s exited %d: %s" % (queue, p.returncode, p.err))


def write_queue_config(srv, queue, printer, raw=0):
    """A config file as the server writes it for a new queue, on `printer`."""
    from lpdharness import write_config
    write_config(srv, queue, P=printer, R=raw)


def event_lines(srv):
    return srv.stderr().splitlines()


def wait_line(srv, pattern, timeout=5, what=None):
    """The first stderr line matching the regular expression, waited for."""
    rx = re.compile(pattern)
    found = []

    def seen():
        found[:] = [l for l in event_lines(srv) if rx.fullmatch(l)]
        return bool(found)
    wait_for(seen, timeout, what or "a line matching %r on stderr" % pattern)
    return found[0]


def job_number(srv, queue):
    cfs = [n for n in srv.job_files(queue) if n.startswith("cfA")]
    check_equal(len(cfs), 1, "control files in %s" % queue)
    return int(cfs[0][3:6])


# Queues that cannot print, and one that can: (queue, config printer or None for no
# config file, the reason shown, or None when the queue prints).
HOLD_CASES = [
    ("noconf", None, NO_CONFIG),
    ("noprinter", "", "no printer configured"),
    ("missing", "basement", "printer not found: basement"),
    ("builtin", BUILTIN_PRINTER, None),
]


@case(timeout=90, netns=True)
def silent_holds_are_logged_and_listed(ctx):
    """A job sent with rlpr to each queue of HOLD_CASES: a queue that cannot print says why
    at start-up in the log and in rlpq's status line; its job is logged as received and
    then held, and its row says why it waits. The queue on the built-in printer prints
    its job, logged with its printer, pages and bytes."""
    srv = Server(ctx, LPD_PORT, queues=[q for q, _, _ in HOLD_CASES],
                 settings={"output_dir": os.path.join(ctx.tmp, "out")})
    for queue, printer, _ in HOLD_CASES:
        if printer is not None:
            write_queue_config(srv, queue, printer)
    srv.start()
    host = re.escape(hostname())
    for queue, printer, reason in HOLD_CASES:
        status = rlpq(queue=queue).splitlines()[0]
        if reason is None:
            check_equal(status, "Printer is ready", "rlpq status line of %s" % queue)
            continue
        wait_line(srv, re.escape("queue %s cannot print: %s" % (queue, reason)))
        check_equal(status, "Printer cannot print: " + reason, "rlpq status line of %s" % queue)

    for queue, printer, reason in HOLD_CASES:
        rlpr(ctx, queue, queue + ".txt")
        job = re.escape("job ") + r"(\d+)" + re.escape(" of queue %s from host " % queue) + host + \
            re.escape(" (user nobody)")
        received = wait_line(srv, job + re.escape(" received: %d bytes" % len(HELLO)))
        if reason is None:
            # The line ends with the PDF the built-in printer wrote.
            line = wait_line(srv, job + re.escape(" printed on %s: 1 page, %d bytes in " %
                                                  (BUILTIN_PRINTER, len(HELLO))) +
                             r"\d+\.\d s, written to " +
                             re.escape(os.path.join(ctx.tmp, "out") + "/") + r".*\.pdf")
            pdf = line.split(", written to ", 1)[1]
            check(os.path.isfile(pdf), "the file the line names: %r" % pdf)
            continue
        number = job_number(srv, queue)
        check_equal(int(re.fullmatch(job + ".*", received).group(1)), number, "job number logged")
        wait_line(srv, job + re.escape(" held: " + reason))
        srv.wait_rows(lambda rows: any(r["queue"] == queue and r["progress"] == "Held: " + reason
                                       for r in rows), 5, "the row of %s's job saying why" % queue)
        listing = rlpq(queue=queue)
        check(listing.startswith("Printer cannot print: %s\n" % reason)
              and "nobody\t%d\t" % number in listing, "rlpq of %s:\n%s" % (queue, listing))
    # Each held job is told once, not at every check.
    time.sleep(2.5)
    for queue, _, reason in HOLD_CASES:
        if reason is not None:
            held = [l for l in event_lines(srv) if l.endswith(" held: " + reason)
                    and " of queue %s " % queue in l]
            check_equal(len(held), 1, "held lines of %s's job after further checks" % queue)
    srv.stop()


@case(timeout=90, netns=True)
def queue_directories_made_and_removed_while_running(ctx):
    """A queue directory made while the server runs is a queue within two seconds: rlpq
    answers for it, a job sent to it is received and printed (or held, without a config
    file, and logged so); a directory removed is no queue any more within two seconds,
    and the jobs whose files went with it are dropped and logged."""
    srv = Server(ctx, LPD_PORT, settings={"output_dir": os.path.join(ctx.tmp, "out")})
    write_queue_config(srv, "lp", BUILTIN_PRINTER)
    srv.start()
    wait_for(lambda: "Printer is ready" in rlpq(queue="lp"), 5, "lp ready")

    # A queue on the built-in printer, made as the shell queue command or the dialog
    # makes one: directory, status, config.
    started = time.monotonic()
    srv.make_queue("late")
    write_queue_config(srv, "late", BUILTIN_PRINTER)
    wait_line(srv, re.escape("queue late found"), 2.5, "the new queue found within 2 s")
    wait_for(lambda: rlpq(queue="late").splitlines()[0] == "Printer is ready", 2,
             "rlpq of late: ready")
    check(time.monotonic() - started < 2.5, "found and ready within two seconds")
    rlpr(ctx, "late", "late.txt")
    wait_line(srv, r"job \d+ of queue late from host .* printed on %s: 1 page, 6 bytes in .*"
              % re.escape(BUILTIN_PRINTER))

    # A bare directory, as a first start's queue: no config file.
    started = time.monotonic()
    srv.make_queue("bare")
    wait_line(srv, re.escape("queue bare found"), 2.5, "the bare queue found within 2 s")
    wait_line(srv, re.escape("queue bare cannot print: " + NO_CONFIG), 2.5)
    check(time.monotonic() - started < 3, "found and checked within two seconds")
    rlpr(ctx, "bare", "bare.txt")
    wait_line(srv, r"job \d+ of queue bare from host .* held: " + re.escape(NO_CONFIG))
    check(rlpq(queue="bare").startswith("Printer cannot print: %s\n" % NO_CONFIG), "rlpq of bare")

    # Removed: its held job went with it.
    started = time.monotonic()
    shutil.rmtree(srv.queue_dir("bare"))
    wait_line(srv, re.escape("queue bare removed"), 2.5, "the removed queue gone within 2 s")
    wait_line(srv, r"job \d+ of queue bare from host .* failed: its queue directory was removed")
    srv.wait_rows(lambda rows: not any(r["queue"] == "bare" for r in rows), 5,
                  "the dropped job's row removed")
    check_equal(rlpq(queue="bare").splitlines()[0],
                "Cannot open status file for the given print queue", "rlpq of a removed queue")
    srv.stop()


def refused_job(port, queue, name="A001host"):
    """Sends a receive-job command and a control file; returns the acknowledgements."""
    c = RawClient(port)
    first = c.command(b"\x02" + queue.encode() + b"\n")
    cf = control_file("host", "joe", 1, ["df" + name])
    announce, body = c.send_file(2, "cf" + name, cf)
    c.close()
    return first, announce, body


@case(timeout=90, netns="prefer")
def refusals_are_logged(ctx):
    """Refused requests, each one line saying why: a queue that does not exist, a full
    job table, unknown daemon commands and malformed receive commands."""
    srv = Server(ctx, ctx.port()).start()
    wait_line(srv, re.escape("queue lp cannot print: " + NO_CONFIG))

    check_equal(refused_job(srv.port, "nosuch")[1], b"\x01", "a job for a queue that is not there")
    wait_line(srv, re.escape("refused a job for queue nosuch: no such queue"))

    for line, text in ((b"\x09lp\n", "refused a request: unknown daemon command 9"),
                       (b"\x02lp\n\x02abc\n",
                        "refused a job for queue lp: Malformed count or name in a receive command"),
                       (b"\x02lp\n\x02" + b"3 config\n",
                        "refused a job for queue lp: Not a job file name in a receive command"),
                       (b"\x02lp\n\x07\n",
                        "refused a job for queue lp: Illegal service request (subcommand)")):
        c = RawClient(srv.port)
        c.send(line)
        c.read_all()
        c.close()
        wait_line(srv, re.escape(text), 5, "%r logged for %r" % (text, line))

    # 50 jobs fill the table (lp cannot print, so they stay); the 51st is refused.
    for n in range(50):
        name = "A%03dhost" % n
        c = RawClient(srv.port)
        c.command(b"\x02lp\n")
        cf = control_file("host", "joe", n, ["df" + name])
        check_equal(c.send_file(2, "cf" + name, cf), (b"\x00", b"\x00"), "control file %d" % n)
        check_equal(c.send_file(3, "df" + name, HELLO), (b"\x00", b"\x00"), "data file %d" % n)
        c.close()
    srv.wait_rows(lambda rows: len(rows) == 50, 10, "50 held jobs")
    check_equal(refused_job(srv.port, "lp", "A777host")[1], b"\x01", "a job with the table full")
    wait_line(srv, re.escape("refused a job for queue lp: the job table is full"))
    srv.stop()


@case(timeout=90, netns="prefer")
def failed_print_is_logged_once(ctx):
    """A raw queue on the built-in printer whose output folder cannot be made: the job
    cannot start its document, waits, and is tried again at every check; the log says
    so once, not at every try."""
    blocker = ctx.write("not-a-folder", b"")
    srv = Server(ctx, ctx.port(), settings={"output_dir": os.path.join(blocker, "out")})
    write_queue_config(srv, "lp", BUILTIN_PRINTER, raw=1)
    srv.start()
    c = RawClient(srv.port)
    c.command(b"\x02lp\n")
    c.send_file(2, "cfA005host", control_file("host", "joe", 5, ["dfA005host"]))
    c.send_file(3, "dfA005host", HELLO)
    c.close()
    wait_line(srv, re.escape("job 5 of queue lp from host host (user joe) received: 6 bytes"))
    failed = wait_line(srv, re.escape("job 5 of queue lp from host host (user joe) failed: printer "
                                      "%s did not start the document" % BUILTIN_PRINTER) + ".*")
    time.sleep(4.5)  # two more checks, each trying the job again
    check_equal([l for l in event_lines(srv) if l == failed], [failed], "failure lines")
    srv.stop()


if __name__ == "__main__":
    run_cases()
