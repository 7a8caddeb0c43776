#!/usr/bin/env python3
"""Runs one image through zekrun on two engines and checks that both leave the same machine
behind: the whole --state (registers, S1, S2, counters, exit, display) and --memory (every byte up
to the guard area), and the same files in vmdat.

    same_state.py --zekrun ZEKRUN --image IMAGE [--name NAME] [--engines A B]

NAME picks the example's entry in tests/examples/expected.json for the files it starts from, how
many runs it takes and the input script it is played with; without one the image runs once in
an empty directory.
"""
import argparse
import json
import pathlib
import shutil
import subprocess
import sys

EXPECTED = pathlib.Path(__file__).resolve().parent.parent / "examples" / "expected.json"
EXAMPLES = pathlib.Path(__file__).resolve().parent.parent.parent / "examples"


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def vmdat(work):
    root = work / "vmdat"
    if not root.exists():
        return {}
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def run(zekrun, image, engine, entry, work):
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    for name, text in entry.get("files", {}).items():
        (work / "vmdat").mkdir(exist_ok=True)
        (work / "vmdat" / name).write_bytes(text.encode())
    played = ["--input", str(EXAMPLES / entry["input"])] if "input" in entry else []
    for _ in range(entry.get("runs", 1)):
        done = subprocess.run([zekrun, "--engine", engine, "--timeout", "600", "--state",
                               "state.json", "--memory", "memory.bin", *played, image],
                              cwd=work, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{engine}: zekrun exited {done.returncode}: {done.stderr.strip()}")
    return ((work / "state.json").read_text(), (work / "memory.bin").read_bytes(), vmdat(work))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekrun", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--name")
    parser.add_argument("--engines", nargs=2, default=["translate", "interpret"])
    args = parser.parse_args()
    entry = {}
    if args.name:
        entry = json.loads(EXPECTED.read_text()).get(args.name, {})
    a, b = args.engines
    want = run(args.zekrun, args.image, b, entry, pathlib.Path.cwd() / b)
    got = run(args.zekrun, args.image, a, entry, pathlib.Path.cwd() / a)
    faults = []
    if got[0] != want[0]:
        sa, sb = json.loads(got[0]), json.loads(want[0])
        keys = [k for k in sorted(set(sa) | set(sb)) if sa.get(k) != sb.get(k)]
        for k in keys:
            faults.append(f"state {k}: {a} {sa.get(k)} / {b} {sb.get(k)}")
    if got[1] != want[1]:
        at = first_difference(got[1], want[1])
        faults.append(f"memory differs from address {at} on ({len(got[1])} / {len(want[1])} bytes)")
    if got[2] != want[2]:
        faults.append(f"vmdat files differ: {sorted(got[2])} / {sorted(want[2])}")
    if faults:
        sys.exit(f"{args.image}, {a} against {b}:\n  " + "\n  ".join(faults))
    print(f"{args.image}: {a} and {b} leave the same state, memory and files")


if __name__ == "__main__":
    main()
