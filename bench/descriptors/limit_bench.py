#!/usr/bin/env python3
"""limit_bench.py - how soon an honest client is answered while idle connections hold
the server's descriptors.

Starts `lpd --headless` under `prlimit --nofile=LIMIT` (soft and hard), opens --idle
connections (600) from --sources loopback addresses (20, so that the per-address cap
does not bind), each sending one empty line (which the server ignores), closes --close
of them (100), then, --reps times, connects a fresh client from 127.0.0.1, sends a
queue-state request and times the whole reply. Between reps it waits --pause seconds,
so the connections left are idle longer than the server's one-second grace.

    python3 bench/descriptors/limit_bench.py --lpd build/lpd [--limit 512] [--reps 20]

Prints one line per rep and the median, p90 and maximum; exit 1 if a rep was not
answered at all. Loopback only; everything ends with the script.
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration"))

import lpdharness as h  # noqa: E402
import test_hostile as th  # noqa: E402


class Args:
    pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lpd", required=True)
    ap.add_argument("--limit", type=int, default=512)
    ap.add_argument("--idle", type=int, default=600)
    ap.add_argument("--sources", type=int, default=20)
    ap.add_argument("--close", type=int, default=100)
    ap.add_argument("--reps", type=int, default=20)
    ap.add_argument("--pause", type=float, default=1.5)
    a = ap.parse_args()

    th.raise_own_descriptors(a.idle + 1000)
    args = Args()
    args.lpd = a.lpd
    args.source = os.path.join(HERE, "..", "..")
    ctx = h.Context(args)
    times = []
    failed = 0
    try:
        srv = h.Server(ctx, h.free_port())
        srv.prefix = ["prlimit", "--nofile=%d" % a.limit]
        srv.start()
        sources = ["127.0.1.%d" % (1 + i % a.sources) for i in range(a.idle)]
        socks = th.connect_many(srv.port, sources)
        for s in socks[:a.close]:
            s.close()
        for rep in range(a.reps):
            time.sleep(a.pause)
            started = time.monotonic()
            try:
                c = h.RawClient(srv.port, timeout=30)
                c.send(b"\x03lp\n")
                reply = c.read_all()
                c.close()
            except OSError as e:
                reply = b""
                print("rep %d: %s" % (rep, e))
            took = time.monotonic() - started
            ok = reply.startswith(th.HELD)
            failed += 0 if ok else 1
            times.append(took)
            print("rep %2d: %s in %.1f ms, server holds %d descriptors"
                  % (rep, "answered" if ok else "NOT answered", took * 1000,
                     th.open_descriptors(srv.proc.pid)))
        for s in socks[a.close:]:
            s.close()
        srv.stop()
    finally:
        ctx.cleanup()
    ms = sorted(t * 1000 for t in times)
    p90 = ms[min(len(ms) - 1, int(round(0.9 * (len(ms) - 1))))]
    print("limit %d, %d idle from %d addresses, %d closed: median %.1f ms, p90 %.1f ms, "
          "max %.1f ms, %d of %d answered"
          % (a.limit, a.idle, a.sources, a.close, statistics.median(ms), p90, ms[-1],
             len(ms) - failed, len(ms)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
