#!/usr/bin/env python3
"""print_service_bench: page jobs on CUPS printers end to end, and the service while a
long job prints, for one or more builds of the server side by side in one run.

  sudo python3 bench/print_service/print_service_bench.py \\
      --lpd new=build/lpd [--lpd old=/path/to/older/lpd] [--runs 3] [--only pages,stall]

pages: a 100,000-line text job (80 columns, the generator of bench/pages) sent over LPD
  to a page-mode queue whose printer is the raw queue of a private cupsd
  (tests/support/cupsd_private.sh), media Letter. Timed from the client's last byte (the
  data file's closing zero) to the last byte the CUPS backend wrote (the mtime of its
  output file once the job has completed). cups-filters' texttopdf makes the same file
  into pages with the same geometry (Letter, 64 lines a page, `media=Letter cpi=12
  lpi=6.4`); pages per second = pages / seconds. What CUPS received is checked with
  `pdftotext -bbox`: every line, in order, its text whole, at the left margin, at its
  place on its page.
stall: while a 1,000,000-line page job prints (built-in printer; the CUPS queue: from
  its last acknowledgement until its document is complete), one
  client sends queue-state requests one after another (20 ms apart) and another sends
  1 KB jobs (200 ms apart); each request is timed from connect to the end of the reply,
  each job from connect to its last acknowledgement (every ack must be 0). Reported:
  p50, p99 and max of both, and how long the long job printed.

Needs root (cupsd), cupsd, lpadmin, pdfinfo, pdftotext, /usr/lib/cups/filter/texttopdf.
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import multiprocessing
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
from lpdharness import BUILTIN_PRINTER, write_config  # noqa: E402

CUPSD = os.path.join(SOURCE, "tests", "support", "cupsd_private.sh")
TEXTTOPDF = "/usr/lib/cups/filter/texttopdf"
CUPS_QUEUE = "benchq"
# The geometry of bench/pages: Letter at 600 dpi, Courier New (Liberation Mono) at -23
# (a 96-dot cell), top 200 and left 300 dots, 63 + 1 = 64 lines a page.
GEOMETRY = dict(T=200, L=300, B=0, F="Courier New", S=-23, W=400, C=63, R=0)
LINES_PER_PAGE = 64
TOP, LEFT, LINE = 200 * 72 / 600, 300 * 72 / 600, 96 * 72 / 600


# ---- input: the generator of bench/pages ------------------------------------------

WORDS = ("ACCOUNT BALANCE INVOICE CUSTOMER ORDER QTY PRICE TOTAL SHIP DATE ITEM WAREHOUSE "
         "REPORT PAGE LEDGER DEBIT CREDIT NET TAX DUE PAID open closed pending backorder "
         "region north south east west 0 1 2 3 4 5 6 7 8 9 10 42 100 2048 -17 3.14 $19.99 "
         "#A-77 (x) [y] alpha beta gamma delta epsilon zeta eta theta iota kappa").split()


def make_input(lines):
    s = 12345
    out = []
    for i in range(1, lines + 1):
        line = "%06d " % i
        while len(line) < 80:
            s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
            line += WORDS[(s >> 8) % len(WORDS)] + " "
        line = line[:80]
        if line.endswith(" "):
            line = line[:-1] + "."
        out.append(line)
    return out


# ---- helpers ----------------------------------------------------------------------

def sh(*cmd, env=None, check=True):
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if check and p.returncode != 0:
        raise RuntimeError("%s: %s%s" % (" ".join(cmd), p.stdout, p.stderr))
    return p.stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pct(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise RuntimeError("connection closed")
        data += chunk
    return data


def send_job(port, queue, host, jobno, data, name, timeout=600):
    """One job on a fresh connection, every ack checked. Returns (t_connect, t_last_byte,
    t_last_ack) in time.time() seconds."""
    t0 = time.time()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        df = "dfA%03d%s" % (jobno, host)
        cf = "cfA%03d%s" % (jobno, host)
        control = ("H%s\nPbench\nJ%s\nl%s\nU%s\nN%s\n" % (host, name, df, df, name)).encode()

        def step(payload):
            s.sendall(payload)
            ack = recv_exact(s, 1)
            if ack != b"\0":
                raise RuntimeError("ack %r" % ack)

        step(b"\x02" + queue.encode() + b"\n")
        step(b"\x02%d %s\n" % (len(control), cf.encode()))
        step(control + b"\0")
        step(b"\x03%d %s\n" % (len(data), df.encode()))
        s.sendall(data + b"\0")
        t_last = time.time()
        ack = recv_exact(s, 1)
        if ack != b"\0":
            raise RuntimeError("data ack %r" % ack)
        return t0, t_last, time.time()
    finally:
        s.close()


def query(port, queue, timeout=600):
    t0 = time.time()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(b"\x03" + queue.encode() + b"\n")
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    finally:
        s.close()
    if not reply:
        raise RuntimeError("empty queue-state reply")
    return time.time() - t0


class Cupsd:
    def __init__(self, root):
        self.dir = os.path.join(root, "cups")
        self.out = os.path.join(root, "cups-out.bin")
        env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        self.env = env
        sh("sh", CUPSD, "stop", self.dir, env=env, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)
        sh("sh", CUPSD, "start", self.dir, env=env)
        sh("sh", CUPSD, "add-queue", self.dir, CUPS_QUEUE, self.out, env=env)
        self.sock = os.path.join(self.dir, "cups.sock")
        os.environ["CUPS_SERVER"] = self.sock
        sh("lpadmin", "-p", CUPS_QUEUE, "-o", "media-default=na_letter_8.5x11in")

    def clear(self):
        sh("cancel", "-a", CUPS_QUEUE, check=False)
        if os.path.exists(self.out):
            os.remove(self.out)

    def tail(self):
        """The last bytes CUPS's backend has written so far."""
        try:
            with open(self.out, "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(0, f.tell() - 64))
                return f.read()
        except FileNotFoundError:
            return b""

    def busy(self):
        return bool(sh("lpstat", "-o", CUPS_QUEUE, check=False).strip())

    def stop(self):
        sh("sh", CUPSD, "stop", self.dir, env=self.env, check=False)


class Server:
    """lpd --headless with its own settings, spool and output folder."""

    def __init__(self, lpd, root, printer):
        self.lpd = lpd
        self.root = tempfile.mkdtemp(prefix="srv-", dir=root)
        self.spool = os.path.join(self.root, "spool")
        self.output = os.path.join(self.root, "out")
        self.port = free_port()
        os.makedirs(os.path.join(self.root, "xdg", "Quellant"))
        with open(os.path.join(self.root, "xdg", "Quellant", "lpd.conf"), "w") as f:
            f.write("[General]\nspooldir=%s\nport=%d\noutput_dir=%s\nlog_enable=0\n" %
                    (self.spool, self.port, self.output))
        os.makedirs(os.path.join(self.spool, "lp"))
        with open(os.path.join(self.spool, "lp", "status"), "w") as f:
            f.write("0Printer is ready")
        write_config(self, "lp", P=printer, **GEOMETRY)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.root, "xdg"),
                   QT_QPA_PLATFORM="offscreen")
        self.err = open(os.path.join(self.root, "stderr"), "w")
        self.proc = subprocess.Popen([lpd, "--headless"], env=env, stdout=self.err,
                                     stderr=self.err)
        end = time.time() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.time() > end or self.proc.poll() is not None:
                    raise RuntimeError("lpd did not start")
                time.sleep(0.05)

    def queue_dir(self, queue):
        return os.path.join(self.spool, queue)

    def outputs(self):
        return os.listdir(self.output) if os.path.isdir(self.output) else []

    def spool_jobs(self):
        return [n for n in os.listdir(self.queue_dir("lp")) if n.startswith(("cf", "df"))]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()


