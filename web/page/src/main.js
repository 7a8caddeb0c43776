// The page: wires the editor, the machine, the runner, the screen, the files panel, sharing
// and the state panel together, and handles the address's hooks:
//   ?example=NAME[&autorun=1]  the example NAME of examples/index.json in the editor (and run it)
//   ?image=URL[&autorun=1]     an image from this site (and run it)
//   #source=...                a shared source
// When a run ends, #state holds the JSON of `zekrun --state` and the title is "Zekora - ended".
import { createEditor } from './editor.js';
import { loadMachine, mountVmdat, installIncludes, syncVmdat } from './machine.js';
import { createRunner } from './runner.js';
import { createScreen } from './canvas.js';
import { attachInput, EXT_INPUT } from './input.js';
import { createFilesPanel, saveBytes } from './files.js';
import { shareLink, sourceFromFragment } from './share.js';
import { showState } from './state.js';
import { localeSeparator, showReport, withSeparator } from './report.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);

const ui = {
  run: $('run'),
  stop: $('stop'),
  status: $('status'),
  examples: $('examples'),
  diagnostics: $('diagnostics'),
  state: $('state'),
  statePanel: $('state-panel'),
  report: $('report'),
  share: $('share'),
  shareLink: $('share-link'),
  downloadImage: $('download-zek'),
  downloadSymbols: $('download-zsym'),
};

let machine = null;
let runner = null;
let input = null;
let files = null;
let sourceName = 'program';
let examples = [];

function setStatus(text, kind = '') {
  ui.status.textContent = text;
  ui.status.dataset.kind = kind;
}

function setRunning(running) {
  ui.run.disabled = running || !machine;
  ui.stop.disabled = !running;
  document.body.dataset.run = running ? 'running' : 'idle';
}

// The editor's text is kept in the browser, so that a reload does not lose it.
const SAVED = 'zekora.source';
let saveTimer = 0;
function saveSource() {
  clearTimeout(saveTimer);
  saveTimer = 0;
  try {
    localStorage.setItem(SAVED, JSON.stringify({ name: sourceName, text: editor.text() }));
  } catch {
    // storage full or refused: the editor goes on without it
  }
}
function savedSource() {
  try {
    const saved = JSON.parse(localStorage.getItem(SAVED));
    return saved && typeof saved.text === 'string' && /^[A-Za-z0-9_]+$/.test(saved.name) ? saved : null;
  } catch {
    return null;
  }
}
const editor = createEditor($('editor'), {
  onRun: () => assembleAndRun(),
  onChange: () => {
    if (!saveTimer) saveTimer = setTimeout(saveSource, 300);
  },
});
window.addEventListener('pagehide', () => saveTimer && saveSource());
const screen = createScreen($('screen'), $('screen-box'));
screen.show(null, 320, 200);

function showDiagnostics(list) {
  const base = (p) => String(p || '').split('/').pop();
  editor.showDiagnostics(list.filter((d) => d.file === `/src/${sourceName}.zs` && d.line > 0));
  ui.diagnostics.replaceChildren(
    ...list.map((d) => {
      const li = document.createElement('li');
      li.className = d.severity;
      li.textContent = d.line > 0 ? `${base(d.file)}:${d.line}:${d.column}: ${d.severity}: ${d.message}` : d.message;
      return li;
    }),
  );
}

// Assembles the editor's text into /src; true when an image was made.
function assemble() {
  const { api, FS } = machine;
  const stem = `/src/${sourceName}`;
  for (const ext of ['.zek', '.zsym']) if (FS.analyzePath(stem + ext).exists) FS.unlink(stem + ext);
  FS.writeFile(`${stem}.zs`, editor.text());
  const rc = api.assemble(`${stem}.zs`, `${stem}.zek`, `${stem}.zsym`);
  let list = [];
  try {
    list = JSON.parse(api.diagnosticsJson() || '[]');
  } catch {
    list = [];
  }
  showDiagnostics(list);
  return rc === 0 && FS.analyzePath(`${stem}.zek`).exists;
}

function assembleAndRun() {
  if (!machine || runner.active) return;
  ui.state.textContent = '';
  document.title = 'Zekora';
  if (!assemble()) {
    setStatus('The program has errors; nothing ran.', 'error');
    return;
  }
  runImage(`/src/${sourceName}.zek`);
}

function runImage(path) {
  const { api } = machine;
  ui.state.textContent = '';
  document.title = 'Zekora';
  if (api.load(path) !== 0) {
    setStatus(api.lastError(), 'error');
    return;
  }
  const takesInput = (api.extensions() & EXT_INPUT) !== 0;
  setStatus(
    takesInput
      ? 'Running; the screen takes the keys and the pointer. Stop, or Escape away from the screen, ends the run.'
      : 'Running. Stop or Escape ends the run.',
    'running',
  );
  setRunning(true);
  input.reset();
  runner.start();
  if (takesInput) $('screen').focus();
}

function drawFrame() {
  const { api } = machine;
  screen.show(api.frame(), api.frameWidth(), api.frameHeight());
}

// While a program runs, what it wrote to vmdat goes to IndexedDB every few seconds, so that
// closing the tab loses little.
const VMDAT_SAVE_MS = 5000;
let vmdatSavedAt = 0;
let vmdatSaving = false;
function saveVmdatNow() {
  const now = performance.now();
  if (vmdatSaving || now - vmdatSavedAt < VMDAT_SAVE_MS) return;
  vmdatSaving = true;
  syncVmdat(machine)
    .catch(() => {})
    .finally(() => {
      vmdatSaving = false;
      vmdatSavedAt = performance.now();
    });
}

