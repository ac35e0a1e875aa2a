#!/usr/bin/env python3
"""The installation and the Debian package.

`cmake --install` of the build into a temporary prefix puts exactly the files of the
table below in place, under the installed names (vlpd, never lpd), every path of the
units and of the service's settings file in that prefix; the installed server finds its
packaged EBCDIC mapping file from any working folder; `cpack -G DEB` makes the package
vlpd with those files below /usr (the settings in /etc/vlpd, a conffile), its program
stripped, its dependencies from dpkg-shlibdeps, its maintainer scripts, and lintian
reports nothing new; `dpkg -i` installs it (the capability set, the service enabled,
nothing started where systemd does not run), the service run as its unit says prints
its first job and tells the journal, and `dpkg -r` and `dpkg -P` take it away again;
and `setcap cap_net_bind_service+ep`, as the README says, lets a normal user's server
listen on port 515 where the file system keeps file capabilities.
"""
import fcntl
import gzip
import os
import pwd
import re
import shutil
import signal
import struct
import subprocess

from lpdharness import (BUILTIN_PRINTER, HELD_NO_CONFIG, LPD_PORT, Failure, RawClient, Server,
                        Skip, case, check, check_equal, control_file, deadline_loop,
                        listening_ports, need_tool, rlpq, run, run_cases, wait_for,
                        write_config)

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
MAPS = ("map", "ita", "ger", "spa", "fr", "uk", "fin", "dk", "ice", "rus")

# Every file the installation makes, relative to the prefix, with its mode.
INSTALLED = dict(
    [("bin/vlpd", 0o755),
     ("etc/vlpd/vlpd.conf", 0o644),
     ("lib/systemd/system/vlpd.service", 0o644),
     ("lib/systemd/system/vlpd.socket", 0o644),
     ("share/applications/vlpd.desktop", 0o644),
     ("share/icons/hicolor/scalable/apps/vlpd.svg", 0o644),
     ("share/man/man8/vlpd.8.gz", 0o644),
     ("share/doc/vlpd/README.md", 0o644),
     ("share/doc/vlpd/LICENSE", 0o644),
     ("share/doc/vlpd/copyright", 0o644),
     ("share/doc/vlpd/changelog.Debian.gz", 0o644)]
    + [("share/icons/hicolor/%dx%d/apps/vlpd.png" % (s, s), 0o644) for s in ICON_SIZES]
    + [("share/vlpd/ebcdic52." + ext, 0o644) for ext in MAPS])

# Names the lpr and LPRng packages install (lpd, lpd.service, lpd.8.gz): none may be ours.
CLASHING = ("lpd", "lpd.service", "lpd.8.gz", "lpd.desktop", "lpd.conf")

CHECK_OPTIONS = ("--help", "--version", "--headless", "--port", "--config", "--check")
CONFIG_LETTERS = "PRTBLFSWIAHCKDEGJMXUVN"


def build_dir(ctx):
    return os.path.dirname(ctx.lpd)


def packaged(path):
    """Where the package puts a file installed at `path` below the prefix: below /usr, and
    the settings folder etc in /etc."""
    return path if path.startswith("etc/") else "usr/" + path


# The one warning lintian gives an upstream package whose first changelog entry closes
# no Debian bug; anything else it says is new.
LINTIAN_KNOWN = ("initial-upload-closes-no-bugs",)


def build_package(ctx):
    for tool in ("cpack", "dpkg-deb", "lintian", "readelf"):
        if not shutil.which(tool):
            raise Skip("%s is not installed (scripts/install-deps.sh)" % tool)
    out = ctx.path("deb")
    run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir(ctx), "CPackConfig.cmake"),
         "-B", out], timeout=180, check_rc=0, cwd=build_dir(ctx))
    debs = [n for n in os.listdir(out) if n.endswith(".deb")]
    check_equal(debs, ["vlpd_1.0-1_amd64.deb"] if os.uname().machine == "x86_64" else debs,
                "package file")
    return os.path.join(out, debs[0])


