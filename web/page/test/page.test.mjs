// The page's tests in headless chromium, one case a process:
//   node page.test.mjs --site SITE --case NAME --zekrun ZEKRUN --expected EXPECTED
// ZEKRUN is the zekrun to compare the canvas with (a .js file runs under node); EXPECTED is
// tests/examples/expected.json.
// Every case serves SITE on 127.0.0.1 and fails on a console error, a failed request or a
// request to any other host. Waits are for events; time-outs are only a safety net.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { serve, launch, openPage, waitReady, waitEnded, paste, editorText, readPng } from './harness.mjs';

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const site = option('--site');
const caseName = option('--case');
const zekrun = option('--zekrun') && path.resolve(option('--zekrun'));
const expected = option('--expected');

const FOREVER = `; counts for ever
start:  li      r1, 0
loop:   addq    r1, 1
        jr      loop
`;

const WRITES_FILE = `        .include "zekora.inc"
start:  li      r1, name
        trap    SVC_FILE, FILE_CREATE
        mov     r6, r2
        li      r1, data
        li      r3, 8
        trap    SVC_FILE, FILE_WRITE
        mov     r2, r6
        trap    SVC_FILE, FILE_CLOSE
        halt
name:   .asciz  "out.bin"
data:   .byte   0, 1, 0x7F, 0x80, 0xFE, 0xFF, 10, 13
`;
const WRITTEN = Buffer.from([0, 1, 0x7f, 0x80, 0xfe, 0xff, 10, 13]);

// Keeps what the keyboard did until a key-down of Escape: R5 key-downs, R6 the last key down,
// R7 its modifiers, R8 the last character, R9 key-ups, R10 the last key up; R11 the last frame
// slot, R12 the frame waits, R13 the largest count of missed slots.
const KEYS = `        .include "zekora.inc"
        .extensions clock, input
start:  li      r5, 0
        li      r9, 0
        li      r12, 0
        li      r13, 0
frame:  trap    SVC_CLOCK, CLOCK_NEXT_FRAME
        mov     r11, r1
        addq    r12, 1
        cmp     r2, r13
        jr.c    event
        mov     r13, r2
event:  trap    SVC_INPUT, INPUT_POLL
        cmp     r1, EV_NONE
        jr.z    frame
        cmp     r1, EV_KEY_DOWN
        jr.nz   .up
        addq    r5, 1
        mov     r6, r2
        mov     r7, r3
        cmp     r2, KEY_ESCAPE
        jr.nz   event
        halt
.up:    cmp     r1, EV_KEY_UP
        jr.nz   .char
        addq    r9, 1
        mov     r10, r2
        jr      event
.char:  cmp     r1, EV_CHAR
        jr.nz   event
        mov     r8, r2
        jr      event
`;

// A 160 x 100 frame that ends when a button goes up: R5, R6 the last pointer event, R7 the
// button pressed, R8 the button bits after it, R9..R11 the pointer function's x, y and bits at
// the end, R12 1 when the pointer was reported outside the frame.
const POINTER = `        .include "zekora.inc"
        .extensions clock, input
        .memory frame + 160 * 100
start:  li      r1, 160
        li      r2, 100
        li      r3, MODE_8BPP
        li      r4, frame
        trap    SVC_DISPLAY, DISP_SET_MODE
        trap    SVC_DISPLAY, DISP_REPAINT
        li      r12, 0
wait:   trap    SVC_CLOCK, CLOCK_NEXT_FRAME
event:  trap    SVC_INPUT, INPUT_POLL
        cmp     r1, EV_NONE
        jr.z    wait
        cmp     r1, EV_POINTER
        jr.nz   .down
        mov     r5, r2
        mov     r6, r3
        cmp     r2, -1
        li.z    r12, 1
        jr      event
.down:  cmp     r1, EV_BUTTON_DOWN
        jr.nz   .up
        mov     r7, r2
        mov     r8, r3
        jr      event
.up:    cmp     r1, EV_BUTTON_UP
        jr.nz   event
        trap    SVC_INPUT, INPUT_POINTER
        mov     r9, r1
        mov     r10, r2
        mov     r11, r3
        halt
        .align  4
frame:
`;

