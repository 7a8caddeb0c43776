// The state panel: registers, S1's flags decoded and the display mode, from the same JSON as
// `zekrun --state`.
const FLAGS = [
  [15, 'S'],
  [14, 'Z'],
  [12, 'A'],
  [11, 'O'],
  [10, 'P'],
  [8, 'C'],
];
const MODES = { 0: 'off', 2: '1 bit per pixel', 3: '4 bits per pixel', 4: '8 bits per pixel', 6: '24 bits per pixel' };

const hex = (v) => '0x' + (v >>> 0).toString(16).toUpperCase().padStart(8, '0');

// The set flags of one flag byte (bits 15..8 of S1 for `shift` 0, bits 7..0 for 8), e.g. "Z P".
export function decodeFlags(s1, shift = 0) {
  const set = FLAGS.filter(([bit]) => (s1 >>> (bit - shift)) & 1).map(([, name]) => name);
  return set.length ? set.join(' ') : '-';
}

function cell(tag, text, className) {
  const el = document.createElement(tag);
  el.textContent = text;
  if (className) el.className = className;
  return el;
}

export function showState(panel, state) {
  panel.replaceChildren();
  if (!state) return;
  const table = document.createElement('table');
  table.className = 'registers';
  for (let i = 0; i < 16; i++) {
    const row = document.createElement('tr');
    for (const bank of ['R', 'S', 'X']) {
      row.append(cell('th', `${bank}${i}`), cell('td', hex(state[bank][i])));
    }
    table.append(row);
  }
  const s1 = state.S[1] >>> 0;
  const d = state.display;
  const info = document.createElement('dl');
  const item = (term, value, id) => {
    const dd = cell('dd', value);
    if (id) dd.id = id;
    info.append(cell('dt', term), dd);
  };
  item('flags', decodeFlags(s1), 'flags-now');
  item('previous flags', decodeFlags(s1, 8), 'flags-before');
  item('display', d.mode ? `${d.width} x ${d.height}, ${MODES[d.mode] || `mode ${d.mode}`}` : `off (${d.width} x ${d.height})`, 'display-mode');
  item('ended by', `${state.exit.kind} at ${hex(state.exit.pc)}`, 'exit-kind');
  panel.append(info, table);
}