def install(ctx, name="prefix", strip=False):
    need_tool(shutil.which("cmake") or "/usr/bin/cmake")
    prefix = ctx.path(name)
    cmd = ["cmake", "--install", build_dir(ctx), "--prefix", prefix]
    if strip:
        cmd.append("--strip")
    run(cmd, timeout=120, check_rc=0)
    for d, _, _ in os.walk(prefix):
        os.chmod(d, 0o755)
    return prefix


def files_below(root):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, root)] = os.stat(p).st_mode & 0o7777
    return out


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG file" % path)
    return struct.unpack(">II", head[16:24])


def check_no_clash(paths):
    for p in paths:
        check(os.path.basename(p) not in CLASHING, "%s clashes with the lpr or LPRng packages" % p)


@case(timeout=120)
def install_into_a_prefix(ctx):
    """The installed files and their modes; the desktop entry, the service, the icons and
    the manual page as installed."""
    prefix = install(ctx)
    got = files_below(prefix)
    check_equal({p: oct(m) for p, m in got.items()}, {p: oct(m) for p, m in INSTALLED.items()},
                "installed files and modes")
    check_no_clash(got)
    for ext in MAPS:
        with open(os.path.join(ctx.source, "res", "ebcdic", "ebcdic52." + ext), "rb") as a, \
                open(os.path.join(prefix, "share", "vlpd", "ebcdic52." + ext), "rb") as b:
            check(a.read() == b.read(), "ebcdic52.%s installed unchanged" % ext)

    entry = open(os.path.join(prefix, "share/applications/vlpd.desktop")).read().splitlines()
    check("Exec=vlpd" in entry and "Icon=vlpd" in entry, "desktop entry names vlpd: %r" % entry)
    if shutil.which("desktop-file-validate"):
        p = run(["desktop-file-validate", os.path.join(prefix, "share/applications/vlpd.desktop")])
        check(p.returncode == 0 and "error:" not in p.out + p.err,
              "desktop-file-validate: %s" % (p.out + p.err))

    unit = open(os.path.join(prefix, "lib/systemd/system/vlpd.service")).read()
    conf = os.path.join(prefix, "etc", "vlpd", "vlpd.conf")
    starts = re.findall(r"^ExecStart=(.*)$", unit, re.M)
    check_equal(starts, ["%s --headless --config %s" % (os.path.join(prefix, "bin", "vlpd"), conf)],
                "ExecStart")
    check(os.access(starts[0].split()[0], os.X_OK), "the service's program is there")
    # Every path of the unit's commands is the installation's (or the system's kill).
    for line in re.findall(r"^Exec\w*=(.*)$", unit, re.M):
        for path in re.findall(r"(?<![\w$])/[^\s;'\"]+", line):
            check(path.startswith(prefix + "/") or path == "/bin/kill",
                  "the unit names %s outside %s: %s" % (path, prefix, line))
    check("ConfigurationDirectory=" not in unit, "ConfigurationDirectory=, which is /etc/vlpd")
    socket_unit = open(os.path.join(prefix, "lib/systemd/system/vlpd.socket")).read()
    check("\nListenStream=515\n" in socket_unit and "\nAccept=no\n" in socket_unit,
          "the socket unit: %s" % socket_unit)
    settings = open(conf).read()
    check("\nspooldir=/var/lib/vlpd/spool\n" in settings and "\nfirst_queue=lp\n" in settings and
          "\noutput_dir=/var/lib/vlpd/output\n" in settings, "the settings: %s" % settings)
    check(";ebcdic_name=%s/share/vlpd/ebcdic52.ger" % prefix in settings and
          "--config %s" % conf in settings, "the settings' paths: %s" % settings)

    for s in ICON_SIZES:
        check_equal(png_size(os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/vlpd.png"
                                          % (s, s))), (s, s), "icon size")

    page = gzip.decompress(open(os.path.join(prefix, "share/man/man8/vlpd.8.gz"), "rb").read())
    with open(os.path.join(ctx.tmp, "vlpd.8"), "wb") as f:
        f.write(page)
    if shutil.which("man"):
        p = run(["man", "--warnings", "-l", os.path.join(ctx.tmp, "vlpd.8")],
                env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0", LC_ALL="C.UTF-8"))
        check_equal(p.returncode, 0, "man -l exit status (%s)" % p.err)
        check_equal(p.err, "", "groff warnings on the manual page")
    text = page.decode()
    for section in ("NAME", "SYNOPSIS", "OPTIONS", "QUEUE COMMAND", "SETTINGS",
                    "QUEUE CONFIGURATION", "SIGNALS", "EXIT STATUS", "FILES", "EXAMPLES"):
        check(".SH " + section in text, "manual page section %s" % section)
    files = text.split(".SH FILES", 1)[1].split(".SH ", 1)[0]
    for path in ("/etc/vlpd/vlpd.conf", "/var/lib/vlpd/spool", "/var/lib/vlpd/output",
                 "/usr/lib/systemd/system/vlpd.service", "/usr/lib/systemd/system/vlpd.socket"):
        check(path.replace("-", r"\-") in files, "FILES names %s" % path)
    check("0600" in files and "0644" in files, "FILES gives the output's file modes")
    check("journalctl \\-u vlpd" in text, "the manual page names journalctl -u vlpd")
    for option in CHECK_OPTIONS:
        check(option.replace("-", r"\-") in text, "manual page names %s" % option)
    config = text.split(".SH QUEUE CONFIGURATION", 1)[1].split(".SH ", 1)[0]
    for letter in CONFIG_LETTERS:
        check(re.search(r"^\.BR? (.*\s)?%s(\s|$)" % letter, config, re.M),
              "manual page explains config letter %s" % letter)
    p = run([os.path.join(prefix, "bin", "vlpd"), "queue", "--help"], timeout=20, check_rc=0)
    check(p.out.startswith("Usage: vlpd queue"), "installed program's queue help: %r" % p.out)


@case(timeout=90)
def installed_server_finds_its_mapping_file(ctx):
    """Started from a folder without ebcdic52.map and no ebcdic_name setting, the installed
    server reads share/vlpd/ebcdic52.map: an SCS job on a raw queue of the built-in
    printer comes out as ASCII text (without a mapping every character is a blank)."""
    prefix = install(ctx)
    ctx.lpd = os.path.join(prefix, "bin", "vlpd")
    folder = ctx.path("out")
    srv = Server(ctx, ctx.port(), queues=("as400",), settings={"output_dir": folder})
    srv.settings.pop("ebcdic_name", None)
    write_config(srv, "as400", P=BUILTIN_PRINTER, R=1, X=1)
    check(not os.path.exists(os.path.join(srv.root, "ebcdic52.map")), "no map in the cwd")
    srv.start()
    hello = "HELLO WORLD".encode("cp037") + b"\x15"  # SCS new line
    c = RawClient(srv.port)
    check_equal(c.command(b"\x02as400\n"), b"\x00", "receive-job ack")
    cf = control_file("host", "joe", 7, ["dfA007host"], name="hello.scs")
    check_equal(c.send_file(3, "dfA007host", hello), (b"\x00", b"\x00"), "data file acks")
    check_equal(c.send_file(2, "cfA007host", cf), (b"\x00", b"\x00"), "control file acks")
    c.close()

    def printed():
        names = [n for n in os.listdir(folder) if n.endswith(".prn")] if os.path.isdir(folder) else []
        return names and open(os.path.join(folder, names[0]), "rb").read()
    out = wait_for(printed, 20, "the raw document in %s" % folder)
    check(b"HELLO WORLD" in out, "the EBCDIC text converted by the packaged map: %r" % out)
    check("32800" not in srv.stderr(), "no warning about the mapping file: %s" % srv.stderr())
    srv.stop()


@case(timeout=240)
def debian_package(ctx):
    """cpack -G DEB: the package's fields and files, a stripped program, no file of an
    installed package (CUPS) or of lpr/LPRng, and no lintian error."""
    deb = build_package(ctx)

    fields = {}
    for key in ("Package", "Version", "Section", "Maintainer", "Depends", "Recommends"):
        fields[key] = run(["dpkg-deb", "-f", deb, key], check_rc=0).out.strip()
    check_equal(fields["Package"], "vlpd", "Package")
    check_equal(fields["Version"], "1.0-1", "Version")
    depends = [d.split()[0] for d in fields["Depends"].split(", ")]
    for lib in ("libc6", "libcups2", "libqt6core6", "libqt6widgets6", "libstdc++6"):
        check(lib in depends, "Depends from dpkg-shlibdeps names %s: %r" % (lib, depends))
    check("libcap2-bin" in depends, "Depends names setcap's package: %r" % depends)
    check("xdg-utils" in fields["Recommends"].split(", "), "Recommends: %r" % fields["Recommends"])
    control = run(["dpkg-deb", "--ctrl-tarfile", deb], check_rc=0).stdout
    members = run(["tar", "tvf", "-"], input=control, check_rc=0).out
    for script in ("postinst", "prerm", "postrm"):
        check(re.search(r"^-rwxr-xr-x .* \./%s$" % script, members, re.M),
              "maintainer script %s: %s" % (script, members))
    check_equal(run(["dpkg-deb", "-I", deb, "conffiles"], check_rc=0).out, "/etc/vlpd/vlpd.conf\n",
                "conffiles")

    listing = run(["dpkg-deb", "-c", deb], check_rc=0).out.splitlines()
    entries = {}
    for line in listing:
        parts = line.split(None, 5)
        mode, owner, path = parts[0], parts[1], parts[5]
        check_equal(owner, "root/root", "owner of %s" % path)
        path = path[2:] if path.startswith("./") else path
        if mode.startswith("d"):
            check_equal(mode, "drwxr-xr-x", "mode of the folder %s" % path)
        else:
            entries[path] = mode
    want = {packaged(p): ("-rwxr-xr-x" if m == 0o755 else "-rw-r--r--")
            for p, m in INSTALLED.items()}
    check_equal(entries, want, "files of the package")
    check_no_clash(entries)

    # No file of the package belongs to an installed package (CUPS is on this machine).
    for path in entries:
        p = run(["dpkg", "-S", "/" + path])
        check(p.returncode != 0 or p.out.startswith("vlpd:"),
              "/%s belongs to %s" % (path, p.out.strip()))

    tree = ctx.path("tree")
    run(["dpkg-deb", "-x", deb, tree], check_rc=0)
    sections = run(["readelf", "-S", "-W", os.path.join(tree, "usr/bin/vlpd")], check_rc=0).out
    for section in (".symtab", ".debug_info", ".comment"):
        check(section not in sections, "the packaged program still has %s" % section)
    changelog = gzip.decompress(open(os.path.join(tree, "usr/share/doc/vlpd/changelog.Debian.gz"),
                                     "rb").read()).decode()
    check(changelog.startswith("vlpd (%s) " % fields["Version"]),
          "changelog's first entry is the package's version: %r" % changelog[:40])
    copyright = open(os.path.join(tree, "usr/share/doc/vlpd/copyright")).read()
    check(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                               "copyright-format/1.0/"), "machine-readable copyright file")

    p = run(["lintian", "--no-cfg", "--fail-on", "error", deb], timeout=180)
    tags = [l for l in p.out.splitlines() if l.startswith(("E:", "W:"))
            and l.split()[2] not in LINTIAN_KNOWN]
    check_equal((p.returncode, tags), (0, []), "lintian errors and warnings (all output: %s %s)"
                % (p.out, p.err))