def wait(pred, timeout, what, step=0.002):
    end = time.time() + timeout
    while not pred():
        if time.time() > end:
            raise RuntimeError("timed out: " + what)
        time.sleep(step)


def pdf_pages(path):
    out = sh("pdfinfo", path)
    return int(re.search(r"^Pages:\s+(\d+)", out, re.M).group(1))


WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>')


def check_layout(pdf, lines):
    """Every line recovered whole, in order, at the left margin and at its place on its
    page: the n-th line of a page one line height below the (n-1)-th."""
    out = sh("pdftotext", "-bbox", pdf, "-")
    got = []
    for p, page in enumerate(out.split("<page ")[1:]):
        rows = []
        for x, y, w in WORD.findall(page):
            x, y = float(x), float(y)
            if rows and abs(rows[-1][2] - y) < 1.0:
                rows[-1][0].append(w)
            else:
                rows.append([[w], x, y])
        for n, (ws, x, y) in enumerate(rows):
            got.append((" ".join(ws), x, y, n, p))
    if len(got) != len(lines):
        return "%d lines recovered, %d sent" % (len(got), len(lines))
    y0 = got[0][2]
    for i, (text, x, y, n, p) in enumerate(got):
        want = " ".join(lines[i].split())
        if text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">") != want:
            return "line %d: %r, want %r" % (i, text, want)
        if n != i % LINES_PER_PAGE or p != i // LINES_PER_PAGE:
            return "line %d on page %d as line %d" % (i, p, n)
        if abs(x - got[0][1]) > 0.05 or abs(y - (y0 + n * LINE)) > 0.05:
            return "line %d at (%.3f, %.3f), want (%.3f, %.3f)" % (
                i, x, y, got[0][1], y0 + n * LINE)
    return None


