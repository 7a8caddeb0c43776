#!/usr/bin/env python3
"""Builds docs/gallery.png, the contact sheet of the examples, from their final screenshots.

    scripts/make_gallery.py [BUILD_DIR]      (default: build)

Runs each example through BUILD_DIR's zekrun in a scratch directory (the logbook three times,
so that it has something to show; the interactive ones with the input script their tests play)
and joins the screenshots with ImageMagick's montage.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
GALLERY = [  # image, caption, runs, input script under examples/
    ("snake", "snake: the arrow keys", 1, "snake.input"),
    ("paint", "paint: drawn with the pointer", 1, "paint.input"),
    ("plasma", "plasma: 8 bpp, palette cycling", 1),
    ("mandelbrot", "mandelbrot: 24 bpp, fixed point", 1),
    ("hello_display", "hello_display: 8 bpp rings", 1),
    ("life", "life: 1 bpp, 150 generations", 1),
    ("sort", "sort: 4 bpp, insertion sort", 1),
    ("font_sheet", "font_sheet: font8x8.inc", 1),
    ("logbook", "logbook: a log in vmdat", 3),
    ("listing", "listing: vmdat, sorted", 1),
    ("checksum", "checksum: CRC-32 of a file", 1),
]


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    zekrun = build / "tools" / "zekrun" / "zekrun"
    with tempfile.TemporaryDirectory() as scratch:
        args = []
        for name, caption, runs, *script in GALLERY:
            work = pathlib.Path(scratch) / name
            work.mkdir()
            played = ["--input", str(ROOT / "examples" / script[0])] if script else []
            for _ in range(runs):
                subprocess.run([zekrun, "--screenshot", "screen.png", *played,
                                build / "examples" / f"{name}.zek"],
                               cwd=work, check=True, stderr=subprocess.DEVNULL)
            args += ["-label", caption, str(work / "screen.png")]
        subprocess.run(["montage", *args, "-tile", "3x", "-geometry", "320x200+8+8",
                        "-background", "#1c1c24", "-fill", "#d8d8e0", "-pointsize", "13",
                        str(ROOT / "docs" / "gallery.png")], check=True)
    print(ROOT / "docs" / "gallery.png")


if __name__ == "__main__":
    if not shutil.which("montage"):
        sys.exit("make_gallery.py: ImageMagick's montage is needed")
    main()
