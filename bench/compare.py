#!/usr/bin/env python3
"""compare.py - runs lpd_load against our server and the peer LPD servers side by
side, N repetitions, and prints a table of medians with the ratio to the best peer.

Run inside the private network namespace (bench/netns.sh), as root; run_peers.sh
does all of it. Every measurement that stores jobs starts from an empty spool
(our server and the peers are restarted, except BSD lpd, whose spool is only
emptied: it cannot rebind its port quickly), and what the server stored is
counted afterwards.

    python3 compare.py --load build-bench/lpd_load [--servers ours,bsd,lprng,cups,sink]
                       [--reps 3] [--only small,query50,big,concurrent,overflow,idle]
Environment: LPDBENCH_RUN (work dir, default /tmp/lpdbench), LPD_BIN, LPD_SINK,
BSDLPR_ROOT, LPRNG_ROOT (read by the start scripts in peers/).
"""
import argparse
import glob
import json
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.environ.get("LPDBENCH_RUN", "/tmp/lpdbench")

SERVERS = {
    "ours": dict(port=5153, start="peers/start_ours.sh", spool="ours/spool/benchq",
                 cf="cfA*", df="dfA*", label="ours (lpd --headless)"),
    "bsd": dict(port=5151, start="peers/start_bsd.sh", spool="bsd/spool/benchq",
                cf="cfA*", df="dfA*", restart=False, label="BSD lpd"),
    "lprng": dict(port=5150, start="peers/start_lprng.sh", spool="lprng/spool/benchq",
                  cf="hfA*", df="dfA*", label="LPRng lpd"),
    "cups": dict(port=5152, start="peers/start_cups.sh", spool="cups/spool",
                 cf=None, df="d[0-9]*", label="cups-lpd + cupsd"),
    "sink": dict(port=5158, start="peers/start_sink.sh", spool=None, label="lpd_sink (ceiling)"),
}
PEERS = ("bsd", "lprng", "cups")

BIG = 200 * 1000 * 1000
# name: (lpd_load arguments, reset before, jobs stored afterwards, time-out)
MEASUREMENTS = {
    "small": (["--mode", "small", "--jobs", "50", "--size", "1024"], True, 50, 180),
    "query50": (["--mode", "query", "--jobs", "200"], False, None, 180),   # after small
    "big": (["--mode", "big", "--size", str(BIG)], True, 1, 600),
    "concurrent": (["--mode", "concurrent", "--clients", "50", "--jobs", "50", "--size", "4096"],
                   True, 50, 180),
    # after concurrent: the table holds 50 jobs numbered 0..49
    "overflow": (["--mode", "overflow", "--hold", "0", "--first-jobno", "50", "--size", "4096"],
                 False, None, 180),
    "idle": (["--mode", "idle", "--idle", "200", "--jobs", "1", "--size", "1024",
              "--op-timeout", "10"], True, 1, 180),
}
ORDER = ["small", "query50", "big", "concurrent", "overflow", "idle"]


