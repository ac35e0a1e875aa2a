#!/usr/bin/env python3
"""`lpd queue ...`, `lpd jobs` and `lpd cancel` beside a running server, seen through
real clients (rlpr, rlpq, rlprm on port 515, so as root in a private network
namespace), and `rlprm -` and `rlprm USER`, which remove every job of a user when the
agent is that user. Queue folders that are symbolic links and folders whose names break
the queue name rule, planted in a real spool: never served, and nothing outside the
spool is deleted.
"""
import json
import os
import shutil

from lpdharness import (BUILTIN_PRINTER, HELD_NO_CONFIG, LPD_PORT, Job, RawClient, Server, case,
                        check, check_equal, control_file, listing_line, rlpq, rlprm, run,
                        run_cases, send_as_client, wait_for, write_config)


def conf_of(srv):
    return os.path.join(srv.config_home, "Quellant", "lpd.conf")


def shell(ctx, srv, word, *args, rc=0):
    """`lpd WORD ...` (queue, jobs, cancel) on the server's own settings file."""
    return run([ctx.lpd, word, "--config", conf_of(srv)] + list(args), timeout=30, check_rc=rc)


def queue_cmd(ctx, srv, *args, rc=0):
    """The queue command on the server's own settings file."""
    return shell(ctx, srv, "queue", *args, rc=rc)


def jobs_json(ctx, srv, *args):
    return json.loads(shell(ctx, srv, "jobs", "--json", *args).out)


def pdfs(folder):
    """The PDF files the built-in printer has finished in `folder`."""
    return [n for n in os.listdir(folder) if n.endswith(".pdf")] if os.path.isdir(folder) else []


def files_under(path):
    """{relative name: bytes} of every file below `path`."""
    out = {}
    for d, _, names in os.walk(path):
        for n in names:
            full = os.path.join(d, n)
            with open(full, "rb") as f:
                out[os.path.relpath(full, path)] = f.read()
    return out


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
    check(rlpq(queue="sales").startswith("Printer is ready\n"), "the new queue is ready")
    # Paused, the new queue keeps the job it takes (a ready one prints it at once).
    queue_cmd(ctx, srv, "pause", "sales")
    check(rlpq(queue="sales").startswith("Printer is paused\n"), "paused for clients")
    rlpr(ctx, "nobody", "offer.txt", queue="sales")
    jobs = stored_jobs(srv, "sales")
    check_equal([j.document for j in jobs], ["offer.txt"], "the job stored in the new queue")
    out = rlpq(queue="sales")
    check(out.startswith("Printer is paused\nOwner\tJob\tFiles\t\n"), "listing head: %r" % out)
    check(listing_line(jobs[0]) in out.splitlines(), "rlpq lists the job: %r" % out)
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
    # The printed job may still wait for the clean-up: it goes with the queue.
    queue_cmd(ctx, srv, "remove", "sales", "--force")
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


