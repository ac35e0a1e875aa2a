"""Shared helpers for the end-to-end tests of the LPD service.

A test case is a plain function registered with @case; a test script ends with
run_cases(), which gives ctest one test per case (--list, --case NAME).  Each case
gets a fresh temporary directory with its own settings file and spool, starts
`lpd --headless` on a port, talks to it with real LPD clients or a raw socket, and
stops it with SIGTERM (which must end the process with exit code 0).

Cases that need port 515 (rlpr, rlpq and rlprm cannot connect anywhere else) run
as root inside a private network namespace of their own, so nothing else on the
machine is touched; without root or unshare they are skipped (exit code 77).

Only the Python standard library is used.  Every wait has a deadline.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77
NETNS_ENV = "LPD_TEST_IN_NETNS"
LPD_PORT = 515            # the only port rlpr, rlpq and rlprm connect to
SERVER_PORT = 5150        # the server's port behind a recording tap inside a namespace


class Skip(Exception):
    pass


class Failure(AssertionError):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def check_equal(got, want, what):
    if got != want:
        raise Failure("%s: got %r, want %r" % (what, got, want))


def deadline_loop(timeout, what, step=0.05):
    """Yields until the caller breaks; raises Failure when `timeout` seconds pass."""
    end = time.monotonic() + timeout
    while True:
        yield
        if time.monotonic() > end:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


def wait_for(pred, timeout, what, step=0.05):
    for _ in deadline_loop(timeout, what, step):
        value = pred()
        if value:
            return value


def run(cmd, timeout=30, check_rc=None, **kw):
    """Runs a command with a hard timeout; returns CompletedProcess (text output)."""
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, **kw)
    except subprocess.TimeoutExpired as e:
        raise Failure("command timed out after %s s: %s\nstdout: %r\nstderr: %r"
                      % (timeout, cmd, e.stdout, e.stderr))
    p.out = p.stdout.decode("utf-8", "replace")
    p.err = p.stderr.decode("utf-8", "replace")
    if check_rc is not None and p.returncode != check_rc:
        raise Failure("%s exited %d (want %d)\nstdout: %s\nstderr: %s"
                      % (cmd, p.returncode, check_rc, p.out, p.err))
    return p


def as_user(user):
    """Command prefix that runs a program as another user (for rlprm by that user)."""
    return ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"]


def hostname():
    return socket.gethostname()


def in_netns():
    return os.environ.get(NETNS_ENV) == "1"


# ---------------------------------------------------------------------------
# Listening check without connecting (a probe connection would show in the
# traffic log and the server's counters).

def listening_ports():
    ports = set()
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if parts[3] == "0A":  # TCP_LISTEN
                        ports.add(int(parts[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


def free_port():
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind(("::", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---------------------------------------------------------------------------

BUILTIN_PRINTER = "LPD PDF Output"
# The status line of an online queue without a config file, which holds its jobs.
HELD_NO_CONFIG = "Printer cannot print: no printer configured (the queue has no config file)\n"
# The fields of a queue's config file, in the file's order, with a new queue's values.
CONFIG_FIELDS = [("P", ""), ("T", 70), ("L", 100), ("B", 70), ("F", "Courier New"),
                 ("S", -17), ("W", 0), ("I", 0), ("A", 0), ("H", 0), ("C", 0), ("D", ""),
                 ("E", 0), ("G", 0), ("J", 0), ("K", 0), ("R", 0), ("M", 0), ("X", 0)]


def write_config(srv, queue, **fields):
    """Writes the queue's config file as the server writes it (identity table)."""
    values = dict(CONFIG_FIELDS)
    values.update(fields)
    lines = ["#Internal printer configuration file for Varnix W32 LPD"]
    lines += ["%s%s" % (k, values[k]) for k, _ in CONFIG_FIELDS]
    # Fields of newer files (V, ...) only when asked for: old files lack them.
    lines += ["%s%s" % (k, v) for k, v in fields.items() if k not in dict(CONFIG_FIELDS)]
    lines += ["* %02x = %02x " % (i, i) for i in range(256)]
    os.makedirs(srv.queue_dir(queue), exist_ok=True)
    with open(os.path.join(srv.queue_dir(queue), "config"), "w") as f:
        f.write("\n".join(lines) + "\n")


