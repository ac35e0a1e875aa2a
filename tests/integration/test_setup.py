#!/usr/bin/env python3
"""Installing from the distribution folder and removing again, under a real X server
(Xvfb), walked with real key presses (xdotool) as a user would:

  build/dist/setup starts with a throwaway home whose Vlpd folder already holds a queue;
  Next on "Welcome", Install on "Start Installation", "View README file" and Ok on
  "Installation Completed". Then the installed files, the desktop entries (checked with
  desktop-file-validate), the icon, the opened folder and the server that setup left
  running in ~/Vlpd are checked, and a real LPD client's job comes out of that server
  as a PDF. After the server has been quit, ~/.local/bin/lpduninstall takes the
  program away ("Uninstallation" Ok, "Farewell" Ok): the installed files, entries,
  icons, uninstaller and settings are gone, the folder with its spool stays.

The desktop's opener (xdg-open) is a recording stand-in first on PATH, so no real file
manager or viewer starts. Inside a private network namespace (root) the server listens
on port 515 and the client is rlpr; elsewhere it takes a free port and the client is
the raw client of lpdharness. With LPD_SETUP_SHOTS set to a folder, a screenshot of
every page is kept there.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import types

from xdisplay import XDOTOOL, XvfbDisplay
from lpdharness import (LPD_PORT, Failure, Skip, case, check, check_equal, in_netns,
                        listening_ports, run, run_cases, send_as_client, wait_for, write_config)

VALIDATE = "/usr/bin/desktop-file-validate"
IMPORT = "/usr/bin/import"
PDFTOTEXT = "/usr/bin/pdftotext"
SETTLE = 0.5  # after focusing a window, before its keys: Qt takes the focus first
LISTED = ["README.TXT", "lpd.html", "ebcdic52.map", "ebcdic52.fr", "ebcdic52.fin",
          "ebcdic52.rus", "ebcdic52.ita", "ebcdic52.ice", "ebcdic52.uk", "ebcdic52.ger",
          "ebcdic52.spa", "ebcdic52.dk"]

# Records each start ("pid|working directory|arguments") and stays a while, as a viewer
# would, so that a page waiting for it would be seen to hang.
OPENER = """#!/bin/sh
echo "$$|$PWD|$*" >> "%s"
exec sleep 8
"""


class Display(XvfbDisplay):
    """The private display, with the look-ups, key presses and screenshots of the walk."""

    def __init__(self, ctx):
        super().__init__(ctx, "1024x768x24")
        self.shots = os.environ.get("LPD_SETUP_SHOTS")

    def tool(self, *args, timeout=10):
        return run([XDOTOOL] + list(args), timeout=timeout, env=self.env())

    def search(self, title):
        """Ids of the visible windows titled `title`; None when the look-up itself hung
        (xdotool can, on a window destroyed while it asks about it)."""
        try:
            p = self.tool("search", "--onlyvisible", "--name", "^%s$" % title, timeout=5)
        except Failure:
            return None
        return p.out.split() if p.returncode == 0 else []

    def window(self, title, timeout=20):
        def find():
            ids = self.search(title)
            return ids[-1] if ids else None
        return wait_for(find, timeout, "window %r" % title, step=0.2)

    def gone(self, title, timeout=10):
        wait_for(lambda: self.search(title) == [], timeout, "window %r to close" % title,
                 step=0.2)

    def keys(self, wid, *keys):
        """Real key presses into a window (there is no window manager to give it the focus)."""
        self.tool("windowfocus", "--sync", wid)
        time.sleep(SETTLE)
        self.tool("key", "--delay", "80", *keys)

    def describe(self):
        """The titles of the visible windows, for a failure's message."""
        ids = self.search(".*") or []
        names = []
        for wid in ids:
            try:
                p = self.tool("getwindowname", wid, timeout=5)
                names.append(p.out.strip())
            except Failure:
                pass
        return "visible windows: %r" % names

    def shot(self, name):
        if self.shots and os.access(IMPORT, os.X_OK):
            os.makedirs(self.shots, exist_ok=True)
            time.sleep(0.3)  # the flame and the page painted
            run([IMPORT, "-window", "root", os.path.join(self.shots, name + ".png")],
                timeout=30, env=self.env())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def entry_keys(path):
    keys = {}
    for line in read(path).decode().splitlines():
        if "=" in line and not line.startswith("#"):
            k, v = line.split("=", 1)
            keys[k] = v
    return keys


