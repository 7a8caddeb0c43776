// The page module's C API (web/API.md) under node, against the native tools:
//   node api_test.js --module zekora-node.js --zekrun zekrun --zekasm zekasm
// Run in a scratch folder of its own. Exits non-zero at the first failed check.
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
for (const need of ["module", "zekrun", "zekasm"]) assert.ok(args[need], `--${need} missing`);
for (const left of ["src", "vmdat", "native"]) fs.rmSync(left, { recursive: true, force: true });

// The pixels of an 8-bit RGB PNG as RGBA bytes, alpha 255.
function pngRgba(file) {
  const data = fs.readFileSync(file);
  let pos = 8, idat = [], width = 0, height = 0;
  while (pos < data.length) {
    const length = data.readUInt32BE(pos), kind = data.toString("latin1", pos + 4, pos + 8);
    const body = data.subarray(pos + 8, pos + 8 + length);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      assert.equal(body[8], 8); assert.equal(body[9], 2);
    }
    if (kind === "IDAT") idat.push(body);
    pos += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat)), stride = width * 3;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= 3 ? line[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const q = a + b - c, pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + p) & 255;
    }
    for (let x = 0; x < width; ++x) {
      line.copy(out, (y * width + x) * 4, x * 3, x * 3 + 3);
      out[(y * width + x) * 4 + 3] = 255;
    }
    prev = line;
  }
  return { width, height, rgba: out };
}

// A 4 x 2 frame at 8 bits per pixel with a three-colour palette, a file written into vmdat, a
// loop of a few thousand instructions with a service call inside, then a halt.
const kDraw = `
        .stack  stack
        .memory frame + 64
start:  li      r1, name
        trap    3, 1                    ; create vmdat/out.txt
        mov     r6, r2
        li      r1, 4
        li      r2, 2
        li      r3, 4                   ; 8 bits per pixel
        li      r4, frame
        trap    1, 2
        li      r1, 3
        li      r2, palette
        trap    1, 6
        li      r5, 300
.loop:  mov     r2, r6
        li      r1, text
        li      r3, 5
        trap    3, 8                    ; write "hello" once a pass
        trap    1, 7                    ; repaint
        addq    r5, -1
        jr.nz   .loop
        li      r7, 0x1234
        halt
name:   .asciz  "out.txt"
text:   .ascii  "hello"
palette:.byte   0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0
        .align  4
stack:  .space  64
frame:  .byte   0, 1, 2, 0, 2, 1, 0, 1
`;

const kForever = `
start:  li      r1, 0
.again: addq    r1, 1
        jr      .again
`;

const kFault = `
start:  li      r1, 0x7FFFFFF0
        ldw     r2, [r1]
        halt
`;

// The clock and input services on the page's clock: two frame waits, a sleep of 50 ms, then the
// time, the oldest event and the pointer.
const kPaced = `
        .extensions clock, input
start:  trap    4, 1                    ; next frame -> R1 slot
        mov     r5, r1
        trap    4, 1
        mov     r6, r1
        mov     r12, r2                 ; slots missed
        li      r1, 50
        trap    4, 2                    ; sleep
        trap    4, 0                    ; now -> R1 microseconds
        mov     r7, r1
        trap    5, 0                    ; poll -> R1 kind, R2 key
        mov     r8, r1
        mov     r9, r2
        trap    5, 2                    ; pointer -> R1 x, R2 y
        mov     r10, r1
        mov     r11, r2
        halt
`;

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function nativeRun(image, extra = []) {
  fs.rmSync("native", { recursive: true, force: true });
  fs.mkdirSync("native");
  try {
    execFileSync(args.zekrun, ["--state", "state.json", "--screenshot", "screen.png", ...extra,
                               path.resolve(image)], { cwd: "native", stdio: "pipe" });
  } catch (e) {
    if (e.status === undefined || e.status > 1) throw e;
  }
  return fs.readFileSync("native/state.json", "utf8");
}

