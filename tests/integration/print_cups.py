#!/usr/bin/env python3
"""Printing end to end: `lpd --headless` receives jobs from real LPD clients and
prints them on the queues of a private CUPS daemon (tests/support/cupsd_private.sh:
its own cupsd.conf and cups-files.conf, a Unix socket in a temporary directory, found
by the server and CUPS's tools through CUPS_SERVER), whose one raw queue appends
whatever it receives to a file.

  - raw mode: the job's data reaches the CUPS output file byte for byte;
  - page mode: the job arrives as PDF, and pdftotext -bbox finds each line's text at
    its place, in order;
  - copies: three print lines print three times, then the job is removed;
  - documents: PDF, PostScript and PCL jobs of a page-mode queue reach CUPS (and the
    built-in printer) as themselves, byte for byte, in their own document format;
  - a client without byte counting (a made-up count, then the close) prints;
  - restart: a job left in the spool prints after a restart; after a kill -9 between
    copies only the copies not yet done print again.

Printing while the service goes on, on the built-in printer and on the CUPS queue:

  - a job sent while a long one prints is acknowledged, and a queue-state request
    answered, before the long job's document is complete; it prints after it;
  - kill -9 in the middle of a copy of a long page job: after the restart the copies not
    yet done print, each once and whole, and the copy done before the kill not again;
  - a job removed while it prints: the remove request succeeds, its document is dropped
    (no PDF, no CUPS output of it) and the next job prints.

cupsd needs root; without it (or without cupsd) the cases are skipped.
"""
import os
import re
import shutil
import signal
import subprocess
import time

from lpdharness import (BUILTIN_PRINTER, LPD_PORT, SERVER_PORT, Failure, RawClient, Server, Skip,
                        case, check, check_equal, control_file, need_tool, run, run_cases,
                        wait_for, write_config)

HERE = os.path.dirname(os.path.abspath(__file__))
BACKEND = "/usr/lib/cups/backend/lpd"
CUPS_QUEUE = "capture"


