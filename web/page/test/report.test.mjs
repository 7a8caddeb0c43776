// The page's running-time text against the desktop's table of cases.
import assert from 'node:assert/strict';
import { formatRunningTime } from '../src/report.js';

const cases = [
  [0.004, '0.00'],
  [3.14159, '3.14'],
  [12.3456, '12.35'],
  [999.994, '999.99'],
  [1234.567, '1234.60'],
  [12345.678, '12346.00'],
  [99999.996, '1E5'],
  [123456.7, '1.2346E5'],
  [-2.5, '-2.50'],
  [-0.001, '0.00'],
  [NaN, '0.00'],
];
for (const [seconds, text] of cases) assert.equal(formatRunningTime(seconds), text, String(seconds));
assert.equal(formatRunningTime(1234.567, ','), '1234,60');
assert.equal(formatRunningTime(123456.7, ','), '1,2346E5');
console.log('report: ok');
