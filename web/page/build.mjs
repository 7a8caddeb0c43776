// Builds the page into a static site folder:
//   node build.mjs --root REPO --out SITE
// SITE gets index.html, page.js (the bundle) and page.css. The web build puts the WebAssembly
// module (zekora-web.js, .wasm), examples/ and include/ with their lists beside them.
// The editor's highlighting lists are taken from the TextMate grammar here, at build time.
import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { grammarLists } from './grammar.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function option(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) {
    console.error(`build.mjs: missing ${name}`);
    process.exit(2);
  }
  return path.resolve(process.argv[i + 1]);
}
const root = option('--root');
const out = option('--out');

const grammarPath = path.join(root, 'editors', 'zekora-zs.tmLanguage.json');
const lists = grammarLists(JSON.parse(fs.readFileSync(grammarPath, 'utf8')));

// The module `grammar-lists` exists only in the bundle, made from the grammar above.
const grammarPlugin = {
  name: 'grammar-lists',
  setup(b) {
    b.onResolve({ filter: /^grammar-lists$/ }, () => ({ path: grammarPath, namespace: 'grammar' }));
    b.onLoad({ filter: /.*/, namespace: 'grammar' }, () => ({
      contents: `export default ${JSON.stringify(lists)};`,
      loader: 'js',
      watchFiles: [grammarPath],
    }));
  },
};

fs.mkdirSync(out, { recursive: true });
await build({
  entryPoints: [path.join(here, 'src', 'main.js')],
  bundle: true,
  format: 'esm',
  target: 'es2022',
  outfile: path.join(out, 'page.js'),
  plugins: [grammarPlugin],
  minify: true,
  logLevel: 'warning',
});
for (const f of ['index.html', 'page.css']) fs.copyFileSync(path.join(here, f), path.join(out, f));
