#!/usr/bin/env python3
"""The window suite (support/window_suite.py) on the SDL host: zekora in a real X server, Xvfb
with the openbox window manager, so that the window frame, its border allowances and the close
box are real. Each case runs zekora on one image and checks the window (title, client size,
top-left corner, pixels against zekrun's PNG of the same image), the running-time report, the
exit status and the files the program left in vmdat.

Exits 77 (skipped) when Xvfb or one of the X helpers is not installed."""

import glob
import os
import shutil
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_suite  # noqa: E402
from xtest import (HELPERS, OUTER_H, OUTER_W, OUTER_X, OUTER_Y, Display, Failure,  # noqa: E402
                   Run, check, difference, png_pixels, scaled, wait_for)


def black(width, height):
    return width, height, bytes(3 * width * height)


class Tests(window_suite.Suite):
    def client_is(self, wid, width, height):
        return lambda: self.x.client(wid)[2:] == (width, height)

    def shows(self, wid, expected, what, timeout=30.0):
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

    def start_up_client(self, wid):
        left, right, top, bottom = self.x.frame_extents(wid)
        return OUTER_W - left - right, OUTER_H - top - bottom

    def auto_scale(self, wid, width, height):
        """The scale --scale auto gives a width x height frame: the largest at which the window,
        at its corner (64, 32), stays within the screen's usable area."""
        ax, ay, aw, ah = self.x.work_area()
        left, right, top, bottom = self.x.frame_extents(wid)
        fits = min((ax + aw - OUTER_X - left - right) // width,
                   (ay + ah - OUTER_Y - top - bottom) // height)
        return max(1, min(16, fits))

    def scaled_frame(self, wid, picture, scale, what):
        width, height = picture[0] * scale, picture[1] * scale
        wait_for(self.client_is(wid, width, height), "%s: a client area of %dx%d" %
                 (what, width, height))
        self.check_corner(wid, what)
        self.shows(wid, scaled(picture, scale), what)

    @staticmethod
    def whole_png(path):
        with open(path, "rb") as f:
            return f.read().endswith(b"IEND\xaeB`\x82")

    def press_for_screenshots(self, run, wid, count):
        """Presses F12 until the run's directory holds `count` screenshot files or more, each
        written whole; their paths."""
        def written():
            paths = glob.glob(os.path.join(run.dir, "zekora-*.png"))
            return len(paths) >= count and all(self.whole_png(p) for p in paths) and paths
        return sorted(self.x.press_until(wid, "F12", written, "%d screenshot files" % count))

    def on_screen(self, size):
        """Moves the cases' X session to a new one with a screen of `size`; returns the old."""
        old = self.x
        self.x = Display(size)
        return old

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

    def test_resize_twice_keeps_corner(self):
        first = self.reference("resize_first", ["go0"])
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

    def test_scale_2_and_the_screenshot_key(self):
        # The window doubles the frame; F12 writes the frame itself, as zekrun does, and names the
        # file on stderr; a second press writes a second file.
        expected = self.reference("pal8", ["go"])
        run = Run(self, "scale2", ["--scale", "2", self.image("pal8")])
        try:
            wid = run.main_window()
            self.scaled_frame(wid, expected, 2, "the frame at scale 2")
            first = self.press_for_screenshots(run, wid, 1)
            both = self.press_for_screenshots(run, wid, len(first) + 1)
            check(set(first) < set(both), "the first screenshot went away: %s" % both)
            for path in both:
                check(os.path.basename(path).startswith("zekora-2"), "file name " + path)
                shot = difference(png_pixels(path), expected)
                check(shot is None, "%s: %s" % (os.path.basename(path), shot))
            check(self.x.title(wid) == "Zekora", "title %r" % self.x.title(wid))
            check(run.proc.poll() is None, "zekora ended before the program did")
            run.release("go")
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            lines = run.stderr.splitlines()
            check(sorted(lines) == sorted("zekora: screenshot " + p for p in both),
                  "stderr: %r" % run.stderr)
        finally:
            run.kill()

    def test_scale_keeps_the_machines_frame_sizes(self):
        # At scale 3 the display still reports the unscaled start-up client size and the frame
        # size the program set; the window is three times that.
        expected = self.reference("sizes", ["go"])
        run = Run(self, "scale3", ["--scale=3", self.image("sizes")])
        try:
            wid = run.main_window()
            start = self.start_up_client(wid)
            sizes = wait_for(lambda: (run.file("sizes.bin") or b"")[15:] and run.file("sizes.bin"),
                             "vmdat/sizes.bin")
            check(struct.unpack("<4I", sizes) == start + (90, 60),
                  "sizes the display reported %s, expected %s" %
                  (struct.unpack("<4I", sizes), start + (90, 60)))
            self.scaled_frame(wid, expected, 3, "the frame at scale 3")
            run.release("go")
            check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
            check(run.file("out.txt") == b"sizes", "vmdat/out.txt: %r" % run.file("out.txt"))
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
        finally:
            run.kill()

    def test_scale_auto_on_a_small_screen(self):
        # On a 640 x 480 screen auto enlarges the start-up window and takes each frame at the
        # largest scale that fits.
        first = self.reference("resize_first", ["go0"])
        final = self.reference("resize", ["go0", "go1", "go"])
        big = self.on_screen("640x480x24")
        try:
            run = Run(self, "scale-auto", ["--scale", "auto", self.image("resize")])
            try:
                wid = run.main_window()
                start = self.start_up_client(wid)
                scales = [self.auto_scale(wid, *start)]
                self.scaled_frame(wid, (start[0], start[1], bytes(3 * start[0] * start[1])),
                                  scales[0], "black at start-up")
                run.release("go0")
                scales.append(self.auto_scale(wid, 300, 80))
                self.scaled_frame(wid, first, scales[-1], "the first frame")
                run.release("go1")
                scales.append(self.auto_scale(wid, 140, 220))
                self.scaled_frame(wid, final, scales[-1], "the second frame")
                check(max(scales) > 1, "auto chose scale 1 throughout: %s" % scales)
                run.release("go")
                check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
                check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
            finally:
                run.kill()

            # A scale asked for is lowered to the largest whose window fits the screen, so the
            # window's memory is bounded by the screen: the scale used and why in one line. A
            # frame that fits at no scale keeps scale 1 and the same one line.
            for image, scale, width, height in [("tall", 2, 100, 300), ("pal8", 4, 200, 150),
                                                ("bigframe", 16, 4096, 4096)]:
                run = Run(self, "scale-lowered", ["--scale", str(scale), self.image(image)])
                try:
                    wid = run.main_window()
                    left, right, top, bottom = self.x.frame_extents(wid)
                    _, _, area_w, area_h = self.x.work_area()
                    used = max(1, min(scale, (area_w - left - right) // width,
                                      (area_h - top - bottom) // height))
                    check(used < scale, "%s fits at scale %d" % (image, scale))
                    wait_for(lambda: self.x.client(wid)[2] == width * used,
                             "the %s frame at scale %d" % (image, used))
                    run.release("go")
                    check(run.dismiss_report() == 0, "exit status %d" % run.proc.returncode)
                    # One line for each frame size, the start-up window's too.
                    lines = run.stderr.splitlines()
                    ours = "zekora: the %dx%d frame is shown at scale %d, not %d: " % (
                        width, height, used, scale)
                    check(any(l.startswith(ours) for l in lines) and
                          all(" frame is shown at scale " in l and "would not fit the screen" in l
                              for l in lines) and len(lines) <= 2,
                          "%s at scale %d: stderr %r" % (image, scale, run.stderr))
                finally:
                    run.kill()
        finally:
            self.x.close()
            self.x = big

    def test_load_failures(self):
        # An image that cannot be loaded: the reason on stderr in zekrun's words and in an error
        # box over the main window, then status 1, with no running-time report and no machine.
        cases = [
            ("notes.zek", "this is not a program image\n", "not an image (bad magic)"),
            ("ze.zek", "ZE", "not an image (shorter than its 4-byte magic)"),
            ("missing.zek", None, "No such file or directory"),
            ("folder.zek", "dir", "Is a directory"),
        ]
        for name, content, reason in cases:
            run = Run(self, "load-failure", [])
            run.kill()
            path = os.path.join(run.dir, name)
            if content == "dir":
                os.mkdir(path)
            elif content is not None:
                with open(path, "w") as f:
                    f.write(content)
            run.start([name])
            try:
                main = run.main_window()
                box = wait_for(lambda: [w for w in self.x.windows("Zekora") if w != main],
                               "the error box for " + name)[0]
                self.x.key(box, "Return")
                status = run.finish()
                check(status == 1, "%s: exit status %d" % (name, status))
                expected = "zekora: cannot load %s: %s\n" % (name, reason)
                check(run.stderr == expected, "%s: stderr %r" % (name, run.stderr))
                check(not self.x.windows("Running time"), name + ": a running-time report")
                check(not os.path.exists(os.path.join(run.dir, "vmdat")), name + ": a machine ran")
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
            self.x.press_until(dialog, "Escape", lambda: self.x.windows("Running time"),
                               "the running-time report after Escape")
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
            self.x.press_until(dialog, "Return", self.client_is(wid, 200, 150),
                               "the chosen program's frame size")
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
            # The machine never ends: the report comes from the close request alone.
            box = run.report(timeout=60)
            check(wid in self.x.windows("Zekora"), "the main window went away behind the report")
            self.x.key(box, "Return")
            check(run.finish() == 0, "exit status %d" % run.proc.returncode)
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
            log = run.file("log.txt")
            check(len(log) > 0 and len(log) % 4 == 0 and log == b"zek\n" * (len(log) // 4),
                  "vmdat/log.txt holds %d bytes that are not whole lines" % len(log))
        finally:
            run.kill()

    def test_keys_paced_recorded_and_replayed(self):
        """Real key presses reach a tagged program with their frame slots; the slots follow the
        time between the presses, not the machine's speed; the recorded script replays in
        zekrun to the same events and the same frame."""
        run = Run(self, "keys", ["--record-input", "rec.txt", self.image("keys")])
        try:
            wid = run.main_window()
            wait_for(self.client_is(wid, 64, 64), "the program's frame size")

            def events():
                data = run.file("events.bin") or b""
                records = [struct.unpack_from("<4I", data, i) for i in range(0, len(data) - 15, 16)]
                return [r for r in records if r[0] != 3]  # pointer motion depends on the pointer
            self.x.key(wid, "a")
            wait_for(lambda: len(events()) >= 3, "the events of the key a")
            # Half a second apart: at 60 slots a second the next press comes 30 slots later or more.
            time.sleep(0.5)
            self.x.key(wid, "shift+Right")
            wait_for(lambda: len(events()) >= 7, "the events of shift+Right")

            def bottom_row_lit():  # one pixel an event, from the left of the bottom row
                width, height, rgb = self.x.pixels(wid)
                row = 3 * width * (height - 1)
                return all(rgb[row + 3 * i] != 0 for i in range(7)) and (width, height, rgb)
            shown = wait_for(bottom_row_lit, "a pixel for each event")
            self.x.key(wid, "Escape")
            box = run.report()
            got = events()
            kinds = [r[:3] for r in got]
            # The modifier bits follow Shift, whichever key xdotool lets go first.
            ups = [[(2, 0x83, 1), (2, 0xA0, 0)], [(2, 0xA0, 0), (2, 0x83, 0)]]
            check(any(kinds == [(1, 97, 0), (6, 97, 0), (2, 97, 0), (1, 0xA0, 1), (1, 0x83, 1)] +
                      u + [(1, 27, 0)] for u in ups), "events %s" % kinds)
            check(got[3][3] - got[0][3] >= 29, "slots %d and %d, half a second apart" %
                  (got[0][3], got[3][3]))
            with open(os.path.join(run.dir, "vmdat", "pacing.bin"), "rb") as f:
                broken, last, micros, frames = struct.unpack("<4I", f.read())
            check(broken == 0, "a frame's slot was not the previous slot + missed + 1")
            check(got[-1][3] <= last <= micros * 60 // 1000000 and 0 < frames <= last,
                  "last slot %d, %d us, %d frames" % (last, micros, frames))

            # The replay: the same events, slot for slot, and the same last frame.
            ref = os.path.join(self.work, "ref-keys")
            shutil.rmtree(ref, ignore_errors=True)
            os.makedirs(ref)
            r = self.host.run_zekrun(self.x, [self.zekrun, "--input", os.path.join(run.dir, "rec.txt"),
                                              "--screenshot", "frame.png", "--timeout", "120",
                                              self.image("keys")], ref)
            check(r.returncode == 0, "zekrun: status %d: %s" % (r.returncode, r.stderr))
            with open(os.path.join(ref, "vmdat", "events.bin"), "rb") as f:
                replayed = f.read()
            check(replayed == run.file("events.bin"), "the replay polled other events")
            # The window before Escape: the replay's last frame less Escape's pixel.
            width, height, rgb = png_pixels(os.path.join(ref, "frame.png"))
            at = 3 * (width * (height - 1) + 7)
            before = (width, height, rgb[:at] + bytes(3) + rgb[at + 3:])
            seen = difference(shown, before)
            check(seen is None, "the frame before Escape and the replay's: %s" % seen)
            self.x.key(box, "Return")
            check(run.finish() == 0, "exit status %d" % run.proc.returncode)
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
        finally:
            run.kill()

    def test_out_of_memory(self):
        # A machine of 100,000,000 bytes under an address-space limit 40 MB above what the same
        # process needs with a small machine. SDL's software renderer on the plain window surface
        # keeps that need steady: without the second setting SDL backs the surface by the GL
        # driver, whose threads make the need vary by hundreds of megabytes from run to run.
        # The interpreter: the translator reserves its code cache after the load, which would put
        # the probe's peak above what the load of the large machine needs.
        software = {"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0",
                    "ZEK_ENGINE": "interpret"}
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


class Host:
    """The SDL host in Xvfb with the openbox window manager."""
    helpers = HELPERS
    tests = Tests

    def add_arguments(self, parser):
        pass

    def session(self, args):
        return Display()

    def make_images(self, x, args, directory):
        subprocess.run([args.make_images, directory], check=True)

    def run_zekrun(self, x, argv, cwd):
        return subprocess.run(argv, cwd=cwd, capture_output=True, text=True)


if __name__ == "__main__":
    sys.exit(window_suite.main(Host()))