# ---- pages ------------------------------------------------------------------------

def bench_pages(args, builds, root, cups, text, lines):
    data = text.encode()
    inp = os.path.join(root, "input.txt")
    with open(inp, "wb") as f:
        f.write(data)
    results = {}
    for rep in range(args.runs + 1):  # the first repetition warms up
        for label, lpd in builds:
            cups.clear()
            srv = Server(lpd, root, CUPS_QUEUE)
            try:
                _, t_last, _ = send_job(srv.port, "lp", "bench", rep % 1000, data, "pages.txt")
                wait(lambda: not srv.spool_jobs(), 600, "the job to leave the spool", 0.01)
                wait(lambda: not cups.busy() and os.path.exists(cups.out), 600, "CUPS", 0.005)
                t_end = os.stat(cups.out).st_mtime_ns / 1e9
            finally:
                srv.stop()
            pages = pdf_pages(cups.out)
            fault = check_layout(cups.out, lines) if rep == 0 or args.check_all else None
            if fault:
                print("%s: layout check failed: %s" % (label, fault))
                results.setdefault(label, {})["fault"] = fault
            if rep:
                results.setdefault(label, {}).setdefault("s", []).append(t_end - t_last)
                results[label]["pages"] = pages
                print("  %s: %.3f s, %d pages, %.0f pages/s" % (
                    label, t_end - t_last, pages, pages / (t_end - t_last)), flush=True)
        out = os.path.join(root, "texttopdf.pdf")
        env = dict(os.environ, CONTENT_TYPE="text/plain")
        t0 = time.time()
        with open(out, "wb") as f:
            subprocess.run([TEXTTOPDF, "1", "bench", "bench", "1", "media=Letter cpi=12 lpi=6.4",
                            inp], stdout=f, env=env, check=True)
        t = time.time() - t0
        if rep:
            results.setdefault("texttopdf", {}).setdefault("s", []).append(t)
            results["texttopdf"]["pages"] = pdf_pages(out)
            print("  texttopdf: %.3f s" % t, flush=True)
    print("\n| producer | median s | pages | pages/s | ratio to texttopdf | layout |")
    print("|---|---|---|---|---|---|")
    ref = results["texttopdf"]["pages"] / statistics.median(results["texttopdf"]["s"])
    for label in [b[0] for b in builds] + ["texttopdf"]:
        r = results[label]
        med = statistics.median(r["s"])
        rate = r["pages"] / med
        lay = "-" if label == "texttopdf" else ("ok" if "fault" not in r else "FAULT")
        print("| %s | %.3f (%.3f-%.3f) | %d | %.0f | %.2f | %s |" % (
            label, med, min(r["s"]), max(r["s"]), r["pages"], rate, rate / ref, lay))


# ---- stall ------------------------------------------------------------------------

def querier(port, go, stop, ready, results):
    """Queue-state requests one after another, 20 ms apart, from `go` until `stop`."""
    got, errors = [], []
    ready.release()
    go.wait()
    t_start = time.time()
    while not stop.is_set():
        t = time.time()
        try:
            got.append((query(port, "lp"), t - t_start))
        except Exception as e:  # noqa: BLE001
            errors.append("query: %s" % e)
        time.sleep(0.02)
    results.put(("query", got, errors))


def sender(port, go, stop, ready, results, small):
    """1 KB jobs from another host, 200 ms apart, from `go` until `stop` (at most 40)."""
    got, errors = [], []
    ready.release()
    go.wait()
    t_start = time.time()
    n = 0
    while not stop.is_set() and n < 40:
        n += 1
        try:
            t0, _, t1 = send_job(port, "lp", "other", n, small, "s%d" % n)
            got.append((t1 - t0, t0 - t_start))
        except Exception as e:  # noqa: BLE001
            errors.append("job: %s" % e)
        time.sleep(0.2)
    results.put(("job", got, errors))