class Cups:
    """A private cupsd with one raw queue that appends every job to `output`."""

    def __init__(self, ctx):
        if os.geteuid() != 0:
            raise Skip("cupsd needs root")
        for tool in ("cupsd", "lpadmin", "lpstat"):
            if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
                raise Skip("%s is not installed" % tool)
        self.dir = ctx.path("cups")
        self.script = os.path.join(HERE, "..", "support", "cupsd_private.sh")
        self.output = ctx.path("cups-output.bin")
        ctx.cleanups.append(self.stop)
        self.sh("start", self.dir)
        self.sh("add-queue", self.dir, CUPS_QUEUE, self.output)
        os.environ["CUPS_SERVER"] = os.path.join(self.dir, "cups.sock")

    def sh(self, *args):
        env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        return run(["sh", self.script] + list(args), timeout=60, check_rc=0, env=env)

    def stop(self):
        os.environ.pop("CUPS_SERVER", None)
        self.sh("stop", self.dir)

    def wait_idle(self):
        self.sh("wait-idle", self.dir, "30")

    def read(self):
        try:
            with open(self.output, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def wait_settled(self):
        """Waits until the queue prints nothing and keeps only jobs it holds: a job whose
        document never ended (its sender was killed) stays incoming, and never prints.
        The output must also have stopped growing: a job whose document has just ended
        can look incoming for a moment before its backend starts."""
        last_size = [-1]

        def quiet():
            size = len(self.read())
            held = run(["lpstat", "-W", "not-completed", "-l", "-o"], timeout=30).out
            jobs = re.split(r"\n(?=\S)", held.strip()) if held.strip() else []
            printing = "now printing" in run(["lpstat", "-p", CUPS_QUEUE], timeout=30).out
            stable, last_size[0] = size == last_size[0], size
            return (stable and not printing and
                    all(re.search(r"job-incoming|hold", j) for j in jobs))
        wait_for(quiet, 60, "the CUPS queue to settle", step=0.3)

    def wait_output(self, want_len, timeout=30, after_kill=False):
        """Waits until the output holds at least want_len bytes and CUPS is idle, or after
        a kill of the server, settled."""
        wait_for(lambda: len(self.read()) >= want_len, timeout,
                 "%d bytes in the CUPS output (have %d)" % (want_len, len(self.read())))
        if after_kill:
            self.wait_settled()
        else:
            self.wait_idle()
        return self.read()


def send_job(port, jobno, data, copies=1, user="joe", name="report.txt", queue="lp"):
    """One job over a raw RFC 1179 connection: control file first, then the data."""
    df = "dfA%03dclient" % jobno
    cf = "cfA%03dclient" % jobno
    c = RawClient(port)
    check_equal(c.command(b"\x02" + queue.encode() + b"\n"), b"\x00", "receive-job ack")
    acks = c.send_file(2, cf, control_file("client", user, jobno, [df], name=name, copies=copies))
    check_equal(acks, (b"\x00", b"\x00"), "control file acks")
    check_equal(c.send_file(3, df, data), (b"\x00", b"\x00"), "data file acks")
    c.close()
    return cf, df


def spool_jobs(srv, queue="lp"):
    return sorted(n for n in os.listdir(srv.queue_dir(queue)) if n.startswith(("cf", "df")))


def wait_removed(srv, queue="lp", timeout=15):
    """The queue's jobs leave the spool (clean-up runs every 5 s) and their rows go."""
    wait_for(lambda: not spool_jobs(srv, queue), timeout, "the job to leave the spool")
    srv.wait_rows(lambda rows: not any(r["queue"] == queue for r in rows), timeout,
                  "the job row to go")


def raw_server(ctx, cups, queues=("lp",)):
    srv = Server(ctx, ctx.port(), queues=queues)
    for q in queues:
        write_config(srv, q, P=CUPS_QUEUE, R=1)
    return srv


BODY = bytes(range(256)) * 50 + b"\r\n\x0c\x1b%-12345X@PJL\n" + bytes(range(255, -1, -1))


@case(timeout=120)
def raw_job_from_cups_backend(ctx):
    """CUPS's own LPD backend sends the job; the raw queue passes it on untouched."""
    need_tool(BACKEND)
    cups = Cups(ctx)
    srv = raw_server(ctx, cups).start()
    path = ctx.write("job.bin", BODY)
    env = {"DEVICE_URI": "lpd://127.0.0.1:%d/lp?snmp=no" % srv.port, "PATH": "/usr/bin:/bin",
           "CUPS_SERVERBIN": "/usr/lib/cups", "TMPDIR": ctx.tmp}
    p = run([BACKEND, "1", "joe", "title", "1", "", path], timeout=60, env=env, cwd=ctx.tmp)
    check_equal(p.returncode, 0, "lpd backend exit code (stderr %s)" % p.err[-2000:])
    out = cups.wait_output(len(BODY))
    check_equal(out, BODY, "bytes CUPS received")
    wait_removed(srv)
    srv.stop()


@case(timeout=120, netns=True)
def raw_job_from_rlpr(ctx):
    """rlpr (which only speaks to port 515) sends the job; it reaches CUPS byte for byte."""
    need_tool("/usr/bin/rlpr")
    cups = Cups(ctx)
    srv = raw_server(ctx, cups)
    srv.port = LPD_PORT
    srv.settings["port"] = str(LPD_PORT)
    srv.start()
    path = ctx.write("job.bin", BODY)
    run(["rlpr", "-H", "127.0.0.1", "-P", "lp", path], timeout=30, check_rc=0, cwd=ctx.tmp)
    out = cups.wait_output(len(BODY))
    check_equal(out, BODY, "bytes CUPS received")
    wait_removed(srv)
    srv.stop()


def pdf_lines(pdf_path):
    """(text, xMin, yMin) of each line pdftotext -bbox finds, top to bottom."""
    p = run(["pdftotext", "-bbox", pdf_path, "-"], timeout=30, check_rc=0)
    pages = []
    for page in p.out.split("<page ")[1:]:
        words = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" '
                           r'yMax="[\d.]+">([^<]*)</word>', page)
        lines = []
        for x, y, w in words:
            x, y = float(x), float(y)
            if lines and abs(lines[-1][2] - y) < 1.0:
                lines[-1][0].append(w)
            else:
                lines.append([[w], x, y])
        pages.append([(" ".join(ws), x, y) for ws, x, y in lines])
    return pages


def check_page_layout(pages, texts, what):
    check(pages, "%s: no page" % what)
    lines = pages[0]
    check_equal([t for t, _, _ in lines], texts, "%s: line texts in order" % what)
    xs = [x for _, x, _ in lines]
    check(max(xs) - min(xs) < 0.5, "%s: lines start at one left margin: %r" % (what, xs))
    ys = [y for _, _, y in lines]
    steps = [b - a for a, b in zip(ys, ys[1:])]
    # Courier New (Liberation Mono) at -17 prints at half its height, a cell of about
    # 8.5 points at any resolution (71 dots at 600 dpi, 141 at 1200).
    for s in steps:
        check(abs(s - 8.5) < 0.3, "%s: line spacing %r, want about 8.5 pt" % (what, steps))
    return lines


TEXT_LINES = ["first line of the report", "second line", "third", "fourth line at the end"]


