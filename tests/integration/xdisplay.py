"""A private X server (Xvfb) for the cases that run the program with its window, and the
server started on it.  The cases drive the window with xdotool; there is no window
manager, so each case gives its windows the focus itself."""
import os
import subprocess
import time

from lpdharness import LPD_PORT, Server, Skip, check

XVFB = "/usr/bin/Xvfb"
XDOTOOL = "/usr/bin/xdotool"


class XvfbDisplay:
    """A private Xvfb; the display number is the one Xvfb picked itself."""

    def __init__(self, ctx, screen="1280x1024x24"):
        if not os.access(XVFB, os.X_OK):
            raise Skip("Xvfb is not installed")
        check(os.access(XDOTOOL, os.X_OK), "xdotool is missing (scripts/install-deps.sh)")
        r, w = os.pipe()
        self.proc = subprocess.Popen([XVFB, "-displayfd", str(w), "-screen", "0", screen,
                                      "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        ctx.cleanups.append(self.stop)
        number = b""
        end = time.monotonic() + 15
        os.set_blocking(r, False)
        while not number.endswith(b"\n") and time.monotonic() < end:
            if self.proc.poll() is not None:
                os.close(r)
                raise Skip("Xvfb could not start (exit %d)" % self.proc.returncode)
            try:
                number += os.read(r, 16)
            except BlockingIOError:
                time.sleep(0.05)
        os.close(r)
        if not number.strip():
            raise Skip("Xvfb did not report a display within 15 s")
        self.name = ":" + number.decode().strip()
        self.ctx = ctx

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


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
