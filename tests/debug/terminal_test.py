#!/usr/bin/env python3
"""zekdbg at a terminal (a pseudo-terminal): Ctrl-C at the prompt drops the line being typed and
the session goes on. Every wait is for output, with a generous time-out as a safety net only."""

import argparse
import os
import pty
import select
import subprocess
import sys
import tempfile
import time
import unittest

TIMEOUT = 60  # seconds; a safety net, never a pace
ARGS = None


class Terminal:
    """One zekdbg on a pseudo-terminal and what it wrote there."""

    def __init__(self, test, cwd, image):
        self.test = test
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execv(ARGS.zekdbg, [ARGS.zekdbg, image])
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
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status)


class TerminalTest(unittest.TestCase):
    def test_ctrl_c_at_the_prompt_clears_the_line(self):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "prog.zs"), "w") as f:
                f.write("start:  li r1, 5\n        halt\n")
            subprocess.run([ARGS.zekasm, "prog.zs"], cwd=work, check=True)
            t = Terminal(self, work, "prog.zek")
            t.expect(b"(zekdbg) ")
            t.type(b"print 1 +")
            t.expect(b"print 1 +")
            t.type(b"\x03")  # the half-typed line is dropped, not run, and zekdbg stays
            t.expect(b"(zekdbg) ")
            t.type(b"print 2\r")  # after "print 1 +" it would be an error
            self.assertIn(b"= 0x00000002 (2)", t.expect(b"(zekdbg) "))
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