class Server:
    """One `lpd --headless` with its own settings file and spool directory."""

    def __init__(self, ctx, port, queues=("lp",), log=False, settings=None):
        self.ctx = ctx
        self.port = port
        self.root = tempfile.mkdtemp(prefix="srv-", dir=ctx.tmp)
        self.config_home = os.path.join(self.root, "config")
        self.spool = os.path.join(self.root, "spool")
        self.logname = os.path.join(self.root, "traffic.log")
        self.rows_file = os.path.join(self.root, "rows.txt")
        self.stderr_path = os.path.join(self.root, "lpd.stderr")
        self.proc = None
        self.prefix = []  # command prefix, e.g. as_user("nobody")
        self.env = {}  # more environment for the process
        self.settings = {
            "spooldir": self.spool,
            "port": str(port),
            "log_enable": "1" if log else "0",
            "logname": self.logname,
            "world": "0",
            "iconrun": "0",
            "editor": "/bin/true",
        }
        mapping = os.path.join(ctx.source, "res", "ebcdic", "ebcdic52.map")
        if os.path.exists(mapping):
            self.settings["ebcdic_name"] = mapping
        self.settings.update(settings or {})
        os.makedirs(self.spool)
        for q in queues:
            self.make_queue(q)
        ctx.cleanups.append(self.kill)
        ctx.servers.append(self)

    def make_queue(self, name, status="0Printer is ready"):
        d = os.path.join(self.spool, name)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "status"), "w") as f:
            f.write(status)
        return d

    def write_settings(self):
        d = os.path.join(self.config_home, "Quellant")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "lpd.conf"), "w") as f:
            f.write("[General]\n")
            for k, v in self.settings.items():
                f.write("%s=%s\n" % (k, v))

    def launch(self):
        """Starts the process without waiting for it to listen."""
        self.write_settings()
        env = dict(os.environ)
        env.update({
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "HOME": self.root,
            "XDG_RUNTIME_DIR": self.runtime_dir(),
            "LPD_DUMP_ROWS": self.rows_file,
            "QT_QPA_PLATFORM": "offscreen",
        })
        env.update(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.err = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen(self.prefix + [self.ctx.lpd, "--headless"], cwd=self.root,
                                     env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.err, stderr=self.err)
        return self

    def start(self, timeout=20):
        """Starts the server and waits until it listens on its port."""
        check(self.port not in listening_ports(),
              "port %d is already taken before the server starts" % self.port)
        self.launch()
        for _ in deadline_loop(timeout, "lpd to listen on port %d" % self.port):
            if self.proc.poll() is not None:
                raise Failure("lpd exited with %d before listening\n%s"
                              % (self.proc.returncode, self.stderr()))
            if self.port in listening_ports():
                break
        return self

    def runtime_dir(self):
        d = os.path.join(self.root, "run")
        os.makedirs(d, mode=0o700, exist_ok=True)
        return d

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self, timeout=20):
        """SIGTERM; the server must save its settings and exit 0."""
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)
            raise Failure("lpd did not end within %d s of SIGTERM\n%s" % (timeout, self.stderr()))
        finally:
            self.err.close()
        self.proc = None
        check(rc == 0, "lpd exited with %d after SIGTERM\n%s" % (rc, self.stderr()))

    def wait_exit(self, timeout=15):
        """Waits for a server that is to end by itself; returns its exit status."""
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("lpd still runs %d s later\n%s" % (timeout, self.stderr()))
        self.err.close()
        self.proc = None
        return rc

    def kill(self):
        """SIGKILL: the server ends at once, as in a crash (nothing saved)."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.proc = None
        if getattr(self, "err", None) is not None:
            self.err.close()

    def run_as(self, user):
        """The server runs as `user`, with its settings and spool open to that user."""
        self.prefix = as_user(user)
        self.write_settings()
        for d, _, files in os.walk(self.root):
            os.chmod(d, 0o777)
            for f in files:
                os.chmod(os.path.join(d, f), 0o666)
        return self

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    # -- spool ------------------------------------------------------------
    def queue_dir(self, queue="lp"):
        return os.path.join(self.spool, queue)

    def job_files(self, queue="lp"):
        """{name: bytes} of every file in the queue directory except status/config."""
        out = {}
        d = self.queue_dir(queue)
        for name in sorted(os.listdir(d)):
            if name in ("status", "config"):
                continue
            with open(os.path.join(d, name), "rb") as f:
                out[name] = f.read()
        return out

    # -- rows -------------------------------------------------------------
    def rows(self):
        """Rows of the job list as the server last dumped them (list of dicts)."""
        try:
            with open(self.rows_file, "rb") as f:
                text = f.read().decode("latin-1")
        except FileNotFoundError:
            return []
        rows = []
        for line in text.splitlines():
            if not line:
                continue
            f = line.split("\t")
            if len(f) < 8:
                raise Failure("malformed row dump line %r" % line)
            rows.append({"slot": int(f[0]), "document": f[1], "queue": f[2], "owner": f[3],
                         "state": f[4], "copiesLeft": int(f[5]), "copiesTotal": int(f[6]),
                         "size": int(f[7]), "progress": f[8] if len(f) > 8 else ""})
        return rows

    def wait_rows(self, pred, timeout=10, what="job rows"):
        """Waits until pred(rows) is true; returns the rows."""
        last = []
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            last = self.rows()
            if pred(last):
                return last
            if not self.alive():
                raise Failure("lpd died while waiting for %s\n%s" % (what, self.stderr()))
            time.sleep(0.05)
        raise Failure("timed out waiting for %s; rows now: %r" % (what, last))


# ---------------------------------------------------------------------------
# A recording tap: listens where the client connects and relays to the server,
# keeping every byte in both directions, so a test knows exactly what the client
# sent (file names, control file contents) without trusting the server.

class TapConnection:
    def __init__(self, peer):
        self.peer = peer
        self.c2s = bytearray()
        self.s2c = bytearray()
        self.done = threading.Event()


class Tap:
    def __init__(self, ctx, listen_port, target_port):
        self.target_port = target_port
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.sock.bind(("::", listen_port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.conns = []
        self.stopping = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()
        ctx.cleanups.append(self.close)

    def _accept(self):
        while not self.stopping:
            try:
                c, addr = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn = TapConnection(addr)
            self.conns.append(conn)
            threading.Thread(target=self._serve, args=(c, conn), daemon=True).start()

    def _serve(self, client, conn):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=5)
        except OSError:
            client.close()
            conn.done.set()
            return
        upstream.settimeout(None)
        client.settimeout(None)
        t = threading.Thread(target=self._pump, args=(upstream, client, conn.s2c), daemon=True)
        t.start()
        self._pump(client, upstream, conn.c2s)
        t.join(60)
        client.close()
        upstream.close()
        conn.done.set()

    @staticmethod
    def _pump(src, dst, record):
        while True:
            try:
                data = src.recv(1 << 16)
            except OSError:
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            record += data
            try:
                dst.sendall(data)
            except OSError:
                return

    def wait_idle(self, timeout=10):
        for c in list(self.conns):
            check(c.done.wait(timeout), "tapped connection from %r did not end" % (c.peer,))

    def close(self):
        self.stopping = True
        try:
            self.sock.close()
        except OSError:
            pass


def parse_receive_job(stream):
    """Splits what a client sent on one receive-job connection into its files.

    Returns (queue, [(kind, name, body, announced)]) with kind "control" or "data";
    body is what the server is to store.  A data file announced with count 0 runs
    to the end of the connection; a lone zero byte there stands for an empty file.
    """
    data = bytes(stream)
    nl = data.find(b"\n")
    check(nl > 0 and data[0:1] == b"\x02", "not a receive-job connection: %r" % data[:40])
    queue = data[1:nl].decode("latin-1")
    pos = nl + 1
    files = []
    while pos < len(data):
        nl = data.find(b"\n", pos)
        check(nl >= 0, "unterminated subcommand %r" % data[pos:pos + 40])
        line = data[pos:nl]
        pos = nl + 1
        code = line[0:1]
        if code == b"\x01":
            files.append(("abort", "", b"", 0))
            continue
        check(code in (b"\x02", b"\x03"), "unexpected subcommand %r" % line)
        count_s, name = line[1:].split(b" ", 1)
        count = int(count_s)
        kind = "control" if code == b"\x02" else "data"
        name = name.decode("latin-1")
        if kind == "data" and count == 0:
            rest = data[pos:]
            files.append((kind, name, b"" if rest == b"\x00" else rest, 0))
            break
        files.append((kind, name, data[pos:pos + count], count))
        pos += count + 1
    return queue, files


def control_lines(body):
    """Control file as a list of (letter, operand)."""
    text = body.decode("latin-1")
    check(text.endswith("\n"), "control file does not end with a line feed: %r" % text)
    return [(line[0], line[1:]) for line in text.split("\n")[:-1] if line]


def control_value(body, letter):
    values = [v for k, v in control_lines(body) if k == letter]
    return values[-1] if values else None


PRINT_LETTERS = set("cdfglnoprtv")


def print_lines(body):
    return [v for k, v in control_lines(body) if k in PRINT_LETTERS]


# ---------------------------------------------------------------------------
# A raw RFC 1179 client for the cases no real client produces.

class RawClient:
    def __init__(self, port, host="127.0.0.1", source=None, timeout=5):
        fam = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.s = socket.socket(fam, socket.SOCK_STREAM)
        if source:
            self.s.bind((source, 0))
        self.s.settimeout(timeout)
        self.s.connect((host, port))

    def send(self, data):
        self.s.sendall(data)

    def ack(self):
        """One acknowledgement byte; b"" when the server closed the connection."""
        try:
            return self.s.recv(1)
        except ConnectionResetError:
            return b""

    def command(self, line):
        self.send(line)
        return self.ack()

    def send_file(self, code, name, body):
        """Announce and send one file; returns (announce ack, body ack)."""
        a = self.command(b"%c%d %s\n" % (code, len(body), name.encode()))
        if a != b"\x00":
            return a, None
        self.send(body + b"\x00")
        return a, self.ack()

    def read_all(self, limit=1 << 20):
        out = b""
        while len(out) < limit:
            try:
                d = self.s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not d:
                break
            out += d
        return out

    def closed_by_server(self, timeout=3):
        self.s.settimeout(timeout)
        try:
            return self.s.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.s.close()


def control_file(host, user, jobno, datafiles, name="doc.txt", copies=1):
    lines = ["H" + host, "P" + user, "J" + name]
    for df in datafiles:
        lines += ["f" + df] * copies
    lines += ["U" + df for df in datafiles]
    lines.append("N" + name)
    return ("\n".join(lines) + "\n").encode()



def send_raw_job(port, queue, number, data, name, host=None):
    """One job over a raw LPD connection, control file first, then the data file, every
    acknowledgement checked."""
    host = host or hostname()
    df = "dfA%03d%s" % (number, host)
    c = RawClient(port)
    check_equal(c.command(b"\x02%s\n" % queue.encode()), b"\x00", "receive-job ack")
    cf = control_file(host, "joe", number, [df], name=name)
    check_equal(c.send_file(2, "cfA%03d%s" % (number, host), cf), (b"\x00", b"\x00"),
                "control file acks")
    check_equal(c.send_file(3, df, data), (b"\x00", b"\x00"), "data file acks")
    c.close()

# ---------------------------------------------------------------------------

def send_as_client(ctx, port, queue, name, body, jobno=7):
    """One job as a user sends it: rlpr inside a private network namespace (it only
    speaks to port 515), else the raw client on `port`, every acknowledgement checked."""
    if in_netns() and shutil.which("rlpr"):
        path = ctx.write(name, body)
        p = run(["rlpr", "-H", "127.0.0.1", "-P", queue, path], timeout=30, cwd=ctx.tmp)
        check_equal(p.returncode, 0, "rlpr exit code (%s)" % p.err)
        return
    c = RawClient(port)
    check_equal(c.command(b"\x02" + queue.encode() + b"\n"), b"\x00",
                "receive job acknowledgement")
    data = "dfA%03dclient" % jobno
    cf = control_file("client", "joe", jobno, [data], name=name)
    check_equal(c.send_file(2, "cfA%03dclient" % jobno, cf), (b"\x00", b"\x00"), "control file")
    check_equal(c.send_file(3, data, body), (b"\x00", b"\x00"), "data file")
    c.close()


class Context:
    def __init__(self, args):
        self.lpd = os.path.abspath(args.lpd)
        self.source = os.path.abspath(args.source)
        base = os.environ.get("LPD_TEST_TMP") or None
        self.tmp = tempfile.mkdtemp(prefix="lpd-it-", dir=base)
        os.chmod(self.tmp, 0o755)
        self.cleanups = []
        self.servers = []

    def port(self):
        """A port for a server: fixed inside a private namespace, else a free one."""
        return SERVER_PORT if in_netns() else free_port()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        os.chmod(p, 0o644)
        return p

    def cleanup(self, keep=False):
        for fn in reversed(self.cleanups):
            try:
                fn()
            except Exception:
                traceback.print_exc()
        if keep:
            print("kept %s" % self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


CASES = {}


def case(timeout=120, netns=False):
    """Registers a test case.  netns=True: needs root and a private network namespace;
    netns="prefer": runs in one when it can, else on the machine's loopback."""
    def wrap(fn):
        CASES[fn.__name__] = (fn, timeout, netns)
        return fn
    return wrap