// The frame on the canvas, one sample per machine pixel (the centre of its block), RGB, and
// whether every block is one colour, as nearest-neighbour scaling leaves it.
function canvasFrame(page) {
  return page.evaluate(() => {
    const c = document.getElementById('screen');
    const s = Number(c.dataset.scale);
    const w = c.width / s;
    const h = c.height / s;
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let uniform = Number.isInteger(w) && Number.isInteger(h);
    const rgb = new Uint8Array(w * h * 3);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const at = ((y * s) * c.width + x * s) * 4;
        for (let dy = 0; dy < s && uniform; dy++) {
          for (let dx = 0; dx < s; dx++) {
            const o = ((y * s + dy) * c.width + x * s + dx) * 4;
            if (px[o] !== px[at] || px[o + 1] !== px[at + 1] || px[o + 2] !== px[at + 2]) uniform = false;
          }
        }
        rgb.set([px[at], px[at + 1], px[at + 2]], (y * w + x) * 3);
      }
    }
    let s64 = '';
    for (let i = 0; i < rgb.length; i += 0x8000) s64 += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
    return { width: w, height: h, scale: s, uniform, rgb: btoa(s64) };
  });
}

// The hash that tests/examples/check_example.py keeps for a screenshot.
function screenHash(width, height, rgb) {
  return crypto.createHash('sha256').update(`${width}x${height}\n`).update(rgb).digest('hex').slice(0, 16);
}

async function fileNames(page) {
  return page.$$eval('#files li[data-name]', (items) => items.map((li) => li.dataset.name));
}

async function downloadFile(session, page, name) {
  const bytes = session.download(name);
  await page.click(`#files li[data-name="${name}"] .download`);
  return bytes;
}

async function startRun(page, source) {
  await paste(page, source);
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.run === 'running');
}