@case(timeout=120, netns=True)
def jobs_and_cancel_beside_a_running_server(ctx):
    """`lpd jobs` lists the jobs rlpr sent, with why each is held; `lpd cancel` removes
    what the window's delete removes, and the running server takes the job out of its
    table (its row, its slot, rlpq's listing) by itself and says so."""
    srv = Server(ctx, LPD_PORT, queues=("lp", "sales"),
                 settings={"output_dir": os.path.join(ctx.tmp, "out")})
    write_config(srv, "sales", P=BUILTIN_PRINTER)
    srv.make_queue("sales", status="1Printer is paused")
    srv.start()
    rlpr(ctx, "joe", "a.txt")
    rlpr(ctx, "ann", "b.txt", queue="sales")
    rlpr(ctx, "ann", "c.txt", queue="sales")
    srv.wait_rows(lambda rows: len(rows) == 3, 10, "three rows")
    lp = stored_jobs(srv)[0]
    sales = stored_jobs(srv, "sales")

    table = [l.split() for l in shell(ctx, srv, "jobs").out.splitlines()]
    check_equal(table[0], ["QUEUE", "JOB", "OWNER", "HOST", "SIZE", "DOCUMENT", "STATE"], "heading")
    check_equal(table[1][:6], ["lp", str(lp.jobno), "joe", lp.control.decode().split("\n")[0][1:],
                               str(lp.size()), "a.txt"], "lp's job")
    check_equal(" ".join(table[1][6:]),
                "held: no printer configured (the queue has no config file)", "why lp's job waits")
    check_equal(" ".join(table[2][6:]), "held: the queue is paused", "why sales' job waits")
    listed = jobs_json(ctx, srv, "sales")
    check_equal([(j["job"], j["owner"], j["document"], j["state"], j["why_held"]) for j in listed],
                [(j.jobno, "ann", j.document, "held", "the queue is paused") for j in sales],
                "jobs --json sales")

    p = shell(ctx, srv, "cancel", "lp", str(lp.jobno))
    check_equal(p.out, "job %d of queue lp (%s: a.txt of joe) removed\n" % (lp.jobno, lp.cf),
                "cancel's report")
    check_equal(srv.job_files(), {}, "lp's files after cancel")
    srv.wait_rows(lambda rows: sorted(r["document"] for r in rows) == ["b.txt", "c.txt"], 5,
                  "the server to take the cancelled job out")
    wait_for(lambda: "job %d of queue lp from host" % lp.jobno in srv.stderr() and
             "removed: its control file was deleted outside the server" in srv.stderr(), 5,
             "the server's line about the removed job")
    check_equal(rlpq(), HELD_NO_CONFIG + "Owner\tJob\tFiles\t\n", "rlpq after cancel")

    p = shell(ctx, srv, "cancel", "sales", "--all")
    check_equal(len(p.out.splitlines()), 2, "two jobs removed: %r" % p.out)
    srv.wait_rows(lambda rows: rows == [], 5, "every row gone")
    shell(ctx, srv, "cancel", "sales", "99", rc=1)
    check_equal(shell(ctx, srv, "jobs").out, "No jobs in %s\n" % srv.spool, "jobs when none")

    # The server goes on: a job sent now to the started queue prints.
    queue_cmd(ctx, srv, "start", "sales")
    rlpr(ctx, "ann", "d.txt", queue="sales")
    wait_for(lambda: pdfs(os.path.join(ctx.tmp, "out")), 20,
             "the PDF of a job sent after the cancels")
    srv.stop()


# A text job that takes the built-in printer some seconds: every byte of it a page (a
# font 3000 dots high, long lines wrapped).
BIG_PAGES = 600000