def netns_available():
    if os.geteuid() != 0:
        return "not root: rlpr, rlpq and rlprm need port 515 in a private network namespace"
    if not shutil.which("unshare") or not shutil.which("ip"):
        return "unshare or ip not found"
    p = subprocess.run(["unshare", "--net", "true"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=10)
    if p.returncode != 0:
        return "unshare --net failed: %s" % p.stderr.decode().strip()
    return None


# ---------------------------------------------------------------------------
# Another host: a second network namespace joined to the test's own by a veth pair,
# for the cases that need connections from a remote address.  Only inside a private
# namespace (netns=True cases).  198.18.0.0/15 and 2001:db8::/32 are the ranges set
# aside for such tests and documentation.

PEER_REQUEST = r"""
import socket, sys
server, port, source, request, shut = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
s = socket.socket(socket.AF_INET6 if ":" in server else socket.AF_INET, socket.SOCK_STREAM)
s.settimeout(5)
if source:
    s.bind((source, 0))
s.connect((server, port))
out = b""
try:
    s.sendall(bytes.fromhex(request))
    if shut == "1":
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:  # already reset by the server
            pass
    while True:
        d = s.recv(4096)
        if not d:
            break
        out += d
except (ConnectionResetError, BrokenPipeError):
    pass
sys.stdout.write(out.hex())
"""


class PeerHost:
    """here, there: addresses with prefix ("198.18.0.1/24", "2001:db8:18::1/64") for
    this namespace's end of the pair and the peer's end."""

    def __init__(self, ctx, here, there, link="lpdp"):
        check(in_netns(), "a peer host needs the case to run in a private namespace")
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "300"])
        ctx.cleanups.append(lambda: (self.holder.kill(), self.holder.wait(5)))
        for _ in deadline_loop(5, "the peer namespace"):
            if os.readlink("/proc/%d/ns/net" % self.holder.pid) != os.readlink("/proc/self/ns/net"):
                break
        self.prefix = ["nsenter", "-t", str(self.holder.pid), "-n"]
        near, far = link + "0", link + "1"
        sh = lambda *cmd: run(list(cmd), timeout=10, check_rc=0)
        sh("ip", "link", "add", near, "type", "veth", "peer", "name", far)
        sh("ip", "link", "set", far, "netns", str(self.holder.pid))
        for end, dev, addrs in (([], near, here), (self.prefix, far, there)):
            for a in addrs:
                extra = ["nodad"] if ":" in a else []
                sh(*(end + ["ip", "addr", "add", a, "dev", dev] + extra))
            sh(*(end + ["ip", "link", "set", dev, "up"]))

    def request(self, server, port, data, source="", close=False):
        """Connects from the peer (from `source` when given), sends `data` (then closes
        its sending side when `close`), and returns what the server sent until it
        closed (b"" when it closed at once)."""
        p = run(self.prefix + [sys.executable, "-c", PEER_REQUEST, server, str(port), source,
                               data.hex(), "1" if close else "0"], timeout=20, check_rc=0)
        return bytes.fromhex(p.out.strip())