require(path.resolve(args.module))().then((zek) => {
  const assemble = zek.cwrap("zek_assemble", "number", ["string", "string", "string"]);
  const diagnostics = () => JSON.parse(zek.UTF8ToString(zek._zek_diagnostics_json()));
  const load = zek.cwrap("zek_load", "number", ["string"]);
  const lastError = () => zek.UTF8ToString(zek._zek_last_error());
  const state = () => zek.UTF8ToString(zek._zek_state_json());
  const frame = () => {
    const ptr = zek._zek_frame_rgba(), w = zek._zek_frame_width(), h = zek._zek_frame_height();
    return { width: w, height: h, rgba: ptr ? Buffer.from(zek.HEAPU8.subarray(ptr, ptr + w * h * 4)) : null };
  };
  const runToEnd = (budget) => {
    let r, slices = 0;
    while ((r = zek._zek_run_slice(budget)) === 0) ++slices;
    assert.equal(r, 1);
    return slices;
  };

  // Diagnostics: each on its line and column, in the file that holds the fault; a failed build
  // leaves no image or symbol file behind, even one from an earlier build.
  write("src/lib.inc", "        halt\n        ldw r1, [r99]\n");
  const faulty = [
    { source: "        lod r1, 5\n        halt\n", file: "src/bad.zs", line: 1, column: 9, text: /unknown mnemonic/ },
    { source: "start:  halt\n        jr nowhere\n", file: "src/bad.zs", line: 2, column: 12, text: /nowhere/ },
    { source: "        halt\n        .include \"lib.inc\"\n", file: "src/lib.inc", line: 2, column: 18, text: /bad register/ },
  ];
  for (const c of faulty) {
    write("src/ok.zs", "start: halt\n");
    assert.equal(assemble("src/ok.zs", "src/bad.zek", "src/bad.zsym"), 0);
    assert.deepEqual(diagnostics(), []);
    write("src/bad.zs", c.source);
    assert.equal(assemble("src/bad.zs", "src/bad.zek", "src/bad.zsym"), 1, c.source);
    const d = diagnostics();
    assert.ok(d.length >= 1, c.source);
    assert.equal(d[0].file, c.file);
    assert.equal(d[0].line, c.line, JSON.stringify(d));
    if (c.column) assert.equal(d[0].column, c.column, JSON.stringify(d));
    assert.equal(d[0].severity, "error");
    assert.match(d[0].message, c.text);
    assert.ok(!fs.existsSync("src/bad.zek") && !fs.existsSync("src/bad.zsym"), c.source);
  }
  // An output that names a source is refused, and the source stays.
  write("src/lib.inc", "        halt\n");
  write("src/main.zs", "        .include \"lib.inc\"\n");
  for (const [image, symbols] of [["src/main.zs", ""], ["src/x.zek", "src/./lib.inc"]]) {
    assert.equal(assemble("src/main.zs", image, symbols), 1);
    assert.match(diagnostics()[0].message, /would overwrite a source/);
    assert.equal(fs.readFileSync("src/main.zs", "utf8"), "        .include \"lib.inc\"\n");
    assert.equal(fs.readFileSync("src/lib.inc", "utf8"), "        halt\n");
  }
  assert.equal(assemble("src/missing.zs", "src/m.zek", ""), 1);
  assert.match(diagnostics()[0].message, /cannot read 'src\/missing.zs'/);

  // The module's assembler makes the native assembler's image and symbol file.
  write("src/draw.zs", kDraw);
  assert.equal(assemble("src/draw.zs", "src/draw.zek", "src/draw.zsym"), 0, JSON.stringify(diagnostics()));
  execFileSync(args.zekasm, ["src/draw.zs", "-o", "native.zek", "--symbols", "native.zsym"]);
  assert.deepEqual(fs.readFileSync("src/draw.zek"), fs.readFileSync("native.zek"));

  // Whatever the budget, the run ends with the native zekrun's state, frame and files.
  const want = nativeRun("src/draw.zek");
  const wantFrame = pngRgba("native/screen.png");
  const wantFile = fs.readFileSync("native/vmdat/out.txt");
  assert.equal(wantFile.length, 1500);
  for (const budget of [1, 2, 7, 1000, 1 << 30]) {
    fs.rmSync("vmdat", { recursive: true, force: true });
    assert.equal(load("src/draw.zek"), 0, lastError());
    assert.equal(zek._zek_frame_width(), 256);
    const slices = runToEnd(budget);
    if (budget === 1 << 30) assert.equal(slices, 0);
    assert.equal(state(), want, `budget ${budget}`);
    assert.equal(zek._zek_frame_dirty(), 1);
    assert.deepEqual(frame(), wantFrame, `budget ${budget}`);
    assert.equal(zek._zek_frame_dirty(), 0);
    assert.deepEqual(fs.readFileSync("vmdat/out.txt"), wantFile);
    assert.equal(zek._zek_run_slice(100), 1);
  }

  // Stop ends a program that never ends, between two slices; the time stops with it; a new
  // load starts afresh with the display off at 256 x 192.
  write("src/forever.zs", kForever);
  assert.equal(assemble("src/forever.zs", "src/forever.zek", ""), 0);
  assert.equal(load("src/forever.zek"), 0);
  for (let i = 0; i < 3; ++i) assert.equal(zek._zek_run_slice(100000), 0);
  const running = JSON.parse(state());
  assert.equal(running.exit.kind, "running");
  assert.equal(running.exit.pc, running.S[2]);
  zek._zek_stop();
  assert.equal(zek._zek_run_slice(100000), 1);
  const stopped = JSON.parse(state());
  assert.equal(stopped.exit.kind, "stop");
  assert.ok(stopped.R[1] >= 100000 && stopped.R[1] <= 200000, `${stopped.R[1]}`);
  const seconds = zek._zek_running_seconds();
  assert.equal(zek._zek_running_seconds(), seconds);
  assert.equal(zek.UTF8ToString(zek._zek_running_time_text()), `${seconds.toFixed(2)} sec.`);
  assert.equal(load("src/draw.zek"), 0);
  const fresh = JSON.parse(state());
  assert.deepEqual([fresh.R[1], fresh.display.mode, fresh.display.width, fresh.display.height], [0, 0, 256, 192]);
  assert.equal(zek._zek_running_seconds(), 0);
  const black = frame();
  assert.equal(black.width * black.height * 4, black.rgba.length);
  assert.ok(black.rgba.every((v, i) => v === (i % 4 === 3 ? 255 : 0)));

  // The page's clock: a frame wait (2) ends only at an animation callback after it began that
  // is within a quarter slot of the slot's start, the slots start at the first callback, and a
  // callback a little early does not make the slot count go back; a sleep (3) says when it ends.
  // Events pushed while the machine waits are there when it polls.
  {
    const spinTo = (ms) => { while (performance.now() < ms) {} };
    const slot = 1000 / 60;
    write("src/paced.zs", kPaced);
    assert.equal(assemble("src/paced.zs", "src/paced.zek", ""), 0);
    assert.equal(load("src/paced.zek"), 0);
    assert.equal(zek._zek_extensions(), 3);
    const t0 = performance.now();
    zek._zek_frame_tick(t0);
    assert.equal(zek._zek_run_slice(100000), 2);
    assert.equal(zek._zek_run_slice(100000), 2, "no callback yet");
    const wake = zek._zek_wake_time_ms();
    assert.ok(Math.abs(wake - t0 - slot) < 0.5, `first slot at ${wake - t0} ms`);
    spinTo(wake - 6);
    zek._zek_frame_tick(wake - 6);
    assert.equal(zek._zek_run_slice(100000), 2, "a callback more than a quarter slot early");
    spinTo(wake - 3);
    zek._zek_frame_tick(wake - 3);
    zek._zek_push_event(1, 97, 0);
    zek._zek_push_event(3, 12, 34);
    assert.equal(zek._zek_run_slice(100000), 2, "the second frame wait");
    const second = zek._zek_wake_time_ms();
    spinTo(second);
    zek._zek_frame_tick(performance.now());
    const before = performance.now();
    assert.equal(zek._zek_run_slice(100000), 3);
    const woken = zek._zek_wake_time_ms();
    assert.ok(woken - before <= 50.5 && woken - before > 25, `sleep until ${woken - before} ms on`);
    spinTo(woken);
    assert.equal(zek._zek_run_slice(100000), 1);
    const r = JSON.parse(state()).R;
    assert.equal(r[5], 1);
    assert.ok(r[6] >= 2 && r[12] === r[6] - 2, `second slot ${r[6]}, missed ${r[12]}`);
    assert.ok(r[7] >= 2 * slot * 1000 + 50000, `${r[7]} us`);
    assert.deepEqual(r.slice(8, 12), [1, 97, 12, 34]);
  }

  // A fault reads as the native zekrun tells it.
  write("src/fault.zs", kFault);
  assert.equal(assemble("src/fault.zs", "src/fault.zek", ""), 0);
  const wantFault = nativeRun("src/fault.zek");
  assert.equal(load("src/fault.zek"), 0);
  runToEnd(1000);
  assert.equal(state(), wantFault);
  assert.equal(JSON.parse(state()).exit.kind, "fault");

  // Refused images: zekrun's words, and nothing left running.
  write("src/empty.zek", "");
  write("src/text.zek", "not an image at all");
  for (const [file, text] of [["src/none.zek", "No such file or directory"],
                              ["src/empty.zek", "magic"], ["src/text.zek", "bad magic"],
                              ["src", "directory"]]) {
    assert.equal(load(file), 1, file);
    assert.match(lastError(), new RegExp(`^cannot load ${file}: .*${text}`, "i"));
    assert.equal(zek._zek_run_slice(100), 1);
    assert.equal(state(), "");
  }
  console.log("api_test: all checks passed");
}).catch((e) => {
  console.error(e);
  process.exit(1);
});