# Package tests of other build folders on this machine may run at the same time: one
# installation of the package at a time.
PACKAGE_LOCK = "/tmp/vlpd-package-test.lock"
UNIT = "/usr/lib/systemd/system/vlpd.service"
SETTINGS = "/etc/vlpd/vlpd.conf"


def package_state():
    p = run(["dpkg-query", "-W", "-f", "${db:Status-Status}", "vlpd"])
    return p.out.strip() if p.returncode == 0 else ""


def purge_package():
    if package_state() not in ("", "not-installed"):
        run(["dpkg", "-P", "vlpd"], timeout=120)
    for d in ("/var/lib/vlpd", "/var/lib/private/vlpd", "/run/vlpd"):
        if os.path.islink(d):
            os.unlink(d)
        else:
            shutil.rmtree(d, ignore_errors=True)


def unit_values(path):
    """Key -> list of values of a unit file's lines."""
    values = {}
    for line in open(path).read().splitlines():
        if "=" in line and not line.startswith(("#", ";", "[")):
            key, value = line.split("=", 1)
            values.setdefault(key, []).append(value)
    return values


def vlpd_processes():
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid) == "/usr/bin/vlpd":
                found.append(int(pid))
        except OSError:
            pass
    return found


def run_as_the_unit_says(ctx, journal):
    """Starts the installed service's ExecStart as systemd would: the state and runtime
    folders made for the service's user (nobody standing in for the dynamic one), the
    unit's working folder, environment and umask, and the right to bind port 515 (here
    the program's file capability, which the package set)."""
    unit = unit_values(UNIT)
    user = pwd.getpwnam("nobody")
    state = "/var/lib/" + unit["StateDirectory"][0]
    runtime = "/run/" + unit["RuntimeDirectory"][0]
    os.makedirs(state, mode=0o755)
    os.chown(state, user.pw_uid, user.pw_gid)
    os.makedirs(runtime, exist_ok=True)
    os.chmod(runtime, int(unit["RuntimeDirectoryMode"][0], 8))
    os.chown(runtime, user.pw_uid, user.pw_gid)
    env = {"PATH": "/usr/bin:/bin", "CUPS_SERVER": ctx.path("no-cupsd.sock"),
           # A program with file capabilities is not dumpable: LeakSanitizer cannot work.
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    for assignments in unit["Environment"]:
        env.update(a.split("=", 1) for a in assignments.split())
    umask = int(unit["UMask"][0], 8)
    out = open(journal, "ab")
    proc = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
                            + unit["ExecStart"][0].split(), cwd=unit["WorkingDirectory"][0],
                            env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                            preexec_fn=lambda: os.umask(umask))
    ctx.cleanups.append(lambda: proc.poll() is None and (proc.kill(), proc.wait(10)))
    for _ in deadline_loop(20, "the service to listen on port 515"):
        if proc.poll() is not None:
            raise Failure("the service exited with %d:\n%s" % (proc.returncode,
                                                               open(journal).read()))
        if LPD_PORT in listening_ports():
            return proc


