#!/usr/bin/env python3
"""The choice of engine on zekrun's command line and in ZEK_ENGINE (zekrun and zekora): each
engine named runs the image, any other value is a usage error of one line with status 2.

    engine_choice_test.py --zekrun ZEKRUN --image HALT_IMAGE [--zekora ZEKORA] [--no-translate]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile


def run(program, args, env_value, cwd):
    env = dict(os.environ)
    env.pop("ZEK_ENGINE", None)
    if env_value is not None:
        env["ZEK_ENGINE"] = env_value
    # No display for zekora: an engine error comes before any window.
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return subprocess.run([program] + args, env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekrun", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--zekora")
    parser.add_argument("--no-translate", action="store_true",
                        help="the build has no translating engine")
    args = parser.parse_args()
    unknown = "is not an engine (translate, interpret or reference)"
    translate = ("translate", 2, "this build has no 'translate' engine") if args.no_translate \
        else ("translate", 0, "")
    # (arguments, ZEK_ENGINE, status, text in the one line of stderr)
    rows = [
        (["--engine", "interpret"], None, 0, ""),
        (["--engine", "reference"], None, 0, ""),
        (["--engine", translate[0]], None, translate[1], translate[2]),
        ([], "interpret", 0, ""),
        ([], "reference", 0, ""),
        ([], translate[0], translate[1], translate[2]),
        ([], "", 0, ""),  # empty: the default
        (["--engine", "reference"], "bogus", 0, ""),  # the command line wins
        (["--engine", "jit"], None, 2, "zekrun: --engine: 'jit' " + unknown),
        (["--engine", ""], None, 2, "zekrun: --engine: '' " + unknown),
        (["--engine", "Interpret"], None, 2, "zekrun: --engine: 'Interpret' " + unknown),
        (["--engine"], None, 2, "zekrun: "),
        ([], "fast", 2, "zekrun: ZEK_ENGINE: 'fast' " + unknown),
    ]
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        for extra, env_value, status, text in rows:
            what = f"zekrun {' '.join(extra)} with ZEK_ENGINE={env_value!r}"
            done = run(args.zekrun, extra + ["--state", "s.json", args.image], env_value, tmp)
            if done.returncode != status:
                faults.append(f"{what}: status {done.returncode}, expected {status}: {done.stderr}")
                continue
            if status == 2 and (done.stderr.count("\n") != 1 or text not in done.stderr):
                faults.append(f"{what}: stderr {done.stderr!r}, expected one line with {text!r}")
            if status == 0:
                state = json.loads((pathlib.Path(tmp) / "s.json").read_text())
                if state["exit"]["kind"] != "halt":
                    faults.append(f"{what}: ended with {state['exit']}")
        if args.zekora:
            # zekora takes no options but its first argument: the engine comes from ZEK_ENGINE.
            for value, text in (("bogus", "zekora: ZEK_ENGINE: 'bogus' " + unknown),
                                ("x86", "zekora: ZEK_ENGINE: 'x86' " + unknown)):
                done = run(args.zekora, [args.image], value, tmp)
                if done.returncode != 2 or done.stderr.count("\n") != 1 or text not in done.stderr:
                    faults.append(f"zekora with ZEK_ENGINE={value!r}: status {done.returncode}, "
                                  f"stderr {done.stderr!r}")
    if faults:
        sys.exit("\n".join(faults))
    print(f"{len(rows)} zekrun rows{' and zekora' if args.zekora else ''} as expected")


if __name__ == "__main__":
    main()
