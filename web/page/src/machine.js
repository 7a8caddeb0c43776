// The WebAssembly module and its C API (web/API.md), wrapped for the other modules, and the
// emscripten file system: sources under /src, the include library at /include, vmdat at /vmdat.

// Loads zekora-web.js (beside the page) and starts the module.
export async function loadMachine({ printErr } = {}) {
  if (typeof globalThis.createZekora !== 'function') {
    await new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'zekora-web.js';
      script.onload = resolve;
      script.onerror = () => reject(new Error('zekora-web.js could not be loaded'));
      document.head.append(script);
    });
  }
  const M = await globalThis.createZekora({
    print: () => {},
    printErr: printErr || (() => {}),
  });
  const fn = (name, ret, args) => M.cwrap(name, ret, args);
  const has = (name) => typeof M['_' + name] === 'function';
  const api = {
    assemble: fn('zek_assemble', 'number', ['string', 'string', 'string']),
    diagnosticsJson: fn('zek_diagnostics_json', 'string', []),
    load: fn('zek_load', 'number', ['string']),
    lastError: fn('zek_last_error', 'string', []),
    runSlice: fn('zek_run_slice', 'number', ['number']),
    stop: fn('zek_stop', null, []),
    stateJson: fn('zek_state_json', 'string', []),
    runningSeconds: fn('zek_running_seconds', 'number', []),
    frameDirty: fn('zek_frame_dirty', 'number', []),
    frameWidth: fn('zek_frame_width', 'number', []),
    frameHeight: fn('zek_frame_height', 'number', []),
    frameRgba: fn('zek_frame_rgba', 'number', []),
    frameTick: fn('zek_frame_tick', null, ['number']),
    wakeTimeMs: has('zek_wake_time_ms') ? fn('zek_wake_time_ms', 'number', []) : () => 0,
    pushEvent: fn('zek_push_event', null, ['number', 'number', 'number']),
    extensions: has('zek_extensions') ? fn('zek_extensions', 'number', []) : () => 0,
    runningTimeText: fn('zek_running_time_text', 'string', []),
    // The frame as RGBA bytes (a view into the module's memory, valid until the next call into
    // the module), or null while the display is off.
    frame() {
      const ptr = api.frameRgba();
      if (!ptr) return null;
      const w = api.frameWidth();
      const h = api.frameHeight();
      return { width: w, height: h, rgba: M.HEAPU8.subarray(ptr, ptr + w * h * 4) };
    },
  };
  const FS = M.FS;
  for (const dir of ['/src', '/include', '/vmdat']) {
    if (!FS.analyzePath(dir).exists) FS.mkdir(dir);
  }
  return { M, FS, api };
}

// Mounts /vmdat on IndexedDB (unless the module did) and reads what is stored there.
export async function mountVmdat(machine) {
  const { M, FS } = machine;
  const IDBFS = M.IDBFS || (FS.filesystems && FS.filesystems.IDBFS);
  if (!IDBFS) throw new Error('this build has no IndexedDB file system: vmdat lasts until reload');
  if (!FS.isMountpoint(FS.lookupPath('/vmdat').node)) FS.mount(IDBFS, {}, '/vmdat');
  await syncVmdat(machine, true);
}

// populate true: IndexedDB -> memory; false: memory -> IndexedDB.
export function syncVmdat(machine, populate = false) {
  return new Promise((resolve, reject) => {
    machine.FS.syncfs(populate, (err) => (err ? reject(err) : resolve()));
  });
}

// Writes the include library into /include from the site's include/ folder.
export async function installIncludes(machine) {
  const index = await (await fetch('include/index.json')).json();
  await Promise.all(
    index.map(async (file) => {
      const text = await (await fetch('include/' + file)).text();
      machine.FS.writeFile('/include/' + file, text);
    }),
  );
}
