#!/usr/bin/env python3
"""Who reaches `lpd --headless`, and what happens when descriptors run out: the host
allow list from another host (a second network namespace over a veth pair), the
listening address, settings that cannot be read, and the open-file limit under
prlimit.
"""
import os
import socket
import time

from lpdharness import (Failure, PeerHost, RawClient, Server, case, check, check_equal,
                        control_file, deadline_loop, need_tool, run_cases, wait_for)

# The status line of the queue lp, which has no config file: a client that gets it was
# served.
SERVED = b"Printer cannot print: no printer configured (the queue has no config file)\n"
STATE = b"\x03lp\n"


def queue_state(port, host="127.0.0.1", source=None):
    """The reply to a short queue-state request; b"" when the server closed at once."""
    c = RawClient(port, host, source=source)
    try:
        c.send(STATE)
    except (BrokenPipeError, ConnectionResetError):
        return b""
    reply = c.read_all()
    c.close()
    return reply


def refusals(srv):
    return [l for l in srv.stderr().splitlines() if l.startswith("Refused a connection from ")]


# This side of the pair and the peer's: the peer has one address inside the allowed
# networks and one outside, for IPv4 and IPv6.
SERVER_V4, SERVER_V6 = "198.18.0.1", "2001:db8:18::1"
PEER_IN_V4, PEER_OUT_V4 = "198.18.0.130", "198.18.0.2"
PEER_IN_V6, PEER_OUT_V6 = "2001:db8:18::a", "2001:db8:18::2"


@case(timeout=90, netns=True)
def allow_list_from_another_host(ctx):
    """With allow_hosts set, hosts inside its addresses and networks are served, IPv4
    peers of the dual-stack socket (::ffff:a.b.c.d) matching the IPv4 entries; every
    other host has its connection closed before anything is read, with a line naming
    its address on standard error and in the traffic log."""
    allow = "127.0.0.1, 198.18.0.128/25 2001:db8:18::8/125"
    srv = Server(ctx, ctx.port(), log=True, settings={"allow_hosts": allow}).start()
    peer = PeerHost(ctx, [SERVER_V4 + "/24", SERVER_V6 + "/64"],
                    [PEER_IN_V4 + "/24", PEER_OUT_V4 + "/24", PEER_IN_V6 + "/64",
                     PEER_OUT_V6 + "/64"])
    cases = [  # (what, reply of the request, served)
        ("peer %s" % PEER_IN_V4, lambda: peer.request(SERVER_V4, srv.port, STATE, PEER_IN_V4), True),
        ("peer %s" % PEER_OUT_V4, lambda: peer.request(SERVER_V4, srv.port, STATE, PEER_OUT_V4), False),
        ("peer %s" % PEER_IN_V6, lambda: peer.request(SERVER_V6, srv.port, STATE, PEER_IN_V6), True),
        ("peer %s" % PEER_OUT_V6, lambda: peer.request(SERVER_V6, srv.port, STATE, PEER_OUT_V6), False),
        ("127.0.0.1", lambda: queue_state(srv.port, "127.0.0.1"), True),
        ("::1", lambda: queue_state(srv.port, "::1"), False),
        ("own address %s" % SERVER_V4,
         lambda: queue_state(srv.port, SERVER_V4, source=SERVER_V4), False),
    ]
    for what, request, served in cases:
        reply = request()
        if served:
            check(reply.startswith(SERVED), "%s is in allow_hosts but got %r" % (what, reply))
        else:
            check_equal(reply, b"", "reply to %s, which is not in allow_hosts" % what)
    refused = ["Refused a connection from %s: not in allow_hosts" % a
               for a in (PEER_OUT_V4, PEER_OUT_V6, "::1", SERVER_V4)]
    wait_for(lambda: len(refusals(srv)) >= len(refused), 5, "the refusals on standard error")
    check_equal(refusals(srv), refused, "refusal lines on standard error")
    # A job from an allowed peer goes in whole.
    cf = "cfA007remote"
    cfb = control_file("remote", "joe", 7, ["dfA007remote"], name="remote.txt")
    session = (b"\x02lp\n" + b"\x02%d %s\n" % (len(cfb), cf.encode()) + cfb + b"\x00" +
               b"\x03%d dfA007remote\n" % 5 + b"hello\x00")
    check_equal(peer.request(SERVER_V4, srv.port, session, PEER_IN_V4, close=True),
                b"\x00" * 5, "acknowledgements of the allowed peer's job")
    check_equal(peer.request(SERVER_V4, srv.port, session.replace(b"007", b"008"), PEER_OUT_V4,
                             close=True), b"", "the refused peer's job")
    srv.wait_rows(lambda rows: [r["document"] for r in rows] == ["remote.txt"], 5,
                  "the one job of the allowed peer")
    check_equal(sorted(srv.job_files()), ["cfA007remote", "dfA007remote"], "spool files")
    srv.stop()
    log = open(srv.logname, "rb").read().decode("latin-1")
    for line in refused:
        check("(%s)\n" % line in log, "traffic log lacks %r" % line)


@case(timeout=60, netns="prefer")
def listen_address_limits_where_the_server_is_reached(ctx):
    """listen_address 127.0.0.1 leaves ::1 unreachable and ::1 leaves 127.0.0.1
    unreachable; :: (like the empty default) serves both."""
    for address, v4, v6 in (("127.0.0.1", True, False), ("::1", False, True), ("::", True, True)):
        srv = Server(ctx, ctx.port(), settings={"listen_address": address}).start()
        for host, reachable in (("127.0.0.1", v4), ("::1", v6)):
            try:
                reply = queue_state(srv.port, host)
            except ConnectionRefusedError:
                reply = None
            if reachable:
                check(reply is not None and reply.startswith(SERVED),
                      "listen_address %s: %s got %r" % (address, host, reply))
            else:
                check(reply is None, "listen_address %s: %s was reached (%r)"
                      % (address, host, reply))
        srv.stop()


