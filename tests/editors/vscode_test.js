'use strict';
// The editor extension (editors/vscode) as an editor uses it, activated on a stand-in for the
// editor's API: its own initial launch configuration, filled in as the editor fills its
// variables, and the adapter its descriptor factory starts, driving zekdbg --dap through
// @vscode/debugadapter-testsupport's DebugClient: a source breakpoint hit, the stack, the
// registers, a step forwards and one back, and the run to its end with its exit code. Then the
// launch schema against the configurations the extension offers, the adapter command line, and
// the configuration F5 resolves. Every wait is on a message; the time-outs are a safety net only.
//
// node vscode_test.js --extension DIR --zekdbg PATH --zekasm PATH --fixtures DIR --work DIR
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const { createRequire } = require('node:module');
const path = require('node:path');
const { test } = require('node:test');

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2)
  options[process.argv[i].replace(/^--/, '')] = path.resolve(process.argv[i + 1]);
for (const name of ['extension', 'zekdbg', 'zekasm', 'fixtures', 'work'])
  assert.ok(options[name], `--${name} is required`);

const extensionRequire = createRequire(path.join(options.extension, 'package.json'));
const modules = path.join(options.extension, 'node_modules');
if (!fs.existsSync(path.join(modules, '@vscode', 'debugadapter-testsupport'))) {
  console.error(`vscode_test: ${modules} lacks the test packages: run scripts/install-deps.sh`);
  process.exit(1);
}
const { DebugClient } = extensionRequire('@vscode/debugadapter-testsupport');
const extension = require(path.join(options.extension, 'extension.js'));
const manifest = JSON.parse(fs.readFileSync(path.join(options.extension, 'package.json'), 'utf8'));
const debuggerEntry = manifest.contributes.debuggers.find((d) => d.type === 'zekora');
const TIMEOUT = 60000; // ms; a safety net, never a pace

// The 1-based line of `file` whose comment is `; marker`.
function markerLine(file, marker) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const n = lines.findIndex((text) => text.trimEnd().endsWith('; ' + marker));
  assert.ok(n >= 0, `no line marked ${marker} in ${file}`);
  return n + 1;
}

// The editor's variables in a configuration, as it substitutes them for an open source file.
function fillVariables(value, variables) {
  if (typeof value === 'string')
    return value.replace(/\$\{(\w+)\}/g, (whole, name) => {
      assert.ok(name in variables, `the editor has no variable ${whole}`);
      return variables[name];
    });
  if (Array.isArray(value)) return value.map((v) => fillVariables(v, variables));
  if (value && typeof value === 'object')
    return Object.fromEntries(
      Object.entries(value).map(([k, v]) => [k, fillVariables(v, variables)]),
    );
  return value;
}

// A directory holding only a zekdbg, to be the whole PATH.
function pathWithZekdbg(work) {
  const dir = path.join(work, 'bin');
  fs.mkdirSync(dir, { recursive: true });
  const link = path.join(dir, 'zekdbg');
  fs.rmSync(link, { force: true });
  fs.symlinkSync(options.zekdbg, link);
  return dir;
}

// The extension activated on a stand-in for the editor's API: the zekora.zekdbgPath setting, the
// open file, and what the extension registers and reports.
function activateWith({ setting = '', openFile } = {}) {
  const editor = { errors: [] };
  const vscode = {
    workspace: {
      getConfiguration: (section) => ({
        get: (key, otherwise) =>
          section === 'zekora' && key === 'zekdbgPath' ? setting : otherwise,
      }),
    },
    window: {
      activeTextEditor: openFile && {
        document: { languageId: 'zekora-zs', uri: { fsPath: openFile } },
      },
      showErrorMessage: (message) => editor.errors.push(message),
    },
    debug: {
      registerDebugAdapterDescriptorFactory: (type, factory) =>
        (editor.factories = { [type]: factory }),
      registerDebugConfigurationProvider: (type, provider) =>
        (editor.providers = { [type]: provider }),
    },
    DebugAdapterExecutable: class {
      constructor(command, args, options) {
        Object.assign(this, { command, args, options });
      }
    },
  };
  const context = { subscriptions: [] };
  extension.activate(context, vscode);
  assert.equal(context.subscriptions.length, 2);
  return editor;
}

