#!/usr/bin/env python3
# 50 clients at once against servers started two ways: as a shell starts a program (a
# high descriptor of the shell's left open, as bash keeps its fd 255, so the process's
# descriptor table is already large) and as Python's subprocess does from a parent with
# no high descriptor open (every descriptor but 0-2 closed, so the table starts at the
# kernel's 64 entries). Each run starts the
# server afresh on an empty spool and sends `lpd_load --mode concurrent --clients 50
# --jobs 50 --size 4096` once.
#
#   python3 bench/lpd_load/start_modes.py --load build/lpd_load --sink build/lpd_sink \
#       --lpd ours=build/lpd --lpd main=/path/main/lpd [--reps 5] [--json FILE]
#
# Runs on 127.0.0.1 (no namespace needed); servers and modes alternate within each
# repetition, so each repetition compares them under much the same load.
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PORT = 5163
HIGH_FD = 255


def listening(port):
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def start(cmd, mode, env, cwd):
    kw = dict(cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL)
    if mode == "shell":
        fd = os.open("/dev/null", os.O_RDONLY)
        os.dup2(fd, HIGH_FD)
        os.close(fd)
        try:
            return subprocess.Popen(cmd, pass_fds=(HIGH_FD,), **kw)
        finally:
            os.close(HIGH_FD)
    return subprocess.Popen(cmd, **kw)


def one_run(load, name, cmd_of, mode):
    root = tempfile.mkdtemp(prefix="lpdmodes-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(root, "xdg"))
    if name != "sink":
        os.makedirs(os.path.join(root, "xdg", "Quellant"))
        os.makedirs(os.path.join(root, "spool", "benchq"))
        with open(os.path.join(root, "spool", "benchq", "status"), "w") as f:
            f.write("0Printer is ready")
        with open(os.path.join(root, "xdg", "Quellant", "lpd.conf"), "w") as f:
            f.write("[General]\nspooldir=%s/spool\nport=%d\nlog_enable=0\niconrun=0\n"
                    "max_connections_per_host=0\nmax_jobs_per_host=0\n" % (root, PORT))
    proc = start(cmd_of(PORT), mode, env, root)
    try:
        end = time.monotonic() + 20
        while not listening(PORT):
            if time.monotonic() > end or proc.poll() is not None:
                raise SystemExit("%s (%s) did not listen" % (name, mode))
            time.sleep(0.01)
        time.sleep(0.3)
        out = subprocess.run([load, "--port", str(PORT), "--queue", "benchq", "--mode",
                              "concurrent", "--clients", "50", "--jobs", "50", "--size", "4096",
                              "--timeout", "60", "--json"], capture_output=True, text=True,
                             timeout=120)
        line = [l for l in out.stdout.splitlines() if l.startswith("JSON ")]
        res = json.loads(line[-1][5:]) if line else {"ok": False}
        if name != "sink":
            stored = len([n for n in os.listdir(os.path.join(root, "spool", "benchq"))
                          if n.startswith("cfA")])
            res["stored"] = stored
            res["ok"] = res.get("ok") and stored == 50
        return res
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(root, ignore_errors=True)
        # the next server binds the same port: let the listener's end settle
        time.sleep(0.2)


def med(values):
    if not values:
        return "-"
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def main():
    # A child's descriptor table is sized at the fork by the highest descriptor its parent
    # has open: this script closes what it inherited (the shell that started it may have
    # left one as high as 255), so that the subprocess mode starts its server with the
    # kernel's small table, whoever started the script.
    os.closerange(3, 65536)
    ap = argparse.ArgumentParser()
    ap.add_argument("--load", required=True)
    ap.add_argument("--sink", required=True)
    ap.add_argument("--lpd", action="append", default=[], help="LABEL=PATH of an lpd build")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--json")
    args = ap.parse_args()
    load = os.path.abspath(args.load)
    servers = []
    for item in args.lpd:
        label, path = item.split("=", 1)
        path = os.path.abspath(path)
        servers.append((label, lambda port, p=path: [p, "--headless"]))
    sink = os.path.abspath(args.sink)
    servers.append(("sink", lambda port: [sink, "--port", str(port), "--max-seconds", "600"]))
    results = {}
    for rep in range(args.reps):
        for label, cmd_of in servers:
            for mode in ("shell", "subprocess"):
                r = one_run(load, label, cmd_of, mode)
                results.setdefault((label, mode), []).append(r)
                print("rep %d %-6s %-10s p50 %6.2f p99 %6.2f max %6.2f ms ok %s" % (
                    rep + 1, label, mode, r.get("lat_p50_ms", -1), r.get("lat_p99_ms", -1),
                    r.get("lat_max_ms", -1), r.get("ok")))
                sys.stdout.flush()
    print("\n| server | started | runs ok | p50 ms | p99 ms | max ms | p99 / sink's p99 (same mode, per rep) |")
    print("|---|---|---|---|---|---|---|")
    for (label, mode), runs in results.items():
        sinks = results[("sink", mode)]
        ratios = [r["lat_p99_ms"] / s["lat_p99_ms"] for r, s in zip(runs, sinks)
                  if "lat_p99_ms" in r and "lat_p99_ms" in s]
        print("| %s | %s | %d/%d | %s | %s | %s | %s |" % (
            label, mode, sum(1 for r in runs if r.get("ok")), len(runs),
            med([r["lat_p50_ms"] for r in runs if "lat_p50_ms" in r]),
            med([r["lat_p99_ms"] for r in runs if "lat_p99_ms" in r]),
            med([r["lat_max_ms"] for r in runs if "lat_max_ms" in r]), med(ratios)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"%s/%s" % k: v for k, v in results.items()}, f, indent=1)
    return 0 if all(r.get("ok") for rs in results.values() for r in rs) else 1


if __name__ == "__main__":
    sys.exit(main())