@case(timeout=120)
def page_job_arrives_as_pdf(ctx):
    """A page-mode queue on the CUPS queue: the job reaches CUPS as a PDF whose text
    lines sit at the left margin, one line height apart, in order."""
    need_tool("/usr/bin/pdftotext")
    cups = Cups(ctx)
    srv = Server(ctx, ctx.port())
    write_config(srv, "lp", P=CUPS_QUEUE, R=0)
    srv.start()
    text = "\n".join(TEXT_LINES) + "\nA\tB\n\fpage two\n"
    send_job(srv.port, 11, text.encode())
    out = cups.wait_output(1000)
    check(out.startswith(b"%PDF-"), "CUPS received a PDF: %r" % out[:20])
    pdf = ctx.write("out.pdf", out)
    pages = pdf_lines(pdf)
    check_equal(len(pages), 2, "pages (a form feed ends the first)")
    lines = check_page_layout([pages[0][:len(TEXT_LINES)]], TEXT_LINES, "CUPS PDF")
    # A tab moves to column 9: "B" starts nine character widths after "A".
    tab = pages[0][len(TEXT_LINES)]
    check_equal(tab[0], "A B", "the line with a tab")
    words = re.findall(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">'
                       r'(first|A|B)</word>', run(["pdftotext", "-bbox", pdf, "-"]).out)
    first = [(float(a), float(b)) for a, b, w in words if w == "first"][0]
    a_x = [float(a) for a, _, w in words if w == "A"][0]
    b_x = [float(a) for a, _, w in words if w == "B"][0]
    width = (first[1] - first[0]) / 5
    check(abs((b_x - a_x) - 9 * width) < 0.2,
          "B at %.2f, A at %.2f: want 9 columns of %.2f pt" % (b_x, a_x, width))
    check_equal([t for t, _, _ in pages[1]], ["page two"], "second page")
    check(abs(pages[1][0][2] - lines[0][2]) < 0.1, "the second page starts at the top margin")
    wait_removed(srv)
    srv.stop()


def pdf_page_sizes(pdf_path):
    """The size in points of each page, as pdfinfo gives them."""
    p = run(["pdfinfo", "-f", "1", "-l", "999", pdf_path], timeout=30, check_rc=0)
    return [(float(w), float(h)) for w, h in
            re.findall(r"Page +\d+ size: +([\d.]+) x ([\d.]+) pts", p.out)]


# Default media of the CUPS queue -> the sheet in points every page must have.
MEDIA_CASES = [
    ("iso_a5_148x210mm", (419.53, 595.28)),
    ("na_legal_8.5x14in", (612.0, 1008.0)),
]


@case(timeout=150)
def page_job_on_the_queue_media(ctx):
    """A page job on a CUPS queue arrives as PDF on the queue's default media, whatever
    the locale's paper, and its text sits at the queue's margins on that sheet."""
    need_tool("/usr/bin/pdfinfo")
    need_tool("/usr/bin/pdftotext")
    cups = Cups(ctx)
    srv = Server(ctx, ctx.port())
    write_config(srv, "lp", P=CUPS_QUEUE, R=0, T=120, L=240)
    srv.start()
    lines = ["%02d media line" % n for n in range(1, 91)]
    done = 0
    for jobno, (media, (w, h)) in enumerate(MEDIA_CASES, 60):
        run(["lpadmin", "-p", CUPS_QUEUE, "-o", "media-default=" + media], timeout=30,
            check_rc=0)
        send_job(srv.port, jobno, ("\n".join(lines) + "\n").encode())
        wait_removed(srv)
        out = cups.wait_output(done + 1000)
        pdf_bytes = out[done:]
        done = len(out)
        check(pdf_bytes.startswith(b"%PDF-") and pdf_bytes.rstrip().endswith(b"%%EOF"),
              "%s: CUPS received one whole PDF" % media)
        pdf = ctx.write("media-%d.pdf" % jobno, pdf_bytes)
        sizes = pdf_page_sizes(pdf)
        check(sizes, "%s: pdfinfo gives page sizes" % media)
        for got in sizes:
            check(abs(got[0] - w) < 0.6 and abs(got[1] - h) < 0.6,
                  "%s: page size %r, want %r" % (media, got, (w, h)))
        pages = pdf_lines(pdf)
        got = [t for page in pages for t, _, _ in page]
        check_equal(got, lines, "%s: every line, in order" % media)
        first = pages[0][0]
        check(abs(first[1] - 240 * 72 / 600) < 1.0, "%s: left margin: x=%r" % (media, first[1]))
        check(abs(first[2] - 120 * 72 / 600) < 3.0, "%s: top margin: y=%r" % (media, first[2]))
    srv.stop()


@case(timeout=120)
def page_job_on_the_builtin_printer(ctx):
    """The queue of the README example: the built-in printer writes the page document
    as a PDF file into the output folder, with the text at the queue's margins."""
    need_tool("/usr/bin/pdftotext")
    folder = ctx.path("LPD-Output")
    srv = Server(ctx, ctx.port(), settings={"output_dir": folder})
    with open(os.path.join(srv.make_queue("lp"), "config"), "w") as f:
        f.write("P%s\nT70\nL100\nB70\nFCourier New\nS-17\nR0\n" % BUILTIN_PRINTER)
    srv.start()
    send_job(srv.port, 12, ("\n".join(TEXT_LINES) + "\n").encode())
    wait_removed(srv)
    pdfs = wait_for(lambda: [n for n in os.listdir(folder) if n.endswith(".pdf")]
                    if os.path.isdir(folder) else None, 10, "a PDF in %s" % folder)
    check_equal(len(pdfs), 1, "PDF files written")
    lines = check_page_layout(pdf_lines(os.path.join(folder, pdfs[0])), TEXT_LINES, "built-in PDF")
    # The built-in printer's whole sheet is printable: the margins are the page's.
    check(abs(lines[0][1] - 100 * 72 / 600) < 1.0, "left margin 100 dots: x=%r" % lines[0][1])
    check(abs(lines[0][2] - 70 * 72 / 600) < 3.0, "top margin 70 dots: y=%r" % lines[0][2])
    srv.stop()


