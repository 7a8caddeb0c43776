// The source editor: CodeMirror with the language's highlighting, line numbers, and the
// assembler's diagnostics as markers on their lines.
import { EditorState } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { StreamLanguage, HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { setDiagnostics, lintGutter } from '@codemirror/lint';
import { tags } from '@lezer/highlight';
import lists from 'grammar-lists';

const mnemonics = new Set(lists.mnemonics);
const suffixes = new Set([...lists.conditions, ...lists.widths]);
const directives = new Set(lists.directives);
const register = /^[rsx](?:1[0-5]|[0-9])$/i;

// A mnemonic with its condition and width suffixes, e.g. "jr.nz", "ldw.w16".
function isInstruction(word) {
  const [base, ...rest] = word.toLowerCase().split('.');
  return mnemonics.has(base) && rest.every((s) => suffixes.has(s));
}

const zekoraLanguage = StreamLanguage.define({
  name: 'zekora',
  token(stream) {
    if (stream.eatSpace()) return null;
    if (stream.peek() === ';') {
      stream.skipToEnd();
      return 'comment';
    }
    if (stream.eat('"')) {
      while (!stream.eol()) {
        const c = stream.next();
        if (c === '\\') stream.next();
        else if (c === '"') break;
      }
      return 'string';
    }
    if (stream.match(/^'(?:\\(?:x[0-9A-Fa-f]{2}|[ntr0\\'"])|[^'\\])'/)) return 'character';
    const word = stream.match(/^\.?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*/);
    if (word) {
      const w = word[0];
      const colon = stream.match(/^\s*:/, false);
      if (colon && stream.string.slice(0, stream.start).trim() === '') return 'labelName';
      if (colon && w.toLowerCase() === 'w2') return 'modifier'; // the second window: w2:[r1]
      if (directives.has(w.toLowerCase())) return 'meta';
      if (isInstruction(w)) return 'keyword';
      if (register.test(w)) return 'register';
      return 'variableName';
    }
    if (stream.match(/^0x[0-9a-f](?:_?[0-9a-f])*/i) || stream.match(/^0b[01](?:_?[01])*/i) ||
        stream.match(/^[0-9](?:_?[0-9])*/)) {
      return 'number';
    }
    if (stream.eat('$')) return 'self';
    if (stream.match(/^(?:<<|>>|[-+*/%&|^~])/)) return 'operator';
    stream.next();
    return null;
  },
  tokenTable: {
    register: tags.special(tags.variableName),
    character: tags.character,
    self: tags.self,
  },
  languageData: { commentTokens: { line: ';' } },
});

const zekoraHighlight = HighlightStyle.define([
  { tag: tags.comment, class: 'tok-comment' },
  { tag: tags.string, class: 'tok-string' },
  { tag: tags.character, class: 'tok-string' },
  { tag: tags.keyword, class: 'tok-mnemonic' },
  { tag: tags.meta, class: 'tok-directive' },
  { tag: tags.labelName, class: 'tok-label' },
  { tag: tags.special(tags.variableName), class: 'tok-register' },
  { tag: tags.modifier, class: 'tok-register' },
  { tag: tags.number, class: 'tok-number' },
  { tag: tags.self, class: 'tok-number' },
  { tag: tags.operator, class: 'tok-operator' },
]);

const darkTheme = EditorView.theme(
  {
    '&': { color: '#e6e6e6', backgroundColor: '#1b1d22' },
    '.cm-content': { caretColor: '#e6e6e6' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: '#e6e6e6' },
    '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: '#264f78' },
    '.cm-gutters': { backgroundColor: '#16181c', color: '#6e7681', borderRight: '1px solid #30343c' },
    '.cm-activeLine': { backgroundColor: '#22252b' },
  },
  { dark: true },
);

export function createEditor(parent, { onRun, onChange }) {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: '',
      extensions: [
        darkTheme,
        lineNumbers(),
        lintGutter(),
        history(),
        drawSelection(),
        highlightActiveLine(),
        zekoraLanguage,
        EditorView.updateListener.of((u) => u.docChanged && onChange(u.state.doc)),
        syntaxHighlighting(zekoraHighlight),
        keymap.of([
          { key: 'Mod-Enter', run: () => (onRun(), true) },
          ...defaultKeymap,
          ...historyKeymap,
          indentWithTab,
        ]),
      ],
    }),
  });

  return {
    view,
    text: () => view.state.doc.toString(),
    setText(text) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
      view.dispatch(setDiagnostics(view.state, []));
    },
    // Diagnostics from the assembler ({line, column, severity, message}, 1-based) for the file
    // shown in the editor; lines past the end go to the last line.
    showDiagnostics(list) {
      const doc = view.state.doc;
      const marks = list.map((d) => {
        const line = doc.line(Math.min(Math.max(d.line || 1, 1), doc.lines));
        const from = Math.min(line.from + Math.max((d.column || 1) - 1, 0), line.to);
        const word = /^[^\s,]*/.exec(doc.sliceString(from, line.to))[0].length;
        return {
          from,
          to: word > 0 ? from + word : line.to,
          severity: d.severity === 'warning' ? 'warning' : 'error',
          message: d.message,
        };
      });
      view.dispatch(setDiagnostics(view.state, marks));
    },
    focus: () => view.focus(),
  };
}
