#!/usr/bin/env python3
"""The installation and the Debian package.

`cmake --install` of the build into a temporary prefix puts exactly the files of the
table below in place, under the installed names (vlpd, never lpd); the installed server
finds its packaged EBCDIC mapping file from any working folder; `cpack -G DEB` makes
the package vlpd with those files below /usr, its program stripped, its dependencies
from dpkg-shlibdeps, and lintian reports no error; and `setcap
cap_net_bind_service+ep`, as the README says, lets a normal user's server listen on
port 515 where the file system keeps file capabilities.
"""
import gzip
import os
import re
import shutil
import subprocess
import struct

from lpdharness import (BUILTIN_PRINTER, HELD_NO_CONFIG, LPD_PORT, RawClient, Server, Skip, case,
                        check, check_equal, control_file, need_tool, rlpq, run, run_cases,
                        wait_for, write_config)

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
MAPS = ("map", "ita", "ger", "spa", "fr", "uk", "fin", "dk", "ice", "rus")

# Every file the installation makes, relative to the prefix, with its mode.
INSTALLED = dict(
    [("bin/vlpd", 0o755),
     ("lib/systemd/system/vlpd.service", 0o644),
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
    starts = re.findall(r"^ExecStart=(\S+)", unit, re.M)
    check_equal(starts, [os.path.join(prefix, "bin", "vlpd")], "ExecStart program")
    check(os.access(starts[0], os.X_OK), "the service's program is there")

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
                    "QUEUE CONFIGURATION", "SIGNALS", "EXIT STATUS", "FILES"):
        check(".SH " + section in text, "manual page section %s" % section)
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
    for tool in ("cpack", "dpkg-deb", "lintian", "readelf"):
        if not shutil.which(tool):
            raise Skip("%s is not installed (scripts/install-deps.sh)" % tool)
    out = ctx.path("deb")
    run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir(ctx), "CPackConfig.cmake"),
         "-B", out], timeout=180, check_rc=0, cwd=build_dir(ctx))
    debs = [n for n in os.listdir(out) if n.endswith(".deb")]
    check_equal(debs, ["vlpd_1.0-1_amd64.deb"] if os.uname().machine == "x86_64" else debs,
                "package file")
    deb = os.path.join(out, debs[0])

    fields = {}
    for key in ("Package", "Version", "Section", "Maintainer", "Depends"):
        fields[key] = run(["dpkg-deb", "-f", deb, key], check_rc=0).out.strip()
    check_equal(fields["Package"], "vlpd", "Package")
    check_equal(fields["Version"], "1.0-1", "Version")
    depends = [d.split()[0] for d in fields["Depends"].split(", ")]
    for lib in ("libc6", "libcups2", "libqt6core6", "libqt6widgets6", "libstdc++6"):
        check(lib in depends, "Depends from dpkg-shlibdeps names %s: %r" % (lib, depends))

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
    want = {"usr/" + p: ("-rwxr-xr-x" if m == 0o755 else "-rw-r--r--")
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
    errors = [l for l in p.out.splitlines() if l.startswith("E:")]
    check_equal((p.returncode, errors), (0, []), "lintian errors (all output: %s %s)"
                % (p.out, p.err))


@case(timeout=240)
def package_gives_the_program_its_port(ctx):
    """The package's postinst, at configure, gives /usr/bin/vlpd the one right to bind
    ports below 1024 (run here on the unpacked files, through DPKG_ROOT); without setcap it
    says what is missing and still succeeds. The package recommends xdg-utils and
    libcap2-bin."""
    for tool in ("cpack", "dpkg-deb", "/usr/sbin/setcap", "/usr/sbin/getcap"):
        if not shutil.which(tool):
            raise Skip("%s is not installed (scripts/install-deps.sh)" % tool)
    out = ctx.path("deb")
    run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir(ctx), "CPackConfig.cmake"),
         "-B", out], timeout=180, check_rc=0, cwd=build_dir(ctx))
    deb = os.path.join(out, [n for n in os.listdir(out) if n.endswith(".deb")][0])
    recommends = run(["dpkg-deb", "-f", deb, "Recommends"], check_rc=0).out.strip().split(", ")
    for name in ("xdg-utils", "libcap2-bin"):
        check(name in recommends, "Recommends names %s: %r" % (name, recommends))
    control = ctx.path("control")
    run(["dpkg-deb", "-e", deb, control], check_rc=0)
    postinst = os.path.join(control, "postinst")
    check_equal(os.stat(postinst).st_mode & 0o777, 0o755, "mode of postinst")

    for with_setcap in (False, True):
        tree = ctx.path("tree-%d" % with_setcap)
        run(["dpkg-deb", "-x", deb, tree], check_rc=0)
        program = os.path.join(tree, "usr/bin/vlpd")
        env = dict(os.environ, DPKG_ROOT=tree)
        if not with_setcap:
            env["PATH"] = "/nonexistent"
        p = subprocess.run(["/bin/sh", postinst, "configure"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        err = p.stderr.decode()
        check_equal(p.returncode, 0, "postinst configure (setcap %s): %s" % (with_setcap, err))
        caps = run(["/usr/sbin/getcap", program], check_rc=0).out
        if not with_setcap:
            check("libcap2-bin" in err and "cap_net_bind_service+ep /usr/bin/vlpd" in err,
                  "without setcap postinst says what is missing: %r" % err)
            check_equal(caps.strip(), "", "capabilities without setcap")
            continue
        if "setcap failed" in err:
            raise Skip("this file system keeps no file capabilities: %s" % err)
        check("cap_net_bind_service" in caps and caps.split()[-1].endswith("=ep"),
              "getcap after postinst: %r" % caps)
    # Other arguments (abort-upgrade...) change nothing.
    tree = ctx.path("tree-other")
    run(["dpkg-deb", "-x", deb, tree], check_rc=0)
    p = run(["/bin/sh", postinst, "abort-upgrade"], env=dict(os.environ, DPKG_ROOT=tree))
    check_equal(p.returncode, 0, "postinst abort-upgrade")
    check_equal(run(["/usr/sbin/getcap", os.path.join(tree, "usr/bin/vlpd")]).out.strip(), "",
                "no capability set outside configure")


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