@case(timeout=300, netns=True)
def package_installs_a_service_that_prints(ctx):
    """dpkg -i of the package on this machine: the maintainer scripts run (the port's
    capability set on the program, vlpd.service enabled, vlpd.socket known but not
    enabled, nothing started or failing where systemd is not PID 1); --check passes on
    the untouched installation; the service, run as its unit says, makes the queue lp at
    its first start, prints a job from rlpr on the built-in printer into
    /var/lib/vlpd/output, writes nothing into its settings, and tells the journal of it
    all; dpkg -r keeps the settings and the spool, dpkg -P takes away the rest."""
    for tool in ("dpkg", "dpkg-query", "deb-systemd-helper", "setpriv", "rlpr",
                 "/usr/sbin/getcap"):
        if not shutil.which(tool):
            raise Skip("%s is not installed" % tool)
    lock = open(PACKAGE_LOCK, "w")
    ctx.cleanups.append(lock.close)
    for _ in deadline_loop(150, "the other package test on this machine"):
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            pass
    if package_state() not in ("", "not-installed"):
        raise Skip("vlpd is installed on this machine (%s): the test would replace it"
                   % package_state())
    deb = build_package(ctx)
    ctx.cleanups.append(purge_package)
    purge_package()  # what a run killed half-way may have left

    p = run(["dpkg", "-i", deb], timeout=180)
    check_equal(p.returncode, 0, "dpkg -i (%s %s)" % (p.out, p.err))
    check_equal(package_state(), "installed", "the package's state")
    if "vlpd: setcap failed" in p.err:
        raise Skip("this file system keeps no file capabilities: %s" % p.err)
    # deb-systemd-helper tells of the link it makes, as at every Debian daemon's install.
    check(not [l for l in p.err.splitlines() if "vlpd" in l and not l.startswith("Created symlink")],
          "dpkg -i said: %s" % p.err)
    caps = run(["/usr/sbin/getcap", "/usr/bin/vlpd"], check_rc=0).out
    check("cap_net_bind_service=ep" in caps, "the program's capability: %r" % caps)
    if os.path.isdir("/run/systemd/system"):
        check_equal(run(["systemctl", "is-enabled", "vlpd.service"]).out.strip(), "enabled",
                    "the service")
        check_equal(run(["systemctl", "is-enabled", "vlpd.socket"]).out.strip(), "disabled",
                    "the socket unit")
        check_equal(run(["systemctl", "is-active", "vlpd.service"]).out.strip(), "active",
                    "the service after the installation")
        run(["systemctl", "stop", "vlpd.service"], timeout=60, check_rc=0)
        purge_state = True
    else:
        link = "/etc/systemd/system/multi-user.target.wants/vlpd.service"
        check(os.path.islink(link) and os.path.realpath(link) == os.path.realpath(UNIT),
              "the service is enabled: %s" % link)
        check(not os.path.lexists("/etc/systemd/system/sockets.target.wants/vlpd.socket"),
              "the socket unit is enabled")
        check_equal(vlpd_processes(), [], "servers started without systemd")
        check(not os.path.exists("/var/lib/vlpd"), "the state folder made by the installation")
        purge_state = False
    if purge_state:
        shutil.rmtree("/var/lib/vlpd", ignore_errors=True)
        shutil.rmtree("/var/lib/private/vlpd", ignore_errors=True)
        if os.path.islink("/var/lib/vlpd"):
            os.unlink("/var/lib/vlpd")

    env = dict(os.environ, CUPS_SERVER=ctx.path("no-cupsd.sock"))
    p = run(["/usr/bin/vlpd", "--check", "--config", SETTINGS], timeout=30, env=env, cwd="/")
    check_equal((p.returncode, p.out.splitlines()[-1:]), (0, ["No problems found."]),
                "--check on the untouched installation:\n%s" % p.out)
    settings_before = open(SETTINGS, "rb").read()

    journal = ctx.path("journal.txt")
    proc = run_as_the_unit_says(ctx, journal)
    body = b"The first job of the packaged service.\n"
    path = ctx.write("first.txt", body)
    p = run(["rlpr", "-H", "127.0.0.1", "-P", "lp", path], timeout=30, cwd=ctx.tmp)
    check_equal(p.returncode, 0, "rlpr (%s)" % p.err)
    output = "/var/lib/vlpd/output"
    pdfs = wait_for(lambda: os.path.isdir(output) and
                    [n for n in os.listdir(output) if n.endswith(".pdf")], 30,
                    "the job's PDF in %s:\n%s" % (output, open(journal).read()))
    st = os.stat(os.path.join(output, pdfs[0]))
    check_equal((oct(st.st_mode & 0o7777), st.st_uid), (oct(0o600), pwd.getpwnam("nobody").pw_uid),
                "the document's mode and owner under UMask=0077")
    if shutil.which("pdftotext"):
        text = run(["pdftotext", os.path.join(output, pdfs[0]), "-"], check_rc=0).out
        check("The first job of the packaged service." in text, "the PDF's text: %r" % text)
    proc.send_signal(signal.SIGHUP)
    wait_for(lambda: "Settings read again from %s: nothing changed" % SETTINGS
             in open(journal).read(), 10, "the reload:\n%s" % open(journal).read())
    proc.send_signal(signal.SIGTERM)
    check_equal(proc.wait(20), 0, "exit status after SIGTERM:\n%s" % open(journal).read())
    check_equal(open(SETTINGS, "rb").read(), settings_before, "the settings after the run")
    check_equal(os.listdir("/etc/vlpd"), ["vlpd.conf"], "files the service made in /etc/vlpd")

    lines = open(journal).read().splitlines()
    for line in ("queue lp made with the new spool directory /var/lib/vlpd/spool: it prints on "
                 "%s (documents go to %s)" % (BUILTIN_PRINTER, output),
                 "listening on [::]:515 (IPv4 and IPv6)",
                 "stopped by SIGTERM; no longer listening on [::]:515 (IPv4 and IPv6)"):
        check(line in lines, "the journal lacks %r:\n%s" % (line, "\n".join(lines)))
    check(any(re.match(r"job \d+ of queue lp from host .* received: %d bytes$" % len(body), l)
              for l in lines), "no line for the job received:\n%s" % "\n".join(lines))
    check(any(re.match(r"job \d+ of queue lp .* printed on %s: 1 page" % BUILTIN_PRINTER, l)
              for l in lines), "no line for the job printed:\n%s" % "\n".join(lines))
    check(not [l for l in lines if l.startswith(("QStandardPaths", "QSettings", "32"))],
          "warnings or messages:\n%s" % "\n".join(lines))
    p = run(["/usr/bin/vlpd", "--check", "--config", SETTINGS], timeout=30, env=env, cwd="/")
    check(p.returncode == 0 and 'queue lp: ready, printer "%s"' % BUILTIN_PRINTER in p.out,
          "--check after the first start:\n%s" % p.out)

    p = run(["dpkg", "-r", "vlpd"], timeout=120)
    check_equal(p.returncode, 0, "dpkg -r (%s %s)" % (p.out, p.err))
    check_equal(package_state(), "config-files", "the state after dpkg -r")
    for gone in ("/usr/bin/vlpd", UNIT, "/usr/lib/systemd/system/vlpd.socket"):
        check(not os.path.exists(gone), "%s is still there after dpkg -r" % gone)
    check(os.path.exists(SETTINGS) and os.path.isdir("/var/lib/vlpd/spool/lp"),
          "dpkg -r keeps the settings and the spool")
    p = run(["dpkg", "-P", "vlpd"], timeout=120)
    check_equal(p.returncode, 0, "dpkg -P (%s %s)" % (p.out, p.err))
    check_equal(package_state(), "", "the state after dpkg -P")
    for gone in ("/etc/vlpd", "/var/lib/vlpd", "/etc/systemd/system/vlpd.service",
                 "/etc/systemd/system/vlpd.socket",
                 "/etc/systemd/system/multi-user.target.wants/vlpd.service",
                 "/var/lib/systemd/deb-systemd-helper-enabled/vlpd.service.dsh-also"):
        check(not os.path.lexists(gone), "%s is still there after dpkg -P" % gone)