// zekdbg started from the descriptor the extension's factory gives for `configuration`, with a
// DebugClient on its standard input and output. `finish` disconnects and returns the adapter's
// exit status.
function startAdapter(t, configuration, setting) {
  const descriptor = activateWith({ setting }).factories.zekora.createDebugAdapterDescriptor({
    configuration,
    workspaceFolder: { uri: { fsPath: options.work } },
  });
  assert.equal(descriptor.options.cwd, options.work);
  const proc = childProcess.spawn(descriptor.command, descriptor.args, {
    cwd: descriptor.options.cwd,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const client = new DebugClient('', '', 'zekora');
  client.defaultTimeout = TIMEOUT;
  client.connect(proc.stdout, proc.stdin);
  let finishing = false;
  const exited = new Promise((resolve) =>
    proc.on('exit', (code, signal) => resolve(signal || code)),
  );
  // An adapter that ends before it is told to fails whatever waits on it.
  const died = exited.then((status) => {
    if (!finishing) throw new Error(`${descriptor.args.join(' ')} ended early, status ${status}`);
  });
  died.catch(() => {});
  t.after(() => proc.exitCode === null && proc.kill());
  return {
    client,
    alive: (promise) => Promise.race([promise, died.then(() => promise)]),
    async finish() {
      finishing = true;
      await client.disconnectRequest();
      return exited;
    },
  };
}

// A request that moves the machine, and the stopped event it leads to.
async function move(client, request, reason) {
  const [, stopped] = await Promise.all([
    client[request]({ threadId: 1 }),
    client.waitForEvent('stopped'),
  ]);
  assert.equal(stopped.body.reason, reason, JSON.stringify(stopped.body));
  return (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames;
}

// The general registers by name, as numbers.
async function registers(client, frameId) {
  const scopes = (await client.scopesRequest({ frameId })).body.scopes;
  const ref = scopes.find((s) => s.name === 'R').variablesReference;
  const vars = (await client.variablesRequest({ variablesReference: ref })).body.variables;
  return Object.fromEntries(vars.map((v) => [v.name, parseInt(v.value.split(' ')[0], 16)]));
}

const long = { timeout: TIMEOUT * 2 };

test('the initial configuration debugs an image from breakpoint to exit', long, async (t) => {
  fs.mkdirSync(options.work, { recursive: true });
  const source = path.join(options.fixtures, 'sum.zs');
  const image = path.join(options.work, 'sum.zek');
  childProcess.execFileSync(options.zekasm, ['-o', image, source]);
  const [bp, ret, call] = ['breakpoint', 'return', 'call site'].map((m) => markerLine(source, m));

  // The configuration a new launch.json gets, for sum.zs open in the work folder.
  const configuration = fillVariables(debuggerEntry.initialConfigurations[0], {
    workspaceFolder: options.work,
    fileBasenameNoExtension: 'sum',
  });
  assert.equal(configuration.program, image);

  // zekdbg found on PATH, the setting left empty.
  const savedPath = process.env.PATH;
  process.env.PATH = pathWithZekdbg(options.work);
  t.after(() => (process.env.PATH = savedPath));
  const { client, alive, finish } = startAdapter(t, configuration, '');
  const [, , hit] = await alive(client.hitBreakpoint(configuration, { path: source, line: bp }));

  // Stopped in addin's first pass, called from the loop.
  const frames = hit.body.stackFrames;
  assert.deepEqual(frames.map((f) => f.line), [bp, call]);
  assert.equal(frames[0].name, 'addin');
  assert.equal(path.basename(frames[0].source.path), 'sum.zs');
  let regs = await registers(client, frames[0].id);
  assert.deepEqual([regs.R1, regs.R2], [0, 4]);

  // One line forwards adds R2 into R1; one line back undoes it.
  let top = await move(client, 'nextRequest', 'step');
  assert.equal(top[0].line, ret);
  regs = await registers(client, top[0].id);
  assert.equal(regs.R1, 4);
  top = await move(client, 'stepBackRequest', 'step');
  assert.equal(top[0].line, bp);
  regs = await registers(client, top[0].id);
  assert.deepEqual([regs.R1, regs.R2], [0, 4]);

  // Without the breakpoint the program runs to its halt.
  await client.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
  const [, exited, terminated] = await Promise.all([
    client.continueRequest({ threadId: 1 }),
    client.waitForEvent('exited'),
    client.waitForEvent('terminated'),
  ]);
  assert.equal(exited.body.exitCode, 0);
  assert.ok(terminated);
  assert.equal(await finish(), 0);
});

test('every engine the launch schema offers starts the adapter', long, async (t) => {
  const engines = debuggerEntry.configurationAttributes.launch.properties.engine.enum;
  assert.ok(engines.length > 0);
  for (const engine of engines) {
    // zekdbg named by the setting.
    const { client, alive, finish } = startAdapter(t, { engine }, options.zekdbg);
    const initialize = client.initializeRequest({ adapterID: 'zekora', linesStartAt1: true });
    const caps = (await alive(initialize)).body;
    assert.ok(caps.supportsConfigurationDoneRequest, engine);
    assert.equal(await finish(), 0, engine);
  }
});

test('the initial configuration and the snippets follow the launch schema', () => {
  const schema = debuggerEntry.configurationAttributes.launch;
  const types = { string: 'string', boolean: 'boolean', array: 'object' };
  for (const [name, property] of Object.entries(schema.properties))
    if ('default' in property) assert.equal(typeof property.default, types[property.type], name);
  const configurations = [
    ...debuggerEntry.initialConfigurations,
    ...debuggerEntry.configurationSnippets.map((snippet) => snippet.body),
  ];
  assert.ok(configurations.length > 1);
  for (const configuration of configurations) {
    const what = configuration.name;
    assert.deepEqual([configuration.type, configuration.request], ['zekora', 'launch'], what);
    for (const name of schema.required) assert.ok(name in configuration, `${what}: no ${name}`);
    for (const [name, value] of Object.entries(configuration)) {
      if (['type', 'request', 'name'].includes(name)) continue;
      const property = schema.properties[name];
      assert.ok(property, `${what}: ${name} is not in the launch schema`);
      assert.equal(typeof value, types[property.type], `${what}: ${name}`);
    }
  }
});

test('the adapter command line', () => {
  const work = path.join(options.work, 'command');
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const zekdbg = path.join(bin, 'zekdbg');
  fs.writeFileSync(zekdbg, '');
  fs.chmodSync(zekdbg, 0o755);
  const plain = path.join(work, 'plain');
  fs.writeFileSync(plain, ''); // not executable
  fs.mkdirSync(path.join(work, 'dir', 'zekdbg'), { recursive: true }); // a directory on PATH

  const onPath = [path.join(work, 'dir'), bin].join(path.delimiter);
  const cases = [
    // [configuration, setting, PATH, command or error, args]
    [{}, '', onPath, zekdbg, ['--dap']],
    [{}, '  ', onPath, zekdbg, ['--dap']],
    [{ engine: 'interpret' }, '', onPath, zekdbg, ['--dap', '--engine', 'interpret']],
    [{ args: ['--symbols', 'x'] }, '', onPath, zekdbg, ['--dap', '--symbols', 'x']],
    [{ engine: 'reference', args: [] }, zekdbg, '', zekdbg, ['--dap', '--engine', 'reference']],
    [{}, '', path.join(work, 'dir'), /not on PATH/],
    [{}, '', '', /not on PATH/],
    [{}, 'bin/zekdbg', onPath, /relative/],
    [{}, plain, onPath, /not a program/],
    [{}, path.join(work, 'none'), onPath, /not a program/],
    [{ args: '--engine interpret' }, '', onPath, /list of strings/],
    [{ args: [1] }, '', onPath, /list of strings/],
  ];
  for (const [configuration, setting, searchPath, expected, args] of cases) {
    const what = JSON.stringify([configuration, setting, searchPath]);
    const command = () => extension.adapterCommand(configuration, setting, searchPath);
    if (expected instanceof RegExp) {
      assert.throws(command, expected, what);
    } else {
      assert.deepEqual(command(), { command: expected, args }, what);
    }
  }
});

test('a configuration resolved for the debug session', () => {
  const source = path.join(options.work, 'prog.zs');
  const cases = [
    // [open file, configuration, resolved or null, error shown]
    [source, {}, { type: 'zekora', request: 'launch', name: 'Debug prog.zek',
      program: path.join(options.work, 'prog.zek'), cwd: options.work }],
    [undefined, {}, null, /needs "program"/],
    [source, { type: 'zekora', request: 'launch', name: 'x' }, null, /needs "program"/],
    [source, { type: 'zekora', request: 'launch', name: 'x', program: '/a.zek' },
      { type: 'zekora', request: 'launch', name: 'x', program: '/a.zek' }],
  ];
  for (const [openFile, configuration, resolved, error] of cases) {
    const what = JSON.stringify([openFile, configuration]);
    const editor = activateWith({ openFile });
    const provider = editor.providers.zekora;
    const result = provider.resolveDebugConfiguration(undefined, { ...configuration });
    assert.deepEqual(result ?? null, resolved, what);
    if (error) assert.match(editor.errors.join('\n'), error, what);
    else assert.deepEqual(editor.errors, [], what);
  }
});