const cases = {
  // The page starts, highlights the language from the grammar's lists and offers the examples.
  async loads({ session, origin }) {
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(origin + '/');
    await waitReady(page);
    await paste(page, 'start:  li.nz   r1, 0x10 ; go\n        .equ    N, 3\n        jr.d14.w16 start\n        stw     r1, w2:[r4+8]\n');
    await page.waitForFunction(() => document.querySelectorAll('.tok-mnemonic').length === 3);
    const tokens = await page.$$eval('.cm-line span[class^="tok-"]', (s) => s.map((e) => `${e.className}:${e.textContent}`));
    for (const t of ['tok-label:start', 'tok-mnemonic:li.nz', 'tok-register:r1', 'tok-number:0x10', 'tok-comment:; go',
                     'tok-directive:.equ', 'tok-mnemonic:jr.d14.w16', 'tok-register:w2', 'tok-register:r4']) {
      assert.ok(tokens.includes(t), `no ${t} among ${tokens.join(' ')}`);
    }
    assert.equal(await page.$$eval('.cm-lineNumbers .cm-gutterElement', (g) => g.some((e) => e.textContent === '3')), true);
    const menu = await page.$$eval('#examples option', (o) => o.map((e) => e.value));
    assert.ok(menu.includes('plasma') && menu.includes('tutorial/step1'), `examples menu: ${menu}`);
    await page.select('#examples', 'plasma');
    const first = fs.readFileSync(path.join(site, 'examples', 'plasma.zs'), 'utf8').split('\n')[0];
    await page.waitForFunction((f) => document.querySelector('.cm-line').textContent === f, {}, first);
    assert.deepEqual(problems, []);
  },

  // An example runs to its end; the canvas shows exactly zekrun's screenshot of the same image,
  // scaled by a whole number; the state, title and running-time report are there.
  async screenshot({ session, origin }) {
    const table = JSON.parse(fs.readFileSync(expected, 'utf8'));
    for (const name of ['font_sheet', 'tutorial/step2', 'tutorial/step4']) {
      const { page, problems } = await openPage(session.browser, origin);
      await page.goto(`${origin}/?example=${name}&autorun=1`);
      const state = await waitEnded(page);
      assert.equal(state.exit.kind, 'halt', name);
      const report = await page.$eval('#report', (d) => (d.open ? d.querySelector('.report-text').textContent : null));
      assert.match(report, /^\d+\.\d\d sec\.$/);
      const shown = await canvasFrame(page);
      assert.ok(shown.uniform, `${name}: a scaled block holds more than one colour`);
      assert.ok(shown.scale >= 2, `${name}: scale ${shown.scale} at 1280x800`);
      assert.deepEqual([shown.width, shown.height], [state.display.width, state.display.height]);
      const d = state.display;
      assert.equal(await page.$eval('#display-mode', (e) => e.textContent),
                   `${d.width} x ${d.height}, ${d.bits} bit${d.bits === 1 ? '' : 's'} per pixel`);
      const rgb = Buffer.from(shown.rgb, 'base64');
      assert.equal(screenHash(shown.width, shown.height, rgb), table[`example.${name.replace('/', '.')}`].screen, `${name}: golden screen`);

      await page.keyboard.press('Escape'); // closes the report
      const image = session.download(`${name.split('/').pop()}.zek`);
      await page.click('#download-zek');
      const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zekora-shot-'));
      fs.writeFileSync(path.join(work, 'image.zek'), await image);
      // Node's own fetch cannot read a node runner's .wasm from a path.
      const [cmd, args] = zekrun.endsWith('.js') ? [process.execPath, ['--no-experimental-fetch', zekrun]] : [zekrun, []];
      try {
        execFileSync(cmd, [...args, '--screenshot', 'shot.png', 'image.zek'], { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
      } catch (e) {
        const why = e.stderr ? String(e.stderr).split('\n').filter((l) => l.length < 300).slice(-4).join('\n') : e.message;
        throw new Error(`zekrun --screenshot failed (${e.status}): ${why}`);
      }
      const png = readPng(fs.readFileSync(path.join(work, 'shot.png')));
      fs.rmSync(work, { recursive: true, force: true });
      assert.deepEqual([png.width, png.height], [shown.width, shown.height]);
      assert.ok(png.rgb.equals(rgb), `${name}: the canvas differs from zekrun --screenshot`);
      assert.deepEqual(problems, []);
      await page.close();
    }
  },

  // The state panel after a run: registers, both flag bytes of S1 decoded, the display mode.
  async state({ session, origin }) {
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(origin + '/');
    await waitReady(page);
    await paste(page, `start:  li      r1, 5
        cmp     r1, 5                   ; Z P
        li      r2, 0x80000000
        add     r2, r2                  ; 0 with carry and overflow: Z O P C
        halt
`);
    await page.click('#run');
    const state = await waitEnded(page);
    const shown = await page.$$eval('#state-panel dd', (d) => d.map((e) => e.textContent));
    assert.deepEqual(shown.slice(0, 2), ['Z O P C', 'Z P'], `S1 = ${state.S[1].toString(16)}`);
    assert.match(shown[2], /^off \(\d+ x \d+\)$/);
    assert.match(shown[3], /^halt at 0x[0-9A-F]{8}$/);
    const cells = await page.$$eval('#state-panel tr', (rows) => rows.map((r) => r.textContent));
    assert.equal(cells.length, 16);
    assert.match(cells[1], /^R10x00000005S10x[0-9A-F]{8}X10x00000000$/);
    assert.match(cells[2], /^R20x00000000S2/);
    assert.deepEqual(problems, []);
  },

  // A program with an error gets a marker on that line with the assembler's message, and
  // nothing runs: not it, and not the image of the program before it.
  async diagnostics({ session, origin }) {
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(origin + '/');
    await waitReady(page);
    await paste(page, 'start:  halt\n');
    await page.click('#run');
    await waitEnded(page);
    await page.keyboard.press('Escape');
    await paste(page, 'start:  li      r1, 1\n        li      r2, 2\n        bogus   r3, r4\n        halt\n');
    await page.click('#run');
    await page.waitForSelector('.cm-lintRange-error');
    const line = await page.$$eval('.cm-line', (lines) => lines.findIndex((l) => l.querySelector('.cm-lintRange-error')) + 1);
    assert.equal(line, 3);
    assert.equal(await page.$$eval('.cm-gutter-lint .cm-gutterElement', (g) => g.filter((e) => e.querySelector('.cm-lint-marker-error')).length), 1);
    await page.hover('.cm-lintRange-error');
    const tip = await page.waitForSelector('.cm-tooltip-lint');
    assert.equal(await tip.evaluate((e) => e.textContent), "unknown mnemonic 'bogus'");
    const listed = await page.$$eval('#diagnostics li.error', (l) => l.map((e) => e.textContent));
    assert.equal(listed.length, 1);
    assert.match(listed[0], /^\w+\.zs:3:9: error: unknown mnemonic 'bogus'$/);
    assert.equal(await page.title(), 'Zekora');
    assert.equal(await page.$eval('#state', (e) => e.textContent), '');
    assert.equal(await page.evaluate(() => document.body.dataset.run), 'idle');
    assert.deepEqual(problems, []);
  },

  // A share link opens the same source in a new page, and only the source: not the query
  // (here an example run on load) of the page it was made on.
  async share({ session, origin }) {
    const source = `; shared: "quotes", \\ back-slash, tab\there, ünïcödé ✓\n${FOREVER}${'        halt\n'.repeat(20)}`;
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(origin + '/?example=counted_loop&autorun=1');
    await waitEnded(page);
    await page.keyboard.press('Escape');
    await paste(page, source);
    await page.click('#share');
    await page.waitForFunction(() => document.getElementById('share-link').value.includes('#source='));
    const link = await page.$eval('#share-link', (e) => e.value);
    assert.ok(link.startsWith(origin + '/#source='), link);
    assert.ok(link.length < source.length, `link of ${link.length} characters for ${source.length}`);
    const other = await openPage(session.browser, origin);
    await other.page.goto(link);
    await waitReady(other.page);
    assert.equal(await editorText(other.page), source);
    assert.equal(await other.page.title(), 'Zekora');
    assert.equal(await other.page.evaluate(() => document.body.dataset.run), 'idle');

    // A link that inflates past the page's limit, and one that is not deflate data: refused
    // with a message, the editor keeps what it had.
    const bomb = zlib.deflateRawSync(Buffer.alloc(16 << 20, 0x61)).toString('base64url');
    for (const [what, fragment] of [['oversized', bomb], ['damaged', 'AAAA-_not-deflate']]) {
      await other.page.evaluate((f) => (location.hash = 'source=' + f), fragment);
      await other.page.waitForFunction(() => document.getElementById('status').dataset.kind === 'error');
      assert.match(await other.page.$eval('#status', (e) => e.textContent), /too large|damaged/, what);
      assert.equal(await editorText(other.page), source, what);
      await other.page.evaluate(() => (document.getElementById('status').dataset.kind = ''));
    }
    assert.deepEqual([...problems, ...other.problems], []);
  },

  // The .zek and .zsym downloads, and the address's hooks: ?image= runs an image of this site
  // and refuses any other host without asking it; ?example= knows only the examples in the menu.
  async hooks({ session, origin, extra }) {
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(`${origin}/?example=font_sheet`);
    await waitReady(page);
    const image = session.download('font_sheet.zek');
    await page.click('#download-zek');
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zekora-hooks-'));
    fs.writeFileSync(path.join(work, 'font.zek'), await image);
    const symbols = session.download('font_sheet.zsym');
    await page.click('#download-zsym');
    const table = (await symbols).toString('utf8');
    assert.match(table, /^zsym 1\n/);
    assert.match(table, /^label 0x[0-9A-F]{8} start$/m);
    extra['/fixtures/font.zek'] = path.join(work, 'font.zek');

    await page.goto(`${origin}/?image=fixtures/font.zek&autorun=1`);
    const state = await waitEnded(page);
    assert.deepEqual([state.exit.kind, state.display.mode], ['halt', 6]);

    const refused = [
      ['/?image=http://192.0.2.1/x.zek&autorun=1', /must name a file on this site/],
      ['/?image=//192.0.2.1/x.zek&autorun=1', /must name a file on this site/],
      ['/?example=../index&autorun=1', /no example/],
      ['/?image=fixtures/missing.zek&autorun=1', /404/],
    ];
    for (const [address, message] of refused) {
      const other = await openPage(session.browser, origin);
      await other.page.goto(origin + address);
      await waitReady(other.page);
      assert.match(await other.page.$eval('#status', (e) => e.textContent), message, address);
      assert.equal(await other.page.title(), 'Zekora', address);
      // The missing image's 404 is the one complaint the browser makes (response and console).
      const left = other.problems.filter((p) => !(address.includes('missing') && /404/.test(p)));
      assert.deepEqual(left, [], address);
      await other.page.close();
    }
    fs.rmSync(work, { recursive: true, force: true });
    assert.deepEqual(problems, []);
  },

  // A file a program writes is listed in the files panel and downloads with its bytes; an
  // uploaded file is listed and downloads the same way.
  async files({ session, origin }) {
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(origin + '/');
    await waitReady(page);
    await paste(page, WRITES_FILE);
    await page.click('#run');
    await waitEnded(page);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#files li[data-name="out.bin"]');
    assert.equal(await page.$eval('#files li[data-name="out.bin"] .file-size', (e) => e.textContent), '8 B');
    assert.ok((await downloadFile(session, page, 'out.bin')).equals(WRITTEN));

    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zekora-upload-'));
    const upload = Buffer.from([...Array(300).keys()].map((i) => (i * 7) & 255));
    fs.writeFileSync(path.join(work, 'notes 1.dat'), upload);
    const input = await page.$('#upload');
    await input.uploadFile(path.join(work, 'notes 1.dat'));
    await page.waitForSelector('#files li[data-name="notes 1.dat"]');
    assert.ok((await downloadFile(session, page, 'notes 1.dat')).equals(upload));
    assert.deepEqual(await fileNames(page), ['notes 1.dat', 'out.bin']);

    // A name the file service could never open is not uploaded.
    fs.writeFileSync(path.join(work, 'bad#name.txt'), 'x');
    await input.uploadFile(path.join(work, 'bad#name.txt'));
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('bad#name.txt'));
    assert.deepEqual(await fileNames(page), ['notes 1.dat', 'out.bin']);
    fs.rmSync(work, { recursive: true, force: true });
    assert.deepEqual(problems, []);
  },

  // vmdat outlives a reload of the page, byte for byte, and so do a deletion, the source in
  // the editor, and a file written by a program that is still running.
  async reload({ session, origin }) {
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(origin + '/');
    await waitReady(page);
    await paste(page, WRITES_FILE.replace('"out.bin"', '"gone.bin"'));
    await page.click('#run');
    await waitEnded(page);
    await page.keyboard.press('Escape');
    await paste(page, WRITES_FILE);
    await page.click('#run');
    await waitEnded(page);
    await page.keyboard.press('Escape');
    await page.click('#files li[data-name="gone.bin"] .delete');
    await page.waitForFunction(() => !document.querySelector('#files li[data-name="gone.bin"]'));
    await page.reload();
    await waitReady(page);
    assert.equal(await editorText(page), WRITES_FILE, 'the editor after the reload');
    assert.deepEqual(await fileNames(page), ['out.bin']);
    assert.ok((await downloadFile(session, page, 'out.bin')).equals(WRITTEN));

    // A program that writes a file and then runs on: the file reaches IndexedDB while it runs,
    // so a reload in the middle of the run keeps it.
    await startRun(page, WRITES_FILE.replace('"out.bin"', '"live.bin"').replace('        halt\n', 'spin:   jr      spin\n'));
    await page.waitForFunction(
      () => new Promise((resolve) => {
        const open = indexedDB.open('/vmdat');
        open.onsuccess = () => {
          const db = open.result;
          const get = db.transaction('FILE_DATA').objectStore('FILE_DATA').get('/vmdat/live.bin');
          get.onsuccess = () => resolve(Boolean(get.result));
          get.onerror = () => resolve(false);
        };
        open.onerror = () => resolve(false);
      }),
      { polling: 250, timeout: 60_000 },
    );
    assert.equal(await page.evaluate(() => document.body.dataset.run), 'running');
    await page.reload();
    await waitReady(page);
    assert.deepEqual(await fileNames(page), ['live.bin', 'out.bin']);
    assert.ok((await downloadFile(session, page, 'live.bin')).equals(WRITTEN));
    assert.deepEqual(problems, []);
  },

  // A program that never ends: the page answers while it runs, and Stop or Escape ends it
  // within a second.
  async stop({ session, origin }) {
    const ways = {
      button: (page) => page.click('#stop'),
      escape: (page) => page.keyboard.press('Escape'),
    };
    for (const [way, act] of Object.entries(ways)) {
      const { page, problems } = await openPage(session.browser, origin);
      await page.goto(origin + '/');
      await waitReady(page);
      await startRun(page, FOREVER);
      // The page keeps drawing frames and takes typing while the machine runs.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.click('#share');
      await page.waitForFunction(() => document.getElementById('share-link').value.includes('#source='));
      assert.equal(await page.evaluate(() => document.body.dataset.run), 'running', way);
      // Timed inside the page, from the event to the title, so that the driver's own delays
      // do not count.
      await page.evaluate(() => {
        window.stopTimes = {};
        const stopped = () => (window.stopTimes.stop ??= performance.now());
        document.addEventListener('keydown', stopped, true);
        document.getElementById('stop').addEventListener('click', stopped, true);
        new MutationObserver(() => {
          if (document.title === 'Zekora - ended') window.stopTimes.end ??= performance.now();
        }).observe(document.querySelector('title'), { childList: true, characterData: true, subtree: true });
      });
      await act(page);
      const state = await waitEnded(page, 10_000);
      const took = await page.evaluate(() => window.stopTimes.end - window.stopTimes.stop);
      assert.ok(took >= 0 && took < 1000, `${way}: the run ended ${took} ms after the stop`);
      assert.ok(state.R[1] > 0, `${way}: the machine never ran`);
      assert.equal(await page.evaluate(() => document.body.dataset.run), 'idle');
      assert.deepEqual(problems, []);
      await page.close();
    }
  },

  // Keys pressed on the canvas reach a program that asks for them, with the modifiers and the
  // typed character; the focus leaving the canvas releases a key held down; Escape on the canvas
  // is the program's, and stops the run only away from the canvas or for a program that does
  // not read the keys.
  async keys({ session, origin }) {
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(origin + '/');
    await waitReady(page);
    await startRun(page, KEYS);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'screen', 'the run gave the canvas the focus');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Shift');
    await page.keyboard.down('ArrowLeft');
    await page.focus('.cm-content'); // the key is still down
    await page.focus('#screen');
    await page.keyboard.down('F12'); // the browser's
    await page.keyboard.up('F12');
    await page.keyboard.press('Escape');
    const state = await waitEnded(page);
    assert.equal(state.exit.kind, 'halt', 'Escape on the canvas went to the program');
    const r = state.R;
    assert.deepEqual({ downs: r[5], last: r[6], mods: r[7], char: r[8], ups: r[9], lastUp: r[10] },
                     { downs: 4, last: 27, mods: 0, char: 65, ups: 3, lastUp: 0x82 });
    assert.ok(r[11] >= 1 && r[12] >= 1 && r[11] >= r[12], `slots ${r[11]} after ${r[12]} frame waits`);
    assert.ok(r[13] < 1000, `missed slots ${r[13]}`);
    await page.keyboard.press('Escape'); // closes the report

    // Escape ends a run: on the canvas for a program that does not read the keys, away from the
    // canvas for one that does.
    for (const [source, focus] of [[FOREVER, '#screen'], [KEYS, '.cm-content']]) {
      await startRun(page, source);
      await page.focus(focus);
      await page.keyboard.press('Escape');
      const stopped = await waitEnded(page, 10_000);
      assert.equal(stopped.exit.kind, 'stop', `Escape on ${focus}`);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(problems, []);
  },

  // A click on the scaled canvas reaches the program at the frame pixel under the pointer;
  // a pointer away from the frame is -1, -1.
  async pointer({ session, origin }) {
    const { page, problems } = await openPage(session.browser, origin);
    await page.goto(origin + '/');
    await waitReady(page);
    await startRun(page, POINTER);
    await page.waitForFunction(() => document.getElementById('screen').dataset.frameWidth === '160');
    const box = await page.$eval('#screen', (c) => {
      const r = c.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, scale: Number(c.dataset.scale) };
    });
    assert.ok(box.scale >= 2, `scale ${box.scale}`);
    assert.equal(box.width, 160 * box.scale);
    const at = (x, y) => [box.left + x * box.scale + box.scale / 2, box.top + y * box.scale + box.scale / 2];
    await page.mouse.move(...at(10, 20));
    await page.mouse.move(box.left - 5, box.top - 5); // off the canvas
    await page.mouse.move(...at(123, 45));
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    const state = await waitEnded(page);
    assert.equal(state.exit.kind, 'halt');
    const r = state.R;
    assert.deepEqual({ x: r[5], y: r[6], button: r[7], bits: r[8], px: r[9], py: r[10], pbits: r[11], outside: r[12] },
                     { x: 123, y: 45, button: 3, bits: 4, px: 123, py: 45, pbits: 0, outside: 1 });
    assert.deepEqual(problems, []);
  },
};

if (!site || !cases[caseName]) {
  console.error(`page.test.mjs: usage: --site SITE --case ${Object.keys(cases).join('|')}`);
  process.exit(2);
}
const extra = {};
const server = await serve(site, extra);
const session = await launch();
let failed = false;
try {
  await cases[caseName]({ session, origin: server.origin, extra });
  console.log(`${caseName}: ok`);
} catch (e) {
  failed = true;
  console.error(`${caseName}: ${e.stack || e}`);
} finally {
  await session.close();
  server.close();
}
process.exit(failed ? 1 : 0);
