#!/usr/bin/env python3
"""zekora in a real X server: Xvfb with the openbox window manager, so that the window frame, its
border allowances and the close box are real. Each case runs zekora on one image and checks the
window (title, client size, top-left corner, pixels against zekrun's PNG of the same image), the
running-time report, the exit status and the files the program left in vmdat.

Exits 77 (skipped) when Xvfb or one of the X helpers is not installed."""

import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import time
import traceback

SKIP = 77
HELPERS = ["Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "convert"]
OUTER_X, OUTER_Y, OUTER_W, OUTER_H = 64, 32, 256, 192


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what, timeout=15.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class Display:
    """An Xvfb server on a free display number, with openbox running on it."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                 self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout,
                 "the window manager")

    def run(self, argv, check_status=False):
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=30)
        if check_status and r.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r

    def close(self):
        for p in (self.wm, self.server):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()

    # Windows

    def windows(self, name=None, pid=None, klass=None):
        """Viewable windows by exact name, class or process id (xdotool's name search misses
        SDL's windows, so this reads the window tree)."""
        found = []
        for _ in range(20):  # fails when a window goes away while the tree is read
            tree = self.run(["xwininfo", "-root", "-tree"])
            if tree.returncode == 0:
                break
            time.sleep(0.05)
        check(tree.returncode == 0, "xwininfo -root -tree failed: " + tree.stderr.strip())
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

    def window(self, name, what, timeout=15.0, **kw):
        return wait_for(lambda: (self.windows(name, **kw) or [None])[0], what, timeout)

    def title(self, wid):
        out = self.run(["xprop", "-id", str(wid), "_NET_WM_NAME", "WM_NAME"]).stdout
        m = re.search(r'= "(.*)"', out)
        return m.group(1) if m else ""

    def client(self, wid):
        """(x, y, width, height) of the client area in screen coordinates."""
        info = {}
        for line in self.run(["xwininfo", "-id", str(wid)], True).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def frame_extents(self, wid):
        """(left, right, top, bottom) of the frame the window manager put around the window."""
        out = self.run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], True).stdout
        check("=" in out, "no frame extents on the window: " + out.strip())
        return tuple(int(v) for v in out.split("=")[1].split(","))

    def outer_corner(self, wid):
        x, y, _, _ = self.client(wid)
        left, _, top, _ = self.frame_extents(wid)
        return x - left, y - top

    def pixels(self, wid):
        """The client area as (width, height, RGB bytes)."""
        shot = subprocess.run(["import", "-window", str(wid), "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, timeout=30)
        check(shot.returncode == 0, "import failed: " + shot.stderr.decode().strip())
        return parse_ppm(shot.stdout)

    def click_close_box(self, wid):
        """Clicks the close box: openbox's default theme puts it at the right end of the title
        bar, a square as high as the title bar less its margins."""
        x, y, width, _ = self.client(wid)
        left, right, top, _ = self.frame_extents(wid)
        box_x = x + width + right - 1 - top // 2
        box_y = y - top // 2
        self.run(["xdotool", "mousemove", str(box_x), str(box_y), "click", "1"], True)

    def key(self, wid, key):
        self.run(["xdotool", "windowactivate", "--sync", str(wid)])
        self.run(["xdotool", "key", "--clearmodifiers", key], True)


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
    body = data[pos + 1:pos + 1 + 3 * width * height]
    return width, height, body


def png_pixels(path):
    out = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "ppm:-"], capture_output=True,
                         timeout=30)
    check(out.returncode == 0, "convert %s failed" % path)
    return parse_ppm(out.stdout)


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


def black(width, height):
    return width, height, bytes(3 * width * height)


class Run:
    """One zekora process in its own directory (its vmdat lives there)."""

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

    def report(self, timeout=15.0):
        return self.t.x.window("Running time", "the running-time report", timeout)

    def dismiss_report(self):
        box = self.report()
        self.t.x.key(box, "Return")
        return self.finish()

    def finish(self, timeout=15.0):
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