@case(timeout=120)
def three_copies_then_removed(ctx):
    cups = Cups(ctx)
    srv = raw_server(ctx, cups).start()
    data = b"copy of a raw job\r\n" * 100
    send_job(srv.port, 21, data, copies=3)
    out = cups.wait_output(3 * len(data))
    check_equal(out, data * 3, "CUPS output after three copies")
    wait_removed(srv)
    time.sleep(2.5)  # one more start check: nothing more is printed
    cups.wait_idle()
    check_equal(len(cups.read()), 3 * len(data), "CUPS output once the job is gone")
    srv.stop()


@case(timeout=150)
def job_left_in_the_spool_prints_after_restart(ctx):
    """A job received while its queue had no printer stays; after a restart with a
    printer configured it prints and is removed."""
    cups = Cups(ctx)
    srv = Server(ctx, ctx.port()).start()
    data = b"left in the spool\n" * 20
    cf, df = send_job(srv.port, 31, data)
    srv.wait_rows(lambda rows: len(rows) == 1 and rows[0]["state"] == "Idle", 10, "an Idle row")
    time.sleep(2.5)  # a start check passes the job over: no printer yet
    check_equal(spool_jobs(srv), sorted([cf, df]), "files in the spool")
    srv.stop()
    check_equal(cups.read(), b"", "CUPS output before the restart")
    write_config(srv, "lp", P=CUPS_QUEUE, R=1)
    srv.start()
    check_equal(cups.wait_output(len(data)), data, "CUPS output after the restart")
    wait_removed(srv)
    srv.stop()


@case(timeout=120)
def queue_without_printer_holds_nothing_back(ctx):
    """A job for a fresh "anyqueue" (no config: no printer) in the lowest slot stays
    in the spool, and the job that came after it, for a raw queue, still prints."""
    cups = Cups(ctx)
    srv = Server(ctx, ctx.port(), queues=("anyqueue", "lp"))
    write_config(srv, "lp", P=CUPS_QUEUE, R=1)
    srv.start()
    held_cf, held_df = send_job(srv.port, 51, b"held\n", queue="nosuchqueue")
    data = b"printed despite the held job\n"
    send_job(srv.port, 52, data)
    check_equal(cups.wait_output(len(data)), data, "CUPS output")
    wait_removed(srv)
    time.sleep(2.5)
    check_equal(spool_jobs(srv, "anyqueue"), sorted([held_cf, held_df]), "anyqueue's job")
    rows = srv.rows()
    check(len(rows) == 1 and rows[0]["queue"] == "anyqueue" and rows[0]["state"] == "Idle",
          "the held job's row: %r" % rows)
    srv.stop()


def marked_lines(srv, cf):
    try:
        with open(os.path.join(srv.queue_dir(), cf), "rb") as f:
            return f.read().count(b"\n#")
    except FileNotFoundError:
        return None


@case(timeout=150)
def kill_between_copies_prints_only_the_rest(ctx):
    """kill -9 once the first of three copies is done: after the restart only the
    copies whose print lines are not marked done print again."""
    cups = Cups(ctx)
    srv = raw_server(ctx, cups).start()
    data = b"one copy\n" * 50
    cf, _ = send_job(srv.port, 41, data, copies=3)
    wait_for(lambda: (marked_lines(srv, cf) or 0) >= 1, 15, "the first copy to be marked done",
             step=0.005)
    srv.kill()
    done = marked_lines(srv, cf)
    check(done in (1, 2), "copies marked done at the kill: %r" % done)
    print("copies done at the kill: %d of 3" % done)
    # The kill may land while the next copy's CUPS job is open: CUPS keeps that job
    # incoming without a document. Or just after CUPS had its whole document, before its
    # line was marked: that copy prints again after the restart (at least once).
    before = cups.wait_output(done * len(data), after_kill=True)
    repeated = len(before) // len(data) - done
    check(repeated in (0, 1) and before == data * (done + repeated),
          "CUPS output before the restart: %d bytes, %d copies marked done" %
          (len(before), done))
    srv.start()
    out = cups.wait_output((3 + repeated) * len(data), after_kill=True)
    # CUPS may still have been reading the end of a copy the dead server wrote when the
    # queue looked settled: one copy more than counted then may come.
    check(out in (data * 3, data * 4),
          "CUPS output after the restart: %d bytes, want each copy once (and perhaps the "
          "one whole at the kill but not marked done again)" % len(out))
    wait_removed(srv)
    srv.stop()


class StoppedCups:
    """cupsd stopped (SIGSTOP) while the block runs, as a hung or swamped cupsd: it takes
    connections and never answers."""

    def __init__(self, ctx, cups):
        with open(os.path.join(cups.dir, "cupsd.pid")) as f:
            self.pid = int(f.read())
        ctx.cleanups.append(self.resume)

    def __enter__(self):
        os.kill(self.pid, signal.SIGSTOP)
        return self

    def __exit__(self, *exc):
        self.resume()

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)


def timed_query(srv):
    """The queue-state reply and how long it took; a server that waits for CUPS times
    out here (the client gives up after 10 s)."""
    t = time.monotonic()
    reply = query(srv.port)
    return reply, time.monotonic() - t