def listening(port):
    want = ":%04X" % port
    for f in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(f) as fh:
                next(fh)
                for line in fh:
                    p = line.split()
                    if p[1].endswith(want) and p[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as fh:
            return fh.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Server:
    def __init__(self, name):
        self.name = name
        self.p = SERVERS[name]
        self.pids = []
        self.started = False

    def spool(self):
        return os.path.join(RUN, self.p["spool"]) if self.p["spool"] else None

    def start(self):
        out = subprocess.run(["sh", os.path.join(HERE, self.p["start"]), str(self.p["port"])],
                             capture_output=True, text=True, timeout=60, cwd=HERE)
        self.pids = [int(x) for x in out.stdout.split()]
        t = time.monotonic() + 20
        while not listening(self.p["port"]) and time.monotonic() < t:
            time.sleep(0.02)
        if not listening(self.p["port"]):
            raise RuntimeError("%s did not start: %s %s" % (self.name, out.stdout, out.stderr))
        time.sleep(0.3)
        self.started = True

    def strays(self):
        """Processes this server left: children of its processes, and, for the unpacked
        peers, any process running their lpd program (a connection child of BSD lpd
        whose master has gone is re-parented to init)."""
        progs = [os.path.join(os.environ[v], "usr/sbin/lpd")
                 for v, n in (("BSDLPR_ROOT", "bsd"), ("LPRNG_ROOT", "lprng"))
                 if n == self.name and os.environ.get(v)]
        parents, found = set(self.pids), set()
        procs = {}
        for d in glob.glob("/proc/[0-9]*"):
            try:
                with open(d + "/stat") as fh:
                    ppid = int(fh.read().rsplit(")", 1)[1].split()[1])
                with open(d + "/cmdline", "rb") as fh:
                    argv0 = fh.read().split(b"\0")[0].decode(errors="replace")
                procs[int(d[6:])] = (ppid, argv0)
            except (OSError, ValueError, IndexError):
                pass
        changed = True
        while changed:
            changed = False
            for pid, (ppid, argv0) in procs.items():
                if pid not in found and pid not in self.pids and (
                        ppid in parents or ppid in found or argv0 in progs):
                    found.add(pid)
                    changed = True
        return sorted(found)

    def stop(self):
        stray = self.strays()
        for pid in reversed(self.pids):  # socat before cupsd
            if alive(pid):
                os.kill(pid, signal.SIGTERM)
        t = time.monotonic() + 10
        while any(alive(p) for p in self.pids) and time.monotonic() < t:
            time.sleep(0.02)
        for pid in self.pids:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        for pid in stray + self.strays():
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        t = time.monotonic() + 5
        while listening(self.p["port"]) and time.monotonic() < t:
            time.sleep(0.02)
        self.pids = []
        self.started = False

    def clean(self):
        sp = self.spool()
        if not sp:
            return
        pats = [x for x in (self.p.get("cf"), self.p.get("df")) if x]
        if self.name == "cups":
            pats += ["c[0-9]*"]
            jc = os.path.join(RUN, "cups/cache/job.cache")
            if os.path.exists(jc):
                os.unlink(jc)
        if self.name == "lprng":
            pats += ["bfA*", "done*", "hold*"]
        for pat in pats:
            for f in glob.glob(os.path.join(sp, pat)):
                os.unlink(f)

    def reset(self):
        if self.p.get("restart", True) or not self.started:
            self.stop()
            self.clean()
            self.start()
        else:
            self.clean()
            time.sleep(0.3)

    def counts(self):
        sp = self.spool()
        if not sp:
            return None, None, 0, 0
        cf = len(glob.glob(os.path.join(sp, self.p["cf"]))) if self.p.get("cf") else None
        sizes = []
        for f in glob.glob(os.path.join(sp, self.p["df"])):
            try:
                sizes.append(os.path.getsize(f))
            except OSError:
                pass
        return cf, len(sizes), sum(sizes), (max(sizes) if sizes else 0)


def cpu_ns(pids):
    """On-CPU time in ns of the processes' threads (schedstat: exact, unlike the ticks in
    stat). Only meaningful for servers that do their work in one long-lived process."""
    total = 0
    for pid in pids:
        for t in glob.glob("/proc/%d/task/*/schedstat" % pid):
            try:
                with open(t) as fh:
                    total += int(fh.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total


def run_load(args, server, meas):
    extra, _, _, timeout = MEASUREMENTS[meas]
    cmd = [args.load, "--host", "127.0.0.1", "--port", str(server.p["port"]), "--queue", "benchq",
           "--timeout", str(timeout), "--json"] + extra
    if meas == "overflow" and server.spool():
        cmd += ["--spool", server.spool()]
    own_cpu = server.name in ("ours", "sink")
    cpu0 = cpu_ns(server.pids) if own_cpu else 0
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout + 30)
    cpu1 = cpu_ns(server.pids) if own_cpu else 0
    res = None
    for line in out.stdout.splitlines():
        if line.startswith("JSON "):
            res = json.loads(line[5:])
    if res is None:
        res = {"error": (out.stdout[-500:] + out.stderr[-500:]), "ok": False}
    if own_cpu:
        res["server_cpu_ms"] = round((cpu1 - cpu0) / 1e6, 3)
    res["exit"] = out.returncode
    with open("/proc/loadavg") as fh:
        res["loadavg"] = fh.read().split()[0]
    res["cmd"] = " ".join(["lpd_load"] + cmd[1:])
    res["text"] = out.stdout
    return res


def settle(server, expected, limit=30.0):
    """Waits until the spool holds the expected jobs (cups-lpd hands them on late)."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < limit:
        cf, df, _, _ = server.counts()
        if df is not None and df >= expected and (cf is None or cf >= expected):
            return round(time.monotonic() - t0, 3)
        time.sleep(0.02)
    return None


def fmt(vals, nd=1):
    vals = [v for v in vals if v is not None]
    if not vals:
        return "-"
    m = statistics.median(vals)
    if len(vals) == 1:
        return "%.*f" % (nd, m)
    return "%.*f (%.*f-%.*f)" % (nd, m, nd, min(vals), nd, max(vals))


def med(vals):
    vals = [v for v in vals if v is not None]
    return statistics.median(vals) if vals else None


def summarize(results, servers):
    by = {}
    for r in results:
        by.setdefault((r["server"], r["meas"]), []).append(r)

    def col(s, m, key):
        return [r.get(key) for r in by.get((s, m), [])]

    def passes(s, m):
        rs = by.get((s, m), [])
        return "%d/%d" % (sum(1 for r in rs if r.get("ok")), len(rs)) if rs else "-"

    lines = []
    lines.append("| server | small 50×1 KB jobs/s | small p50 / p99 ms | query (50 queued) q/s | "
                 "reply bytes | big 200 MB MB/s | concurrent 50×4 KB p50 / p99 ms | "
                 "conc. stored | 51st job | idle 200: job ms | runs ok |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for s in servers:
        stored = [r.get("stored_df") for r in by.get((s, "concurrent"), [])]
        ovf = by.get((s, "overflow"), [])
        ovf_txt = "; ".join(sorted(set(
            ("refused+closed" if r.get("detail", {}).get("extra_refused_and_closed")
             else "accepted" if "accepted" in r.get("detail", {}).get("extra_outcome", "")
             else r.get("detail", {}).get("extra_outcome", r.get("error", "?"))[:60])
            for r in ovf))) or "-"
        left = sorted(set(r.get("detail", {}).get("extra_leftovers", "") for r in ovf))
        if s == "ours" and left and left != ["none"]:
            ovf_txt += " (left: %s)" % ", ".join(x[:40] for x in left)
        okruns = sum(1 for r in results if r["server"] == s and r.get("ok"))
        allruns = sum(1 for r in results if r["server"] == s)
        rb = col(s, "query50", "detail")
        rbytes = sorted(set(d.get("reply_bytes_max") for d in rb if d))
        lines.append("| %s | %s | %s / %s | %s | %s | %s | %s / %s | %s | %s | %s | %d/%d |" % (
            SERVERS[s]["label"], fmt(col(s, "small", "per_s")),
            fmt(col(s, "small", "lat_p50_ms"), 2), fmt(col(s, "small", "lat_p99_ms"), 2),
            fmt(col(s, "query50", "per_s")), ",".join(str(x) for x in rbytes) or "-",
            fmt(col(s, "big", "MB_s")),
            fmt(col(s, "concurrent", "lat_p50_ms"), 2), fmt(col(s, "concurrent", "lat_p99_ms"), 2),
            ",".join(str(x) for x in sorted(set(stored))) if s != "sink" else "-",
            ovf_txt, fmt(col(s, "idle", "lat_p50_ms"), 2), okruns, allruns))
    # where a small job's time goes, per server: median over the runs of each step's p50
    steps = ["connect", "recvjob", "cf-subcmd", "cf-data", "df-subcmd", "df-data"]
    lines.append("")
    lines.append("| small: step p50 ms | " + " | ".join(steps) + " |")
    lines.append("|---|" + "---|" * len(steps))
    for s in servers:
        vals = [fmt([r.get("step_p50_ms", {}).get(st) for r in by.get((s, "small"), [])], 3)
                for st in steps]
        lines.append("| %s | %s |" % (SERVERS[s]["label"], " | ".join(vals)))
    # ratios of our medians to the best peer's medians
    peers = [p for p in servers if p in PEERS]
    if "ours" in servers and peers:
        lines.append("")
        lines.append("| goal | ours | best peer | ratio of medians | ratio per repetition | target |")
        lines.append("|---|---|---|---|---|---|")
        for meas, key, name, target in (("small", "per_s", "small jobs/s", ">= 3"),
                                        ("query50", "per_s", "query q/s (50 queued)", ">= 3"),
                                        ("big", "MB_s", "big MB/s", ">= 1")):
            ours = med(col("ours", meas, key))
            best = max(((med(col(p, meas, key)) or 0, p) for p in peers), default=(0, None))
            ratio = ours / best[0] if ours and best[0] else None
            # the same ratio within each repetition, where the machine's load was alike
            per_rep = []
            for rep in sorted(set(r["rep"] for r in results)):
                def val(srv):
                    return next((r.get(key) for r in by.get((srv, meas), []) if r["rep"] == rep),
                                None)
                o, b = val("ours"), max((val(p) or 0 for p in peers), default=0)
                if o and b:
                    per_rep.append(o / b)
            lines.append("| %s | %s | %s (%s) | %s | %s | %s |" % (
                name, "%.1f" % ours if ours else "-", "%.1f" % best[0] if best[0] else "-",
                SERVERS[best[1]]["label"] if best[1] else "-",
                "%.2f" % ratio if ratio else "-", fmt(per_rep, 2), target))
        if "bsd" in peers:
            ours, bsd = med(col("ours", "query50", "per_s")), med(col("bsd", "query50", "per_s"))
            bsd_rep = [o / b for o, b in zip(col("ours", "query50", "per_s"),
                                              col("bsd", "query50", "per_s")) if o and b]
            if ours and bsd:
                lines.append("| query q/s, against BSD lpd (lists every job; LPRng answers one "
                             "summary line) | %.1f | %.1f | %.2f | %s | >= 3 |" % (
                                 ours, bsd, ours / bsd, fmt(bsd_rep, 2)))
        p99 = col("ours", "concurrent", "lat_p99_ms")
        lines.append("| concurrent 50×4 KB: all stored, p99 ms | %s, %s | | | | all 50, < 100 |" % (
            ",".join(str(x) for x in sorted(set(col("ours", "concurrent", "stored_df")))),
            fmt(p99, 2)))
        lines.append("| 51st job refused with 1 and closed, no trace (runs ok) | %s | | | | "
                     "every run |" % passes("ours", "overflow"))
        lines.append("| job received while 200 idle connections are open, ms | %s (%s ok) | | | | "
                     "received |" % (fmt(col("ours", "idle", "lat_p50_ms"), 2),
                                     passes("ours", "idle")))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--load", required=True, help="path of lpd_load")
    ap.add_argument("--servers", default="ours,bsd,lprng,cups,sink")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--only", default=",".join(ORDER))
    ap.add_argument("--out", default=os.path.join(RUN, "results.json"))
    a = ap.parse_args()
    a.load = os.path.abspath(a.load)
    names = [s for s in a.servers.split(",") if s]
    only = [m for m in ORDER if m in a.only.split(",")]
    servers = {n: Server(n) for n in names}
    results = []
    try:
        for n in names:
            servers[n].clean()
            servers[n].start()
        for rep in range(1, a.reps + 1):
            for meas in only:
                _, reset, expect, _ = MEASUREMENTS[meas]
                for n in names:
                    srv = servers[n]
                    # a measurement that follows another one works on its jobs
                    if reset and not (meas == "query50" and "small" in only):
                        srv.reset()
                    res = run_load(a, srv, meas)
                    res.update(server=n, meas=meas, rep=rep)
                    if expect and srv.spool():
                        res["settle_s"] = settle(srv, expect)
                    cf, df, tot, mx = srv.counts()
                    res.update(stored_cf=cf, stored_df=df, stored_bytes=tot, stored_max_df=mx)
                    if meas == "big" and srv.spool() and mx != BIG:
                        res["ok"] = False
                        res["error"] = "stored data file has %s bytes" % mx
                    if expect and srv.spool() and df is not None and df < expect:
                        res["ok"] = False
                        res["error"] = "stored %s of %s jobs" % (df, expect)
                    # a peer accepting a 51st job is what peers do; only ours has 50 slots
                    if meas == "overflow" and n != "ours":
                        res["ok"] = True
                    results.append(res)
                    d = res.get("detail", {})
                    print("%-5s %-10s rep%d ok=%s done=%s fail=%s per_s=%s MB/s=%s p50=%s p99=%s "
                          "stored cf=%s df=%s%s%s" % (
                              n, meas, rep, res.get("ok"), res.get("completed"),
                              res.get("failures"), res.get("per_s"), res.get("MB_s"),
                              res.get("lat_p50_ms"), res.get("lat_p99_ms"), cf, df,
                              (" " + d.get("extra_outcome", "")) if meas == "overflow" else "",
                              ("  ERR " + str(res.get("errors") or res.get("error")))
                              if not res.get("ok") else ""), flush=True)
    finally:
        for s in servers.values():
            s.stop()
        with open(a.out, "w") as fh:
            json.dump(results, fh, indent=1)
    print()
    print(summarize(results, names))
    return 0 if all(r.get("ok") for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
