#!/usr/bin/env python3
# Start time of the headless server: from exec to the first successful connect, and to
# the first queue-state answer, on a spool of N queues (default 20), each with its status
# file and a configuration on the built-in printer.
#
#   python3 bench/start/start_bench.py --lpd build/lpd [--lpd other/lpd ...] [--reps 10]
#
# Each run gets a fresh spool and settings file under a temporary directory and a port of
# its own on 127.0.0.1; the server runs with QT_QPA_PLATFORM=offscreen and is ended with
# SIGTERM. Prints one line per run and a table of medians (min-max) per build; --json FILE
# keeps every figure.
import argparse
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CONFIG = ("#Internal printer configuration file for Varnix W32 LPD\n"
          "PLPD PDF Output\nT70\nL100\nB70\nFCourier New\nS-17\nW0\nI0\nA0\nH0\nC0\nD\n"
          "E0\nG0\nJ0\nK0\nR0\nM0\nX0\n" +
          "".join("* %02x = %02x \n" % (i, i) for i in range(256)))


def make_spool(root, queues, port):
    spool = os.path.join(root, "spool")
    conf_dir = os.path.join(root, "xdg", "Quellant")
    os.makedirs(conf_dir)
    for q in range(queues):
        qdir = os.path.join(spool, "q%02d" % q)
        os.makedirs(qdir)
        with open(os.path.join(qdir, "status"), "w") as f:
            f.write("0Printer is ready")
        with open(os.path.join(qdir, "config"), "w") as f:
            f.write(CONFIG)
    with open(os.path.join(conf_dir, "lpd.conf"), "w") as f:
        f.write("[General]\nspooldir=%s\nport=%d\nlog_enable=0\niconrun=0\n"
                "output_dir=%s\n" % (spool, port, os.path.join(root, "out")))
    return spool


def free_port():
    for _ in range(50):
        port = random.randint(20000, 60000)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            s.close()
    raise SystemExit("no free port")


def one_run(lpd, queues, timeout):
    root = tempfile.mkdtemp(prefix="lpdstart-")
    port = free_port()
    make_spool(root, queues, port)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(root, "xdg"),
               QT_QPA_PLATFORM="offscreen")
    t0 = time.monotonic()
    proc = subprocess.Popen([lpd, "--headless"], cwd=root, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(root, "stderr.log"), "w"))
    connect_ms = answer_ms = None
    try:
        deadline = t0 + timeout
        while time.monotonic() < deadline:
            s = socket.socket()
            try:
                s.connect(("127.0.0.1", port))
            except OSError:
                s.close()
                if proc.poll() is not None:
                    break
                time.sleep(0.0005)
                continue
            connect_ms = (time.monotonic() - t0) * 1000
            s.sendall(b"\x03q00\n")
            s.settimeout(timeout)
            reply = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            s.close()
            if reply:
                answer_ms = (time.monotonic() - t0) * 1000
            break
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(root, ignore_errors=True)
    return connect_ms, answer_ms


def med(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return "%.1f (%.1f-%.1f)" % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lpd", action="append", required=True, help="an lpd program (repeatable)")
    ap.add_argument("--queues", type=int, default=20)
    ap.add_argument("--reps", type=int, default=10)
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--json")
    args = ap.parse_args()
    args.lpd = [os.path.abspath(p) for p in args.lpd]
    results = {lpd: [] for lpd in args.lpd}
    for rep in range(args.reps):
        for lpd in args.lpd:  # builds alternate, so the load is much the same for each
            c, a = one_run(lpd, args.queues, args.timeout)
            results[lpd].append({"connect_ms": c, "answer_ms": a})
            print("run %d %s: connect %s ms, first answer %s ms" % (
                rep + 1, lpd, "%.1f" % c if c else "none", "%.1f" % a if a else "none"))
            sys.stdout.flush()
    print("\n| build | queues | runs | exec to connect ms | exec to first answer ms |")
    print("|---|---|---|---|---|")
    for lpd, runs in results.items():
        print("| %s | %d | %d | %s | %s |" % (lpd, args.queues, len(runs),
                                            med([r["connect_ms"] for r in runs]),
                                            med([r["answer_ms"] for r in runs])))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"queues": args.queues, "results": results}, f, indent=1)
    failed = any(r["connect_ms"] is None or r["answer_ms"] is None for rs in results.values() for r in rs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
