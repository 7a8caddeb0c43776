#!/usr/bin/env python3
"""The window suite (support/window_suite.py) on the Win32 host: zekora.exe under wine in Xvfb,
without a window manager: wine draws the window's frame itself (the prefix's X11 driver runs
with Managed=N), so the window's outer rectangle is its X window. Each case runs zekora.exe on one image and checks the window (title, client size, top-left
corner, client pixels against zekrun.exe's PNG of the same image), the running-time report, the
exit status and the files the program left in vmdat.

Exits 77 (skipped) when Xvfb, wine or one of the X helpers is not installed."""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_suite  # noqa: E402
import xtest  # noqa: E402
from xtest import (OUTER_H, OUTER_W, OUTER_X, OUTER_Y, Failure, check, difference,  # noqa: E402
                   png_pixels, scaled, shows_colour)

HELPERS = ["Xvfb", "xdotool", "xwininfo", "import", "convert", "wineboot", "wineserver"]


def wait_for(predicate, what, timeout=60.0, interval=0.1):
    return xtest.wait_for(predicate, what, timeout, interval)


# Wine now and then fails to start a process at all: it ends with a failure status, having
# printed nothing. None of the programs run here ends that way once started (zekora.exe shows a
# window and waits; zekrun.exe and the others say what went wrong), so such a run is started
# again, twice at most.
START_ATTEMPTS = 3


def never_started(status, output):
    if status is None or status == 0 or output:
        return False
    print("wine ended with status %d before the program printed anything; starting it again"
          % status, file=sys.stderr)
    return True


class Session(xtest.XServer):
    """An Xvfb server on a free display number and a wine prefix with a running wineserver."""

    # No window manager to ask for an activation.
    focus_command = "windowfocus"

    def __init__(self, prefix):
        super().__init__(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        if not os.path.isdir(os.path.join(prefix, "drive_c")):
            self.run(["wineboot", "--init"], True, timeout=120)
        # Without a window manager wine frames its windows itself; managed windows would wait
        # for one at every dialog dismissal.
        self.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                  "/d", "N", "/f"], True, timeout=60)
        self.wineserver = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(self.wineserver)

    def run(self, argv, check_status=False, timeout=30, cwd=None):
        """Runs a program to its end. Output goes through files: wine's helper processes keep
        pipes open for as long as the wineserver runs."""
        for _ in range(START_ATTEMPTS):
            with open(os.devnull, "rb") as stdin, tempfile.TemporaryFile() as out, \
                    tempfile.TemporaryFile() as err:
                p = subprocess.run(argv, env=self.env, cwd=cwd, stdin=stdin, stdout=out,
                                   stderr=err, timeout=timeout)
                out.seek(0)
                err.seek(0)
                r = subprocess.CompletedProcess(argv, p.returncode, out.read().decode(),
                                                err.read().decode())
            if argv[0] != "wine" or not never_started(r.returncode, r.stdout + r.stderr):
                break
        if check_status and r.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)
        super().close()

    def windows(self, name):
        """Visible windows whose title is exactly `name`."""
        r = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name])
        return [int(w) for w in r.stdout.split()]

    def window(self, name, what, timeout=20.0):
        return wait_for(lambda: (self.windows(name) or [None])[0], what, timeout)

    def outer(self, wid):
        """(x, y, width, height) of the window, frame included, in screen coordinates."""
        return self.geometry(wid)

    def pixels(self, wid, left, top, width, height):
        """The area of the window at (left, top) as (width, height, RGB bytes)."""
        return self.screenshot(wid, "-crop", "%dx%d+%d+%d" % (width, height, left, top),
                               "+repage")


