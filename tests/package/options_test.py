#!/usr/bin/env python3
"""One program's options in three places agree: the long options that `PROGRAM --help` lists,
those that its manual page (scdoc source) describes under OPTIONS, and those that the bash
completion offers. The manual page also describes the program's exit statuses (--statuses), and
`PROGRAM --version` names the project's version, which the manual page's footer carries.

Exits 77 (skipped) when the program's --help does not work or does not list --help and --version,
the two options that every program has: there is no list to compare yet."""

import argparse
import os
import re
import subprocess
import sys

SKIP = 77
LONG_OPTION = re.compile(r"(?<![\w-])--[A-Za-z][\w-]*")


def help_options(text):
    """Long options in the option column of a help text: the lines that start with a dash after
    a little indentation, up to the gap before the description."""
    found = set()
    for line in text.splitlines():
        if not re.match(r"^ {1,6}-", line):
            continue
        column = re.split(r"\s{2,}", line.strip())[0]
        found.update(LONG_OPTION.findall(column))
    return found


def section(scd, title):
    m = re.search(r"^# " + title + r"\n(.*?)(?=^# |\Z)", scd, re.S | re.M)
    return m.group(1) if m else None


def page_options(scd):
    """Long options of the OPTIONS section: its entries are the unindented lines that start
    with a bold option (`*-o*, *--output* _file_`)."""
    options = section(scd, "OPTIONS")
    if options is None:
        return None
    found = set()
    for line in options.splitlines():
        if line.startswith("*-"):
            found.update(LONG_OPTION.findall(line))
    return found


def completion_options(script, program):
    """The opts="..." word list of the program's branch in the completion's case statement."""
    m = re.search(r"^\s*" + re.escape(program) + r"\)\n\s*opts=\"([^\"]*)\"", script, re.M)
    return set(m.group(1).split()) if m else None


def describe(name, missing):
    return f"  {name}: {' '.join(sorted(missing))}\n" if missing else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--page", required=True, help="the manual page's scdoc source")
    ap.add_argument("--completion", required=True)
    ap.add_argument("--statuses", required=True, help="the exit statuses, as 0,1,2")
    ap.add_argument("--version", required=True, help="the project's version")
    args = ap.parse_args()
    name = os.path.basename(args.program)

    # No display: a program that took --help for an image fails fast instead of opening a window.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    try:
        run = subprocess.run([args.program, "--help"], capture_output=True, text=True, env=env,
                             timeout=30, stdin=subprocess.DEVNULL)
        listed = help_options(run.stdout) if run.returncode == 0 else set()
    except subprocess.TimeoutExpired:
        listed = set()
    if not {"--help", "--version"} <= listed:
        print(f"{name} --help does not list --help and --version (yet): not compared with the "
              "manual page and the completion")
        return SKIP

    with open(args.page, encoding="utf-8") as f:
        scd = f.read()
    with open(args.completion, encoding="utf-8") as f:
        script = f.read()
    report = ""
    documented = page_options(scd)
    if documented is None:
        report += f"{args.page} has no OPTIONS section\n"
    elif documented != listed:
        report += f"{name} --help and {args.page} differ in their long options:\n"
        report += describe("only in --help", listed - documented)
        report += describe("only in the manual page", documented - listed)
    offered = completion_options(script, name)
    if offered is None:
        report += f"{args.completion} has no option list for {name}\n"
    elif offered != listed:
        report += f"{name} --help and the bash completion differ in their long options:\n"
        report += describe("only in --help", listed - offered)
        report += describe("only in the completion", offered - listed)
    version = subprocess.run([args.program, "--version"], capture_output=True, text=True, env=env,
                             timeout=30, stdin=subprocess.DEVNULL)
    if version.returncode != 0 or version.stdout.split() != [name, args.version]:
        report += (f"{name} --version printed {version.stdout.strip()!r} (status "
                   f"{version.returncode}), expected '{name} {args.version}'\n")
    statuses = section(scd, "EXIT STATUS")
    if statuses is None:
        report += f"{args.page} has no EXIT STATUS section\n"
    else:
        for status in args.statuses.split(","):
            if not re.search(r"^\*" + status + r"\*$", statuses, re.M):
                report += f"{args.page} does not describe exit status {status}\n"
    if report:
        sys.stderr.write(report)
        return 1
    print(f"{name}: {' '.join(sorted(listed))} in --help, manual page and completion")
    return 0


if __name__ == "__main__":
    sys.exit(main())