def need_tool(path):
    if not (os.path.exists(path) and os.access(path, os.X_OK)):
        raise Skip("%s is not available" % path)


def run_cases():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true", help="print 'name timeout' per case")
    ap.add_argument("--lpd")
    ap.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--case", action="append")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = ap.parse_args()
    if args.list:
        for name, (_, timeout, _) in CASES.items():
            print(name, timeout)
        return 0
    if not args.lpd:
        ap.error("--lpd is required")
    if not os.access(args.lpd, os.X_OK):
        print("FAIL: no program at %s (build it first)" % args.lpd)
        sys.exit(1)
    names = args.case or list(CASES)
    worst = 0
    for name in names:
        rc = run_one(name, args)
        if rc == 1 or (rc == SKIP and worst == 0):
            worst = rc
    sys.exit(worst)


def run_one(name, args):
    fn, timeout, netns = CASES[name]
    why = netns_available() if netns and not in_netns() else "not wanted"
    if netns is True and not in_netns() and why:
        print("SKIP %s: %s" % (name, why))
        return SKIP
    if not why:
        # Run this case again inside a private network namespace of its own.
        env = dict(os.environ, **{NETNS_ENV: "1"})
        cmd = ["unshare", "--net", "--", sys.executable, os.path.abspath(sys.argv[0]),
               "--lpd", args.lpd, "--source", args.source, "--case", name]
        if args.keep:
            cmd.append("--keep")
        try:
            return subprocess.run(cmd, env=env, timeout=timeout + 30).returncode
        except subprocess.TimeoutExpired:
            print("FAIL %s: namespace run exceeded %d s" % (name, timeout + 30))
            return 1
    if in_netns():
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=10)
    ctx = Context(args)
    rc = 0

    def on_alarm(signum, frame):
        raise Failure("case exceeded its %d s limit" % timeout)

    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(timeout)
    started = time.monotonic()
    try:
        fn(ctx)
        print("PASS %s (%.1f s)" % (name, time.monotonic() - started))
    except Skip as e:
        print("SKIP %s: %s" % (name, e))
        rc = SKIP
    except Exception as e:
        signal.alarm(0)
        print("FAIL %s: %s" % (name, e))
        if not isinstance(e, Failure):
            traceback.print_exc()
        for srv in ctx.servers:
            print("--- lpd stderr (%s) ---\n%s" % (srv.root, srv.stderr()[-4000:]))
        rc = 1
    finally:
        signal.alarm(0)
        ctx.cleanup(keep=args.keep or (rc == 1 and bool(os.environ.get("LPD_KEEP_FAILED"))))
    sys.stdout.flush()
    return rc


