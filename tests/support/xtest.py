"""What the window and thread tests share: an Xvfb server on a free display number (with the
openbox window manager for the Linux build), the X helpers that find, measure, photograph and
type into windows, one zekora process in its own directory, and the loop that runs the cases.

The scripts that import this one add its directory to sys.path relative to their own location,
since ctest runs them from build directories."""

import os
import re
import resource
import shutil
import subprocess
import time
import traceback

SKIP = 77
# What Display and png_pixels need installed.
HELPERS = ["Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "convert"]
# The main window's outer rectangle at start-up.
OUTER_X, OUTER_Y, OUTER_W, OUTER_H = 64, 32, 256, 192


class Failure(Exception):
    pass


class WindowGone(Failure):
    """A window went away between finding it and looking at it: a state to wait past."""


# What the X helpers print when the window they were given no longer exists.
GONE = ("BadWindow", "BadDrawable", "No such window", "no window with specified ID")


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what, timeout=30.0, interval=0.05):
    """The first true value of predicate(), which is asked again until it has one; a window
    that went away while it was looked at counts as not yet. The time-out is a safety net."""
    deadline = time.monotonic() + timeout
    gone = None
    while True:
        try:
            value = predicate()
        except WindowGone as e:
            value, gone = None, e
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what + (" (%s)" % gone if gone else ""))
        time.sleep(interval)


# Pixels


