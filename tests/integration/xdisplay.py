"""A private X server (Xvfb) for the cases that run the program with its window, and the
server started on it.  The cases drive the window with xdotool; there is no window
manager, so each case gives its windows the focus itself."""
import os
import subprocess
import time

from lpdharness import LPD_PORT, Server, Skip, check

XVFB = "/usr/bin/Xvfb"
XDOTOOL = "/usr/bin/xdotool"


# Display numbers are claimed here, one file per number holding the claimant's pid, so
# that cases running at the same time never share one. Xvfb's own lock file does not
# keep them apart: in private network namespaces every Xvfb can bind the abstract
# socket of display 0, and they then take each other's /tmp/.X11-unix/X0 and lock.
CLAIMS = "/tmp/lpd-test-displays"
FIRST_DISPLAY = 100
DISPLAYS = 800


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def claim_display():
    """A display number no other case holds and no X server uses; its claim file."""
    os.makedirs(CLAIMS, mode=0o1777, exist_ok=True)
    first = FIRST_DISPLAY + os.getpid() % DISPLAYS
    for i in range(DISPLAYS):
        n = FIRST_DISPLAY + (first - FIRST_DISPLAY + i) % DISPLAYS
        if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
            continue
        path = os.path.join(CLAIMS, str(n))
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            try:
                with open(path) as f:
                    holder = int(f.read().strip() or "0")
            except (OSError, ValueError):
                continue
            if holder and pid_alive(holder):
                continue
            # The claimant has ended without giving the number back.
            try:
                os.unlink(path)
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            except OSError:
                continue
        os.write(fd, b"%d\n" % os.getpid())
        os.close(fd)
        return n, path
    raise Skip("no free X display number")


class XvfbDisplay:
    """A private Xvfb on a display number of its own."""

    def __init__(self, ctx, screen="1280x1024x24"):
        if not os.access(XVFB, os.X_OK):
            raise Skip("Xvfb is not installed")
        check(os.access(XDOTOOL, os.X_OK), "xdotool is missing (scripts/install-deps.sh)")
        self.proc = None
        self.claim = None
        ctx.cleanups.append(self.stop)
        for _ in range(5):
            n, self.claim = claim_display()
            if self.start(n, screen):
                break
            self.release()
        else:
            raise Skip("Xvfb could not start (exit %s)" % self.proc.returncode)
        self.name = ":%d" % n
        self.ctx = ctx

    def start(self, n, screen):
        """Starts Xvfb on display n; True once it reports that it is ready."""
        r, w = os.pipe()
        self.proc = subprocess.Popen([XVFB, ":%d" % n, "-displayfd", str(w), "-screen", "0",
                                      screen, "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        end = time.monotonic() + 15
        os.set_blocking(r, False)
        try:
            while not number.endswith(b"\n") and time.monotonic() < end:
                if self.proc.poll() is not None:
                    return False
                try:
                    chunk = os.read(r, 16)
                except BlockingIOError:
                    time.sleep(0.05)
                    continue
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(r)
        if number.strip() != str(n).encode():
            self.stop_server()
            return False
        return True

    def release(self):
        if self.claim:
            try:
                os.unlink(self.claim)
            except OSError:
                pass
            self.claim = None

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def stop_server(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)

    def stop(self):
        self.stop_server()
        self.release()


class WindowServer(Server):
    """`lpd` with its window on the private display (no --headless)."""

    def __init__(self, ctx, display, port=LPD_PORT, **kw):
        self.display = display
        super().__init__(ctx, port, **kw)

    def launch(self):
        self.write_settings()
        env = self.display.env()
        env.update({
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "HOME": self.root,
            "XDG_RUNTIME_DIR": self.runtime_dir(),
            "QT_QPA_PLATFORM": "xcb",
        })
        env.pop("WAYLAND_DISPLAY", None)
        if "ASAN_OPTIONS" in env:
            # The X platform's keyboard maps (libxkbcommon-x11) strndup() key names that are
            # not zero-terminated, within their length; the strict check reads on to a zero.
            env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        self.err = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen(self.prefix + [self.ctx.lpd], cwd=self.root, env=env,
                                     stdin=subprocess.DEVNULL, stdout=self.err, stderr=self.err)
        return self

    def conf(self):
        """The settings file as the program wrote it: {key: value}."""
        with open(os.path.join(self.config_home, "Quellant", "lpd.conf")) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