# ---------------------------------------------------------------------------
# What a real client delivered, checked against what the server stored.

class Job:
    def __init__(self, cf_name, cf_body, data):
        self.cf = cf_name
        self.control = cf_body
        self.owner = control_value(cf_body, "P")
        self.document = control_value(cf_body, "N")
        self.prints = print_lines(cf_body)
        self.copies = len(self.prints)
        self.unlink = [v for k, v in control_lines(cf_body) if k == "U"]
        check(self.prints, "control file %s has no print line" % cf_name)
        self.jobno = int(self.prints[-1][3:6])
        self.data = {name: data[name] for name in dict.fromkeys(self.prints) if name in data}

    def size(self):
        return sum(len(b) for b in self.data.values())

    def row_matches(self, r, state="Idle"):
        return (r["document"] == self.document and r["owner"] == self.owner
                and r["copiesTotal"] == self.copies and r["copiesLeft"] == self.copies
                and r["state"] == state and r["size"] == self.size())

    def __repr__(self):
        return "Job(%s, owner=%s, doc=%s, copies=%d)" % (self.cf, self.owner, self.document,
                                                        self.copies)


def jobs_from_stream(stream):
    """The jobs one receive-job connection carried, from the client's own bytes."""
    queue, files = parse_receive_job(stream)
    data = {name: body for kind, name, body, _ in files if kind == "data"}
    jobs = [Job(name, body, data) for kind, name, body, _ in files if kind == "control"]
    return queue, files, jobs