def parse_ppm(data):
    """A binary PPM (P6, maxval 255) as (width, height, RGB bytes)."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    check(fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + 3 * width * height]


def png_pixels(path):
    out = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "ppm:-"],
                         capture_output=True, timeout=30)
    check(out.returncode == 0, "convert %s failed" % path)
    return parse_ppm(out.stdout)


def scaled(picture, factor):
    """(width, height, RGB bytes) enlarged `factor` times each way, nearest neighbour."""
    width, height, rgb = picture
    rows = []
    for y in range(height):
        row = b"".join(rgb[3 * (y * width + x):3 * (y * width + x) + 3] * factor
                       for x in range(width))
        rows.append(row * factor)
    return width * factor, height * factor, b"".join(rows)


def pixel(picture, x, y):
    """The (red, green, blue) of one pixel of (width, height, RGB bytes)."""
    width, _, rgb = picture
    return tuple(rgb[3 * (y * width + x):3 * (y * width + x) + 3])


def shows_colour(picture, colour, left, top, right, bottom):
    """Whether any pixel of the area from (left, top) up to (right, bottom) has `colour`."""
    return any(pixel(picture, x, y) == colour
               for y in range(top, bottom) for x in range(left, right))


def difference(actual, expected):
    """None when equal, else a description of the first difference."""
    aw, ah, a = actual
    ew, eh, e = expected
    if (aw, ah) != (ew, eh):
        return "size %dx%d, expected %dx%d" % (aw, ah, ew, eh)
    if a == e:
        return None
    bad = [i // 3 for i in range(0, len(a), 3) if a[i:i + 3] != e[i:i + 3]]
    x, y = bad[0] % aw, bad[0] // aw
    return "%d pixels differ; first at (%d, %d): %s, expected %s" % (
        len(bad), x, y, a[3 * bad[0]:3 * bad[0] + 3].hex(), e[3 * bad[0]:3 * bad[0] + 3].hex())


# X servers


class XServer:
    """An Xvfb server on a free display number. `env` (DISPLAY and `extra_env` over this
    process's environment) reaches it; the processes in `helpers` end before it."""

    # How key() gives a window the keyboard.
    focus_command = "windowactivate"

    def __init__(self, screen="1280x1024x24", **extra_env):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
             "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, **extra_env)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.helpers = []

    def run(self, argv, check_status=False):
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=30)
        if check_status and r.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r

    def query(self, wid, argv):
        """Runs an X helper on the window wid; WindowGone when the window no longer exists."""
        r = self.run(argv)
        if r.returncode != 0:
            if any(g in r.stderr for g in GONE):
                raise WindowGone("window 0x%x went away" % wid)
            raise Failure("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r

    def exists(self, wid):
        r = self.run(["xwininfo", "-id", str(wid)])
        return r.returncode == 0 or not any(g in r.stderr for g in GONE)

    def close(self):
        for p in self.helpers + [self.server]:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()

    def geometry(self, wid):
        """(x, y, width, height) of the X window in screen coordinates."""
        info = {}
        for line in self.query(wid, ["xwininfo", "-id", str(wid)]).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def screenshot(self, wid, *options):
        """The window as (width, height, RGB bytes); `options` go to import before the output
        format."""
        # import waits for a click on the screen when the window is not there.
        if not self.exists(wid):
            raise WindowGone("window 0x%x went away" % wid)
        try:
            shot = subprocess.run(["import", "-window", str(wid)] + list(options) +
                                  ["-depth", "8", "ppm:-"],
                                  env=self.env, capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            shot = None
        if shot is None or shot.returncode != 0:
            if not self.exists(wid):
                raise WindowGone("window 0x%x went away" % wid)
            check(shot is not None, "import did not end")
            check(False, "import failed: " + shot.stderr.decode().strip())
        return parse_ppm(shot.stdout)

    def key(self, wid, key):
        """Gives wid the keyboard and presses key; WindowGone, and no key pressed, when the
        window went away."""
        r = self.run(["xdotool", self.focus_command, "--sync", str(wid)])
        if r.returncode != 0 and any(g in r.stderr for g in GONE):
            raise WindowGone("window 0x%x went away" % wid)
        self.run(["xdotool", "key", "--clearmodifiers", key], True)

    def press_until(self, wid, key, done, what):
        """Presses key in the window wid until done() holds: a dialog may take keys only some
        time after it shows. No key goes elsewhere once the window is gone."""
        deadline = time.monotonic() + 60
        while True:
            try:
                self.key(wid, key)
            except WindowGone:
                pass
            try:
                return wait_for(done, what, timeout=3, interval=0.1)
            except Failure:
                if time.monotonic() > deadline:
                    raise


class Display(XServer):
    """An Xvfb server on a free display number, with openbox running on it."""

    def __init__(self, screen="1280x1024x24"):
        super().__init__(screen)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.helpers.append(self.wm)
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                 self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout,
                 "the window manager")

    # Windows

    def windows(self, name=None, pid=None, klass=None):
        """Viewable windows by exact name, class or process id (xdotool's name search misses
        SDL's windows, so this reads the window tree)."""
        found = []
        def whole_tree():  # reading fails when a window goes away meanwhile: read it again
            r = self.run(["xwininfo", "-root", "-tree"])
            return r if r.returncode == 0 else None
        tree = wait_for(whole_tree, "a whole window tree", timeout=60)
        for line in tree.stdout.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((?:"([^"]*)" "([^"]*)")?\)',
                         line)
            if not m:
                continue
            wid, title, instance, cls = int(m.group(1), 16), m.group(2), m.group(3), m.group(4)
            if name is not None and title != name:
                continue
            if klass is not None and klass not in (instance, cls):
                continue
            if name is None and klass is None and title is None:
                continue
            if pid is not None and self.pid(wid) != pid:
                continue
            if "IsViewable" not in self.run(["xwininfo", "-id", str(wid)]).stdout:
                continue
            found.append(wid)
        return found

    def pid(self, wid):
        out = self.run(["xprop", "-id", str(wid), "_NET_WM_PID"]).stdout
        return int(out.split("=")[1]) if "=" in out else None

    def window(self, name, what, timeout=30.0, **kw):
        return wait_for(lambda: (self.windows(name, **kw) or [None])[0], what, timeout)

    def title(self, wid):
        out = self.run(["xprop", "-id", str(wid), "_NET_WM_NAME", "WM_NAME"]).stdout
        m = re.search(r'= "(.*)"', out)
        return m.group(1) if m else ""

    def client(self, wid):
        """(x, y, width, height) of the client area in screen coordinates."""
        return self.geometry(wid)

    def frame_extents(self, wid):
        """(left, right, top, bottom) of the frame the window manager put around the window."""
        out = self.query(wid, ["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"]).stdout
        check("=" in out, "no frame extents on the window: " + out.strip())
        return tuple(int(v) for v in out.split("=")[1].split(","))

    def outer_corner(self, wid):
        x, y, _, _ = self.client(wid)
        left, _, top, _ = self.frame_extents(wid)
        return x - left, y - top

    def pixels(self, wid):
        """The client area as (width, height, RGB bytes)."""
        return self.screenshot(wid)

    def work_area(self):
        """(x, y, width, height) of the screen's usable area, as the window manager sets it."""
        out = self.run(["xprop", "-root", "_NET_WORKAREA"], True).stdout
        check("=" in out, "no work area on the root window: " + out.strip())
        return tuple(int(v) for v in out.split("=")[1].split(",")[:4])

    def click_close_box(self, wid):
        """Clicks the close box: openbox's default theme puts it at the right end of the title
        bar, a square as high as the title bar less its margins."""
        x, y, width, _ = self.client(wid)
        left, right, top, _ = self.frame_extents(wid)
        box_x = x + width + right - 1 - top // 2
        box_y = y - top // 2
        self.run(["xdotool", "mousemove", str(box_x), str(box_y), "click", "1"], True)


