#!/usr/bin/env python3
"""Crashes and restarts: `lpd --headless` killed (SIGKILL) or stopped (SIGTERM) in the
middle of its work, then started again, printing on the built-in printer.

  - streams: rlpr sends a stream of jobs while the server is killed at random moments,
    in the middle of transfers and in the middle of printing, and started again; every
    job rlpr saw acknowledged (exit code 0) comes out whole, nothing partial comes out,
    and afterwards the spool holds nothing but the queue's own files;
  - a transfer cut off by a kill or a stop: after the restart nothing prints and the
    spool is clean;
  - a kill while a PDF is being written: no truncated PDF under a document's name; the
    restart prints the job once, whole, and removes the hidden leftover;
  - leftovers of earlier runs (printed jobs not yet removed, empty and incomplete
    control files, orphan and partial data files) go at the start; a job that can
    print stays and prints.

"Exactly once" is counted by content: each payload carries its own number, so an
output file is matched to the one payload it equals byte for byte.  Every acknowledged
payload must come out exactly once: a crash in the instant between a document taking
its name and its copy being marked done is settled at the restart by the copy's record,
so the copy is not printed again.
"""
import os
import random
import signal
import subprocess
import threading
import time

import lpdharness
from lpdharness import (BUILTIN_PRINTER, LPD_PORT, Failure, RawClient, Server, case, check,
                        check_equal, control_file, need_tool, run, run_cases, wait_for,
                        write_config)


QUEUE_OWN_FILES = {"config", "status"}


def builtin_server(ctx, port, raw=True):
    folder = ctx.path("LPD-Output")
    srv = Server(ctx, port, settings={"output_dir": folder})
    write_config(srv, "lp", P=BUILTIN_PRINTER, R=1 if raw else 0)
    srv.output = folder
    return srv


def end(srv, sig):
    """Ends the server with `sig` (SIGKILL: no clean-up of any kind)."""
    if sig == signal.SIGTERM:
        srv.stop()
        return
    srv.kill()


def outputs(srv, hidden=False):
    """Names in the output folder: the documents, or (hidden=True) the hidden files."""
    if not os.path.isdir(srv.output):
        return []
    return sorted(n for n in os.listdir(srv.output) if n.startswith(".") == hidden)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def spool_names(srv):
    return sorted(set(os.listdir(srv.queue_dir())) - QUEUE_OWN_FILES)


def hidden_spool(srv):
    return [n for n in os.listdir(srv.queue_dir()) if n.startswith((".cf", ".df"))]


def wait_spool_clean(srv, timeout=20):
    """All jobs printed and removed: the queue holds its own files only, no row left."""
    wait_for(lambda: not spool_names(srv), timeout,
             "an empty spool (holds %s)" % spool_names(srv))
    srv.wait_rows(lambda rows: rows == [], timeout, "every row to go")


# ---------------------------------------------------------------------------
# Streams of jobs from rlpr with crashes in between.

