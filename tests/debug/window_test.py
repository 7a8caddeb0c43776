#!/usr/bin/env python3
"""zekdbg --window in a real X server: the window takes the frame size the program sets and
shows the frame at the stop after the display calls, while the commands come through a pipe;
then the same window from zekdbg --dap, asked for by the launch argument "window".

Exits 77 (skipped) when Xvfb or one of the X helpers is not installed."""

import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xtest import HELPERS, SKIP, Display, check, wait_for  # noqa: E402

PROGRAM = """        .memory 0x1000
        .stack  stack
start:  li      r1, 16
        li      r2, 8
        li      r3, 4
        li      r4, frame
        trap    1, 2
        li      r1, 2
        li      r2, palette
        trap    1, 6
        trap    1, 7
        halt
palette: .word  0, 0x00FF0000
frame:  .fill   128, 1, 1
stack:  .space  64
"""


def dap_window(args, work, x):
    """zekdbg --dap with "window": true: the window shows the frame when the program stopped."""
    dap = subprocess.Popen([args.zekdbg, "--dap"], cwd=work, env=x.env, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE)
    messages = queue.Queue()

    def read():
        while True:
            length = None
            while True:
                line = dap.stdout.readline()
                if not line:
                    messages.put(None)
                    return
                line = line.strip()
                if not line:
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            messages.put(json.loads(dap.stdout.read(length)))

    threading.Thread(target=read, daemon=True).start()
    seq = [0]

    def send(command, **arguments):
        seq[0] += 1
        body = json.dumps({"seq": seq[0], "type": "request", "command": command,
                           "arguments": arguments}).encode()
        dap.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        dap.stdin.flush()

    def until(kind, name):
        while True:
            msg = messages.get(timeout=30)
            check(msg is not None, "zekdbg --dap ended early")
            if msg["type"] == kind and msg.get("command", msg.get("event")) == name:
                return msg

    try:
        send("initialize", adapterID="zekdbg")
        until("response", "initialize")
        send("launch", program="prog.zek", window=True)
        check(until("response", "launch")["success"], "launch with a window")
        wid = x.window("zekdbg", "the window zekdbg --dap opened")
        send("configurationDone")
        until("event", "exited")
        red = bytes([255, 0, 0]) * (16 * 8)
        wait_for(lambda: x.pixels(wid) == (16, 8, red), "the red frame over DAP")
        send("disconnect")
        until("response", "disconnect")
        check(dap.wait(timeout=30) == 0, "zekdbg --dap exit status %s" % dap.returncode)
    finally:
        if dap.poll() is None:
            dap.kill()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zekdbg", required=True)
    p.add_argument("--zekasm", required=True)
    args = p.parse_args()
    if any(shutil.which(h) is None for h in HELPERS):
        return SKIP
    work = tempfile.mkdtemp(prefix="zekdbg-window-")
    x = Display()
    dbg = None
    try:
        with open(os.path.join(work, "prog.zs"), "w") as f:
            f.write(PROGRAM)
        subprocess.run([args.zekasm, "-o", "prog.zek", "prog.zs"], cwd=work, check=True)
        dbg = subprocess.Popen([args.zekdbg, "--window", "prog.zek"], cwd=work, env=x.env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in dbg.stdout], daemon=True).start()

        def say(command, answer):
            dbg.stdin.write(command + "\n")
            dbg.stdin.flush()
            got = lines.get(timeout=30)
            check(got.startswith(answer), "%s: %r" % (command, got))

        wid = x.window("zekdbg", "the zekdbg window")
        check(x.client(wid)[2:] == (256, 192), "start-up size %s" % (x.client(wid)[2:],))
        say("c", "Program ended: halt")
        wait_for(lambda: x.client(wid)[2:] == (16, 8), "the frame size, 16 x 8")
        red = bytes([255, 0, 0]) * (16 * 8)
        wait_for(lambda: x.pixels(wid) == (16, 8, red), "the red frame")
        say("rsi 4", "=> ")  # back before the palette: the frame shows black again
        wait_for(lambda: x.pixels(wid) == (16, 8, bytes(3 * 16 * 8)), "the black frame")
        dbg.stdin.write("q\n")
        dbg.stdin.close()
        check(dbg.wait(timeout=30) == 0, "zekdbg exit status %s" % dbg.returncode)
        dap_window(args, work, x)
        print("zekdbg --window: size, frame and the frame after a step back; the same over DAP")
        return 0
    finally:
        if dbg and dbg.poll() is None:
            dbg.kill()
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
