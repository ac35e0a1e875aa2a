#!/usr/bin/env python3
"""End-to-end protocol cases no packaged client produces, sent with a raw socket
to `lpd --headless`: a full job table, connections cut in the middle of a file and
retried, data files of unannounced length, the traffic log, and who may remove
jobs as "root".  Run in a private network namespace when root, else on loopback.
"""
import os
import re
import socket
import subprocess
import sys
import time

from lpdharness import (Failure, RawClient, Server, Skip, case, check, check_equal,
                        control_file, deadline_loop, need_tool, run, run_cases, wait_for)

HOST = "testhost"
LOCAL_REMOVE_OK = b"Varnix LPD says: Remove job command was a success\n"


def names(n, host=HOST):
    return "cfA%03d%s" % (n, host), "dfA%03d%s" % (n, host)


def job_bytes(n, user="joe", body=None, host=HOST):
    cf, df = names(n, host)
    data = body if body is not None else (b"job %d\n" % n) * (n + 1)
    return cf, control_file(host, user, n, [df], name="doc%03d.txt" % n), df, data


def send_job(port, n, user="joe", body=None, client=None, host="127.0.0.1"):
    """Sends one whole job; every ack must be 0.  Returns (cf, cf bytes, df, df bytes)."""
    cf, cfb, df, dfb = job = job_bytes(n, user, body)
    c = client or RawClient(port, host)
    if client is None:
        check_equal(c.command(b"\x02lp\n"), b"\x00", "ack of the receive-job command")
    check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "acks of %s" % cf)
    check_equal(c.send_file(3, df, dfb), (b"\x00", b"\x00"), "acks of %s" % df)
    if client is None:
        c.close()
    return job


def doc_row(rows, n):
    return [r for r in rows if r["document"] == "doc%03d.txt" % n]


def remove(port, agent, n, host="127.0.0.1", source=None):
    c = RawClient(port, host, source=source)
    c.send(b"\x05lp %s %d\n" % (agent.encode(), n))
    reply = c.read_all()
    c.close()
    return reply


@case(timeout=120, netns="prefer")
def job_table_full(ctx):
    """With 50 jobs held, a 51st is refused with 1, the connection is closed, and
    neither a file nor a row is left; once a job is removed the 51st goes in."""
    srv = Server(ctx, ctx.port()).start()
    for start in range(0, 50, 10):   # ten jobs per connection
        c = RawClient(srv.port)
        check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
        for n in range(start, start + 10):
            send_job(srv.port, n, client=c)
        c.close()
    srv.wait_rows(lambda rows: len(rows) == 50 and all(r["state"] == "Idle" for r in rows),
                  20, "50 idle rows")
    before = sorted(srv.job_files())
    cf, cfb, df, dfb = job_bytes(50)
    c = RawClient(srv.port)
    check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    check_equal(c.send_file(2, cf, cfb)[0], b"\x01", "ack of the 51st job's control file")
    check(c.closed_by_server(), "server keeps the connection open after refusing")
    c.close()
    time.sleep(0.3)  # the row dump is coalesced within 100 ms
    check_equal(len(srv.rows()), 50, "rows after the refusal")
    check_equal(sorted(srv.job_files()), before, "spool after the refusal")
    check_equal(remove(srv.port, "joe", 7), LOCAL_REMOVE_OK, "removing job 7")
    srv.wait_rows(lambda rows: len(rows) == 49, 5, "49 rows")
    send_job(srv.port, 50)
    srv.wait_rows(lambda rows: len(rows) == 50 and doc_row(rows, 50)
                  and doc_row(rows, 50)[0]["state"] == "Idle", 5, "the 51st job's row")
    srv.stop()


def cut(client, how):
    if how == "reset":
        client.s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    client.close()


