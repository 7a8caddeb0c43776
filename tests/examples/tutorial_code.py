#!/usr/bin/env python3
"""Checks that docs/tutorial.md shows every tutorial program and input script whole, as it is in
examples/tutorial/: each file's text must be one of the document's fenced code blocks, so that
a change to a step cannot leave the tutorial showing older code.

    tutorial_code.py
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent


def main():
    doc = (ROOT / "docs" / "tutorial.md").read_text()
    blocks = set(re.findall(r"^```\n(.*?)^```$", doc, flags=re.M | re.S))
    files = sorted((ROOT / "examples" / "tutorial").glob("*.zs"))
    files += sorted((ROOT / "examples" / "tutorial").glob("*.input"))
    if not files:
        sys.exit("tutorial_code.py: no tutorial programs found")
    missing = [f.name for f in files if f.read_text() not in blocks]
    if missing:
        sys.exit("docs/tutorial.md does not show these files as they are: " + ", ".join(missing))
    print(f"docs/tutorial.md shows all {len(files)} files whole")


if __name__ == "__main__":
    main()
