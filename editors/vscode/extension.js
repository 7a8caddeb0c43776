'use strict';
// The `zekora` debug type: each session runs `zekdbg --dap`, the debugger's own Debug Adapter
// Protocol front, found on PATH or named by the zekora.zekdbgPath setting. The extension brings
// no program of its own.
const fs = require('fs');
const path = require('path');

// The file `name` names: an absolute path as it is, a bare name through the directories of
// `searchPath`. A relative path with a directory part is refused, since what it names would hang
// on the editor's working directory.
function findProgram(name, searchPath) {
  const runnable = (file) => {
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return fs.statSync(file).isFile();
    } catch {
      return false;
    }
  };
  if (path.isAbsolute(name)) {
    if (!runnable(name)) throw new Error(`${name} is not a program that can be run`);
    return name;
  }
  if (name.includes('/') || name.includes('\\'))
    throw new Error(
      `zekora.zekdbgPath: ${name} is relative; give an absolute path or a name on PATH`,
    );
  const suffixes = process.platform === 'win32' ? ['.exe', ''] : [''];
  for (const dir of (searchPath || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const suffix of suffixes) {
      const file = path.join(dir, name + suffix);
      if (runnable(file)) return file;
    }
  }
  throw new Error(`${name} is not on PATH: install Zekora or set zekora.zekdbgPath`);
}

// The adapter's command line for a launch configuration: the program, then --dap, the engine
// and the configuration's own further options.
function adapterCommand(configuration, zekdbgPath, searchPath) {
  const command = findProgram((zekdbgPath || '').trim() || 'zekdbg', searchPath);
  const args = ['--dap'];
  if (configuration.engine) args.push('--engine', String(configuration.engine));
  const more = configuration.args === undefined ? [] : configuration.args;
  if (!Array.isArray(more) || !more.every((a) => typeof a === 'string'))
    throw new Error('"args" is a list of strings, further options for zekdbg');
  args.push(...more);
  return { command, args };
}

// `vscode` is the editor's API; a test passes a stand-in.
function activate(context, vscode = require('vscode')) {

  const factory = {
    createDebugAdapterDescriptor(session) {
      const setting = vscode.workspace.getConfiguration('zekora').get('zekdbgPath', '');
      const { command, args } = adapterCommand(session.configuration, setting, process.env.PATH);
      const folder = session.workspaceFolder && session.workspaceFolder.uri.fsPath;
      return new vscode.DebugAdapterExecutable(command, args, folder ? { cwd: folder } : {});
    },
  };

  // F5 without a launch.json on an open .zs file debugs the image assembled beside it.
  const provider = {
    resolveDebugConfiguration(folder, configuration) {
      if (!configuration.type && !configuration.request && !configuration.name) {
        const editor = vscode.window.activeTextEditor;
        if (editor && editor.document.languageId === 'zekora-zs') {
          const file = editor.document.uri.fsPath;
          configuration.type = 'zekora';
          configuration.request = 'launch';
          configuration.name = 'Debug ' + path.basename(file, path.extname(file)) + '.zek';
          configuration.program = file.slice(0, file.length - path.extname(file).length) + '.zek';
          configuration.cwd = path.dirname(file);
        }
      }
      if (!configuration.program) {
        vscode.window.showErrorMessage(
          'The launch configuration needs "program", the image to debug.',
        );
        return undefined;
      }
      return configuration;
    },
  };

  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('zekora', factory),
    vscode.debug.registerDebugConfigurationProvider('zekora', provider),
  );
}

function deactivate() {}

module.exports = { activate, deactivate, adapterCommand, findProgram };
