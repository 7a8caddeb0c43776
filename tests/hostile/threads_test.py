#!/usr/bin/env python3
"""The two threads under load: zekrun, and zekora in Xvfb with openbox, on images that repaint
in a tight loop while they change modes and palettes, that never end, that resize the window
back to back, that sleep on the clock service and that poll the input the window posts. Every
run must end as it should and print no ThreadSanitizer report (a sanitizer build is checked
with TSAN_OPTIONS naming tests/tsan.supp).

  threads_test.py --zekrun Z --images DIR --work DIR zekrun
  threads_test.py --zekrun Z --zekora Z --images DIR --work DIR window

The window part exits 77 (skipped) when Xvfb or one of the X helpers is not installed."""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xtest as xt  # noqa: E402

SANITIZER = "ThreadSanitizer"


def no_race_report(stderr, what):
    xt.check(SANITIZER not in stderr, "%s: sanitizer report:\n%s" % (what, stderr[-6000:]))


def threads(pid):
    """{tid: (state, nice, context switches so far, wait channel)} for each thread of pid."""
    found = {}
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        try:
            with open(base + "stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(base + "status") as f:
                switches = sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
            with open(base + "wchan") as f:
                wchan = f.read().strip()
        except OSError:  # the thread ended meanwhile
            continue
        found[int(task)] = (fields[0], int(fields[16]), switches, wchan)
    return found


def thread_waits(pid):
    """Where each thread of a process (and of its children) waits, for a failure message."""
    waits = []
    for task in sorted(os.listdir("/proc/%d/task" % pid)):
        try:
            with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                waits.append(f.read().strip() or "running")
        except OSError:
            pass
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return "%s; children: %s" % (", ".join(waits), children.split() or "none")


class Zekrun:
    def __init__(self, args):
        self.zekrun, self.images, self.work = args.zekrun, args.images, args.work

    def run(self, image, timeout, expected, options=()):
        d = os.path.join(self.work, "zekrun-" + image + "-" + str(timeout))
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        r = subprocess.run([self.zekrun, "--timeout", str(timeout), *options,
                            os.path.join(self.images, image + ".zek")],
                           cwd=d, capture_output=True, text=True, timeout=timeout + 120)
        no_race_report(r.stderr, image)
        xt.check(r.returncode == expected, "%s: status %d, expected %d: %s"
                 % (image, r.returncode, expected, r.stderr[-2000:]))

    def test_storm_to_its_end(self):
        self.run("storm", 200, 0)

    def test_storm_stopped_while_running(self):
        self.run("storm_forever", 1, 124)

    def test_resizes_stopped_while_running(self):
        self.run("resize_forever", 1, 124)

    def test_real_sleep_stopped_while_waiting(self):
        # The time limit ends the 10-second wait from the main thread; without that zekrun
        # would report that the machine did not stop, with another status.
        self.run("sleep_forever", 1, 124, ["--clock", "real"])


class Window:
    def __init__(self, args, x):
        self.zekora, self.zekrun, self.work, self.x = args.zekora, args.zekrun, args.work, x
        self.images = args.images

    @staticmethod
    def check_no_gl_driver(pid):
        """With the window surface asked for (as under ThreadSanitizer, whose reports the
        uninstrumented GL driver's threads would bring), no GL driver is loaded."""
        if os.environ.get("SDL_FRAMEBUFFER_ACCELERATION") != "0":
            return
        with open("/proc/%d/maps" % pid) as f:
            drivers = {line.split()[-1] for line in f if "_dri.so" in line or "libGLX_" in line}
        xt.check(not drivers, "a GL driver is loaded: %s" % ", ".join(sorted(drivers)))

    def image(self, name):
        return os.path.join(self.images, name + ".zek")

    def close(self, run, wid):
        """Asks the window manager to close the window (Alt+F4, then the close box, in turn: a
        key may reach the window before it has the focus) until the running-time report shows;
        returns the report and the seconds it took. A request more is harmless: the window is
        closed once."""
        started = time.monotonic()
        attempt = 0
        while time.monotonic() - started < 120:
            if attempt % 2 == 0:
                self.x.key(wid, "alt+F4")
            else:
                self.x.click_close_box(wid)
            attempt += 1
            try:
                box = xt.wait_for(lambda: self.x.windows("Running time"),
                                  "the running-time report", timeout=5, interval=0.1)
                return box[0], time.monotonic() - started
            except xt.Failure:
                # Its output is read only once it has ended: before, the read would wait for
                # ever instead of closing again.
                if run.proc.poll() is not None:
                    raise xt.Failure("zekora ended without a report: %s"
                                     % run.proc.stderr.read().decode()[-2000:])
        raise xt.Failure("no running-time report after closing the window %d times" % attempt)

    def finish(self, run, what):
        status = run.finish(timeout=60)
        no_race_report(run.stderr, what)
        xt.check(status == 0, "%s: exit status %d: %s" % (what, status, run.stderr[-2000:]))

    def test_storm_to_its_end(self):
        run = xt.Run(self, "storm", [self.image("storm")])
        try:
            run.main_window()
            self.check_no_gl_driver(run.proc.pid)
            try:
                box = xt.wait_for(lambda: run.proc.poll() is not None or
                                  (self.x.windows("Running time") or [None])[0],
                                  "the running-time report", timeout=300, interval=0.2)
            except xt.Failure as e:
                raise xt.Failure("%s; threads waiting in: %s" % (e, thread_waits(run.proc.pid)))
            if run.proc.poll() is not None:
                raise xt.Failure("storm: zekora ended before its report: %s"
                                 % run.proc.stderr.read().decode()[-6000:])
            self.x.key(box, "Return")
            self.finish(run, "storm")
        finally:
            run.kill()

    def test_file_written_before_a_halt_is_whole_after_the_report(self):
        run = xt.Run(self, "write_and_halt", [self.image("write_and_halt")])
        try:
            run.main_window()
            box = run.report(timeout=120)
            self.x.key(box, "Return")
            self.finish(run, "write_and_halt")
            data = run.file("log.bin") or b""
            xt.check(len(data) == 2000 * 16, "vmdat/log.bin holds %d bytes" % len(data))
            numbers = [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 16)]
            xt.check(numbers == list(range(2000)), "vmdat/log.bin: records out of order")
        finally:
            run.kill()

    @staticmethod
    def check_worker_blocked(pid, what):
        """The worker (the thread one step below the main thread's priority) comes to sleep in
        one wait and does not run at all over ten looks in a row: its context switches stay.
        (It may still be finishing its last request when the report shows.)"""
        looks = []

        def blocked():
            tasks = threads(pid)
            workers = [t for t, v in tasks.items() if v[1] == tasks[pid][1] + 1]
            xt.check(len(workers) == 1, "%s: not one worker thread: %s" % (what, tasks))
            looks.append(tasks[workers[0]])
            last = looks[-10:]
            return len(last) == 10 and all(state == "S" for state, _, _, _ in last) and \
                len({switches for _, _, switches, _ in last}) == 1
        try:
            xt.wait_for(blocked, "the worker to stay blocked", timeout=60, interval=0.1)
        except xt.Failure as e:
            raise xt.Failure("%s: %s; it runs behind the report: %s" % (what, e, looks[-10:]))

    def closed_while_running(self, name, sizes, worker_blocked=False):
        run = xt.Run(self, name, [self.image(name)])
        try:
            wid = run.main_window()
            self.check_no_gl_driver(run.proc.pid)
            # The machine runs: the window takes one size of the program, then another.
            def program_size():
                size = self.x.client(wid)[2:]
                return size if size in sizes else None
            first = xt.wait_for(program_size, "a frame size of the program", timeout=60)
            xt.wait_for(lambda: self.x.client(wid)[2:] in set(sizes) - {first},
                        "a second frame size of the program", timeout=60)
            box, seconds = self.close(run, wid)
            xt.check(run.proc.poll() is None, "%s: zekora ended before the report" % name)
            xt.check(wid in self.x.windows("Zekora"), "the main window went away behind the report")
            if worker_blocked:
                # The window no longer takes sizes, so the worker stays blocked in its resize
                # request while the report is open.
                self.check_worker_blocked(run.proc.pid, name)
            self.x.key(box, "Return")
            self.finish(run, name)
            print("      %s: report %.1f s after the close request" % (name, seconds), flush=True)
        finally:
            run.kill()

    def test_storm_closed_while_running(self):
        self.closed_while_running("storm_forever", [(64 + 8 * k, 48) for k in range(8)])

    def test_closed_while_the_worker_sleeps(self):
        # The worker sleeps 10 seconds at a time, forever: the window thread closes while it
        # waits, the wait ends with the run, and the worker stays blocked (in its close
        # request) behind the report instead of running on.
        run = xt.Run(self, "sleep_forever", [self.image("sleep_forever")])
        try:
            wid = run.main_window()
            xt.wait_for(lambda: self.x.client(wid)[2:] == (80, 60), "the program's frame size")
            box, _ = self.close(run, wid)
            self.check_worker_blocked(run.proc.pid, "sleep_forever")
            self.x.key(box, "Return")
            self.finish(run, "sleep_forever")
        finally:
            run.kill()

    def test_keys_posted_while_the_worker_polls(self):
        run = xt.Run(self, "paced_input", [self.image("paced_input")])
        try:
            wid = run.main_window()
            xt.wait_for(lambda: self.x.client(wid)[2:] == (72, 40), "the program's frame size")
            for _ in range(10):
                self.x.key(wid, "a")
            box, _ = self.close(run, wid)
            self.x.key(box, "Return")
            self.finish(run, "paced_input")
        finally:
            run.kill()

    def test_closed_while_the_worker_waits_for_a_resize(self):
        # The worker spends nearly all its time blocked until the window takes a size; the
        # window thread must not wait for it in turn.
        self.closed_while_running("resize_forever", [(100, 80), (140, 60)], worker_blocked=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekrun", required=True)
    parser.add_argument("--zekora")
    parser.add_argument("--images", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("part", choices=["zekrun", "window"])
    parser.add_argument("cases", nargs="*", help="run only these cases")
    args = parser.parse_args()
    for key in ("zekrun", "zekora", "images", "work"):
        if getattr(args, key):
            setattr(args, key, os.path.abspath(getattr(args, key)))
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    if args.part == "zekrun":
        failed = xt.run_cases(Zekrun(args), args.cases, prefixed_names=False)
    else:
        missing = [h for h in xt.HELPERS if shutil.which(h) is None]
        if missing or not args.zekora:
            print("skipped: not installed: " + ", ".join(missing or ["zekora"]))
            return xt.SKIP
        x = xt.Display()
        try:
            failed = xt.run_cases(Window(args, x), args.cases, prefixed_names=False)
        finally:
            x.close()
    return xt.exit_status(failed)


if __name__ == "__main__":
    sys.exit(main())