@case(timeout=60, netns="prefer")
def unreadable_access_settings_keep_the_server_offline(ctx):
    """An allow_hosts entry that is no address or network, or a listen_address that is
    not an address of this machine, is named on standard error; the server never
    listens (never open to everyone) and ends with status 1."""
    rows = [
        ({"allow_hosts": "127.0.0.1, printserver"},
         '32843: The LPD Server does not accept connections: "printserver" in the setting '
         'allow_hosts is not an IPv4 or IPv6 address or network (such as 192.168.1.0/24 or '
         'fd00::/8). Correct the setting, or leave it empty to allow every host.'),
        ({"allow_hosts": "10.0.0.0/33"}, '32843: The LPD Server does not accept connections: '
         '"10.0.0.0/33" in the setting allow_hosts'),
        ({"listen_address": "localhost"},
         '32842: The LPD Server cannot listen on the address "localhost" of the setting '
         'listen_address: it is not an IPv4 or IPv6 address of this machine. Correct the '
         'setting, or leave it empty to listen on every address.'),
        ({"listen_address": "192.0.2.1"},
         '32842: The LPD Server cannot listen on the address "192.0.2.1" of the setting'),
    ]
    for settings, message in rows:
        srv = Server(ctx, ctx.port(), settings=settings).launch()
        wait_for(lambda: message[:6] in srv.stderr(), 10, "message %s" % message[:5])
        lines = [l for l in srv.stderr().splitlines() if l.startswith(message[:6])]
        check(len(lines) == 1 and lines[0].startswith(message),
              "for %r: %r" % (settings, srv.stderr()))
        check_equal(srv.wait_exit(), 1, "exit status with %r" % settings)
        try:
            queue_state(srv.port)
            raise Failure("something listens on the port despite %r" % settings)
        except ConnectionRefusedError:
            pass


# The open-file limit for the server, far below systemd's 1024 so that a test reaches it
# with a few dozen connections.
NOFILE = 64


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


@case(timeout=90, netns="prefer")
def open_file_limit(ctx):
    """Under prlimit --nofile=64, more clients connect than the server has descriptors
    for: it takes as many as the limit leaves room for, waits (without spinning) while
    all of them are new, then closes the connections idle longest to admit the clients
    that wait; each of those is served, and a new client once the others have gone.
    Standard error says so, once each."""
    need_tool("/usr/bin/prlimit")
    srv = Server(ctx, ctx.port(), log=True)
    srv.prefix = ["prlimit", "--nofile=%d" % NOFILE]
    srv.start()
    pid = srv.proc.pid
    clients = []
    for _ in range(NOFILE + 16):
        clients.append(RawClient(srv.port))
    last = None
    for _ in deadline_loop(10, "the server's descriptors to settle"):
        n = open_descriptors(pid)
        if n == last:
            break
        last = n
        time.sleep(0.3)
    check(open_descriptors(pid) < NOFILE, "the server used every descriptor")
    before = cpu_seconds(pid)
    time.sleep(1.0)
    used = cpu_seconds(pid) - before
    check(used < 0.3, "the server used %.2f s of CPU in one second at the open-file limit"
          % used)

    # The first client, idle longest, made room for one that waited.
    first = clients.pop(0)
    check(first.closed_by_server(3), "the connection idle longest was not closed")
    first.close()
    # The last ones waited longest to be taken: a queue state and a whole job are served.
    waiting = clients.pop()
    waiting.send(STATE)
    check(waiting.read_all().startswith(SERVED), "queue state of a client that waited")
    waiting.close()
    job = clients.pop()
    cf, df = "cfA001testhost", "dfA001testhost"
    check_equal(job.command(b"\x02lp\n"), b"\x00", "receive-job ack of a client that waited")
    check_equal(job.send_file(2, cf, control_file("testhost", "joe", 1, [df])),
                (b"\x00", b"\x00"), "control file acks")
    check_equal(job.send_file(3, df, b"payload\n"), (b"\x00", b"\x00"), "data file acks")
    job.close()
    srv.wait_rows(lambda rows: len(rows) == 1 and rows[0]["state"] == "Idle", 10,
                  "the job sent at the open-file limit")
    for c in clients:
        c.close()
    check(queue_state(srv.port).startswith(SERVED), "a new client is served")
    paused = [l for l in srv.stderr().splitlines() if l.startswith("Accepting paused")]
    check_equal(paused, ["Accepting paused: the open-file limit of %d descriptors is reached; "
                         "new connections wait until open ones end" % NOFILE],
                "lines about the pause")
    closing = [l for l in srv.stderr().splitlines() if l.startswith("The open-file limit")]
    check_equal(len(closing), 1, "lines about closing idle connections (%r)" % closing)
    check(closing[0].startswith("The open-file limit of %d descriptors allows " % NOFILE) and
          closing[0].endswith(" connections: the connection idle longest is closed for each "
                              "new one"), "line about closing idle connections: %r" % closing[0])
    srv.stop()
    log = open(srv.logname, "rb").read().decode("latin-1")
    check("(%s)\n" % paused[0] in log, "the traffic log lacks the shortage line")


if __name__ == "__main__":
    run_cases()
