#!/usr/bin/env python3
"""stream.py - a stream of printed jobs, and a new client among many idle connections,
against our server and BSD lpd, in one run (run.sh starts it inside the private
network namespace, as root).

stream: `lpd_load --mode stream` sends --jobs (2000) jobs of --size (1024) bytes one
  after another, each on a fresh connection, every ack checked; the server prints each
  one. Ours prints as pages on the built-in printer (one PDF per job into a folder);
  BSD lpd prints into a file (printcap lp= a FIFO whose reader appends to a file, no
  banner, no form feeds: lpd writes a plain file over from its start whenever its
  printer process starts anew). The clock stops when the last PDF has its name, or when
  the file holds every job's bytes.
idle: `lpd_load --mode idle` holds --idle (0, then 10000) connections open that send nothing,
  then sends --idle-jobs (200) jobs one after another and reports their latency
  (connect to last ack); each job is removed by its owner after it (not timed), so the
  50-slot job table never fills; the queue prints nothing here. Ours only (BSD lpd
  forks a process per connection). The server's anonymous resident memory (RssAnon of
  /proc/PID/status) is read before the run, every 5 ms during it (the peak) and 1.5 s
  after the client has closed everything: per idle connection is (peak - before) /
  connections, kept is after - before.

Each repetition runs every measurement against every server, each from an empty
spool and output. Prints one line per run and a table of medians (min-max).

    python3 stream.py --load BUILD/lpd_load [--reps 3] [--servers ours,bsd]
                      [--only stream,idle] [--label NAME]
Environment: LPDBENCH_RUN (work dir), LPD_BIN (our program), BSDLPR_ROOT.
"""
import argparse
import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from compare import fmt, listening  # noqa: E402  (the same checks and figures for both)
PEERS = os.path.join(HERE, "..", "peers")
RUN = os.environ.get("LPDBENCH_RUN", "/tmp/lpdbench-stream")
OURS_PORT, BSD_PORT = 5173, 5171
NOFILE = 20100  # the idle measurement holds 10,000 connections (and the client's ends)


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = NOFILE if hard == resource.RLIM_INFINITY else min(NOFILE, hard)
    if soft == resource.RLIM_INFINITY or soft >= want:
        return
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    except (ValueError, OSError):
        pass


def rss_anon_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class MemoryPeak:
    """The highest RssAnon of `pid` while it runs (a thread reading it every 5 ms)."""

    def __init__(self, pid):
        import threading
        self.pid, self.peak, self.stop = pid, rss_anon_kb(pid) or 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.005):
            self.peak = max(self.peak, rss_anon_kb(self.pid) or 0)

    def end(self):
        self.stop.set()
        self.thread.join()
        return self.peak


def start(script, port, env):
    out = subprocess.run(["sh", os.path.join(PEERS, script), str(port)], capture_output=True,
                         text=True, timeout=60, env=env, preexec_fn=raise_nofile)
    pids = [int(x) for x in out.stdout.split()]
    t = time.monotonic() + 20
    while not listening(port) and time.monotonic() < t:
        time.sleep(0.02)
    if not listening(port):
        raise RuntimeError("%s did not start: %s %s" % (script, out.stdout, out.stderr))
    time.sleep(0.3)
    return pids


