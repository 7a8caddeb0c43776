"""The window test suite that every desktop host runs: the cases and their driver, with what
differs from host to host supplied by a host adapter (tests/gui/window_test.py for the SDL host
in Xvfb with a window manager, tests/win32/window_test.py for zekora.exe under wine).

A host adapter is a module-level object with:
  helpers         the programs that must be installed; the suite is skipped without them
  add_arguments   (parser) adds the host's own command-line options
  session         (args) -> the X session the cases run in (an xtest.XServer)
  make_images     (x, args, directory) writes the test images into directory
  run_zekrun      (x, argv, cwd) -> subprocess.CompletedProcess of argv (zekrun first)
  tests           the host's class of cases, a subclass of Suite

Each case is a method test_<name> of that class; the cases every host shares are here, the
ones that need the host's own way of looking at a window are in its class."""

import argparse
import os
import shutil

from xtest import SKIP, check, exit_status, png_pixels, run_cases


class Suite:
    def __init__(self, host, args, x):
        self.host = host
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
        # The program runs to its halt; the time-out is a safety net.
        r = self.host.run_zekrun(self.x, [self.zekrun, "--screenshot", "frame.png", "--timeout",
                                          "120", self.image(name)], ref)
        check(r.returncode == 0, "zekrun %s: status %d: %s" % (name, r.returncode, r.stderr))
        return png_pixels(os.path.join(ref, "frame.png"))

    # Cases. picture(name) is the host's: the frame of the image shown, then the program ended.

    def test_palette_8bpp(self):
        self.picture("pal8")

    def test_rgb_24bpp(self):
        self.picture("rgb24")

    def test_mono_1bpp(self):
        self.picture("mono1")

    def test_taller_than_wide(self):
        self.picture("tall")


def main(host):
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekora", required=True)
    parser.add_argument("--zekrun", required=True)
    parser.add_argument("--make-images", required=True)
    parser.add_argument("--work", required=True)
    host.add_arguments(parser)
    parser.add_argument("cases", nargs="*", help="run only these cases")
    args = parser.parse_args()
    for key, value in vars(args).items():
        if key != "cases":
            setattr(args, key, os.path.abspath(value))

    missing = [h for h in host.helpers if shutil.which(h) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    images = os.path.join(args.work, "images")
    os.makedirs(images)

    x = host.session(args)
    try:
        host.make_images(x, args, images)
        failed = run_cases(host.tests(host, args, x), args.cases)
    finally:
        x.close()
    return exit_status(failed)