def exec_program(value):
    """The program of an Exec value whose first argument is quoted (as setup writes it)."""
    check(value.startswith('"'), "Exec is not quoted: %r" % value)
    out, i = "", 1
    value = value.replace("\\\\", "\\")
    while value[i] != '"':
        if value[i] == "\\":
            i += 1
        out += value[i]
        i += 1
    return out


def processes_of(program):
    """Pids of the running processes whose program file is `program`."""
    pids = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % pid) == program:
                    pids.append(int(pid))
            except OSError:
                pass
    return pids


def describe_process(pid):
    """What a process that does not answer is doing: its state and, where gdb is
    installed, the stack of each thread."""
    try:
        state = [l for l in read("/proc/%d/status" % pid).decode().splitlines()
                 if l.startswith("State:")]
    except OSError:
        return "process %d has ended" % pid
    text = "process %d %s" % (pid, state)
    if shutil.which("gdb"):
        p = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx",
                            "-ex", "thread apply all bt 25"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        text += "\n" + "\n".join(l for l in p.stdout.decode("utf-8", "replace").splitlines()
                                  if l.startswith(("#", "Thread")))[-6000:]
    return text


def opened(log):
    """(pid, working directory, arguments) of each start of the opener."""
    try:
        lines = read(log).decode().splitlines()
    except FileNotFoundError:
        return []
    return [tuple(line.split("|", 2)) for line in lines]


