#!/usr/bin/env python3
"""`lpd queue ...` beside a running server, seen through real clients (rlpr, rlpq,
rlprm on port 515, so as root in a private network namespace), and `rlprm -` and
`rlprm USER`, which remove every job of a user when the agent is that user.
"""
import os

from lpdharness import (HELD_NO_CONFIG, LPD_PORT, Job, Server, case, check, check_equal, listing_line, rlpq,
                        rlprm, run, run_cases)


def queue_cmd(ctx, srv, *args, rc=0):
    """The queue command on the server's own settings file."""
    conf = os.path.join(srv.config_home, "Quellant", "lpd.conf")
    return run([ctx.lpd, "queue", "--config", conf] + list(args), timeout=30, check_rc=rc)


def rlpr(ctx, user, name, queue="lp"):
    ctx.write(name, ("%s's %s\n" % (user, name)).encode())
    run(["rlpr", "-H", "127.0.0.1", "-P", queue, "-U", user, name], timeout=30,
        check_rc=0, cwd=ctx.tmp)


def stored_jobs(srv, queue="lp"):
    """The jobs in the queue directory: Job records from the stored control files."""
    files = srv.job_files(queue)
    return [Job(n, b, files) for n, b in sorted(files.items()) if n.startswith("cfA")]


@case(timeout=90, netns=True)
def queues_made_and_changed_beside_a_running_server(ctx):
    """add, pause, start, show, list and remove while the server runs: clients send
    to the new queue, rlpq shows each state the command wrote, and a removed queue is
    gone for them."""
    srv = Server(ctx, LPD_PORT).start()
    p = queue_cmd(ctx, srv, "add", "Sales", "--builtin")
    check_equal(p.out, "queue sales added: LPD PDF Output, page\n", "add's report")
    rlpr(ctx, "nobody", "offer.txt", queue="sales")
    jobs = stored_jobs(srv, "sales")
    check_equal([j.document for j in jobs], ["offer.txt"], "the job stored in the new queue")
    out = rlpq(queue="sales")
    check(out.startswith("Printer is ready\nOwner\tJob\tFiles\t\n"), "listing head: %r" % out)
    check(listing_line(jobs[0]) in out.splitlines(), "rlpq lists the job: %r" % out)

    queue_cmd(ctx, srv, "pause", "sales")
    check(rlpq(queue="sales").startswith("Printer is paused\n"), "paused for clients")
    check(rlpq().startswith(HELD_NO_CONFIG), "the other queue is untouched")
    queue_cmd(ctx, srv, "pause", "--all")
    out = rlpq()
    check(out.startswith("Printer is paused\n"), "pause --all pauses lp too: %r" % out)
    queue_cmd(ctx, srv, "start", "sales", "lp")
    check(rlpq(queue="sales").startswith("Printer is ready\n"), "started again")
    check(rlpq().startswith(HELD_NO_CONFIG), "lp started again")

    # The started queue prints its job on the built-in printer, and the clean-up takes
    # the printed job away within seconds: the job is counted until then.
    shown = queue_cmd(ctx, srv, "show", "sales").out.splitlines()
    check("status  Printer is ready (Online)" in shown, "show says online:\n%s" % shown)
    check("jobs    1" in shown or "jobs    0" in shown, "show counts the job:\n%s" % shown)
    listed = [l.split() for l in queue_cmd(ctx, srv, "list").out.splitlines()]
    check_equal([l[:3] for l in listed[1:2]], [["lp", "Online", "0"]], "list: lp")
    check_equal([l[:2] for l in listed[2:]], [["sales", "Online"]], "list: sales")

    queue_cmd(ctx, srv, "add", "sales", rc=1)
    queue_cmd(ctx, srv, "remove", "sales")
    check(not os.path.exists(srv.queue_dir("sales")), "the queue folder is gone")
    check(rlpq(queue="sales").startswith("Cannot open status file for the given print queue\n"),
          "clients see no queue sales any more")
    check(srv.alive(), "the server runs on")
    srv.stop()


@case(timeout=90, netns=True)
def rlprm_all_of_a_users_jobs(ctx):
    """`rlprm -` as nobody removes nobody's jobs and leaves joe's; `rlprm joe` as nobody
    is refused with joe's job number; root on this machine may remove joe's by name."""
    srv = Server(ctx, LPD_PORT).start()
    for user, name in (("nobody", "a.txt"), ("joe", "b.txt"), ("nobody", "c.txt")):
        rlpr(ctx, user, name)
    jobs = {j.document: j for j in stored_jobs(srv)}
    check_equal(sorted(jobs), ["a.txt", "b.txt", "c.txt"], "jobs stored")
    srv.wait_rows(lambda rows: len(rows) == 3, 10, "three rows")

    p = rlprm("nobody", "-")
    check("Varnix LPD says: Remove job command was a success" in p.out + p.err,
          "rlprm - as nobody: %r %r" % (p.out, p.err))
    check_equal([j.document for j in stored_jobs(srv)], ["b.txt"], "jobs left after rlprm -")
    for gone in ("a.txt", "c.txt"):
        for name in [jobs[gone].cf] + jobs[gone].unlink:
            check(name not in srv.job_files(), "%s of %s still in the spool" % (name, gone))
    srv.wait_rows(lambda rows: [r["document"] for r in rows] == ["b.txt"], 5, "joe's row only")

    p = rlprm("nobody", "joe")
    check("Varnix LPD says: Cannot remove job number %d" % jobs["b.txt"].jobno in p.out + p.err,
          "rlprm joe as nobody: %r %r" % (p.out, p.err))
    check_equal([j.document for j in stored_jobs(srv)], ["b.txt"], "joe's job stays")

    p = rlprm("root", "joe")
    check("Varnix LPD says: Remove job command was a success" in p.out + p.err,
          "rlprm joe as root: %r %r" % (p.out, p.err))
    check_equal(stored_jobs(srv), [], "no job left")
    check_equal(rlpq(), HELD_NO_CONFIG + "Owner\tJob\tFiles\t\n", "empty listing")
    srv.stop()


if __name__ == "__main__":
    run_cases()