def bench_stall(args, builds, root, cups, text):
    data = text.encode()
    small = b"a small job from another client\n" * 32
    print("\n| build | printer | long job prints s | queries | query p50 / p99 / max ms "
          "| jobs | job ack p50 / p99 / max ms |")
    print("|---|---|---|---|---|---|---|")
    for label, lpd in builds:
        for printer in [p for p in (BUILTIN_PRINTER, CUPS_QUEUE)
                        if ("builtin" if p == BUILTIN_PRINTER else "cups") in args.printers]:
            cups.clear()
            srv = Server(lpd, root, printer)
            queries, acks, errors, worst = [], [], [], []
            try:
                # The two clients are processes of their own, so that nothing of this
                # one (its memory, its other threads) delays their answers. They start
                # at `go`.
                ctx = multiprocessing.get_context("spawn")
                go, stop, ready = ctx.Event(), ctx.Event(), ctx.Semaphore(0)
                results = ctx.Queue()
                clients = [ctx.Process(target=querier, args=(srv.port, go, stop, ready, results)),
                           ctx.Process(target=sender,
                                       args=(srv.port, go, stop, ready, results, small))]
                for c in clients:
                    c.start()
                for _ in clients:
                    ready.acquire()
                # Printing starts as the connection ends (the start check); from here
                # until the long job's document is complete the service is measured.
                send_job(srv.port, "lp", "long", 1, data, "long.txt")
                t_start = time.time()
                go.set()
                # The long job has printed when its document is complete: its PDF
                # under its name, or CUPS's output ends with a whole PDF (it goes first).
                if printer == BUILTIN_PRINTER:
                    done = lambda: any(n.endswith("long.txt.pdf") for n in srv.outputs())
                else:
                    done = lambda: b"%%EOF" in cups.tail()
                wait(done, 900, "the long job to end", 0.005)
                t_print = time.time() - t_start
                stop.set()
                for _ in clients:
                    kind, got, errs = results.get(timeout=900)
                    (queries if kind == "query" else acks).extend(lat for lat, _ in got)
                    worst.extend((lat, kind, at) for lat, at in got)
                    errors.extend(errs)
                for c in clients:
                    c.join()
            finally:
                srv.stop()
            ms = lambda v: "%.1f / %.1f / %.1f" % (pct(v, 50) * 1e3, pct(v, 99) * 1e3,
                                                    max(v) * 1e3) if v else "-"
            print("| %s | %s | %.2f | %d | %s | %d | %s |%s" % (
                label, "built-in" if printer == BUILTIN_PRINTER else "CUPS", t_print,
                len(queries), ms(queries), len(acks), ms(acks),
                (" errors: %s" % errors[:3]) if errors else ""), flush=True)
            if args.worst:
                for lat, what, at in sorted(worst, reverse=True)[:args.worst]:
                    print("    slowest: %s %.1f ms at +%.3f s" % (what, lat * 1e3, at))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lpd", action="append", required=True, help="label=path of an lpd")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--lines", type=int, default=100000)
    ap.add_argument("--stall-lines", type=int, default=1000000)
    ap.add_argument("--only", default="pages,stall")
    ap.add_argument("--check-all", action="store_true", help="check the layout every run")
    ap.add_argument("--work", default=None)
    ap.add_argument("--printers", default="builtin,cups", help="stall: builtin,cups")
    ap.add_argument("--worst", type=int, default=0, help="stall: show the N slowest answers")
    args = ap.parse_args()
    builds = [tuple(x.split("=", 1)) for x in args.lpd]
    root = args.work or tempfile.mkdtemp(prefix="print-service-bench-")
    os.makedirs(root, exist_ok=True)
    cups = Cupsd(root)
    try:
        if "pages" in args.only:
            lines = make_input(args.lines)
            print("pages: %d lines, %d runs after one warm-up" % (args.lines, args.runs))
            bench_pages(args, builds, root, cups, "\n".join(lines) + "\n", lines)
        if "stall" in args.only:
            stall = make_input(args.stall_lines)
            bench_stall(args, builds, root, cups, "\n".join(stall) + "\n")
    finally:
        cups.stop()
        if not args.work:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
