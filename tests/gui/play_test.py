#!/usr/bin/env python3
"""The interactive examples played in zekora in a real X server (Xvfb with openbox): real key
presses and pointer movements from xdotool, the session recorded with --record-input, and the
recording played again by zekrun, whose last picture must be the one the window showed.

    play_test.py --zekora ZEKORA --zekrun ZEKRUN --examples DIR --work DIR [CASE...]

Exits 77 (skipped) when Xvfb or one of the X helpers is not installed."""

import argparse
import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xtest import (HELPERS, SKIP, Display, Run, check, difference, exit_status,  # noqa: E402
                   pixel, png_pixels, run_cases, scaled, shows_colour, wait_for)

# What the snake game shows once it has crashed: "GAME OVER" is drawn left to right, so its last
# letter, at (156, 96), means it is whole.
GAME_OVER = ((240, 240, 240), 156, 96, 164, 104)


class Tests:
    def __init__(self, args, x):
        self.zekora, self.zekrun, self.work, self.x = args.zekora, args.zekrun, args.work, x
        self.examples = args.examples

    def settled(self, wid, ready, what):
        """The window's picture once ready(picture) holds and two looks in a row agree."""
        last = [None]

        def steady():
            now = self.x.pixels(wid)
            same = now == last[0] and ready(now)
            last[0] = now
            return same and now
        return wait_for(steady, what, 30, 0.2)

    def replay(self, name, script):
        """zekrun's last picture and state of the example played from `script`."""
        work = os.path.join(self.work, "replay-" + name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        r = subprocess.run([self.zekrun, "--input", script, "--screenshot", "frame.png",
                            "--state", "state.json", "--timeout", "120",
                            os.path.join(self.examples, name + ".zek")],
                           cwd=work, capture_output=True, text=True)
        check(r.returncode == 0, "zekrun --input %s: status %d: %s" %
              (script, r.returncode, r.stderr))
        with open(os.path.join(work, "state.json")) as f:
            state = json.load(f)
        return png_pixels(os.path.join(work, "frame.png")), state

    @staticmethod
    def events(path):
        with open(path) as f:
            lines = [line.split("#")[0].split() for line in f]
        return [line[1:] for line in lines if line]

    def test_snake_steered_with_a_key_and_replayed(self):
        # Up turns the snake towards the top wall; after the crash the picture stays until the
        # game ends itself, and the recorded session replays to that picture.
        run = Run(self, "snake", ["--record-input", "played.input",
                                  os.path.join(self.examples, "snake.zek")])
        try:
            wid = run.main_window()
            wait_for(lambda: self.x.client(wid)[2:] == (256, 192), "a client area of 256x192")
            self.x.key(wid, "Up")
            shown = self.settled(wid, lambda p: shows_colour(p, *GAME_OVER),
                                 "the crash, with GAME OVER")
            status = run.dismiss_report()
            check(status == 0, "exit status %d" % status)
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
        finally:
            run.kill()
        played = os.path.join(run.dir, "played.input")
        events = self.events(played)
        check(["key-down", "up"] in events, "no key-down up in the recording: %s" % events)
        picture, state = self.replay("snake", played)
        check(state["exit"]["kind"] == "halt", "the replay ended with %s" % state["exit"])
        check(state["R"][2] >= 4, "the replay's snake is %d cells long" % state["R"][2])
        found = difference(shown, picture)
        check(found is None, "the replay's last picture against the window's: %s" % found)

    def test_paint_drawn_with_the_pointer_at_scale_2(self):
        # At scale 2 the window is 640 x 400 and the program gets frame pixels: a stroke from
        # window (80, 200) to (280, 200) runs from frame (40, 100) to (140, 100).
        run = Run(self, "paint", ["--scale", "2", "--record-input", "played.input",
                                  os.path.join(self.examples, "paint.zek")])
        try:
            wid = run.main_window()
            wait_for(lambda: self.x.client(wid)[2:] == (640, 400), "a client area of 640x400")
            xdo = ["xdotool", "mousemove", "--window", str(wid)]
            self.x.run(xdo + ["80", "200"], True)
            self.x.run(["xdotool", "mousedown", "1"], True)
            self.x.run(xdo + ["280", "200"], True)
            self.x.run(xdo + ["280", "300"], True)
            self.x.run(["xdotool", "mouseup", "1"], True)
            self.x.key(wid, "5")  # green
            self.x.run(xdo + ["100", "360"], True)
            self.x.run(["xdotool", "mousedown", "1"], True)
            self.x.run(xdo + ["500", "360"], True)
            self.x.run(["xdotool", "mouseup", "1"], True)
            self.x.run(xdo + ["200", "190"], True)  # rub out across the first stroke
            self.x.run(["xdotool", "mousedown", "3"], True)
            self.x.run(xdo + ["200", "220"], True)
            self.x.run(["xdotool", "mouseup", "3"], True)
            black, green, white = (16, 16, 16), (48, 176, 48), (255, 255, 255)

            def drawn(p):
                return (pixel(p, 2 * 60, 2 * 100) == black and pixel(p, 2 * 140, 2 * 130) == black
                        and pixel(p, 2 * 150, 2 * 180) == green
                        and pixel(p, 2 * 100, 2 * 100) == white)
            shown = self.settled(wid, drawn, "two strokes and a gap rubbed out")
            self.x.key(wid, "Escape")
            status = run.dismiss_report()
            check(status == 0, "exit status %d" % status)
            check(run.stderr == "", "zekora wrote to stderr: " + run.stderr)
        finally:
            run.kill()
        played = os.path.join(run.dir, "played.input")
        events = self.events(played)
        for event in (["pointer", "40", "100"], ["button-down", "1"], ["button-down", "3"],
                      ["key-down", "escape"]):
            check(event in events, "no %s in the recording: %s" % (" ".join(event), events))
        picture, state = self.replay("paint", played)
        check(state["R"][1:3] == [3, 4], "the replay's strokes and colour: %s" % state["R"][1:3])
        found = difference(shown, scaled(picture, 2))
        check(found is None, "the replay's last picture against the window's: %s" % found)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekora", required=True)
    parser.add_argument("--zekrun", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("cases", nargs="*", help="run only these cases")
    args = parser.parse_args()
    for key in ("zekora", "zekrun", "examples", "work"):
        setattr(args, key, os.path.abspath(getattr(args, key)))
    missing = [h for h in HELPERS if shutil.which(h) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    x = Display()
    try:
        return exit_status(run_cases(Tests(args, x), args.cases))
    finally:
        x.close()


if __name__ == "__main__":
    sys.exit(main())