def check_stored(srv, files, queue="lp", exact=True):
    """Every file the client sent is in the queue directory under its name, byte for byte."""
    stored = srv.job_files(queue)
    sent = {}
    for kind, name, body, _ in files:
        if kind != "abort":
            sent[name] = body
    for name, body in sent.items():
        check(name in stored, "%s was sent but is not in the spool (spool holds %s)"
              % (name, sorted(stored)))
        if stored[name] != body:
            raise Failure("%s differs: stored %d bytes %r..., sent %d bytes %r..."
                          % (name, len(stored[name]), stored[name][:60], len(body), body[:60]))
    if exact:
        check_equal(sorted(stored), sorted(sent), "files in the queue directory")


def check_acks(conn, files):
    """The server acknowledged the command, every announcement and every file with 0."""
    want = 1 + 2 * sum(1 for kind, *_ in files if kind != "abort") + \
        sum(1 for kind, *_ in files if kind == "abort")
    check_equal(bytes(conn.s2c), b"\x00" * want, "acknowledgements sent to the client")


def wait_job_rows(srv, jobs, timeout=10, state="Idle"):
    return srv.wait_rows(lambda rows: all(any(j.row_matches(r, state) for r in rows)
                                          for j in jobs) and len(rows) == len(jobs),
                         timeout, "rows of %r" % (jobs,))