async function runEnded() {
  const { api } = machine;
  const json = api.stateJson();
  ui.state.textContent = json;
  let state = null;
  try {
    state = JSON.parse(json);
  } catch {
    state = null;
  }
  showState(ui.statePanel, state);
  const text = withSeparator(api.runningTimeText(), localeSeparator());
  setStatus(`Ended (${state ? state.exit.kind : 'unknown'}) after ${text}`, 'ended');
  setRunning(false);
  try {
    await syncVmdat(machine);
  } catch (e) {
    setStatus(`vmdat could not be saved: ${e.message}`, 'error');
  }
  files.refresh();
  showReport(ui.report, text);
  document.title = 'Zekora - ended';
}

async function loadExample(name) {
  const entry = examples.find((e) => e.name === name);
  if (!entry) {
    setStatus(`There is no example "${name}".`, 'error');
    return false;
  }
  const text = await (await fetch(entry.path)).text();
  sourceName = name.split('/').pop();
  editor.setText(text);
  ui.examples.value = name;
  return true;
}

// An image named by ?image=: only from this page's own site.
async function loadImageParam(address) {
  const url = new URL(address, location.href);
  if (url.origin !== location.origin) {
    setStatus('?image= must name a file on this site.', 'error');
    return null;
  }
  const response = await fetch(url);
  if (!response.ok) {
    setStatus(`${url.pathname}: ${response.status} ${response.statusText}`, 'error');
    return null;
  }
  machine.FS.writeFile('/src/image.zek', new Uint8Array(await response.arrayBuffer()));
  return '/src/image.zek';
}

function download(ext, type) {
  if (!machine || !assemble()) {
    setStatus('The program has errors; there is nothing to download.', 'error');
    return;
  }
  saveBytes(machine.FS.readFile(`/src/${sourceName}.${ext}`), `${sourceName}.${ext}`, type);
}

ui.run.onclick = () => assembleAndRun();
ui.stop.onclick = () => runner && runner.stop();
document.addEventListener('keydown', (event) => {
  // A program that reads the keys gets Escape while the screen has the focus.
  if (event.key === 'Escape' && runner && runner.active && !input.hasKeys()) {
    event.preventDefault();
    runner.stop();
  }
});
ui.report.querySelector('form').onsubmit = () => ui.report.close();
ui.examples.onchange = () => ui.examples.value && loadExample(ui.examples.value);
ui.share.onclick = async () => {
  const link = await shareLink(editor.text());
  ui.shareLink.value = link;
  ui.shareLink.hidden = false;
  history.replaceState(null, '', link);
  ui.shareLink.select();
};
ui.downloadImage.onclick = () => download('zek', 'application/octet-stream');
ui.downloadSymbols.onclick = () => download('zsym', 'text/plain');

// A shared source into the editor; false when the address holds none.
async function loadShared() {
  const shared = await sourceFromFragment();
  if (!shared) return false;
  if (shared.error) {
    setStatus(`Not loaded: ${shared.error}.`, 'error');
    return false;
  }
  sourceName = 'program';
  editor.setText(shared.text);
  return true;
}
window.addEventListener('hashchange', () => loadShared());

async function start() {
  setRunning(false);
  setStatus('Loading the machine...');
  examples = await (await fetch('examples/index.json')).json();
  for (const e of examples) {
    const option = document.createElement('option');
    option.value = e.name;
    option.textContent = e.name;
    ui.examples.append(option);
  }
  machine = await loadMachine({ printErr: (text) => console.warn(text) });
  await installIncludes(machine);
  runner = createRunner(machine, {
    onFrame: (last) => {
      if (last || machine.api.frameDirty()) drawFrame();
      if (!last) saveVmdatNow();
    },
    onEnd: runEnded,
    onFailure: (e) => {
      setRunning(false);
      setStatus(`The machine failed: ${e.message || e}`, 'error');
    },
  });
  input = attachInput($('screen'), {
    takes: () => runner.active && (machine.api.extensions() & EXT_INPUT) !== 0,
    push: (kind, a, b) => machine.api.pushEvent(kind, a, b),
  });
  files = createFilesPanel(machine, {
    list: $('files'),
    upload: $('upload'),
    message: (text) => text && setStatus(text, 'error'),
  });
  try {
    await mountVmdat(machine);
  } catch (e) {
    setStatus(`vmdat: ${e.message}`, 'error');
  }
  files.refresh();
  drawFrame();
  setRunning(false);

  // What the address asks for; autorun runs it only when it loaded.
  let loaded = true;
  let image = null;
  if (await loadShared()) {
    // the shared source is in the editor
  } else if (params.has('example')) {
    loaded = await loadExample(params.get('example'));
  } else if (params.has('image')) {
    image = await loadImageParam(params.get('image'));
    loaded = image !== null;
  } else if (savedSource()) {
    const saved = savedSource();
    sourceName = saved.name;
    editor.setText(saved.text);
  } else {
    await loadExample(examples.some((e) => e.name === 'hello_display') ? 'hello_display' : examples[0].name);
  }
  if (ui.status.dataset.kind !== 'error') setStatus('Ready.');
  document.body.dataset.ready = '1';
  if (loaded && params.get('autorun') === '1') {
    if (image) runImage(image);
    else assembleAndRun();
  }
}

start().catch((e) => {
  setStatus(`The page could not start: ${e.message}`, 'error');
  document.body.dataset.ready = 'failed';
});
