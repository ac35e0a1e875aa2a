#!/usr/bin/env python3
"""answer_bench: does the service keep answering while it parses the largest control
files a client may send, for one or more builds of the server side by side.

  python3 bench/control_files/answer_bench.py --lpd after=build/lpd \\
      [--lpd before=/path/to/older/lpd] [--jobs 20] [--big-mib 8] [--only worst,big,start]

Each build runs `lpd --headless` on a loopback port with a fresh spool and two queues
without a printer (`lp`, `other`; jobs are held, not printed).

worst: one client sends --jobs jobs, one after another, each with a control file of
  exactly the limit (CONTROL_FILE_MAX, 256 KiB) in the shape that costs the most to
  parse (2-byte lines, own print lines, print lines naming other files, one long line)
  and a 1 KB data file, every ack checked; then removes them. Meanwhile a second client
  process asks for the state of queue `other` (the event loop alone) and a third for
  that of `lp` (whose listing parses every one of those files), each request 10 ms after
  the last answer. Reported: answer times p50 / p99 / max (connect to the end of the
  reply), and the sender's time per job.
big: a control file of --big-mib MiB in one line, as the old server took it. Reported:
  the answer to it (1 refuses it at the announcement) and how long it took, and the
  other queue's answer times from the announcement until 2 s after the last ack.
start: the same file lies in the queue directory when the server starts (left by an
  older version). Reported: seconds from the start of the process until it listens, and
  whether the file is still there.
"""
import argparse
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

LIMIT = 256 * 1024  # CONTROL_FILE_MAX
HOST = "bench"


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
            return data
        data += chunk
    return data


def shaped(shape, size, jobno):
    """A control file of exactly `size` bytes for job `jobno` in the given shape."""
    df = b"dfA%03d%s" % (jobno, HOST.encode())
    head = b"H%s\nPbench\nJworst\nl%s\nU%s\nNworst\n" % (HOST.encode(), df, df)
    unit = {"2-byte lines": b"N\n", "own print lines": b"l" + df + b"\n",
            "other files": b"lstatus\n", "one long line": None}[shape]
    if unit is None:
        body = head + b"J" + b"x" * (size - len(head) - 2) + b"\n"
    else:
        body = head + unit * ((size - len(head)) // len(unit))
        body += b"x" * (size - len(body) - 1) + b"\n" if len(body) < size else b""
    return body[:size]


class Server:
    def __init__(self, lpd, root, spool_files=()):
        self.root = tempfile.mkdtemp(prefix="srv-", dir=root)
        self.spool = os.path.join(self.root, "spool")
        self.port = free_port()
        os.makedirs(os.path.join(self.root, "xdg", "Quellant"))
        with open(os.path.join(self.root, "xdg", "Quellant", "lpd.conf"), "w") as f:
            f.write("[General]\nspooldir=%s\nport=%d\nlog_enable=0\nidle_timeout=600\n"
                    % (self.spool, self.port))
        for q in ("lp", "other"):
            os.makedirs(os.path.join(self.spool, q))
            with open(os.path.join(self.spool, q, "status"), "w") as f:
                f.write("0Printer is ready")
        for name, data in spool_files:
            with open(os.path.join(self.spool, "lp", name), "wb") as f:
                f.write(data)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.root, "xdg"),
                   QT_QPA_PLATFORM="offscreen")
        self.err = open(os.path.join(self.root, "stderr"), "w")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([lpd, "--headless"], env=env, stdout=self.err,
                                     stderr=self.err)

    def wait_listening(self, timeout):
        end = time.monotonic() + timeout
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return time.monotonic() - self.started
            except OSError:
                if time.monotonic() > end or self.proc.poll() is not None:
                    return None
                time.sleep(0.01)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        shutil.rmtree(self.root, ignore_errors=True)


def query(port, queue):
    t0 = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=300)
    try:
        s.sendall(b"\x03" + queue + b"\n")
        while s.recv(65536):
            pass
    finally:
        s.close()
    return time.monotonic() - t0


def prober(port, queue, stop, out):
    times = []
    while not stop.is_set():
        times.append(query(port, queue))
        time.sleep(0.01)
    out.put(times)