# zekora


class Run:
    """One zekora process in its own directory (its vmdat lives there). `t` gives the program
    (t.zekora), the directory that holds the runs' directories (t.work) and the Display (t.x)."""

    def __init__(self, t, name, args, limit_memory=None, env=None):
        self.t = t
        self.dir = os.path.join(t.work, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        preexec = None
        if limit_memory is not None:
            def preexec():
                resource.setrlimit(resource.RLIMIT_AS, (limit_memory, limit_memory))
        self.start(args, preexec, env)

    def start(self, args, preexec=None, env=None):
        # A session of its own, so that the dialog it may start ends with it.
        self.proc = subprocess.Popen([self.t.zekora] + args, cwd=self.dir,
                                     env=dict(self.t.x.env, **(env or {})),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=preexec, start_new_session=True)

    def main_window(self):
        return self.t.x.window("Zekora", "the main window", pid=self.proc.pid)

    def release(self, name):
        os.makedirs(os.path.join(self.dir, "vmdat"), exist_ok=True)
        open(os.path.join(self.dir, "vmdat", name), "w").close()

    def report(self, timeout=30.0):
        return self.t.x.window("Running time", "the running-time report", timeout)

    def dismiss_report(self):
        box = self.report()
        self.t.x.key(box, "Return")
        return self.finish()

    def finish(self, timeout=60.0):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("zekora did not end")
        self.stdout, self.stderr = out.decode(), err.decode()
        return self.proc.returncode

    def file(self, name):
        path = os.path.join(self.dir, "vmdat", name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def kill(self):
        try:
            os.killpg(self.proc.pid, 9)
        except ProcessLookupError:
            pass
        self.proc.wait()


# Cases


def run_cases(obj, only, prefixed_names=True):
    """Runs the test_ methods of `obj` (those named in `only` when it is not empty: without
    their test_ prefix, or with it when `prefixed_names`), each to its end; the failed ones."""
    failed = []
    for name in sorted(n for n in dir(obj) if n.startswith("test_")):
        if only and name[5:] not in only and not (prefixed_names and name in only):
            continue
        started = time.monotonic()
        try:
            getattr(obj, name)()
            print("ok    %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
        except Exception as e:  # a failed case must not stop the others
            failed.append(name)
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            print("FAIL  %s: %s" % (name, detail), flush=True)
    return failed


def exit_status(failed):
    """Prints the failed cases; the script's exit status."""
    if failed:
        print("%d failed: %s" % (len(failed), ", ".join(failed)))
        return 1
    return 0
