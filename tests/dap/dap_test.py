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

    def __init__(self, test, cwd, env=None):
        self.test = test
        self.proc = subprocess.Popen([ARGS.zekdbg, "--dap"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, cwd=cwd, env=env)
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
        self.send_raw({"seq": self.seq, "type": "request", "command": command,
                       "arguments": arguments})
        return self.seq

    def send_raw(self, message):
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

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

    def outputs(self, until):
        """The text of the output events before the next event called `until`."""
        texts = []
        while True:
            msg = self.pending.pop(0) if self.pending else self._next()
            self.test.assertEqual(msg["type"], "event", msg)
            if msg["event"] == until:
                return texts
            self.test.assertEqual(msg["event"], "output", msg)
            texts.append(msg["body"]["output"])

    def start(self, image, one_based=True, **launch):
        caps = self.request("initialize", adapterID="zekdbg", clientID="test",
                            linesStartAt1=one_based, columnsStartAt1=one_based,
                            pathFormat="path")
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
        self.assertEqual(a.top()["line"], marker_line(source, "fault"))
        # The faulting instruction changed nothing: the first step back reaches the one before.
        a.request("stepBack", threadId=1, granularity="instruction")
        a.stopped("step")
        self.assertEqual(a.top()["line"], marker_line(source, "pointer"))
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

    def test_hostile_requests_are_answered_and_the_session_goes_on(self):
        image = assemble("sum")
        a = self.adapter()
        a.start(image, stopOnEntry=True)
        a.request("configurationDone")
        a.stopped("entry")
        word = base64.b64encode(b"\x01\x02\x03\x04").decode()
        huge, tiny = 2 ** 63 - 1, -(2 ** 63)
        # Malformed bookkeeping: each gets an error response.
        for message in ({"seq": "1", "type": "request", "command": "threads"},
                        {"seq": 2, "type": 7, "command": "threads"},
                        {"seq": 3, "type": "request", "command": 42},
                        {"seq": 4, "type": "request", "command": ["threads"]},
                        {"seq": 5.5, "type": "request", "command": "threads"},
                        {"seq": 6, "type": "request", "command": "readMemory",
                         "arguments": "not an object"}):
            with self.subTest(message=message):
                a.send_raw(message)
                reply = a._next()
                while reply["type"] == "event":
                    reply = a._next()
                self.assertEqual((reply["type"], reply["success"]), ("response", False), reply)
                self.assertEqual(a.request("threads")["threads"][0]["id"], 1)
        # Extreme offsets and empty data: refused, or a bounded answer.
        refused = (
            ("readMemory", dict(memoryReference="0x20", offset=huge, count=4)),
            ("readMemory", dict(memoryReference="0x20", offset=tiny, count=4)),
            ("readMemory", dict(memoryReference="0x20", offset=2 ** 70, count=4)),
            ("writeMemory", dict(memoryReference="0x20", offset=huge, data=word)),
            ("writeMemory", dict(memoryReference="0x20", offset=tiny, data=word)),
            ("writeMemory", dict(memoryReference="0x20", data="")),
            ("writeMemory", dict(memoryReference="0x20", data="====")),
            ("readMemory", dict(memoryReference="0x20", offset="1", count=4)),
            ("readMemory", dict(memoryReference="0x20", count=-1)),
            ("disassemble", dict(memoryReference="0x20", instructionCount=1e30)),
            ("disassemble", dict(memoryReference="0x20", instructionCount=-(2 ** 70))),
            ("setBreakpoints", dict(source={"path": "x.zs"}, breakpoints=[5])),
        )
        for command, arguments in refused:
            with self.subTest(command=command, arguments=arguments):
                a.request(command, success=False, **arguments)
        for offset, skip in ((huge, 0), (tiny, 0), (0, huge), (0, tiny), (0, 2 ** 40),
                             (2 ** 33, -(2 ** 34))):
            with self.subTest(offset=offset, instructionOffset=skip):
                insns = a.request("disassemble", memoryReference="0x20", offset=offset,
                                  instructionOffset=skip, instructionCount=3)["instructions"]
                self.assertEqual(len(insns), 3)
        # Numbers of any size where counts and references go: bounded answers.
        self.assertEqual(a.request("readMemory", memoryReference="0x20", count=1e30)["address"],
                         "0x00000020")
        self.assertEqual(len(a.request("stackTrace", threadId=1, startFrame=0,
                                       levels=1e300)["stackFrames"]), 1)
        self.assertEqual(a.request("variables", variablesReference=1.5e300)["variables"], [])
        body = a.request("setBreakpoints", source={"path": "x.zs"},
                         breakpoints=[{"line": 1e30}, {"line": -(2 ** 80)}])
        self.assertEqual([b["verified"] for b in body["breakpoints"]], [False, False])
        body = a.request("setInstructionBreakpoints",
                         breakpoints=[{"instructionReference": "0x20", "offset": huge},
                                      {"instructionReference": "0x20", "offset": tiny}])
        self.assertEqual([b["verified"] for b in body["breakpoints"]], [False, False])
        a.finish()

    def test_names_that_are_not_utf8(self):
        # A source file name and a label with a byte that is no UTF-8.
        work = Path(ARGS.work) / "utf8"
        work.mkdir(exist_ok=True)
        name = os.fsdecode(b"s\xffm.zs")
        (work / name).write_bytes((HERE / "sum.zs").read_bytes().replace(b"addin", b"add\xffn"))
        image = work / "bad.zek"
        result = subprocess.run([ARGS.zekasm, "-o", str(image), os.path.join(work, name)],
                                capture_output=True)
        if result.returncode != 0:  # the assembler refuses the label: put it in the symbol file
            (work / name).write_bytes((HERE / "sum.zs").read_bytes())
            subprocess.run([ARGS.zekasm, "-o", str(image), os.path.join(work, name)], check=True)
            zsym = work / "bad.zsym"
            zsym.write_bytes(zsym.read_bytes().replace(b"addin", b"add\xffn"))
        a = self.adapter()
        a.start(image, stopOnEntry=True)
        a.request("configurationDone")
        a.stopped("entry")
        frame = a.top()
        self.assertIn("\ufffd", frame["source"]["name"])
        insns = a.request("disassemble", memoryReference=frame["instructionPointerReference"],
                          instructionCount=8)["instructions"]
        self.assertTrue(any("\ufffd" in i["instruction"] for i in insns), insns)
        a.finish()

    def test_back_at_the_entry_stops_at_the_start(self):
        image = assemble("sum")
        a = self.adapter()
        a.start(image, stopOnEntry=True)
        a.request("configurationDone")
        a.stopped("entry")
        for command in ("stepBack", "reverseContinue", "stepBack"):
            with self.subTest(command=command):
                a.request(command, threadId=1)
                a.stopped("step")
                self.assertEqual(a.top()["instructionPointerReference"], "0x00000020")
        # At the top level there is no call to step out of: it stops where it is.
        a.request("stepOut", threadId=1)
        a.stopped("step")
        a.request("continue", threadId=1)
        self.assertEqual(a.event("exited")["exitCode"], 0)
        a.finish()

    def test_lines_without_code_are_answered_at_once(self):
        # 30,000 instructions; breakpoints in a file the line table does not know, and past the
        # end of the one it knows: none has code, and the answer does not scan line by line.
        work = Path(ARGS.work)
        source = work / "long.zs"
        source.write_text("start:  li r1, 0\n" + "        addq r1, 1\n" * 30000 + "        halt\n"
                          + "; the end\n" * 30)
        image = work / "long.zek"
        subprocess.run([ARGS.zekasm, "-o", str(image), str(source)], check=True)
        a = self.adapter()
        a.start(image, stopOnEntry=True)
        body = a.request("setBreakpoints", source={"path": str(work / "other.zs")},
                         breakpoints=[{"line": n} for n in range(1, 21)])
        self.assertEqual([b["verified"] for b in body["breakpoints"]], [False] * 20)
        body = a.request("setBreakpoints", source={"path": str(source)},
                         breakpoints=[{"line": 30003 + n} for n in range(20)])
        self.assertEqual([b["verified"] for b in body["breakpoints"]], [False] * 20)
        body = a.request("setBreakpoints", source={"path": str(source)},
                         breakpoints=[{"line": 30002}])
        self.assertEqual(body["breakpoints"][0]["line"], 30002)
        a.finish()

    def test_launch_refuses_what_is_not_a_regular_file(self):
        work = Path(ARGS.work)
        fifo = work / "fifo.zek"
        if fifo.exists():
            fifo.unlink()
        os.mkfifo(fifo)
        (work / "dir.zek").mkdir(exist_ok=True)
        a = self.adapter()
        a.request("initialize", adapterID="zekdbg")
        for program, why in ((fifo, "not a regular file"), ("/dev/zero", "not a regular file"),
                             (work / "dir.zek", "not a regular file"),
                             (work / "missing.zek", "No such file or directory"),
                             (HERE / "sum.zs", "not an image")):
            with self.subTest(program=program):
                seq = a.send("launch", program=str(program))
                while True:
                    reply = a._next()
                    if reply["type"] == "response":
                        break
                self.assertEqual((reply["request_seq"], reply["success"]), (seq, False))
                self.assertIn(why, reply["message"])
        a.finish()

    def test_broken_symbol_file_is_said_once(self):
        work = Path(ARGS.work) / "broken"
        work.mkdir(exist_ok=True)
        image = work / "sum.zek"
        (work / "sum.zsym").unlink(missing_ok=True)  # left by an earlier run
        subprocess.run([ARGS.zekasm, "-o", str(image), str(HERE / "sum.zs")], check=True)
        (work / "sum.zsym").write_text("not symbols\n")
        a = self.adapter()
        caps = a.request("initialize", adapterID="zekdbg")
        self.assertTrue(caps)
        a.request("launch", program=str(image), stopOnEntry=True)
        said = a.outputs("initialized")
        self.assertEqual(len(said), 1, said)
        self.assertIn("no symbols", said[0])
        a.request("configurationDone")
        a.stopped("entry")
        self.assertNotIn("source", a.top())
        a.finish()

    def test_window_without_a_display_is_refused(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        a = Adapter(self, ARGS.work, env)
        self.addCleanup(a.close)
        a.request("initialize", adapterID="zekdbg")
        seq = a.send("launch", program=str(assemble("spin")), window=True)
        reply = a._next()
        self.assertEqual((reply["request_seq"], reply["success"]), (seq, False))
        self.assertIn("cannot open the window", reply["message"])
        a.finish()

    def test_zero_based_lines_and_columns(self):
        source = HERE / "sum.zs"
        image = assemble("sum")
        bp = marker_line(source, "breakpoint")
        a = self.adapter()
        a.start(image, one_based=False)
        body = a.request("setBreakpoints", source={"path": str(source)},
                         breakpoints=[{"line": bp - 1}, {"line": bp - 2}])
        self.assertEqual([b["line"] for b in body["breakpoints"]], [bp - 1, bp - 1])
        a.request("configurationDone")
        a.stopped("breakpoint")
        top = a.top()
        self.assertEqual((top["line"], top["column"]), (bp - 1, 8))
        insn = a.request("disassemble", memoryReference=top["instructionPointerReference"],
                         instructionCount=1)["instructions"][0]
        self.assertEqual((insn["line"], insn["column"]), (bp - 1, 8))
        a.finish()

    def test_set_variable_names_and_refusals(self):
        image = assemble("spin")
        a = self.adapter()
        a.start(image, stopOnEntry=True)
        a.request("configurationDone")
        a.stopped("entry")
        refs = {sc["name"]: sc["variablesReference"]
                for sc in a.request("scopes", frameId=0)["scopes"]}
        for scope, name, value, reg, expected in (("R", "R1", "5", "R1", 5),
                                                  ("R", "r2", "6", "R2", 6),
                                                  ("S", "s14", "7", "S14", 7),
                                                  ("X", "x15", "r1 + r2", "X15", 11)):
            with self.subTest(name=name):
                a.request("setVariable", variablesReference=refs[scope], name=name, value=value)
                self.assertEqual(a.reg(reg), expected)
        for scope, name, value, why in (("Files", "slot 1", "1", "file slot"),
                                        ("R", "R99", "1", "no register"),
                                        ("R", "count", "1", "no register"),
                                        ("R", "R1", "1 +", "expression"),
                                        ("S", "pc", "0xFFFFFFFF", "beyond the memory limit")):
            with self.subTest(name=name, value=value):
                seq = a.send("setVariable", variablesReference=refs[scope], name=name,
                             value=value)
                while True:
                    reply = a._next()
                    if reply["type"] == "response":
                        break
                self.assertEqual((reply["request_seq"], reply["success"]), (seq, False))
                self.assertIn(why, reply["message"])
        a.finish()

    def test_fault_exit_code_and_exception_info(self):
        image = assemble("fault")
        for launch, code in (({}, 1), ({"faultStatus": 3}, 3), ({"faultStatus": 0}, 0)):
            with self.subTest(launch=launch):
                a = self.adapter()
                a.start(image, **launch)
                self.assertTrue(a.caps.get("supportsExceptionInfoRequest"))
                a.request("configurationDone")
                a.stopped("exception")
                info = a.request("exceptionInfo", threadId=1)
                self.assertEqual(info["exceptionId"], "fault")
                self.assertIn("word load from 0x00100000 beyond the limit", info["description"])
                a.request("continue", threadId=1)
                self.assertEqual(a.event("exited")["exitCode"], code)
                a.finish()
        a = self.adapter()
        a.request("initialize", adapterID="zekdbg")
        for status in (256, -1, "1"):
            a.request("launch", success=False, program=str(image), faultStatus=status)
        a.finish()

    def test_hit_conditions_logpoints_and_labels(self):
        source = HERE / "sum.zs"
        image = assemble("sum")
        bp, end = marker_line(source, "breakpoint"), marker_line(source, "end")
        a = self.adapter()
        a.start(image)
        self.assertTrue(a.caps.get("supportsHitConditionalBreakpoints"))
        self.assertTrue(a.caps.get("supportsLogPoints"))
        # The third call (R2 = 2) stops; each call logs; a label names an instruction.
        body = a.request("setBreakpoints", source={"path": str(source)},
                         breakpoints=[{"line": bp, "hitCondition": "3"},
                                      {"line": bp, "logMessage": "r2={r2} {nosuch}"},
                                      {"line": bp, "hitCondition": "often"}])
        self.assertEqual([b["verified"] for b in body["breakpoints"]], [True, True, False])
        body = a.request("setInstructionBreakpoints",
                         breakpoints=[{"instructionReference": "start.loop", "offset": 2},
                                      {"instructionReference": "nowhere"}])
        self.assertEqual([b["verified"] for b in body["breakpoints"]], [True, False])
        loop = int(a.request("evaluate", expression="start.loop")["result"].split()[0], 16)
        self.assertEqual(int(body["breakpoints"][0]["instructionReference"], 16), loop + 2)
        a.request("setInstructionBreakpoints", breakpoints=[])
        a.request("configurationDone")
        logged = a.outputs("stopped")
        self.assertEqual([t for t in logged if t.startswith("r2=")],
                         ["r2=4 <undefined symbol 'nosuch'>\n", "r2=3 <undefined symbol 'nosuch'>\n",
                          "r2=2 <undefined symbol 'nosuch'>\n"])
        self.assertEqual((a.reg("R1"), a.reg("R2")), (7, 2))
        body = a.request("setBreakpoints", source={"path": str(source)},
                         breakpoints=[{"line": end, "hitCondition": ">= 1"}])
        a.request("continue", threadId=1)
        a.stopped("breakpoint")
        self.assertEqual(a.top()["line"], end)
        a.finish()

    def test_console_completions_restart_and_terminate(self):
        source = HERE / "sum.zs"
        image = assemble("sum")
        bp = marker_line(source, "breakpoint")
        a = self.adapter()
        a.start(image)
        self.assertTrue(a.caps.get("supportsRestartRequest"))
        self.assertTrue(a.caps.get("supportsTerminateRequest"))
        a.request("setBreakpoints", source={"path": str(source)}, breakpoints=[{"line": bp}])
        a.request("configurationDone")
        a.stopped("breakpoint")
        # The console: debugger commands after the prefix, expressions otherwise.
        out = a.request("evaluate", expression="-exec info registers", context="repl")["result"]
        self.assertTrue(out.startswith("r0  0x00000000  r1  0x00000000  r2  0x00000004"), out)
        out = a.request("evaluate", expression="-exec x/2w table", context="repl")["result"]
        self.assertIn("0x11223344 0x55667788", out)
        self.assertEqual(a.request("evaluate", expression="r2 * 2", context="repl")["result"],
                         "0x00000008 (8)")
        for line in ("-exec continue", "-exec cont", "-exec si", "-exec quit", "-exec bogus"):
            with self.subTest(line=line):
                a.request("evaluate", success=False, expression=line, context="repl")
        for text, column, label in (("-exec inf", 10, "info"), ("r1 + add", 9, "addin"),
                                    ("ta", 3, "table")):
            with self.subTest(text=text):
                targets = a.request("completions", text=text, column=column)["targets"]
                self.assertIn(label, [t["label"] for t in targets])
        # Restart: loaded afresh, stopped at the first call again.
        a.request("continue", threadId=1)
        a.stopped("breakpoint")
        self.assertEqual(a.reg("R2"), 3)
        a.request("restart")
        a.stopped("breakpoint")
        self.assertEqual((a.reg("R1"), a.reg("R2")), (0, 4))
        # Restart while it runs, and after the end.
        a.request("setBreakpoints", source={"path": str(source)}, breakpoints=[])
        a.request("continue", threadId=1)
        a.event("exited")
        a.event("terminated")
        a.request("setBreakpoints", source={"path": str(source)}, breakpoints=[{"line": bp}])
        a.request("restart")
        a.stopped("breakpoint")
        self.assertEqual(a.reg("R2"), 4)
        a.request("terminate")
        a.event("terminated")
        a.request("continue", success=False, threadId=1)
        a.finish()

    def test_console_lists_translations(self):
        source = HERE / "hot.zs"
        image = assemble("hot")
        end = marker_line(source, "end")
        loop = None
        for engine, works in (("translate", True), ("interpret", False)):
            with self.subTest(engine=engine):
                a = Adapter(self, ARGS.work, dict(os.environ, ZEK_ENGINE=engine))
                self.addCleanup(a.close)
                a.start(image)
                a.request("setBreakpoints", source={"path": str(source)},
                          breakpoints=[{"line": end}])
                a.request("configurationDone")
                a.stopped("breakpoint")
                if loop is None:
                    loop = int(a.request("evaluate", expression="loop")["result"].split()[0], 16)
                seq = a.send("evaluate", expression="-exec translations loop", context="repl")
                reply = a._next()
                while reply["type"] == "event":
                    reply = a._next()
                self.assertEqual(reply["request_seq"], seq)
                if "no translator" in reply.get("message", ""):
                    self.skipTest(reply["message"])
                self.assertEqual(reply["success"], works, reply)
                if works:
                    lines = reply["body"]["result"].splitlines()
                    self.assertTrue(lines[0].startswith("; block "), lines)
                    self.assertIn(f": 0x{loop:08X}..", lines[0])
                    self.assertEqual(lines[1], f"0x{loop:08X}  add r1, 3")
                    self.assertTrue(any(line.startswith("    ") for line in lines[3:]), lines)
                else:
                    self.assertEqual(reply["message"], "zekdbg: translations needs the translate "
                                     "engine (zekdbg --engine translate)")
                a.finish()

    def test_restart_while_running(self):
        image = assemble("spin")
        a = self.adapter()
        a.start(image)
        a.request("configurationDone")
        a.request("restart")
        a.request("pause", threadId=1)
        a.stopped("pause")
        self.assertIn(a.top()["instructionPointerReference"], ("0x00000020", "0x00000022"))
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