def stop(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    for pid in pids:
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except OSError:
                break
            time.sleep(0.05)


def empty_dir(path):
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        p = os.path.join(path, name)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.unlink(p)


class Ours:
    name, label = "ours", "ours (lpd --headless, built-in PDF printer)"

    def __init__(self):
        self.out = os.path.join(RUN, "ours", "pdf")
        self.spool = os.path.join(RUN, "ours", "spool", "benchq")
        self.pids = []

    def reset(self, idle_timeout=60, printing=True):
        stop(self.pids)
        empty_dir(self.out)
        if os.path.isdir(self.spool):
            for n in os.listdir(self.spool):
                if n[:2] in ("cf", "df") or n.startswith(".") or n.endswith(".done"):
                    os.unlink(os.path.join(self.spool, n))
        env = dict(os.environ, EXTRA_CONF="idle_timeout=%d" % idle_timeout)
        if printing:
            env["OUTPUT_DIR"] = self.out
        self.pids = start("start_ours.sh", OURS_PORT, env)

    def wait_args(self):
        return ["--wait-files", self.out]

    def leftovers(self):
        return sorted(n for n in os.listdir(self.spool) if n[:2] in ("cf", "df"))

    def close(self):
        stop(self.pids)


class Bsd:
    name, label = "bsd", "BSD lpd (lp= a file)"

    def __init__(self):
        self.lp = os.path.join(RUN, "bsd", "printed")
        self.fifo = os.path.join(RUN, "bsd", "lp.fifo")
        self.spool = os.path.join(RUN, "bsd", "spool", "benchq")
        self.pids = []
        self.reader = None

    def reset(self, idle_timeout=60):
        # Started once (it cannot rebind its port while TIME_WAITs are left); between
        # runs its queue must be empty, and the file is emptied.
        if not self.pids:
            if os.path.isdir(self.spool):
                empty_dir(self.spool)
            os.makedirs(os.path.dirname(self.fifo), exist_ok=True)
            if os.path.exists(self.fifo):
                os.unlink(self.fifo)
            os.mkfifo(self.fifo)
            open(self.lp, "wb").close()
            # Opened for reading and writing, the FIFO never reports an end when lpd
            # closes it between runs of its printer process.
            self.reader = subprocess.Popen(["sh", "-c", 'exec cat 0<>"$0" >>"$1"', self.fifo,
                                            self.lp])
            env = dict(os.environ, PRINTING="1", LP=self.fifo)
            self.pids = start("start_bsd.sh", BSD_PORT, env)
        deadline = time.monotonic() + 60
        while self.leftovers() and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(self.lp, "r+b") as f:
            f.truncate(0)

    def wait_args(self):
        return ["--wait-bytes", self.lp]

    def leftovers(self):
        return sorted(n for n in os.listdir(self.spool) if n[:2] in ("cf", "df"))

    def close(self):
        stop(self.pids)
        if self.reader:
            self.reader.terminate()
            self.reader.wait()


def run_load(load, args, timeout):
    t0 = time.monotonic()
    p = subprocess.run([load] + args + ["--json"], capture_output=True, text=True,
                       timeout=timeout, preexec_fn=raise_nofile)
    res = None
    for line in p.stdout.splitlines():
        if line.startswith("JSON "):
            res = json.loads(line[5:])
    if res is None:
        res = {"ok": False, "errors": [p.stdout[-500:] + p.stderr[-500:]]}
    res["exit"] = p.returncode
    res["cmd"] = " ".join([os.path.basename(load)] + args)
    res["elapsed"] = time.monotonic() - t0
    return res


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--load", required=True)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--servers", default="ours,bsd")
    ap.add_argument("--only", default="stream,idle")
    ap.add_argument("--jobs", type=int, default=2000)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--idle", default="0,10000",
                    help="idle connections held open, one measurement per count")
    ap.add_argument("--idle-jobs", type=int, default=200)
    ap.add_argument("--retry-refused", type=float, default=-1,
                    help="resend a refused job after this many seconds, as lpr does")
    ap.add_argument("--label", default="")
    a = ap.parse_args()
    os.makedirs(RUN, exist_ok=True)
    raise_nofile()
    servers = {"ours": Ours, "bsd": Bsd}
    chosen = [servers[n]() for n in a.servers.split(",")]
    only = a.only.split(",")
    idle_counts = [int(x) for x in a.idle.split(",")]
    results = []
    try:
        for rep in range(a.reps):
            for srv in chosen:
                if "stream" in only:
                    srv.reset()
                    args = ["--mode", "stream", "--port", str(OURS_PORT if srv.name == "ours"
                                                              else BSD_PORT),
                            "--queue", "benchq", "--jobs", str(a.jobs), "--size", str(a.size),
                            "--op-timeout", "10", "--timeout", "600"] + srv.wait_args()
                    if a.retry_refused >= 0:
                        args += ["--retry-refused", str(a.retry_refused)]
                    r = run_load(a.load, args, 700)
                    d = r.get("detail", {})
                    # Ours keeps the last finished jobs' rows until the 5 s clean-up.
                    time.sleep(6 if srv.name == "ours" else 0.5)
                    r.update(server=srv.name, measure="stream", rep=rep,
                             leftovers=len(srv.leftovers()))
                    results.append(r)
                    print("rep %d %-5s stream: printed/s %s, sent/s %s, refusals %s, "
                          "failures %s, left in spool %d%s" % (
                              rep, srv.name, fmt([d.get("printed_per_s")]),
                              fmt([d.get("send_per_s")]), d.get("refusals"),
                              r.get("failures"), r["leftovers"],
                              "" if r.get("ok") else "  FAILED %s" % r.get("errors")),
                          flush=True)
                for count in (idle_counts if "idle" in only and srv.name == "ours" else []):
                    srv.reset(idle_timeout=600, printing=False)
                    args = ["--mode", "idle", "--remove", "--port", str(OURS_PORT),
                            "--queue", "benchq",
                            "--idle", str(count), "--jobs", str(a.idle_jobs), "--size",
                            str(a.size), "--op-timeout", "10", "--timeout", "300"]
                    pid = srv.pids[0] if srv.pids else None
                    before = rss_anon_kb(pid) if pid else None
                    peak = MemoryPeak(pid) if pid else None
                    r = run_load(a.load, args, 400)
                    d = r.get("detail", {})
                    peak_kb = peak.end() if peak else None
                    time.sleep(1.5)
                    after = rss_anon_kb(pid) if pid else None
                    r.update(server=srv.name, measure="idle", rep=rep, idle=count,
                             leftovers=len(srv.leftovers()), rss_before_kb=before,
                             rss_peak_kb=peak_kb, rss_after_kb=after)
                    if count and before is not None and peak_kb is not None:
                        r["kb_per_idle"] = (peak_kb - before) / count
                    if before is not None and after is not None:
                        r["kb_kept"] = after - before
                    if r["leftovers"] or d.get("remove_failures"):
                        r["ok"] = False
                    results.append(r)
                    print("rep %d %-5s idle %d: job p50 %s p99 %s max %s ms, idle connected %s "
                          "still open %s, RssAnon KB before/peak/after %s/%s/%s%s" % (
                              rep, srv.name, count, fmt([r.get("lat_p50_ms")], 3),
                              fmt([r.get("lat_p99_ms")], 3), fmt([r.get("lat_max_ms")], 3),
                              d.get("idle_connected"), d.get("idle_still_open"), before,
                              peak_kb, after,
                              "" if r.get("ok") else "  FAILED %s" % r.get("errors")),
                          flush=True)
    finally:
        for srv in chosen:
            srv.close()
    with open(os.path.join(RUN, "stream-results%s.json" % (
            "-" + a.label if a.label else "")), "w") as f:
        json.dump(results, f, indent=1)

    print("\n%s medians of %d repetitions (min-max)" % (a.label or "run", a.reps))
    by = lambda s, m: [r for r in results if r["server"] == s and r["measure"] == m]
    if "stream" in only:
        print("| server | printed jobs/s (end to end) | sent jobs/s | refusals | runs ok |")
        print("|---|---|---|---|---|")
        med = {}
        for srv in chosen:
            rs = by(srv.name, "stream")
            pr = [r.get("detail", {}).get("printed_per_s") for r in rs]
            med[srv.name] = statistics.median([v for v in pr if v is not None] or [0])
            print("| %s | %s | %s | %s | %d/%d |" % (
                srv.label, fmt(pr), fmt([r.get("detail", {}).get("send_per_s") for r in rs]),
                fmt([r.get("detail", {}).get("refusals") for r in rs], 0),
                sum(1 for r in rs if r.get("ok") and r.get("leftovers") == 0), len(rs)))
        if "ours" in med and "bsd" in med and med["bsd"] > 0:
            per_rep = []
            for rep in range(a.reps):
                o = [r for r in by("ours", "stream") if r["rep"] == rep]
                b = [r for r in by("bsd", "stream") if r["rep"] == rep]
                if o and b and b[0].get("detail", {}).get("printed_per_s"):
                    per_rep.append(o[0]["detail"]["printed_per_s"] /
                                   b[0]["detail"]["printed_per_s"])
            print("\nratio ours / BSD lpd, printed jobs/s: %.2f (of medians); per repetition %s"
                  % (med["ours"] / med["bsd"], fmt(per_rep, 2)))
    if "idle" in only and any(s.name == "ours" for s in chosen):
        print("\n| idle connections | job p50 ms | job p99 ms | job max ms | KB per idle "
              "connection | KB kept after the close | runs ok |")
        print("|---|---|---|---|---|---|---|")
        for count in idle_counts:
            rs = [r for r in by("ours", "idle") if r["idle"] == count]
            print("| %d | %s | %s | %s | %s | %s | %d/%d |" % (
                count, fmt([r.get("lat_p50_ms") for r in rs], 3),
                fmt([r.get("lat_p99_ms") for r in rs], 3),
                fmt([r.get("lat_max_ms") for r in rs], 3),
                fmt([r.get("kb_per_idle") for r in rs], 2) if count else "-",
                fmt([r.get("kb_kept") for r in rs], 0),
                sum(1 for r in rs if r.get("ok")), len(rs)))
    return 0 if all(r.get("ok") for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
