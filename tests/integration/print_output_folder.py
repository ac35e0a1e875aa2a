#!/usr/bin/env python3
"""Jobs for the built-in printer while its output folder (setting `output_dir`) cannot be
used: the job is not shown printed and not removed.  It waits in the spool, Idle, listed
by the queue listing, with one event-log line saying that the printer did not start the
document, and the raw path's warning for raw and document jobs, as for a printer that
refuses the document.  Once the folder can be made again the job prints at the next
check, without a restart, and leaves the spool.

Page jobs print inline (small) and on the print worker (large); raw jobs and PDF
documents passed on by a page queue take the raw path.
"""
import os
import re
import shutil

from lpdharness import (send_raw_job, BUILTIN_PRINTER, RawClient, Server, case, check, check_equal,
                        control_file, run_cases, wait_for, write_config)

HOST = "host"
NOT_STARTED = ("failed: printer %s did not start the document (the job waits and is tried "
               "again)" % BUILTIN_PRINTER)


def send(port, number, data, name):
    send_raw_job(port, "lp", number, data, name, HOST)


def listing(port):
    """The short queue listing (daemon command 3) of queue lp."""
    c = RawClient(port)
    c.send(b"\x03lp\n")
    out = c.read_all().decode("latin-1")
    c.close()
    return out


def event_lines(srv):
    return srv.stderr().splitlines()


def documents(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


def text_job(size):
    lines, n = [], 0
    while sum(len(l) for l in lines) < size:
        lines.append("line %05d of a text job\n" % n)
        n += 1
    return "".join(lines).encode()


PDF_JOB = (b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + b"% filler\n" * 50
           + b"%%EOF\n")

# (row name, queue fields, job data, file name extension, the raw path's warning shown)
ROWS = [
    ("small page job, printed inline", {}, text_job(2000), ".pdf", False),
    ("large page job, printed by the worker", {}, text_job(200000), ".pdf", False),
    ("PDF document on a page queue", {"V": 1}, PDF_JOB, ".pdf", True),
    ("raw job", {"R": 1}, b"raw bytes\r\n\f", ".prn", True),
]


def held_then_printed(ctx, srv, folder, number, data, ext, warned, fix):
    """Sends job `number`, checks that it waits as described above, runs `fix` and
    checks that it prints into `folder` and leaves the spool."""
    name = "report%d.txt" % number
    job = "job %d of queue lp from host %s (user joe)" % (number, HOST)
    before = set(documents(folder))
    send(srv.port, number, data, name)
    failed = job + " " + NOT_STARTED
    wait_for(lambda: failed in event_lines(srv), 15, "the line %r" % failed)
    # The row dump follows the rows a moment later than the event line: wait until it
    # shows the job past its receiving.
    rows = srv.wait_rows(lambda rs: any(r["document"] == name and
                                        not r["state"].startswith("Receiving") for r in rs),
                         10, "the row")
    row = [r for r in rows if r["document"] == name][0]
    check_equal(row["state"], "Idle", "the row's state while the folder cannot be made")
    listed = "joe\t%d\t%s\n" % (number, name)
    check(listed in listing(srv.port), "the job is listed: %r" % listing(srv.port))
    check(not [l for l in event_lines(srv) if l.startswith(job + " printed")],
          "no printed line while the folder cannot be made")
    warnings = [l for l in event_lines(srv)
                if l == "32799: Your printer driver cannot handle data in raw mode."]
    check(bool(warnings) == warned, "the raw path's warning shown: %r" % warnings)
    check_equal(set(documents(folder)) - before, set(), "documents written")
    cf = os.path.join(srv.queue_dir(), "cfA%03d%s" % (number, HOST))
    check(b"\nf" in open(cf, "rb").read(), "the copy's print line is not marked done")

    fix()
    printed = re.compile(re.escape(job + " printed on " + BUILTIN_PRINTER + ": ") + ".*")
    wait_for(lambda: any(printed.fullmatch(l) for l in event_lines(srv)), 20,
             "the job to print once the folder can be made")
    new = sorted(set(documents(folder)) - before)
    check_equal(len(new), 1, "documents written after the fix")
    check(new[0].endswith(" " + name + ext), "the document's name: %r" % new[0])
    with open(os.path.join(folder, new[0]), "rb") as f:
        body = f.read()
    if ext == ".prn" or data.startswith(b"%PDF-"):
        check_equal(body, data, "the document passed on as it is")
    else:
        check(body.startswith(b"%PDF-") and body.rstrip().endswith(b"%%EOF"),
              "a whole PDF file")
    wait_for(lambda: listed not in listing(srv.port), 15, "the printed job to leave the listing")
    check_equal([l for l in event_lines(srv) if l == failed], [failed], "failure lines")


@case(timeout=240, netns="prefer")
def folder_under_a_file_holds_the_job_until_it_can_be_made(ctx):
    """The output folder's path runs through a regular file, so the folder cannot be
    made; removing the file lets the server make it."""
    for number, (title, fields, data, ext, warned) in enumerate(ROWS, 1):
        blocker = ctx.write("not-a-folder-%d" % number, b"")
        folder = os.path.join(blocker, "LPD-Output")
        srv = Server(ctx, ctx.port(), settings={"output_dir": folder})
        write_config(srv, "lp", P=BUILTIN_PRINTER, **fields)
        srv.start()
        try:
            held_then_printed(ctx, srv, folder, number, data, ext, warned,
                              lambda: os.remove(blocker))
        except AssertionError as e:
            raise type(e)("%s: %s" % (title, e))
        srv.stop()


@case(timeout=120, netns="prefer")
def folder_replaced_by_a_file_while_running(ctx):
    """The folder works, then a regular file takes its place: the next job waits until
    the file is gone, then prints into the folder made anew."""
    folder = ctx.path("LPD-Output")
    srv = Server(ctx, ctx.port(), settings={"output_dir": folder})
    write_config(srv, "lp", P=BUILTIN_PRINTER)
    srv.start()
    send(srv.port, 1, text_job(500), "first.txt")
    wait_for(lambda: len(documents(folder)) == 1, 15, "the first job's PDF")
    shutil.rmtree(folder)
    with open(folder, "wb"):
        pass
    held_then_printed(ctx, srv, folder, 2, text_job(500), ".pdf", False,
                      lambda: os.remove(folder))
    srv.stop()


if __name__ == "__main__":
    run_cases()
