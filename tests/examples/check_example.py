#!/usr/bin/env python3
"""Runs one example image through zekrun to its end and checks what it leaves behind.

The expectations live in expected.json, one entry per example: the registers and display
state it ends with, the files it leaves in vmdat, and the hash of its final screenshot (the
decoded pixels, so that the PNG encoder's choices do not matter). An interactive example names
the input script it is played with ("input", a path under examples/), given to zekrun --input. An entry's "quick" part
holds what differs for the shortened variant that sanitizer builds run.

    check_example.py --zekrun ZEKRUN --image IMAGE --name NAME [--quick] [--update]

--update writes the hashes and register values found into expected.json instead of checking
them (look at the screenshots before committing the new values).
"""
import argparse
import hashlib
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent
EXPECTED = HERE / "expected.json"
EXAMPLES = HERE.parent.parent / "examples"


def read_png(path):
    """The width, height and RGB rows of an 8-bit RGB or RGBA PNG, unfiltered."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError(f"{path}: not 8-bit RGB")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line) if channels == 3 else
                    bytes(v for i, v in enumerate(line) if i % 4 != 3))
        prev = line
    return width, height, rows


def screen_hash(path):
    width, height, rows = read_png(path)
    h = hashlib.sha256(f"{width}x{height}\n".encode())
    for row in rows:
        h.update(row)
    return h.hexdigest()[:16]


def merged(entry, quick):
    """The expectations of the full run, with the quick variant's differences over them."""
    result = {k: v for k, v in entry.items() if k != "quick"}
    if quick:
        for k, v in entry.get("quick", {}).items():
            result[k] = {**result.get(k, {}), **v} if isinstance(v, dict) else v
    return result


def run(args, entry):
    work = pathlib.Path.cwd()
    shutil.rmtree(work / "vmdat", ignore_errors=True)
    for name in ("state.json", "screen.png"):
        (work / name).unlink(missing_ok=True)
    for name, text in entry.get("files", {}).items():
        (work / "vmdat").mkdir(exist_ok=True)
        (work / "vmdat" / name).write_bytes(text.encode())
    played = ["--input", str(EXAMPLES / entry["input"])] if "input" in entry else []
    for _ in range(entry.get("runs", 1)):
        done = subprocess.run([args.zekrun, "--timeout", "600", "--state", "state.json",
                               "--screenshot", "screen.png", *played, args.image],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"zekrun exited {done.returncode}: {done.stderr.strip()}")
    return json.loads((work / "state.json").read_text())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekrun", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--update", action="store_true")
    args = parser.parse_args()

    table = json.loads(EXPECTED.read_text())
    if args.name not in table:
        sys.exit(f"no expectations for '{args.name}' in {EXPECTED}")
    entry = table[args.name]
    want = merged(entry, args.quick)
    state = run(args, want)
    found = {
        "registers": {f"{bank}{i}": state[bank][i] for bank in "RS"
                      for i in range(16) if f"{bank}{i}" in want.get("registers", {})},
        "display": {k: state["display"][k] for k in want.get("display", {})},
        "screen": screen_hash(pathlib.Path("screen.png")),
        "vmdat": {},
    }
    for name in want.get("vmdat", {}):
        path = pathlib.Path("vmdat") / name
        found["vmdat"][name] = path.read_text() if path.exists() else None

    if args.update:
        target = entry.setdefault("quick", {}) if args.quick else entry
        if not (args.quick and found["screen"] == entry.get("screen")):
            target["screen"] = found["screen"]
        for key in ("registers", "display", "vmdat"):
            if want.get(key):
                if args.quick and found[key] == entry.get(key):
                    continue
                target[key] = found[key]
        EXPECTED.write_text(json.dumps(table, indent=2) + "\n")
        print(f"{args.name}: recorded {found['screen']}")
        return

    faults = []
    for key in ("registers", "display", "vmdat"):
        for name, value in want.get(key, {}).items():
            if found[key].get(name) != value:
                faults.append(f"{key} {name}: {found[key].get(name)!r}, expected {value!r}")
    if found["screen"] != want.get("screen"):
        faults.append(f"screenshot {found['screen']}, expected {want.get('screen')} "
                      f"(see {os.path.abspath('screen.png')})")
    if faults:
        sys.exit(f"{args.name}{' (quick)' if args.quick else ''}:\n  " + "\n  ".join(faults))
    print(f"{args.name}: state and screenshot as expected")


if __name__ == "__main__":
    main()