class Probes:
    def __init__(self, port, queues):
        self.stop = multiprocessing.Event()
        self.out = {q: multiprocessing.Queue() for q in queues}
        self.procs = [multiprocessing.Process(target=prober, args=(port, q, self.stop, self.out[q]))
                      for q in queues]
        for p in self.procs:
            p.start()

    def finish(self):
        self.stop.set()
        times = {q: o.get(timeout=600) for q, o in self.out.items()}
        for p in self.procs:
            p.join()
        return times


def send_job(port, jobno, control, data=b"d" * 1024):
    """One job on a fresh connection; returns the acks as bytes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=600)
    acks = b""
    try:
        cf, df = b"cfA%03d%s" % (jobno, HOST.encode()), b"dfA%03d%s" % (jobno, HOST.encode())
        for payload in (b"\x02lp\n", b"\x02%d %s\n" % (len(control), cf), control + b"\0",
                        b"\x03%d %s\n" % (len(data), df), data + b"\0"):
            s.sendall(payload)
            ack = recv_exact(s, 1)
            acks += ack
            if ack != b"\0":
                break
    except OSError:
        pass
    finally:
        s.close()
    return acks


def remove(port, jobno):
    s = socket.create_connection(("127.0.0.1", port), timeout=600)
    try:
        s.sendall(b"\x05lp bench %d\n" % jobno)
        while s.recv(65536):
            pass
    finally:
        s.close()


def summary(times):
    ms = [t * 1e3 for t in times]
    return "%4d  %7.2f / %7.2f / %8.2f" % (len(ms), pct(ms, 50), pct(ms, 99), max(ms or [0]))


def bench_worst(label, lpd, root, jobs):
    srv = Server(lpd, root)
    srv.wait_listening(20)
    for shape in ("2-byte lines", "own print lines", "other files", "one long line"):
        probes = Probes(srv.port, (b"other", b"lp"))
        time.sleep(0.3)
        per_job, bad = [], 0
        for n in range(1, jobs + 1):
            t0 = time.monotonic()
            acks = send_job(srv.port, n, shaped(shape, LIMIT, n))
            per_job.append(time.monotonic() - t0)
            bad += acks != b"\0" * 5
        time.sleep(0.3)
        times = probes.finish()
        for n in range(1, jobs + 1):
            remove(srv.port, n)
        print("%-7s worst %-16s jobs %d (refused %d), %6.2f ms a job | other: %s | lp: %s"
              % (label, shape, jobs, bad, pct([t * 1e3 for t in per_job], 50),
                 summary(times[b"other"]), summary(times[b"lp"])), flush=True)
    srv.stop()


def bench_big(label, lpd, root, mib):
    srv = Server(lpd, root)
    srv.wait_listening(20)
    control = shaped("one long line", mib << 20, 1)
    probes = Probes(srv.port, (b"other",))
    time.sleep(0.3)
    t0 = time.monotonic()
    acks = send_job(srv.port, 1, control)
    took = time.monotonic() - t0
    time.sleep(2)
    times = probes.finish()
    print("%-7s big   %d MiB line: acks %r in %.3f s | other: %s"
          % (label, mib, acks, took, summary(times[b"other"])), flush=True)
    srv.stop()


def bench_start(label, lpd, root, mib):
    name = "cfA001%s" % HOST
    srv = Server(lpd, root, [(name, shaped("one long line", mib << 20, 1)),
                             ("dfA001%s" % HOST, b"data")])
    listening = srv.wait_listening(600)
    left = os.path.exists(os.path.join(srv.spool, "lp", name))
    print("%-7s start with a %d MiB control file in the spool: listening after %s, file %s"
          % (label, mib, "%.3f s" % listening if listening is not None else "never",
             "still there" if left else "removed"), flush=True)
    srv.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lpd", action="append", required=True, help="label=path of an lpd build")
    ap.add_argument("--jobs", type=int, default=20)
    ap.add_argument("--big-mib", type=int, default=8)
    ap.add_argument("--only", default="worst,big,start")
    args = ap.parse_args()
    builds = [b.split("=", 1) for b in args.lpd]
    only = args.only.split(",")
    root = tempfile.mkdtemp(prefix="answer-bench-")
    print("answer times: count  p50 / p99 / max ms", flush=True)
    try:
        for label, lpd in builds:
            lpd = os.path.abspath(lpd)
            if "worst" in only:
                bench_worst(label, lpd, root, args.jobs)
            if "big" in only:
                bench_big(label, lpd, root, args.big_mib)
            if "start" in only:
                bench_start(label, lpd, root, args.big_mib)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
