#!/usr/bin/env python3
"""zekdbg at a terminal (a pseudo-terminal): Ctrl-C at the prompt drops the line being typed and
the session goes on; the history is kept across sessions; Tab completes commands and symbols. Every wait is for output, with a generous time-out as a safety net only."""

import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TIMEOUT = 60  # seconds; a safety net, never a pace
ARGS = None


class Terminal:
    """One zekdbg on a pseudo-terminal and what it wrote there."""

    def __init__(self, test, cwd, image, state, wrapper=()):
        self.test = test
        env = dict(os.environ, XDG_STATE_HOME=state, TERM="xterm")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            command = [*wrapper, ARGS.zekdbg, image]
            os.execvpe(command[0], command, env)
        self.seen = b""

    def expect(self, text):
        """Waits until `text` appears after what was matched before; returns what came first."""
        end = time.monotonic() + TIMEOUT
        while text not in self.seen:
            left = end - time.monotonic()
            self.test.assertGreater(left, 0, f"no {text!r} in {self.seen!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                self.test.assertTrue(chunk, f"zekdbg ended before {text!r}: {self.seen!r}")
                self.seen += chunk
        before, _, self.seen = self.seen.partition(text)
        return before

    def type(self, keys):
        os.write(self.fd, keys)

    def status(self):
        """The exit status; zekdbg is killed when it has not ended within the time-out."""
        end = time.monotonic() + TIMEOUT
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > end:
                os.kill(self.pid, 9)
                _, status = os.waitpid(self.pid, 0)
                break
            # Drain what it writes meanwhile, so that it never blocks on a full terminal.
            if select.select([self.fd], [], [], 0.1)[0]:
                try:
                    os.read(self.fd, 4096)
                except OSError:
                    pass
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status)


class TerminalTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.work = scratch.name
        self.state = os.path.join(self.work, "state")
        with open(os.path.join(self.work, "prog.zs"), "w") as f:
            f.write("start:  li r1, 5\n        halt\n")
        subprocess.run([ARGS.zekasm, "prog.zs"], cwd=self.work, check=True)

    def terminal(self):
        return Terminal(self, self.work, "prog.zek", self.state)

    def test_ctrl_c_at_the_prompt_clears_the_line(self):
        t = self.terminal()
        t.expect(b"(zekdbg) ")
        t.type(b"print 1 +")
        t.expect(b"print 1 +")
        t.type(b"\x03")  # the half-typed line is dropped, not run, and zekdbg stays
        t.expect(b"(zekdbg) ")
        t.type(b"print 2\r")  # after "print 1 +" it would be an error
        self.assertIn(b"= 0x00000002 (2)", t.expect(b"(zekdbg) "))
        t.type(b"quit\r")
        self.assertEqual(t.status(), 0)

    def test_ctrl_c_between_the_echo_and_the_next_key(self):
        # The hardest moment for a Ctrl-C: zekdbg has echoed a key and not yet asked for the next.
        # Under strace each of its writes returns 0.2 s late, so a Ctrl-C sent on seeing the
        # echo comes there every time.
        if shutil.which("strace") is None or \
                subprocess.run(["strace", "-o", os.devnull, "true"]).returncode != 0:
            self.skipTest("strace cannot trace here")
        late = ("strace", "-o", os.devnull, "-e", "trace=write",
                "-e", "inject=write:delay_exit=200000")
        t = Terminal(self, self.work, "prog.zek", self.state, late)
        t.expect(b"(zekdbg) ")
        for _ in range(2):
            t.type(b"x")
            t.expect(b"x")
            t.type(b"\x03")
            t.expect(b"(zekdbg) ")
        t.type(b"print 2\r")  # after an x left over it would be an error
        self.assertIn(b"= 0x00000002 (2)", t.expect(b"(zekdbg) "))
        t.type(b"quit\r")
        self.assertEqual(t.status(), 0)

    def test_history_is_kept_across_sessions(self):
        t = self.terminal()
        t.expect(b"(zekdbg) ")
        t.type(b"print 7 * 6\r")
        t.expect(b"(zekdbg) ")
        t.type(b"quit\r")
        self.assertEqual(t.status(), 0)
        with open(os.path.join(self.state, "zekdbg", "history"), "rb") as f:
            self.assertIn(b"print", f.read())  # in the line editor's own encoding
        t = self.terminal()
        t.expect(b"(zekdbg) ")
        t.type(b"\x1b[A\x1b[A\r")  # the previous session's line before its quit, run again
        self.assertIn(b"= 0x0000002A (42)", t.expect(b"(zekdbg) "))
        t.type(b"quit\r")
        self.assertEqual(t.status(), 0)

    def test_tab_completes_commands_and_symbols(self):
        t = self.terminal()
        t.expect(b"(zekdbg) ")
        # What runs shows what the line became (the echo is redrawn with escapes in between).
        for typed, output in ((b"disas", b"=> 0x00000020 <start>: li r1, 5"),
                              (b"print sta", b"= 0x00000020 (32)"),
                              (b"reverse-f", b"Cannot do that"),
                              (b"info b", b"No breakpoints or watchpoints.")):
            with self.subTest(typed=typed):
                t.type(typed + b"\t\r")
                self.assertIn(output, t.expect(b"(zekdbg) "))
        t.type(b"quit\r")
        self.assertEqual(t.status(), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekdbg", required=True)
    parser.add_argument("--zekasm", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.zekdbg = os.path.abspath(ARGS.zekdbg)
    ARGS.zekasm = os.path.abspath(ARGS.zekasm)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