@case(timeout=180, netns=True)
def cancel_a_job_that_prints_and_one_still_arriving(ctx):
    """A job that prints shows as printing; cancel removes it and the server stops the
    print (no PDF comes out, the next job prints). A job whose data is still arriving is
    refused, and prints once it has arrived."""
    out = os.path.join(ctx.tmp, "out")
    srv = Server(ctx, LPD_PORT, settings={"output_dir": out})
    write_config(srv, "lp", P=BUILTIN_PRINTER, S=-3000, N=1, U=0, V=1)
    srv.start()
    body = b"".join(b"%09d: a line for ever so many pages\n" % i
                    for i in range(BIG_PAGES // 36))
    rlpr_body(ctx, "joe", "big.txt", body)
    big = stored_jobs(srv)[0]
    wait_for(lambda: [j for j in jobs_json(ctx, srv) if j["state"] == "printing"], 20,
             "the big job to show as printing")
    p = shell(ctx, srv, "cancel", "lp", big.cf)
    check_equal(p.out, "job %d of queue lp (%s: big.txt of joe) removed; the server stops "
                "printing it\n" % (big.jobno, big.cf), "cancel of a printing job")
    srv.wait_rows(lambda rows: rows == [], 10, "the printing job's row to go")
    check("printed on" not in srv.stderr(), "the cancelled job printed all the same:\n%s"
          % srv.stderr())
    wait_for(lambda: not os.path.isdir(out) or not os.listdir(out), 10,
             "the cut-off document to leave the output folder (now %r)"
             % (os.listdir(out) if os.path.isdir(out) else None))

    # A job still arriving: its control file is there, half its data.
    c = RawClient(LPD_PORT)
    check_equal(c.command(b"\x02lp\n"), b"\x00", "receive-job ack")
    cfb = control_file("client", "bob", 9, ["dfA009client"], name="late.txt")
    check_equal(c.send_file(2, "cfA009client", cfb), (b"\x00", b"\x00"), "control file acks")
    data = b"arriving slowly\n" * 100
    check_equal(c.command(b"\x03%d dfA009client\n" % len(data)), b"\x00", "data announce")
    c.send(data[:500])
    check_equal([(j["job"], j["state"]) for j in jobs_json(ctx, srv)], [(9, "receiving")],
                "the arriving job's state")
    p = shell(ctx, srv, "cancel", "lp", "9", rc=1)
    check_equal(p.err, "lpd cancel: job 9 of queue lp (cfA009client: late.txt of bob) is still "
                "arriving: not removed; cancel it once it has arrived\n", "refusal")
    c.send(data[500:] + b"\x00")
    check_equal(c.ack(), b"\x00", "the data file is taken whole")
    c.close()
    wait_for(lambda: [n for n in pdfs(out) if n.endswith("late.txt.pdf")], 20,
             "the job that arrived to print")
    srv.stop()


def rlpr_body(ctx, user, name, body, queue="lp"):
    ctx.write(name, body)
    run(["rlpr", "-H", "127.0.0.1", "-P", queue, "-U", user, name], timeout=60, check_rc=0,
        cwd=ctx.tmp)


@case(timeout=120, netns=True)
def queue_set_and_remove_beside_a_running_server(ctx):
    """set gives a queue without printer the built-in one: the running server prints the
    job it held; remove refuses a queue that holds jobs unless --force."""
    out = os.path.join(ctx.tmp, "out")
    srv = Server(ctx, LPD_PORT, queues=("lp", "spare"), settings={"output_dir": out}).start()
    rlpr(ctx, "joe", "held.txt")
    wait_for(lambda: "held: no printer configured" in srv.stderr(), 10, "the job held")
    p = queue_cmd(ctx, srv, "set", "lp", "--builtin", "--no-wrap")
    check("queue lp had no config file" in p.out and "  printer:  -> LPD PDF Output" in p.out,
          "set's report: %r" % p.out)
    wait_for(lambda: [n for n in pdfs(out) if n.endswith("held.txt.pdf")], 20,
             "the held job to print")
    check("queue lp prints on LPD PDF Output" in srv.stderr(), "the server's line:\n%s"
          % srv.stderr())
    shown = json.loads(queue_cmd(ctx, srv, "show", "lp", "--json").out)
    check_equal((shown["config"]["printer"], shown["config"]["wrap"]), (BUILTIN_PRINTER, 0),
                "show --json after set")

    queue_cmd(ctx, srv, "pause", "spare")
    rlpr(ctx, "ann", "kept.txt", queue="spare")
    p = queue_cmd(ctx, srv, "remove", "spare", rc=1)
    check("queue spare holds 1 job: cancel them first" in p.err, "refusal: %r" % p.err)
    check(os.path.isdir(srv.queue_dir("spare")), "the queue stays")
    queue_cmd(ctx, srv, "remove", "spare", "--force")
    check(not os.path.exists(srv.queue_dir("spare")), "removed with --force")
    srv.wait_rows(lambda rows: rows == [], 10, "the removed queue's job to go")
    srv.stop()


@case(timeout=90)
def a_queue_configured_while_running_takes_its_next_job_at_once(ctx):
    """With the periodic queue check ten minutes apart, only a job's arrival can bring a
    change of the queues in: a queue without printer given the built-in one by `queue
    set` prints the next job sent to it, and the job it held before with it; a queue made
    by `queue add` prints the job sent to it right after."""
    out = os.path.join(ctx.tmp, "out")
    srv = Server(ctx, ctx.port(), settings={"output_dir": out})
    srv.env["LPD_QUEUE_CHECK_MS"] = "600000"
    srv.start()
    send_as_client(ctx, srv.port, "lp", "held.txt", b"held before the set\n", jobno=1)
    wait_for(lambda: "held: no printer configured" in srv.stderr(), 10, "the job held")
    queue_cmd(ctx, srv, "set", "lp", "--builtin")
    send_as_client(ctx, srv.port, "lp", "next.txt", b"sent after the set\n", jobno=2)
    wait_for(lambda: sorted(n[-12:] for n in pdfs(out)) == ["held.txt.pdf", "next.txt.pdf"],
             20, "both jobs of lp to print")

    queue_cmd(ctx, srv, "add", "sales", "--builtin")
    send_as_client(ctx, srv.port, "sales", "offer.txt", b"to the new queue\n", jobno=3)
    wait_for(lambda: [n for n in pdfs(out) if n.endswith("offer.txt.pdf")], 20,
             "the new queue's job to print")
    srv.stop()


def planted_folder(ctx):
    """A folder outside the spool, full of files named as a queue's would be: a job that
    could print, a partial file and an orphan data file the start-up clean-up would
    take, the queue's own files and one of the user's."""
    outside = ctx.path("outside")
    os.makedirs(outside)
    files = {
        "cfA001host": control_file("host", "joe", 1, ["dfA001host"], name="secret.txt"),
        "dfA001host": b"not to be printed\n",
        ".cfA002host": b"half a control file",
        "dfA003host": b"an orphan data file\n",
        "status": b"0Printer is ready",
        "thesis.odt": b"years of work",
    }
    for name, body in files.items():
        with open(os.path.join(outside, name), "wb") as f:
            f.write(body)
    return outside, files


@case(timeout=120, netns="prefer")
def a_linked_queue_folder_is_never_served_nor_emptied(ctx):
    """A symbolic link planted in the spool (its owner can do that to root's
    `queue remove`) is no queue: the start-up neither cleans nor prints through it, it is
    said once, a job for it is refused, and neither remove nor cancel deletes a thing
    outside the spool."""
    outside, files = planted_folder(ctx)
    srv = Server(ctx, ctx.port(), settings={"output_dir": os.path.join(ctx.tmp, "out")})
    write_config(srv, "lp", P=BUILTIN_PRINTER)
    os.symlink(outside, os.path.join(srv.spool, "linked"))
    srv.start()
    # It listens once the start-up clean-up and reload are done.
    check_equal(files_under(outside), files, "the folder outside the spool after the start")
    wait_for(lambda: "folder linked of the spool directory is not a queue: it is a symbolic "
             "link" in srv.stderr(), 5, "the line about the link")
    c = RawClient(srv.port)
    check_equal(c.command(b"\x02linked\n"), b"\x00", "receive-job ack")
    cfb = control_file("client", "joe", 5, ["dfA005client"])
    check_equal(c.send_file(2, "cfA005client", cfb)[0], b"\x01", "a job for the link refused")
    c.close()
    for args in (["queue", "remove", "linked"], ["queue", "remove", "linked", "--force"],
                 ["cancel", "linked", "--all"], ["queue", "set", "linked", "--raw"]):
        p = shell(ctx, srv, *args, rc=1)
        check("is a symbolic link, not a queue folder: nothing done" in p.err,
              "%s: %r" % (args, p.err))
    check(os.path.islink(os.path.join(srv.spool, "linked")), "the link itself stays")
    check_equal(files_under(outside), files, "the folder outside the spool")
    check_equal(srv.stderr().count("folder linked of the spool"), 1, "said once")
    check(not os.path.isdir(os.path.join(ctx.tmp, "out")) or
          not os.listdir(os.path.join(ctx.tmp, "out")), "nothing printed through the link")
    srv.stop()


@case(timeout=120, netns=True)
def a_queue_folder_swapped_for_a_link_deletes_nothing_outside(ctx):
    """The queue folder of a held job replaced by a link while the server runs: the
    server lets the queue and its job go (as for a removed folder) without deleting what
    the link points to; rlprm and cancel delete nothing through it either."""
    outside, files = planted_folder(ctx)
    srv = Server(ctx, LPD_PORT).start()   # lp has no config: its jobs are held
    rlpr(ctx, "joe", "mine.txt")
    job = stored_jobs(srv)[0]
    # The link points where copies of the job's files are, so that the job is found
    # through it as it was.
    for name, body in srv.job_files().items():
        with open(os.path.join(outside, name), "wb") as f:
            f.write(body)
        files[name] = body
    # Moved aside under a hidden name (no queue), a link in its place.
    os.rename(srv.queue_dir(), srv.queue_dir(".lp.real"))
    os.symlink(outside, srv.queue_dir())
    p = rlprm("root", job.jobno)
    check_equal(files_under(outside), files, "the folder outside the spool after rlprm (%r)"
                % (p.out + p.err))
    shell(ctx, srv, "cancel", "lp", "--all", rc=1)
    wait_for(lambda: "queue lp removed" in srv.stderr(), 5, "the server to let the queue go")
    srv.wait_rows(lambda rows: rows == [], 5, "the job to go")
    check_equal(files_under(outside), files, "the folder outside the spool (rlprm said %r)"
                % (p.out + p.err))
    check(srv.alive(), "the server runs on")
    srv.stop()


@case(timeout=90, netns="prefer")
def folders_against_the_name_rule_are_not_served(ctx):
    """Folders whose names hold a blank or a control character are no queues (no
    client could name them): the server says so once each, the queue list passes them by
    with a warning, and neither add nor the scan makes or serves one."""
    srv = Server(ctx, ctx.port())
    for name in ("sales dept", "forged\nlp  Online  0"):
        srv.make_queue(name)
    srv.start()
    wait_for(lambda: srv.stderr().count("of the spool directory is not a queue") == 2, 5,
             "the lines about the two folders")
    check("folder forged?lp  Online  0 of the spool directory is not a queue: it holds a "
          "blank or a control character" in srv.stderr(), "the forged name shown safely:\n%s"
          % srv.stderr())
    listed = queue_cmd(ctx, srv, "list")
    check_equal([l.split()[0] for l in listed.out.splitlines()], ["QUEUE", "lp"], "list")
    check_equal(listed.err.count("warning: the folder"), 2, "list's warnings: %r" % listed.err)
    p = queue_cmd(ctx, srv, "add", "a b", rc=1)
    check_equal(p.err, 'lpd queue: "a b" cannot be a queue name: it holds a blank or a control '
                "character (RFC 1179 ends a queue name at a blank)\n", "add's refusal")
    check(not os.path.exists(os.path.join(srv.spool, "a b")), "no folder made")
    # A client can send such a name in a receive command: the folder takes no job.
    c = RawClient(srv.port)
    check_equal(c.command(b"\x02sales dept\n"), b"\x00", "receive-job ack")
    cfb = control_file("client", "joe", 5, ["dfA005client"])
    check_equal(c.send_file(2, "cfA005client", cfb)[0], b"\x01", "a job for the folder refused")
    c.close()
    check_equal(sorted(os.listdir(os.path.join(srv.spool, "sales dept"))), ["status"],
                "nothing stored in the folder")
    srv.stop()


if __name__ == "__main__":
    run_cases()