def rlpq(*args, user=None, queue="lp"):
    cmd = (as_user(user) if user else []) + ["rlpq", "-H", "127.0.0.1", "-P", queue]
    if user:
        cmd.append("-N")
    return run(cmd + list(args), timeout=20, check_rc=0, cwd="/").out


def rlprm(user, *jobnos):
    """rlprm run as `user` (the agent it sends is that user's name)."""
    cmd = ["rlprm", "-H", "127.0.0.1", "-P", "lp"] + [str(n) for n in jobnos]
    if user != "root":
        cmd = as_user(user) + cmd[:1] + ["-N"] + cmd[1:]
    return run(cmd, timeout=20, cwd="/")


def listing_line(job):
    return "%s\t%d\t%s" % (job.owner, job.jobno, job.document)


def check_listed(jobs, out):
    for j in jobs:
        check(listing_line(j) in out.splitlines(),
              "rlpq does not list %r as %r:\n%s" % (j, listing_line(j), out))


def check_removed_by_owner(srv, jobs, queue="lp"):
    """rlprm by the jobs' owner removes them: their files and rows are gone."""
    for j in jobs:
        p = rlprm(j.owner, j.jobno)
        check("Varnix LPD says: Remove job command was a success" in p.out + p.err,
              "rlprm %d as %s: %s %s" % (j.jobno, j.owner, p.out, p.err))
    left = srv.job_files(queue)
    for j in jobs:
        for name in [j.cf] + j.unlink:
            check(name not in left, "%s still in the spool after rlprm" % name)
    srv.wait_rows(lambda rows: not any(j.row_matches(r) for r in rows for j in jobs),
                  5, "rows to go after rlprm")