class Run:
    """One zekora.exe process in its own directory (its vmdat lives there)."""

    def __init__(self, t, name, args, fresh=True):
        self.t = t
        self.dir = os.path.join(t.work, name)
        if fresh:
            shutil.rmtree(self.dir, ignore_errors=True)
            os.makedirs(self.dir)
        for _ in range(START_ATTEMPTS):
            self.err = tempfile.TemporaryFile()
            self.proc = subprocess.Popen(["wine", t.zekora] + args, cwd=self.dir, env=t.x.env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=self.err, start_new_session=True)
            # Started once its main window shows (no window of an earlier run is left: kill
            # waits for them to go); zekora.exe never ends before that by itself.
            wait_for(lambda: self.proc.poll() is not None or t.x.windows("Zekora"),
                     "zekora.exe to show its window or end")
            if self.proc.poll() is None:
                break
            self.err.seek(0)
            if not never_started(self.proc.returncode, self.err.read()):
                break

    def release(self, name):
        os.makedirs(os.path.join(self.dir, "vmdat"), exist_ok=True)
        open(os.path.join(self.dir, "vmdat", name), "w").close()

    def dismiss_report(self):
        box = self.t.x.window("Running time", "the running-time report")
        self.t.x.key(box, "Return")
        return self.finish()

    def finish(self, timeout=60.0):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("zekora.exe did not end")
        self.err.seek(0)
        self.stderr = self.err.read().decode()
        return self.proc.returncode

    def file(self, name):
        path = os.path.join(self.dir, "vmdat", name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        # The X server takes the windows of a killed process down after it ended.
        wait_for(lambda: not any(self.t.x.windows(n) for n in ("Zekora", "Running time", "Open")),
                 "the windows of the ended zekora.exe to go")


class Tests(window_suite.Suite):
    def __init__(self, host, args, x):
        super().__init__(host, args, x)
        self.border = None  # (width, height) allowances, measured by the first case
        self.examples = args.examples

    def start_up_window(self, run):
        """The main window at start-up: at 64, 32 with the outer size 256 x 192."""
        wid = self.x.window("Zekora", "the main window")
        wait_for(lambda: self.x.outer(wid) == (OUTER_X, OUTER_Y, OUTER_W, OUTER_H),
                 "the start-up window at (64, 32), 256 x 192, not %s" % (self.x.outer(wid),))
        return wid

    def client_of(self, wid, width, height):
        """The client area, a width x height area at the bottom centre of the frame, as pixels;
        None while the window's outer size is not the frame size plus the border allowances."""
        x, y, outer_w, outer_h = self.x.outer(wid)
        bw, bh = outer_w - width, outer_h - height
        if self.border is not None and (bw, bh) != self.border:
            return None
        check((x, y) == (OUTER_X, OUTER_Y), "outer corner (%d, %d), expected (64, 32)" % (x, y))
        left = bw // 2
        return self.x.pixels(wid, left, bh - left, width, height)

    def shows(self, wid, expected, what, timeout=60.0):
        last = ["nothing"]

        def same():
            actual = self.client_of(wid, expected[0], expected[1])
            if actual is None:
                last[0] = "outer size %s" % (self.x.outer(wid)[2:],)
                return False
            last[0] = difference(actual, expected)
            return last[0] is None
        try:
            wait_for(same, what, timeout, 0.3)
        except Failure:
            raise Failure("%s: %s" % (what, last[0]))

    def measure_border(self):
        """The border allowances from a window whose client area is black at start-up: the
        frame around it is whatever wine draws, the client area all black."""
        if self.border is not None:
            return
        run = Run(self, "border", [self.image("resize")])
        try:
            wid = self.start_up_window(run)
            shot = self.x.pixels(wid, 0, 0, OUTER_W, OUTER_H)
            width, height, rgb = shot
            black = [[rgb[3 * (y * width + x):3 * (y * width + x) + 3] == b"\0\0\0"
                      for x in range(width)] for y in range(height)]
            rows = [y for y in range(height) if all(black[y][4:width - 4])]
            cols = [x for x in range(width) if all(black[y][x] for y in rows)]
            check(rows and cols, "no black client area at start-up")
            client_w, client_h = cols[-1] - cols[0] + 1, rows[-1] - rows[0] + 1
            self.border = (OUTER_W - client_w, OUTER_H - client_h)
            check(cols[0] == self.border[0] // 2 and rows[-1] == height - 1 - cols[0],
                  "client area at (%d, %d) in a frame of %s" % (cols[0], rows[0], self.border))
        finally:
            run.kill()

    # Cases

    def picture(self, name):
        self.measure_border()
        expected = self.reference(name, ["go"])
        run = Run(self, name, [self.image(name)])
        try:
            wid = self.x.window("Zekora", "the main window")
            self.shows(wid, expected, "the frame of %s" % name)
            check(run.proc.poll() is None, "zekora.exe ended before the program did")
            run.release("go")
            status = run.dismiss_report()
            check(status == 0, "exit status %d" % status)
            check(run.file("out.txt") == name.encode(), "vmdat/out.txt: %r" % run.file("out.txt"))
            check(run.stderr == "", "zekora.exe wrote to stderr: " + run.stderr)
        finally:
            run.kill()

    def test_resize_twice_keeps_corner(self):
        self.measure_border()
        first = self.reference("resize_first", ["go0"])
        final = self.reference("resize", ["go0", "go1", "go"])
        run = Run(self, "resize", [self.image("resize")])
        try:
            wid = self.start_up_window(run)
            start = (OUTER_W - self.border[0], OUTER_H - self.border[1])
            self.shows(wid, (start[0], start[1], bytes(3 * start[0] * start[1])),
                       "black before a mode is set")
            run.release("go0")
            self.shows(wid, first, "the first frame, 300 x 80")
            run.release("go1")
            self.shows(wid, final, "the second frame, 140 x 220")
            run.release("go")
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            check(run.file("out.txt") == b"resize", "vmdat/out.txt: %r" % run.file("out.txt"))
        finally:
            run.kill()

    def test_scale_2_and_the_screenshot_key(self):
        # The client area doubles the frame around the same border; F12 writes the frame itself,
        # as zekrun.exe does.
        self.measure_border()
        expected = self.reference("pal8", ["go"])
        run = Run(self, "scale2", ["--scale", "2", self.image("pal8")])
        try:
            wid = self.x.window("Zekora", "the main window")
            self.shows(wid, scaled(expected, 2), "the frame at scale 2")

            def written():
                paths = glob.glob(os.path.join(run.dir, "zekora-*.png"))
                whole = all(open(p, "rb").read().endswith(b"IEND\xaeB`\x82") for p in paths)
                return paths and whole and paths
            paths = self.x.press_until(wid, "F12", written, "the screenshot file")
            for path in paths:
                shot = difference(png_pixels(path), expected)
                check(shot is None, "%s: %s" % (os.path.basename(path), shot))
            run.release("go")
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            check(run.file("out.txt") == b"pal8", "vmdat/out.txt: %r" % run.file("out.txt"))
            check(all(os.path.basename(p) in run.stderr for p in paths), "stderr: %r" % run.stderr)
        finally:
            run.kill()

    def test_keys_reach_a_paced_program_and_replay(self):
        """Real key presses reach a tagged program through the window procedure with their
        frame slots, half a second apart by the slots; zekrun.exe replays the recorded session
        to the same events."""
        run = Run(self, "keys", ["--record-input", "rec.txt", self.image("keys")])
        try:
            wid = self.x.window("Zekora", "the main window")

            def events():
                data = run.file("events.bin") or b""
                records = [struct.unpack_from("<4I", data, i) for i in range(0, len(data) - 15, 16)]
                return [r for r in records if r[0] != 3]  # pointer motion depends on the pointer
            self.x.press_until(wid, "a", lambda: len(events()) >= 3, "the events of the key a")
            time.sleep(0.5)
            self.x.key(wid, "Escape")
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            got = events()
            kinds = [r[:3] for r in got]
            check(kinds[:3] == [(1, 97, 0), (6, 97, 0), (2, 97, 0)] and kinds[-1] == (1, 27, 0),
                  "events %s" % kinds)
            check(got[-1][3] - got[2][3] >= 29, "slots %d and %d, half a second apart" %
                  (got[2][3], got[-1][3]))
            ref = os.path.join(self.work, "ref-keys")
            shutil.rmtree(ref, ignore_errors=True)
            os.makedirs(ref)
            shutil.copy(os.path.join(run.dir, "rec.txt"), os.path.join(ref, "rec.txt"))
            r = self.host.run_zekrun(self.x, [self.zekrun, "--input", "rec.txt", "--timeout",
                                              "120", self.image("keys")], ref)
            check(r.returncode == 0, "zekrun.exe: status %d: %s" % (r.returncode, r.stderr))
            with open(os.path.join(ref, "vmdat", "events.bin"), "rb") as f:
                check(f.read() == run.file("events.bin"), "the replay polled other events")
        finally:
            run.kill()

    def test_snake_steered_with_a_key_and_replayed(self):
        # Up reaches the game through the window; after the crash the picture stays until the
        # game ends itself, and zekrun.exe replays the recorded session to that picture.
        self.measure_border()
        snake = os.path.join(self.examples, "snake.zek")
        run = Run(self, "snake", ["--record-input", "played.input", snake])
        try:
            wid = self.x.window("Zekora", "the main window")
            wait_for(lambda: self.client_of(wid, 256, 192), "a client area of 256x192")
            self.x.key(wid, "Up")
            last = [None]

            def crashed():  # "GAME OVER" whole (its last letter drawn), and two looks agree
                now = self.client_of(wid, 256, 192)
                same = now is not None and now == last[0]
                last[0] = now
                return same and shows_colour(now, (240, 240, 240), 156, 96, 164, 104) and now
            shown = wait_for(crashed, "the crash, with GAME OVER", 30, 0.3)
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            check(run.stderr == "", "zekora.exe wrote to stderr: " + run.stderr)
        finally:
            run.kill()
        played = os.path.join(run.dir, "played.input")
        with open(played) as f:
            events = [line.split()[1:] for line in f if line.split() and line[0] != "#"]
        check(["key-down", "up"] in events, "no key-down up in the recording: %s" % events)
        work = os.path.join(self.work, "replay-snake")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        r = self.host.run_zekrun(self.x, [self.zekrun, "--input", played, "--screenshot",
                                          "frame.png", snake], work)
        check(r.returncode == 0, "zekrun.exe --input: status %d: %s" % (r.returncode, r.stderr))
        found = difference(shown, png_pixels(os.path.join(work, "frame.png")))
        check(found is None, "the replay's last picture against the window's: %s" % found)

    def test_load_failures(self):
        # An image that cannot be loaded: an error box beside the main window (both titled
        # Zekora), the reason on stderr, status 1, no running-time report and no machine.
        for name, content, reason in [("notes.zek", "this is not a program image\n",
                                       "not an image (bad magic)"),
                                      ("missing.zek", None, "No such file or directory")]:
            run = Run(self, "load-failure", [], fresh=True)
            run.kill()
            if content is not None:
                with open(os.path.join(run.dir, name), "w") as f:
                    f.write(content)
            run = Run(self, "load-failure", [name], fresh=False)
            try:
                boxes = wait_for(lambda: len(self.x.windows("Zekora")) == 2 and
                                 self.x.windows("Zekora"), "the error box for " + name)
                for wid in boxes:  # Return on the main window does nothing
                    if run.proc.poll() is None:
                        try:
                            self.x.key(wid, "Return")
                        except xtest.WindowGone:
                            pass
                status = run.finish()
                check(status == 1, "%s: exit status %d" % (name, status))
                line = "zekora: cannot load %s: %s" % (name, reason)
                check(line in run.stderr, "%s: stderr %r" % (name, run.stderr))
                check(not self.x.windows("Running time"), name + ": a running-time report")
                check(not self.x.windows("Open"), name + ": a file dialog was shown")
                check(not os.path.exists(os.path.join(run.dir, "vmdat")), name + ": a machine ran")
            finally:
                run.kill()

    def test_dialog_cancelled(self):
        run = Run(self, "dialog-cancel", [])
        try:
            self.start_up_window(run)
            dialog = self.x.window("Open", "the file dialog")
            self.x.press_until(dialog, "Escape", lambda: self.x.windows("Running time"),
                               "the running-time report after Escape")
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            check(not os.path.exists(os.path.join(run.dir, "vmdat")), "a machine ran")
        finally:
            run.kill()

    def test_dialog_initial_name_chosen(self):
        # With test.zek in the current directory the dialog starts on it; Return opens it.
        run = Run(self, "dialog-choose", [])
        run.kill()
        shutil.copy(self.image("pal8"), os.path.join(run.dir, "test.zek"))
        run = Run(self, "dialog-choose", [], fresh=False)
        try:
            wid = self.start_up_window(run)
            dialog = self.x.window("Open", "the file dialog")
            self.x.press_until(dialog, "Return",
                               lambda: self.x.outer(wid)[2:] != (OUTER_W, OUTER_H),
                               "the chosen frame size")
            run.release("go")
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            check(run.file("out.txt") == b"pal8", "vmdat/out.txt: %r" % run.file("out.txt"))
        finally:
            run.kill()

    def test_close_while_running(self):
        run = Run(self, "close-running", [self.image("forever")])
        try:
            wid = self.x.window("Zekora", "the main window")
            wait_for(lambda: run.file("log.txt"), "the program's log")
            self.x.key(wid, "alt+F4")
            # The machine never ends: the report comes from the close request alone.
            box = self.x.window("Running time", "the running-time report")
            check(wid in self.x.windows("Zekora"), "the main window went away behind the report")
            self.x.key(box, "Return")
            check(run.finish() == 0, "exit status %d" % run.proc.returncode)
            log = run.file("log.txt")
            check(len(log) > 0 and len(log) % 4 == 0 and log == b"zek\n" * (len(log) // 4),
                  "vmdat/log.txt holds %d bytes that are not whole lines" % len(log))
        finally:
            run.kill()

    def test_report_stays_when_the_machine_ends_behind_it(self):
        run = Run(self, "close-then-end", [self.image("pal8")])
        try:
            wid = self.x.window("Zekora", "the main window")
            wait_for(lambda: self.x.outer(wid)[2:] != (OUTER_W, OUTER_H), "the frame size")
            self.x.key(wid, "alt+F4")
            box = self.x.window("Running time", "the running-time report")
            run.release("go")  # the program writes its file and halts: the worker closes too
            wait_for(lambda: run.file("out.txt") == b"pal8", "the program's file")
            # Nothing shows that the worker has ended behind the report: the report must still
            # be there a second after the program's last write (this can only pass late).
            time.sleep(1)
            check(box in self.x.windows("Running time"), "the report went away by itself")
            check(run.proc.poll() is None, "zekora.exe ended before the report was closed")
            self.x.key(box, "Return")
            check(run.finish() == 0, "exit status %d" % run.proc.returncode)
        finally:
            run.kill()


class Host:
    """zekora.exe under wine in Xvfb."""
    helpers = HELPERS + ["wine"]
    tests = Tests

    def add_arguments(self, parser):
        parser.add_argument("--prefix", required=True, help="the wine prefix")
        parser.add_argument("--examples", required=True, help="the examples' images")

    def session(self, args):
        return Session(args.prefix)

    def make_images(self, x, args, directory):
        x.run(["wine", args.make_images, directory], True, timeout=60)

    def run_zekrun(self, x, argv, cwd):
        return x.run(["wine"] + argv, timeout=180, cwd=cwd)


if __name__ == "__main__":
    sys.exit(window_suite.main(Host()))