@case(timeout=150)
def service_answers_while_cupsd_does_not(ctx):
    """A cupsd that takes connections and never answers (stopped) holds neither the
    start nor the LPD service: the server listens, answers queue-state requests, takes
    jobs, and prints on the built-in printer; once cupsd answers again the CUPS queue's
    job prints."""
    cups = Cups(ctx)
    folder = ctx.path("LPD-Output")
    srv = Server(ctx, ctx.port(), queues=("lp", "pdf"), settings={"output_dir": folder})
    write_config(srv, "lp", P=CUPS_QUEUE, R=1)
    write_config(srv, "pdf", P=BUILTIN_PRINTER, R=0)
    stopped = StoppedCups(ctx, cups)
    with stopped:
        srv.start()
        send_job(srv.port, 51, b"printed while cupsd is stopped\n", queue="pdf")
        wait_for(lambda: [n for n in os.listdir(folder) if n.endswith(".pdf")]
                 if os.path.isdir(folder) else None, 20, "the built-in printer's PDF")
        data = b"for the CUPS queue\n" * 10
        send_job(srv.port, 52, data)
        # Past the printer list's age, so that the server asks cupsd again meanwhile.
        worst = 0.0
        end = time.monotonic() + 7
        while time.monotonic() < end:
            reply, took = timed_query(srv)
            worst = max(worst, took)
            time.sleep(0.1)
        check(b"report.txt" in reply, "the CUPS queue's job is listed: %r" % reply)
        check(worst < 5, "slowest queue-state reply while cupsd was stopped: %.1f s" % worst)
        check_equal(cups.read(), b"", "CUPS output while stopped")
    check_equal(cups.wait_output(len(data)), data, "CUPS output once cupsd answers")
    wait_removed(srv, queue="lp", timeout=30)
    srv.stop()


@case(timeout=150)
def shut_down_while_cupsd_does_not_answer(ctx):
    """SIGTERM while the copy being printed waits for a cupsd that does not answer: the
    server still ends within its bounds (5 s for the copy to end, 2 s more for the print
    worker to come out of CUPS), says what became of the copy, and leaves it not done;
    after the restart, with cupsd answering, it prints once."""
    cups = Cups(ctx)
    srv = raw_server(ctx, cups).start()
    data = b"printed after the restart\n" * 20
    with StoppedCups(ctx, cups):
        cf, _ = send_job(srv.port, 61, data)
        # The connection's end hands the copy to the print worker, which then waits for
        # cupsd; the end of the copy would be marked in its control file.
        time.sleep(2)
        check_equal(marked_lines(srv, cf), 0, "copies done while cupsd is stopped")
        started = time.monotonic()
        srv.stop(timeout=20)
        took = time.monotonic() - started
        print("SIGTERM to exit: %.1f s" % took)
        check(took < 12, "the server took %.1f s to end after SIGTERM" % took)
        check(re.search(r"job 61 of queue lp .* failed: (the shut-down stopped its printing|"
                        r"its printer did not answer within 7 s of the shut-down); the copy "
                        r"prints again at the next start", srv.stderr()),
              "the copy given up is logged:\n%s" % srv.stderr())
        check_equal(marked_lines(srv, cf), 0, "copies done after the shut-down")
    srv.start()
    check_equal(cups.wait_output(len(data), after_kill=True), data,
                "CUPS output after the restart: the copy once")
    wait_removed(srv)
    srv.stop()


def make_pdf(text):
    """A small valid one-page PDF showing `text`, as a desktop program sends it."""
    stream = b"BT /F1 12 Tf 72 720 Td (" + text.encode() + b") Tj ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
               b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
               b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"]
    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return out


PDF_TEXT = "document from a desktop program"
PDF_DOC = make_pdf(PDF_TEXT)
PS_DOC = (b"%!PS-Adobe-3.0\n%%Pages: 1\n/Courier findfont 12 scalefont setfont\n"
          b"72 720 moveto (a PostScript job) show showpage\n%%EOF\n")
PCL_DOC = (b"\x1b%-12345X@PJL JOB NAME=\"pcl\"\r\n@PJL ENTER LANGUAGE=PCL\r\n"
           b"\x1bE\x1b&l0O a PCL job\r\n\x0c\x1bE\x1b%-12345X")
# (data, the document format CUPS is given, the built-in printer's file extension)
DOCUMENTS = [(PDF_DOC, "application/pdf", ".pdf"),
             (PS_DOC, "application/postscript", ".ps"),
             (PCL_DOC, "application/vnd.cups-raw", ".prn")]


def read_types(cups):
    try:
        with open(cups.output + ".types") as f:
            return f.read().split()
    except FileNotFoundError:
        return []