def payload(number, size):
    """A job's bytes: its number, then filler that is different for every job."""
    head = b"payload %06d\n" % number
    rng = random.Random(number)
    unit = bytes(rng.getrandbits(8) for _ in range(251))
    body = (unit * (size // len(unit) + 1))[:max(0, size - len(head))]
    return head + body


class Stream:
    """A client thread that sends `jobs` jobs with rlpr, one after the other; a job that
    is not acknowledged (the server was down or died under it) is sent again as a new
    payload, until every job has been acknowledged once."""

    def __init__(self, ctx, srv, jobs, seed):
        self.ctx, self.srv, self.jobs = ctx, srv, jobs
        self.rng = random.Random(seed)
        self.sent = {}       # payload number -> bytes
        self.acked = set()   # payload numbers rlpr saw acknowledged
        self.failures = 0
        self.allowed = 0     # jobs to have acknowledged before waiting for more
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.dir = ctx.path("client")
        os.makedirs(self.dir)

    def _size(self):
        r = self.rng.random()
        if r < 0.5:
            return self.rng.randint(1, 4096)
        if r < 0.9:
            return self.rng.randint(4096, 300000)
        return self.rng.randint(1000000, 4000000)

    def _run(self):
        try:
            number = 0
            done = 0
            while done < self.jobs:
                if done >= self.allowed:
                    time.sleep(0.01)
                    continue
                number += 1
                data = payload(number, self._size())
                name = "p%06d.txt" % number
                with open(os.path.join(self.dir, name), "wb") as f:
                    f.write(data)
                self.sent[number] = data
                # rlpr numbers jobs by its process id and names them after the host:
                # each payload gets a host name of its own (a UTS namespace), so no two
                # share a job name, however the numbers repeat.
                p = subprocess.run(["unshare", "--uts", "--", "sh", "-c",
                                    'hostname "$0" && exec rlpr "$@"', "c%d" % number,
                                    "-N", "-H", "127.0.0.1", "-P", "lp", "-U", "joe",
                                    "--timeout=10", name],
                                   cwd=self.dir, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=60)
                if p.returncode == 0:
                    self.acked.add(number)
                    done += 1
                else:
                    self.failures += 1
                    time.sleep(0.1)
        except Exception as e:  # reported by the case
            self.error = e


def crash_stream(ctx, jobs, crashes, sig, seed):
    need_tool("/usr/bin/rlpr")
    started = time.monotonic()
    srv = builtin_server(ctx, LPD_PORT).start()
    stream = Stream(ctx, srv, jobs, seed)
    rng = random.Random(seed + 1)
    stream.thread.start()
    at = {"transfer": 0, "printing": 0, "other": 0}
    crash_log = []  # per crash: its kind, the documents being written before and after
    for n in range(crashes):
        # The stream goes on in steps, so that it spans every crash. Every third crash
        # waits for a transfer under way, every third for a document being written; the
        # rest come at a random moment.
        stream.allowed = (n + 1) * jobs // (crashes + 1)
        kind = ("transfer", "printing", "random")[n % 3]
        wait_end = time.monotonic() + rng.uniform(0.1, 1.0)
        while time.monotonic() < wait_end:
            if kind == "transfer" and hidden_spool(srv):
                break
            if kind == "printing" and outputs(srv, hidden=True):
                break
            time.sleep(0.001)
        writing = outputs(srv, hidden=True)
        if hidden_spool(srv):
            at["transfer"] += 1
        elif writing:
            at["printing"] += 1
        else:
            at["other"] += 1
        end(srv, sig)
        crash_log.append((kind, writing, outputs(srv, hidden=True)))
        time.sleep(rng.uniform(0, 0.3))
        srv.start()
    stream.allowed = jobs
    stream.thread.join(150)
    check(not stream.thread.is_alive(), "the client stream did not finish")
    if stream.error:
        raise stream.error
    check_equal(len(stream.acked), jobs, "jobs acknowledged")
    wait_spool_clean(srv, 30)
    srv.stop()
    elapsed = time.monotonic() - started

    # What came out, matched to the payloads by content.
    by_content = {data: number for number, data in stream.sent.items()}
    printed = {}
    names = {}
    for name in outputs(srv):
        data = read(os.path.join(srv.output, name))
        number = by_content.get(data)
        if number is None:
            head = data[:15]
            raise Failure("%s (%d bytes, starting %r) is no whole payload: partial output"
                          % (name, len(data), head))
        printed[number] = printed.get(number, 0) + 1
        names.setdefault(number, []).append(name)
    missing = sorted(stream.acked - set(printed))
    check(not missing, "acknowledged jobs never printed: %s" % missing[:20])
    duplicates = sum(c - 1 for c in printed.values())
    unacked_printed = sorted(set(printed) - stream.acked)
    print("%d jobs acknowledged of %d payloads sent (%d sends failed), %d crashes (%s), "
          "%d documents, %d printed twice, %d unacknowledged payloads printed, %.1f s"
          % (len(stream.acked), len(stream.sent), stream.failures, crashes,
             ", ".join("%s %d" % kv for kv in at.items()), sum(printed.values()), duplicates,
             len(unacked_printed), elapsed))
    for number, count in sorted(printed.items()):
        if count > 1:
            print("printed %d times: %s" % (count, names[number]))
    if duplicates:
        print("crashes: %s" % crash_log)
    check(duplicates == 0, "documents printed more than once: %s"
          % [names[n] for n, c in printed.items() if c > 1])
    check_equal(outputs(srv, hidden=True), [], "hidden files left in the output folder")
    check_equal(sorted(os.listdir(srv.queue_dir())), sorted(QUEUE_OWN_FILES),
                "what the queue directory holds at the end")


@case(timeout=180, netns=True)
def kill9_stream(ctx):
    """200 jobs from rlpr, the server killed with SIGKILL 20 times and started again."""
    crash_stream(ctx, jobs=200, crashes=20, sig=signal.SIGKILL, seed=8)


@case(timeout=120, netns=True)
def sigterm_stream(ctx):
    """60 jobs from rlpr, the server stopped with SIGTERM 6 times and started again."""
    crash_stream(ctx, jobs=60, crashes=6, sig=signal.SIGTERM, seed=9)


@case(timeout=60)
def sigterm_with_a_whole_job_on_an_open_connection(ctx):
    """A client that sent a whole job and has not closed its connection when the server
    is stopped: the job is logged as received while the server ends (it exits 0), and it
    prints after the restart."""
    srv = builtin_server(ctx, ctx.port())
    # Paused, so that the job waits in the spool for the restart.
    with open(os.path.join(srv.queue_dir(), "status"), "w") as f:
        f.write("1Printer is paused")
    srv.start()
    data = b"sent whole, connection left open\n"
    c = RawClient(srv.port)
    check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    check_equal(c.send_file(2, "cfA001open", control_file("open", "joe", 1, ["dfA001open"])),
                (b"\x00", b"\x00"), "control file acks")
    check_equal(c.send_file(3, "dfA001open", data), (b"\x00", b"\x00"), "data file acks")
    srv.stop()
    c.close()
    check("job 1 of queue lp from host open (user joe) received" in srv.stderr(),
          "the job is logged as received:\n%s" % srv.stderr())
    with open(os.path.join(srv.queue_dir(), "status"), "w") as f:
        f.write("0Printer is ready")
    srv.start()
    wait_spool_clean(srv)
    docs = outputs(srv)
    check_equal([read(os.path.join(srv.output, n)) for n in docs], [data], "what printed")
    srv.stop()


# ---------------------------------------------------------------------------
# A transfer cut off at a known point.

CUT_CASES = [
    # (what arrives whole before the cut, which file is cut, signal)
    ("control", "data", signal.SIGKILL),
    ("control", "data", signal.SIGTERM),
    ("", "data", signal.SIGKILL),
    ("data", "control", signal.SIGKILL),
]


@case(timeout=120)
def cut_transfer_prints_nothing_after_restart(ctx):
    """Half of a file sent, then the server ends: the hidden partial file is all there
    is of it; after the restart nothing prints and the spool is clean."""
    for n, (whole, cut, sig) in enumerate(CUT_CASES, 1):
        srv = builtin_server(ctx, ctx.port()).start()
        cf, df = "cfA%03dcut" % n, "dfA%03dcut" % n
        control = control_file("cut", "joe", n, [df], name="cut.txt")
        data = b"d" * 1000000
        c = RawClient(srv.port)
        check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
        files = {"control": (2, cf, control), "data": (3, df, data)}
        if whole:
            code, name, body = files[whole]
            check_equal(c.send_file(code, name, body), (b"\x00", b"\x00"), whole + " file acks")
        code, name, body = files[cut]
        check_equal(c.command(b"%c%d %s\n" % (code, len(body), name.encode())), b"\x00",
                    "announcement ack")
        c.send(body[:len(body) * 2 // 5])
        partial = os.path.join(srv.queue_dir(), "." + name)
        wait_for(lambda: os.path.exists(partial)
                 and os.path.getsize(partial) == len(body) * 2 // 5, 10,
                 "%d bytes in %s" % (len(body) * 2 // 5, partial))
        check(not os.path.exists(os.path.join(srv.queue_dir(), name)),
              "%s is under its name before it is complete" % name)
        end(srv, sig)
        c.close()
        srv.start()
        time.sleep(2.5)  # the start check and a scheduler tick: a ready job would print
        wait_spool_clean(srv, 10)
        check_equal(outputs(srv), [], "documents printed after the restart (%s, %s cut, %s)"
                    % (whole or "nothing", cut, sig.name))
        srv.stop()


# ---------------------------------------------------------------------------

def text_job(lines):
    return b"".join(b"line %07d of a long text job, printed as pages\n" % i for i in range(lines))


@case(timeout=120)
def kill9_while_writing_a_pdf(ctx):
    """A page job killed while its PDF is being written: no PDF under a document's name,
    one hidden file; the restart removes it and prints the job once, whole."""
    need_tool("/usr/bin/pdfinfo")
    srv = builtin_server(ctx, ctx.port(), raw=False).start()
    # Some 20,000 pages: the writer does about 20,000 pages a second here, so the PDF
    # is still being written when the case looks and kills.
    data = text_job(2000000)
    c = RawClient(srv.port, timeout=30)
    check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    df = "dfA001big"
    check_equal(c.send_file(2, "cfA001big", control_file("big", "joe", 1, [df], name="bigjob")),
                (b"\x00", b"\x00"), "control file acks")
    check_equal(c.send_file(3, df, data), (b"\x00", b"\x00"), "data file acks")
    c.close()
    hidden = wait_for(lambda: outputs(srv, hidden=True), 20, "a PDF being written", step=0.01)
    time.sleep(0.1)
    check_equal(outputs(srv), [], "documents while the PDF is written")
    end(srv, signal.SIGKILL)
    check_equal(outputs(srv), [], "documents after the kill")
    check_equal(outputs(srv, hidden=True), hidden, "hidden files after the kill")
    check(os.path.getsize(os.path.join(srv.output, hidden[0])) > 0, "the PDF was being written")
    srv.start()
    pdfs = wait_for(lambda: outputs(srv), 60, "the reprinted PDF", step=0.1)
    wait_spool_clean(srv, 20)
    check_equal(len(pdfs), 1, "documents after the restart (%s)" % pdfs)
    check(pdfs[0].endswith(" bigjob.pdf"), "document name %r" % pdfs[0])
    check_equal(outputs(srv, hidden=True), [], "hidden files after the restart")
    body = read(os.path.join(srv.output, pdfs[0]))
    check(body.rstrip().endswith(b"%%EOF"), "the PDF is complete")
    info = run(["/usr/bin/pdfinfo", os.path.join(srv.output, pdfs[0])], timeout=60, check_rc=0)
    pages = int([ln.split()[-1] for ln in info.out.splitlines() if ln.startswith("Pages:")][0])
    check(pages > 1000, "pages in the reprinted PDF: %d" % pages)
    srv.stop()


@case(timeout=180)
def sigterm_while_a_page_job_prints(ctx):
    """Stopped (SIGTERM) while a page job's PDF is being written: the copy is finished
    before the server ends, and after the restart it is not printed again."""
    need_tool("/usr/bin/pdfinfo")
    srv = builtin_server(ctx, ctx.port(), raw=False).start()
    c = RawClient(srv.port, timeout=30)
    check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    df = "dfA002big"
    check_equal(c.send_file(2, "cfA002big", control_file("big", "joe", 2, [df], name="stopped")),
                (b"\x00", b"\x00"), "control file acks")
    check_equal(c.send_file(3, df, text_job(300000)), (b"\x00", b"\x00"), "data file acks")
    c.close()
    wait_for(lambda: outputs(srv, hidden=True), 20, "a PDF being written", step=0.01)
    end(srv, signal.SIGTERM)
    pdfs = outputs(srv)
    check_equal(len(pdfs), 1, "documents once the server has ended (%s)" % pdfs)
    check_equal(outputs(srv, hidden=True), [], "hidden files once the server has ended")
    check(read(os.path.join(srv.output, pdfs[0])).rstrip().endswith(b"%%EOF"),
          "the PDF is complete")
    srv.start()
    wait_spool_clean(srv, 20)
    time.sleep(2.5)  # a scheduler tick: nothing prints again
    check_equal(outputs(srv), pdfs, "documents after the restart")
    srv.stop()


@case(timeout=60)
def leftovers_of_earlier_runs_go_at_start(ctx):
    """What a crash or a failed job left is removed at the start; the queue's own files
    and a file that is no job file stay; the one complete job prints once."""
    srv = builtin_server(ctx, ctx.port())
    q = srv.queue_dir()
    good = b"the one job that can print\n"
    files = {
        # printed, killed before its clean-up: every print line marked done
        "cfA001host": b"Hhost\nPjoe\n#dfA001host\nUdfA001host\nNdone.txt\n",
        "dfA001host": b"printed before the crash\n",
        "cfA002host": b"",                                   # empty control file
        "cfA003host": b"Hhost\nPjoe\nldfA003host\nNcut.txt\n",  # its data never came
        ".dfA003host": b"forty per cent of it",               # ... cut off here
        "dfA004host": b"no control file names me\n",          # orphan
        ".cfA005host": b"Hhost\nPjo",                         # partial control file
        "cfA006host": b"Hhost\nPjoe\nldfA006host\nUdfA006host\nNgood.txt\n",
        "dfA006host": good,
        "notes.txt": b"the operator's own notes\n",
    }
    for name, body in files.items():
        with open(os.path.join(q, name), "wb") as f:
            f.write(body)
    os.makedirs(srv.output)
    abandoned = os.path.join(srv.output, ".20261220-105055 earlier.pdf.part")
    with open(abandoned, "wb") as f:
        f.write(b"%PDF-1.4 cut off")
    srv.start()
    docs = wait_for(lambda: outputs(srv), 15, "the complete job to print")
    wait_for(lambda: spool_names(srv) == ["notes.txt"], 15,
             "the spool to hold only notes.txt (holds %s)" % spool_names(srv))
    check_equal(len(docs), 1, "documents printed (%s)" % docs)
    check(docs[0].endswith(" good.txt.prn"), "document %r" % docs[0])
    check_equal(read(os.path.join(srv.output, docs[0])), good, "what printed")
    check_equal(read(os.path.join(q, "notes.txt")), files["notes.txt"], "notes.txt")
    check_equal(sorted(os.listdir(q)), ["config", "notes.txt", "status"], "queue directory")
    check(not os.path.exists(abandoned), "the abandoned hidden PDF is still there")
    srv.stop()


@case(timeout=60)
def kill9_between_printing_and_clean_up(ctx):
    """Killed once the job has printed and its print line is marked done, before the
    clean-up removed it: the restart prints nothing again and removes the job."""
    srv = builtin_server(ctx, ctx.port()).start()
    df = "dfA007host"
    data = b"printed exactly once\n"
    c = RawClient(srv.port)
    check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    cf_body = control_file("host", "joe", 7, [df], name="once.txt")
    check_equal(c.send_file(2, "cfA007host", cf_body), (b"\x00", b"\x00"), "control acks")
    check_equal(c.send_file(3, df, data), (b"\x00", b"\x00"), "data acks")
    c.close()
    cf = os.path.join(srv.queue_dir(), "cfA007host")

    def marked():
        try:
            return b"\n#" + df.encode() in read(cf)
        except FileNotFoundError:
            return False
    wait_for(marked, 15, "the print line to be marked done", step=0.002)
    end(srv, signal.SIGKILL)
    check(os.path.exists(cf), "the clean-up removed the job before the kill: nothing shown")
    check_equal(len(outputs(srv)), 1, "documents before the restart")
    srv.start()
    wait_spool_clean(srv, 10)
    time.sleep(2.5)  # a scheduler tick: nothing prints again
    docs = outputs(srv)
    check_equal(len(docs), 1, "documents after the restart (%s)" % docs)
    check_equal(read(os.path.join(srv.output, docs[0])), data, "the document")
    srv.stop()


if __name__ == "__main__":
    run_cases()
