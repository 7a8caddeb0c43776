#!/usr/bin/env python3
"""Prints the include graph between the source folders and fails on an include against the
layer order below.

    check_layers.py [ROOT]     (ROOT: the source tree, default: this script's parent folder)

A folder may include its own headers and those of the folders listed for it. Folders of src/
are named by their folder, everything under tools/ counts as "tools" and everything under web/
(the WebAssembly shell) as "web"; the tests, benchmarks and fuzzers sit above all of them and
are not checked.
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

# Who may include whom, lowest layer first.
ALLOWED = {
    "core": set(),
    "isa": {"core"},
    "exec": {"isa", "core"},
    "symbols": set(),
    "jit": {"exec", "isa", "core"},
    "engine": {"jit", "exec", "isa", "core"},
    "asm": {"symbols", "isa", "core"},
    "services": {"engine", "exec", "isa", "core"},
    "platform": {"services", "engine", "exec", "isa", "core"},
    "shell": {"platform", "services", "engine", "exec", "isa", "core"},
    "debug": {"asm", "symbols", "services", "engine", "exec", "isa", "core"},
    "tools": {"debug", "asm", "symbols", "platform", "services", "engine", "exec", "isa", "core"},
    "web": {"asm", "symbols", "platform", "services", "engine", "exec", "isa", "core"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = {".h", ".hpp", ".c", ".cpp", ".inc"}


def folder_of(root, path):
    parts = path.relative_to(root).parts
    if parts[0] == "src" and len(parts) > 2:
        return parts[1]
    if parts[0] in ("tools", "web"):
        return parts[0]
    return None


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    edges = defaultdict(list)  # (from, to) -> including files
    unknown = set()
    for path in sorted(list((root / "src").rglob("*")) + list((root / "tools").rglob("*"))
                       + list((root / "web").glob("*"))):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        here = folder_of(root, path)
        if here is None:
            continue
        if here not in ALLOWED:
            unknown.add(here)
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            first = name.split("/")[0]
            # Only includes of another layer's folder count; the rest are the folder's own.
            if "/" not in name or first not in ALLOWED or first == here:
                continue
            edges[(here, first)].append(str(path.relative_to(root)))

    bad = []
    print("include graph between folders (includer -> included: files):")
    for (src, dst), files in sorted(edges.items()):
        allowed = dst in ALLOWED.get(src, set())
        if allowed:
            mark = ""
        else:
            mark = "  AGAINST THE ORDER"
            bad.extend(f"{f} includes {dst}/" for f in files)
        print(f"  {src:9} -> {dst:9} {len(files):3}{mark}")
    for name in sorted(unknown):
        bad.append(f"folder {name}/ has no place in the layer order")
    if bad:
        print("\nincludes against the layer order:", file=sys.stderr)
        for line in bad:
            print("  " + line, file=sys.stderr)
        return 1
    print("layers hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