# (job number, where the first attempt stops, close or reset)
CUTS = [
    (1, "control", 10, "close"),      # ten bytes into the control file
    (2, "data", 0, "close"),          # data file announced, nothing of it sent
    (3, "data", 700, "close"),        # in the middle of the data file
    (4, "data", 700, "reset"),        # the same, the client's side resets
    (5, "data-zero", 0, "close"),     # whole data file, only its zero byte missing
]


@case(timeout=120, netns="prefer")
def cut_then_retry(ctx):
    """A connection cut in the middle of a file, then the client's retry of the same
    job on a new connection: every step of the retry is acknowledged with 0 and the
    stored files are the retry's bytes, unless the cut job was whole already (every
    data byte there, only the zero byte missing): then it stays as it was."""
    srv = Server(ctx, ctx.port()).start()
    for n, where, at, how in CUTS:
        cf, cfb, df, dfb = job_bytes(n, body=bytes(range(256)) * 6)
        c = RawClient(srv.port)
        check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
        if where == "control":
            check_equal(c.command(b"\x02%d %s\n" % (len(cfb), cf.encode())), b"\x00", "announce")
            c.send(cfb[:at])
        else:
            check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file acks")
            check_equal(c.command(b"\x03%d %s\n" % (len(dfb), df.encode())), b"\x00", "announce")
            c.send(dfb if where == "data-zero" else dfb[:at])
        time.sleep(0.2)
        cut(c, how)
        time.sleep(0.3)
        check(srv.alive(), "server died after a %s at %s+%d" % (how, where, at))
        try:
            send_job(srv.port, n)  # the retry, same names, new content
        except Failure as e:
            raise Failure("retry after a %s at %s+%d: %s" % (how, where, at, e))
        stored = srv.job_files()
        _, cfb2, _, dfb2 = job_bytes(n)
        if where == "data-zero":
            cfb2, dfb2 = cfb, dfb
        check_equal(stored.get(cf), cfb2, "%s after the retry (cut at %s+%d)" % (cf, where, at))
        check_equal(stored.get(df), dfb2, "%s after the retry (cut at %s+%d)" % (df, where, at))
        srv.wait_rows(lambda rows: [r["state"] for r in doc_row(rows, n)] == ["Idle"], 5,
                      "one Idle row for job %d" % n)
    srv.wait_rows(lambda rows: len(rows) == len(CUTS), 5, "one row per job")
    srv.stop()


# data sent after a count-0 announcement, pause before closing, what must be stored
UNANNOUNCED = [
    (b"\x00", 2.5, b""),                     # lone zero byte, then quiet: an empty file
    (b"", 0.0, b""),                         # nothing, then close
    (b"abc\ndef\n", 0.0, b"abc\ndef\n"),     # data until close
    (b"\x00more after the zero\n", 0.0, b"\x00more after the zero\n"),
]


@case(timeout=120, netns="prefer")
def count_zero_data_file(ctx):
    """A data file announced with count 0 runs until the client closes; a single
    zero byte followed by a quiet second is an empty file that is acknowledged."""
    srv = Server(ctx, ctx.port()).start()
    for i, (data, pause, want) in enumerate(UNANNOUNCED, start=10):
        cf, cfb, df, _ = job_bytes(i)
        c = RawClient(srv.port, timeout=8)
        check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
        check_equal(c.send_file(2, cf, cfb), (b"\x00", b"\x00"), "control file acks")
        check_equal(c.command(b"\x030 %s\n" % df.encode()), b"\x00", "count-0 announce")
        c.send(data)
        if data == b"\x00":
            started = time.monotonic()
            check_equal(c.ack(), b"\x00", "ack of the empty data file")
            waited = time.monotonic() - started
            check(0.5 <= waited <= 3.0, "empty file acknowledged after %.2f s" % waited)
        else:
            time.sleep(pause)
        c.close()
        srv.wait_rows(lambda rows: [(r["state"], r["size"]) for r in doc_row(rows, i)]
                      == [("Idle", len(want))], 5, "Idle row of job %d" % i)
        check_equal(srv.job_files().get(df), want, "stored %s (sent %r)" % (df, data))
    srv.stop()