@case(timeout=150)
def documents_reach_cups_in_their_own_format(ctx):
    """On a page-mode queue that passes documents, a PDF job reaches the CUPS backend as
    application/pdf, a PostScript job as application/postscript and a PJL/PCL job as
    raw data, each byte for byte; on a queue whose config has no V line (an older file)
    a PDF is still laid out as text."""
    need_tool("/usr/bin/pdftotext")
    cups = Cups(ctx)
    srv = Server(ctx, ctx.port(), queues=("lp", "old"))
    write_config(srv, "lp", P=CUPS_QUEUE, R=0, V=1)
    write_config(srv, "old", P=CUPS_QUEUE, R=0)
    srv.start()
    printed = b""
    for n, (data, ctype, _) in enumerate(DOCUMENTS):
        send_job(srv.port, 61 + n, data, name="doc%d" % n)
        out = cups.wait_output(len(printed) + len(data))
        check_equal(out[len(printed):], data, "what CUPS received for the %s job" % ctype)
        printed = out
        check_equal(read_types(cups)[n:], [ctype], "document format of the %s job" % ctype)
        wait_removed(srv)
    send_job(srv.port, 69, PDF_DOC, queue="old")
    wait_removed(srv, "old")
    cups.wait_idle()
    laid_out = cups.read()[len(printed):]
    check(laid_out.startswith(b"%PDF-") and laid_out != PDF_DOC,
          "the old queue printed pages of its own: %r" % laid_out[:40])
    text = run(["pdftotext", ctx.write("old.pdf", laid_out), "-"], timeout=30, check_rc=0).out
    check("%PDF-1.4" in text and "/Type /Catalog" in text,
          "the PDF's source is the text of the pages: %r" % text[:200])
    srv.stop()


@case(timeout=120)
def documents_on_the_builtin_printer(ctx):
    """The built-in printer writes a PDF, PostScript or PCL job of a page-mode queue as
    the file itself: .pdf, .ps and .prn, byte for byte."""
    need_tool("/usr/bin/pdftotext")
    folder = ctx.path("LPD-Output")
    srv = Server(ctx, ctx.port(), settings={"output_dir": folder})
    write_config(srv, "lp", P=BUILTIN_PRINTER, R=0, V=1)
    srv.start()
    for n, (data, _, _) in enumerate(DOCUMENTS):
        send_job(srv.port, 81 + n, data, name="doc%d" % n)
    wait_removed(srv)
    files = wait_for(lambda: sorted(os.listdir(folder)) if os.path.isdir(folder) and
                     len(os.listdir(folder)) == len(DOCUMENTS) else None, 10,
                     "three documents in %s" % folder)
    for data, _, ext in DOCUMENTS:
        named = [f for f in files if f.endswith(ext)]
        check_equal(len(named), 1, "%s files among %r" % (ext, files))
        with open(os.path.join(folder, named[0]), "rb") as f:
            check_equal(f.read(), data, "the %s file" % ext)
    pdf = [f for f in files if f.endswith(".pdf")][0]
    text = run(["pdftotext", os.path.join(folder, pdf), "-"], timeout=30, check_rc=0).out
    check_equal(text.strip(), PDF_TEXT, "the PDF's text")
    srv.stop()


@case(timeout=120)
def pdf_from_the_cups_lpd_backend(ctx):
    """CUPS's own LPD backend (what a CUPS client's lpd:// printer runs) sends a PDF to a
    page-mode queue: it reaches the CUPS printer behind our server as application/pdf,
    byte for byte."""
    need_tool(BACKEND)
    cups = Cups(ctx)
    srv = Server(ctx, ctx.port())
    write_config(srv, "lp", P=CUPS_QUEUE, R=0, V=1)
    srv.start()
    path = ctx.write("desktop.pdf", PDF_DOC)
    env = {"DEVICE_URI": "lpd://127.0.0.1:%d/lp?snmp=no" % srv.port, "PATH": "/usr/bin:/bin",
           "CUPS_SERVERBIN": "/usr/lib/cups", "TMPDIR": ctx.tmp}
    p = run([BACKEND, "1", "joe", "desktop.pdf", "1", "", path], timeout=60, env=env,
            cwd=ctx.tmp)
    check_equal(p.returncode, 0, "lpd backend exit code (stderr %s)" % p.err[-2000:])
    check_equal(cups.wait_output(len(PDF_DOC)), PDF_DOC, "bytes CUPS received")
    check_equal(read_types(cups), ["application/pdf"], "document format")
    wait_removed(srv)
    srv.stop()


@case(timeout=120, netns=True)
def postscript_from_rlpr(ctx):
    """rlpr sends a PostScript file to a page-mode queue: it reaches the CUPS printer as
    application/postscript, byte for byte."""
    need_tool("/usr/bin/rlpr")
    cups = Cups(ctx)
    srv = Server(ctx, LPD_PORT)
    srv.settings["port"] = str(LPD_PORT)
    write_config(srv, "lp", P=CUPS_QUEUE, R=0, V=1)
    srv.start()
    path = ctx.write("job.ps", PS_DOC)
    run(["rlpr", "-H", "127.0.0.1", "-P", "lp", path], timeout=30, check_rc=0, cwd=ctx.tmp)
    check_equal(cups.wait_output(len(PS_DOC)), PS_DOC, "bytes CUPS received")
    check_equal(read_types(cups), ["application/postscript"], "document format")
    wait_removed(srv)
    srv.stop()