class Tests:
    def __init__(self, args, x):
        self.zekora, self.zekrun, self.work, self.x = args.zekora, args.zekrun, args.work, x
        self.images = os.path.join(self.work, "images")

    def image(self, name):
        return os.path.join(self.images, name + ".zek")

    def reference(self, name, releases):
        """zekrun's PNG of the image, with the files the program waits for already there."""
        ref = os.path.join(self.work, "ref-" + name)
        shutil.rmtree(ref, ignore_errors=True)
        os.makedirs(os.path.join(ref, "vmdat"))
        for r in releases:
            open(os.path.join(ref, "vmdat", r), "w").close()
        png = os.path.join(ref, "frame.png")
        # A program still waiting for a file is stopped after a second, its frame then written.
        r = subprocess.run([self.zekrun, "--screenshot", png, "--timeout", "1",
                            self.image(name)], cwd=ref, capture_output=True, text=True)
        check(r.returncode in (0, 124),
              "zekrun %s: status %d: %s" % (name, r.returncode, r.stderr))
        return png_pixels(png)

    def client_is(self, wid, width, height):
        return lambda: self.x.client(wid)[2:] == (width, height)

    def shows(self, wid, expected, what, timeout=10.0):
        last = ["nothing"]

        def same():
            last[0] = difference(self.x.pixels(wid), expected)
            return last[0] is None
        try:
            wait_for(same, what, timeout, 0.2)
        except Failure:
            raise Failure("%s: %s" % (what, last[0]))

    def check_corner(self, wid, when):
        corner = self.x.outer_corner(wid)
        check(corner == (OUTER_X, OUTER_Y),
              "outer corner %s %s, expected (%d, %d)" % (corner, when, OUTER_X, OUTER_Y))

    # Cases

    def picture(self, name):
        expected = self.reference(name, ["go"])
        width, height = expected[0], expected[1]
        run = Run(self, name, [self.image(name)])
        try:
            wid = run.main_window()
            check(self.x.title(wid) == "Zekora", "title %r" % self.x.title(wid))
            wait_for(self.client_is(wid, width, height), "a client area of %dx%d" % (width, height))
            self.check_corner(wid, "after the resize")
            self.shows(wid, expected, "the frame")
            check(run.proc.poll() is None, "zekora ended before the program did")
            run.release("go")
            status = run.dismiss_report()
            check(status == 0, "exit status %d" % status)
            check(run.file("out.txt") == name.encode(), "vmdat/out.txt: %r" % run.file("out.txt"))
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
        finally:
            run.kill()

    def test_palette_8bpp(self):
        self.picture("pal8")

    def test_rgb_24bpp(self):
        self.picture("rgb24")

    def test_mono_1bpp(self):
        self.picture("mono1")

    def test_taller_than_wide(self):
        self.picture("tall")

    def test_resize_twice_keeps_corner(self):
        first = self.reference("resize", ["go0"])
        final = self.reference("resize", ["go0", "go1", "go"])
        run = Run(self, "resize", [self.image("resize")])
        try:
            wid = run.main_window()
            left, right, top, bottom = self.x.frame_extents(wid)
            start = (OUTER_W - left - right, OUTER_H - top - bottom)
            wait_for(self.client_is(wid, *start), "the start-up client area %dx%d" % start)
            self.check_corner(wid, "at start-up")
            self.shows(wid, black(*start), "black before a mode is set")
            hints = self.x.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"]).stdout
            check("program specified minimum size: %d by %d" % start in hints and
                  "program specified maximum size: %d by %d" % start in hints,
                  "the window is resizable: " + hints)

            run.release("go0")
            wait_for(self.client_is(wid, 300, 80), "the first resize to 300x80")
            self.check_corner(wid, "after the first resize")
            self.shows(wid, first, "the first frame")
            run.release("go1")
            wait_for(self.client_is(wid, 140, 220), "the second resize to 140x220")
            self.check_corner(wid, "after the second resize")
            self.shows(wid, final, "the second frame")
            run.release("go")
            status = run.dismiss_report()
            check(status == 0, "exit status %d" % status)
            check(run.file("out.txt") == b"resize", "vmdat/out.txt: %r" % run.file("out.txt"))
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
        finally:
            run.kill()

    def test_not_an_image(self):
        run = Run(self, "notimage", [])
        run.kill()
        path = os.path.join(run.dir, "notes.zek")
        with open(path, "w") as f:
            f.write("this is not a program image\n")
        run = Run(self, "notimage", [path])
        try:
            run.main_window()
            box = run.report()
            names = {self.x.title(w) for w in self.x.windows()} - {"", "Openbox"}
            check(names == {"Zekora", "Running time"}, "windows on the screen: %s" % names)
            self.x.key(box, "Return")
            check(run.finish() == 0, "exit status %d" % run.proc.returncode)
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
            check(not os.path.exists(os.path.join(run.dir, "vmdat")), "a machine ran")
        finally:
            run.kill()

    def test_dialog_cancelled(self):
        run = Run(self, "dialog-cancel", [])
        try:
            wid = run.main_window()
            dialog = self.x.window(None, "the file dialog", klass="zenity")
            left, right, top, bottom = self.x.frame_extents(wid)
            check(self.x.client(wid)[2:] == (OUTER_W - left - right, OUTER_H - top - bottom),
                  "client area %s behind the dialog" % (self.x.client(wid)[2:],))
            time.sleep(0.3)
            self.x.key(dialog, "Escape")
            status = run.dismiss_report()
            check(status == 0, "exit status %d" % status)
            check(not os.path.exists(os.path.join(run.dir, "vmdat")), "a machine ran")
        finally:
            run.kill()

    def test_dialog_initial_name_chosen(self):
        # With test.zek in the current directory the dialog starts on it; Return opens it.
        run = Run(self, "dialog-choose", [])
        run.kill()
        shutil.copy(self.image("pal8"), os.path.join(run.dir, "test.zek"))
        run.start([])
        try:
            wid = run.main_window()
            dialog = self.x.window(None, "the file dialog", klass="zenity")
            time.sleep(0.5)
            self.x.key(dialog, "Return")
            wait_for(self.client_is(wid, 200, 150), "the chosen program's frame size")
            run.release("go")
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            check(run.file("out.txt") == b"pal8", "vmdat/out.txt: %r" % run.file("out.txt"))
        finally:
            run.kill()

    def test_close_while_running(self):
        run = Run(self, "close-running", [self.image("forever")])
        try:
            wid = run.main_window()
            wait_for(self.client_is(wid, 64, 64), "the program's frame size")
            wait_for(lambda: run.file("log.txt"), "the program's log")
            self.x.click_close_box(wid)
            started = time.monotonic()
            box = run.report(timeout=5)
            check(time.monotonic() - started < 3, "the report came late")
            check(wid in self.x.windows("Zekora"), "the main window went away behind the report")
            self.x.key(box, "Return")
            check(run.finish() == 0, "exit status %d" % run.proc.returncode)
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
            log = run.file("log.txt")
            check(len(log) > 0 and len(log) % 4 == 0 and log == b"zek\n" * (len(log) // 4),
                  "vmdat/log.txt holds %d bytes that are not whole lines" % len(log))
        finally:
            run.kill()

    def test_out_of_memory(self):
        # A machine of 100,000,000 bytes under an address-space limit 40 MB above what the same
        # process needs with a small machine. SDL's software renderer keeps that need steady.
        software = {"SDL_RENDER_DRIVER": "software"}
        probe = Run(self, "oom-probe", [self.image("resize")], env=software)
        try:
            probe.main_window()
            with open("/proc/%d/status" % probe.proc.pid) as f:
                peak = int([l for l in f if l.startswith("VmPeak:")][0].split()[1]) * 1024
        finally:
            probe.kill()
        if peak > 1 << 40:
            print("      (out-of-memory case not run: the sanitizer reserves the address space)")
            return
        path = os.path.join(self.images, "huge.zek")
        with open(self.image("resize"), "rb") as f:
            data = bytearray(f.read())
        data[12:16] = (100000000).to_bytes(4, "little")  # minimum memory
        with open(path, "wb") as f:
            f.write(data)
        run = Run(self, "oom", [path], env=software, limit_memory=peak + 40 * 1024 * 1024)
        try:
            main = run.main_window()
            box = wait_for(lambda: [w for w in self.x.windows("Zekora") if w != main],
                           "the error box")[0]
            self.x.key(box, "Return")
            status = run.finish()
            check(status == 1, "exit status %d" % status)
            check(run.stderr == "zekora: Not enough memory for the machine.\n",
                  "stderr: %r" % run.stderr)
            check(not self.x.windows("Running time"), "a running-time report was shown")
        finally:
            run.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekora", required=True)
    parser.add_argument("--zekrun", required=True)
    parser.add_argument("--make-images", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("cases", nargs="*", help="run only these cases")
    args = parser.parse_args()
    for key in ("zekora", "zekrun", "make_images", "work"):
        setattr(args, key, os.path.abspath(getattr(args, key)))

    missing = [h for h in HELPERS if shutil.which(h) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(args.work, "images"))
    subprocess.run([args.make_images, os.path.join(args.work, "images")], check=True)

    x = Display()
    failed = []
    try:
        t = Tests(args, x)
        cases = [n for n in sorted(dir(t)) if n.startswith("test_")]
        for name in cases:
            if args.cases and name[5:] not in args.cases and name not in args.cases:
                continue
            started = time.monotonic()
            try:
                getattr(t, name)()
                print("ok    %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
            except Exception as e:  # a failed case must not stop the others
                failed.append(name)
                detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
                print("FAIL  %s: %s" % (name, detail), flush=True)
    finally:
        x.close()
    if failed:
        print("%d failed: %s" % (len(failed), ", ".join(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