@case(timeout=240, netns="prefer")
def install_print_and_uninstall(ctx):
    dist = os.path.join(os.path.dirname(ctx.lpd), "dist")
    setup = os.path.join(dist, "setup")
    check(os.access(setup, os.X_OK), "no %s: build the dist target" % setup)
    check(os.access(VALIDATE, os.X_OK), "desktop-file-validate is missing (desktop-file-utils)")
    display = Display(ctx)

    # A short home, so that ~/Vlpd fits the pages' 80 characters wherever the build is.
    home = tempfile.mkdtemp(prefix="home.", dir="/tmp")
    ctx.cleanups.append(lambda: shutil.rmtree(home, ignore_errors=True))
    os.chmod(home, 0o755)
    dest = os.path.join(home, "Vlpd")
    apps = os.path.join(home, ".local", "share", "applications")
    autostart = os.path.join(home, ".config", "autostart")
    uninstaller = os.path.join(home, ".local", "bin", "lpduninstall")
    settings = os.path.join(home, ".config", "Quellant", "lpd.conf")
    icons = [os.path.join(home, ".local", "share", "icons", "hicolor", "scalable", "apps",
                          "vlpd.svg"),
             os.path.join(home, ".local", "share", "icons", "hicolor", "48x48", "apps",
                          "vlpd.png")]
    out = os.path.join(home, "pdf-out")
    port = LPD_PORT if in_netns() else ctx.port()

    # An earlier installation's folder with a queue on the built-in printer; the server
    # that setup starts finds it through its first-run default spool directory ~/Vlpd/spool.
    queue_dir = os.path.join(dest, "spool", "lp")
    os.makedirs(queue_dir)
    with open(os.path.join(queue_dir, "status"), "w") as f:
        f.write("0Printer is ready")
    write_config(types.SimpleNamespace(queue_dir=lambda q: queue_dir), "lp",
                 P="LPD PDF Output")
    with open(os.path.join(dest, "README.TXT"), "w") as f:
        f.write("an old readme\n")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:
        f.write("[General]\nport=%d\nworld=0\niconrun=0\neditor=/bin/true\noutput_dir=%s\n"
                % (port, out))

    bindir = os.path.join(home, "fake-bin")
    os.makedirs(bindir)
    opener_log = os.path.join(home, "opened.log")
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write(OPENER % opener_log)
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)

    env = dict(os.environ)
    for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "WAYLAND_DISPLAY", "LPD_DUMP_ROWS"):
        env.pop(k, None)
    env.update({"DISPLAY": display.name, "QT_QPA_PLATFORM": "xcb", "HOME": home,
                "XDG_RUNTIME_DIR": runtime, "PATH": bindir + ":" + env.get("PATH", "/usr/bin"),
                "CUPS_SERVER": os.path.join(home, "no-cupsd.sock")})
    if "ASAN_OPTIONS" in env:
        # The X platform's keyboard maps (libxkbcommon-x11) strndup() key names that are
        # not zero-terminated, within their length; the strict check reads on to a zero.
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    log_path = os.path.join(home, "setup.log")
    log = open(log_path, "ab")
    ctx.cleanups.append(log.close)

    def log_text():
        return read(log_path).decode("utf-8", "replace")[-4000:]

    def kill_servers():
        for pid in processes_of(os.path.join(dest, "lpd")):
            os.kill(pid, signal.SIGKILL)
    ctx.cleanups.append(kill_servers)

    # Started from the home folder: setup finds its files beside itself.
    proc = subprocess.Popen([setup], cwd=home, env=env, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log)
    ctx.cleanups.append(lambda: proc.poll() is None and proc.kill())

    try:
        welcome = display.window("Welcome")
    except Failure as e:
        raise Failure("%s\n%s\n%s\n%s" % (e, display.describe(), describe_process(proc.pid),
                                           log_text()))
    display.window("Setup")
    display.shot("1-welcome")
    display.keys(welcome, "Return")
    display.gone("Welcome")

    start = display.window("Start Installation")
    display.shot("2-start-installation")
    display.keys(start, "Return")  # Install, with the proposed folders and both boxes
    display.gone("Start Installation")

    done = display.window("Installation Completed")
    display.shot("3-installation-completed")
    readme = os.path.join(dist, "README.TXT")
    display.keys(done, "Tab", "space")  # View README file
    viewer = wait_for(lambda: [o for o in opened(opener_log) if o[2] == readme], 10,
                      "the README viewer")[0]
    check_equal(viewer[1], dist, "the viewer's working directory")
    # The viewer runs on; the page answers at once.
    display.keys(done, "Return")
    display.gone("Installation Completed")
    check(os.path.exists("/proc/%s" % viewer[0]), "the viewer ended before the page closed")
    rc = proc.wait(30)
    check_equal(rc, 0, "setup's exit code\n" + log_text())

    # The files, under the names of the list, and the program twice.
    for name in LISTED:
        check_equal(read(os.path.join(dest, name)), read(os.path.join(dist, name)), name)
    program = read(setup)
    for path in (os.path.join(dest, "lpd"), uninstaller):
        check(read(path) == program, "%s is not the program" % path)
        check(os.access(path, os.X_OK), "%s is not executable" % path)
    check_equal([n for n in os.listdir(dest) if n.startswith(".")], [], "hidden files left")

    # The menu and autostart entries start the installed program in its folder; the
    # registration starts the uninstaller; all three are valid desktop entries.
    entries = [os.path.join(apps, "lpd.desktop"), os.path.join(autostart, "lpd.desktop"),
               os.path.join(apps, "lpduninstall.desktop")]
    p = run([VALIDATE] + entries, timeout=30)
    check_equal((p.returncode, p.out + p.err), (0, ""), "desktop-file-validate")
    for path in entries[:2]:
        keys = entry_keys(path)
        check_equal((exec_program(keys["Exec"]), keys["Path"], keys["Icon"]),
                    (os.path.join(dest, "lpd"), dest, "vlpd"), path)
    keys = entry_keys(entries[2])
    check_equal((keys["Name"], exec_program(keys["Exec"])), ("Varnix W32 LPD", uninstaller),
                "the uninstall registration")
    for icon in icons:
        check(os.path.getsize(icon) > 0, "icon %s" % icon)
    check(any(o[2] == dest for o in opened(opener_log)),
          "the folder window was not opened: %r" % opened(opener_log))

    # The server runs on in its folder, a process of its own, and prints a client's job.
    servers = wait_for(lambda: processes_of(os.path.join(dest, "lpd")), 10, "the installed server")
    check_equal(len(servers), 1, "installed servers running")
    server = servers[0]
    check_equal(os.readlink("/proc/%d/cwd" % server), dest, "the server's working directory")
    try:
        wait_for(lambda: port in listening_ports(), 60, "the server to listen on %d" % port)
    except Failure as e:
        raise Failure("%s\n%s\n%s" % (e, display.describe(), describe_process(server)))
    display.window("Online - Varnix LPD")
    display.shot("4-server")
    body = b"Printed through the installed server\nsecond line\n"
    send_as_client(ctx, port, "lp", "job.txt", body, 7)
    pdf = wait_for(lambda: glob.glob(os.path.join(out, "*.pdf")), 30, "the job's PDF")[0]
    if os.access(PDFTOTEXT, os.X_OK):
        text = wait_for(lambda: (lambda t: t if "second line" in t else None)(
            run([PDFTOTEXT, pdf, "-"], timeout=30).out), 10, "the PDF's text")
        check("Printed through the installed server" in text, "job text: %r" % text)

    # The printed job leaves the spool; then the user quits the server and removes the
    # program.
    wait_for(lambda: sorted(os.listdir(queue_dir)) == ["config", "status"], 20,
             "the printed job to leave the spool")
    os.kill(server, signal.SIGTERM)
    wait_for(lambda: not processes_of(os.path.join(dest, "lpd")), 20, "the server to end")
    check(os.path.exists(settings), "the server's settings before the uninstaller")

    proc = subprocess.Popen([uninstaller], cwd=home, env=env, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log)
    page = display.window("Uninstallation")
    display.shot("5-uninstallation")
    display.keys(page, "Return")
    display.gone("Uninstallation")
    farewell = display.window("Farewell")
    display.shot("6-farewell")
    display.keys(farewell, "Return")
    rc = proc.wait(30)
    check_equal(rc, 0, "the uninstaller's exit code\n" + log_text())

    for path in [os.path.join(dest, n) for n in LISTED + ["lpd"]] + entries + icons + [
            uninstaller, settings, os.path.dirname(settings)]:
        check(not os.path.exists(path), "%s is still there" % path)
    # The folder stays with its spool: the queue and its files are the user's.
    check_equal(sorted(os.listdir(dest)), ["spool"], "what stays in the folder")
    check_equal(sorted(os.listdir(queue_dir)), ["config", "status"], "the queue left behind")


