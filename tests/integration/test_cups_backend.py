#!/usr/bin/env python3
"""CUPS's LPD backend (/usr/lib/cups/backend/lpd), run standalone as CUPS would
run it for one job, against `lpd --headless`.

The backend sends through a recording tap so the test knows its exact bytes.
Afterwards rlpq must list the job and rlprm by its owner remove it; those two
only speak to port 515, so the cases run as root in a private network namespace.
"""
from lpdharness import (LPD_PORT, SERVER_PORT, Failure, Server, Tap, case, check,
                        check_acks, check_equal, check_listed, check_removed_by_owner,
                        check_stored, control_lines, jobs_from_stream, need_tool, rlpq, run,
                        run_cases, wait_job_rows)

BACKEND = "/usr/lib/cups/backend/lpd"
TAP_PORT = 5151
OWNER = "nobody"   # a user rlprm can run as, so removal by the owner is real
BODY = bytes(range(256)) * 40 + b"last line\n"


def backend(ctx, options, path, title="title"):
    need_tool(BACKEND)
    uri = "lpd://127.0.0.1:%d/lp?snmp=no%s" % (TAP_PORT, "".join("&" + o for o in options))
    env = {"DEVICE_URI": uri, "PATH": "/usr/bin:/bin", "CUPS_SERVERBIN": "/usr/lib/cups",
           "TMPDIR": ctx.tmp}
    p = run([BACKEND, "1", OWNER, title, "1", "", path], timeout=60, env=env, cwd=ctx.tmp)
    if p.returncode != 0:
        raise Failure("backend %s exited %d:\n%s" % (uri, p.returncode, p.err[-3000:]))
    # The backend says so when an acknowledgement did not come (it then carries on).
    check("The printer did not respond" not in p.err,
          "backend %s got no acknowledgement:\n%s" % (uri, p.err[-3000:]))
    return p


def deliver(ctx, options, body, title="title"):
    path = ctx.write("job.bin", body)
    srv = Server(ctx, SERVER_PORT).start()
    tap = Tap(ctx, TAP_PORT, SERVER_PORT)
    Tap(ctx, LPD_PORT, SERVER_PORT)  # for rlpq and rlprm
    backend(ctx, options, path, title)
    tap.wait_idle()
    check_equal(len(tap.conns), 1, "connections the backend made")
    queue, files, jobs = jobs_from_stream(tap.conns[0].c2s)
    check_equal(queue, "lp", "queue")
    check_equal(len(jobs), 1, "jobs sent")
    check_equal(jobs[0].owner, OWNER, "P line")
    check_equal(jobs[0].document, title, "N line")
    data = [f for f in files if f[0] == "data"]
    check_equal(len(data), 1, "data files sent")
    check_equal(data[0][2], body, "data file as the backend sent it")
    check_stored(srv, files)
    wait_job_rows(srv, jobs)
    check_listed(jobs, rlpq())
    check_removed_by_owner(srv, jobs)
    srv.stop()
    return files, tap.conns[0]


@case(timeout=90, netns=True)
def default_order(ctx):
    files, conn = deliver(ctx, [], BODY)
    check_equal([f[0] for f in files], ["control", "data"], "file order")
    check_acks(conn, files)


@case(timeout=90, netns=True)
def data_before_control(ctx):
    files, conn = deliver(ctx, ["order=data,control"], BODY)
    check_equal([f[0] for f in files], ["data", "control"], "file order")
    check_acks(conn, files)


@case(timeout=90, netns=True)
def banner_on(ctx):
    files, conn = deliver(ctx, ["banner=on"], BODY, title="with banner")
    letters = [k for k, _ in control_lines(files[0][2])]
    check("L" in letters and "C" in letters, "banner lines L and C: %r" % letters)
    check_acks(conn, files)


@case(timeout=90, netns=True)
def stream_mode(ctx):
    """mode=stream announces the real size, sends exactly that many bytes without
    the zero byte, and closes: the job must still be complete."""
    files, conn = deliver(ctx, ["mode=stream"], BODY)
    stream = bytes(conn.c2s)
    check(stream.endswith(b"\n" + BODY), "stream mode ends with the bare data file")
    check_equal(bytes(conn.s2c), b"\x00" * 4, "acks: command, control file (2), data announce")


@case(timeout=90, netns=True)
def empty_file(ctx):
    """An empty file: count 0, one zero byte, and the backend waits for the ack."""
    files, conn = deliver(ctx, [], b"")
    check(bytes(conn.c2s).endswith(b"\x030 %s\n\x00" % files[1][1].encode()),
          "count 0 and one zero byte: %r" % bytes(conn.c2s)[-30:])
    check_acks(conn, files)


@case(timeout=90, netns=True)
def empty_file_stream(ctx):
    """mode=stream with an empty file: count 0, nothing, close."""
    files, conn = deliver(ctx, ["mode=stream"], b"")
    check(bytes(conn.c2s).endswith(b"\x030 %s\n" % files[1][1].encode()),
          "count 0 then close: %r" % bytes(conn.c2s)[-30:])


if __name__ == "__main__":
    run_cases()
