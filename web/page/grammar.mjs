// The editor's word lists, read out of the TextMate grammar's patterns so that both stay one
// list: mnemonics, condition suffixes, width suffixes and directives.

// The alternation of plain words in the group that directly follows `lead` in `source`.
function words(source, lead, what) {
  const at = source.indexOf(lead);
  const m = at < 0 ? null : /^\((?:\?:)?((?:[a-z0-9]+\|)*[a-z0-9]+)\)/.exec(source.slice(at + lead.length));
  if (!m) throw new Error(`grammar: no ${what} list in the grammar`);
  return m[1].split('|');
}

export function grammarLists(grammar) {
  const repo = grammar.repository;
  const mnemonic = repo.mnemonic.match;
  return {
    directives: words(repo.directive.match, '\\.', 'directive').map((d) => '.' + d),
    mnemonics: words(mnemonic, '(?<![A-Za-z0-9_.])', 'mnemonic'),
    conditions: words(mnemonic, '(?:\\.', 'condition'),
    widths: words(mnemonic, '\\.w', 'width').map((w) => 'w' + w),
  };
}

