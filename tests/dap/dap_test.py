#!/usr/bin/env python3
"""zekdbg --dap driven by a small Debug Adapter Protocol client, as an editor drives it: a
breakpoint on a source line, registers, memory, steps forwards and backwards, a pause of an endless
loop and a fault, each response and event checked. Every wait is on a message, with a generous
time-out as a safety net only."""
import argparse
import base64
import json
import os
import queue
import subprocess
import sys
import threading
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
TIMEOUT = 60  # seconds; a safety net, never a pace
ARGS = None


def marker_line(source, marker):
    """The 1-based line of `source` whose comment is `; marker`."""
    for n, text in enumerate(source.read_text().splitlines(), 1):
        if text.rstrip().endswith("; " + marker):
            return n
    raise AssertionError(f"no line marked {marker!r} in {source}")


class Adapter:
    """One zekdbg --dap process and the messages it sends, read on a thread of their own."""

    def __init__(self, test, cwd):
        self.test = test
        self.proc = subprocess.Popen([ARGS.zekdbg, "--dap"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, cwd=cwd)
        self.seq = 0
        self.messages = queue.Queue()
        self.pending = []  # events read while waiting for something else
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        out = self.proc.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    self.messages.put(None)
                    return
                line = line.rstrip(b"\r\n")
                if not line:
                    break
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            self.messages.put(json.loads(out.read(length)))

    def _next(self):
        try:
            msg = self.messages.get(timeout=TIMEOUT)
        except queue.Empty:
            self.test.fail("zekdbg sent nothing in time")
        self.test.assertIsNotNone(msg, "zekdbg closed its output")
        return msg

    def send(self, command, **arguments):
        self.seq += 1
        body = json.dumps({"seq": self.seq, "type": "request", "command": command,
                           "arguments": arguments}).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()
        return self.seq

    def response(self, seq, success=True):
        """The response to request `seq`; events that come first are kept for event()."""
        while True:
            msg = self._next()
            if msg["type"] == "event":
                self.pending.append(msg)
                continue
            self.test.assertEqual(msg["type"], "response")
            self.test.assertEqual(msg["request_seq"], seq)
            self.test.assertEqual(msg["success"], success, msg.get("message"))
            return msg.get("body", {})

    def request(self, command, success=True, **arguments):
        return self.response(self.send(command, **arguments), success)

    def event(self, name):
        """The next event called `name`; output events before it are passed over."""
        while True:
            msg = self.pending.pop(0) if self.pending else self._next()
            self.test.assertEqual(msg["type"], "event", msg)
            if msg["event"] == name:
                return msg.get("body", {})
            self.test.assertEqual(msg["event"], "output", f"{msg} while waiting for {name}")

    def stopped(self, reason):
        body = self.event("stopped")
        self.test.assertEqual(body["reason"], reason, body)
        self.test.assertEqual(body["threadId"], 1)
        return body

    def start(self, image, **launch):
        caps = self.request("initialize", adapterID="zekdbg", clientID="test",
                            linesStartAt1=True, columnsStartAt1=True, pathFormat="path")
        self.caps = caps
        for cap in ("supportsConfigurationDoneRequest", "supportsInstructionBreakpoints", "supportsDisassembleRequest",
                    "supportsReadMemoryRequest", "supportsWriteMemoryRequest"):
            self.test.assertTrue(caps.get(cap), cap)
        self.request("launch", program=str(image), **launch)
        self.event("initialized")

    def top(self):
        """The innermost frame."""
        return self.request("stackTrace", threadId=1)["stackFrames"][0]

    def registers(self, scope="R"):
        scopes = self.request("scopes", frameId=self.top()["id"])["scopes"]
        ref = next(s["variablesReference"] for s in scopes if s["name"] == scope)
        variables = self.request("variables", variablesReference=ref)["variables"]
        return {v["name"]: v for v in variables}

    def reg(self, name):
        return int(self.registers(name[0])[name]["value"].split()[0], 16)

    def finish(self):
        self.request("disconnect")
        self.test.assertEqual(self.proc.wait(timeout=TIMEOUT), 0)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


def assemble(name):
    """Assembles tests/dap/NAME.zs into the work directory; the symbol file lands beside it."""
    image = Path(ARGS.work) / f"{name}.zek"
    subprocess.run([ARGS.zekasm, "-o", str(image), str(HERE / f"{name}.zs")], check=True)
    return image


class DapTest(unittest.TestCase):
    def adapter(self):
        a = Adapter(self, ARGS.work)
        self.addCleanup(a.close)
        return a

    def test_breakpoint_registers_memory_and_time_travel(self):
        source = HERE / "sum.zs"
        image = assemble("sum")
        bp, ret, call = (marker_line(source, m) for m in ("breakpoint", "return", "call site"))
        a = self.adapter()
        a.start(image, stopOnEntry=False)
        self.assertTrue(a.caps.get("supportsStepBack"))
        body = a.request("setBreakpoints", source={"path": str(source)},
                         breakpoints=[{"line": bp}])
        self.assertEqual([(b["verified"], b["line"]) for b in body["breakpoints"]], [(True, bp)])
        a.request("configurationDone")

        # First call: R1 = 0, R2 = 4, stopped in addin with the loop's call site below it.
        a.stopped("breakpoint")
        self.assertEqual(a.request("threads")["threads"], [{"id": 1, "name": "machine"}])
        frames = a.request("stackTrace", threadId=1)["stackFrames"]
        self.assertEqual((frames[0]["name"], frames[0]["line"]), ("addin", bp))
        self.assertEqual(Path(frames[0]["source"]["path"]).name, "sum.zs")
        self.assertEqual(frames[1]["line"], call)
        regs = a.registers("R")
        self.assertEqual(len(regs), 16)
        self.assertEqual((a.reg("R1"), a.reg("R2")), (0, 4))
        system = a.registers("S")
        self.assertGreater(system["S1"]["variablesReference"], 0)  # the flags, decoded
        flags = a.request("variables", variablesReference=system["S1"]["variablesReference"])
        self.assertIn("ZF", [v["name"] for v in flags["variables"]])
        self.assertEqual(len(a.registers("Files")), 16)

        # The table through readMemory, a word written and read back.
        table = a.request("evaluate", expression="table", context="watch")
        address = table["memoryReference"]
        data = a.request("readMemory", memoryReference=address, count=8)
        self.assertEqual(base64.b64decode(data["data"]), bytes.fromhex("4433221188776655"))
        a.request("writeMemory", memoryReference=address, offset=8,
                  data=base64.b64encode(b"\x01\x02\x03\x04").decode())
        changed = a.event("memory")
        self.assertEqual((int(changed["memoryReference"], 16), changed["count"]),
                         (int(address, 16) + 8, 4))
        data = a.request("readMemory", memoryReference=address, offset=8, count=4)
        self.assertEqual(base64.b64decode(data["data"]), b"\x01\x02\x03\x04")
        insns = a.request("disassemble", memoryReference=frames[0]["instructionPointerReference"],
                          instructionCount=2)["instructions"]
        self.assertEqual([i["instruction"] for i in insns], ["add r1, r2", "ret"])

        # Forwards one line, back one line.
        a.request("next", threadId=1)
        a.stopped("step")
        self.assertEqual(a.top()["line"], ret)
        self.assertEqual(a.reg("R1"), 4)
        a.request("stepBack", threadId=1)
        a.stopped("step")
        self.assertEqual(a.top()["line"], bp)
        self.assertEqual(a.reg("R1"), 0)
        # The recorded past is read-only.
        a.request("writeMemory", success=False, memoryReference=address,
                  data=base64.b64encode(b"\x00").decode())

        # To the second call, and back in time to the first.
        a.request("continue", threadId=1)
        a.stopped("breakpoint")
        self.assertEqual((a.reg("R1"), a.reg("R2")), (4, 3))
        a.request("reverseContinue", threadId=1)
        a.stopped("breakpoint")
        self.assertEqual((a.reg("R1"), a.reg("R2")), (0, 4))
        self.assertEqual(a.request("evaluate", expression="r2 + 1")["result"].split()[0],
                         "0x00000005")

        # A condition picks the third call; a condition that does not parse is refused.
        body = a.request("setBreakpoints", source={"path": str(source)},
                         breakpoints=[{"line": bp, "condition": "r2 == 2"},
                                      {"line": bp, "condition": "r2 =="}])
        self.assertEqual([b["verified"] for b in body["breakpoints"]], [True, False])
        self.assertTrue(body["breakpoints"][1]["message"])
        a.request("continue", threadId=1)
        a.stopped("breakpoint")
        self.assertEqual((a.reg("R1"), a.reg("R2")), (7, 2))

        # Without breakpoints the program runs to its end.
        a.request("setBreakpoints", source={"path": str(source)}, breakpoints=[])
        a.request("continue", threadId=1)
        self.assertEqual(a.event("exited")["exitCode"], 0)
        a.event("terminated")
        a.finish()

    def test_pause_and_instruction_breakpoint(self):
        image = assemble("spin")
        a = self.adapter()
        a.start(image, stopOnEntry=True)
        a.request("configurationDone")
        a.stopped("entry")
        self.assertEqual(a.top()["instructionPointerReference"], "0x00000020")
        a.request("continue", threadId=1)
        a.request("pause", threadId=1)
        a.stopped("pause")
        # However far it ran, it stopped at an instruction boundary of its loop.
        self.assertIn(a.top()["instructionPointerReference"], ("0x00000020", "0x00000022"))
        # A breakpoint set while the loop runs: the machine takes it and goes on to it.
        a.request("continue", threadId=1)
        body = a.request("setInstructionBreakpoints",
                         breakpoints=[{"instructionReference": "0x00000022"}])
        self.assertTrue(body["breakpoints"][0]["verified"])
        a.stopped("breakpoint")
        self.assertEqual(a.top()["instructionPointerReference"], "0x00000022")
        # A register set from the variables view; a file slot cannot be set.
        refs = {sc["name"]: sc["variablesReference"]
                for sc in a.request("scopes", frameId=0)["scopes"]}
        body = a.request("setVariable", variablesReference=refs["R"], name="R1", value="40 + 1")
        self.assertEqual(body["value"].split()[0], "0x00000029")
        a.request("setVariable", success=False, variablesReference=refs["Files"], name="slot 1",
                  value="1")
        a.request("stepIn", threadId=1, granularity="instruction")
        a.stopped("step")
        self.assertEqual(a.top()["instructionPointerReference"], "0x00000020")
        self.assertEqual(a.reg("R1"), 41)
        a.request("noSuchRequest", success=False)
        a.finish()

    def test_refusals(self):
        a = self.adapter()
        a.request("initialize", adapterID="zekdbg")
        a.request("stackTrace", success=False, threadId=1)
        a.request("launch", success=False)
        a.request("launch", success=False, program=str(Path(ARGS.work) / "missing.zek"))
        a.request("continue", success=False, threadId=1)
        a.finish()

    def test_fault_stops_and_steps_back(self):
        source = HERE / "fault.zs"
        image = assemble("fault")
        a = self.adapter()
        a.start(image)
        self.assertTrue(a.caps.get("supportsStepBack"))
        a.request("configurationDone")
        body = a.stopped("exception")
        self.assertIn("fault", body["text"])
        a.request("stepBack", threadId=1, granularity="instruction")
        a.stopped("step")
        self.assertEqual(a.top()["line"], marker_line(source, "fault"))
        self.assertEqual(a.reg("R1"), 7)
        # Before the fault, in the recorded past: registers are read-only.
        ref = next(sc["variablesReference"] for sc in a.request("scopes", frameId=0)["scopes"]
                   if sc["name"] == "R")
        a.request("setVariable", success=False, variablesReference=ref, name="R3", value="0")
        a.request("continue", threadId=1)
        a.stopped("exception")
        a.request("continue", threadId=1)
        a.event("exited")
        a.event("terminated")
        a.finish()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--zekdbg", required=True)
    parser.add_argument("--zekasm", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    for key in ("zekdbg", "zekasm", "work"):
        setattr(ARGS, key, os.path.abspath(getattr(ARGS, key)))
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