@case(timeout=120, netns=True)
def setcap_lets_a_user_listen_on_515(ctx):
    """The README's `setcap cap_net_bind_service+ep` on the installed program: run as
    nobody, the server listens on port 515 and answers rlpq."""
    need_tool("/usr/sbin/setcap")
    need_tool("/usr/bin/setpriv")
    prefix = install(ctx, strip=True)
    program = os.path.join(prefix, "bin", "vlpd")
    p = run(["/usr/sbin/setcap", "cap_net_bind_service+ep", program])
    if p.returncode != 0:
        raise Skip("this file system keeps no file capabilities: %s" % p.err.strip())
    caps = run(["/usr/sbin/getcap", program], check_rc=0).out
    check("cap_net_bind_service" in caps and "ep" in caps.split()[-1],
          "getcap shows the right: %r" % caps)
    ctx.lpd = program
    # A program with file capabilities is not dumpable: LeakSanitizer (sanitizer build)
    # cannot stop its threads there, so it is left out of this run.
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    srv = Server(ctx, LPD_PORT)
    srv.run_as("nobody")
    srv.start()
    owner = open("/proc/%d/status" % srv.proc.pid).read()
    check(re.search(r"^Uid:\s+65534\b", owner, re.M), "the server runs as nobody")
    out = rlpq(user="nobody")
    check(out.startswith(HELD_NO_CONFIG + "Owner\tJob\tFiles\t\n"), "rlpq on port 515: %r" % out)
    srv.stop()


if __name__ == "__main__":
    run_cases()
