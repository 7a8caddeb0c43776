#!/usr/bin/env python3
"""The worked example of docs/debugging.md, run as the page shows it: its program assembled, the
zekrun fault report line, and the zekdbg script's output, each compared with the page's text."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

PAGE = Path(__file__).resolve().parents[2] / "docs" / "debugging.md"
ARGS = None


def blocks_after(text, heading):
    """The fenced blocks of the section that starts with `heading`, in order."""
    start = text.index(heading)
    end = text.find("\n## ", start + len(heading))
    section = text[start:end if end >= 0 else len(text)]
    return re.findall(r"^```[a-z]*\n(.*?)^```$", section, re.S | re.M)


class DocExampleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        text = PAGE.read_text()
        cls.source = blocks_after(text, "## The program")[0]
        cls.zekrun = blocks_after(text, "## 1. One zekrun command")[0]
        cls.script, cls.output = blocks_after(text, "## 2. zekdbg")[:2]
        cls.dir = tempfile.TemporaryDirectory()
        cls.work = Path(cls.dir.name)
        (cls.work / "fill.zs").write_text(cls.source)
        subprocess.run([ARGS.zekasm, "fill.zs"], cwd=cls.work, check=True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_zekrun_fault_report(self):
        expected = [l for l in self.zekrun.splitlines() if l.startswith("zekrun: fault")]
        run = subprocess.run([ARGS.zekrun, "fill.zek"], cwd=self.work, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr.splitlines()[1:], expected)

    def test_zekdbg_session(self):
        (self.work / "session.zdb").write_text(self.script)
        run = subprocess.run([ARGS.zekdbg, "-x", "session.zdb", "fill.zek"], cwd=self.work,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout, self.output)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for tool in ("zekdbg", "zekasm", "zekrun"):
        parser.add_argument("--" + tool, required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("zekdbg", "zekasm", "zekrun"):
        setattr(ARGS, tool, os.path.abspath(getattr(ARGS, tool)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
