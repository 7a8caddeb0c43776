// The module's running-time text in the reader's decimal separator: only the number's own
// separator changes, never the full stop of "sec.".
import assert from 'node:assert/strict';
import { withSeparator } from '../src/report.js';

const cases = [
  ['0.00 sec.', ',', '0,00 sec.'],
  ['1234.60 sec.', ',', '1234,60 sec.'],
  ['-2.50 sec.', ',', '-2,50 sec.'],
  ['1.2346E5 sec.', ',', '1,2346E5 sec.'],
  ['1E5 sec.', ',', '1E5 sec.'],
  ['3.14 sec.', '.', '3.14 sec.'],
];
for (const [text, separator, shown] of cases) assert.equal(withSeparator(text, separator), shown, text);
console.log('report: ok');
