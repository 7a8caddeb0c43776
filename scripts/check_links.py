#!/usr/bin/env python3
"""Checks that every relative link of the documentation resolves: in the source tree (README.md
and docs/), and in an installed layout (README.md and docs/ below the documentation folder of an
installation, with the examples reached through its links).

    check_links.py --tree SRC                  the source tree
    check_links.py --installed DOCDIR          an installed documentation folder
    check_links.py --install BUILD --scratch DIR
                                               installs BUILD below DIR (cmake --install) and
                                               checks its share/doc/zekora

Links are Markdown's [text](target) and ![alt](target) outside code; web addresses, mail
addresses and links within the page (#...) are not looked at. Prints each broken link as
FILE:LINE: 'target' does not resolve, and exits 1 when there is one."""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+).*?\1")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def links(path):
    """(line number, target) of every link of a Markdown file, outside fenced code and code
    spans."""
    fenced = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = re.match(r"^\s*(```+|~~~+)", line)
            if fence:
                marker = fence.group(1)[0] * 3
                if fenced is None:
                    fenced = marker
                elif marker == fenced:
                    fenced = None
                continue
            if fenced is not None or line.startswith("    "):
                continue
            for m in LINK.finditer(CODE_SPAN.sub("", line)):
                yield number, m.group(1)


def broken(root):
    """The broken links of README.md and docs/**/*.md below `root`."""
    pages = [os.path.join(root, "README.md")]
    pages += sorted(glob.glob(os.path.join(root, "docs", "**", "*.md"), recursive=True))
    found = []
    checked = 0
    for page in pages:
        if not os.path.isfile(page):
            found.append("%s: missing" % page)
            continue
        for number, target in links(page):
            if EXTERNAL.match(target) or target.startswith("#"):
                continue
            checked += 1
            local = target.split("#", 1)[0].split("?", 1)[0]
            resolved = os.path.join(os.path.dirname(page), local)
            if not os.path.exists(resolved):
                found.append("%s:%d: '%s' does not resolve (%s)"
                             % (os.path.relpath(page, root), number, target,
                                os.path.normpath(resolved)))
    return found, checked


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", help="the source tree")
    parser.add_argument("--installed", help="an installed share/doc/zekora")
    parser.add_argument("--install", help="a build tree to install and check")
    parser.add_argument("--scratch", help="where --install installs to")
    args = parser.parse_args()
    roots = []
    if args.tree:
        roots.append(("the source tree", args.tree))
    if args.installed:
        roots.append(("the installation", args.installed))
    if args.install:
        if not args.scratch:
            parser.error("--install needs --scratch")
        shutil.rmtree(args.scratch, ignore_errors=True)
        prefix = os.path.join(args.scratch, "usr")
        r = subprocess.run(["cmake", "--install", args.install, "--prefix", prefix],
                           capture_output=True, text=True)
        if r.returncode != 0:
            print("cmake --install failed:\n" + r.stdout + r.stderr)
            return 1
        roots.append(("the installation", os.path.join(prefix, "share", "doc", "zekora")))
    if not roots:
        parser.error("nothing to check")
    failed = False
    for what, root in roots:
        found, checked = broken(root)
        for line in found:
            print("%s: %s" % (what, line))
        print("%s: %d links, %d broken" % (what, checked, len(found)))
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