@case(timeout=120)
def windows_client_without_byte_counting(ctx):
    """A client that announces 4,000,000,000 bytes, sends 10 KB and closes (Windows' LPR
    port with byte counting off): the job is complete with exactly those bytes, and
    prints."""
    cups = Cups(ctx)
    srv = raw_server(ctx, cups).start()
    data = bytes((i * 131 + 7) & 0xFF for i in range(10 * 1024))
    c = RawClient(srv.port)
    check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    cf = control_file("winpc", "joe", 71, ["dfA071winpc"], name="windows.txt")
    check_equal(c.send_file(2, "cfA071winpc", cf), (b"\x00", b"\x00"), "control file acks")
    check_equal(c.command(b"\x034000000000 dfA071winpc\n"), b"\x00", "data file announced")
    c.send(data)
    c.close()
    check_equal(cups.wait_output(len(data)), data, "what CUPS received")
    wait_removed(srv)




def long_text(lines):
    return b"".join(b"line %07d of a long page job\n" % i for i in range(lines))


class Builtin:
    """The built-in printer: each copy is one PDF file in the output folder."""
    name = "builtin"
    # A copy's document takes its name with a record of it: across a kill every copy
    # prints exactly once.
    exactly_once = True

    def __init__(self, ctx):
        self.folder = ctx.path("LPD-Output")

    def server(self, ctx):
        srv = Server(ctx, ctx.port(), settings={"output_dir": self.folder})
        write_config(srv, "lp", P=BUILTIN_PRINTER, R=0)
        return srv

    def names(self, hidden=False):
        if not os.path.isdir(self.folder):
            return []
        return sorted(n for n in os.listdir(self.folder) if n.startswith(".") == hidden)

    def documents(self):
        """The whole PDFs printed, oldest first."""
        paths = [os.path.join(self.folder, n) for n in self.names()]
        paths.sort(key=lambda p: os.stat(p).st_mtime_ns)
        return [open(p, "rb").read() for p in paths]

    def printing(self):
        return bool(self.names(hidden=True))

    def settle(self):
        pass


class CupsPrinter:
    """The raw queue of a private cupsd: the copies follow each other in its output."""
    name = "cups"
    # A kill after CUPS has a copy's whole document but before its print line is marked
    # prints that copy again after the restart: at least once, never lost.
    exactly_once = False

    def __init__(self, ctx):
        self.cups = Cups(ctx)

    def server(self, ctx):
        srv = Server(ctx, ctx.port())
        write_config(srv, "lp", P=CUPS_QUEUE, R=0)
        return srv

    def documents(self):
        out = self.cups.read()
        return [b"%PDF-" + part for part in out.split(b"%PDF-")[1:]]

    def settle(self):
        self.cups.wait_settled()


PRINTERS = [Builtin, CupsPrinter]


def whole(pdf):
    return pdf.rstrip().endswith(b"%%EOF")


def pdf_text(ctx, pdf, name, first=None, last=None):
    path = ctx.write(name, pdf)
    cmd = ["pdftotext", "-layout"]
    if first:
        cmd += ["-f", str(first), "-l", str(last or first)]
    return run(cmd + [path, "-"], timeout=60, check_rc=0).out


def pdf_pages(ctx, pdf, name):
    path = ctx.write(name, pdf)
    out = run(["pdfinfo", path], timeout=60, check_rc=0).out
    return int(re.search(r"^Pages:\s+(\d+)", out, re.M).group(1))


def start_job(srv, jobno, data, copies=1, name="long.txt"):
    """Sends a job and returns its control file name once every ack came."""
    cf, _ = send_job(srv.port, jobno, data, copies=copies, name=name)
    return cf


def query(port):
    c = RawClient(port, timeout=10)
    c.send(b"\x03lp\n")
    reply = c.read_all()
    c.close()
    return reply


def for_each_printer(body):
    def run_all(ctx):
        need_tool("/usr/bin/pdftotext")
        need_tool("/usr/bin/pdfinfo")
        ran = 0
        for kind in PRINTERS:
            try:
                printer = kind(ctx)
            except Skip as s:
                print("%s: skipped (%s)" % (kind.name, s))
                continue
            body(ctx, printer)
            ran += 1
        if not ran:
            raise Skip("no printer to run on")
    run_all.__name__ = body.__name__
    run_all.__doc__ = body.__doc__
    return run_all


# Long enough to be printing still while the test sends and asks, under load too: a
# second or more on either printer (a 1,547-page copy of 150,000 lines takes 0.2 s).
LONG_LINES = 2000000