HEADER = re.compile(r"^(HOST|LPD) 1\.0 -- \d\d:\d\d:\d\d\.\d{1,3}$")


@case(timeout=60, netns="prefer")
def traffic_log(ctx):
    """With log_enable set, every read and send is dumped under a HOST or LPD header."""
    srv = Server(ctx, ctx.port(), log=True).start()
    send_job(srv.port, 1)
    srv.wait_rows(lambda rows: [r["state"] for r in rows] == ["Idle"], 5, "the job's row")
    srv.stop()  # the log is complete once the program has ended
    with open(srv.logname, "rb") as f:
        text = f.read().decode("latin-1")
    lines = text.split("\n")
    headers = [i for i, l in enumerate(lines) if HEADER.match(l)]
    check(headers, "no dump header in the log:\n%s" % text[:2000])
    check(any(lines[i].startswith("HOST") for i in headers), "no HOST header")
    check(any(lines[i].startswith("LPD") for i in headers), "no LPD header")
    first = lines[headers[0] + 1]
    want_hex = "02 6c 70 0a " + "   " * 12 + "    "
    check(lines[headers[0]].startswith("HOST") and first.startswith(want_hex)
          and first.endswith("    .lp."), "dump of the first read: %r" % first)
    check_equal(len(first), len(want_hex) + 4 + 4 + 4, "length of a 4-byte dump line")
    ack = [lines[i + 1] for i in headers if lines[i].startswith("LPD")][0]
    check(ack.startswith("00 " + "   " * 15 + "    ") and ack.endswith("    ."),
          "dump of the first ack: %r" % ack)
    cf, cfb, df, dfb = job_bytes(1)
    sent = b"\x02lp\n" + b"\x02%d %s\n" % (len(cfb), cf.encode()) + cfb + b"\x00" + \
        b"\x03%d %s\n" % (len(dfb), df.encode()) + dfb + b"\x00"
    check_equal(dumped(lines, headers, "HOST"), sent, "bytes of all HOST dumps")
    check_equal(dumped(lines, headers, "LPD"), b"\x00" * 5, "bytes of all LPD dumps")


def dumped(lines, headers, tag):
    """The bytes of every dump under the given tag, from their hexadecimal fields."""
    out = b""
    for i in headers:
        if not lines[i].startswith(tag + " "):
            continue
        for line in lines[i + 1:]:
            if not line:
                break
            out += bytes.fromhex(line[:48])
    return out


# Remote peer for the remove-as-root case: a second network namespace joined to
# the server's by a veth pair.  198.18.0.0/15 is the range set aside for such tests.
SERVER_ADDR, PEER_ADDR = "198.18.0.1", "198.18.0.2"

PEER_CLIENT = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5)
s.sendall(sys.argv[3].encode("latin-1").replace(b"\\n", b"\n"))
out = b""
while True:
    d = s.recv(4096)
    if not d:
        break
    out += d