# The polkit helper's stand-in: hands the command to the test, which runs it as root as
# pkexec would once the password is given, and ends with the command's status.
PKEXEC = """#!/bin/sh
printf '%%s\\n' "$@" > "%(dir)s/request.tmp" && /bin/mv "%(dir)s/request.tmp" "%(dir)s/request"
i=0
while [ ! -e "%(dir)s/done" ]; do
    /bin/sleep 0.1
    i=$((i + 1))
    [ $i -gt 600 ] && exit 127
done
read status < "%(dir)s/done"
exit "$status"
"""


@case(timeout=240, netns=True)
def a_user_without_xdg_open_is_told_and_given_the_port(ctx):
    """Setup as a normal user (nobody) on a desktop without xdg-open: "View README file"
    and the folder window each name the missing program in a box; then setup offers the
    installed program its port through pkexec, and on Yes the server it starts listens on
    port 515 as that user and prints a client's job."""
    dist = os.path.join(os.path.dirname(ctx.lpd), "dist")
    setup = os.path.join(dist, "setup")
    check(os.access(setup, os.X_OK), "no %s: build the dist target" % setup)
    if not os.access("/usr/sbin/setcap", os.X_OK) or not shutil.which("setpriv"):
        raise Failure("setcap or setpriv is missing (libcap2-bin, util-linux)")
    display = Display(ctx)
    home = tempfile.mkdtemp(prefix="home.", dir="/tmp")
    ctx.cleanups.append(lambda: shutil.rmtree(home, ignore_errors=True))
    dest = os.path.join(home, "Vlpd")
    program = os.path.join(dest, "lpd")
    out = os.path.join(home, "pdf-out")
    queue_dir = os.path.join(dest, "spool", "lp")
    os.makedirs(queue_dir)
    with open(os.path.join(queue_dir, "status"), "w") as f:
        f.write("0Printer is ready")
    write_config(types.SimpleNamespace(queue_dir=lambda q: queue_dir), "lp",
                 P="LPD PDF Output")
    settings = os.path.join(home, ".config", "Quellant", "lpd.conf")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:  # no port: the server's is 515
        f.write("[General]\nworld=0\niconrun=0\neditor=/bin/true\noutput_dir=%s\n" % out)
    bindir = os.path.join(home, "fake-bin")
    os.makedirs(bindir)
    with open(os.path.join(bindir, "pkexec"), "w") as f:
        f.write(PKEXEC % {"dir": home})
    os.chmod(os.path.join(bindir, "pkexec"), 0o755)
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    for d, dirs, files in os.walk(home):
        for n in [d] + [os.path.join(d, x) for x in dirs + files]:
            os.chown(n, 65534, 65534)

    env = dict(os.environ)
    for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "WAYLAND_DISPLAY", "LPD_DUMP_ROWS"):
        env.pop(k, None)
    # No xdg-open anywhere on PATH; pkexec is the stand-in.
    env.update({"DISPLAY": display.name, "QT_QPA_PLATFORM": "xcb", "HOME": home,
                "XDG_RUNTIME_DIR": runtime, "PATH": bindir + ":/nonexistent",
                "CUPS_SERVER": os.path.join(home, "no-cupsd.sock")})
    # A program with file capabilities is not dumpable: LeakSanitizer (sanitizer build)
    # cannot stop its threads there.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0:strict_string_checks=0"
    log_path = os.path.join(ctx.tmp, "setup.log")
    log = open(log_path, "ab")
    ctx.cleanups.append(log.close)

    def log_lines():
        return read(log_path).decode("utf-8", "replace").splitlines()

    def kill_servers():
        for pid in processes_of(program):
            os.kill(pid, signal.SIGKILL)
    ctx.cleanups.append(kill_servers)

    proc = subprocess.Popen([shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             setup], cwd=home, env=env, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log)
    ctx.cleanups.append(lambda: proc.poll() is None and proc.kill())

    welcome = display.window("Welcome")
    main = display.window("Setup")

    def box():
        """The newest window titled Setup that is not the setup window itself."""
        return wait_for(lambda: [w for w in display.search("Setup") or [] if w != main][-1:],
                        20, "a box over setup\n" + "\n".join(log_lines()[-5:]), step=0.2)[0]

    def said(start):
        return wait_for(lambda: [l for l in log_lines() if l.startswith("setup: " + start)],
                        20, "setup to say %r" % start)[-1]

    display.keys(welcome, "Return")
    display.gone("Welcome")
    display.keys(display.window("Start Installation"), "Return")
    display.gone("Start Installation")

    done = display.window("Installation Completed")
    display.keys(done, "Tab", "space")  # View README file
    readme = os.path.join(dist, "README.TXT")
    line = said("The program xdg-open could not be started to open " + readme)
    check(line.endswith(": No such file or directory. xdg-open opens files and folders with "
                        "the desktop's programs; it comes with the package xdg-utils (sudo "
                        "apt install xdg-utils)."), "the README box: %r" % line)
    b = box()
    display.keys(b, "Return")
    wait_for(lambda: b not in (display.search("Setup") or []), 10, "the box to close")
    display.keys(done, "Return")  # Ok
    display.gone("Installation Completed")

    said("The program xdg-open could not be started to open " + dest + ":")
    b = box()
    display.keys(b, "Return")
    wait_for(lambda: b not in (display.search("Setup") or []), 10, "the box to close")

    question = said("Varnix W32 LPD takes print jobs on port 515")
    check("Give %s that right now?" % program in question and
          "pkexec /usr/sbin/setcap cap_net_bind_service+ep %s" % program in question,
          "the question: %r" % question)
    question_box = box()
    display.shot("7-port-question")
    display.keys(question_box, "Return")  # Yes
    request = os.path.join(home, "request")
    wait_for(lambda: os.path.exists(request), 20, "pkexec to be run")
    args = read(request).decode().splitlines()
    check_equal(args, ["/usr/sbin/setcap", "cap_net_bind_service+ep", program],
                "what pkexec was to run")
    p = run(args)  # as root, as polkit runs it
    if p.returncode != 0:
        with open(os.path.join(home, "done"), "w") as f:
            f.write("1\n")
        raise Skip("this file system keeps no file capabilities: %s" % p.err.strip())
    with open(os.path.join(home, "done"), "w") as f:
        f.write("0\n")
    check_equal(proc.wait(60), 0, "setup's exit code\n" + "\n".join(log_lines()[-20:]))

    # The server it started runs as the user, on port 515.
    servers = wait_for(lambda: processes_of(program), 10, "the installed server")
    status = read("/proc/%d/status" % servers[0]).decode()
    check(re.search(r"^Uid:\s+65534\b", status, re.M), "the server runs as nobody")
    wait_for(lambda: LPD_PORT in listening_ports(), 30, "the server to listen on 515\n" +
             "\n".join(log_lines()[-10:]))
    display.window("Online - Varnix LPD")
    send_as_client(ctx, LPD_PORT, "lp", "granted.txt", b"printed on port 515 by a user\n", 8)
    wait_for(lambda: glob.glob(os.path.join(out, "*.pdf")), 30, "the job's PDF")
    check(not any(l.startswith("32840") for l in log_lines()), "no refusal of the port")


if __name__ == "__main__":
    run_cases()