@case(timeout=300)
@for_each_printer
def job_sent_while_a_long_job_prints(ctx, printer):
    """Another client's job and a queue-state request are answered while the long job
    prints; the job prints after the long one."""
    srv = printer.server(ctx).start()
    start_job(srv, 1, long_text(LONG_LINES))
    srv.wait_rows(lambda rows: any(r["state"] == "Printing" for r in rows), 30,
                  "the long job to print")
    start_job(srv, 2, b"the short job that came second\n", name="short.txt")
    reply = query(srv.port)
    check(b"long.txt" in reply and b"short.txt" in reply, "queue state lists both: %r" % reply)
    docs = printer.documents()
    check(not any(b"long page job" in pdf_text(ctx, d, "early.pdf") for d in docs if whole(d)),
          "%s: the long job's document was already complete when the short job was in" %
          printer.name)
    wait_removed(srv, timeout=120)
    printer.settle()
    docs = printer.documents()
    check_equal(len(docs), 2, "%s: documents" % printer.name)
    check(all(whole(d) for d in docs), "%s: every document whole" % printer.name)
    check("line 0000000 of a long page job" in pdf_text(ctx, docs[0], "first.pdf", 1),
          "%s: the long job printed first" % printer.name)
    check("the short job that came second" in pdf_text(ctx, docs[1], "second.pdf"),
          "%s: the short job printed second" % printer.name)
    srv.stop()



@case(timeout=400)
@for_each_printer
def kill9_in_the_middle_of_a_long_page_job(ctx, printer):
    """kill -9 while the second of three copies prints: after the restart the copies not
    yet done print once each and whole; the first copy is not printed again (on CUPS, a
    copy whose whole document CUPS had at the kill, not yet marked done, prints again,
    and CUPS may print the part of the copy it got before the kill)."""
    srv = printer.server(ctx).start()
    lines = 500000  # each copy prints for most of a second
    cf = start_job(srv, 7, long_text(lines), copies=3)
    wait_for(lambda: (marked_lines(srv, cf) or 0) >= 1, 120, "the first copy to be done",
             step=0.01)
    if printer.name == "builtin":
        wait_for(printer.printing, 30, "the second copy to be written", step=0.005)
    else:
        time.sleep(0.05)  # a copy takes about 0.2 s to reach CUPS
    srv.kill()
    done = marked_lines(srv, cf)
    check(done in (1, 2), "copies marked done at the kill: %r" % done)
    # CUPS holds a job whose document never ended, and never prints it - mostly: cupsd
    # 2.4 can take a document cut off by its sender's death as complete and print the
    # part it got (so does `lp` killed while it sends). The copy still prints again
    # whole after the restart.
    printer.settle()
    at_kill = printer.documents()
    before = [d for d in at_kill if whole(d)]
    cut = len(at_kill) - len(before)
    repeated = len(before) - done
    check(repeated == 0 or (repeated == 1 and not printer.exactly_once),
          "%s: whole documents at the kill: %d, copies marked done %d" %
          (printer.name, len(before), done))
    check(cut == 0 or (cut == 1 and not printer.exactly_once),
          "%s: documents cut off at the kill: %d" % (printer.name, cut))
    srv.start()
    wait_removed(srv, timeout=240)
    printer.settle()
    everything = printer.documents()
    docs = [d for d in everything if whole(d)]
    # CUPS may still be reading the end of a document the dead server wrote when the
    # queue looked settled, so one more whole document than counted then may come.
    check(len(docs) == 3 + repeated or (len(docs) == 4 and not printer.exactly_once),
          "%s: whole documents after the restart: %d (each copy once; on CUPS perhaps one "
          "whole at the kill but not marked done again)" % (printer.name, len(docs)))
    check(len(everything) - len(docs) <= (0 if printer.exactly_once else 1),
          "%s: documents cut off after the restart: %d" %
          (printer.name, len(everything) - len(docs)))
    pages = [pdf_pages(ctx, d, "copy%d.pdf" % i) for i, d in enumerate(docs)]
    check(len(set(pages)) == 1 and pages[0] > 100, "%s: pages of the copies %r" %
          (printer.name, pages))
    last = pdf_text(ctx, docs[-1], "last.pdf", pages[-1])
    check("line %07d of a long page job" % (lines - 1) in last,
          "%s: the last copy ends with the last line" % printer.name)
    if printer.name == "builtin":
        check_equal(printer.names(hidden=True), [], "hidden files after the restart")
    srv.stop()


@case(timeout=300)
@for_each_printer
def job_removed_while_it_prints(ctx, printer):
    """A remove request for the job being printed succeeds at once; its document is
    dropped and the next job prints."""
    srv = printer.server(ctx).start()
    start_job(srv, 3, long_text(LONG_LINES))
    start_job(srv, 4, b"printed after the removed job\n", name="next.txt")
    srv.wait_rows(lambda rows: any(r["state"] == "Printing" for r in rows), 30,
                  "the long job to print")
    c = RawClient(srv.port, timeout=10)
    c.send(b"\x05lp root 3\n")
    reply = c.read_all()
    c.close()
    check_equal(reply, b"Varnix LPD says: Remove job command was a success\n", "remove reply")
    check(not os.path.exists(os.path.join(srv.queue_dir(), "cfA003client")),
          "the removed job's control file is gone")
    wait_removed(srv, timeout=120)
    printer.settle()
    docs = printer.documents()
    check_equal(len(docs), 1, "%s: documents (the removed job's dropped)" % printer.name)
    check("printed after the removed job" in pdf_text(ctx, docs[0], "next.pdf"),
          "%s: the next job printed" % printer.name)
    if printer.name == "builtin":
        check_equal(printer.names(hidden=True), [], "hidden files")
    srv.stop()


if __name__ == "__main__":
    run_cases()