sys.stdout.write(out.hex())
"""


def make_peer(ctx):
    holder = subprocess.Popen(["unshare", "--net", "sleep", "120"])
    ctx.cleanups.append(lambda: (holder.kill(), holder.wait(5)))
    for _ in deadline_loop(5, "the peer namespace"):
        if os.readlink("/proc/%d/ns/net" % holder.pid) != os.readlink("/proc/self/ns/net"):
            break
    sh = lambda *cmd: run(list(cmd), timeout=10, check_rc=0)
    sh("ip", "link", "add", "lpdt0", "type", "veth", "peer", "name", "lpdt1")
    sh("ip", "link", "set", "lpdt1", "netns", str(holder.pid))
    sh("ip", "addr", "add", SERVER_ADDR + "/24", "dev", "lpdt0")
    sh("ip", "link", "set", "lpdt0", "up")
    peer = ["nsenter", "-t", str(holder.pid), "-n"]
    sh(*peer, "ip", "addr", "add", PEER_ADDR + "/24", "dev", "lpdt1")
    sh(*peer, "ip", "link", "set", "lpdt1", "up")
    def from_peer(port, line):
        p = run(peer + [sys.executable, "-c", PEER_CLIENT, SERVER_ADDR, str(port), line],
                timeout=20, check_rc=0)
        return bytes.fromhex(p.out.strip())
    return from_peer


@case(timeout=90, netns=True)
def remove_root_only_from_own_host(ctx):
    """The agent "root" may remove anybody's job only when the request comes from
    this machine (loopback, IPv6 loopback, or one of its own addresses); from
    another host only the job's owner may."""
    srv = Server(ctx, ctx.port()).start()
    from_peer = make_peer(ctx)
    for n in range(1, 6):
        send_job(srv.port, n, user="joe")
    srv.wait_rows(lambda rows: len(rows) == 5, 10, "five rows")

    check_equal(from_peer(srv.port, "\x05lp root 1\n"),
                b"Varnix LPD says: Cannot remove job number 1\n", "root from another host")
    check(names(1)[0] in srv.job_files(), "job 1 was removed by a remote root")
    check_equal(from_peer(srv.port, "\x05lp joe 2\n"), LOCAL_REMOVE_OK, "owner from another host")
    check_equal(remove(srv.port, "root", 3, host=SERVER_ADDR, source=SERVER_ADDR),
                LOCAL_REMOVE_OK, "root from this machine's own non-loopback address")
    check_equal(remove(srv.port, "root", 4, host="::1"), LOCAL_REMOVE_OK, "root from ::1")
    check_equal(remove(srv.port, "root", 1), LOCAL_REMOVE_OK, "root from 127.0.0.1")
    left = srv.job_files()
    for n in (1, 2, 3, 4):
        check(names(n)[0] not in left and names(n)[1] not in left, "job %d still there" % n)
    check(names(5)[0] in left, "job 5 is gone")
    srv.wait_rows(lambda rows: len(rows) == 1, 5, "one row left")
    srv.stop()


@case(timeout=60, netns="prefer")
def ipv6_and_ipv4(ctx):
    """The listening socket takes IPv4 and IPv6 connections."""
    srv = Server(ctx, ctx.port()).start()
    send_job(srv.port, 1, host="127.0.0.1")
    send_job(srv.port, 2, host="::1")
    srv.wait_rows(lambda rows: sorted(r["document"] for r in rows if r["state"] == "Idle")
                  == ["doc001.txt", "doc002.txt"], 5, "both jobs")
    srv.stop()


@case(timeout=60, netns="prefer")
def three_clients_at_once(ctx):
    """Three connections open at the same time, their jobs sent step by step in
    turn: three jobs, each stored whole."""
    srv = Server(ctx, ctx.port()).start()
    clients = [RawClient(srv.port) for _ in range(3)]
    jobs = [job_bytes(20 + i, body=(b"%d" % i) * (3000 + i)) for i in range(3)]
    for c in clients:
        check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    for c, (cf, cfb, _, _) in zip(clients, jobs):
        check_equal(c.command(b"\x02%d %s\n" % (len(cfb), cf.encode())), b"\x00", "announce")
    for c, (_, cfb, _, _) in zip(clients, jobs):
        c.send(cfb[:5])
    for c, (_, cfb, _, _) in zip(clients, jobs):
        c.send(cfb[5:] + b"\x00")
        check_equal(c.ack(), b"\x00", "control file ack")
    for c, (_, _, df, dfb) in zip(clients, jobs):
        check_equal(c.send_file(3, df, dfb), (b"\x00", b"\x00"), "data file acks")
    for c in clients:
        c.close()
    srv.wait_rows(lambda rows: len(rows) == 3 and all(r["state"] == "Idle" for r in rows),
                  5, "three idle rows")
    stored = srv.job_files()
    for cf, cfb, df, dfb in jobs:
        check(stored.get(cf) == cfb and stored.get(df) == dfb, "%s / %s stored wrong" % (cf, df))
    srv.stop()


@case(timeout=60, netns="prefer")
def privileged_port_without_the_right(ctx):
    """Run as a user without the right to bind ports below 1024, the server says so
    (message 32840) on standard error instead of blaming the socket interface, and ends
    with status 1 instead of running on offline."""
    if os.geteuid() != 0:
        raise Skip("needs root to start the server as another user")
    need_tool("/usr/bin/setpriv")
    srv = Server(ctx, 515)
    srv.run_as("nobody")
    srv.launch()
    wait_for(lambda: "32840: " in srv.stderr(), 10, "message 32840 on standard error")
    line = [l for l in srv.stderr().splitlines() if l.startswith("32840: ")][0]
    check_equal(line, "32840: The LPD Server may not listen on its port: ports below 1024 need "
                "root rights or the CAP_NET_BIND_SERVICE capability. Run the server as the lpd "
                "service, or choose a port of 1024 or above with the setting port.", "message")
    check("32772: " not in srv.stderr(), "no socket-interface message: %r" % srv.stderr())
    check_equal(srv.wait_exit(), 1, "exit status of the server that cannot listen")


@case(timeout=60, netns="prefer")
def second_instance_port_busy(ctx):
    """A second server on a port that is taken says so (message 32771) on standard
    error and ends with status 1; the first one goes on serving."""
    first = Server(ctx, ctx.port()).start()
    second = Server(ctx, first.port).launch()
    wait_for(lambda: "32771: " in second.stderr(), 10, "message 32771 on standard error")
    line = [l for l in second.stderr().splitlines() if l.startswith("32771: ")][0]
    check_equal(line, "32771: The LPD Server listen port is busy. Another LPD server is "
                "already running! Stop the other LPD application, and hereafter restart "
                "Varnix W32 LPD.", "busy-port message")
    check_equal(second.wait_exit(), 1, "exit status of the second server")
    send_job(first.port, 1)  # the first one still serves
    first.wait_rows(lambda rows: len(rows) == 1, 5, "the job at the first server")
    first.stop()


@case(timeout=60, netns="prefer")
def restart_keeps_jobs(ctx):
    """Jobs in the spool come back as rows after a restart and can still be listed
    and removed; SIGTERM saved the settings (world 0, the port kept)."""
    srv = Server(ctx, ctx.port()).start()
    sent = [send_job(srv.port, n, user="ann") for n in (31, 32)]
    srv.wait_rows(lambda rows: len(rows) == 2, 5, "two rows")
    srv.stop()
    with open(os.path.join(srv.config_home, "Quellant", "lpd.conf")) as f:
        saved = dict(l.strip().split("=", 1) for l in f if "=" in l)
    check_equal((saved.get("world"), saved.get("port"), saved.get("spooldir")),
                ("0", str(srv.port), srv.spool), "saved settings")
    srv.start()
    rows = srv.wait_rows(lambda rows: len(rows) == 2, 10, "rows after the restart")
    for r, n in zip(sorted(rows, key=lambda r: r["document"]), (31, 32)):
        check_equal((r["document"], r["owner"], r["state"], r["copiesTotal"]),
                    ("doc%03d.txt" % n, "ann", "Idle", 1), "reloaded row")
    c = RawClient(srv.port)
    c.send(b"\x03lp\n")
    listing = c.read_all().decode("latin-1")
    c.close()
    for n in (31, 32):
        check("ann\t%d\tdoc%03d.txt" % (n, n) in listing.splitlines(), "listing: %r" % listing)
    check_equal(remove(srv.port, "ann", 31), LOCAL_REMOVE_OK, "removing a reloaded job")
    check_equal(sorted(srv.job_files()), sorted(sent[1][0::2]), "spool after the removal")
    srv.stop()


if __name__ == "__main__":
    run_cases()
